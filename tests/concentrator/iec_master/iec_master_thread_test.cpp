// The IEC master thread end to end: a scripted controlled station on a
// pseudo-terminal, the real image services and a loopback upper server.

#include "concentrator/iec_master/iec_master_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/side_files.h"
#include "iec_image_fixture.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"
#include "scripted_iec101_slave.h"
#include "scripted_iec103_relay.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"
#include "support/pty_pair.h"
#include "support/scripted_hayes_modem.h"
#include "support/tshark.h"

namespace conc {
namespace {

using testing_support::Slave_Point;
using testing_support::Slave_Request;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// What the master wrote on the line, cut into frames: the greeting text
// of an open, then single characters, fixed and variable frames.
// Broken_At is where a byte belongs to no whole frame (npos: nowhere).
struct Line_Frames {
  std::vector<Bytes> Frames;
  size_t Broken_At = std::string::npos;
};

Line_Frames Whole_Frames(const Bytes& written) {
  static const Bytes Greeting{'S', 't', 'a', 'r', 't', ' '};
  Line_Frames out;
  size_t at = 0;
  auto sum = [&](size_t from, size_t to) {
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = static_cast<uint8_t>(s + written[i]);
    return s;
  };
  while (at < written.size()) {
    const size_t left = written.size() - at;
    const auto here = written.begin() + static_cast<long>(at);
    if (left >= Greeting.size() && std::equal(Greeting.begin(), Greeting.end(), here)) {
      at += Greeting.size();
      continue;
    }
    size_t n = 0;
    bool whole = false;
    if (written[at] == 0xE5) {
      n = 1;
      whole = true;
    } else if (written[at] == 0x10) {
      n = 5;
      whole = left >= n && written[at + 3] == sum(at + 1, at + 3) && written[at + 4] == 0x16;
    } else if (written[at] == 0x68 && left >= 4 && written[at + 1] == written[at + 2] && written[at + 3] == 0x68) {
      n = size_t{written[at + 1]} + 6;
      whole = left >= n && written[at + n - 2] == sum(at + 4, at + n - 2) && written[at + n - 1] == 0x16;
    }
    if (!whole) {
      out.Broken_At = at;
      return out;
    }
    out.Frames.emplace_back(written.begin() + static_cast<long>(at), written.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char b[4];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02X ", x);
    out += b;
  }
  return out;
}

// The master's control octet and link address (one octet) of a frame.
uint8_t Control_Of(const Bytes& f) { return f[0] == 0x10 ? f[1] : f[4]; }
uint8_t Link_Of(const Bytes& f) { return f[0] == 0x10 ? f[2] : f[5]; }

// The written bytes around where they stopped being whole frames.
std::string Break_Text(const Bytes& written, const Line_Frames& cut) {
  const size_t from = cut.Broken_At > 10 ? cut.Broken_At - 10 : 0;
  const size_t to = std::min(written.size(), cut.Broken_At + 20);
  return "bytes from offset " + std::to_string(from) + ": " +
         Hex(Bytes(written.begin() + static_cast<long>(from), written.begin() + static_cast<long>(to)));
}

// Every link address counts its frames with FCV on its own: the FCB
// alternates, and after a reset of that link address the next such frame
// carries 1. The frames that break the rule.
std::vector<std::string> Fcb_Breaches(const std::vector<Bytes>& frames) {
  std::map<uint8_t, int> next;  // FCB the next counted frame must carry; absent: not known yet
  std::vector<std::string> breaches;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    if (f[0] == 0xE5) continue;
    const uint8_t c = Control_Of(f);
    if ((c & 0x40) == 0) continue;  // an answer to the station's own frame
    const uint8_t link = Link_Of(f);
    if ((c & 0x0F) == 0) {
      next[link] = 1;  // reset of remote link
      continue;
    }
    if ((c & 0x10) == 0) continue;
    const int fcb = (c & 0x20) ? 1 : 0;
    const auto known = next.find(link);
    if (known != next.end() && known->second != fcb)
      breaches.push_back("frame " + std::to_string(i) + ": " + Hex(f));
    next[link] = 1 - fcb;
  }
  return breaches;
}

constexpr int32_t Controller_Status = 500;
constexpr int32_t Channel_Status = 600;

class IecMasterThreadTest : public IecImageTest {
 protected:
  void SetUp() override {
    IecImageTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    Clear_Object_Index();
    Clear_Sarvo_Image();
    Is_Active = 1;
    TControllerRec& c = Serial_Iec_Channel(101);
    c.Sarvo_Address = 5;
    c.Status_Point = 10;
    c.Status_Object = Controller_Status;
    TChannelRec& ch = Channels[1];
    ch.Sarvo_Address = 5;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;

    Add(Status_Object(Controller_Status));
    Add(Status_Object(Channel_Status));
    sp = Add(Data(1, TObjectType::BI, 100));
    dp = Add(Data(2, TObjectType::BI, 101));
    nva = Add(Data(3, TObjectType::AI, 200));
    sva = Add(Data(4, TObjectType::AI, 201));
    flt = Add(Data(5, TObjectType::AI, 202));
    cnt = Add(Data(6, TObjectType::II, 300));
    Objects[static_cast<size_t>(cnt - 1)].Scale_Max = 0;  // counts as received
    sp_time = Add(Data(7, TObjectType::BI, 110));
    flt_time = Add(Data(8, TObjectType::AI, 210));
    command = Add(Data(9, TObjectType::BO_D_SE, 400));
    Build_Object_Index();

    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    slave.reset();
    second.reset();
    gui_thread->Stop();
    Install_Server_Link(Server_Link_1, nullptr);
    Write_Pause.Give_Back(Write_Pause.Owner());
    Clear_Object_Index();
    Reset_Process_Image();
    IecImageTest::TearDown();
  }

  static std::vector<Slave_Point> Station_Points() {
    return {{1, 100, 1, 0, {}},
            {3, 101, 2, 0, {}},
            {9, 200, 0.5, 0, {}},
            {11, 201, -300, 0, {}},
            {13, 202, 12.5, 0x80, {}},
            {15, 300, 4711, 3, {}},
            {30, 110, 0, 0, {0x10, 0x27, 5, 14, 3, 4, 24}},
            {36, 210, 0, 0, {0x10, 0x27, 0x85, 14, 3, 4, 24}}};
  }

  // `script` prepares the station before the master starts.
  void Start(bool balanced = false,
             const std::function<void(testing_support::Scripted_Iec101_Slave&)>& script = {}) {
    testing_support::Slave_Config cfg;
    cfg.Balanced = balanced;
    if (balanced) Channels[1].Protocol = TChannelProtocol::Iec_Bal_D;
    slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), cfg);
    slave->Set_Points(Station_Points());
    if (script) script(*slave);
    slave->Start();
    Start_Thread(Services());
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = marks_in_use;
    s.Wait_Scale = 0.05;
    return s;
  }
  void Start_Thread(const Channel_Thread_Services& s) {
    thread = std::make_unique<comm_IEC_acq>(1, 0, s);
    thread->Start();
  }

  // Controller 2 of the channel: number 2 at link address 2 and common
  // address 2, with its own status point and object.
  static void Add_Second_Controller() {
    TChannelRec& ch = Channels[1];
    ch.Controller_Count = 2;
    TControllerRec& c = ch.Controllers[2];
    c = ch.Controllers[1];
    c.Number = 2;
    c.Link_Addr = 2;
    c.ASDU_Addr = 2;
    c.Status_Point = 11;
    c.Status_Object = Controller_Status + 10;
  }

  // Two stations on the line: `slave` at link address 1 with the points of
  // the image, which reads the line for both, and `second` at link address 2.
  void Start_Two_Stations(const std::function<void()>& script = {}) {
    slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), testing_support::Slave_Config{});
    slave->Set_Points(Station_Points());
    testing_support::Slave_Config cfg;
    cfg.Link_Addr = 2;
    cfg.Common_Addr = 2;
    second = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), cfg);
    slave->Share_Line_With(*second);
    if (script) script();
    slave->Start();
    Start_Thread(Services());
  }

  bool Gi_Done(uint8_t slot = 1) { return Channels[1].Controllers[slot].GI_Answered.load() != 0; }

  // Hands a double command ON for the command object to the channel, as
  // the control window does: the data fields first, the flags last.
  const TControllerRec& Command_Double_Point_On() {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = 400;
    c.Command_Value = 1;
    c.Command_Qualifier = 0;
    c.Pending_Command = 33;
    Channels[1].Request = 1;
    return c;
  }

  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  Status_Marks* marks_in_use = &marks;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> second;  // declared first: outlives `slave`
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> slave;
  std::unique_ptr<comm_IEC_acq> thread;
  int32_t sp = 0, dp = 0, nva = 0, sva = 0, flt = 0, cnt = 0, sp_time = 0, flt_time = 0, command = 0;
};

