// A control centre's commands to two stations of one IEC 101 line, through
// the real upper session, the real command builder of the IEC master and
// its real decoders: each command is answered as its own station answered
// it, whatever the other station's command does meanwhile (its taking, its
// confirmation, its time running out), and two commands to different
// objects of one station are each answered by their own termination. So
// are two commands to one object, from one control centre or two, on
// either transport: the station ends them in the order it took them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/iec_request_rules.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/object_index.h"
#include "iec_master/scripted_station_asdus.h"
#include "platform/interruptible_wait.h"
#include "station_session_fixture.h"
#include "support/gui_thread.h"
#include "support/time_scale.h"

namespace conc::station_session {
namespace {

// The objects' addresses at the stations and at the control centre.
constexpr int32_t Station_Ioa = 600;
constexpr int32_t Other_Station_Ioa = 601;
constexpr uint8_t Act_Con = 7;
constexpr uint8_t Act_Term = 10;
constexpr uint8_t Negative = 0x40;
// A double command's DCO: ON and OFF.
constexpr uint8_t On = 0x02;
constexpr uint8_t Off = 0x01;

// What the control centre receives of the commands: cause and address.
struct Answer {
  uint8_t Cause;
  int32_t Address;
  friend bool operator==(const Answer&, const Answer&) = default;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << "{cause " << int(a.Cause) << ", " << a.Address << '}'; }

// What a control centre receives of the commands, all of it: which centre
// (0 or 1), cause, address, originator and command octet.
struct Centre_Answer {
  int Centre;
  uint8_t Cause;
  int32_t Address;
  uint8_t Originator;
  uint8_t Octet;
  friend bool operator==(const Centre_Answer&, const Centre_Answer&) = default;
};

void PrintTo(const Centre_Answer& a, std::ostream* os) {
  *os << "{centre " << a.Centre << ", cause " << int(a.Cause) << ", " << a.Address << ", originator "
      << int(a.Originator) << ", octet " << int(a.Octet) << '}';
}

class StationCommands : public StationSessionTest {
 protected:
  void SetUp() override {
    StationSessionTest::SetUp();
    // Station 2 at link and common address 2 on the same line.
    Add_Controller(2, 2, 2);
    Channels[1].Controllers[2].Link_Addr = 2;
    Make_Thread();
    for (uint8_t k : {1, 2}) Channels[1].Controllers[k].State = State_In_Contact;
    Command_Object(1, Station_Ioa, 5000);
    Command_Object(2, Station_Ioa, 5001);
    Command_Object(1, Other_Station_Ioa, 5002);
    Build_Object_Index();
    session = std::make_unique<IecUpperSession>(
        1, Upper_Transport::Tcp_104, [this](std::string_view text, int32_t, int32_t) { log.emplace_back(text); });
  }
  void TearDown() override {
    session.reset();
    StationSessionTest::TearDown();
  }

  void Command_Object(int16_t station, int32_t station_ioa, int32_t upper_ioa) {
    TObjectRec o = Object(upper_ioa, TObjectType::BO_D_SE, TRoutingCode::Iec_To_Iec, 1);
    o.Upper_Controllers[2] = 2;  // a second control centre's channel may command it too
    o.Source_Controller = station;
    o.Source_Address = station_ioa;
    o.Upper_Address = upper_ioa;
    Add_Object(o);
  }

  // The control centre's double command ON to the object at `upper_ioa`.
  void Give(int32_t upper_ioa) {
    const auto a = static_cast<uint8_t>(upper_ioa);
    const auto b = static_cast<uint8_t>(upper_ioa >> 8);
    ASSERT_TRUE(session->Handle_Asdu(Bytes{46, 1, 6, 0, 7, 0, a, b, 0, 0x02}));
  }

  static TTakeRule Take_Every_Command(uint8_t, const TControllerRec&, const TControllerCommand&) { return Take_It; }

