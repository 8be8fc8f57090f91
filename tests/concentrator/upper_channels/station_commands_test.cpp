// A control centre's commands to two stations of one IEC 101 line, through
// the real upper session, the real command builder of the IEC master and
// its real decoders: each command is answered as its own station answered
// it, whatever the other station's command does meanwhile (its taking, its
// confirmation, its time running out), and two commands to different
// objects of one station are each answered by their own termination.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_index.h"
#include "station_session_fixture.h"

namespace conc::station_session {
namespace {

// The objects' addresses at the stations and at the control centre.
constexpr int32_t Station_Ioa = 600;
constexpr int32_t Other_Station_Ioa = 601;
constexpr uint8_t Act_Con = 7;
constexpr uint8_t Act_Term = 10;
constexpr uint8_t Negative = 0x40;

// What the control centre receives of the commands: cause and address.
struct Answer {
  uint8_t Cause;
  int32_t Address;
  friend bool operator==(const Answer&, const Answer&) = default;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << "{cause " << int(a.Cause) << ", " << a.Address << '}'; }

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

  // A station's answer to a double command ON, in its whole frame (link
  // and common address `slot`) through the master's answer check.
  void Station_Says(uint8_t slot, uint8_t cause, int32_t ioa = Station_Ioa) {
    const std::vector<uint8_t> asdu{iec_type::C_DC_NA_1, 1, cause, slot, static_cast<uint8_t>(ioa),
                                    static_cast<uint8_t>(ioa >> 8), 0x02};
    ASSERT_TRUE(Check_Answer(*thread, state, Variable(0x08, slot, asdu), slot));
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
