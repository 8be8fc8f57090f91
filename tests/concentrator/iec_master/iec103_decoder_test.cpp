#include "concentrator/iec_master/iec103_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/iec_request_rules.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/value_marks.h"
#include "iec_unit_fixture.h"
#include "support/temp_dir.h"
#include "support/written_command.h"

namespace conc {
namespace {

constexpr uint8_t Fun = 160;  // function type of the relay (address low octet)

std::vector<uint8_t> Float_Bytes(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, 4);
  return {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24)};
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Iec103Decoding : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    Channels[1].Controllers[1].Prot_Ver = 103;
    Make_Thread();
    Channels[1].Controllers[1].State = State_In_Contact;
    Set_Time({2024, 4, 3, 3, 14, 5, 30, 0});
  }
  // An ASDU of the relay at common address 1: type, VSQ, cause, then the
  // information (function type, information number, elements).
  void Relay(uint8_t type, uint8_t vsq, uint8_t cause, const std::vector<uint8_t>& info, uint8_t slot = 1,
             uint8_t common = 1) {
    std::vector<uint8_t> data{type, vsq, cause, common};
    data.insert(data.end(), info.begin(), info.end());
    Process_User_Data(*thread, state, 1, *Asdu::Of(data), slot);
  }
  // The command ON of the relay's object at information number 9 (BO_D_E),
  // taken by the thread and built: its frame's length.
  size_t Send_General_Command() {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = Fun | (9 << 8);
    c.Command_Value = 1;
    c.Pending_Command = 34;
    Channels[1].Command_Busy = 10;
    Note_Taken_Command(state, 1, testing_support::Written_Command(c));
    return Build_General_Command(*thread, state);
  }
  // A private double command (ON) to the relay's object at information
  // number 9, sent and not yet answered.
  TControllerRec& Open_Double_Command() {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = Fun | (9 << 8);
    c.Pending_Command = 33;
    Channels[1].Command_Busy = 10;
    Note_Taken_Command(state, 1, testing_support::Written_Command(c));
    state.Last_Command_Controller = 1;
    state.Last_Command_Type = 46;
    state.Last_Command_Qualifier = 2;
    state.Last_Command_Element = {{2}, 1};
    return c;
  }
  int32_t Relay_Object(int32_t id, TObjectType type, uint8_t inf, int32_t qualifier = 0) {
    TObjectRec o = Object(id, type, TRoutingCode::Iec_To_Iec);
    o.Source_Controller = 1;
    o.Source_Address = Fun | (inf << 8);
    o.Command_Qualifier = qualifier;
    o.Scale_Min = 0;
    o.Scale_Max = 1;
    return Add_Object(o);
  }
};

const std::vector<uint8_t> Time_Valid{0x10, 0x27, 5, 14};       // 10.000 s, 14:05
const std::vector<uint8_t> Time_Bad_Msec{0x60, 0xEA, 5, 14};     // 60.000 ms

struct TypeCase {
  const char* name;
  uint8_t type;
  uint8_t cause;
  TObjectType object_type;
  std::vector<uint8_t> body;
  double value;
  uint8_t kind;
  uint8_t slot_cause;
  uint16_t quality;
  uint8_t time_source;
};

class Iec103Types : public Iec103Decoding, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(Iec103Types, StoreValueKindCauseQualityAndTime) {
  const TypeCase& c = GetParam();
  // Measurands always come as a sequence: the object takes its position.
  const int32_t n = Relay_Object(1, c.object_type, 7, c.type == 3 || c.type == 9 ? 1 : 0);
  Relay(c.type, 0x81, c.cause, Cat({Fun, 7}, c.body));
  const TObjectRec& o = At(n);
  ASSERT_EQ(o.Valid, 1);
  EXPECT_DOUBLE_EQ(Value(n), c.value);
  EXPECT_EQ(o.Slot_Type[o.Slot], c.kind);
  EXPECT_EQ(o.Value_Type, c.kind);
  EXPECT_EQ(o.Slot_Cause[o.Slot], c.slot_cause);
  EXPECT_EQ(Quality(n), c.quality);
  EXPECT_EQ(o.Times[o.Slot].Source, c.time_source);
}

