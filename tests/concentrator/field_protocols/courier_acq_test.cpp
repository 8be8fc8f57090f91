// The Courier master thread end to end: scripted relays on a
// pseudo-terminal, the real image services and a loopback upper server.

#include "concentrator/field_protocols/courier_acq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/iec_master/ft12_line.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/server_link/server_link.h"
#include "scripted_courier_slave.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Courier_Event_Group;
using testing_support::Courier_Item;
using testing_support::Courier_Request_Seen;

constexpr int32_t Relay_Status = 500;
constexpr int32_t Channel_Status = 600;
constexpr uint16_t Analog_Cell = 0x0101;
constexpr uint16_t Flags_Cell = 0x0202;

using testing_support::Courier_Flags_Item;
using testing_support::Courier_Float_Item;
using testing_support::Courier_Joined;

// A relay's user-data answer: 68 L L 68 08 A 00 items CS 16.
Bytes Answer(uint8_t address, Bytes items) {
  items.insert(items.begin(), 0x00);
  return testing_support::Ft12_Variable(0x08, address, items);
}

// One value frame of the upper server: letter, object id, status.
struct Server_Frame {
  char Letter = 0;
  int32_t Id = 0;
  uint16_t Status = 0;
};

class CourierMasterTest : public SettingsFolderTest {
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
    ch.Protocol = TChannelProtocol::Iec_Cour;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Sarvo_Address = 5;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;
    Add_Relay_Slot(1);
    // Short line time-outs at 9600 baud: 20 ms between bytes, 1 ms a byte
    // plus 300 ms for a whole read (the relays answer within that on a
    // busy test machine too).
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 300;
    Add(Status_Object(Relay_Status));
    Add(Status_Object(Relay_Status + 10));
    Add(Status_Object(Channel_Status));
    analog = Add(Courier_Object(1, TObjectType::AI, Analog_Cell, 0));
    binary = Add(Courier_Object(2, TObjectType::BI, Flags_Cell, 1));
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    slave = std::make_unique<testing_support::Scripted_Courier_Slave>(pty.Master_Fd());
  }
  void TearDown() override {
    thread.reset();
    slave.reset();
    gui_thread->Stop();
    Install_Server_Link(Server_Link_1, nullptr);
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  // Relay slot k: number k at link address k, its own status point and
  // object.
  static void Add_Relay_Slot(uint8_t k) {
    TChannelRec& ch = Channels[1];
    ch.Controller_Count = std::max(ch.Controller_Count, k);
    TControllerRec& c = ch.Controllers[k];
    c.Number = k;
    c.In_Use = 1;
    c.Prot_Ver = 7;
    c.Link_Addr_Len = 1;
    c.Link_Addr = k;
    c.Sarvo_Address = 5;
    c.Status_Point = static_cast<uint8_t>(9 + k);
    c.Status_Object = Relay_Status + 10 * (k - 1);
  }
  static TObjectRec Status_Object(int32_t id) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = TObjectType::BI;
    o.Routing = TRoutingCode::Internal;
    return o;
  }
  static TObjectRec Courier_Object(int32_t id, TObjectType type, uint16_t cell, int32_t qualifier,
                                   int16_t controller = 1) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Cor_To_Iec;
    o.Source_Controller = controller;
    o.Source_Address = cell;
    o.Command_Qualifier = qualifier;
    o.Scale_Max = 100;
    return o;
  }
  int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }

  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    s.Open_Line = [this](const std::string& path, platform::Open_Mode mode) {
      ++opens;
      gate_owner_at_open = Write_Pause.Owner();
      return platform::Open_Serial_Line(path, mode);
    };
    return s;
  }
  void Start() {
    slave->Start();
    thread = std::make_unique<comm_COUR_acq>(1, Services());
    thread->Start();
  }
  void Connect_Upper_Server() {
    upper = std::make_unique<testing_support::LoopbackListener>();
    Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(upper->Port()));
    ASSERT_TRUE(upper->Accept());
  }
  // The value frames the server got until it heard nothing for a while.
  std::vector<Server_Frame> Server_Frames() {
    std::vector<Server_Frame> out;
    for (;;) {
      const Bytes head = upper->Read(2, 300);
      if (head.size() < 2) return out;
      const Bytes rest = upper->Read(size_t{head[1]} + 2, 300);
      if (rest.size() < 8) return out;
      Server_Frame f;
      f.Letter = static_cast<char>(rest[1]);
      std::memcpy(&f.Id, &rest[3], 4);
      const size_t status_at = f.Letter == 'A' ? 11 : 9;
      f.Status = static_cast<uint16_t>(rest[status_at] | (rest[status_at + 1] << 8));
      out.push_back(f);
    }
  }
  static bool Has_Frame(const std::vector<Server_Frame>& frames, char letter, int32_t id, uint16_t status) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Server_Frame& f) { return f.Letter == letter && f.Id == id && f.Status == status; });
  }

  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    return testing_support::Eventually(done, limit);
  }
  // The requests the line carried, without the broadcasts.
  std::vector<Courier_Request_Seen> Addressed() const {
    std::vector<Courier_Request_Seen> out;
    for (const auto& r : slave->Requests())
      if (!r.Broadcast) out.push_back(r);
    return out;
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
  uint8_t State(uint8_t k = 1) { return Channels[1].Controllers[k].State.load(); }
  // Hands a switching command to the channel as the control window does:
  // the data first, the flags last.
  static void Command(uint8_t k, int32_t address, int16_t value) {
    TControllerRec& c = Channels[1].Controllers[k];
    c.Command_Address = address;
    c.Command_Value = value;
    c.Pending_Command = 1;
    Channels[1].Request = 1;
  }

  testing_support::PtyPair pty;
  platform::FakeClock clock{{2024, 3, 2, 5, 10, 20, 30, 456}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Courier_Slave> slave;
  std::unique_ptr<comm_COUR_acq> thread;
  std::unique_ptr<testing_support::LoopbackListener> upper;
  std::atomic<int> opens{0};
  std::atomic<uint8_t> gate_owner_at_open{0};
  int32_t analog = 0;
  int32_t binary = 0;
};

// ------------------------------------------------------------ the cycle

class CourierTimeSet : public CourierMasterTest, public ::testing::WithParamInterface<bool> {};

// The time goes out once every link is reset, before any poll, and only
// when a relay takes it; it goes again at each clock synchronisation.
TEST_P(CourierTimeSet, GoesFirstOnlyWithATimeSyncRelayAndAgainAtEachSynchronisation) {
  const bool time_sync = GetParam();
  Channels[1].Controllers[1].Time_Sync = time_sync ? 1 : 0;
  slave->Add_Relay(1);
  Start();
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= 5; }));
  auto requests = slave->Requests();
  EXPECT_TRUE(requests[0].Link_Reset());
  if (time_sync) {
    ASSERT_TRUE(requests[1].Time_Set());
    // 5.3.2024 10:20:30.456 of the clock: 30,456 ms = 0x76F8.
    EXPECT_EQ(requests[1].Frame, (Bytes{0x68, 0x0E, 0x0E, 0x68, 0x64, 0xFF, 0x00, 0x05, 0x45, 0x3C, 0x07, 0xF8, 0x76,
                                        20, 10, 5, 3, 24, 0x9C, 0x16}));
    requests.erase(requests.begin() + 1);
  }
  EXPECT_TRUE(requests[1].Short(0x10));
  EXPECT_EQ(requests[1].Address, 1);
  EXPECT_TRUE(requests[2].Cell_Read());
  EXPECT_EQ(Channels[1].Courier_GI_Request.load(), 0);

  const size_t before = slave->Request_Count();
  Channels[1].Courier_GI_Request = 1;  // the main cycle's clock synchronisation
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= before + 4; }));
  const auto later = slave->Requests();
  const long sets = std::count_if(later.begin() + static_cast<long>(before), later.end(),
                                  [](const Courier_Request_Seen& r) { return r.Time_Set(); });
  EXPECT_EQ(sets, time_sync ? 1 : 0);
  EXPECT_TRUE(Eventually([] { return Channels[1].Courier_GI_Request.load() == 0; }));
}