  // The master takes the waiting command of `slot` and sends its execute,
  // as its request turn does.
  void Take_And_Send(uint8_t slot) {
    TChannelRec& ch = Channels[1];
    ASSERT_EQ(ch.Command_Busy.load(), 0) << "one command at a time on the line";
    const TCommandTake take = conc::Take_Command(ch, Command_Busy_Seconds, Take_Every_Command);
    ASSERT_EQ(take.Taken.Slot, slot);
    Note_Taken_Command(state, slot, take.Taken.Command);
    ASSERT_GT(Build_Command(*thread, state, true), 0u);
  }

  // The master's request turn, as its thread takes a command: only while
  // no other runs on the line and only by the request flag it clears; one
  // command a turn, the request raised again for the next one waiting.
  bool Request_Turn() {
    const TCommandTake take = conc::Take_Command(Channels[1], Command_Busy_Seconds, Take_Every_Command);
    if (take.Taken.Slot == 0) return false;
    Note_Taken_Command(state, take.Taken.Slot, take.Taken.Command);
    return Build_Command(*thread, state, true) > 0;
  }

  // A station's answer to a double command (ON unless told), in its whole
  // frame (link and common address `slot`) through the master's answer
  // check.
  void Station_Says(uint8_t slot, uint8_t cause, int32_t ioa = Station_Ioa, uint8_t dco = On) {
    const std::vector<uint8_t> asdu{iec_type::C_DC_NA_1, 1, cause, slot, static_cast<uint8_t>(ioa),
                                    static_cast<uint8_t>(ioa >> 8), dco};
    ASSERT_TRUE(Check_Answer(*thread, state, Variable(0x08, slot, asdu), slot));
  }

  // Control centres on upper channels 1 and 2 (as many as `count`), each
  // with a session of its own on `transport`, in place of the one the
  // fixture opened.
  void Open_Centres(Upper_Transport transport, int count) {
    session.reset();
    for (uint8_t number = 1; number <= count; ++number) {
      TUpperChannelRec& u = Upper_Channels[number];
      u.Number = number;
      u.In_Use = 1;
      u.Protocol = transport == Upper_Transport::Tcp_104 ? TUpperProtocol::Iec_Tcp_Ip : TUpperProtocol::Iec;
      u.ASDU_Addr = 7;
      u.ASDU_Addr_Len = 2;
      u.IOA_Len = 3;
      u.Init_Done = 1;
      u.Event_Read_Index = Object_Event_Write_Index;
      centres.push_back(std::make_unique<IecUpperSession>(
          number, transport, [this](std::string_view text, int32_t, int32_t) { log.emplace_back(text); }));
    }
  }

  // Control centre `centre`'s double command to the object at `upper_ioa`:
  // its command octet, and on IEC 104 its originator address.
  void Give(int centre, int32_t upper_ioa, uint8_t dco, uint8_t originator) {
    IecUpperSession& s = *centres.at(static_cast<size_t>(centre));
    Bytes asdu{46, 1, 6};
    if (s.Transport() == Upper_Transport::Tcp_104) asdu.push_back(originator);
    for (uint8_t b : {uint8_t{7}, uint8_t{0}, static_cast<uint8_t>(upper_ioa), static_cast<uint8_t>(upper_ioa >> 8),
                      uint8_t{0}, dco})
      asdu.push_back(b);
    ASSERT_TRUE(s.Handle_Asdu(asdu));
  }

  // Every command answer each centre's session builds now, centre by
  // centre.
  std::vector<Centre_Answer> Centre_Answers() {
    std::vector<Centre_Answer> out;
    for (size_t centre = 0; centre < centres.size(); ++centre) {
      IecUpperSession& s = *centres[centre];
      // type, VSQ, cause (and on 104 the originator), common address (2),
      // object address (3), command octet
      const bool iec104 = s.Transport() == Upper_Transport::Tcp_104;
      const size_t ioa_at = iec104 ? 6 : 5;
      for (int i = 0; i < 16 && s.Build_Event_Response(); ++i) {
        const auto a = s.Asdu();
        if (a.empty()) break;  // the serial link's "no data"
        if (a.size() == ioa_at + 4 && a[0] == 46)
          out.push_back({static_cast<int>(centre), static_cast<uint8_t>(a[2] & 0x7F),
                         a[ioa_at] | (a[ioa_at + 1] << 8) | (a[ioa_at + 2] << 16),
                         static_cast<uint8_t>(iec104 ? a[3] : 0), a[ioa_at + 3]});
        s.Clear_Answer();
      }
    }
    return out;
  }