TEST_F(IecMasterThreadTest, TheInitialisationSequenceEndsWithTheGeneralInterrogation) {
  Channels[1].Controllers[1].Time_Sync = 1;
  Start();
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= 12; }));
  const auto requests = slave->Requests();
  std::vector<int> kinds;
  for (size_t i = 0; i < 12; ++i)
    kinds.push_back(requests[i].Variable ? 0x100 + requests[i].Type : requests[i].Control & 0x0F);
  EXPECT_EQ(kinds, (std::vector<int>{9, 0, 10, 10, 11, 10, 0x100 + 103, 11, 10, 11, 10, 0x100 + 100}));
  EXPECT_EQ(requests[11].Cause, 6);
  ASSERT_EQ(requests[11].Info.size(), 1u);
  EXPECT_EQ(requests[11].Info[0], 20);
  EXPECT_TRUE(Eventually([&] { return Gi_Done(); }));
}

TEST_F(IecMasterThreadTest, MonitorTypesLandInTheImageAndValueFramesReachTheUpperServer) {
  testing_support::LoopbackListener server;
  Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(server.Port()));
  ASSERT_TRUE(server.Accept());
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(flt_time); }));
  EXPECT_DOUBLE_EQ(Value(sp), 2);
  EXPECT_DOUBLE_EQ(Value(dp), 2);
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);
  EXPECT_DOUBLE_EQ(Value(sva), -300);
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  EXPECT_EQ(Quality(flt), 0x80);
  EXPECT_DOUBLE_EQ(Value(cnt), 4711);
  EXPECT_EQ(Quality(cnt), 3);
  EXPECT_EQ(Time(sp_time).Source, Time_Source_Device);
  EXPECT_EQ(Time(sp_time).Hour, 14);
  EXPECT_EQ(Time(flt_time).Source, Time_Source_Invalid);
  EXPECT_EQ(Time(sp).Source, Time_Source_Local);

  slave->Change_Point(202, 42.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 42.0; }));
  // The status objects and every stored value went up as value frames.
  const auto bytes = server.Read(22);
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_TRUE(bytes[3] == 'A' || bytes[3] == 'D');
  EXPECT_EQ(bytes[4], 'a');
}

TEST_F(IecMasterThreadTest, AnInterrogationAskedForByTheGuiThreadGoesOnTheWire) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  auto interrogations = [&] {
    int n = 0;
    for (const auto& r : slave->Requests())
      if (r.Variable && r.Type == 100) ++n;
    return n;
  };
  ASSERT_EQ(interrogations(), 1);
  thread->Request_General_Interrogation(1);
  EXPECT_TRUE(Eventually([&] { return interrogations() == 2; }));
}

// A station that restarts without an outage the master could notice (it
// reboots between two polls of the line) reports its end of
// initialisation: the state its breaker took meanwhile, which it sent no
// message of, reaches the image through the one interrogation the report
// is answered with. A report that the master's own set-up reads (a
// station that started just before this master) asks for none beside the
// set-up's.
struct End_Of_Init_Case {
  const char* Name;
  bool During_Set_Up;
  uint8_t Coi;  // cause of initialisation
};

void PrintTo(const End_Of_Init_Case& c, std::ostream* os) { *os << c.Name; }

class EndOfInitialisation : public IecMasterThreadTest, public ::testing::WithParamInterface<End_Of_Init_Case> {};

TEST_P(EndOfInitialisation, IsAnsweredWithOneInterrogation) {
  const End_Of_Init_Case& p = GetParam();
  Channels[1].Controllers[1].Time_Sync = 1;
  const std::map<uint32_t, double> breaker_off{{101, 1}};
  if (p.During_Set_Up)
    Start(false, [&](testing_support::Scripted_Iec101_Slave& s) { s.Restart(breaker_off, p.Coi); });
  else
    Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(dp); }));
  size_t from = 0;
  if (!p.During_Set_Up) {
    ASSERT_DOUBLE_EQ(Value(dp), 2);
    from = slave->Request_Count();
    slave->Restart(breaker_off, p.Coi);
  }
  EXPECT_TRUE(Eventually([&] { return Value(dp) == 1; }));
  // A command goes out only after every interrogation owed: once it is
  // done, a second interrogation would have gone before it.
  const TControllerRec& c = Command_Double_Point_On();
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  const auto requests = slave->Requests();
  size_t interrogations = 0;
  for (size_t i = from; i < requests.size(); ++i) interrogations += requests[i].Variable && requests[i].Type == 100;
  EXPECT_EQ(interrogations, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, EndOfInitialisation,
                         ::testing::Values(End_Of_Init_Case{"power_on_between_two_polls", false, 0},
                                           End_Of_Init_Case{"remote_reset_with_changed_parameters_between_two_polls",
                                                            false, 0x82},
                                           End_Of_Init_Case{"power_on_read_by_the_set_up", true, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(IecMasterThreadTest, APendingCommandIsSelectedThenExecutedWithConfirmations) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  const TControllerRec& c = Command_Double_Point_On();
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  std::vector<uint8_t> dcos;
  for (const auto& r : slave->Requests())
    if (r.Variable && r.Type == 46) dcos.push_back(r.Info.at(0));
  EXPECT_EQ(dcos, (std::vector<uint8_t>{0x82, 0x02}));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_DOUBLE_EQ(Value(command), 2);
}

// A command its station confirmed and whose termination is still awaited
// when the thread stops (a stop, a reconfiguration) is answered at once
// with what is known: closed, its end not received before the stop (the
// station may still carry it out; it is never said to have ended
// negatively). Its requester learns it without waiting for its own
// deadline and frees the answer slot.
TEST_F(IecMasterThreadTest, AStopClosesTheAwaitedTerminations) {
  Start(false, [](testing_support::Scripted_Iec101_Slave& s) { s.Withhold_Command_Terminations(true); });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  const int16_t ticket = Claim_Command_Answer();
  ASSERT_NE(ticket, 0);
  const auto given = platform::Current_Clock().Now_Steady();
  Channels[1].Controllers[1].Command_Ticket = ticket;
  Command_Double_Point_On();
  ASSERT_TRUE(Eventually([&] { return Command_Result(ticket) == Command_Sent; }));
  ASSERT_TRUE(Eventually([&] { return Channels[1].Command_Busy.load() == 0; }));
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), Command_Sent) << "its termination awaited";
  thread->Stop();
  EXPECT_EQ(Awaited_Command_Result(ticket, 1, 1, given), Command_Closed);
  EXPECT_EQ(Command_End_Reason(ticket), TCommandEnd::End_Owed_At_Stop);
  Release_Command_Answer(ticket);
  EXPECT_EQ(Command_Answers[static_cast<size_t>(ticket & 0x1FF)].Held.load(), 0);
}

// A version 96 controller is asked for its integrated totals after the
// clock synchronisation that follows a command; the station answers the
// counter interrogation with the causes of the general request (37) and of
// the counter groups (38..41).
TEST_F(IecMasterThreadTest, CounterInterrogationAnswersLandInTheImage) {
  Channels[1].Controllers[1].Prot_Ver = 96;
  std::vector<int32_t> counters{cnt};
  for (int32_t ioa = 301; ioa <= 304; ++ioa) {
    counters.push_back(Add(Data(10 + ioa - 301, TObjectType::II, ioa)));
    Objects[static_cast<size_t>(counters.back() - 1)].Scale_Max = 0;
  }
  Build_Object_Index();
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt); }));
  // New counts that only the counter interrogation carries.
  std::vector<Slave_Point> totals;
  for (uint32_t k = 0; k < 5; ++k) {
    totals.push_back({15, 300 + k, 1001.0 + k, static_cast<uint8_t>(k), {}});
    slave->Set_Counter_Cause(300 + k, static_cast<uint8_t>(37 + k));
  }
  slave->Set_Points(totals);
  Command_Double_Point_On();
  ASSERT_TRUE(Eventually([&] { return Value(counters.back()) == 1005; }));
  for (size_t k = 0; k < counters.size(); ++k) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(counters[k]);
    EXPECT_DOUBLE_EQ(o.Values[o.Slot], 1001.0 + static_cast<double>(k));
    // Each count is new to its object: a change for the control centres,
    // whichever counter group it answered.
    EXPECT_EQ(o.Slot_Cause[o.Slot], 3);
  }
  bool interrogated = false;
  for (const auto& r : slave->Requests())
    interrogated |= r.Variable && r.Type == 101 && r.Cause == 6 && r.Info == std::vector<uint8_t>{0x45};
  EXPECT_TRUE(interrogated);
}

TEST_F(IecMasterThreadTest, ASilentStationFailsAtTheThirdExchangeAndIsRestoredWhenItAnswers) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Channels[1].Controllers[1].State.load() == State_In_Contact; }));
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_DOUBLE_EQ(Value(1), 1);  // controller status object: in contact
  EXPECT_FALSE(Sarvo_Point(5, 10));
  const uint16_t errors_before = c.Error_Count.load();
  slave->Set_Silent(true);
  ASSERT_TRUE(Eventually([&] { return c.State.load() == State_Failed; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.Error_Count.load() - errors_before, 3);
  EXPECT_DOUBLE_EQ(Value(1), 2);  // the controller's status object shows the failure
  EXPECT_DOUBLE_EQ(Value(2), 2);  // and so does the channel's
  EXPECT_TRUE(Sarvo_Point(5, 10));
  EXPECT_TRUE(Sarvo_Point(5, 20));
  EXPECT_TRUE(Eventually([&] { return (Quality(flt) & Quality_Not_Topical) != 0; }));
  EXPECT_EQ(Quality(nva) & Quality_Not_Topical, Quality_Not_Topical);
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);

  slave->Set_Silent(false);
  ASSERT_TRUE(Eventually([&] { return c.State.load() == State_In_Contact; }));
  EXPECT_TRUE(Eventually([&] { return (Quality(nva) & Quality_Not_Topical) == 0; }));
  EXPECT_DOUBLE_EQ(Value(1), 1);
  EXPECT_DOUBLE_EQ(Value(2), 1);
  EXPECT_FALSE(Sarvo_Point(5, 10));
  EXPECT_FALSE(Sarvo_Point(5, 20));
}