// A clock synchronisation while the time set is on its way is not lost:
// its own time set follows.
TEST_F(CourierMasterTest, ATimeRequestRaisedDuringTheBroadcastIsKept) {
  Channels[1].Controllers[1].Time_Sync = 1;
  slave->Add_Relay(1);
  std::atomic<int> time_sets{0};
  slave->On_Request([&](const Courier_Request_Seen& r) {
    if (r.Time_Set() && ++time_sets == 1) Channels[1].Courier_GI_Request = 1;
  });
  Start();
  ASSERT_TRUE(Eventually([&] { return time_sets.load() >= 2; }));
  EXPECT_TRUE(Eventually([] { return Channels[1].Courier_GI_Request.load() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Relays, CourierTimeSet, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithTimeSync" : "WithoutTimeSync"; });

TEST_F(CourierMasterTest, EachRelayGetsALinkResetThenStatusPollsAndCellReadsInTurn) {
  Add_Relay_Slot(2);
  const int32_t second = Add(Courier_Object(3, TObjectType::AI, Analog_Cell, 0, 2));
  Build_Object_Index();
  Connect_Upper_Server();
  slave->Add_Relay(1);
  slave->Add_Relay(2);
  slave->Set_Cell(1, Analog_Cell, Courier_Float_Item(12.5f));
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x01));
  slave->Set_Cell(2, Analog_Cell, Courier_Float_Item(-3));
  Start();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 8; }));
  const auto r = Addressed();
  struct Step {
    uint16_t Address;
    const char* What;
    uint8_t Control;
  };
  const Step expected[] = {{1, "reset", 0x40}, {1, "poll", 0x7B}, {2, "reset", 0x40}, {2, "poll", 0x7B},
                           {1, "cells", 0x5B}, {2, "cells", 0x5B}, {1, "poll", 0x7B}, {2, "poll", 0x7B}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Step& e = expected[i];
    EXPECT_EQ(r[i].Address, e.Address) << i;
    EXPECT_EQ(r[i].Control, e.Control) << i;
    const std::string what = r[i].Link_Reset() ? "reset" : r[i].Short(0x10) ? "poll" : r[i].Cell_Read() ? "cells" : "?";
    EXPECT_EQ(what, e.What) << i;
  }
  EXPECT_EQ(r[4].Cells(), (std::vector<uint16_t>{Analog_Cell, Flags_Cell}));
  EXPECT_EQ(r[5].Cells(), (std::vector<uint16_t>{Analog_Cell}));
  ASSERT_TRUE(Eventually([&] { return Valid(analog) && Valid(binary) && Valid(second); }));
  EXPECT_DOUBLE_EQ(Value(analog), 12.5);
  EXPECT_DOUBLE_EQ(Value(binary), 2);
  EXPECT_DOUBLE_EQ(Value(second), -3);
  EXPECT_EQ(State(1), State_In_Contact);
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 1);
  const auto frames = Server_Frames();
  EXPECT_TRUE(Has_Frame(frames, 'A', 1, 0));
  EXPECT_TRUE(Has_Frame(frames, 'D', 2, 0));
  EXPECT_TRUE(Has_Frame(frames, 'A', 3, 0));
}

