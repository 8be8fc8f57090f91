// Three devices (unit ids 17, 18, 19) behind one connection to a scripted
// slave: two read in two register blocks and the coils, one in a single
// block. The master's steps are run one by one on the test's thread, so
// the test sees the image after each exchange: a lost connection must
// mark every request of every device in the step that finds it lost, and
// declare them failed in one step, not each in its turn; a device that
// alone falls silent while the others answer stays its own failure.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modbus_step_fixture.h"

namespace conc {
namespace {

using testing_support::Modbus_Carrier;
using testing_support::Scripted_Modbus_Slave;

struct Shared_Device {
  uint8_t Slot;
  uint8_t Unit;
  int16_t Number;
  int16_t Variant;
};

// Variant 11 reads holding registers from 20480 and from 23040 and the
// coils from 20480; variant 4 reads holding registers 1..24.
constexpr Shared_Device Devices[] = {{1, 17, 7, 11}, {2, 18, 8, 4}, {3, 19, 9, 11}};
constexpr uint32_t Requests_Per_Round = 3 + 1 + 3;

class ModbusSharedConnection : public ModbusStepTest {
 protected:
  void SetUp() override {
    ModbusStepTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Comment = "Gateway";
    ch.Controller_Count = 3;
    for (const Shared_Device& d : Devices) {
      TControllerRec& c = ch.Controllers[d.Slot];
      c.Number = d.Number;
      c.In_Use = 1;
      c.Link_Addr = d.Unit;
      c.Prot_Ver = d.Variant;
      c.Comment = "Unit " + std::to_string(d.Unit);
    }
    // One object of every request, the table in the order of their
    // addresses, as the loader sorts it.
    Add_Object(TObjectType::AI, Devices[1], 1);
    for (const int32_t address : {20480, 23040})
      for (const Shared_Device& d : {Devices[0], Devices[2]}) {
        Add_Object(TObjectType::AI, d, address);
        if (address == 20480) Add_Object(TObjectType::BI, d, address);
      }
  }

  void Add_Object(TObjectType type, const Shared_Device& d, int32_t address) {
    Objects.push_back(Modbus_Object(type, d.Number, address, 0, 0, 100));
    Object_Count = static_cast<int32_t>(Objects.size());
    objects_of_[d.Slot].push_back(Object_Count);
  }
  // The slave answering for every device, and the master opened on it.
  void Open_Shared(Modbus_Carrier carrier) {
    Serve(carrier);
    for (const Shared_Device& d : Devices) slave->Add_Unit(d.Unit);
    Open_Thread(Channel_Thread_Services{});
  }

  bool Marked(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Valid != 0 && (o.Slot_Quality[o.Slot] & Quality_Not_Topical) != 0;
  }
  // The objects of the devices in `slots` that are not valid or whose mark
  // is not as `marked` says, named for the failure message.
  std::string Not_As(std::initializer_list<uint8_t> slots, bool marked) {
    std::string out;
    for (const uint8_t s : slots)
      for (const int32_t n : objects_of_[s])
        if (!Valid(n) || Marked(n) != marked)
          out += " device " + std::to_string(s) + " object " + std::to_string(Object_At(n).Source_Address) +
                 (Object_At(n).Object_Type == TObjectType::BI ? " (coil)" : "");
    return out;
  }
  bool Any_Marked() {
    for (const auto& objects : objects_of_)
      for (const int32_t n : objects)
        if (Marked(n)) return true;
    return false;
  }
  uint8_t State(uint8_t slot) const { return Channels[1].Controllers[slot].State.load(); }
  bool All_Failed() const {
    for (const Shared_Device& d : Devices)
      if (State(d.Slot) != State_Failed) return false;
    return true;
  }
  bool All_In_Contact() const {
    for (const Shared_Device& d : Devices)
      if (State(d.Slot) != State_In_Contact) return false;
    return true;
  }

  // Runs the master's steps until `done` holds after one of them.
  bool Step_Until(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      thread->Run_Step();
      if (done()) return true;
    }
    return false;
  }
  void Run_Steps(int n) {
    for (int i = 0; i < n; ++i) thread->Run_Step();
  }
  // Every device answered every request, and nothing is marked.
  bool Polled_Clean() { return All_In_Contact() && Not_As({1, 2, 3}, false).empty(); }

