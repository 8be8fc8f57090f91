// The Sarvo master against the Sarvo slave: two pseudo-terminals linked by
// socat, the slave serving Sarvo address A on an upper channel, the master
// polling a controller at station A whose values go to Sarvo address B.
// After a cycle B holds what A holds, as far as the wire carries it.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/field_protocols/sarvo_master.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "platform/clock_setter.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/socat_pty_link.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A and B lie in the same process image, as master and slave run in one process. They must differ,
// or the test would compare an address with itself.
constexpr int32_t A = 3;   // served by the slave
constexpr int32_t B = 7;   // filled by the master
constexpr uint8_t Upper = 1;

// One master kind against one slave kind, with how much of the image that pairing is checked for.
// A larger extent makes the test stricter, it does not make the master read more.
struct Pairing {
  const char* Name;
  int16_t Master_Kind;
  uint8_t Emulated_Kind;
  size_t Status_Bytes;   // compared in full
  int Analog_Values;     // positions 1.. compared
  bool Counters;
};

class SarvoMasterAgainstSlave : public SettingsFolderTest, public testing::WithParamInterface<Pairing> {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    dir = fs::path(dir_.path());
    socat = std::make_unique<testing_support::Socat_Pty_Link>(dir / "upper", dir / "lower");
    ASSERT_TRUE(socat->Ready());
    platform::Map_Serial_Port(7, (dir / "lower").string());
    platform::Map_Serial_Port(8, (dir / "upper").string());
    platform::Install_Clock(&clock);
    platform::Install_Clock_Setter(&setter);
    // Refreshed only after the fake clock is installed, so that the local time starts from it.
    Refresh_Local_Time();
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    // Index 8 is the Baud_Index of both channels below, so these limits apply to the master's and
    // the slave's port alike.
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 150;
    const Pairing& p = GetParam();