TEST_F(CourierMasterTest, AnUnansweredRequestIsRepeatedUnchangedUntilTheFailureThenALinkResetFollows) {
  slave->Add_Relay(1);
  slave->Fall_Silent_After(1, 2);  // the link reset and the first poll
  Start();
  ASSERT_TRUE(Eventually([&] { return State() == State_Failed; }));
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 6; }));
  const auto r = Addressed();
  EXPECT_TRUE(r[0].Link_Reset());
  EXPECT_TRUE(r[1].Short(0x10));
  ASSERT_TRUE(r[2].Cell_Read());
  EXPECT_EQ(r[3].Frame, r[2].Frame);  // the same frame, the same FCB
  EXPECT_EQ(r[4].Frame, r[2].Frame);
  EXPECT_TRUE(r[5].Link_Reset());
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 1);  // from the answers before
}

TEST_F(CourierMasterTest, ASilentRelayNeverCompletesItsImage) {
  slave->Add_Relay(1);
  slave->Set_Silent(1, true);
  Start();
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= 4; }));
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 0);
}

TEST_F(CourierMasterTest, EventsWaitingHoldTheMasterForTheFetchAndTheAccept) {
  Add_Relay_Slot(2);
  slave->Add_Relay(1);
  slave->Add_Relay(2);
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x00));
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(binary); }));
  const Bytes time = {0xA4, 0x82, 22, 11, 10, 3, 24};
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x01));
  slave->Queue_Event(1,
                     Courier_Event_Group(1, Courier_Joined({Courier_Item(0x3C, time), Courier_Item(0x44, {0x02, 0x02}),
                                                            Courier_Flags_Item(0x01)})));
  ASSERT_TRUE(Eventually([&] {
    const auto r = Addressed();
    return std::any_of(r.begin(), r.end(), [](const auto& q) { return q.Short(0x24); });
  }));
  const auto r = Addressed();
  const auto fetch = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.Short(0x23); });
  ASSERT_NE(fetch, r.end());
  ASSERT_NE(fetch, r.begin());
  // The answer whose status said "events waiting" came from relay 1; the
  // master stays with it for the fetch and the accept.
  EXPECT_EQ((fetch - 1)->Address, 1);
  EXPECT_EQ(fetch->Address, 1);
  EXPECT_TRUE((fetch + 1)->Short(0x24));
  EXPECT_EQ((fetch + 1)->Address, 1);
  ASSERT_TRUE(Eventually([&] { return Value(binary) == 2; }));
  auto lock = Lock_Image();
  const TObjectRec& o = Object_At(binary);
  EXPECT_EQ(o.Times[o.Slot], (TTimeTag{33444, 22, 11, 10, 3, 24, Time_Source_Device}));
}

