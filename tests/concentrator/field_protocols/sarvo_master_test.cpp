// The Sarvo master thread end to end: scripted RTUs (written from the
// protocol's description alone) on a pseudo-terminal, the real image
// services; pauses scaled down, time from the fake clock.

#include "concentrator/field_protocols/sarvo_master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/server_link/server_link.h"
#include "scripted_sarvo_peer.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/held_wait.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Sarvo_Bytes;
using testing_support::Sarvo_Fault;
using testing_support::Sarvo_Rtu_Holds;

constexpr int Station = 5;       // LINK_AADR
constexpr int32_t Image_Address = 3;  // Retr_Addr
constexpr int16_t Kontr = 7;
constexpr int32_t Controller_Status = 500;
constexpr int32_t Channel_Status = 600;

std::array<uint8_t, 10> Event(uint8_t code, uint8_t sequence, uint8_t second, uint8_t hundredths = 0) {
  return {code, 0x26, 0x03, 0x02, 0x05, 0x10, second, hundredths, 0x00, sequence};
}
// An event of an RTU whose clock was never set: no date at all.
std::array<uint8_t, 10> Undated(uint8_t code, uint8_t sequence) {
  return {code, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, sequence};
}

class SarvoMasterTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Sarvo;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Sarvo_Address = 40;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = Kontr;
    c.In_Use = 1;
    c.Link_Addr = Station;
    c.Retr_Addr = Image_Address;
    c.Sarvo_Address = 40;
    c.Status_Point = 10;
    c.Status_Object = Controller_Status;
    Sarvo_Address_In_Use[Image_Address] = 1;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 150;
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    peer = std::make_unique<testing_support::Scripted_Sarvo_Peer>(pty.Master_Fd());
  }
  void TearDown() override {
    hold.Release();
    thread.reset();
    peer.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  int32_t Add(TObjectType type, int32_t address, TRoutingCode routing = TRoutingCode::Svx_To_Iec) {
    TObjectRec o;
    o.Id = Object_Count + 1000;
    o.Object_Type = type;
    o.Routing = routing;
    o.Source_Controller = Kontr;
    o.Source_Address = address;
    o.Scale_Max = 100;
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    return Object_Count;
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    s.Wait_Observer = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(waits_mutex);
        waits.push_back(d);
      }
      if (on_wait) on_wait(d);
    };
    return s;
  }
  void Start(int prot_ver, const Sarvo_Rtu_Holds& holds) {
    Channels[1].Controllers[1].Prot_Ver = static_cast<int16_t>(prot_ver);
    // In contact only once the thread has heard its station: a command
    // given before is refused.
    Channels[1].Controllers[1].State = State_Not_Yet_In_Contact;
    peer->Add_Rtu(Station, holds);
    peer->Start();
    thread = std::make_unique<comm_Svx_acq>(1, Services());
    thread->Start();
  }
  // The requests the RTU saw (acknowledges and trailers left out), as
  // their command bytes.
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> out;
    for (const Sarvo_Bytes& f : peer->Frames())
      if (f.size() == 4) out.push_back(f[1]);
    return out;
  }
  std::vector<Sarvo_Bytes> Requests() const {
    std::vector<Sarvo_Bytes> out;
    for (const Sarvo_Bytes& f : peer->Frames())
      if (f.size() == 4) out.push_back(f);
    return out;
  }
  bool Waited(std::chrono::milliseconds d) {
    std::lock_guard lock(waits_mutex);
    return std::find(waits.begin(), waits.end(), d) != waits.end();
  }
  double Value(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Values[o.Slot];
  }
  bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }
  uint8_t State() { return Channels[1].Controllers[1].State.load(); }
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    return testing_support::Eventually(done, limit);
  }
  TSarvoEventRec Ring(int i) {
    std::lock_guard lock(Sarvo_Mutex);
    return Sarvo_Event_Rings[Image_Address][static_cast<size_t>(i)];
  }
  uint16_t Ring_Index() {
    std::lock_guard lock(Sarvo_Mutex);
    return Sarvo_Event_Write_Index[Image_Address];
  }

  testing_support::PtyPair pty;
  platform::FakeClock clock{{2026, 3, 2, 5, 10, 20, 30, 456}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Sarvo_Peer> peer;
  std::unique_ptr<comm_Svx_acq> thread;
  std::mutex waits_mutex;
  std::vector<std::chrono::milliseconds> waits;
  // Runs in the master's thread before each of its pauses; set before Start.
  std::function<void(std::chrono::milliseconds)> on_wait;
  // Holds the master in a pause while the test gives its commands.
  testing_support::Held_Wait hold;
};