    TUpperChannelRec& u = Upper_Channels[Upper];
    u.Number = Upper;
    u.Protocol = TUpperProtocol::Sarvo;
    u.In_Use = 1;
    u.Port = 8;
    u.Baud_Index = 8;
    u.Prot_Ver = p.Emulated_Kind;
    for (int32_t a : {A, B}) {
      Sarvo_Address_In_Use[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Ready[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Blocked[static_cast<size_t>(a)] = 0;
    }
    {
      std::lock_guard lock(Sarvo_Mutex);
      // Neighbouring bytes differ (0xA0, 0xA3, 0xA6), so a shifted byte shows. Byte 0 is not zero,
      // which the test's wait for B relies on.
      for (size_t i = 0; i < Sarvo_Status_Bytes; ++i) Sarvo_Status_Bits[A][i] = static_cast<uint8_t>(0xA0 + 3 * i);
      for (size_t i = 0; i < Sarvo_Status_Bytes; ++i) Sarvo_Status_Bits[B][i] = 0;
      // Position 1 holds 61, which still arrives as 48 once the low four bits are lost. A first
      // value below 16 would arrive as 0 and the wait for it would never end.
      for (int i = 1; i <= Sarvo_AI_Count; ++i) Sarvo_AI_Values[A][static_cast<size_t>(i)] = static_cast<uint16_t>(i * 61);
      // The four bytes of the first value are all different, so a wrong byte order cannot pass
      // unnoticed. The product is unsigned and may wrap.
      for (int i = 1; i <= Sarvo_II_Count; ++i) Sarvo_II_Values[A][static_cast<size_t>(i)] = 0x01020304u * i;
    }
    Add_Sarvo_Increments(A, 0x1234, 0x0056);

    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 11;
    c.In_Use = 1;
    c.Prot_Ver = p.Master_Kind;
    c.Link_Addr = A;
    c.Retr_Addr = B;
    // A controller elsewhere whose values the slave serves at A.
    Channels[2].Controllers[1].Retr_Addr = A;
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  // The channel threads go first, while the line, the GUI thread and the clock they use still
  // exist. The clock and its setter are members of the fixture, so the global pointers to them are
  // taken back before it is destroyed.
  void TearDown() override {
    master.reset();
    slave.reset();
    socat.reset();
    gui_thread->Stop();
    // Passing the current owner gives the pause back whoever holds it.
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock_Setter(nullptr);
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    return s;
  }
  // Kept out of SetUp so that a test can first place its events, clock or request. The slave
  // starts first, to be there for the master's first poll.
  void Start() {
    slave = std::make_unique<comm_Svx_retr>(Upper, Services());
    slave->Start();
    master = std::make_unique<comm_Svx_acq>(1, Services());
    master->Start();
  }
  // Runs f under Sarvo_Mutex and returns its result by value. Each look of a waiting test locks
  // afresh, so the channel threads can write in between.
  template <class F>
  auto Locked(F f) {
    std::lock_guard lock(Sarvo_Mutex);
    return f();
  }

  fs::path dir;
  std::unique_ptr<testing_support::Socat_Pty_Link> socat;
  // The fourth number is the day, not the third, as the clock test shows: this is 2 March 2026,
  // 05:10:20.
  platform::FakeClock clock{{2026, 3, 1, 2, 5, 10, 20, 0}};
  platform::FakeClockSetter setter;
  // Declared before the threads that hold pointers to it and to marks: members are destroyed in
  // reverse order, so the threads go first.
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<comm_Svx_retr> slave;
  std::unique_ptr<comm_Svx_acq> master;
};

TEST_P(SarvoMasterAgainstSlave, BHoldsWhatAHolds) {
  const Pairing& p = GetParam();
  Start();
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return Locked([&] { return Sarvo_AI_Values[B][1] != 0 && Sarvo_Status_Bits[B][0] != 0; }); }, 15000ms));
  // Without this condition a pairing that carries no counters would wait its 15 s and fail.
  if (p.Counters) {
    ASSERT_TRUE(testing_support::Eventually([&] { return Locked([] { return Sarvo_II_Values[B][1] != 0; }); }, 15000ms));
  }
  ASSERT_TRUE(testing_support::Eventually([&] { return Locked([] { return Sarvo_CE_Values[B][1] != 0; }); }, 15000ms));
  // Both threads end before the comparison, so no further poll changes A or B under it. They end
  // before the lock is taken, since a thread waiting for the mutex could not finish.
  master.reset();
  slave.reset();
  std::lock_guard lock(Sarvo_Mutex);
  for (size_t i = 0; i < p.Status_Bytes; ++i) EXPECT_EQ(Sarvo_Status_Bits[B][i], Sarvo_Status_Bits[A][i]) << i;
  // The wire drops the low four bits of an analog value: position 2 holds 122 at A and is expected
  // as 112 at B.
  for (int i = 1; i <= p.Analog_Values; ++i)
    EXPECT_EQ(Sarvo_AI_Values[B][static_cast<size_t>(i)], Sarvo_AI_Values[A][static_cast<size_t>(i)] >> 4 << 4) << i;
  if (p.Counters) {
    for (int i = 1; i <= Sarvo_II_Count; ++i) {
      EXPECT_EQ(Sarvo_II_Values[B][static_cast<size_t>(i)], Sarvo_II_Values[A][static_cast<size_t>(i)]) << i;
    }
  }
  // The slave sends each count less significant byte first; the master,
  // which learnt from the clock read that a concentrator answers, reads
  // them so: the counts arrive as they were.
  EXPECT_EQ(Sarvo_CE_Values[B][1], 0x1234);
  // A swapped byte order would give 0x5600 here and 0x3412 above.
  EXPECT_EQ(Sarvo_CE_Values[B][2], 0x0056);
  EXPECT_EQ(Sarvo_CE_Values[A][1], 0);  // taken by the read
}

// Only the pairings whose master reads the events by itself: kind 9 has no
// event memory, kinds 80 and above read events only after a command.
class SarvoMasterEventsAgainstSlave : public SarvoMasterAgainstSlave {};