TEST_F(IecMasterThreadTest, ASpoiledChecksumIsAFailedExchangeAndStoresNothing) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  const uint16_t errors_before = Channels[1].Controllers[1].Error_Count.load();
  slave->Spoil_Checksums(1);
  slave->Change_Point(202, 77.0);
  ASSERT_TRUE(Eventually([&] { return Value(flt) == 77.0; }));
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count.load() - errors_before, 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
}

TEST_F(IecMasterThreadTest, BadAsdusFromTheStationAreDroppedWithoutHarm) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  slave->Queue_Asdu({99, 1, 3, 1, 202, 0, 1, 2, 3});                              // unknown type
  slave->Queue_Asdu({13, 3, 3, 1, 202, 0, 0, 0, 0x20, 0x41, 0, 201, 0, 5});       // truncated after one element
  slave->Queue_Asdu({13, 1, 3, 9, 202, 0, 0, 0, 0xC8, 0x42, 0});                  // foreign common address
  slave->Queue_Asdu({1, 1, 3, 1, 100, 0, 0x00});                                  // a good one last
  ASSERT_TRUE(Eventually([&] { return Value(sp) == 1; }));
  EXPECT_DOUBLE_EQ(Value(flt), 10.0);  // from the truncated ASDU's whole first element
  EXPECT_DOUBLE_EQ(Value(sva), -300);  // its cut element stored nothing
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
}

// A version-2 station keeps the concentrator's time: its spontaneous clock
// message reaches the PC clock setter; its clock messages of other causes
// only its own clock.
TEST_F(IecMasterThreadTest, AVersion2StationsSpontaneousClockMessageSetsThePcClock) {
  platform::FakeClockSetter setter;
  platform::Install_Clock_Setter(&setter);
  Channels[1].Controllers[1].Prot_Ver = 2;
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  slave->Queue_Asdu({103, 1, 5, 1, 0, 0, 0x10, 0x27, 6, 15, 4, 5, 25});        // interrogated: not set
  slave->Queue_Asdu({103, 1, 3, 1, 0, 0, 0x39, 0x30, 5, 14, 0x60 | 3, 4, 24});  // 3.4.24 14:05:12.345
  slave->Queue_Asdu({1, 1, 3, 1, 100, 0, 0x00});                                // a point behind it
  const bool point_stored = Eventually([&] { return Value(sp) == 1; });
  thread.reset();
  platform::Install_Clock_Setter(nullptr);
  ASSERT_TRUE(point_stored);
  EXPECT_EQ(setter.Count(), 1);
  EXPECT_EQ(setter.Last(), (platform::TSystemTime{2024, 4, 3, 3, 14, 5, 12, 345}));
}

TEST_F(IecMasterThreadTest, TheBalancedVariantAnswersTheStationsOwnFrames) {
  Start(true);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt); }));
  const auto replies = slave->Replies_To_Own_Frames();
  // Status of link (11) to the station's request, then an acknowledgement
  // (0) to its reset, both with the direction bit of the master.
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[0], 0x8B);
  EXPECT_EQ(replies[1], 0x80);
  bool gi = false;
  for (const auto& r : slave->Requests()) gi |= r.Variable && r.Type == 100 && r.Info.at(0) == 20;
  EXPECT_TRUE(gi);
  EXPECT_DOUBLE_EQ(Value(cnt), 4711);
  // No plain polls on a balanced line.
  for (const auto& r : slave->Requests()) {
    const int fn = r.Control & 0x0F;
    EXPECT_TRUE(fn != 10 && fn != 11) << fn;
  }
}

// A command for the second controller, handed over while the master reads
// the second station's answer: the master plans the first controller's turn
// next, and that is where it takes the command.
struct Command_Case {
  const char* Name;
  int16_t Object_Type;  // what Pending_Command carries
  TObjectType Object;
  uint8_t Asdu_Type;
  bool Select;  // select before execute
};

void PrintTo(const Command_Case& c, std::ostream* os) { *os << c.Name; }

class CommandForAnotherController : public IecMasterThreadTest, public ::testing::WithParamInterface<Command_Case> {};

TEST_P(CommandForAnotherController, GoesWholeToItsOwnLinkAddressAndIsDone) {
  const Command_Case& k = GetParam();
  Add_Second_Controller();
  Add(Data(20, k.Object, 400, 2));
  Build_Object_Index();
  Start_Two_Stations();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(1) && Channels[1].Controllers[2].State.load() == State_In_Contact; }));
  TControllerRec& c = Channels[1].Controllers[2];
  // The hook outlives this body until the line stops: it owns its flag.
  second->On_Frame([handed = std::make_shared<std::atomic<bool>>(false), type = k.Object_Type](const Slave_Request&) {
    if (handed->exchange(true)) return;
    TControllerRec& command = Channels[1].Controllers[2];
    command.Command_Address = 400;
    command.Command_Value = 1;
    command.Command_Qualifier = 0;
    command.Pending_Command = type;
    Channels[1].Request = 1;
  });
  EXPECT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  const Bytes written = slave->Written();
  const Line_Frames cut = Whole_Frames(written);
  EXPECT_EQ(cut.Broken_At, std::string::npos) << Break_Text(written, cut);
  int selects = 0, executes = 0;
  for (const Bytes& f : cut.Frames) {
    if (f[0] != 0x68 || f[6] != k.Asdu_Type) continue;
    EXPECT_EQ(Link_Of(f), 2) << Hex(f);
    const uint8_t octet = k.Asdu_Type == 48 ? f[14] : f[12];  // QOS after the value, else SCO/DCO
    ++((octet & 0x80) ? selects : executes);
  }
  EXPECT_EQ(selects, k.Select ? 1 : 0);
  EXPECT_EQ(executes, 1);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandForAnotherController,
                         ::testing::Values(Command_Case{"single_execute_only", 32, TObjectType::BO_S_E, 45, false},
                                           Command_Case{"double_select_execute", 33, TObjectType::BO_D_SE, 46, true},
                                           Command_Case{"set_point_execute_only", 80, TObjectType::AO, 48, false},
                                           Command_Case{"set_point_select_execute", 82, TObjectType::AO_SE, 48, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(IecMasterThreadTest, ALinkResetOfOneStationLeavesTheFrameCountOfTheOther) {
  Add_Second_Controller();
  Start_Two_Stations([&] { second->Set_Silent(true); });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(1) && Channels[1].Controllers[2].State.load() == State_Failed; }));
  // The second station comes back right after a counted frame with FCB 0
  // to the first: its link is reset while the first's last FCB is 1.
  slave->On_Frame([back = std::make_shared<std::atomic<bool>>(false), other = second.get()](const Slave_Request& r) {
    if ((r.Control & 0x30) == 0x10 && !back->exchange(true)) other->Set_Silent(false);
  });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(2); }));
  const Bytes written = slave->Written();
  const Line_Frames cut = Whole_Frames(written);
  ASSERT_EQ(cut.Broken_At, std::string::npos) << Break_Text(written, cut);
  const Bytes reset_2{0x10, 0x40, 0x02, 0x42, 0x16};
  ASSERT_NE(std::find(cut.Frames.begin(), cut.Frames.end(), reset_2), cut.Frames.end());
  for (const std::string& b : Fcb_Breaches(cut.Frames)) ADD_FAILURE() << "FCB out of turn, " << b;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// On a line of two stations the lines of a poll name the station polled,
// not only the channel and port: the silent one is the one named, with its
// comment and link address, and the one that answers is named nowhere.
TEST_F(IecMasterThreadTest, TheLinesOfASilentStationOnASharedLineNameIt) {
  Settings.log_level = 2;
  Add_Second_Controller();
  Channels[1].Comment = "Substation A";
  Channels[1].Controllers[1].Comment = "Feeder 4";
  Channels[1].Controllers[2].Comment = "Feeder 5";
  Start_Two_Stations([&] { second->Set_Silent(true); });
  const TControllerRec& silent = Channels[1].Controllers[2];
  ASSERT_TRUE(Eventually([&] { return Gi_Done(1) && silent.State.load() == State_Failed; }));
  ASSERT_TRUE(Eventually([&] {
    return dir_.Read("cs_log.txt").find("Station lost: controller 2 (Feeder 5) of channel 1 (Substation A)\r\n") !=
           std::string::npos;
  }));
  thread.reset();
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_GE(Occurrences(log, "FT1.2 answer rejected (no answer): controller 2 (Feeder 5) of channel 1 (Substation A), "
                             "link address 2\r\n"),
            3u)
      << log;
  EXPECT_EQ(Occurrences(log, "controller 1 (Feeder 4)"), 0u) << log;
  EXPECT_EQ(Occurrences(log, "FT1.2 answer rejected (no answer);"), 0u) << log;
  EXPECT_EQ(Occurrences(log, "Station lost: controller 2 (Feeder 5)"), 1u) << log;
}