  // Every command answer the session builds now.
  std::vector<Answer> Answers() {
    std::vector<Answer> out;
    for (int i = 0; i < 16 && session->Build_Event_Response(); ++i) {
      const auto a = session->Asdu();
      if (a.size() >= 9 && a[0] == 46) out.push_back({static_cast<uint8_t>(a[2] & 0x7F), a[6] | (a[7] << 8)});
      session->Clear_Answer();
    }
    return out;
  }

  std::unique_ptr<IecUpperSession> session;
  std::vector<std::unique_ptr<IecUpperSession>> centres;  // declared after `session`: closed first
  std::vector<std::string> log;
};

TEST_F(StationCommands, AStationsTerminationAfterTheOtherStationsCommandWasTakenReachesTheControlCentre) {
  Give(5000);
  Take_And_Send(1);
  Station_Says(1, Act_Con);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5000}}));
  Give(5001);
  Take_And_Send(2);
  Station_Says(2, Act_Con);
  Station_Says(1, Act_Term);
  Station_Says(2, Act_Term);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Term, 5000}, {Act_Con, 5001}, {Act_Term, 5001}}));
}

TEST_F(StationCommands, AConfirmationNotYetReadSurvivesTheOtherStationsCommand) {
  Give(5000);
  Take_And_Send(1);
  Station_Says(1, Act_Con);
  Give(5001);
  Take_And_Send(2);
  Station_Says(1, Act_Term);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5000}, {Act_Term, 5000}}))
      << "station 1's command is confirmed and ended positively, never negatively";
  Station_Says(2, Act_Con);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5001}}));
}

TEST_F(StationCommands, OneStationsTimeOutLeavesTheOtherStationsTerminationWait) {
  Give(5001);
  Take_And_Send(2);
  Station_Says(2, Act_Con);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5001}}));
  Give(5000);
  Take_And_Send(1);
  // Station 1 stays silent: its command's time runs out in the main cycle.
  Channels[1].Command_Busy = 1;
  ASSERT_TRUE(Channels[1].Command_Busy.Count_Down_Expired());
  Expire_Running_Command(Channels[1]);
  Drop_Unanswered_Command(*thread, state);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con | Negative, 5000}}));
  Station_Says(2, Act_Term);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Term, 5001}}));
  // Station 1's late confirmation changes nothing.
  Station_Says(1, Act_Con);
  EXPECT_TRUE(Answers().empty());
}

// Station 2's command waits for the line while station 1's runs out of
// time. The master's turn that comes between the count's end and the drop
// of station 1's command finds the line still busy: the drop can only ever
// meet the command whose time ran out, and station 2's command, taken
// after it, is answered as station 2 answers it.
TEST_F(StationCommands, ACommandWaitingWhileAnotherRunsOutOfTimeIsAnsweredByItsOwnStation) {
  Give(5000);
  Give(5001);
  ASSERT_TRUE(Request_Turn());  // station 1's command goes out
  ASSERT_EQ(Channels[1].Request.load(), 1) << "station 2's command waits for the next turn";
  Channels[1].Command_Busy = 1;
  ASSERT_TRUE(Count_Down_Command_Busy(Channels[1]));
  EXPECT_FALSE(Request_Turn()) << "the line is busy until the expired command is dropped";
  Expire_Running_Command(Channels[1]);
  Drop_Unanswered_Command(*thread, state);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con | Negative, 5000}}));
  ASSERT_TRUE(Request_Turn());  // station 2's command goes out
  Station_Says(2, Act_Con);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5001}}));
  Station_Says(2, Act_Term);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Term, 5001}}));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
}

TEST_F(StationCommands, TwoCommandsToOneStationAreEachEndedByTheirOwnTermination) {
  Give(5000);
  Take_And_Send(1);
  Station_Says(1, Act_Con);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5000}}));
  Give(5002);
  Take_And_Send(1);
  Station_Says(1, Act_Con, Other_Station_Ioa);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con, 5002}}));
  Station_Says(1, Act_Term, Other_Station_Ioa);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Term, 5002}}));
  // The first command's termination comes last, and is still its own.
  Station_Says(1, Act_Term);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Term, 5000}}));
}