INSTANTIATE_TEST_SUITE_P(
    Types, Iec103Types,
    ::testing::Values(
        TypeCase{"t1_spontaneous", 1, 1, TObjectType::BI, Cat(Cat({2}, Time_Valid), {0}), 2, 4, 3, 0, Time_Source_Device},
        // An interrogated point is stored as a station's: its first value
        // is a change, whatever cause it came with.
        TypeCase{"t1_interrogation", 1, 9, TObjectType::BI, Cat(Cat({1}, Time_Valid), {0}), 1, 3, 3, 0, Time_Source_Local},
        TypeCase{"t1_bad_milliseconds", 1, 1, TObjectType::BI, Cat(Cat({2}, Time_Bad_Msec), {0}), 2, 4, 3, 0, Time_Source_Doubtful},
        TypeCase{"t2_relative_time", 2, 1, TObjectType::BI, Cat(Cat({1, 0, 0, 0, 0}, Time_Valid), {0}), 1, 4, 3, 0, Time_Source_Device},
        TypeCase{"t4_fault_value", 4, 1, TObjectType::AI, Cat(Cat(Float_Bytes(12.5f), {0, 0, 0, 0}), Time_Valid), 12.5, 14, 3, 0, Time_Source_Device},
        TypeCase{"t9_measurand", 9, 2, TObjectType::AI, {0x00, 0x40}, 0.5, 9, 1, 0, Time_Source_Local},
        // Overflow is OV, error IV of the quality descriptor that goes up.
        TypeCase{"t9_overflow", 9, 2, TObjectType::AI, {0x01, 0x40}, 0.5, 9, 1, 0x01, Time_Source_Local},
        TypeCase{"t9_error", 9, 2, TObjectType::AI, {0x02, 0x40}, 0.5, 9, 1, 0x80, Time_Source_Local},
        TypeCase{"t9_overflow_and_error", 9, 2, TObjectType::AI, {0x03, 0x40}, 0.5, 9, 1, 0x81, Time_Source_Local},
        TypeCase{"t3_error", 3, 2, TObjectType::AI, {0x02, 0x40}, 0.5, 9, 1, 0x80, Time_Source_Local},
        TypeCase{"t20_command_state", 20, 1, TObjectType::BO_D_SE, {2}, 2, 46, 3, 1, Time_Source_Local},
        // A point's quality is the relay's own octet, never its cause: a
        // cause of 11 once went up as reserved bits 0x08 of the DIQ, and
        // bit 3 kept the change from going up at all.
        TypeCase{"t65_single", 65, 1, TObjectType::BI, {1}, 2, 1, 3, 0, Time_Source_Local},
        TypeCase{"t65_single_invalid", 65, 1, TObjectType::BI, {0x81}, 2, 1, 3, 0x80, Time_Source_Local},
        TypeCase{"t66_single_timed_cyclic", 66, 2, TObjectType::BI, Cat({0}, Time_Valid), 1, 1, 3, 0, Time_Source_Device},
        TypeCase{"t67_double", 67, 11, TObjectType::BI, {2}, 2, 3, 3, 0, Time_Source_Local},
        TypeCase{"t67_double_not_topical", 67, 12, TObjectType::BI, {0x42}, 2, 3, 3, 0x40, Time_Source_Local},
        TypeCase{"t68_double_timed", 68, 1, TObjectType::BI, Cat({1}, Time_Valid), 1, 4, 3, 0, Time_Source_Device},
        TypeCase{"t79_counter", 79, 1, TObjectType::II, {100, 0, 0, 0, 0}, 100, 15, 3, 0, Time_Source_Local},
        // The sequence octet is a station's: sequence number, CY, CA and IV
        // as the relay set them (once only IV was kept).
        TypeCase{"t79_counter_whole_sequence_octet", 79, 1, TObjectType::II, {100, 0, 0, 0, 0xEB}, 100, 15, 3, 0xEB,
                 Time_Source_Local}),
    [](const auto& info) { return std::string(info.param.name); });