Sarvo_Rtu_Holds Holds(int kind) {
  // The RTU answers as its plain kind: the options of the master's
  // Prot_Ver (+100, +200) are none of its business.
  kind = kind >= 200 ? kind - 200 : kind >= 100 ? kind - 100 : kind;
  Sarvo_Rtu_Holds h;
  h.Kind = kind;
  h.Status.assign(kind == 4 || kind == 14                ? 4
                  : kind == 7 || kind == 17              ? 10
                  : kind == 9                            ? 7
                  : kind >= 80                           ? 6
                                                         : 5,
                  0);
  return h;
}

// ------------------------------------------------------------ the scan

struct Scan_Case {
  int Kind;
  std::vector<uint8_t> Commands;  // the first requests on the wire
};

class SarvoMasterScan : public SarvoMasterTest, public testing::WithParamInterface<Scan_Case> {};

TEST_P(SarvoMasterScan, AsksWhatTheKindAnswersInItsOrder) {
  const Scan_Case& c = GetParam();
  Start(c.Kind, Holds(c.Kind));
  ASSERT_TRUE(Eventually([&] { return Commands().size() >= c.Commands.size(); }));
  std::vector<uint8_t> seen = Commands();
  seen.resize(c.Commands.size());
  EXPECT_EQ(seen, c.Commands);
  EXPECT_EQ(State(), State_In_Contact);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SarvoMasterScan,
    testing::Values(Scan_Case{4, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0x17, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{5, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0x17, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{6, {0xC6, 0x00, 0xC6, 0x00, 0x95, 0x17, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{7, {0xC6, 0x00, 0xC6, 0x00, 0x17, 0x18, 0x19, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{8, {0xC6, 0x00, 0xC6, 0x00, 0xC6, 0x00}},
                    Scan_Case{9, {0xC6, 0xC6, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{14, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{15, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{16, {0xC6, 0x00, 0xC6, 0x00, 0x95, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{17, {0xC6, 0x00, 0xC6, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{80, {0xC6, 0xC6, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{81, {0xC6, 0xC6, 0x90, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{82, {0xC6, 0xC6, 0x90, 0x90, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{83, {0xC6, 0xC6, 0x90, 0x90, 0x90, 0x90, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{88, {0xC6, 0xC6, 0xC6}},
                    Scan_Case{98, {0xC6, 0xC6, 0xC6}},
                    Scan_Case{105, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0x17, 0xF0, 0xBD, 0xC6}},
                    Scan_Case{204, {0xC6, 0x00, 0xC6, 0x00, 0x90, 0x17, 0xF0, 0xBD, 0xC6}}),
    [](const testing::TestParamInfo<Scan_Case>& i) { return "kind_" + std::to_string(i.param.Kind); });

TEST_F(SarvoMasterTest, GroupsAreAskedByTheirIndexAndFillTheirPositions) {
  Sarvo_Rtu_Holds h = Holds(83);
  h.Analog_Bytes.assign(64, 0);
  h.Analog_Bytes[48] = 0x20;
  Start(83, h);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(Sarvo_Mutex);
    return Sarvo_AI_Values[Image_Address][49] == 0x200;
  }));
  std::vector<uint8_t> groups;
  for (const Sarvo_Bytes& r : Requests())
    if (r[1] == 0x90) groups.push_back(r[2]);
  groups.resize(4);
  EXPECT_EQ(groups, (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST_F(SarvoMasterTest, ValuesReachTheImageAndObjects) {
  const int32_t bi = Add(TObjectType::BI, 2);
  const int32_t ai = Add(TObjectType::AI, 1);
  const int32_t ii = Add(TObjectType::II, 1);
  Sarvo_Rtu_Holds h = Holds(6);
  h.Status = {0x01, 0, 0, 0, 0};
  h.Analog_Words = {5000};
  h.Counters[0] = 0xFFFFFFFFu;
  h.Increments = {0x0102, 3};
  Start(6, h);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(Sarvo_Mutex);
    return Sarvo_CE_Values[Image_Address][1] != 0;
  }));
  ASSERT_TRUE(Eventually([&] { return Valid(ii); }));
  EXPECT_EQ(Value(bi), 2);
  EXPECT_EQ(Value(ai), 1.0);
  EXPECT_EQ(Value(ii), 4294967295.0 / 100);
  std::lock_guard lock(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_Status_Bits[Image_Address][0], 0x01);
  EXPECT_EQ(Sarvo_AI_Values[Image_Address][1], 5000);
  EXPECT_EQ(Sarvo_II_Values[Image_Address][1], 0xFFFFFFFFu);
  // Added at every read, in 16 bits.
  EXPECT_EQ(Sarvo_CE_Values[Image_Address][1] % 0x0102, 0);
  EXPECT_EQ(Sarvo_CE_Values[Image_Address][2] % 3, 0);
}

TEST_F(SarvoMasterTest, OptionsAreRemovedAtSetUp) {
  Start(106, Holds(6));
  ASSERT_TRUE(Eventually([&] { return !Commands().empty(); }));
  EXPECT_EQ(Channels[1].Controllers[1].Prot_Ver.load(), 6);
  EXPECT_EQ(thread->Confirmations(1), 1);  // not 6, although the speed index is 8
}

TEST_F(SarvoMasterTest, RadioFramesCarryTheTrailerAndTheAcknowledgeNone) {
  Channels[1].Radio = 1;
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return peer->Frames().size() >= 6; }));
  thread.reset();
  const auto frames = peer->Frames();
  // The status request and its trailer; after the answer the acknowledge
  // alone; then the event request and its trailer.
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0], (Sarvo_Bytes{4, 0xC6, 0, 0xCA}));
  EXPECT_EQ(frames[1], (Sarvo_Bytes{0xFF, 0xFF}));
  EXPECT_EQ(frames[2], (Sarvo_Bytes{0x55}));
  EXPECT_EQ(frames[3], (Sarvo_Bytes{4, 0x00, 0, 0x04}));
  EXPECT_EQ(frames[4], (Sarvo_Bytes{0xFF, 0xFF}));
}

// ------------------------------------------------------------ bad answers

struct Fault_Case {
  const char* Name;
  Sarvo_Fault Fault;
};

class SarvoMasterFault : public SarvoMasterTest, public testing::WithParamInterface<Fault_Case> {};

TEST_P(SarvoMasterFault, CountsAndStoresNothing) {
  const int32_t bi = Add(TObjectType::BI, 1);
  Sarvo_Rtu_Holds h = Holds(5);
  peer->Set_Fault(Station, GetParam().Fault);
  Settings.comm_errors_management = 1;
  Start(5, h);
  // One controller: failed at the fourth failure (the first one's grace).
  ASSERT_TRUE(Eventually([&] { return State() == State_Failed; }));
  EXPECT_FALSE(Valid(bi));
  std::lock_guard lock(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_Status_Bits[Image_Address][0], 0xFF);  // as the start-up left it
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoMasterFault,
                         testing::Values(Fault_Case{"no_acknowledge", Sarvo_Fault::No_Acknowledge},
                                         Fault_Case{"foreign_station", Sarvo_Fault::Foreign_Station},
                                         Fault_Case{"bad_sum", Sarvo_Fault::Bad_Sum},
                                         Fault_Case{"silent", Sarvo_Fault::Silent}),
                         [](const testing::TestParamInfo<Fault_Case>& i) { return std::string(i.param.Name); });

struct Failure_Case {
  const char* Name;
  bool Managed;  // comm_errors_management
  uint8_t Controllers;
  int Failed_At;  // the consecutive failure that declares the controller failed
};

class SarvoMasterFailureCount : public SarvoMasterTest, public testing::WithParamInterface<Failure_Case> {};

TEST_P(SarvoMasterFailureCount, DeclaresTheControllerFailedAtItsLimit) {
  const Failure_Case& c = GetParam();
  Settings.comm_errors_management = c.Managed ? 1 : 0;
  Is_Active = 0;  // no port re-open in between
  TChannelRec& ch = Channels[1];
  ch.Controller_Count = c.Controllers;
  ch.Controllers[2] = ch.Controllers[1];
  ch.Controllers[2].Number = Kontr + 1;
  ch.Controllers[1].Prot_Ver = 5;
  // The routines of a thread that is not started.
  comm_Svx_acq t(1, Services());
  for (int n = 1; n <= 6; ++n) {
    t.Check_Channel_Failure(1, false);
    if (ch.Controllers[1].State.load() == State_Failed) {
      EXPECT_EQ(n, c.Failed_At);
      return;
    }
  }
  ADD_FAILURE() << "never failed";
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoMasterFailureCount,
                         testing::Values(Failure_Case{"managed_one_controller", true, 1, 4},
                                         Failure_Case{"managed_two_controllers", true, 2, 3},
                                         Failure_Case{"unmanaged_one_controller", false, 1, 3},
                                         Failure_Case{"unmanaged_two_controllers", false, 2, 3}),
                         [](const testing::TestParamInfo<Failure_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoMasterTest, ForeignStationPausesTheLine) {
  peer->Set_Fault(Station, Sarvo_Fault::Foreign_Station);
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return Waited(2000ms) && Waited(500ms); }));
}

TEST_F(SarvoMasterTest, StandbySendsNothingAndShowsUnknown) {
  Is_Active = 0;
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return Waited(500ms); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(peer->Frames().empty());
  EXPECT_EQ(State(), State_Not_Yet_In_Contact);
}

// ------------------------------------------------------------ events

struct Chain_Case {
  const char* Name;
  uint8_t Ring_Newest;  // RTU sequence number already in the ring (255: none)
  std::vector<std::array<uint8_t, 10>> Events;  // newest first
  std::vector<uint8_t> Stored;                  // sequence numbers stored, oldest first
};

class SarvoMasterEvents : public SarvoMasterTest, public testing::WithParamInterface<Chain_Case> {};

TEST_P(SarvoMasterEvents, StoreTheChainOldestFirst) {
  const Chain_Case& c = GetParam();
  if (c.Ring_Newest != 255) {
    TSarvoEventRec e;
    e.Code = 70;
    e.Sequence = c.Ring_Newest;
    e.Spare1 = c.Ring_Newest;
    Add_Sarvo_Rtu_Event(Image_Address, e);
  }
  const uint16_t before = Ring_Index();
  Sarvo_Rtu_Holds h = Holds(5);
  h.Events = c.Events;
  Start(5, h);
  // Two event reads at least: the second reads after the first stored.
  ASSERT_TRUE(Eventually([&] {
    const auto cmds = Commands();
    return std::count(cmds.begin(), cmds.end(), 0x00) >= 3;
  }));
  thread.reset();
  std::vector<uint8_t> stored;
  for (uint16_t i = before + 1; i <= Ring_Index(); ++i) stored.push_back(Ring(i).Spare1);
  EXPECT_EQ(stored, c.Stored);
}

struct Undated_Line_Case {
  const char* Name;
  std::vector<std::array<uint8_t, 10>> Events;  // newest first
  const char* Count;
};

class SarvoMasterUndatedLine : public SarvoMasterTest, public testing::WithParamInterface<Undated_Line_Case> {};

// A read that found events without a date says so in one line that
// names the count, the controller and the channel, once.
TEST_P(SarvoMasterUndatedLine, NamesTheControllerAndTheCountOnce) {
  const Undated_Line_Case& c = GetParam();
  Sarvo_Rtu_Holds h = Holds(5);
  h.Events = c.Events;
  Start(5, h);
  const std::string text = " Sarvo events of controller 7 without a valid date, stored with the time they were read; channel " +
                           std::to_string(Channels[1].Number) + ", COM port " + std::to_string(Channels[1].Port);
  std::string log;
  ASSERT_TRUE(Eventually([&] {
    log = dir_.Read("cs_log.txt");
    return log.find(text) != std::string::npos;
  }));
  thread.reset();
  log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("  " + std::string(c.Count) + text + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(text), log.rfind(text)) << log;
}

INSTANTIATE_TEST_SUITE_P(Reads, SarvoMasterUndatedLine,
                         testing::Values(Undated_Line_Case{"three_undated",
                                                           {Undated(1, 5), Undated(33, 4), Undated(1, 3)}, "3"},
                                         Undated_Line_Case{"one_undated", {Undated(1, 5)}, "1"}),
                         [](const testing::TestParamInfo<Undated_Line_Case>& i) { return std::string(i.param.Name); });

struct Event_Objects_Case {
  const char* Name;
  int Prot_Ver;
  bool Object_Takes_Events;
};

class SarvoMasterEventObjects : public SarvoMasterTest, public testing::WithParamInterface<Event_Objects_Case> {};

// An RTU of kind 4 sets its binary objects from its events with the
// event's time; the option +200 keeps the events in the ring only.
TEST_P(SarvoMasterEventObjects, EventsReachTheBinaryObjectsUnlessTheKindKeepsThemAway) {
  const Event_Objects_Case& c = GetParam();
  const int32_t bi = Add(TObjectType::BI, 2);
  Sarvo_Rtu_Holds h = Holds(4);
  // Point 2 set, then cleared (the common scheme: point + 31, point - 1).
  h.Events = {Event(1, 6, 0x30), Event(33, 5, 0x29)};
  const uint16_t before = Ring_Index();
  Start(c.Prot_Ver, h);
  ASSERT_TRUE(Eventually([&] { return Ring_Index() >= before + 2; }));
  thread.reset();
  bool from_device = false;
  {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(bi);
    for (size_t s = 0; s < std::size(o.Times); ++s)
      from_device |= o.Times[s].Source == Time_Source_Device && o.Slot_Cause[s] == 3;
  }
  EXPECT_EQ(from_device, c.Object_Takes_Events);
  EXPECT_EQ(Ring(before + 1).Spare1, 5);
  EXPECT_EQ(Ring(before + 2).Spare1, 6);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SarvoMasterEventObjects,
                         testing::Values(Event_Objects_Case{"kind_4", 4, true},
                                         Event_Objects_Case{"kind_104", 104, true},
                                         Event_Objects_Case{"kind_204", 204, false}),
                         [](const testing::TestParamInfo<Event_Objects_Case>& i) { return std::string(i.param.Name); });

std::vector<std::array<uint8_t, 10>> Twelve_Then_Known() {
  std::vector<std::array<uint8_t, 10>> e;
  for (int i = 0; i < 13; ++i) {
    const int second = 50 - i;
    e.push_back(Event(64, static_cast<uint8_t>(20 - i), static_cast<uint8_t>(second / 10 * 16 + second % 10)));
  }
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoMasterEvents,
    testing::Values(
        Chain_Case{"join_the_ring", 2, {Event(1, 5, 0x30), Event(1, 4, 0x29), Event(1, 3, 0x28), Event(1, 2, 0x27)},
                   {3, 4, 5}},
        Chain_Case{"break_drops_all", 2, {Event(1, 5, 0x30), Event(1, 4, 0x29), Event(1, 3, 0x28), Event(1, 7, 0x27)},
                   {}},
        Chain_Case{"newest_already_known", 5, {Event(1, 5, 0x30), Event(1, 4, 0x29)}, {}},
        Chain_Case{"later_time_ends_the_chain", 255,
                   {Event(1, 5, 0x30), Event(1, 4, 0x29), Event(1, 3, 0x31)}, {4, 5}},
        Chain_Case{"twelve_in_two_visits", 8, Twelve_Then_Known(),
                   {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        // Kept, with the time they were read: the clock was never set.
        Chain_Case{"undated_events_are_kept", 255, {Undated(1, 5), Undated(33, 4), Undated(1, 3)}, {3, 4, 5}},
        // The empty places of the memory end the read: no number, or zeros.
        Chain_Case{"empty_place_ends_the_read", 2,
                   {Event(1, 5, 0x30), Event(1, 4, 0x29), Undated(0xFF, 255), Event(1, 3, 0x28)}, {4, 5}},
        Chain_Case{"zero_record_ends_the_read", 2,
                   {Event(1, 5, 0x30), Event(1, 4, 0x29), Undated(0, 0), Event(1, 3, 0x28)}, {4, 5}}),
    [](const testing::TestParamInfo<Chain_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoMasterTest, TwelveNewEventsTakeTwoVisits) {
  TSarvoEventRec known;
  known.Code = 70;
  known.Sequence = known.Spare1 = 8;
  Add_Sarvo_Rtu_Event(Image_Address, known);
  Sarvo_Rtu_Holds h = Holds(5);
  h.Events = Twelve_Then_Known();
  Start(5, h);
  ASSERT_TRUE(Eventually([&] { return Ring_Index() == 13; }));
  thread.reset();
  // 00 and nine 01 in the first visit, a status poll between, then three 01.
  const auto cmds = Commands();
  const auto first = std::find(cmds.begin(), cmds.end(), 0x00);
  ASSERT_NE(first, cmds.end());
  std::vector<uint8_t> read(first, first + 14);
  EXPECT_EQ(std::count(read.begin(), read.begin() + 10, 0x01), 9);
  EXPECT_EQ(read[10], 0xC6);
}

// Counters and increments come after every tenth analog cycle of an RTU
// (and the first); the cycles between end in an event read of the RTU.
TEST_F(SarvoMasterTest, CountersComeEveryTenthAnalogCycleAndEventsInBetween) {
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] {
    const auto cmds = Commands();
    return std::count(cmds.begin(), cmds.end(), 0x90) >= 22;
  }, 30000ms));
  thread.reset();
  const auto cmds = Commands();
  std::vector<int> counters_after;  // the analog cycle each counter read followed
  std::vector<int> events_after;    // analog cycles followed at once by an event read
  int cycle = 0;
  for (size_t i = 0; i < cmds.size() && cycle <= 21; ++i) {
    if (cmds[i] == 0x90) {
      ++cycle;
      if (cycle <= 20 && i + 1 < cmds.size() && cmds[i + 1] == 0x00) events_after.push_back(cycle);
    }
    if (cmds[i] == 0x17 && cycle <= 21) counters_after.push_back(cycle);
  }
  EXPECT_EQ(counters_after, (std::vector<int>{1, 11, 21}));
  std::vector<int> others;
  for (int c = 1; c <= 20; ++c)
    if (c % 10 != 1) others.push_back(c);
  EXPECT_EQ(events_after, others);
}

// An RTU of kind 17 has its events read after its analog cycles too: what
// it records later reaches the ring, not only what it held at set-up.
TEST_F(SarvoMasterTest, AKind17RtuHasItsLaterEventsRead) {
  Start(17, Holds(17));
  // The read after set-up found the memory empty; polling goes on.
  ASSERT_TRUE(Eventually([&] {
    const auto cmds = Commands();
    const auto first = std::find(cmds.begin(), cmds.end(), 0x00);
    return first != cmds.end() && std::count(first, cmds.end(), 0xC6) >= 3;
  }));
  EXPECT_EQ(Ring_Index(), 0);
  Sarvo_Rtu_Holds h = Holds(17);
  h.Events = {Event(33, 1, 0x31), Event(1, 0, 0x30)};
  peer->Set_Holds(Station, h);
  ASSERT_TRUE(Eventually([&] { return Ring_Index() == 2; }));
  thread.reset();
  EXPECT_EQ(Ring(1).Spare1, 0);
  EXPECT_EQ(Ring(2).Spare1, 1);
  EXPECT_EQ(Ring(2).Spare2, 17);  // the kind of the source
}

// An RTU does not answer the clock read: after three tries it is taken
// for one, and its increments keep the order RTUs send them in.
TEST_F(SarvoMasterTest, AnRtuIsAskedForItsClockThreeTimesAndNoMore) {
  Sarvo_Rtu_Holds h = Holds(5);
  h.Increments = {0x0102, 0x0003};
  Start(5, h);
  ASSERT_TRUE(Eventually([&] {
    const auto cmds = Commands();
    return std::count(cmds.begin(), cmds.end(), 0xBD) >= 4;
  }, 30000ms));
  thread.reset();
  const auto cmds = Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0xF0), 3);
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i] == 0xF0) {
      EXPECT_TRUE(i + 1 < cmds.size() && cmds[i + 1] == 0xBD) << i;
    }
  }
  EXPECT_EQ(State(), State_In_Contact);
  std::lock_guard lock(Sarvo_Mutex);
  EXPECT_EQ(Sarvo_CE_Values[Image_Address][1] % 0x0102, 0);
  EXPECT_EQ(Sarvo_CE_Values[Image_Address][2] % 0x0003, 0);
  EXPECT_NE(Sarvo_CE_Values[Image_Address][1], 0);
}

// ------------------------------------------------------------ commands

TEST_F(SarvoMasterTest, CommandIsSelectedAndExecutedWithTheKindsOffset) {
  const int32_t cmd = Add(TObjectType::BO_S_E, 5);
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  TControllerRec& c = Channels[1].Controllers[1];
  c.Command_Address = 0x85;
  c.Pending_Command = 1;
  Channels[1].Request = 1;
  ASSERT_TRUE(Eventually([&] { return peer->Executed(Station).size() == 1; }));
  EXPECT_EQ(peer->Executed(Station)[0], 0x86);
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  EXPECT_EQ(Value(cmd), 2);
  const auto reqs = Requests();
  const auto select = std::find_if(reqs.begin(), reqs.end(), [](const Sarvo_Bytes& r) { return r[1] == 0xE7; });
  ASSERT_NE(select, reqs.end());
  EXPECT_EQ(*select, (Sarvo_Bytes{4, 0xE7, 0x86, 0x71}));
  EXPECT_EQ(*(select + 1), (Sarvo_Bytes{4, 0x2F, 0x86, 0xB9}));
}

TEST_F(SarvoMasterTest, WrongEchoIsNotExecuted) {
  peer->Set_Fault(Station, Sarvo_Fault::Wrong_Echo);
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  TControllerRec& c = Channels[1].Controllers[1];
  c.Command_Address = 0x03;
  c.Pending_Command = 1;
  Channels[1].Request = 1;
  ASSERT_TRUE(Eventually([&] {
    const auto cmds = Commands();
    return std::find(cmds.begin(), cmds.end(), 0xE7) != cmds.end() && cmds.back() != 0xE7;
  }));
  std::this_thread::sleep_for(100ms);
  const auto cmds = Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x2F), 0);
  // Answered "failed" at once, never confirmed: its station's select
  // did not come back as sent.
  EXPECT_EQ(c.Pending_Command.load(), Command_Failed);
}

// The command's time runs out while the master reads its select's answer
// (the main cycle's drop, played in the master's own pause before that
// read). The command has no answer slot: its busy time alone tells the
// master not to execute it, and the master brings no count back, so the
// next command is taken and executed at once.
TEST_F(SarvoMasterTest, ACommandWhoseTimeRanOutAfterItsSelectIsNotExecuted) {
  std::atomic<bool> expired{false};
  TChannelRec& ch = Channels[1];
  on_wait = [&](std::chrono::milliseconds d) {
    if (d != 8ms || expired.load() || ch.Running_Command_Slot.load() != 1) return;
    bool ran_out = false;
    for (int second = 0; second < 256 && !ran_out; ++second) ran_out = Count_Down_Command_Busy(ch);
    Expire_Running_Command(ch);
    expired = ran_out;
  };
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  TControllerRec& c = ch.Controllers[1];
  ASSERT_EQ(Give_Command(ch, c, {0x03, 0, 0, 1, 0, 0, "", 0}), THandOver::Given);
  ASSERT_TRUE(Eventually([&] { return expired.load(); }));
  const size_t polls = Commands().size();
  ASSERT_TRUE(Eventually([&] { return Commands().size() > polls + 2; })) << "the master polls on";
  EXPECT_EQ(ch.Command_Busy.load(), 0) << "a count that ran out came back";
  EXPECT_EQ(c.Pending_Command.load(), Command_Idle);
  ASSERT_EQ(Give_Command(ch, c, {0x05, 0, 0, 1, 0, 0, "", 0}), THandOver::Given);
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  EXPECT_EQ(peer->Executed(Station), std::vector<uint8_t>{0x06}) << "only the command that stood went out";
}

TEST_F(SarvoMasterTest, DuplexGSendsSelectAndExecuteInOneFrame) {
  Channels[1].Duplex_G = 1;
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  TControllerRec& c = Channels[1].Controllers[1];
  c.Command_Address = 0x85;
  c.Pending_Command = 1;
  Channels[1].Request = 1;
  ASSERT_TRUE(Eventually([&] { return peer->Executed(Station).size() == 1; }));
  // On the wire: select, the acknowledge, execute, without a pause between.
  const auto frames = peer->Frames();
  const auto select =
      std::find_if(frames.begin(), frames.end(), [](const Sarvo_Bytes& f) { return f.size() == 4 && f[1] == 0xE7; });
  ASSERT_NE(select, frames.end());
  ASSERT_LE(select + 3, frames.end());
  EXPECT_EQ(*(select + 1), Sarvo_Bytes{0x55});
  EXPECT_EQ(*(select + 2), (Sarvo_Bytes{4, 0x2F, 0x86, 0xB9}));
}

// The RTU falls silent while the master reads it, and a command for it is
// given meanwhile (the master held in the pause of the failed exchange,
// the RTU still in contact): the failure answers the waiting command
// "failed", and it never goes out, also once the RTU answers again.
TEST_F(SarvoMasterTest, ACommandWaitingForAnRtuDeclaredFailedIsAnsweredFailedAndNeverSent) {
  Settings.allowed_comm_err = 1;  // the first failed exchange declares the RTU failed
  on_wait = [this](std::chrono::milliseconds d) { hold.Pause_At(d); };
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  hold.Arm([](std::chrono::milliseconds d) { return d == 100ms; });  // the failed exchange's pause
  peer->Set_Fault(Station, Sarvo_Fault::Silent);
  ASSERT_TRUE(hold.Held(10000ms));
  TChannelRec& ch = Channels[1];
  ASSERT_EQ(State(), State_In_Contact);
  const int16_t ticket = Claim_Command_Answer();
  ASSERT_EQ(Give_Command(ch, ch.Controllers[1], {0x85, 0, 0, 1, 0, 0, "", ticket}), THandOver::Given);
  hold.Release();
  ASSERT_TRUE(Eventually([&] { return Is_Final_Answer(Command_Result(ticket)); }));
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  EXPECT_EQ(Command_End_Reason(ticket), TCommandEnd::Station_Failed);
  peer->Set_Fault(Station, Sarvo_Fault::None);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  const size_t polls = Commands().size();
  ASSERT_TRUE(Eventually([&] { return Commands().size() > polls + 5; }));
  const auto cmds = Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0xE7), 0) << "no select went out";
  EXPECT_TRUE(peer->Executed(Station).empty());
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  Release_Command_Answer(ticket);
}

// Two RTUs' commands wait together, both given while the master stands in
// a pause. The master takes the first, which its RTU carries out, keeps
// its rest after it (the main cycle's count, a second every 200 ms here),
// and then takes the second, whose RTU takes the select without an answer:
// each is answered once, the second "failed" after its own try, and
// neither goes out again.
TEST_F(SarvoMasterTest, TwoRtusCommandsWaitingTogetherAreEachTriedInTurn) {
  constexpr int Second_Station = Station + 1;
  TChannelRec& ch = Channels[1];
  ch.Controller_Count = 2;
  TControllerRec& second = ch.Controllers[2];
  second.Number = Kontr + 1;
  second.In_Use = 1;
  second.Link_Addr = Second_Station;
  second.Retr_Addr = Image_Address + 1;
  second.Sarvo_Address = 40;
  second.Status_Point = 11;
  second.Status_Object = Controller_Status + 10;
  second.Prot_Ver = 5;
  second.State = State_Not_Yet_In_Contact;
  Sarvo_Address_In_Use[Image_Address + 1] = 1;
  peer->Add_Rtu(Second_Station, Holds(5));
  peer->Set_Fault(Second_Station, Sarvo_Fault::Ignores_Commands);
  std::atomic<bool> done{false};
  std::jthread main_cycle([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(200ms);
      if (Count_Down_Command_Busy(ch)) Expire_Running_Command(ch);
    }
  });
  on_wait = [this](std::chrono::milliseconds d) { hold.Pause_At(d); };
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact && second.State.load() == State_In_Contact; }));
  hold.Arm([](std::chrono::milliseconds d) { return d == 8ms; });  // an acknowledge's read
  ASSERT_TRUE(hold.Held(10000ms));
  const int16_t first_ticket = Claim_Command_Answer();
  const int16_t second_ticket = Claim_Command_Answer();
  ASSERT_EQ(Give_Command(ch, ch.Controllers[1], {0x85, 0, 0, 1, 0, 0, "", first_ticket}), THandOver::Given);
  ASSERT_EQ(Give_Command(ch, second, {0x85, 0, 0, 1, 0, 0, "", second_ticket}), THandOver::Given);
  hold.Release();
  ASSERT_TRUE(Eventually(
      [&] { return Is_Final_Answer(Command_Result(first_ticket)) && Is_Final_Answer(Command_Result(second_ticket)); },
      30000ms));
  EXPECT_EQ(Command_Result(first_ticket), Command_Done);
  EXPECT_EQ(Command_Result(second_ticket), Command_Failed);
  EXPECT_EQ(Command_End_Reason(second_ticket), TCommandEnd::None) << "its RTU was tried";
  peer->Set_Fault(Second_Station, Sarvo_Fault::None);
  const size_t polls = Commands().size();
  ASSERT_TRUE(Eventually([&] { return Commands().size() > polls + 10; }));
  done = true;
  EXPECT_EQ(peer->Executed(Station), std::vector<uint8_t>{0x86});
  EXPECT_TRUE(peer->Executed(Second_Station).empty());
  size_t second_selects = 0;
  for (const Sarvo_Bytes& r : Requests()) second_selects += r[0] == Second_Station - 1 && r[1] == 0xE7 ? 1 : 0;
  EXPECT_EQ(second_selects, 1u);
  Release_Command_Answer(first_ticket);
  Release_Command_Answer(second_ticket);
}