// Two commands to one object: the second is given after the station
// confirmed the first and before it ended it, and the station ends each
// some time later, in the order it took them. Each control centre hears
// each end of its own command, with that command's octet and originator,
// when the station ended that command: the first's end never goes up as
// the second's, the second's is not dropped, and neither comes early.
struct Same_Object_Case {
  const char* Name;
  Upper_Transport Transport;
  int Centres;        // 1: both commands from one control centre; 2: one each
  uint8_t First_End;  // how the station ends the first command
};

void PrintTo(const Same_Object_Case& c, std::ostream* os) { *os << c.Name; }

class SameObjectCommands : public StationCommands, public ::testing::WithParamInterface<Same_Object_Case> {
 protected:
  // The originator a control centre gets back: on IEC 104 its own, on a
  // serial line (which carries none) 0.
  uint8_t Originator(uint8_t given) const { return GetParam().Transport == Upper_Transport::Tcp_104 ? given : 0; }
};

TEST_P(SameObjectCommands, EachEndGoesToItsOwnCommandInTurn) {
  const Same_Object_Case& p = GetParam();
  Open_Centres(p.Transport, p.Centres);
  const int second = p.Centres - 1;
  Give(0, 5000, On, 11);
  Take_And_Send(1);
  Station_Says(1, Act_Con, Station_Ioa, On);
  EXPECT_EQ(Centre_Answers(), (std::vector<Centre_Answer>{{0, Act_Con, 5000, Originator(11), On}}));
  Give(second, 5000, Off, 22);
  Take_And_Send(1);
  Station_Says(1, Act_Con, Station_Ioa, Off);
  EXPECT_EQ(Centre_Answers(), (std::vector<Centre_Answer>{{second, Act_Con, 5000, Originator(22), Off}}));
  EXPECT_TRUE(Centre_Answers().empty()) << "nothing ends before the station ends it";
  Station_Says(1, p.First_End, Station_Ioa, On);
  EXPECT_EQ(Centre_Answers(), (std::vector<Centre_Answer>{{0, p.First_End, 5000, Originator(11), On}}));
  Station_Says(1, Act_Term, Station_Ioa, Off);
  EXPECT_EQ(Centre_Answers(), (std::vector<Centre_Answer>{{second, Act_Term, 5000, Originator(22), Off}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameObjectCommands,
    ::testing::Values(Same_Object_Case{"iec104_one_centre", Upper_Transport::Tcp_104, 1, Act_Term},
                      Same_Object_Case{"iec104_two_centres", Upper_Transport::Tcp_104, 2, Act_Term},
                      Same_Object_Case{"iec101_one_centre", Upper_Transport::Serial_101, 1, Act_Term},
                      Same_Object_Case{"iec101_two_centres", Upper_Transport::Serial_101, 2, Act_Term},
                      Same_Object_Case{"iec104_first_ended_negatively", Upper_Transport::Tcp_104, 2,
                                       Act_Term | Negative},
                      Same_Object_Case{"iec101_first_ended_negatively", Upper_Transport::Serial_101, 1,
                                       Act_Term | Negative}),
    [](const auto& info) { return std::string(info.param.Name); });

// A station that sends no ends: its two commands to one object are closed
// together, 120 s after they were confirmed or when the station is
// declared failed. Their control centre hears neither end, and an end that
// comes later goes nowhere.
struct Closed_Ends_Case {
  const char* Name;
  bool Station_Fails;  // else the time runs out
};

void PrintTo(const Closed_Ends_Case& c, std::ostream* os) { *os << c.Name; }

class ClosedEnds : public StationCommands, public ::testing::WithParamInterface<Closed_Ends_Case> {};

TEST_P(ClosedEnds, CloseEveryCommandToTheObject) {
  Open_Centres(Upper_Transport::Tcp_104, 1);
  for (uint8_t k : {uint8_t{1}, uint8_t{2}}) {
    Give(0, 5000, On, k);
    Take_And_Send(1);
    Station_Says(1, Act_Con);
  }
  EXPECT_EQ(Centre_Answers().size(), 2u);
  if (GetParam().Station_Fails) {
    testing_support::GuiThread gui_thread(gui);  // the failure marks the objects there
    Settings.allowed_comm_err = 1;
    Check_Channel_Failure(*thread, state);
    ASSERT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  } else {
    Failure_Tick = Failure_Tick.load() + Termination_Wait_Seconds;
    Close_Overdue_Ends(*thread, state);
  }
  log.clear();
  EXPECT_TRUE(Centre_Answers().empty());
  EXPECT_EQ(log, (std::vector<std::string>(2, "IEC UP command type 46 at address 5000 from channel 1 to channel 1, "
                                              "station 1, object 5000: confirmed, its end not told")));
  Channels[1].Controllers[1].State = State_In_Contact;
  Station_Says(1, Act_Term);
  EXPECT_TRUE(Centre_Answers().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedEnds,
                         ::testing::Values(Closed_Ends_Case{"after_120_s", false},
                                           Closed_Ends_Case{"when_the_station_fails", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------- an IEC 104 station

// A station behind IEC 104 (common address 1, object addresses of three
// octets, two octets of cause) with ten double commands, execute only, at
// 600.. at the station and at 5000.. at an IEC 104 control centre. The
// master's request turns are the real ones (its take with its own rule,
// its command turn); the station answers as the scripted IEC 60870-5-104
// station's application layer (Station_Asdus), written from the standard,
// does: each execute is confirmed at once, and its termination is held
// back for the station to send when the test says.
constexpr int32_t First_Station_Ioa = 600;
constexpr int32_t First_Centre_Ioa = 5000;
constexpr int Station_Commands = 10;

class Iec104StationCommands : public StationSessionTest {
 protected:
  void SetUp() override {
    StationSessionTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Protocol = TChannelProtocol::Iec_Tcp_Ip;
    TControllerRec& c = ch.Controllers[1];
    c.Prot_Ver = 104;
    c.ASDU_Addr_Len = 2;
    c.IOA_Len = 3;
    Make_Thread();
    // Its connection is up and data transfer started.
    thread->Cot_Length = 2;
    ch.Started_104 = 1;
    c.State = State_In_Contact;
    for (int k = 0; k < Station_Commands; ++k) {
      TObjectRec o = Object(First_Centre_Ioa + k, TObjectType::BO_D_E, TRoutingCode::Iec_To_Iec, 1);
      o.Source_Controller = 1;
      o.Source_Address = First_Station_Ioa + k;
      o.Upper_Address = First_Centre_Ioa + k;
      Add_Object(o);
    }
    Build_Object_Index();
    centre = std::make_unique<IecUpperSession>(
        1, Upper_Transport::Tcp_104, [this](std::string_view text, int32_t, int32_t) { log.emplace_back(text); });
  }
  void TearDown() override {
    centre.reset();
    StationSessionTest::TearDown();
  }

  // The control centre's double command to the object at `ioa`, with its
  // originator address; a refusal it gets at once is kept with the
  // answers.
  void Give(int32_t ioa, uint8_t dco, uint8_t originator) {
    ASSERT_TRUE(centre->Handle_Asdu(Bytes{46, 1, 6, originator, 7, 0, static_cast<uint8_t>(ioa),
                                          static_cast<uint8_t>(ioa >> 8), 0, dco}));
    Keep_Answer();
  }

  // The master's request turn: its take, by its own rule, and the execute
  // of what it took, which the station receives. False when it took
  // nothing (it may have refused what waited).
  bool Request_Turn() {
    TChannelRec& ch = Channels[1];
    const auto rule = [this](uint8_t k, const TControllerRec& c, const TControllerCommand& f) {
      return Iec_Command_Take_Rule(state, k, c, f, false);
    };
    const TCommandTake take = conc::Take_Command(ch, Command_Busy_Seconds, rule);
    if (take.Taken.Slot == 0) return false;
    Begin_Taken_Command(state, take.Taken);
    const size_t n = Build_Request(*thread, state, take.Taken.Slot);
    const auto& sent = thread->Send_Buffers[take.Taken.Slot];
    testing_support::Slave_Request r;
    EXPECT_TRUE(station.Read_Request(std::span<const uint8_t>(sent.data(), n), r));
    held.push_back(station.Answers(r, {}, {}));
    return true;
  }

  // The station sends the next answer it holds for its `k`th command
  // (counted from 0 in the order it got them): its confirmation first,
  // then its termination.
  void Station_Answers(size_t k) {
    ASSERT_LT(k, held.size());
    ASSERT_FALSE(held[k].empty());
    const std::optional<conc::Asdu> a = conc::Asdu::Of(held[k].front());
    held[k].erase(held[k].begin());
    ASSERT_TRUE(a.has_value());
    Process_User_Data(*thread, state, Iec104_Link_Address, *a, 1);
  }

  // Command k given, taken and confirmed by the station.
  void Confirmed(int32_t ioa, uint8_t dco, uint8_t originator) {
    Give(ioa, dco, originator);
    ASSERT_TRUE(Request_Turn());
    Station_Answers(held.size() - 1);
  }

  // Every command answer the centre has got, in order: address, cause,
  // originator, command octet.
  struct Centre_Answer {
    int32_t Address;
    uint8_t Cause;
    uint8_t Originator;
    uint8_t Octet;
    friend bool operator==(const Centre_Answer&, const Centre_Answer&) = default;
    friend void PrintTo(const Centre_Answer& a, std::ostream* os) {
      *os << '{' << a.Address << ", cause " << int(a.Cause) << ", originator " << int(a.Originator) << ", octet "
          << int(a.Octet) << '}';
    }
  };
  void Keep_Answer() {
    const auto a = centre->Asdu();
    if (a.size() == 10 && a[0] == 46)
      answers.push_back({a[6] | a[7] << 8 | a[8] << 16, static_cast<uint8_t>(a[2] & 0x7F), a[3], a[9]});
    else if (!a.empty())
      ADD_FAILURE() << "not a command's answer, " << a.size() << " octets of type " << int(a[0]);
    centre->Clear_Answer();
  }
  std::vector<Centre_Answer> Answers() {
    for (int i = 0; i < 32 && centre->Build_Event_Response(); ++i) Keep_Answer();
    return std::exchange(answers, {});
  }

  testing_support::Station_Asdus station{testing_support::Slave_Config{1, 1, 2, 3, 2, false}};
  std::vector<std::vector<std::vector<uint8_t>>> held;  // each command's answers the station holds
  std::unique_ptr<IecUpperSession> centre;
  std::vector<Centre_Answer> answers;
  std::vector<std::string> log;
};

constexpr uint8_t Negative_Con = Act_Con | Negative;

// Nine commands to nine objects of the station: eight are confirmed and
// wait for their ends, which the station sends later, in another order.
// The ninth finds every place of the station taken: it is refused at once
// (nothing is closed to let it in), and once an end has freed a place it
// is taken as any other. Each command ends with its own termination, under
// its own address and originator.
TEST_F(Iec104StationCommands, NineCommandsToNineObjectsEachEndWithTheirOwnTermination) {
  for (uint8_t k = 0; k < 8; ++k) {
    Confirmed(First_Centre_Ioa + k, On, static_cast<uint8_t>(k + 1));
    EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa + k, Act_Con, uint8_t(k + 1), On}}));
  }
  Give(First_Centre_Ioa + 8, On, 9);
  EXPECT_FALSE(Request_Turn()) << "the station owes eight ends";
  log.clear();
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa + 8, Negative_Con, 9, On}}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("5008 from channel 1 to channel 1, station 1, object 5008: refused, its station awaits the "
                        "ends of as many commands as it may"),
            std::string::npos)
      << log[0];
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0) << "refused before it went out";

  // The first end frees a place: the ninth, given again, goes.
  Station_Answers(7);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa + 7, Act_Term, 8, On}}));
  Confirmed(First_Centre_Ioa + 8, On, 10);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa + 8, Act_Con, 10, On}}));
  for (size_t k : {size_t{8}, size_t{0}, size_t{3}, size_t{1}, size_t{6}, size_t{2}, size_t{5}, size_t{4}}) {
    Station_Answers(k);
    const int32_t ioa = First_Centre_Ioa + static_cast<int32_t>(k);
    EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{ioa, Act_Term, uint8_t(k == 8 ? 10 : k + 1), On}}))
        << "the end of command " << k;
  }
  EXPECT_TRUE(Answers().empty());
}