// The relay's four-octet time has no date: it takes the one that puts it
// at or just before its arrival. Found by testers: an event of 23:59:59.9
// read at 00:00:00.1 was dated the next day.
TEST_F(Iec103Decoding, ARelayTimeReadAfterMidnightIsOfTheDayBefore) {
  const int32_t n = Relay_Object(1, TObjectType::BI, 7);
  Set_Time({2024, 4, 4, 4, 0, 0, 0, 100});
  Relay(1, 0x81, 1, {Fun, 7, 2, 0xFC, 0xE9, 59, 0x80 | 23, 0});  // ON at 23:59:59.900, summer time
  EXPECT_EQ(At(n).Times[At(n).Slot], (TTimeTag{59900, 59, 23, 3, 4, 24, Time_Source_Device, true}));
}

// A relay's interrogated point is stored as a station's: one that changes
// the object (its value, its quality, or gives it its first value, which
// the control centres were told is not topical) goes up as a spontaneous
// change, one that repeats what the object holds as periodic.
TEST_F(Iec103Decoding, AnInterrogatedPointThatChangesTheObjectIsSpontaneous) {
  const int32_t n = Relay_Object(1, TObjectType::BI, 7);
  auto interrogated = [&](uint8_t dpi) {
    Relay(1, 0x81, 9, Cat(Cat({Fun, 7, dpi}, Time_Valid), {0}));
    return At(n).Slot_Cause[At(n).Slot];
  };
  EXPECT_EQ(interrogated(2), iec_cot::Spontaneous) << "the first value";
  EXPECT_EQ(interrogated(2), iec_cot::Periodic) << "the same value";
  EXPECT_EQ(interrogated(1), iec_cot::Spontaneous) << "a change";
  Decoded_Mark failed;
  failed.Object = n;
  Store_Mark(failed);
  ASSERT_EQ(Quality(n), Quality_Not_Topical);
  EXPECT_EQ(interrogated(1), iec_cot::Spontaneous) << "not topical no more";
}

TEST_F(Iec103Decoding, AMeasurandSequenceFeedsTheObjectsByPosition) {
  std::array<int32_t, 5> n{};
  for (int q = 4; q >= 1; --q) n[q] = Relay_Object(q, TObjectType::AI, 148, q);
  // VSQ 0x04: bit 7 clear, but measurands are a sequence anyway.
  Relay(9, 0x04, 2, {Fun, 148, 0x00, 0x08, 0x00, 0x10, 0x00, 0x20, 0x00, 0x40});
  EXPECT_DOUBLE_EQ(Value(n[1]), 0.0625);
  EXPECT_DOUBLE_EQ(Value(n[2]), 0.125);
  EXPECT_DOUBLE_EQ(Value(n[3]), 0.25);
  EXPECT_DOUBLE_EQ(Value(n[4]), 0.5);
}

TEST_F(Iec103Decoding, AFaultValueAboveAHundredForAType11ObjectTakesNoSlot) {
  const int32_t n = Relay_Object(1, TObjectType::AI_D, 7);
  Relay(4, 0x81, 1, Cat(Cat({Fun, 7}, Float_Bytes(50.f)), Cat({0, 0, 0, 0}, Time_Valid)));
  const uint8_t slot = At(n).Slot;
  const auto upper = At(n).Upper_Slot;
  Relay(4, 0x81, 1, Cat(Cat({Fun, 7}, Float_Bytes(150.f)), Cat({0, 0, 0, 0}, Time_Valid)));
  EXPECT_EQ(At(n).Slot, slot);
  EXPECT_EQ(At(n).Upper_Slot, upper);
  EXPECT_DOUBLE_EQ(Value(n), 50.0);
}

TEST_F(Iec103Decoding, ACyclicMeasurandInsideItsDeadBandTakesNoSlot) {
  const int32_t n = Relay_Object(1, TObjectType::AI, 148, 1);
  Relay(9, 0x81, 2, {Fun, 148, 0x00, 0x40});
  const uint8_t slot = At(n).Slot;
  Relay(9, 0x81, 2, {Fun, 148, 0x80, 0x40});  // 0.504: within 0.02
  EXPECT_EQ(At(n).Slot, slot);
  Relay(9, 0x81, 1, {Fun, 148, 0x80, 0x40});  // not cyclic: no dead band
  EXPECT_NE(At(n).Slot, slot);
}

// The relay's answer to a private command goes to that command's own
// answer; a report of it done (cause 67) before its acknowledgement
// answers it and leaves it open for the acknowledgement.
struct AckCase {
  const char* name;
  uint8_t cause;
  uint8_t dco;
  int16_t result;  // the command's answer
  bool finished;
};