// ------------------------------------------------------------ clock

TEST_F(SarvoMasterTest, ClockGoesSecondsFirstAndClearsTheRequest) {
  Channels[1].Controllers[1].Time_Addr = 2;
  clock.Set_Local({2026, 12, 4, 31, 23, 59, 30, 0});
  Channels[1].Controllers[1].GI_Request = 1;
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].GI_Request.load() == 0; }));
  const auto parts = peer->Clock_Parts(Station);
  EXPECT_EQ(parts, (std::map<uint8_t, uint8_t>{
                       {0xF1, 0x26}, {0xF2, 0x12}, {0xF3, 0x31}, {0xF4, 0x23}, {0xF5, 0x59}, {0xF6, 0x32}}));
  std::vector<uint8_t> order;
  for (uint8_t c : Commands())
    if (c >= 0xF1 && c <= 0xF6) order.push_back(c);
  EXPECT_EQ(order, (std::vector<uint8_t>{0xF6, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5}));
}

TEST_F(SarvoMasterTest, ClockIsNotSetAtTheEndOfAMinute) {
  Channels[1].Controllers[1].Time_Addr = 2;
  clock.Set_Local({2026, 12, 4, 31, 23, 59, 58, 0});
  Channels[1].Controllers[1].GI_Request = 1;
  Start(5, Holds(5));
  ASSERT_TRUE(Eventually([&] { return Commands().size() >= 6; }));
  for (uint8_t c : Commands()) EXPECT_FALSE(c >= 0xF1 && c <= 0xF6);
  EXPECT_EQ(Channels[1].Controllers[1].GI_Request.load(), 1);
}

}  // namespace
}  // namespace conc