// Ten commands to one object, ON and OFF in turn: eight are confirmed; the
// ninth is refused at once; the station ends the first, the tenth goes and
// is confirmed; then the station ends the others in the order it took
// them. Each end goes to its own command, with its own octet and
// originator, when the station ended that command: none early, none lost.
TEST_F(Iec104StationCommands, TenCommandsToOneObjectEachEndWithTheirOwnTermination) {
  const auto octet = [](int k) { return k % 2 == 0 ? On : Off; };
  for (int k = 0; k < 8; ++k) {
    Confirmed(First_Centre_Ioa, octet(k), static_cast<uint8_t>(k + 1));
    EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, uint8_t(k + 1), octet(k)}}));
  }
  Give(First_Centre_Ioa, octet(8), 9);
  EXPECT_FALSE(Request_Turn());
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Negative_Con, 9, octet(8)}}));
  Station_Answers(0);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Term, 1, octet(0)}}));
  Confirmed(First_Centre_Ioa, octet(9), 10);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, 10, octet(9)}}));
  for (size_t k = 1; k < held.size(); ++k) {
    const uint8_t originator = k == 8 ? 10 : static_cast<uint8_t>(k + 1);
    const uint8_t dco = octet(k == 8 ? 9 : static_cast<int>(k));
    EXPECT_TRUE(Answers().empty()) << "nothing ends before the station ends it";
    Station_Answers(k);
    EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Term, originator, dco}}));
  }
}

