// The OPC DA thread running: this build's backend ends it at once with the
// controllers shown failed; two channels on the fake server store data
// changes together while an upper channel watches Opc_Update_Busy.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/field_protocols/opc_acq.h"
#include "support/eventually.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

// Each test starts with two OPC channels of one controller each. The pushed objects are found by
// position, counted from 1: 1 and 3 are the AI values of channels 1 and 2, 2 and 4 the status
// objects of their controllers. The order of the push_back calls therefore fixes the numbers the
// tests pass to Value.
class OpcThreadTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    for (uint8_t ch = 1; ch <= 2; ++ch) {
      TChannelRec& c = Channels[ch];
      c.Number = ch;
      c.Protocol = TChannelProtocol::Opc;
      c.In_Use = 1;
      c.Comment = "Test.Server.1";
      c.Controller_Count = 1;
      c.Status_Object = 600 + ch;
      TControllerRec& k = c.Controllers[1];
      k.Number = static_cast<int16_t>(10 + ch);
      k.In_Use = 1;
      k.Prot_Ver = 20;  // a 10 ms loop
      k.Status_Object = 500 + ch;
      TObjectRec o;
      o.Id = 100 + ch;
      o.Object_Type = TObjectType::AI;
      o.Name = "Plant.P";
      o.Source_Controller = k.Number;
      Objects.push_back(o);
      TObjectRec status;
      status.Id = 500 + ch;
      status.Object_Type = TObjectType::BI;
      Objects.push_back(status);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
  }
  void TearDown() override {
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  // Slot picks the current entry of Values, and an acquisition thread may be storing meanwhile, so
  // both are read under one image lock.
  static double Value(int32_t n) {
    const ImageLock lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Values[o.Slot];
  }
  Image_Status_Marks marks;
};

TEST_F(OpcThreadTest, ThisBuildsBackendEndsTheThreadWithControllersFailed) {
  Opc_Acq_Services s;
  s.Marks = &marks;
  comm_OPC_acq thread(1, s);
  thread.Start();
  // No Make_Client is set, so the thread takes the build's own backend and has to end without a
  // Stop. The checks below wait for that end.
  ASSERT_TRUE(testing_support::Eventually([&] { return !thread.Running(); }, 5000ms));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  // The status objects of the controller and the channel show the failure.
  EXPECT_EQ(Value(2), 2);
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("OPC DA needs Windows COM/DCOM; not available in this build"), std::string::npos) << log;
}

// A server that keeps sending changes of its one item.
class Chatty_Server final : public platform::Opc_Da_Client {
 public:
  bool Connect(const std::string&, const std::string&, std::string*) override { return true; }
  void Add_Group(const std::string&, int32_t) override {}
  // Keeps the cookie given for the item, since Pump has to send it back with each value.
  void Add_Item(const std::string&, const std::string&, float, uint64_t c) override { cookie_ = c; }
  bool Write(const std::string&, const std::string&, double, uint32_t&, std::string*) override { return false; }
  std::vector<platform::Opc_Notification> Pump() override {
    platform::Opc_Notification n;
    n.What = platform::Opc_Notification::Kind::Data_Change;
    n.Group = "Group_1";
    // Twenty changes of the same item in one notification, with rising values: 1 to 20 in the
    // first round, 21 to 40 in the second.
    for (int i = 0; i < 20; ++i)
      n.Items.push_back({cookie_, platform::Opc_Value{static_cast<int32_t>(++count_)}, 0xC0, {2024, 1, 1, 1}});
    ++rounds;
    return {n};
  }
  void Disconnect() override {}
  std::atomic<int> rounds{0};

 private:
  uint64_t cookie_ = 0;
  int32_t count_ = 0;
};

TEST_F(OpcThreadTest, TwoChannelsStoreTogetherAndTheBusyCountEndsAtZero) {
  std::array<std::atomic<Chatty_Server*>, 3> servers{};
  auto services = [&](uint8_t ch) {
    Opc_Acq_Services s;
    s.Marks = &marks;
    // Captures ch by value because the factory outlives the call of services that made it. The
    // thread owns the client; servers keeps only a bare pointer, null until the factory has run,
    // and the test follows it only before Stop.
    s.Make_Client = [&servers, ch]() -> std::unique_ptr<platform::Opc_Da_Client> {
      auto server = std::make_unique<Chatty_Server>();
      servers[ch] = server.get();
      return server;
    };
    return s;
  };
  comm_OPC_acq one(1, services(1));
  comm_OPC_acq two(2, services(2));
  std::atomic<bool> stop{false};
  // A plain integer is enough: only the observer writes it, and the test reads it after the join.
  int32_t highest = 0;
  // An upper channel looking at the mark meanwhile.
  std::thread observer([&] {
    while (!stop) {
      const int32_t b = Opc_Update_Busy.load();
      highest = std::max(highest, b);
      std::this_thread::yield();
    }
  });
  one.Start();
  two.Start();
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        Chatty_Server* a = servers[1];
        Chatty_Server* b = servers[2];
        return a && b && a->rounds > 20 && b->rounds > 20;
      }, 10000ms));
  // Both channels stop before the busy count is checked, as it may rightly be above zero while a
  // channel is storing.
  one.Stop();
  two.Stop();
  stop = true;
  observer.join();
  EXPECT_EQ(Opc_Update_Busy.load(), 0);
  // At most one count per channel. The observer only samples the mark and can miss a short store,
  // so no lower limit is checked.
  EXPECT_LE(highest, 2);
  EXPECT_GT(Value(1), 0);
  EXPECT_GT(Value(3), 0);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  EXPECT_EQ(Channels[2].Controllers[1].State.load(), State_Failed);
}

}  // namespace
}  // namespace conc