// Two controllers behind one link address (two common addresses of one
// station): its data of a common address neither has is said once, not
// once for each controller whose turn it came in.
TEST_F(IecMasterThreadTest, UserDataOfAnUnknownCommonAddressIsSaidOnceForTheLine) {
  Add_Second_Controller();
  Channels[1].Controllers[2].Link_Addr = 1;
  Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(1) && Channels[1].Controllers[2].State.load() == State_In_Contact; }));
  const std::string line = "IEC user data of an unknown controller dropped: link address 1, common address 9";
  for (int i = 0; i < 6; ++i) {
    slave->Queue_Asdu({1, 1, 3, 9, 0x64, 0x00, 0x01});
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(Eventually([&] { return Occurrences(dir_.Read("cs_log.txt"), line) >= 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Occurrences(dir_.Read("cs_log.txt"), line), 1u) << dir_.Read("cs_log.txt");
}

// Forwards to the image and notes how many frames the master had sent
// when it declared controller 1 failed.
class Failure_Moment final : public Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t address, uint8_t point, bool log) override {
    if (point == 10 && sent_ < 0) sent_ = Channels[1].Controllers[1].Sent_Count.load();
    image_.Set_Sarvo_Point(address, point, log);
  }
  void Clear_Sarvo_Point(uint8_t address, uint8_t point, bool log) override {
    image_.Clear_Sarvo_Point(address, point, log);
  }
  void Set_Status_Object(int32_t id, uint8_t value) override { image_.Set_Status_Object(id, value); }
  float Sent() const { return sent_.load(); }

 private:
  Image_Status_Marks image_;
  std::atomic<float> sent_{-1};
};

// The station answers the link status request and asks for the master's
// own, then falls silent. The frame the master awaits after its answer,
// and the one it awaits while it has nothing to send, are missing frames
// of the link set-up: with the link reset that also goes unanswered they
// are the three failed exchanges.
class BalancedLinkSetUp : public IecMasterThreadTest {
 protected:
  Failure_Moment moment;  // outlives the thread, which TearDown stops
};

TEST_F(BalancedLinkSetUp, MissingStationFramesCountAsFailedExchanges) {
  marks_in_use = &moment;
  Start(true, [](testing_support::Scripted_Iec101_Slave& s) { s.Go_Silent_After(1); });
  ASSERT_TRUE(Eventually([&] { return moment.Sent() >= 0; }));
  EXPECT_EQ(moment.Sent(), 4.0f);
  const Bytes written = slave->Written();
  const Line_Frames cut = Whole_Frames(written);
  ASSERT_EQ(cut.Broken_At, std::string::npos) << Break_Text(written, cut);
  ASSERT_GE(cut.Frames.size(), 4u);
  EXPECT_EQ((std::vector<Bytes>(cut.Frames.begin(), cut.Frames.begin() + 4)),
            (std::vector<Bytes>{{0x10, 0xC9, 0x01, 0xCA, 0x16},    // request status of link
                                {0x10, 0xC0, 0x01, 0xC1, 0x16},    // reset of remote link
                                {0x10, 0x8B, 0x01, 0x8C, 0x16},    // status of link, to the station
                                {0x10, 0xC0, 0x01, 0xC1, 0x16}}));  // the reset again
}

// What arrives on a balanced line while the master has sent nothing is
// still an answer of the line: bytes that start no frame, or a spoiled
// frame, count against the controller.
struct Unasked_Case {
  const char* Name;
  Bytes Line;
};

void PrintTo(const Unasked_Case& c, std::ostream* os) { *os << c.Name; }

class RejectedUnaskedBytes : public IecMasterThreadTest, public ::testing::WithParamInterface<Unasked_Case> {};

TEST_P(RejectedUnaskedBytes, CountAsAFailedExchange) {
  Settings.allowed_comm_err = 1;
  Start(true);
  const TControllerRec& c = Channels[1].Controllers[1];
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt) && c.State.load() == State_In_Contact; }));
  slave->Send_Now(GetParam().Line);
  EXPECT_TRUE(Eventually([&] { return c.State.load() == State_Failed; }));
}

INSTANTIATE_TEST_SUITE_P(Table, RejectedUnaskedBytes,
                         ::testing::Values(Unasked_Case{"byte_that_starts_no_frame", {0x55}},
                                           Unasked_Case{"frame_with_a_wrong_checksum", {0x10, 0x0B, 0x01, 0x00, 0x16}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A quiet line waits Max_Time seconds between polls; a stop in that pause
// ends the thread with its closing line, and writes nothing behind the
// back of the thread's own log.
TEST_F(IecMasterThreadTest, AStopDuringTheIdlePauseLogsOnlyTheEndOfTheThread) {
  Settings.log_level = 2;
  Channels[1].Max_Time = 1000;
  std::atomic<bool> pausing{false};
  Channel_Thread_Services s = Services();
  s.Wait_Observer = [&](std::chrono::milliseconds d) {
    // On the master's thread: its own poll counters may be read here.
    if (d == 1000ms && Channels[1].Controllers[1].Failed_Polls > Failed_Poll_Limit) pausing = true;
  };
  slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), testing_support::Slave_Config{});
  slave->Set_Points(Station_Points());
  slave->Start();
  Start_Thread(s);
  EXPECT_TRUE(Eventually([&] { return pausing.load(); }));
  thread.reset();
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("IEC master thread ended; channel "), std::string::npos) << log;
  EXPECT_EQ(log.find("Idle wait of the channel ended"), std::string::npos) << log;
}

// A port this build keeps closed: each pass of the loop clears the alive
// flag once, then waits; the supervision's restart setting chooses how long.
struct Closed_Port_Case {
  const char* Name;
  uint8_t Restart;                        // port_failure_causes_restart
  std::vector<std::pair<int, int>> Waits;  // (ms, alive flag as the wait found it)
};

void PrintTo(const Closed_Port_Case& c, std::ostream* os) { *os << c.Name; }

class ClosedPort : public IecMasterThreadTest, public ::testing::WithParamInterface<Closed_Port_Case> {};