// A command whose end has not come 120 s after its confirmation is closed
// for its control centre (nothing more is sent: it may still be carried
// out). A second command to the object goes, is confirmed; the station's
// late end of the first is the first's, told to nobody, and the second's
// own end is the second's. The place of a closed command goes after
// Owed_End_Seconds: an end that comes later still is the next command's.
TEST_F(Iec104StationCommands, ATerminationAfterItsWaitGoesToNoOtherCommand) {
  Confirmed(First_Centre_Ioa, On, 1);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, 1, On}}));
  Failure_Tick = Failure_Tick.load() + Termination_Wait_Seconds;
  Close_Overdue_Ends(*thread, state);
  log.clear();
  EXPECT_TRUE(Answers().empty()) << "no end is invented";
  EXPECT_EQ(log, (std::vector<std::string>{"IEC UP command type 46 at address 5000 from channel 1 to channel 1, "
                                           "station 1, object 5000: confirmed, its end not told"}));

  Confirmed(First_Centre_Ioa, Off, 2);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, 2, Off}}));
  Station_Answers(0);  // the first's end, late
  EXPECT_TRUE(Answers().empty()) << "the first's late end is nobody's answer";
  Station_Answers(1);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Term, 2, Off}}));
}

// While one command waits for its station's confirmation and another for
// its end, the program stops: the master's end tells each requester what
// is known, and the control centre gets nothing it cannot know (neither a
// negative confirmation nor a negative termination). Each command has one
// line in the log, whether its session looked at their answers while it
// delivered the rest or ended at once.
class StopWithOpenCommands : public Iec104StationCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(StopWithOpenCommands, TellsEachOnlyWhatIsKnown) {
  const bool looked = GetParam();
  Confirmed(First_Centre_Ioa, On, 1);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, 1, On}}));
  Give(First_Centre_Ioa + 1, Off, 2);
  ASSERT_TRUE(Request_Turn());  // its execute went out; the station has not confirmed it
  log.clear();
  End_Commands_At_Stop(*thread, state);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  if (looked) {
    EXPECT_TRUE(Answers().empty());
  }
  for (const std::string& line : centre->Close_Commands_At_Stop()) log.push_back(line);
  EXPECT_TRUE(Answers().empty());
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "IEC UP command type 46 at address 5000 from channel 1 to channel 1, station 1, object 5000: "
                     "confirmed, its end not received before the stop",
                     "IEC UP command type 46 at address 5001 from channel 1 to channel 1, station 1, object 5001: "
                     "sent, not confirmed by the station before the stop"}));
}