// ------------------------------------------------------------- commands

struct Command_Case {
  const char* Name;
  int16_t Prot_Ver;
  bool After_Write_Two_Cell_Reads;
};

class CourierCommands : public CourierMasterTest, public ::testing::WithParamInterface<Command_Case> {};

// A busy relay is asked for its status until it can take the write; the
// command counts as done once the relay answered the frame that carried
// the write, and its requester that waits for its answer hears so. A relay without events gets two cell
// reads after it, to see what the switching did.
TEST_P(CourierCommands, ABusyRelayIsPolledBeforeTheControlWrite) {
  Channels[1].Controllers[1].Prot_Ver = GetParam().Prot_Ver;
  slave->Add_Relay(1);
  slave->Set_Status(1, 0x08);
  Start();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 3; }));
  const int16_t ticket = Claim_Command_Answer();
  Channels[1].Controllers[1].Command_Ticket = ticket;
  Command(1, 3, 1);
  ASSERT_TRUE(Eventually([] { return Channels[1].Request.load() == 0; }));
  const size_t taken = Addressed().size();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= taken + 2; }));
  const auto before = Addressed();
  EXPECT_TRUE(std::none_of(before.begin(), before.end(), [](const auto& q) { return q.Control_Write(); }));
  slave->Set_Status(1, 0x00);
  // The write and the three requests after it are what is checked. The
  // busy polls before it come every few milliseconds: on a loaded machine
  // any number of them may pass before the relay's status changes, so the
  // wait counts from the write, not from the polls.
  const auto first_write = [](const std::vector<Courier_Request_Seen>& seen) {
    return std::find_if(seen.begin(), seen.end(), [](const auto& q) { return q.Control_Write(); });
  };
  ASSERT_TRUE(Eventually([&] {
    const auto seen = Addressed();
    const auto w = first_write(seen);
    return w != seen.end() && seen.end() - w >= 4;
  }));
  const auto r = Addressed();
  const auto write = first_write(r);
  EXPECT_EQ(write->Data, (Bytes{0x07, 0x1C, 0x10, 0x00, 0x52, 0x12, 0x00}));
  EXPECT_TRUE((write - 1)->Short(0x10));
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const auto& q) { return q.Control_Write(); }), 1);
  if (GetParam().After_Write_Two_Cell_Reads) {
    EXPECT_TRUE((write + 1)->Cell_Read());
    EXPECT_TRUE((write + 2)->Cell_Read());
    EXPECT_TRUE((write + 3)->Short(0x10));
  }
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Pending_Command.load(), 0);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_EQ(Command_Result(ticket), Command_Done);
}

INSTANTIATE_TEST_SUITE_P(Relays, CourierCommands,
                         ::testing::Values(Command_Case{"EventRelay", 7, false}, Command_Case{"OtherRelay", 1, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A command its relay cannot take (no link yet) is dropped: it is not kept
// to be carried out long after, when the next request comes.
TEST_F(CourierMasterTest, ACommandForARelayWithoutLinkIsDroppedForGood) {
  Add_Relay_Slot(2);
  slave->Add_Relay(1);
  slave->Add_Relay(2);
  slave->Set_Silent(2, true);
  Start();
  // Until the relay is declared failed, its link counts as set up.
  ASSERT_TRUE(Eventually([&] { return State(2) == State_Failed; }));
  Command(2, 1, 0);
  ASSERT_TRUE(Eventually([] { return Channels[1].Request.load() == 0; }));
  EXPECT_EQ(Channels[1].Controllers[2].Pending_Command.load(), 0);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  slave->Set_Silent(2, false);
  ASSERT_TRUE(Eventually([&] { return State(2) == State_In_Contact; }));
  Channels[1].Request = 1;  // a later request of another requester
  const size_t now = Addressed().size();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= now + 6; }));
  const auto r = Addressed();
  EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](const auto& q) { return q.Control_Write(); }));
}