TEST_P(ClosedPort, EachPassWaitsAsTheRestartSettingSays) {
  Settings.port_failure_causes_restart = GetParam().Restart;
  Channels[1].Port = 150;
  std::mutex m;
  std::vector<std::pair<int, int>> waits;
  Channel_Thread_Services s = Services();
  s.Wait_Observer = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(m);
    waits.emplace_back(static_cast<int>(d.count()), Channels[1].Alive_Check.exchange(1));
  };
  Start_Thread(s);
  const size_t n = GetParam().Waits.size();
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(m);
    return waits.size() >= n;
  }));
  thread.reset();
  waits.resize(n);
  EXPECT_EQ(waits, GetParam().Waits);
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedPort,
                         ::testing::Values(Closed_Port_Case{"restarted_by_the_supervision", 1,
                                                            {{5000, 0}, {5000, 1}, {5000, 0}, {5000, 1}}},
                                           Closed_Port_Case{"kept_by_the_thread", 0,
                                                            {{1500, 0}, {1500, 0}, {1500, 0}}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- a protection relay

constexpr uint8_t Relay_Fun = 160;  // the relay's function type
constexpr int32_t Relay_Address(uint8_t inf) { return Relay_Fun | (inf << 8); }
constexpr uint8_t Breaker_Inf = 16;   // the relay's breaker position
constexpr uint8_t Command_Inf = 17;   // the breaker's command
constexpr uint8_t Measurand_Inf = 148;

// Controller 1 is a protection relay (IEC 60870-5-103, scripted from the
// standard): its breaker position, four measurands of one type 9 and the
// breaker's command at function type 160.
class RelayThreadTest : public IecMasterThreadTest {
 protected:
  void SetUp() override {
    IecMasterThreadTest::SetUp();
    Channels[1].Controllers[1].Prot_Ver = 103;
    double_point = Add(Data(20, TObjectType::BI, Relay_Address(Breaker_Inf)));
    for (int q = 1; q <= 4; ++q) {
      TObjectRec o = Data(21 + q, TObjectType::AI, Relay_Address(Measurand_Inf));
      o.Command_Qualifier = q;  // a measurand sequence feeds its objects by position
      o.Scale_Min = 0;
      o.Scale_Max = 1;
      measurand[q] = Add(o);
    }
    relay_command = Add(Data(26, TObjectType::BO_D_E, Relay_Address(Command_Inf)));
    Build_Object_Index();
  }
  void TearDown() override {
    thread.reset();
    relay.reset();
    second_relay.reset();
    IecMasterThreadTest::TearDown();
  }
  testing_support::Relay_Config Config(bool echo_line = false) {
    testing_support::Relay_Config cfg;
    cfg.Function_Type = Relay_Fun;
    cfg.Echo_Line = echo_line;
    cfg.Answer_Delay = answer_delay;
    return cfg;
  }
  // The relay's state before the master starts: the breaker ON, four
  // measurands (the last overflowed), a command that switches the breaker.
  void Script(testing_support::Scripted_Iec103_Relay& r) {
    r.Set_Indication(Breaker_Inf, 2);
    r.Set_Measurands(9, Measurand_Inf, {{0.0625}, {0.125}, {0.25}, {0.5, true}});
    r.Set_Command(Command_Inf, {testing_support::Relay_Command_Answer::Carried_Out, Breaker_Inf});
  }
  void Start_Relay(const std::function<void(testing_support::Scripted_Iec103_Relay&)>& script = {},
                   bool echo_line = false, const std::optional<Channel_Thread_Services>& services = {}) {
    relay = std::make_unique<testing_support::Scripted_Iec103_Relay>(pty.Master_Fd(), Config(echo_line));
    Script(*relay);
    if (script) script(*relay);
    relay->Start();
    Start_Thread(services ? *services : Services());
  }
  uint8_t Current_Slot_Cause(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Slot_Cause[o.Slot];
  }
  // Hands the relay's command OFF (DCO 1) or ON (DCO 2) to the channel, as
  // the control window does.
  TControllerRec& Command_Breaker(int32_t value) {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = Relay_Address(Command_Inf);
    c.Command_Value = value;
    c.Command_Qualifier = 0;
    c.Pending_Command = 34;
    Channels[1].Request = 1;
    return c;
  }
  std::vector<testing_support::Relay_Request> Commands() const {
    std::vector<testing_support::Relay_Request> out;
    for (const auto& r : relay->Requests())
      if (r.Variable && r.Type == 20) out.push_back(r);
    return out;
  }

  std::unique_ptr<testing_support::Scripted_Iec103_Relay> second_relay;  // declared first: outlives `relay`
  std::unique_ptr<testing_support::Scripted_Iec103_Relay> relay;
  std::chrono::milliseconds answer_delay{0};
  int32_t double_point = 0, relay_command = 0;
  std::array<int32_t, 5> measurand{};
};

// Version 103, and version 102 whose line echoes each frame of the master
// before the relay answers.
struct Relay_Version_Case {
  const char* Name;
  int16_t Version;
  bool Echo_Line;
};

class RelayVersions : public RelayThreadTest, public ::testing::WithParamInterface<Relay_Version_Case> {};

TEST_P(RelayVersions, InterrogatedIndicationsAndMeasurandsLandInTheImage) {
  Channels[1].Controllers[1].Prot_Ver = GetParam().Version;
  Start_Relay({}, GetParam().Echo_Line);
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  // The relay's link is set up by resetting its frame count bit, and it is
  // interrogated with a type 7 for every function type.
  const auto requests = relay->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().Control & 0x0F, 7);
  bool interrogated = false;
  for (const auto& r : requests) interrogated |= r.Variable && r.Type == 7 && r.Fun == 255 && r.Cause == 9;
  EXPECT_TRUE(interrogated);

  ASSERT_TRUE(Eventually([&] { return Valid(measurand[4]); }));
  EXPECT_DOUBLE_EQ(Value(double_point), 2);
  // An interrogated point, as a station's: its first value is a change.
  EXPECT_EQ(Current_Slot_Cause(double_point), 3);
  const std::array<double, 5> expected{0, 0.0625, 0.125, 0.25, 0.5};
  for (int q = 1; q <= 4; ++q) EXPECT_DOUBLE_EQ(Value(measurand[q]), expected[q]) << "position " << q;
  EXPECT_EQ(Quality(measurand[3]), 0);
  EXPECT_EQ(Quality(measurand[4]), Quality_Overflow);
}

INSTANTIATE_TEST_SUITE_P(Table, RelayVersions,
                         ::testing::Values(Relay_Version_Case{"version_103", 103, false},
                                           Relay_Version_Case{"version_102_echoing_line", 102, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Only the relay decides its general command (type 20, cause 20, DCO = value
// + 1, a return information identifier of its own): its positive
// acknowledgement (type 1, cause 20) gives the command done, its echo on the
// command object and a Sarvo command event; its refusal (cause 21) the
// command failed; its silence leaves the command open, nothing reported,
// until the command's time runs out.
struct Relay_Ack_Case {
  const char* Name;
  testing_support::Relay_Command_Answer Answer;
  int16_t Result;  // the controller's Pending_Command once answered
  bool Command_Event;
};

class RelayCommandAck : public RelayThreadTest, public ::testing::WithParamInterface<Relay_Ack_Case> {};

TEST_P(RelayCommandAck, OnlyTheRelaysAnswerDecidesTheCommand) {
  constexpr uint8_t Sarvo_Point = 7;
  {
    TObjectRec& o = Objects[static_cast<size_t>(relay_command - 1)];
    o.Routing = TRoutingCode::Iec_To_Svx;
    o.Upper_Controllers[1] = 5;
    o.Upper_Address = Sarvo_Point;
  }
  Start_Relay([](testing_support::Scripted_Iec103_Relay& r) {
    r.Set_Command(Command_Inf, {GetParam().Answer, Breaker_Inf});
  });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  Channels[1].Controllers[1].State = State_In_Contact;
  TControllerRec& c = Command_Breaker(0);  // OFF: DCO 1
  ASSERT_TRUE(Eventually([&] { return Commands().size() == 1; }));
  const auto commands = Commands();
  EXPECT_EQ(commands[0].Cause, 20);
  EXPECT_EQ(commands[0].Fun, Relay_Fun);
  EXPECT_EQ(commands[0].Inf, Command_Inf);
  ASSERT_EQ(commands[0].Info.size(), 2u);
  EXPECT_EQ(commands[0].Info[0], 1);
  if (GetParam().Answer == testing_support::Relay_Command_Answer::None) {
    // Polled for its acknowledgement, reported nothing.
    const size_t polled = relay->Requests().size();
    ASSERT_TRUE(Eventually([&] { return relay->Requests().size() >= polled + 10; }));
    EXPECT_EQ(c.Pending_Command.load(), 34);
    EXPECT_NE(Channels[1].Command_Busy.load(), 0);
    EXPECT_FALSE(Valid(relay_command));
    return;
  }
  EXPECT_TRUE(Eventually([&] { return c.Pending_Command.load() == GetParam().Result; }));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_DOUBLE_EQ(Value(relay_command), 1);
  if (GetParam().Result == Command_Done) {
    EXPECT_TRUE(Eventually([&] { return Value(double_point) == 1; })) << "the breaker it switched";
  } else {
    EXPECT_DOUBLE_EQ(Value(double_point), 2);
  }
  bool command_event = false;
  {
    std::lock_guard lock(Sarvo_Mutex);
    for (const TSarvoEventRec& e : Sarvo_Event_Rings[5]) command_event |= e.Code == Sarvo_Point + 83;  // command, OFF
  }
  EXPECT_EQ(command_event, GetParam().Command_Event);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayCommandAck,
    ::testing::Values(Relay_Ack_Case{"carried_out", testing_support::Relay_Command_Answer::Carried_Out, Command_Done, true},
                      Relay_Ack_Case{"refused", testing_support::Relay_Command_Answer::Refused, Command_Failed, false},
                      Relay_Ack_Case{"unanswered", testing_support::Relay_Command_Answer::None, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each general command carries its own return information identifier; an
// acknowledgement that comes late, with an earlier command's identifier,
// does not answer the next command.
TEST_F(RelayThreadTest, EachCommandHasItsOwnReturnInformation) {
  Start_Relay();
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  Channels[1].Controllers[1].State = State_In_Contact;
  TControllerRec& c = Command_Breaker(0);
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  c.Pending_Command = 0;
  Command_Breaker(1);
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  const auto commands = Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_NE(commands[0].Info[1], commands[1].Info[1]);
}

// The line loses the general command three times, or the relay's three
// link answers to it: the relay is declared failed and the command
// answered "failed" at once. Its frame is withdrawn with that answer: the
// link's repeat after the failure does not carry it, and the relay never
// gets it after the answer. The master cannot tell the two losses apart,
// and a relay that got the command and whose every answer was lost has
// carried it out once, whatever the master said: the command ends "not
// confirmed by the station". A command still waiting for the line when the
// relay is declared failed never went out: it ends "not carried out, the
// station failed".
enum class Lost : uint8_t { Command_Frames, Link_Answers, Relay_Before_The_Command };

struct Lost_Command_Case {
  const char* Name;
  Lost What;
  size_t Frames;  // the general commands that went out
  TCommandEnd Reason;
  const char* Text;
};

void PrintTo(const Lost_Command_Case& c, std::ostream* os) { *os << c.Name; }

class RelayLostCommands : public RelayThreadTest, public ::testing::WithParamInterface<Lost_Command_Case> {};

TEST_P(RelayLostCommands, ACommandAnsweredFailedIsNeverSentAgain) {
  const Lost_Command_Case& p = GetParam();
  const bool relay_first = p.What == Lost::Relay_Before_The_Command;
  Settings.allowed_comm_err = relay_first ? 1 : 3;
  const int16_t ticket = Claim_Command_Answer();
  std::atomic<bool> silenced{false};
  std::atomic<int32_t> breaker_command{-1};
  Channel_Thread_Services services = Services();
  services.Wait_Observer = [&](std::chrono::milliseconds d) {
    // On the master's thread, in the pause after the silent relay's first
    // missing answer, the one that declares its failure: the command is
    // handed over now, and waits for the next request turn.
    if (!silenced || d != 100ms) return;
    if (const int32_t value = breaker_command.exchange(-1); value >= 0) {
      Channels[1].Controllers[1].Command_Ticket = ticket;
      Command_Breaker(value);
    }
  };
  Start_Relay({}, false, services);
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  Channels[1].Controllers[1].State = State_In_Contact;
  const uint8_t breaker = relay->Indication(Breaker_Inf);
  const int32_t value = breaker == 2 ? 0 : 1;
  switch (p.What) {
    case Lost::Command_Frames: relay->Lose_Commands(3); break;
    case Lost::Link_Answers: relay->Lose_Command_Answers(3); break;
    case Lost::Relay_Before_The_Command:
      breaker_command = value;
      relay->Set_Silent(true);
      silenced = true;
      break;
  }
  if (!relay_first) {
    Channels[1].Controllers[1].Command_Ticket = ticket;
    Command_Breaker(value);
  }
  ASSERT_TRUE(Eventually([&] { return Command_Result(ticket) == Command_Failed; }));
  EXPECT_EQ(Command_End_Reason(ticket), p.Reason);
  EXPECT_EQ(Command_End_Text(Command_Failed, Command_End_Reason(ticket)), p.Text);
  EXPECT_EQ(Commands().size(), p.Frames) << "what went out before the failure";
  const size_t requests = relay->Requests().size();
  ASSERT_TRUE(Eventually([&] { return relay->Requests().size() >= requests + 8; }));
  EXPECT_EQ(Commands().size(), p.Frames) << "no command frame after its negative answer";
  if (p.What != Lost::Link_Answers) {
    EXPECT_EQ(relay->Indication(Breaker_Inf), breaker);
  }
  Release_Command_Answer(ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Line, RelayLostCommands,
    ::testing::Values(Lost_Command_Case{"CommandFramesLost", Lost::Command_Frames, 3, TCommandEnd::Not_Confirmed,
                                        "not confirmed by the station"},
                      Lost_Command_Case{"LinkAnswersLost", Lost::Link_Answers, 3, TCommandEnd::Not_Confirmed,
                                        "not confirmed by the station"},
                      Lost_Command_Case{"RelayFailedBeforeTheCommandWentOut", Lost::Relay_Before_The_Command, 0,
                                        TCommandEnd::Station_Failed, "not carried out, the station failed"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A relay that fails and comes back, three times: each outage marks its
// objects not topical, and each return clears the mark with the relay's
// own answer to its interrogation, which carries the state the breaker
// took while the relay was silent.
TEST_F(RelayThreadTest, EveryOutageIsMarkedAndClearedByTheRelaysAnswer) {
  Settings.allowed_comm_err = 1;
  Start_Relay();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(double_point); }));
  for (int outage = 1; outage <= 3; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    relay->Set_Silent(true);
    ASSERT_TRUE(Eventually([&] { return Quality(double_point) == Quality_Not_Topical; }));
    const uint8_t dpi = outage % 2 == 1 ? 1 : 2;
    relay->Set_Indication(Breaker_Inf, dpi);
    relay->Set_Silent(false);
    ASSERT_TRUE(Eventually([&] { return Quality(double_point) == 0; }));
    EXPECT_DOUBLE_EQ(Value(double_point), dpi);
    EXPECT_EQ(Current_Slot_Cause(double_point), 3) << "a change for the control centres";
  }
}

// The timeouts.txt the setup guide gives for a slow relay, as written
// there.
std::string Guide_Timeouts_File() {
  std::ifstream in(SETUP_GUIDE, std::ios::binary);
  const std::string guide(std::istreambuf_iterator<char>(in), {});
  const std::string fence = "```timeouts.txt\n";
  const size_t from = guide.find(fence);
  if (from == std::string::npos) return {};
  const size_t body = from + fence.size();
  return guide.substr(body, guide.find("```", body) - body);
}

// A relay on a 9600 bit/s line that answers 300 ms after each poll: with
// the built-in serial time-outs every poll goes unanswered and the relay
// is declared failed; with the row the setup guide gives for it the relay
// is polled as any other.
struct Slow_Relay_Case {
  const char* Name;
  bool Guide_Row;
};

class SlowRelay : public RelayThreadTest, public ::testing::WithParamInterface<Slow_Relay_Case> {};

TEST_P(SlowRelay, IsHeardOnlyWithTheTimeOutRowTheGuideGives) {
  Comm_Timeouts_Table = Default_Comm_Timeouts();
  testing_support::TempDir folder;
  if (GetParam().Guide_Row) {
    const std::string file = Guide_Timeouts_File();
    ASSERT_FALSE(file.empty()) << "the guide's relay section lacks its timeouts.txt";
    folder.Write("timeouts.txt", file);
    Set_Settings_Folder(folder.path());
    Read_Timeouts_File();
    Set_Settings_Folder(".");
  }
  answer_delay = 300ms;
  Start_Relay();
  const TControllerRec& c = Channels[1].Controllers[1];
  if (!GetParam().Guide_Row) {
    EXPECT_TRUE(Eventually([&] { return c.State.load() == State_Failed; }));
    return;
  }
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(double_point); }, 30s));
  EXPECT_EQ(c.State.load(), State_In_Contact);
  EXPECT_EQ(c.Error_Count.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SlowRelay,
                         ::testing::Values(Slow_Relay_Case{"built_in_time_outs", false},
                                           Slow_Relay_Case{"the_guides_row", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A relay that restarts without an outage the master could notice (its
// link answers on) says so (type 5, start or restart; power-on): the
// state its breaker took meanwhile, which it sent no message of, reaches
// the image through the interrogation the announcement is answered with.
TEST_F(RelayThreadTest, ARestartAnnouncementIsAnsweredWithAnInterrogation) {
  Start_Relay();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(double_point); }));
  ASSERT_DOUBLE_EQ(Value(double_point), 2);
  for (const std::pair<uint8_t, uint8_t>& restart : {std::pair<uint8_t, uint8_t>{5, 1}, {6, 2}}) {
    const uint8_t cause = restart.first;
    const uint8_t dpi = restart.second;
    SCOPED_TRACE("cause " + std::to_string(cause));
    const size_t before = relay->Requests().size();
    relay->Restart(cause, {{Breaker_Inf, dpi}});
    EXPECT_TRUE(Eventually([&] { return Value(double_point) == dpi; }));
    const auto requests = relay->Requests();
    size_t interrogations = 0;
    for (size_t i = before; i < requests.size(); ++i) interrogations += requests[i].Variable && requests[i].Type == 7;
    EXPECT_EQ(interrogations, 1u);
  }
}

// What the master asked of the relay and what the relay answered, read by
// tshark's IEC 103 dissector: the interrogation of every function type, the
// clock with cause 8 and the general command with cause 20 and its return
// information identifier; the relay's identification, its interrogated
// indication, the termination, its measurands and its acknowledgement.
TEST_F(RelayThreadTest, TsharkReadsBothSidesOfTheLine) {
  Channels[1].Controllers[1].Time_Sync = 1;
  Start_Relay();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(measurand[1]); }));
  Channels[1].Controllers[1].State = State_In_Contact;
  TControllerRec& c = Command_Breaker(0);
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; }));
  // The switched indication (type 1, cause 12) follows the command's
  // acknowledgement as class 1 data, on a later poll: on a busy machine
  // that poll comes well after the command is done.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& f : relay->Frames())
      if (!f.From_Master && f.Bytes.size() > 8 && f.Bytes[0] == 0x68 && f.Bytes[6] == 1 && f.Bytes[8] == 12)
        return true;
    return false;
  }));
  thread.reset();
  relay->Stop();

  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Bytes> master, answers;
  for (const auto& f : relay->Frames()) (f.From_Master ? master : answers).push_back(f.Bytes);
  const auto master_rows = testing_support::Tshark_Fields(
      master, 2404, "iec60870_5_103", {},
      {"iec60870_5_103.ctrl_func_pri_to_sec", "iec60870_5_103.asdu_typeid_ctrl", "iec60870_5_103.cot_ctrl",
       "iec60870_5_103.func_type", "iec60870_5_103.info_num", "iec60870_5_103.scn", "iec60870_5_103.dco",
       "iec60870_5_103.rii"});
  ASSERT_EQ(master_rows.size(), master.size());
  std::set<std::string> asked;
  for (const auto& row : master_rows) {
    EXPECT_FALSE(row[0].empty()) << "every frame of the master is a primary one";
    if (row[1] == "0x07") {
      EXPECT_EQ(row, (std::vector<std::string>{"3", "0x07", "0x09", "255", "0", "0", "", ""}));
    } else if (row[1] == "0x06") {
      EXPECT_EQ(row[2], "0x08");
    } else if (row[1] == "0x14") {
      EXPECT_EQ(row, (std::vector<std::string>{"3", "0x14", "0x14", "160", "17", "", "1", "1"}));
    }
    asked.insert(row[1]);
  }
  for (const char* type : {"0x06", "0x07", "0x14"}) EXPECT_TRUE(asked.count(type)) << type;

  const auto answer_rows = testing_support::Tshark_Fields(
      answers, 2404, "iec60870_5_103", {},
      {"iec60870_5_103.ctrl_func_sec_to_pri", "iec60870_5_103.asdu_typeid_mon", "iec60870_5_103.cot_mon",
       "iec60870_5_103.func_type", "iec60870_5_103.info_num", "iec60870_5_103.mfg", "iec60870_5_103.sin"});
  ASSERT_EQ(answer_rows.size(), answers.size());
  std::set<std::string> told;
  for (const auto& row : answer_rows) {
    EXPECT_FALSE(row[0].empty()) << "every frame of the relay is a secondary one";
    if (row[1] == "0x05") {
      EXPECT_EQ(row[5], "RELAY 7 ");
    } else if (row[1] == "0x01" && row[2] == "0x09") {
      EXPECT_EQ(row[4], std::to_string(Breaker_Inf));
    } else if (row[1] == "0x01" && row[2] == "0x14") {
      EXPECT_EQ(row[4], std::to_string(Command_Inf));
      EXPECT_EQ(row[6], "1") << "the command's return information identifier";
    }
    told.insert(row[1] + "/" + row[2]);
  }
  // (The identification after the reset of the frame count bit is lost
  // to the reset of the communication unit that follows it at once.)
  for (const char* type_cause : {"0x05/0x04", "0x05/0x05", "0x01/0x09", "0x08/0x0a", "0x09/0x02",
                                 "0x01/0x14", "0x01/0x0c"})
    EXPECT_TRUE(told.count(type_cause)) << type_cause;
}