class Iec103CommandAcks : public Iec103Decoding, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Iec103CommandAcks, ReportTheRelaysAnswer) {
  Relay_Object(1, TObjectType::BO_D_SE, 9);
  const int16_t ticket = Claim_Command_Answer();
  Channels[1].Controllers[1].Command_Ticket = ticket;
  Open_Double_Command();
  Relay(46, 0x81, GetParam().cause, {Fun, 9, GetParam().dco});
  EXPECT_EQ(Command_Result(ticket), GetParam().result);
  EXPECT_EQ(Channels[1].Command_Busy.load() == 0, GetParam().finished);
}

INSTANTIATE_TEST_SUITE_P(Causes, Iec103CommandAcks,
                         ::testing::Values(AckCase{"positive", 20, 2, Command_Sent, true},
                                           AckCase{"negative_is_failed", 21, 2, Command_Failed, true},
                                           AckCase{"cause_67_done", 67, 2, Command_Done, false},
                                           AckCase{"other_octet_stays_open", 20, 1, Command_Idle, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The relay ends its private commands to one object in the order it took
// them: a report of one done goes to the oldest acknowledged command of
// that object, also while a newer one is open. A command the relay reports
// done before it acknowledges it is answered by that report, and waits for
// nothing after the acknowledgement.
TEST_F(Iec103Decoding, DoneReportsEndTheCommandsOfAnObjectInTurn) {
  Relay_Object(1, TObjectType::BO_D_SE, 9);
  std::array<int16_t, 3> ticket{};
  for (int16_t& t : ticket) t = Claim_Command_Answer();
  const auto open = [&](int16_t t) {
    Channels[1].Controllers[1].Command_Ticket = t;
    Open_Double_Command();
  };
  open(ticket[0]);
  Relay(46, 0x81, 20, {Fun, 9, 2});
  open(ticket[1]);
  Relay(46, 0x81, 67, {Fun, 9, 2});
  EXPECT_EQ(Command_Result(ticket[0]), Command_Done);
  EXPECT_EQ(Command_Result(ticket[1]), Command_Idle) << "the first command's end";
  Relay(46, 0x81, 20, {Fun, 9, 2});
  EXPECT_EQ(Command_Result(ticket[1]), Command_Sent);
  Relay(46, 0x81, 67, {Fun, 9, 2});
  EXPECT_EQ(Command_Result(ticket[1]), Command_Done);

  open(ticket[2]);
  Relay(46, 0x81, 67, {Fun, 9, 2});
  EXPECT_EQ(Command_Result(ticket[2]), Command_Done);
  EXPECT_NE(Channels[1].Command_Busy.load(), 0) << "open for its acknowledgement";
  Relay(46, 0x81, 20, {Fun, 9, 2});
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_EQ(Command_Result(ticket[2]), Command_Done);
  for (const Iec_Awaited_End& e : state.Ctl[1].Awaited_Ends) EXPECT_EQ(e.Type, 0) << "nothing waits";
}

// A relay's refusal or report of a private command names its command by
// its address: one of another command object (an earlier command, answered
// after its time) must neither end nor report the command that is open.
struct Foreign_Ack_Case {
  const char* Name;
  uint8_t Cause;
};

void PrintTo(const Foreign_Ack_Case& c, std::ostream* os) { *os << c.Name; }

class Iec103ForeignCommandAcks : public Iec103Decoding, public ::testing::WithParamInterface<Foreign_Ack_Case> {};

TEST_P(Iec103ForeignCommandAcks, LeaveTheOpenCommandOpen) {
  Relay_Object(1, TObjectType::BO_D_SE, 9);
  Relay_Object(2, TObjectType::BO_D_SE, 10);
  TControllerRec& c = Open_Double_Command();
  Relay(46, 0x81, GetParam().Cause, {Fun, 10, 2});  // the object at information number 10
  EXPECT_EQ(c.Pending_Command.load(), 33);
  EXPECT_NE(Channels[1].Command_Busy.load(), 0);
  EXPECT_EQ(state.Command_Controller, 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, Iec103ForeignCommandAcks,
                         ::testing::Values(Foreign_Ack_Case{"negative", 21}, Foreign_Ack_Case{"done", 67}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec103Decoding, DisturbanceOrdersGoOnlyToTheRelayThatAnnouncedThem) {
  Add_Controller(2, 2, 2);
  Channels[1].Controllers[2].Prot_Ver = 103;
  Make_Thread();
  Relay(26, 0x81, 31, {Fun, 0, 0, 0, 0, 0, 0, 0}, 1, 2);  // relay 2: ready for disturbance data
  EXPECT_EQ(state.Dr_Request, 1);
  size_t n = Build_Request(*thread, state, 1);
  EXPECT_NE(thread->Send_Buffers[1][6], 24) << n;  // relay 1 is only polled
  EXPECT_EQ(state.Dr_Request, 1);
  n = Build_Request(*thread, state, 2);
  const auto& f = thread->Send_Buffers[2];
  ASSERT_GT(n, 10u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + static_cast<std::ptrdiff_t>(n) - 2),
            (std::vector<uint8_t>{24, 0x81, 31, 2, Fun, 0, 2, 1, 0, 0}));
  EXPECT_EQ(state.Dr_Request, 0);
}

// A relay confirms no interrogation: its termination ends both the wait
// for it and the interrogation.
TEST_F(Iec103Decoding, TheInterrogationTerminationEndsTheInterrogation) {
  state.Ctl[1].Gi_Sent = 1;
  state.Ctl[1].Gi_Running = 1;
  Relay(8, 0x81, 10, {255, 0, 0});
  EXPECT_EQ(state.Ctl[1].Gi_Sent, 0);
  EXPECT_EQ(state.Ctl[1].Gi_Running, 0);
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 1);
}

TEST_F(Iec103Decoding, TagsAreDecodedAsDoublePointsAndTruncatedTagsKeepWhatCame) {
  const int32_t a = Relay_Object(1, TObjectType::BI, 20);
  const int32_t b = Relay_Object(2, TObjectType::BI, 21);
  // FUN INF, FAN 2, NOT 3 (announced), TAP 2, then only two whole tags.
  Relay(29, 0x81, 31, {Fun, 0, 1, 0, 3, 0, 0, Fun, 20, 2, Fun, 21, 1, Fun});
  EXPECT_DOUBLE_EQ(Value(a), 2);
  EXPECT_DOUBLE_EQ(Value(b), 1);
  EXPECT_EQ(At(a).Slot_Quality[At(a).Slot], 0);
}

// A relay names itself after every reset of its link, at a restart and at
// power-on (type 5): function type 255 and the information number of the
// occasion, the compatibility level, eight characters of the maker and
// four octets of its software. It is logged as the relay's identification,
// not as an ASDU of an unknown type or cause.
struct Identification_Case {
  const char* Name;
  uint8_t Cause;
  uint8_t Inf;
  // The relay lost what it would have said meanwhile: it is interrogated.
  bool Interrogated;
};

// The relay's ASDUs with the log they write.
class Iec103Logged : public Iec103Decoding {
 protected:
  std::string Log() {
    gui.Run_Pending();
    return dir.Read("cs_log.txt");
  }
  testing_support::TempDir dir;
};

class Iec103Identification : public Iec103Logged, public ::testing::WithParamInterface<Identification_Case> {};

TEST_P(Iec103Identification, IsLoggedWithItsText) {
  Settings.data_path = dir.path().string() + "/";
  Settings.log_level = 2;
  Relay(5, 0x81, GetParam().Cause, {255, GetParam().Inf, 2, 'R', 'E', 'L', 'A', 'Y', ' ', '7', ' ', 1, 2, 0x0A, 0xFF});
  const std::string log = Log();
  EXPECT_NE(log.find("IEC 103 relay identification \"RELAY 7\", software 01 02 0A FF, compatibility level 2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(":   1 - " + std::to_string(GetParam().Cause)), std::string::npos) << "controller and cause: " << log;
  EXPECT_EQ(log.find("unknown type"), std::string::npos) << log;
  EXPECT_EQ(log.find("unexpected cause"), std::string::npos) << log;
}

// A relay that names itself for a restart, a power-on or a reset of its
// communication unit (a relay that restarted too quickly for an outage to
// be noticed) owes an interrogation, outside this master's set-up of it
// and during it alike: there the set-up's own interrogation, which has yet
// to go out, is that one (RequestBuilders.TheSetUpsInterrogationIsTheOneOwed).
TEST_P(Iec103Identification, AskForAnInterrogation) {
  const std::vector<uint8_t> info{255, GetParam().Inf, 2, 'R', 'E', 'L', 'A', 'Y', ' ', '7', ' ', 1, 2, 0x0A, 0xFF};
  for (const uint8_t setting_up : {0, 1}) {
    SCOPED_TRACE(setting_up ? "during the set-up" : "outside the set-up");
    state.Ctl[1].Gi_Due = 0;
    state.Ctl[1].Init_Pending = setting_up;
    Relay(5, 0x81, GetParam().Cause, info);
    EXPECT_EQ(state.Ctl[1].Gi_Due, GetParam().Interrogated ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Occasions, Iec103Identification,
                         ::testing::Values(Identification_Case{"reset_of_the_frame_count_bit", 3, 2, false},
                                           Identification_Case{"reset_of_the_communication_unit", 4, 3, true},
                                           Identification_Case{"start", 5, 4, true},
                                           Identification_Case{"power_on", 6, 5, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The relay's clock answer (type 6, cause 8) is logged with its time as a
// clock shows it: hours, minutes, seconds and milliseconds, with its
// invalid and summer-time marks, and the relay it came from (a line may
// hold several).
struct Clock_Text_Case {
  const char* Name;
  std::vector<uint8_t> Time;  // CP56: milliseconds of the minute, minute, hour, day, month, year
  const char* Text;
};

class Iec103ClockText : public Iec103Logged, public ::testing::WithParamInterface<Clock_Text_Case> {};

TEST_P(Iec103ClockText, IsLoggedAsAClockShowsIt) {
  Settings.data_path = dir.path().string() + "/";
  Settings.log_level = 2;
  Channels[1].Controllers[1].Comment = "Relay 7";
  Relay(6, 0x81, 8, Cat({255, 0}, GetParam().Time));
  const std::string log = Log();
  const TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_NE(log.find(std::string("Time_message from RTU, Cause 8 - ") + GetParam().Text + "from controller " +
                     std::to_string(c.Number) + " (Relay 7) of channel " + std::to_string(Channels[1].Number) +
                     ", link address " + std::to_string(c.Link_Addr) + "\r\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Times, Iec103ClockText,
    ::testing::Values(Clock_Text_Case{"afternoon", {0x0E, 0x22, 18, 19, 3, 4, 24}, "3.4.24 19:18:08.718 "},
                      Clock_Text_Case{"early_morning", {0x09, 0x00, 5, 7, 3, 4, 24}, "3.4.24 07:05:00.009 "},
                      Clock_Text_Case{"last_millisecond_of_the_day", {0x5F, 0xEA, 59, 23, 3, 4, 24},
                                      "3.4.24 23:59:59.999 "},
                      Clock_Text_Case{"summer_time", {0x10, 0x27, 5, 14 | 0x80, 3, 4, 24}, "3.4.24 14:05:10.000 SU "},
                      Clock_Text_Case{"invalid", {0x10, 0x27, 5 | 0x80, 14, 3, 4, 24}, "3.4.24 14:05:10.000 IV "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Iec103Identification, ACutIdentificationIsLoggedAsTruncated) {
  Settings.data_path = dir.path().string() + "/";
  Relay(5, 0x81, 4, {255, 3, 2, 'R', 'E', 'L'});
  const std::string log = Log();
  EXPECT_NE(log.find(" cut short: "), std::string::npos) << log;
  EXPECT_EQ(log.find("identification"), std::string::npos) << log;
}

// Each general command carries a return information identifier of its
// own, which the relay's acknowledgement must give back.
TEST_F(Iec103Decoding, AGeneralCommandFrameCarriesDcoAndItsOwnRii) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.Command_Address = Fun | (9 << 8);
  c.Command_Value = 1;
  c.Pending_Command = 33;
  Note_Taken_Command(state, 1, testing_support::Written_Command(c));
  auto frame = [&] {
    const size_t n = Build_General_Command(*thread, state);
    const auto& f = thread->Send_Buffers[1];
    return std::vector<uint8_t>(f.begin() + 6, f.begin() + static_cast<std::ptrdiff_t>(n) - 2);
  };
  const std::vector<uint8_t> first = frame();
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end() - 1), (std::vector<uint8_t>{20, 0x81, 20, 1, Fun, 9, 2}));
  EXPECT_EQ(first.back(), state.Last_Command_Rii);
  EXPECT_EQ(state.Last_Command_Type, 20);
  EXPECT_EQ(state.Last_Command_Qualifier, 2);
  const std::vector<uint8_t> second = frame();
  EXPECT_NE(second.back(), first.back());
  EXPECT_EQ(second.back(), state.Last_Command_Rii);
}

// The relay answers a general command with a time-tagged message of the
// command's function type and information number, cause 20 (done) or 21
// (refused), its return information identifier in the supplementary
// information. Only that answer, while the command is open, decides it.
struct General_Ack_Case {
  const char* Name;
  uint8_t Cause;
  uint8_t Inf;       // of the acknowledgement (the command's is 9)
  int Rii_Offset;    // added to the command's identifier
  bool Busy;         // the command is still within its time
  // expected
  int16_t Result;    // the controller's Pending_Command afterwards
  bool Finished;     // Command_Busy cleared
  double Echo;       // the command object's value (0: untouched; a refusal's goes into its current slot)
};

void PrintTo(const General_Ack_Case& c, std::ostream* os) { *os << c.Name; }

class Iec103GeneralCommandAcks : public Iec103Decoding, public ::testing::WithParamInterface<General_Ack_Case> {};

TEST_P(Iec103GeneralCommandAcks, DecideTheOpenCommand) {
  const General_Ack_Case& p = GetParam();
  const int32_t command = Relay_Object(1, TObjectType::BO_D_E, 9);
  const int32_t indication = Relay_Object(2, TObjectType::BI, 9);
  TControllerRec& c = Channels[1].Controllers[1];
  ASSERT_GT(Send_General_Command(), 0u);
  if (!p.Busy) Channels[1].Command_Busy = 0;
  const auto rii = static_cast<uint8_t>(state.Last_Command_Rii + p.Rii_Offset);
  Relay(1, 0x81, p.Cause, Cat(Cat({Fun, p.Inf, 2}, Time_Valid), {rii}));
  EXPECT_EQ(c.Pending_Command.load(), p.Result);
  EXPECT_EQ(Channels[1].Command_Busy.load() == 0, p.Finished || !p.Busy);
  EXPECT_EQ(state.Command_Controller == 0, p.Finished);
  EXPECT_DOUBLE_EQ(At(command).Valid ? Value(command) : 0, p.Echo);
  EXPECT_EQ(At(indication).Valid, 0) << "an acknowledgement is no indication";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Iec103GeneralCommandAcks,
    ::testing::Values(General_Ack_Case{"positive_is_done", 20, 9, 0, true, Command_Done, true, 2},
                      General_Ack_Case{"negative_is_failed", 21, 9, 0, true, Command_Failed, true, 2},
                      General_Ack_Case{"another_commands_identifier_is_ignored", 20, 9, -1, true, 34, false, 0},
                      General_Ack_Case{"another_address_is_ignored", 20, 10, 0, true, 34, false, 0},
                      General_Ack_Case{"after_its_time_is_ignored", 20, 9, 0, false, 34, false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A refused command's object keeps its value: the refusal goes into its
// current slot, nothing goes up as a new state.
TEST_F(Iec103Decoding, ARefusedGeneralCommandLeavesNoNewStateOnItsObject) {
  Connect_Upper_Server();
  const int32_t command = Relay_Object(1, TObjectType::BO_D_E, 9);
  ASSERT_GT(Send_General_Command(), 0u);
  const uint8_t slot = At(command).Slot;
  const int32_t ring = Object_Event_Write_Index;
  Relay(1, 0x81, 21, Cat(Cat({Fun, 9, 2}, Time_Valid), {state.Last_Command_Rii}));
  EXPECT_EQ(At(command).Slot, slot);
  EXPECT_EQ(Object_Event_Write_Index, ring);
  EXPECT_TRUE(upper->Read(1, 50).empty()) << "no frame to the upper server";
}

}  // namespace
}  // namespace conc