  // The times the log says "`what`: controller N (Unit U) of channel 1
  // (Gateway)" of the device in `slot`; its lines are the GUI thread's.
  size_t Logged(const std::string& what, uint8_t slot) {
    gui.Run_Pending();
    const Shared_Device& d = Devices[slot - 1];
    const std::string line = what + ": controller " + std::to_string(d.Number) + " (Unit " +
                             std::to_string(d.Unit) + ") of channel 1 (Gateway)";
    const std::string log = dir_.Read("cs_log.txt");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  std::vector<int32_t> objects_of_[4];
};

struct Connection_Loss_Case {
  const char* Name;
  // The connection is lost (true) or back (false).
  std::function<void(Scripted_Modbus_Slave&, bool)> Lose;
};
void PrintTo(const Connection_Loss_Case& c, std::ostream* os) { *os << c.Name; }

class ModbusConnectionLoss : public ModbusSharedConnection, public testing::WithParamInterface<Connection_Loss_Case> {};

// The connection refused (the slave's program stopped) or silent (the
// slave stopped answering on it): the first exchange that finds it lost
// marks every block and every coil of all three devices, the connection's
// failed exchanges declare all three failed, each logged once, and the
// return restores each with its own answers.
TEST_P(ModbusConnectionLoss, MarksEveryDeviceBehindItTogetherAndItsReturnRestoresEach) {
  Open_Shared(Modbus_Carrier::Tcp);
  ASSERT_TRUE(Step_Until([&] { return Polled_Clean(); })) << Not_As({1, 2, 3}, false);

  GetParam().Lose(*slave, true);
  const uint32_t failed_before = thread->Failed_Exchanges;
  ASSERT_TRUE(Step_Until([&] { return Any_Marked(); }));
  EXPECT_EQ(Not_As({1, 2, 3}, true), "") << "not marked with the others";
  // Declared failed by the connection's failed exchanges, within one round
  // of the requests, not each at the third failure of its own requests
  // (the single-block device's only in the third round).
  ASSERT_TRUE(Step_Until([&] { return All_Failed(); }));
  EXPECT_LE(thread->Failed_Exchanges - failed_before, Requests_Per_Round);
  // The outage goes on over several rounds: each is lost once.
  Run_Steps(30);
  for (const Shared_Device& d : Devices) EXPECT_EQ(Logged("Station lost", d.Slot), 1u) << "device " << int(d.Slot);
  EXPECT_EQ(Not_As({1, 2, 3}, true), "");

  GetParam().Lose(*slave, false);
  ASSERT_TRUE(Step_Until([&] { return Polled_Clean(); })) << Not_As({1, 2, 3}, false);
  for (const Shared_Device& d : Devices) {
    EXPECT_EQ(Logged("Station back", d.Slot), 1u) << "device " << int(d.Slot);
    EXPECT_EQ(Logged("Station lost", d.Slot), 1u) << "device " << int(d.Slot);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ModbusConnectionLoss,
    testing::Values(
        Connection_Loss_Case{"refused", [](Scripted_Modbus_Slave& s, bool lost) { s.Refuse_Connections(lost); }},
        Connection_Loss_Case{"silent", [](Scripted_Modbus_Slave& s, bool lost) { s.Set_Silent(lost); }}),
    [](const testing::TestParamInfo<Connection_Loss_Case>& i) { return std::string(i.param.Name); });

class ModbusDeviceSilentAlone : public ModbusSharedConnection, public testing::WithParamInterface<Modbus_Carrier> {};

// One device of three requests falls silent while the others answer
// (behind a gateway that stays silent for it, or on an RTU line): it alone
// is declared failed, by its own requests; the others are never declared
// failed with it, and are in contact with nothing marked while it is
// polled in vain round after round.
TEST_P(ModbusDeviceSilentAlone, IsItsOwnFailure) {
  Open_Shared(GetParam());
  ASSERT_TRUE(Step_Until([&] { return Polled_Clean(); })) << Not_As({1, 2, 3}, false);

  slave->Set_Unit_Silent(19, true);
  auto asked = [&] {
    size_t n = 0;
    for (const auto& r : slave->Requests()) n += r[0] == 19 ? 1 : 0;
    return n;
  };
  const size_t before = asked();
  // Two rounds of its requests, the last one's answer waited for in vain.
  ASSERT_TRUE(Step_Until([&] {
    const int32_t step = thread->Step();
    return asked() >= before + 6 && step != static_cast<int32_t>(Modbus_Step::Poll_Answer) &&
           step != static_cast<int32_t>(Modbus_Step::Bit_Answer);
  }));
  EXPECT_EQ(State(3), State_Failed);
  EXPECT_EQ(Not_As({3}, true), "");
  EXPECT_EQ(State(1), State_In_Contact);
  EXPECT_EQ(State(2), State_In_Contact);
  EXPECT_EQ(Not_As({1, 2}, false), "") << "marked for the silent device";
  EXPECT_EQ(Logged("Station lost", 1) + Logged("Station lost", 2), 0u);
  EXPECT_EQ(Logged("Station lost", 3), 1u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, ModbusDeviceSilentAlone, testing::Values(Modbus_Carrier::Tcp, Modbus_Carrier::Rtu),
                         [](const testing::TestParamInfo<Modbus_Carrier>& i) {
                           return std::string(i.param == Modbus_Carrier::Tcp ? "tcp_gateway" : "rtu_line");
                         });

}  // namespace
}  // namespace conc