// Two relays on one line: the disturbance orders go only to the relay that
// announced its disturbance data, through the whole handshake (data
// asked, tags asked, the end acknowledged), and tshark reads the orders.
TEST_F(RelayThreadTest, DisturbanceOrdersGoOnlyToTheRelayThatAnnouncedThem) {
  Add_Second_Controller();
  testing_support::Relay_Config second_cfg = Config();
  second_cfg.Link_Addr = 2;
  second_cfg.Common_Addr = 2;
  relay = std::make_unique<testing_support::Scripted_Iec103_Relay>(pty.Master_Fd(), Config());
  second_relay = std::make_unique<testing_support::Scripted_Iec103_Relay>(pty.Master_Fd(), second_cfg);
  second_relay->Set_Indication(Breaker_Inf, 2);
  relay->Share_Line_With(*second_relay);
  relay->Start();
  Start_Thread(Services());
  ASSERT_TRUE(Eventually([&] { return Gi_Done(1) && Channels[1].Controllers[2].State.load() == State_In_Contact; }));

  // Ready for transmission of disturbance data: function type, information
  // number 0, unused, fault number, network fault number, channels,
  // elements, interval, time.
  second_relay->Queue_Asdu({26, 0x81, 31, 2, Relay_Fun, 0, 0, 1, 0, 1, 0, 1, 0x10, 0, 1, 0, 0x10, 0x27, 5, 14});
  auto orders_of = [](const testing_support::Scripted_Iec103_Relay& r) {
    std::vector<std::pair<int, int>> out;  // type, order
    for (const auto& q : r.Requests())
      if (q.Variable && (q.Type == 24 || q.Type == 25)) out.emplace_back(q.Type, q.Info.empty() ? -1 : q.Info[0]);
    return out;
  };
  const std::vector<std::pair<int, int>> handshake{{24, 2}, {24, 16}, {25, 68}};
  ASSERT_TRUE(Eventually([&] { return orders_of(*second_relay).size() >= handshake.size(); }));
  EXPECT_EQ(orders_of(*second_relay), handshake);
  EXPECT_TRUE(orders_of(*relay).empty());
  thread.reset();

  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Bytes> orders;
  for (const Bytes& f : Whole_Frames(relay->Written()).Frames)
    if (f[0] == 0x68 && (f[6] == 24 || f[6] == 25)) orders.push_back(f);
  const auto rows = testing_support::Tshark_Fields(
      orders, 2404, "iec60870_5_103", {},
      {"iec60870_5_103.asdu_typeid_ctrl", "iec60870_5_103.cot_ctrl", "iec60870_5_103.func_type",
       "iec60870_5_103.linkaddr"});
  ASSERT_EQ(rows.size(), handshake.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k][0], k < 2 ? "0x18" : "0x19");
    EXPECT_EQ(rows[k][1], "0x1f");
    EXPECT_EQ(rows[k][2], std::to_string(Relay_Fun));
    EXPECT_EQ(rows[k][3], "2");
  }
}