// A relay that stays busy longer than the command may wait loses the
// command; the next command is taken as usual.
TEST_F(CourierMasterTest, ACommandWithdrawnWhileItsRelayWasBusyLeavesTheWayForTheNext) {
  slave->Add_Relay(1);
  slave->Set_Status(1, 0x08);
  Start();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 3; }));
  Command(1, 3, 1);
  ASSERT_TRUE(Eventually([] { return Channels[1].Request.load() == 0; }));
  // The main cycle's count runs out: it clears the busy time and the command.
  ASSERT_TRUE(
      Eventually([] { return Channels[1].Command_Busy.Count_Down_Expired() || Channels[1].Command_Busy.load() == 0; }));
  Channels[1].Command_Busy = 0;
  slave->Set_Status(1, 0x00);
  const size_t now = Addressed().size();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= now + 3; }));
  Command(1, 1, 0);
  ASSERT_TRUE(Eventually([&] {
    const auto r = Addressed();
    return std::any_of(r.begin(), r.end(), [](const auto& q) { return q.Control_Write(); });
  }));
  const auto r = Addressed();
  const auto write = std::find_if(r.begin(), r.end(), [](const auto& q) { return q.Control_Write(); });
  EXPECT_EQ(write->Data[5], 0x01);  // the second command, 1 off
}

// A control write its relay never answers is no command carried out: its
// requester hears "failed" when the relay is declared failed, or when the
// command's time runs out first, and the write never goes out after that
// (the link's repeat of its unanswered frame included).
struct Lost_Write_Case {
  const char* Name;
  uint8_t Allowed_Comm_Err;
  bool Time_Runs_Out_At_The_Repeat;  // the main cycle's count ends with the write's first repeat
  TCommandEnd Reason;
};

void PrintTo(const Lost_Write_Case& c, std::ostream* os) { *os << c.Name; }

class CourierLostWrites : public CourierMasterTest, public ::testing::WithParamInterface<Lost_Write_Case> {};

TEST_P(CourierLostWrites, AnswerTheCommandFailedAndAreNeverSentAfterIt) {
  const Lost_Write_Case& p = GetParam();
  Settings.allowed_comm_err = p.Allowed_Comm_Err;
  slave->Add_Relay(1);
  slave->Lose_Control_Writes(1, true);
  if (p.Time_Runs_Out_At_The_Repeat) {
    // As the main cycle does when the busy count reaches 0, while the
    // master waits for the repeat's answer.
    auto writes = std::make_shared<std::atomic<int>>(0);
    slave->On_Request([writes](const Courier_Request_Seen& r) {
      if (!r.Control_Write() || ++*writes != 2) return;
      for (int second = 0; second < 256 && !Count_Down_Command_Busy(Channels[1]); ++second) {
      }
      Expire_Running_Command(Channels[1]);
    });
  }
  Start();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 3 && State() == State_In_Contact; }));
  const int16_t ticket = Claim_Command_Answer();
  Channels[1].Controllers[1].Command_Ticket = ticket;
  Command(1, 3, 1);
  ASSERT_TRUE(Eventually([&] { return Command_Result(ticket) == Command_Failed; }, 30000ms));
  EXPECT_EQ(Command_End_Reason(ticket), p.Reason);
  const auto writes = [&] {
    const auto r = Addressed();
    return std::count_if(r.begin(), r.end(), [](const auto& q) { return q.Control_Write(); });
  };
  const auto answered_at = writes();
  EXPECT_GE(answered_at, 1);
  slave->Lose_Control_Writes(1, false);
  const size_t now = Addressed().size();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= now + 8 && State() == State_In_Contact; }));
  EXPECT_EQ(writes(), answered_at) << "no control write after the command was answered failed";
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 0);
  Release_Command_Answer(ticket);
}

INSTANTIATE_TEST_SUITE_P(
    Relays, CourierLostWrites,
    ::testing::Values(Lost_Write_Case{"RelayDeclaredFailed", 3, false, TCommandEnd::Station_Failed},
                      Lost_Write_Case{"TimeRanOut", 200, true, TCommandEnd::Not_Answered}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ failures

TEST_F(CourierMasterTest, ASilentRelayIsFailedWithItsMarksAndRestoredWhenItAnswersAgain) {
  Connect_Upper_Server();
  slave->Add_Relay(1);
  slave->Set_Cell(1, Analog_Cell, Courier_Float_Item(12.5f));
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x01));
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(analog) && Valid(binary); }));
  Server_Frames();
  slave->Set_Silent(1, true);
  ASSERT_TRUE(Eventually([&] { return State() == State_Failed; }));
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Error_Count.load(), 1);
  EXPECT_EQ(Counters_Changed.load(), 1);
  EXPECT_EQ(c.Fault_Bits.load() & 1, 1);
  EXPECT_TRUE(Sarvo_Point(5, 10));
  EXPECT_TRUE(Sarvo_Point(5, 20));
  EXPECT_DOUBLE_EQ(Value(1), 2);  // the relay's status object: failed
  EXPECT_DOUBLE_EQ(Value(3), 2);  // the channel's
  auto frames = Server_Frames();
  EXPECT_TRUE(Has_Frame(frames, 'A', 1, 0x8002));  // its objects: not topical, relay failed
  EXPECT_TRUE(Has_Frame(frames, 'D', 2, 0x8002));
  {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(analog);
    EXPECT_EQ(o.Slot_Quality[o.Slot], Quality_Not_Topical);
    EXPECT_DOUBLE_EQ(o.Values[o.Slot], 12.5);
  }
  slave->Set_Silent(1, false);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact && (c.Fault_Bits.load() & 1) == 0; }));
  EXPECT_FALSE(Sarvo_Point(5, 10));
  EXPECT_FALSE(Sarvo_Point(5, 20));
  EXPECT_DOUBLE_EQ(Value(1), 1);
  EXPECT_DOUBLE_EQ(Value(3), 1);
  frames = Server_Frames();
  EXPECT_TRUE(Has_Frame(frames, 'A', 1, 0x0000));
  EXPECT_TRUE(Has_Frame(frames, 'D', 2, 0x0000));
  EXPECT_EQ(c.Error_Count.load(), 1);
}