INSTANTIATE_TEST_SUITE_P(Table, StopWithOpenCommands, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "looked_while_delivering" : "ended_at_once");
                         });

// A command its station's channel took, and one no thread took, when the
// session ends with the program (no master said anything of them): the
// first's line says it went out unconfirmed, the second is withdrawn and
// never goes.
TEST_F(Iec104StationCommands, AtTheSessionsEndACommandNoThreadTookIsWithdrawn) {
  Give(First_Centre_Ioa, On, 1);
  log.clear();
  const std::vector<std::string> lines = centre->Close_Commands_At_Stop();
  EXPECT_EQ(lines, (std::vector<std::string>{"IEC UP command type 46 at address 5000 from channel 1 to channel 1, "
                                             "station 1, object 5000: not sent before the stop"}));
  EXPECT_EQ(Channels[1].Request.load(), 0);
  EXPECT_FALSE(Request_Turn()) << "withdrawn, it never goes";
}

// The station's answer wakes the IEC 104 channels that send, as a change
// does: its control centre gets it at once, not at the channel's next
// turn.
TEST_F(Iec104StationCommands, AStationsAnswerWakesTheChannelsThatSend) {
  platform::Interruptible_Delay channel_delay;
  Watch_Event_Ring(&channel_delay);
  Give(First_Centre_Ioa, On, 1);
  ASSERT_TRUE(Request_Turn());
  Station_Answers(0);
  // A wait that no signal ends lasts until the guard's stop, long after.
  std::stop_source guard;
  std::jthread limit([&guard](std::stop_token own) {
    platform::Interruptible_Delay d;
    d.Wait(own, testing_support::Scaled(std::chrono::seconds(60)));
    guard.request_stop();
  });
  EXPECT_TRUE(channel_delay.Wait(guard.get_token(), std::chrono::hours(1))) << "not woken by the confirmation";
  Unwatch_Event_Ring(&channel_delay);
  EXPECT_EQ(Answers(), (std::vector<Centre_Answer>{{First_Centre_Ioa, Act_Con, 1, On}}));
}