// ---------------------------------------------------------------- the controller mailbox

std::vector<uint16_t> Parameter_Words(size_t count, uint16_t base) {
  std::vector<uint16_t> words(count);
  for (size_t k = 0; k < count; ++k) words[k] = static_cast<uint16_t>(base + 7 * k);
  return words;
}

std::vector<uint16_t> Store_Words(const std::map<uint32_t, uint16_t>& store) {
  std::vector<uint16_t> out;
  for (const auto& [ioa, word] : store) {
    if (ioa != out.size()) return out;  // a gap: the words so far
    out.push_back(word);
  }
  return out;
}

// A configurator without a port of its own writes and reads a device's
// parameter words through the channel's master thread.
struct Mailbox_Write_Case {
  const char* Name;
  testing_support::Scripted_Iec101_Slave::Parameter_Echo Echo;
  uint8_t Result;
};

class MailboxWriteThroughTheChannel : public IecMasterThreadTest,
                                      public ::testing::WithParamInterface<Mailbox_Write_Case> {};

TEST_P(MailboxWriteThroughTheChannel, TheStationKeepsTheWordsAndTheEchoDecides) {
  Start(false, [](testing_support::Scripted_Iec101_Slave& s) { s.Set_Parameter_Echo(GetParam().Echo); });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  std::vector<uint16_t> words = Parameter_Words(300, 0x1000);
  const std::vector<uint16_t> sent = words;
  ASSERT_TRUE(Post_Controller_Write(1, words, 110));
  words.assign(words.size(), 0);  // the caller's array may go at once
  ASSERT_TRUE(Eventually([&] { return Get_Controller_Mailbox_State(1).Result != Mailbox_Result_Busy; }));
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, GetParam().Result);
  // A differing echo fails the write at its end; every frame still goes out.
  EXPECT_EQ(Store_Words(slave->Parameter_Words()), sent);
  for (const auto& r : slave->Requests()) {
    if (r.Variable && r.Type == 110) {
      ASSERT_EQ(r.Vsq & 0x80, 0x80);
    }
  }

  // tshark's IEC 101 dissector reads the write frames as sequences of
  // parameters at consecutive addresses, each frame going on where the one
  // before ended; their cause octet is 0x60 (cause 32 with the negative
  // bit), as the devices of the mailbox take it.
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  const Line_Frames cut = Whole_Frames(slave->Written());
  std::vector<Bytes> writes;
  for (const Bytes& f : cut.Frames)
    if (f[0] == 0x68 && f[6] == 110) writes.push_back(f);
  const auto rows = testing_support::Tshark_Fields(
      writes, 2404, "iec60870_101", {},
      {"iec60870_asdu.typeid", "iec60870_asdu.sq", "iec60870_asdu.numix", "iec60870_asdu.ioa", "iec60870_asdu.causetx",
       "iec60870_asdu.nega"});
  ASSERT_EQ(rows.size(), writes.size());
  size_t next_ioa = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row[0], "110");
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[4], "32");
    EXPECT_EQ(row[5], "1");
    const std::vector<std::string> ioas = testing_support::Split_Values(row[3]);
    EXPECT_EQ(row[2], std::to_string(ioas.size()));
    for (const std::string& ioa : ioas) EXPECT_EQ(ioa, std::to_string(next_ioa++));
  }
  EXPECT_EQ(next_ioa, sent.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailboxWriteThroughTheChannel,
    ::testing::Values(
        Mailbox_Write_Case{"echoed", testing_support::Scripted_Iec101_Slave::Parameter_Echo::Same, 0},
        Mailbox_Write_Case{"echo_differs", testing_support::Scripted_Iec101_Slave::Parameter_Echo::One_Word_Changed, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(IecMasterThreadTest, AMailboxReadBringsTheStationsWords) {
  const std::vector<uint16_t> stored = Parameter_Words(300, 300);  // word 0: the length
  Start(false, [&](testing_support::Scripted_Iec101_Slave& s) { s.Set_Parameter_Words(stored); });
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  ASSERT_TRUE(Post_Controller_Read(1, 1));
  ASSERT_TRUE(Eventually([&] { return Get_Controller_Mailbox_State(1).Result != Mailbox_Result_Busy; }));
  const Mailbox_Status s = Get_Controller_Mailbox_State(1);
  EXPECT_EQ(s.Result, 0);
  EXPECT_EQ(s.Count, 300);
  EXPECT_EQ(s.Length, 300);
  ASSERT_TRUE(s.Has_Buffer);
  EXPECT_EQ(std::vector<uint16_t>(s.Buffer.begin(), s.Buffer.begin() + 300), stored);
  bool group_16 = false;
  for (const auto& r : slave->Requests()) group_16 |= r.Variable && r.Type == 100 && r.Info == Bytes{36};
  EXPECT_TRUE(group_16);
}

// Two channels, each with its own line and station, write and then read
// their controllers' words at the same time: neither transfer paces or
// ends the other.
TEST_F(IecMasterThreadTest, TwoChannelsTransferAtOnce) {
  testing_support::PtyPair other_pty;
  ASSERT_TRUE(other_pty.Ok());
  platform::Map_Serial_Port(8, other_pty.Slave_Path());
  Channels[2] = Channels[1];
  TChannelRec& other = Channels[2];
  other.Number = 2;
  other.Port = 8;
  other.Status_Object = 0;
  other.Controllers[1].Number = 2;
  other.Controllers[1].Status_Object = 0;

  Start();
  auto other_station =
      std::make_unique<testing_support::Scripted_Iec101_Slave>(other_pty.Master_Fd(), testing_support::Slave_Config{});
  other_station->Start();
  auto other_thread = std::make_unique<comm_IEC_acq>(2, 0, Services());
  other_thread->Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && other.Controllers[1].GI_Answered.load() != 0; }));

  const std::vector<uint16_t> first = Parameter_Words(400, 0x1000);
  const std::vector<uint16_t> second_words = Parameter_Words(250, 0x8000);
  auto finished = [](int16_t number) { return Get_Controller_Mailbox_State(number).Result != Mailbox_Result_Busy; };
  ASSERT_TRUE(Post_Controller_Write(1, first, 110));
  ASSERT_TRUE(Post_Controller_Write(2, second_words, 110));
  ASSERT_TRUE(Eventually([&] { return finished(1) && finished(2); }));
  EXPECT_EQ(Get_Controller_Mailbox_State(1).Result, 0);
  EXPECT_EQ(Get_Controller_Mailbox_State(2).Result, 0);
  EXPECT_EQ(Store_Words(slave->Parameter_Words()), first);
  EXPECT_EQ(Store_Words(other_station->Parameter_Words()), second_words);

  ASSERT_TRUE(Post_Controller_Read(1, 1));
  ASSERT_TRUE(Post_Controller_Read(2, 1));
  ASSERT_TRUE(Eventually([&] { return finished(1) && finished(2); }));
  const Mailbox_Status a = Get_Controller_Mailbox_State(1);
  const Mailbox_Status b = Get_Controller_Mailbox_State(2);
  EXPECT_EQ(a.Result, 0);
  EXPECT_EQ(b.Result, 0);
  EXPECT_EQ(a.Count, 400);
  EXPECT_EQ(b.Count, 250);
  ASSERT_TRUE(a.Has_Buffer && b.Has_Buffer);
  EXPECT_EQ(std::vector<uint16_t>(a.Buffer.begin(), a.Buffer.begin() + 400), first);
  EXPECT_EQ(std::vector<uint16_t>(b.Buffer.begin(), b.Buffer.begin() + 250), second_words);

  other_thread.reset();
  other_station.reset();
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// A dial-up station: the port's modem thread dials it on a call request,
// polls it through the modem, and hangs up when the connection's time is
// over, marking its objects not topical.
class IecModemChannel : public IecMasterThreadTest {
 protected:
  void Start_Modem_Thread(int32_t max_time, int data_peer = -1) {
    TChannelRec& ch = Channels[1];
    ch.Phone = "5551234";
    ch.Modem_Channel = 1;
    ch.Max_Time = max_time;
    ch.Connected_Point = 7;
    ch.Modem_Call_State = 1;
    auto l = lines;
    modem = std::make_unique<testing_support::Scripted_Hayes_Modem>(
        pty.Master_Fd(), [l] { return l->Dtr(); }, [l](bool on) { l->Set_Dcd(on); });
    modem->Commands_Need_Dtr(false);
    modem->Answer_Dial("CONNECT 9600", 50ms);
    modem->Data_Peer(data_peer);
    modem->Guard_Time(50ms);
    modem->Start();
    Channel_Thread_Services s = Services();
    s.Open_Line = [l](const std::string& path, platform::Open_Mode mode) {
      return platform::Open_Serial_Line(path, mode, l);
    };
    thread = std::make_unique<comm_IEC_acq>(1, 1, s);
    thread->Start();
  }
  std::string Sent() const {
    const auto r = modem->Received();
    return {r.begin(), r.end()};
  }
  // The station at the far end of the call: the modem hands it the line
  // in data mode.
  void Start_Station_Behind_The_Modem(int32_t max_time) {
    Channels[1].GI_Minutes_Left = 1000;  // one call: no new one is due after the hang-up
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, far_end), 0);
    slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(far_end[1], testing_support::Slave_Config{});
    slave->Set_Points(Station_Points());
    slave->Start();
    Start_Modem_Thread(max_time, far_end[0]);
  }
  void TearDown() override {
    thread.reset();
    modem.reset();
    IecMasterThreadTest::TearDown();
    for (int fd : far_end)
      if (fd >= 0) ::close(fd);
  }
  std::shared_ptr<platform::Fake_Modem_Lines> lines = std::make_shared<platform::Fake_Modem_Lines>();
  std::unique_ptr<testing_support::Scripted_Hayes_Modem> modem;
  int far_end[2] = {-1, -1};
};