TEST_P(SarvoMasterEventsAgainstSlave, EventsArriveOldestFirstWithTheirNumbersAndTimes) {
  // The events get seconds 21, 22 and 23. Without the refresh after each clock change they could
  // share one time, and a mixed-up order would not show in it.
  for (uint8_t point : {1, 2, 3}) {
    clock.Set_Local({2026, 3, 1, 2, 5, 10, static_cast<uint16_t>(20 + point), 0});
    Refresh_Local_Time();
    Add_Sarvo_Event(A, point, false);
  }
  Start();
  // The ring is filled from slot 1, so index 3 means that all three events have arrived.
  ASSERT_TRUE(testing_support::Eventually([&] { return Locked([] { return Sarvo_Event_Write_Index[B] == 3; }); },
                                          15000ms));
  master.reset();
  slave.reset();
  std::lock_guard lock(Sarvo_Mutex);
  for (size_t i = 1; i <= 3; ++i) {
    // The comparison relies on the records staying in A's ring after the slave has sent them.
    const TSarvoEventRec& at_a = Sarvo_Event_Rings[A][i];
    const TSarvoEventRec& at_b = Sarvo_Event_Rings[B][i];
    EXPECT_EQ(at_b.Code, at_a.Code) << i;
    EXPECT_EQ(at_b.Sequence, at_a.Sequence) << i;
    EXPECT_EQ(at_b.Second, at_a.Second) << i;
    EXPECT_EQ(at_b.Minute, at_a.Minute) << i;
  }
}

// The master's six parts set the slave's clock once, to the one instant
// they name.
TEST_P(SarvoMasterAgainstSlave, ClockSetByTheMasterReachesTheSetterAsOneInstant) {
  // Month, day, hour, minute and second are all different numbers, so two exchanged parts would be
  // noticed.
  clock.Set_Local({2026, 11, 1, 22, 14, 35, 40, 0});
  Channels[1].Controllers[1].GI_Request = 1;
  Start();
  ASSERT_TRUE(testing_support::Eventually([&] { return setter.Count() >= 1; }, 15000ms));
  // Channel 2's controller feeds A, so the request made at the master must come out there. Waiting
  // for it also lets the exchange go on past the first clock setting, which gives the exact count
  // below its meaning: one setting for each part would count six.
  ASSERT_TRUE(testing_support::Eventually([&] { return Channels[2].Controllers[1].GI_Request.load() == 1; }, 15000ms));
  master.reset();
  slave.reset();
  EXPECT_EQ(setter.Count(), 1);
  const auto last = setter.Last();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Year, 2026);
  EXPECT_EQ(last->Month, 11);
  EXPECT_EQ(last->Day, 22);
  EXPECT_EQ(last->Hour, 14);
  EXPECT_EQ(last->Minute, 35);
  EXPECT_EQ(last->Second, 40);
}

const Pairing Kind5_With_Other{"kind5_with_other", 5, 5, 4, 24, true};
const Pairing Kind9_With_9{"kind9_with_9", 9, 9, 7, 16, false};
// The two kinds need not be equal: a master of kind 81 polls a slave set to kind 1.
const Pairing Kind81_With_1{"kind81_with_1", 81, 1, 6, 32, false};

// The names become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
std::string Pairing_Name(const testing::TestParamInfo<Pairing>& i) { return i.param.Name; }

// Two tests on three pairings give six runs.
INSTANTIATE_TEST_SUITE_P(Pairings, SarvoMasterAgainstSlave, testing::Values(Kind5_With_Other, Kind9_With_9, Kind81_With_1),
                         Pairing_Name);
// The derived fixture is a suite of its own and needs its own instantiation; the base's tests are
// not repeated for it.
INSTANTIATE_TEST_SUITE_P(Pairings, SarvoMasterEventsAgainstSlave, testing::Values(Kind5_With_Other), Pairing_Name);

}  // namespace
}  // namespace conc