TEST_F(StationCommands, AStationNotInContactGetsItsCommandRefusedAtOnce) {
  Channels[1].Controllers[1].State = State_Link_Down;
  Give(5000);
  TControllerRec& c = Channels[1].Controllers[1];
  Drop_Command_Request(Channels[1], c, TCommandEnd::Not_In_Contact);
  EXPECT_EQ(Answers(), (std::vector<Answer>{{Act_Con | Negative, 5000}}));
}

// One line for each command and how it ended, naming the channels, the
// station and the object.
struct Log_Case {
  const char* Name;
  uint8_t Station_Cause;  // 0: the station says nothing and the time runs out
  const char* Ending;
};

void PrintTo(const Log_Case& c, std::ostream* os) { *os << c.Name; }

class CommandLogLines : public StationCommands, public ::testing::WithParamInterface<Log_Case> {};

TEST_P(CommandLogLines, NameTheCommandAndHowItEnded) {
  const Log_Case& c = GetParam();
  Give(5000);
  Take_And_Send(1);
  if (c.Station_Cause != 0) {
    Station_Says(1, c.Station_Cause);
    if (c.Station_Cause == Act_Con) Station_Says(1, Act_Term);
  } else {
    Channels[1].Command_Busy = 1;
    ASSERT_TRUE(Channels[1].Command_Busy.Count_Down_Expired());
    Expire_Running_Command(Channels[1]);
  }
  log.clear();
  Answers();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::string("IEC UP command type 46 at address 5000 from channel 1 to channel 1, station 1, object "
                                "5000: ") +
                        c.Ending);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLogLines,
    ::testing::Values(Log_Case{"carried_out", Act_Con, "carried out"},
                      Log_Case{"refused", Act_Con | Negative, "refused by the station"},
                      Log_Case{"timed_out", 0, "not answered in time, dropped"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc::station_session