// A whole call: dialled, the station polled through the modem until its
// values stand in the image, and hung up when the connection's time is
// over, its objects then marked not topical.
TEST_F(IecModemChannel, AWholeCallPollsTheStationThroughTheModemAndHangsUpAtTheEndOfItsTime) {
  Failed_Poll_Limit = 250;  // empty answers never make this line idle
  Start_Station_Behind_The_Modem(60);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(flt_time); }));
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);
  EXPECT_DOUBLE_EQ(Value(sva), -300);
  EXPECT_GT(modem->Data_Bytes_To_Peer(), 0u);
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 6);
  EXPECT_TRUE(modem->In_Call());
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);

  Channels[1].Max_Time_Left = 0;  // what the main cycle's countdown comes to
  ASSERT_TRUE(Eventually([&] {
    const std::string s = Sent();
    const size_t escape = s.find("+++", s.find("ATD5551234\r\n"));
    return escape != std::string::npos && s.find("ATH\r\n", escape) != std::string::npos;
  }));
  EXPECT_FALSE(modem->In_Call());
  EXPECT_FALSE(lines->Dtr());
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Fault_Bits.load() & 1, 1);
  EXPECT_TRUE(Eventually([&] { return (Quality(nva) & Quality_Not_Topical) != 0; }));
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);  // the last value, repeated
}

// Once the station has answered its interrogation it has nothing more to
// say: after Failed_Poll_Limit empty answers the line is idle and hung up
// long before the connection's time is over.
TEST_F(IecModemChannel, AnIdleLineIsHungUpAfterTheEmptyAnswers) {
  Start_Station_Behind_The_Modem(60);
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }));
  ASSERT_TRUE(Eventually([&] {
    const std::string s = Sent();
    const size_t escape = s.find("+++", s.find("ATD5551234\r\n"));
    return escape != std::string::npos && s.find("ATH\r\n", escape) != std::string::npos;
  }));
  EXPECT_GT(Channels[1].Controllers[1].Failed_Polls, Failed_Poll_Limit);
  EXPECT_GT(Channels[1].Max_Time_Left.load(), 0u);
  EXPECT_FALSE(modem->In_Call());
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);
}

TEST_F(IecModemChannel, PollsTheStationThroughTheDialledLine) {
  Start_Modem_Thread(60);
  ASSERT_TRUE(testing_support::Eventually([&] {
    const std::string s = Sent();
    const size_t dial = s.find("ATD5551234\r\n");
    // A link request (FT1.2 fixed frame) follows the dial.
    return dial != std::string::npos && s.find('\x10', dial) != std::string::npos;
  }));
  EXPECT_TRUE(lines->Dtr());
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 6);
}

// An answer that comes through the modem is taken as the station's: the
// answer is played onto the line once the carrier stands.
TEST_F(IecModemChannel, TakesTheStationsAnswerThroughTheModem) {
  Start_Modem_Thread(60);
  ASSERT_TRUE(testing_support::Eventually([&] { return lines->Status()->Dcd; }));
  // ACK (E5) to whatever the master asks first.
  for (int i = 0; i < 20 && Channels[1].Controllers[1].Polled.load() == 0; ++i) {
    modem->Play_Incoming("\xE5");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(testing_support::Eventually([&] { return Channels[1].Controllers[1].Polled.load() != 0; }));
}

// With offline_dial_out the dial-out line makes the call: the number is
// handed over and the port is not taken for failed, nor reopened.
TEST_F(IecModemChannel, AHandedOverCallIsNoFailedCall) {
  Settings.offline_dial_out = 1;
  Settings.error_count_for_reinit = 0;  // a failed call would reopen the port at once
  Channels[1].GI_Minutes_Left = 1000;
  Start_Modem_Thread(60);
  ASSERT_TRUE(Eventually([&] { return Dial_Out_Numbers.Waiting(1) == "5551234"; }));
  std::this_thread::sleep_for(200ms);  // the passes after the hand-over
  thread->Stop();
  Dial_Out_Numbers.Clear();
  EXPECT_EQ(thread->Reopen_Total, 0u);
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
  EXPECT_EQ(Sent().find("ATD"), std::string::npos);
}

TEST_F(IecModemChannel, HangsUpWhenTheConnectionTimeIsOver) {
  Start_Modem_Thread(0);  // no time at all: the first poll turn hangs up
  ASSERT_TRUE(testing_support::Eventually([&] {
    const std::string s = Sent();
    const size_t dial = s.find("ATD5551234\r\n");
    return dial != std::string::npos && s.find("ATH\r\n", s.find("+++", dial)) != std::string::npos;
  }));
  EXPECT_TRUE(testing_support::Eventually([&] { return !lines->Dtr(); }));
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Fault_Bits.load() & 1, 1);
}

}  // namespace
}  // namespace conc