TEST_F(CourierMasterTest, WithEveryRelayFailedThePortIsReopenedUnderTheGate) {
  Settings.error_count_for_reinit = 2;
  Settings.delay_before_reinit = 100;
  Settings.log_level = 3;
  slave->Add_Relay(1);
  slave->Set_Silent(1, true);
  Start();
  ASSERT_TRUE(Eventually([&] { return opens.load() >= 2; }));
  EXPECT_EQ(gate_owner_at_open.load(), 1);  // the re-open held the gate
  ASSERT_TRUE(Eventually([] { return !Write_Pause.Held(); }));
  ASSERT_TRUE(
      Eventually([&] { return dir_.Read("cs_log.txt").find("Port opened anew after every station failed; channel 1") != std::string::npos; }));
  // The relay answers again on the re-opened port.
  slave->Set_Silent(1, false);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
}

// ----------------------------------------------------------- bad input

struct Bad_Answer_Case {
  const char* Name;
  Bytes Raw;  // the relay's answer to its first cell read
  uint32_t Failed_Exchanges;
  const char* Logged;  // a part of the log line, or empty
  bool First_Cell_Stored = false;  // the first value item belongs to the first cell asked
};

class CourierBadAnswers : public CourierMasterTest, public ::testing::WithParamInterface<Bad_Answer_Case> {};

// Each bad answer is logged, stores nothing, and counts once: two failed
// exchanges would fail the relay here.
TEST_P(CourierBadAnswers, AreLoggedStoreNothingAndCountOnce) {
  const Bad_Answer_Case& c = GetParam();
  Settings.allowed_comm_err = 2;
  Settings.log_level = 1;
  slave->Add_Relay(1);
  slave->Answer_Next_Cell_Read_With(1, c.Raw);
  Start();
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= 7; }));
  thread->Stop();
  EXPECT_EQ(thread->Failed_Exchanges, c.Failed_Exchanges);
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count.load(), 0);
  EXPECT_EQ(Valid(analog), c.First_Cell_Stored);
  if (c.First_Cell_Stored) {
    EXPECT_DOUBLE_EQ(Value(analog), 1);
  }
  EXPECT_FALSE(Valid(binary));
  if (*c.Logged) {
    gui_thread->Stop();
    EXPECT_NE(dir_.Read("cs_log.txt").find(c.Logged), std::string::npos) << dir_.Read("cs_log.txt");
  }
}

Bytes With(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}
Bytes Many_Floats(int n) {
  Bytes items;
  for (int i = 0; i < n; ++i) items = Courier_Joined({items, Courier_Float_Item(1)});
  return items;
}
// The largest frame: L = 255, filled with values of another kind.
Bytes Largest_Answer() {
  Bytes items;
  while (items.size() + 3 + 3 <= 255 - 3) items = Courier_Joined({items, Courier_Item(0x48, {0, 0})});
  items = Courier_Joined({items, Courier_Item(0x48, Bytes(255 - 3 - items.size() - 2, 0))});
  return Answer(1, items);
}
const Bytes Good = Answer(1, Courier_Joined({Courier_Float_Item(5), Courier_Item(0x5C, {0x00})}));

INSTANTIATE_TEST_SUITE_P(
    Table, CourierBadAnswers,
    ::testing::Values(
        Bad_Answer_Case{"WrongChecksum", With(Good, Good.size() - 2, 0x00), 1, "wrong checksum"},
        Bad_Answer_Case{"WrongEnd", With(Good, Good.size() - 1, 0x17), 1, "no end octet"},
        Bad_Answer_Case{"LengthOctetsDiffer", With(Good, 2, 0x05), 1, "length octets disagree"},
        Bad_Answer_Case{
            "LengthWithoutRoomForTheAddress", {0x68, 0x02, 0x02, 0x68, 0x08, 0x01, 0x09, 0x16}, 1, "length too short"},
        Bad_Answer_Case{"ShortFrame", Cut(Good, 9), 1, "short frame"},
        Bad_Answer_Case{"NoFrameStart", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, 1, "no frame start"},
        Bad_Answer_Case{"OtherAddress", Answer(2, Courier_Joined({Courier_Float_Item(5)})), 1, "another address"},
        Bad_Answer_Case{"LargestFrame", Largest_Answer(), 0, ""},
        Bad_Answer_Case{"LargestFrameCutShort", Cut(Largest_Answer(), 200), 1, "short frame"},
        Bad_Answer_Case{"ItemsPastTheEnd", Answer(1, {0x34, 0x09, 0x00, 0x00}), 0, "runs past the end"},
        Bad_Answer_Case{"MoreThanThirtyValueItems", Answer(1, Many_Floats(31)), 0, "more value items than cells", true},
        Bad_Answer_Case{"ValueOfAnotherKind", Answer(1, Courier_Item(0x48, {1, 2, 3, 4})), 0, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// --------------------------------------------------- the configuration

TEST_F(CourierMasterTest, ARelayOrCellThatDoesNotFitIsLoggedOnceAndNeverRequested) {
  Add_Relay_Slot(2);
  Channels[1].Controllers[2].Link_Addr = 300;  // one octet
  Add(Courier_Object(9, TObjectType::AI, Analog_Cell, 0, 2));
  const int32_t wide = Add(Courier_Object(10, TObjectType::AI, 0, 0));
  Objects[static_cast<size_t>(wide - 1)].Source_Address = 70000;
  Build_Object_Index();
  slave->Add_Relay(1);
  slave->Add_Relay(300);
  Start();
  ASSERT_TRUE(Eventually([&] { return Addressed().size() >= 8; }));
  for (const auto& r : Addressed()) {
    EXPECT_EQ(r.Address, 1);
    for (uint16_t cell : r.Cells()) EXPECT_NE(cell, static_cast<uint16_t>(70000));
  }
  thread->Stop();
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("does not fit its length, not polled; controller 2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Courier cell 70000 of object 10 does not fit 16 bits, not requested"),
            std::string::npos)
      << log;
}

// A line without a relay to poll only broadcasts, a status poll and a
// cell read without cells in turn, and waits for no answer.
TEST_F(CourierMasterTest, ALineWithoutARelayToPollBroadcastsStatusPollsAndEmptyCellReads) {
  Channels[1].Controllers[1].Link_Addr_Len = 0;
  slave->Add_Relay(1);
  Start();
  ASSERT_TRUE(Eventually([&] { return slave->Request_Count() >= 4; }));
  const auto r = slave->Requests();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(r[i].Broadcast) << i;
    if (i % 2 == 0)
      EXPECT_EQ(r[i].Frame, (Bytes{0x68, 0x05, 0x05, 0x68, 0x64, 0xFF, 0x00, 0x05, 0x10, 0x78, 0x16})) << i;
    else
      EXPECT_EQ(r[i].Frame.size(), 9u) << i;  // L = 3: no cells
  }
}

// ----------------------------------------------------------- threads

// The master stores while another thread reads the image as the upper
// channels and windows do, raises the time request as the main cycle does,
// and hands commands over.
TEST_F(CourierMasterTest, StoresWhileOtherThreadsReadTheImageAndRaiseRequests) {
  Channels[1].Controllers[1].Time_Sync = 1;
  Connect_Upper_Server();
  slave->Add_Relay(1);
  slave->Set_Cell(1, Analog_Cell, Courier_Float_Item(12.5f));
  slave->Set_Cell(1, Flags_Cell, Courier_Flags_Item(0x01));
  slave->Queue_Event(
      1, Courier_Event_Group(1, Courier_Joined({Courier_Item(0x44, {0x02, 0x02}), Courier_Flags_Item(0x00)})));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int round = 0;
    while (!done.load()) {
      {
        auto lock = Lock_Image();
        for (int32_t n = 1; n <= Object_Count; ++n) {
          const TObjectRec& o = Object_At(n);
          volatile double v = o.Values[o.Slot];
          (void)v;
        }
      }
      if (++round % 200 == 0) Channels[1].Courier_GI_Request = 1;
      if (round % 300 == 0 && Channels[1].Command_Busy.load() == 0) Command(1, 2, static_cast<int16_t>(round % 2));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread server([&] {
    while (!done.load()) upper->Read(4096, 20);
  });
  Start();
  EXPECT_TRUE(Eventually([&] { return slave->Request_Count() >= 40 && Valid(analog) && Valid(binary); }));
  done = true;
  reader.join();
  server.join();
  thread->Stop();
}

// ---------------------------------------------- supervision step by step

// On a thread that is not started, the failure supervision is called as
// the loop calls it after each exchange.
class CourierSupervision : public CourierMasterTest {
 protected:
  void SetUp() override {
    CourierMasterTest::SetUp();
    thread = std::make_unique<comm_COUR_acq>(1, Services());
    thread->Read_Configuration();
    thread->Current_Controller = 1;
    thread->Work_Slot(1).Link_Reset_Needed = 0;
  }
};

// An answer speaks of the relay whose address it carries and that was
// asked: an earlier slot at the same address (here one not in use) has
// nothing to do with it.
TEST_F(CourierSupervision, AnAnswerGoesToTheObjectsOfTheAskedRelay) {
  Add_Relay_Slot(2);
  Channels[1].Controllers[1].In_Use = 0;
  Channels[1].Controllers[1].Number = 7;
  Channels[1].Controllers[2].Link_Addr = 1;
  Objects[static_cast<size_t>(analog - 1)].Source_Controller = 7;
  const int32_t asked = Add(Courier_Object(9, TObjectType::AI, Analog_Cell, 0, 2));
  Build_Object_Index();
  thread->Read_Configuration();
  thread->Current_Controller = 2;
  Courier_Slot& s = thread->Work_Slot(2);
  s.Cell_Count = 1;
  s.Cells[0] = Analog_Cell;
  EXPECT_TRUE(thread->Check_Answer(Answer(1, Courier_Float_Item(4))));
  EXPECT_TRUE(Valid(asked));
  EXPECT_DOUBLE_EQ(Value(asked), 4);
  EXPECT_FALSE(Valid(analog));
}

TEST_F(CourierSupervision, ARelayIsFailingAfterAFailedExchangeAndFailedAtAllowedCommErr) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.State = State_In_Contact;
  thread->Check_Channel_Failure();
  EXPECT_EQ(c.State.load(), State_Link_Down);
  EXPECT_TRUE(thread->Advance());
  thread->Check_Channel_Failure();
  EXPECT_EQ(c.State.load(), State_Link_Down);
  EXPECT_EQ(c.Error_Count.load(), 0);
  thread->Check_Channel_Failure();
  EXPECT_EQ(c.State.load(), State_Failed);
  EXPECT_EQ(c.Error_Count.load(), 1);
  EXPECT_EQ(thread->Slot(1).Link_Reset_Needed, 1);
  EXPECT_EQ(thread->Slot(1).Request_Length, 0u);
  thread->Check_Channel_Failure();  // counted once per failure
  EXPECT_EQ(c.Error_Count.load(), 1);
  thread->Update_Controller_State();
  EXPECT_EQ(c.State.load(), State_In_Contact);
  EXPECT_EQ(thread->Slot(1).Failed_Exchanges, 0);
}

// A relay never heard since the start is no news for the Sarvo events;
// once it was in contact its failure and its return are.
TEST_F(CourierSupervision, OnlyARelayOnceInContactAddsSarvoEvents) {
  const auto events = [] { return Sarvo_Event_Write_Index[5]; };
  for (int i = 0; i < 3; ++i) thread->Check_Channel_Failure();
  EXPECT_TRUE(Sarvo_Point(5, 10));
  EXPECT_EQ(events(), 0);
  thread->Update_Controller_State();
  EXPECT_EQ(events(), 0);
  for (int i = 0; i < 3; ++i) thread->Check_Channel_Failure();
  EXPECT_EQ(events(), 2);  // the relay's point and the channel's
  thread->Update_Controller_State();
  EXPECT_EQ(events(), 4);
}

// A declared failure sets the link up afresh: a relay that restarts has no
// event fetch outstanding, and the master must not wait for it.
TEST_F(CourierSupervision, AFailureForgetsTheRelaysEventAndBusyState) {
  Courier_Slot& s = thread->Work_Slot(1);
  s.Event_State = 1;
  s.Events_Waiting = 1;
  s.Busy = 1;
  for (int i = 0; i < 3; ++i) thread->Check_Channel_Failure();
  EXPECT_EQ(s.Event_State, 0);
  EXPECT_EQ(s.Events_Waiting, 0);
  EXPECT_EQ(s.Busy, 0);
}

}  // namespace
}  // namespace conc
