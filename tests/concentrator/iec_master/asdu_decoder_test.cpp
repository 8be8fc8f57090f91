#include "concentrator/iec_master/asdu_decoder.h"

#include <gtest/gtest.h>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/sarvo_image_services.h"
#include "iec_unit_fixture.h"
#include "platform/clock_setter.h"
#include "support/temp_dir.h"
#include "support/written_command.h"

namespace conc {
namespace {

// How many times `line` stands in `log`.
size_t Occurrences(const std::string& log, const std::string& line) {
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint8_t> Cp56_Valid{0x10, 0x27, 5, 14, 3, 4, 24};       // 10 s, 14:05, 3.4.24
const std::vector<uint8_t> Cp56_Invalid{0x10, 0x27, 0x85, 14, 3, 4, 24};

struct TypeCase {
  const char* name;
  uint8_t type;
  TObjectType object_type;
  std::vector<uint8_t> body;
  double value;
  uint16_t quality;
  uint8_t time_source;
};

class MonitorTypes : public IecUnitTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MonitorTypes, LandInTheImageWithValueQualityAndTimeFlag) {
  const auto& c = GetParam();
  const int32_t n = Add_Iec_Object(1, c.object_type, 300);
  const auto r = Decode(c.type, 3, 1, Cat({0x2C, 0x01}, c.body));
  EXPECT_EQ(r.Outcome, Asdu_Outcome::Complete);
  EXPECT_DOUBLE_EQ(Value(n), c.value);
  EXPECT_EQ(Quality(n), c.quality);
  EXPECT_EQ(At(n).Times[At(n).Slot].Source, c.time_source);
  EXPECT_EQ(At(n).Value_Type, c.type);
  EXPECT_EQ(At(n).Valid, 1);
  if (c.time_source != Time_Source_Local) {
    EXPECT_EQ(At(n).Times[At(n).Slot].Hour, 14);
    EXPECT_EQ(At(n).Times[At(n).Slot].Msec, 10000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorTypes,
    ::testing::Values(
        TypeCase{"single_point_on", 1, TObjectType::BI, {0x01}, 2, 0, Time_Source_Local},
        TypeCase{"double_point_not_topical", 3, TObjectType::BI, {0x42}, 2, 0x40, Time_Source_Local},
        TypeCase{"normalised_half", 9, TObjectType::AI, {0x00, 0x40, 0x00}, 0.5, 0, Time_Source_Local},
        TypeCase{"scaled_invalid", 11, TObjectType::AI, {0xD2, 0x04, 0x80}, 1234, 0x80, Time_Source_Local},
        TypeCase{"short_float", 13, TObjectType::AI, {0x00, 0x00, 0x48, 0x41, 0x00}, 12.5, 0, Time_Source_Local},
        TypeCase{"integrated_total", 15, TObjectType::II, {0x67, 0x12, 0x00, 0x00, 0x05}, 4711, 5, Time_Source_Local},
        TypeCase{"single_point_cp56", 30, TObjectType::BI, Cat({0x01}, Cp56_Valid), 2, 0, Time_Source_Device},
        TypeCase{"float_cp56_invalid_time", 36, TObjectType::AI, Cat({0x00, 0x00, 0x50, 0x40, 0x00}, Cp56_Invalid),
                 3.25, 0, Time_Source_Invalid},
        TypeCase{"float_not_a_number", 13, TObjectType::AI, {0x00, 0x00, 0xC0, 0x7F, 0x00}, 0, 0x80,
                 Time_Source_Local}),
    [](const auto& info) { return info.param.name; });

class AsduDecoding : public IecUnitTest {};

TEST_F(AsduDecoding, AnUnknownTypeAbandonsTheAsduAndKeepsWhatWasStored) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 300);
  ASSERT_EQ(Decode(1, 3, 1, {0x2C, 0x01, 0x01}).Outcome, Asdu_Outcome::Complete);
  // Type 22 is reserved and has no layout: its octets would otherwise be
  // read as addresses and values of the object above.
  const auto r = Decode(22, 3, 2, {0x2C, 0x01, 0x00, 0x2C, 0x01, 0x00});
  EXPECT_EQ(r.Outcome, Asdu_Outcome::Unknown_Type);
  EXPECT_EQ(r.Elements, 0);
  EXPECT_DOUBLE_EQ(Value(a), 2);
  EXPECT_EQ(At(a).Slot, 2);
}

TEST_F(AsduDecoding, TheElementLoopStopsAtTheEndOfTheReceivedBytes) {
  const int32_t a = Add_Iec_Object(1, TObjectType::AI, 10);
  const int32_t b = Add_Iec_Object(2, TObjectType::AI, 11);
  // Three elements announced, one and a half received.
  const auto r = Decode(13, 3, 3, {10, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 11, 0, 0x00, 0x00});
  EXPECT_EQ(r.Outcome, Asdu_Outcome::Truncated);
  EXPECT_EQ(r.Elements, 1);
  EXPECT_DOUBLE_EQ(Value(a), 1.0);
  EXPECT_EQ(At(b).Valid, 0);
  EXPECT_EQ(At(b).Slot, 1);
}

TEST_F(AsduDecoding, BytesLeftAfterTheLastElementAreReportedAndTheElementsKept) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  const auto r = Decode(1, 3, 1, {10, 0, 0x01, 0xAA, 0xBB});
  EXPECT_EQ(r.Outcome, Asdu_Outcome::Extra_Bytes);
  EXPECT_DOUBLE_EQ(Value(a), 2);
}

TEST_F(AsduDecoding, ASequenceAddressesConsecutiveObjects) {
  const int32_t a = Add_Iec_Object(1, TObjectType::AI, 20);
  const int32_t b = Add_Iec_Object(2, TObjectType::AI, 21);
  Decode(11, 20, 2, {20, 0, 5, 0, 0, 7, 0, 0}, true);
  EXPECT_DOUBLE_EQ(Value(a), 5);
  EXPECT_DOUBLE_EQ(Value(b), 7);
}

TEST_F(AsduDecoding, OneElementFeedsTheFirstTwoMatchingObjects) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 30);
  const int32_t b = Add_Iec_Object(2, TObjectType::BI_SGL, 30);
  const int32_t c = Add_Iec_Object(3, TObjectType::BI_DBL, 30);
  Decode(1, 3, 1, {30, 0, 0x01});
  EXPECT_DOUBLE_EQ(Value(a), 2);
  EXPECT_DOUBLE_EQ(Value(b), 2);
  EXPECT_EQ(At(c).Valid, 0);
}

TEST_F(AsduDecoding, BitstringBitNumbersBeyondThirtyOneAreNeverShifted) {
  const int32_t ok = Add_Iec_Object(1, TObjectType::BI_BIT_S, 40);
  Objects[static_cast<size_t>(ok - 1)].Command_Qualifier = 3;
  const int32_t bad = Add_Iec_Object(2, TObjectType::BI_BIT_S, 40);
  Objects[static_cast<size_t>(bad - 1)].Command_Qualifier = 40;
  Build_Object_Index();
  Decode(7, 3, 1, {40, 0, 0x00, 0x00, 0x00, 0x08, 0x00});  // bit 3 of the last (least significant) octet
  EXPECT_DOUBLE_EQ(Value(ok), 2);
  EXPECT_EQ(At(bad).Valid, 0);
  EXPECT_EQ(At(bad).Slot, 1);
}

TEST_F(AsduDecoding, AnInterrogationAnswerDoesNotOverwriteASpontaneousValueOfTheSameInterrogation) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 50);
  state.Ctl[1].Gi_Running = 1;
  Decode(1, 3, 1, {50, 0, 0x01});
  Decode(1, 20, 1, {50, 0, 0x00});
  EXPECT_DOUBLE_EQ(Value(a), 2);
  Decode(1, 20, 1, {50, 0, 0x00});  // skipped once only
  EXPECT_DOUBLE_EQ(Value(a), 1);
}

TEST_F(AsduDecoding, AMeasurandInsideItsDeadBandIsNotStored) {
  const int32_t a = Add_Iec_Object(1, TObjectType::AI, 60);
  Objects[0].Scale_Max = 100;
  Decode(13, 1, 1, {60, 0, 0x00, 0x00, 0x20, 0x41, 0x00});  // 10.0
  const uint8_t slot = At(a).Slot;
  Decode(13, 1, 1, {60, 0, 0x00, 0x00, 0x28, 0x41, 0x00});  // 10.5, band 2.0
  EXPECT_EQ(At(a).Slot, slot);
  EXPECT_DOUBLE_EQ(Value(a), 10.0);
  Decode(13, 1, 1, {60, 0, 0x00, 0x00, 0x60, 0x41, 0x00});  // 14.0
  EXPECT_DOUBLE_EQ(Value(a), 14.0);
  EXPECT_EQ(At(a).Slot_Cause[At(a).Slot], 3);
}

TEST_F(AsduDecoding, AMomentaryObjectRecordsOnThenOff) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI_RO, 70);
  Decode(1, 3, 1, {70, 0, 0x01});
  EXPECT_DOUBLE_EQ(Value(a), 1);
  EXPECT_DOUBLE_EQ(At(a).Values[At(a).Slot - 1], 2);
}

TEST_F(AsduDecoding, AMomentaryObjectSkipsTheWholeInterrogationAnswerThatASpontaneousValueOvertook) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI_RO, 70);
  state.Ctl[1].Gi_Running = 1;
  Decode(1, 3, 1, {70, 0, 0x01});  // ON, then OFF
  const uint8_t slot = At(a).Slot;
  Decode(1, 20, 1, {70, 0, 0x01});  // the interrogation's older answer
  EXPECT_EQ(At(a).Slot, slot);
  EXPECT_EQ(At(a).Spontaneous_During_Gi, 0);
}

TEST_F(AsduDecoding, AnInvertedSinglePointOnIsStoredAsOff) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 90);
  Objects[static_cast<size_t>(a - 1)].Inversion = 1;
  Decode(1, 3, 1, {90, 0, 0x01});
  EXPECT_DOUBLE_EQ(Value(a), 1);
}

TEST_F(AsduDecoding, ACounterElementWithoutAnObjectIsSkippedWholeWithItsTime) {
  const int32_t b = Add_Iec_Object(1, TObjectType::II, 92);
  const std::vector<uint8_t> counter{0x07, 0x00, 0x00, 0x00, 0x01};
  const auto r = Decode(37, 3, 2, Cat(Cat(Cat({91, 0}, counter), Cp56_Valid), Cat(Cat({92, 0}, counter), Cp56_Valid)));
  EXPECT_EQ(r.Outcome, Asdu_Outcome::Complete);
  EXPECT_DOUBLE_EQ(Value(b), 7);
  EXPECT_EQ(Quality(b), 1);
}

TEST_F(AsduDecoding, IecToSarvoObjectsDriveTheirSarvoPoint) {
  TObjectRec o = Object(1, TObjectType::BI, TRoutingCode::Iec_To_Svx, 7);
  o.Source_Controller = 1;
  o.Source_Address = 80;
  o.Upper_Address = 12;
  Add_Object(o);
  Clear_Sarvo_Image();
  Decode(1, 3, 1, {80, 0, 0x00});  // OFF (1) sets the point
  EXPECT_TRUE(Sarvo_Point(7, 12));
  Decode(1, 3, 1, {80, 0, 0x01});  // ON (2) clears it
  EXPECT_FALSE(Sarvo_Point(7, 12));
}

// What the upper server receives for values the decoder stores.
class ValuesUpward : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    Connect_Upper_Server();
  }
};

// An integrated total's quality octet carries the sequence number in its
// low five bits: only its own flags may reach the status word.
struct CounterQualityCase {
  const char* name;
  uint8_t bcr;  // the octet after the counter: IV 0x80, CA 0x40, CY 0x20, sequence 0..31
  uint16_t status;
};

class CounterQuality : public ValuesUpward, public ::testing::WithParamInterface<CounterQualityCase> {};

TEST_P(CounterQuality, ReachesTheServerWithoutItsSequenceNumber) {
  const auto& c = GetParam();
  const int32_t n = Add_Iec_Object(6, TObjectType::II, 300);
  Decode(15, 3, 1, {0x2C, 0x01, 0xD2, 0x04, 0x00, 0x00, c.bcr});  // 1234
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 6, Float_Octets(1234.0f), c.status, 0x40, Local_Time_Octets));
  EXPECT_EQ(Quality(n), c.bcr) << "the octet is kept as received";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterQuality,
    ::testing::Values(CounterQualityCase{"sequence_1", 0x01, 0x0000},
                      CounterQualityCase{"sequence_31", 0x1F, 0x0000},
                      CounterQualityCase{"invalid", 0x80, 0x0200},
                      CounterQualityCase{"invalid_sequence_3", 0x83, 0x0200},
                      CounterQualityCase{"adjusted", 0x40, 0x8000},
                      CounterQualityCase{"carry", 0x20, 0x8200},
                      CounterQualityCase{"carry_sequence_5", 0x25, 0x8200}),
    [](const auto& info) { return info.param.name; });

// A station's event tagged before the one it sent before it (its clock
// was set back) goes up with its own tag and is the station's state: the
// server is left with what the station reported last, and nothing follows.
TEST_F(ValuesUpward, AnEventTaggedBeforeTheLastOneIsTheStationsState) {
  const int32_t n = Add_Iec_Object(7, TObjectType::BI, 300);
  const std::array<uint8_t, 7> at_06{0x70, 0x17, 5, 14, 3, 4, 24};
  const std::array<uint8_t, 7> at_05{0x88, 0x13, 5, 14, 3, 4, 24};
  auto event = [&](uint8_t siq, const std::array<uint8_t, 7>& tag) {
    std::vector<uint8_t> element{0x2C, 0x01, siq};
    element.insert(element.end(), tag.begin(), tag.end());
    Decode(30, 3, 1, element);
  };
  event(0x01, at_06);
  EXPECT_EQ(upper->Read(22), Value_Frame('D', 7, Integer_Octets(2), 0x0001, 0x00, at_06));
  event(0x00, at_05);
  EXPECT_EQ(upper->Read(22), Value_Frame('D', 7, Integer_Octets(1), 0x0001, 0x00, at_05));
  EXPECT_TRUE(upper->Read(1, 0).empty());
  EXPECT_DOUBLE_EQ(Value(n), 1);
}

// A device time tag goes up with its validity in the frame's time flag:
// 0x00 a valid device time, 0x80 an invalid one.
struct Cp56FlagCase {
  const char* name;
  std::array<uint8_t, 7> cp56;
  uint8_t time_flag;
  std::array<uint8_t, 7> sent;  // milliseconds (2), minute, hour, day, month, year
};

class Cp56TimeFlag : public ValuesUpward, public ::testing::WithParamInterface<Cp56FlagCase> {};

TEST_P(Cp56TimeFlag, ReachesTheServer) {
  const auto& c = GetParam();
  Add_Iec_Object(7, TObjectType::BI, 300);
  std::vector<uint8_t> element{0x2C, 0x01, 0x01};
  element.insert(element.end(), c.cp56.begin(), c.cp56.end());
  Decode(30, 3, 1, element);
  // The station's own time-tagged event: spontaneous (status 1).
  EXPECT_EQ(upper->Read(22), Value_Frame('D', 7, Integer_Octets(2), 0x0001, c.time_flag, c.sent));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp56TimeFlag,
    ::testing::Values(
        Cp56FlagCase{"valid", {0x10, 0x27, 5, 14, 3, 4, 24}, 0x00, {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"invalid", {0x10, 0x27, 0x80 | 5, 14, 3, 4, 24}, 0x80, {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"summer_time", {0x10, 0x27, 5, 0x80 | 14, 3, 4, 24}, 0x00, {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"invalid_in_summer_time", {0x10, 0x27, 0x80 | 5, 0x80 | 14, 3, 4, 24}, 0x80,
                     {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"day_of_week_dropped", {0x10, 0x27, 5, 14, 0xE0 | 3, 4, 24}, 0x00, {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"reserved_minute_bit_is_no_invalid_mark", {0x10, 0x27, 0x40 | 5, 14, 3, 4, 24}, 0x00,
                     {0x10, 0x27, 5, 14, 3, 4, 24}},
        Cp56FlagCase{"invalid_last_millisecond_of_the_century", {0x5F, 0xEA, 0x80 | 59, 23, 0xE0 | 31, 12, 99}, 0x80,
                     {0x5F, 0xEA, 59, 23, 31, 12, 99}}),
    [](const auto& info) { return info.param.name; });

// A CP24 time takes the hour and date that put it nearest its arrival (the
// fixture's clock reads 10:20:30) within a lead of ten minutes: a minute
// further ahead of the arrival's is of the hour before. The device's own
// invalid mark goes up as an invalid time.
struct Cp24FlagCase {
  const char* name;
  uint8_t minute;  // the third octet of CP24: IV 0x80 and the minute
  uint8_t hour;
  uint8_t time_flag;
};

class Cp24TimeFlag : public ValuesUpward, public ::testing::WithParamInterface<Cp24FlagCase> {};

TEST_P(Cp24TimeFlag, ReachesTheServer) {
  const auto& c = GetParam();
  Add_Iec_Object(7, TObjectType::BI, 300);
  Decode(2, 3, 1, {0x2C, 0x01, 0x01, 0x10, 0x27, c.minute});
  const std::vector<uint8_t> frame = upper->Read(22);
  ASSERT_EQ(frame.size(), 22u);
  EXPECT_EQ(frame[13], c.time_flag);
  EXPECT_EQ(frame[16], c.minute & 0x3F) << "the minute without its mark";
  EXPECT_EQ(frame[17], c.hour);
}

INSTANTIATE_TEST_SUITE_P(Table, Cp24TimeFlag,
                         ::testing::Values(Cp24FlagCase{"valid", 5, 10, 0x00},
                                           Cp24FlagCase{"minute_within_the_lead", 25, 10, 0x00},
                                           Cp24FlagCase{"minute_beyond_the_lead", 35, 9, 0x00},
                                           Cp24FlagCase{"invalid", 0x80 | 5, 10, 0x80},
                                           Cp24FlagCase{"invalid_minute_beyond_the_lead", 0x80 | 35, 9, 0x80}),
                         [](const auto& info) { return info.param.name; });

// A short tag whose nearest reading lies beyond the lead is dated as late:
// a guess (an event that late, or the station's clock far ahead), which the
// log tells once for the station, not once an event; one that fits its
// window says nothing.
TEST_F(AsduDecoding, AShortTagDatedByAGuessIsLoggedOncePerStation) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Settings.log_level = 0;
  Add_Iec_Object(7, TObjectType::BI, 300);
  const std::string line = "IEC short time tag dated by a guess";
  auto lines = [&] {
    gui.Run_Pending();
    return Occurrences(dir.Read("cs_log.txt"), line);
  };
  Decode(2, 3, 1, {0x2C, 0x01, 0x01, 0x10, 0x27, 25});  // 10:25:10, within the lead of 10:20:30
  EXPECT_EQ(lines(), 0u);
  Decode(2, 3, 1, {0x2C, 0x01, 0x00, 0x10, 0x27, 35});  // 10:35:10 is beyond it: 09:35:10
  Decode(2, 3, 1, {0x2C, 0x01, 0x01, 0x10, 0x27, 40});
  EXPECT_EQ(lines(), 1u);
  const std::string whole = line + " (the station's clock far ahead, or an event that late), from controller 1 of channel ";
  EXPECT_NE(dir.Read("cs_log.txt").find(whole), std::string::npos)
      << dir.Read("cs_log.txt");
}

// Whole frames through the answer check.
class AnswerCheck : public IecUnitTest {
 protected:
  bool Check(const std::vector<uint8_t>& f) { return Check_Answer(*thread, state, f, 1); }
  // The double command ON to `address` of controller 1, taken by the
  // thread, its execute built: the controller.
  TControllerRec& Execute_Double_Command(int32_t address) {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = address;
    c.Command_Value = 1;
    c.Pending_Command = 34;
    Note_Taken_Command(state, 1, testing_support::Written_Command(c));
    Channels[1].Command_Busy = 16;
    EXPECT_GT(Build_Command(*thread, state, true), 0u);
    return c;
  }
  // The same command with an answer of its own, as a control centre's
  // command has: its ticket.
  int16_t Execute_Answered_Double_Command(int32_t address) {
    const int16_t ticket = Claim_Command_Answer();
    Channels[1].Controllers[1].Command_Ticket = ticket;
    Execute_Double_Command(address);
    return ticket;
  }
};

TEST_F(AnswerCheck, UserDataOfTheControllerIsDecoded) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 20, 1, 10, 0, 0x01})));
  EXPECT_DOUBLE_EQ(Value(a), 2);
}

TEST_F(AnswerCheck, BadFramesAreRejectedAndStoreNothing) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  auto spoiled = Variable(0x08, 1, {1, 1, 3, 1, 10, 0, 0x01});
  spoiled[spoiled.size() - 2] ^= 0xFF;
  EXPECT_FALSE(Check(spoiled));
  EXPECT_FALSE(Check(Variable(0x08, 2, {1, 1, 3, 1, 10, 0, 0x01})));        // another link address
  EXPECT_FALSE(Check({0x10, 0x0B, 2, 0x0D, 0x16}));                          // fixed frame of another link
  auto cut = Variable(0x08, 1, {1, 1, 3, 1, 10, 0, 0x01});
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(Check(cut));
  EXPECT_EQ(At(a).Valid, 0);
  EXPECT_EQ(state.Ctl[1].Link_Reset_Confirmed, 0);
}

TEST_F(AnswerCheck, UserDataOfAnotherCommonAddressIsAcceptedButNotDecoded) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 9, 10, 0, 0x01})));
  EXPECT_EQ(At(a).Valid, 0);
}

// A station with a wrong common address answers every poll: its dropped
// data is logged once, not once a poll, until the controller comes back
// from a failure.
TEST_F(AnswerCheck, UserDataOfAnUnknownControllerIsLoggedOncePerEpisode) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Settings.log_level = 0;
  const std::string line = "IEC user data of an unknown controller dropped";
  auto lines = [&] {
    gui.Run_Pending();
    return Occurrences(dir.Read("cs_log.txt"), line);
  };
  for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 9, 10, 0, 0x01})));
  EXPECT_EQ(lines(), 1u);
  Channels[1].Controllers[1].State = State_Failed;
  Update_Controller_State(*thread, state);
  for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 9, 10, 0, 0x01})));
  EXPECT_EQ(lines(), 2u);
}

// The line of a station that answers with a common address no Kontr row
// holds names the channel, the addresses received and the Kontr rows of
// that link with their common addresses: the cells to compare. It is
// a mistake of the configuration (or of the station's), so stderr has it
// too.
TEST_F(AnswerCheck, UserDataOfAnUnknownCommonAddressNamesTheKontrRowsOfItsLink) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Add_Controller(2, 7, 2);
  Channels[1].Controllers[2].In_Use = 0;
  Make_Thread();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 9, 10, 0, 0x01})));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "Channel 1: IEC user data of an unknown controller dropped: link address 1, common address 9; the Kontr rows "
      "of channel 1 with LINK_AADR 1: KONTR 1 (ASDU_AADR 1), KONTR 7 (ASDU_AADR 2, not in use)";
  EXPECT_NE(dir.Read("cs_log.txt").find(line + "\r\n"), std::string::npos) << dir.Read("cs_log.txt");
  EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
}

// Two controllers behind one link address, told apart by their common
// address; both have an object at information object address 10.
class SharedLinkAddress : public AnswerCheck {
 protected:
  void SetUp() override {
    AnswerCheck::SetUp();
    Add_Controller(2, 7, 2);
    Make_Thread();
    own = Add_Iec_Object(1, TObjectType::BI, 10);
    TObjectRec o = Object(2, TObjectType::BI, TRoutingCode::Iec_To_Iec);
    o.Source_Controller = 7;
    o.Source_Address = 10;
    foreign = Add_Object(o);
  }
  int32_t own = 0;
  int32_t foreign = 0;
};

TEST_F(SharedLinkAddress, AnAsduGoesToTheControllerItsCommonAddressNames) {
  // Polled as slot 1, answered with the common address of slot 2.
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 2, 10, 0, 0x01})));
  EXPECT_EQ(At(own).Valid, 0);
  EXPECT_DOUBLE_EQ(Value(foreign), 2);
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3, 1, 10, 0, 0x00})));
  EXPECT_DOUBLE_EQ(Value(own), 1);
  EXPECT_DOUBLE_EQ(Value(foreign), 2);
}

// Causes that are neither monitor data nor confirmations, and confirmation
// causes on a monitor type, store nothing in either controller.
class ForeignCause : public SharedLinkAddress, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ForeignCause, StoresNothing) {
  for (uint8_t common : {1, 2}) EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, GetParam(), common, 10, 0, 0x01})));
  EXPECT_EQ(At(own).Valid, 0);
  EXPECT_EQ(At(foreign).Valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignCause, ::testing::Values(5, 6, 7, 8, 10, 13, 37, 41, 44, 47));

// A station's element sent as requested (cause 5) with its full time tag
// is its event, sent again: decoded, stored with the cause of a station's
// event (3), and the very same event twice is stored once. With a shorter
// tag, or none, a requested element is no monitor data.
struct Requested_Case {
  const char* Name;
  TObjectType Object_Type;
  std::vector<uint8_t> Asdu;  // type, VSQ, cause, common address, IOA 10, element
  int Slots;                  // slots the object took of the ASDU sent twice
};

void PrintTo(const Requested_Case& c, std::ostream* os) { *os << c.Name; }

class RequestedElement : public AnswerCheck, public ::testing::WithParamInterface<Requested_Case> {};

TEST_P(RequestedElement, WithItsFullTimeTagIsTheStationsEvent) {
  const Requested_Case& c = GetParam();
  const int32_t a = Add_Iec_Object(1, c.Object_Type, 10);
  const uint8_t before = At(a).Slot;
  for (int twice = 0; twice < 2; ++twice) EXPECT_TRUE(Check(Variable(0x08, 1, c.Asdu)));
  EXPECT_EQ((At(a).Slot - before + Value_Slots) % Value_Slots, c.Slots);
  if (c.Slots == 0) {
    EXPECT_EQ(At(a).Valid, 0);
    return;
  }
  EXPECT_EQ(At(a).Slot_Cause[At(a).Slot], iec_cot::Spontaneous);
  EXPECT_EQ(At(a).Slot_Type[At(a).Slot], c.Asdu[0]);
  EXPECT_EQ(At(a).Times[At(a).Slot].Source, Time_Source_Device);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestedElement,
    ::testing::Values(
        Requested_Case{"single_point_cp56", TObjectType::BI, {30, 1, 5, 1, 10, 0, 0x01, 0x10, 0x27, 5, 14, 3, 4, 24}, 1},
        Requested_Case{"float_cp56",
                       TObjectType::AI,
                       {36, 1, 5, 1, 10, 0, 0x00, 0x80, 0x66, 0x43, 0x00, 0x10, 0x27, 5, 14, 3, 4, 24},
                       1},
        Requested_Case{"single_point_cp24_is_no_monitor_data", TObjectType::BI,
                       {2, 1, 5, 1, 10, 0, 0x01, 0x10, 0x27, 5}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A station's answer to the execute of a double command ends the command
// with its result for the requester; an answer that comes after the main
// cycle dropped the command (its busy time ran out) changes nothing, nor
// the fields a requester wrote since for its next command.
struct Command_Answer_Case {
  const char* Name;
  uint8_t Cause;
  bool Expired;  // the main cycle dropped the command before the answer
  int16_t Result;
};

void PrintTo(const Command_Answer_Case& c, std::ostream* os) { *os << c.Name; }

class CommandAnswers : public AnswerCheck, public ::testing::WithParamInterface<Command_Answer_Case> {};

TEST_P(CommandAnswers, EndTheCommandWhileItIsOpen) {
  const Command_Answer_Case& p = GetParam();
  Add_Iec_Object(1, TObjectType::BO_D_E, 400);
  TControllerRec& c = Execute_Double_Command(400);
  if (p.Expired) {
    // The main cycle's count ran out; a requester wrote its next command.
    Channels[1].Command_Busy = 0;
    c.Pending_Command = 0;
    c.Command_Address = 401;
  }
  EXPECT_TRUE(Check(Variable(0x08, 1, {46, 1, p.Cause, 1, 0x90, 0x01, 0x02})));
  EXPECT_EQ(c.Pending_Command.load(), p.Result);
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_EQ(c.Command_Address, p.Expired ? 401 : 0);
  EXPECT_EQ(state.Command_Controller, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandAnswers,
                         ::testing::Values(Command_Answer_Case{"confirmed", 7, false, Command_Sent},
                                           Command_Answer_Case{"refused", 7 | 0x40, false, Command_Failed},
                                           Command_Answer_Case{"confirmed_too_late", 7, true, 0},
                                           Command_Answer_Case{"refused_too_late", 7 | 0x40, true, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The station's confirmation ended the execute of a double command at 400;
// its termination then answers that command done or, negative, not carried
// out, also while a newer command to another object of the station is in
// progress: the newer command neither hears it nor is ended by it. A
// termination that names another object answers nothing.
struct Termination_Case {
  const char* Name;
  uint8_t Cause;
  uint8_t Address_Low;  // 0x90: 400, the command's; 0x91: 401
  bool Newer_In_Progress;  // a command to 401, sent and not yet confirmed
  int16_t Result;          // the answer of the command to 400
};

void PrintTo(const Termination_Case& c, std::ostream* os) { *os << c.Name; }

class CommandTerminations : public AnswerCheck, public ::testing::WithParamInterface<Termination_Case> {};

TEST_P(CommandTerminations, ReportOnlyTheCommandTheyName) {
  const Termination_Case& p = GetParam();
  Add_Iec_Object(1, TObjectType::BO_D_E, 400);
  Add_Iec_Object(2, TObjectType::BO_D_E, 401);
  const int16_t first = Execute_Answered_Double_Command(400);
  EXPECT_TRUE(Check(Variable(0x08, 1, {46, 1, 7, 1, 0x90, 0x01, 0x02})));
  ASSERT_EQ(Command_Result(first), Command_Sent);
  const int16_t newer = p.Newer_In_Progress ? Execute_Answered_Double_Command(401) : 0;
  EXPECT_TRUE(Check(Variable(0x08, 1, {46, 1, p.Cause, 1, p.Address_Low, 0x01, 0x02})));
  EXPECT_EQ(Command_Result(first), p.Result);
  if (p.Newer_In_Progress) {
    EXPECT_EQ(Command_Result(newer), Command_Idle);
    EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), 34);
    EXPECT_EQ(state.Command_Controller, 1);
    EXPECT_NE(Channels[1].Command_Busy.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTerminations,
    ::testing::Values(Termination_Case{"termination", 10, 0x90, false, Command_Done},
                      Termination_Case{"negative_termination", 10 | 0x40, 0x90, false, Command_Negative},
                      Termination_Case{"termination_of_another_object", 10, 0x91, false, Command_Sent},
                      Termination_Case{"termination_while_a_newer_command_waits", 10, 0x90, true, Command_Done},
                      Termination_Case{"negative_termination_while_a_newer_command_waits", 10 | 0x40, 0x90, true,
                                       Command_Negative}),
    [](const auto& info) { return std::string(info.param.Name); });

// A counter interrogation is answered with cause 37 (general) or 38..41
// (counter groups 1 to 4): integrated totals with these causes are stored,
// with and without their time tag. The first value, a change, goes up as
// spontaneous; the same reading again (count and sequence octet) keeps its
// cause; a new reading of the same count (its sequence number moved) is a
// change.
class CounterInterrogationAnswer : public AnswerCheck, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CounterInterrogationAnswer, IsStored) {
  const uint8_t cause = GetParam();
  const int32_t plain = Add_Iec_Object(1, TObjectType::II, 20);
  const int32_t timed = Add_Iec_Object(2, TObjectType::II, 21);
  EXPECT_TRUE(Check(Variable(0x08, 1, {15, 1, cause, 1, 20, 0, 0x39, 0x30, 0x00, 0x00, 0x02})));
  EXPECT_TRUE(Check(Variable(0x08, 1, {37, 1, cause, 1, 21, 0, 0x3A, 0x30, 0x00, 0x00, 0x02,
                                       0x10, 0x27, 5, 14, 3, 4, 24})));
  EXPECT_DOUBLE_EQ(Value(plain), 12345);
  EXPECT_DOUBLE_EQ(Value(timed), 12346);
  EXPECT_EQ(At(plain).Slot_Cause[At(plain).Slot], iec_cot::Spontaneous);
  EXPECT_EQ(At(timed).Times[At(timed).Slot].Hour, 14);
  EXPECT_TRUE(Check(Variable(0x08, 1, {15, 1, cause, 1, 20, 0, 0x39, 0x30, 0x00, 0x00, 0x02})));
  EXPECT_EQ(At(plain).Slot_Cause[At(plain).Slot], cause);
  EXPECT_TRUE(Check(Variable(0x08, 1, {15, 1, cause, 1, 20, 0, 0x39, 0x30, 0x00, 0x00, 0x03})));
  EXPECT_EQ(At(plain).Slot_Cause[At(plain).Slot], iec_cot::Spontaneous);
}

INSTANTIATE_TEST_SUITE_P(Table, CounterInterrogationAnswer, ::testing::Values(37, 38, 39, 40, 41));

TEST_F(AnswerCheck, ATruncatedAsduStoresOnlyItsWholeElements) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  const int32_t b = Add_Iec_Object(2, TObjectType::BI, 11);
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 5, 3, 1, 10, 0, 0x01, 11, 0})));
  EXPECT_DOUBLE_EQ(Value(a), 2);
  EXPECT_EQ(At(b).Valid, 0);
  EXPECT_TRUE(Check(Variable(0x08, 1, {1, 1, 3})));  // the header itself cut short
}

TEST_F(AnswerCheck, LinkFlagsFollowTheControlField) {
  EXPECT_TRUE(Check({0xE5}));
  EXPECT_EQ(state.Ctl[1].Link_Reset_Confirmed, 1);
  EXPECT_EQ(state.Ctl[1].Link_Ready, 1);
  EXPECT_TRUE(Check({0x10, 0x0B, 1, 0x0C, 0x16}));
  EXPECT_EQ(state.Ctl[1].Link_Status_Answered, 1);
  EXPECT_TRUE(Check({0x10, 0x29, 1, 0x2A, 0x16}));  // no data, ACD set
  EXPECT_EQ(state.Ctl[1].Class1_Pending, 1);
  EXPECT_EQ(Channels[1].Controllers[1].Failed_Polls, 0);
  state.Ctl[1].Class1_Pending = 0;
  EXPECT_TRUE(Check({0x10, 0x09, 1, 0x0A, 0x16}));  // no data
  EXPECT_EQ(Channels[1].Controllers[1].Failed_Polls, 1);
}

TEST_F(AnswerCheck, ANegativeAcknowledgementConfirmsNoLinkReset) {
  state.Ctl[1].Class1_Forced = 1;
  EXPECT_TRUE(Check({0xA2}));
  EXPECT_EQ(state.Ctl[1].Link_Reset_Confirmed, 0);
  EXPECT_EQ(state.Ctl[1].Link_Ready, 0);
  EXPECT_EQ(state.Ctl[1].Class1_Forced, 0);
}

TEST_F(AnswerCheck, OnABalancedLineAcdIsIgnoredAndALinkStatusRequestIsAnswered) {
  Channels[1].Protocol = TChannelProtocol::Iec_Bal_D;
  Make_Thread();
  EXPECT_TRUE(Check({0x10, 0x29, 1, 0x2A, 0x16}));  // no data, ACD set
  EXPECT_EQ(state.Ctl[1].Class1_Pending, 0);
  EXPECT_TRUE(Check({0x10, 0x49, 1, 0x4A, 0x16}));  // the station asks for the link status
  EXPECT_EQ(state.Reply_Pending, 1);
  ASSERT_EQ(thread->Slots[1].Send_Length, 5u);
  EXPECT_EQ(thread->Send_Buffers[1][0], 0x10);
  EXPECT_EQ(thread->Send_Buffers[1][1] & 0x4F, 11);  // status of link, secondary
}

// End of initialisation: only a controller that reports its start (cause
// 4) ends the spontaneous marks of an interrogation, and owes one.
class EndOfInitialisation : public IecUnitTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(EndOfInitialisation, ClearsTheSpontaneousMarksAndAsksForAnInterrogationOnlyWithCauseInitialised) {
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  Objects[static_cast<size_t>(a - 1)].Spontaneous_During_Gi = 1;
  Decode(70, GetParam(), 1, {0, 0, 0x00});
  const bool initialised = GetParam() == 4;
  EXPECT_EQ(At(a).Spontaneous_During_Gi, initialised ? 0 : 1);
  EXPECT_EQ(state.Ctl[1].Gi_Due, initialised ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EndOfInitialisation, ::testing::Values(3, 4));

// A clock message (type 103) of the station sets the PC clock only from the spontaneous message of a version-2
// controller, and only with a calendar time the station vouches for.
struct Clock_Message_Case {
  const char* name;
  int16_t prot_ver;
  uint8_t cause;
  std::vector<uint8_t> cp56;
  std::optional<platform::TSystemTime> pc_clock;
};

class ClockMessage : public IecUnitTest, public ::testing::WithParamInterface<Clock_Message_Case> {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    platform::Install_Clock_Setter(&setter);
  }
  void TearDown() override {
    platform::Install_Clock_Setter(nullptr);
    IecUnitTest::TearDown();
  }
  platform::FakeClockSetter setter;
};

TEST_P(ClockMessage, SetsThePcClockOnlyFromAVersion2StationsSpontaneousTime) {
  const Clock_Message_Case& c = GetParam();
  Channels[1].Controllers[1].Prot_Ver = c.prot_ver;
  Make_Thread();
  EXPECT_EQ(Decode(103, c.cause, 1, Cat({0, 0}, c.cp56)).Outcome, Asdu_Outcome::Complete);
  EXPECT_EQ(setter.Last(), c.pc_clock);
  EXPECT_EQ(setter.Count(), c.pc_clock ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockMessage,
    ::testing::Values(
        // 12.345 s past 14:05 on 3.4.24 (a Wednesday), the century from the local clock (2024)
        Clock_Message_Case{"version_2_spontaneous", 2, 3, {0x39, 0x30, 5, 14, 3, 4, 24},
                           platform::TSystemTime{2024, 4, 3, 3, 14, 5, 12, 345}},
        Clock_Message_Case{"day_of_week_ignored_summer_time_kept", 2, 3, {0x39, 0x30, 5, 0x80 | 14, 0xA0 | 3, 4, 24},
                           platform::TSystemTime{2024, 4, 3, 3, 14, 5, 12, 345, true}},
        // The century is the one that puts the year nearest the local
        // clock's (2024).
        Clock_Message_Case{"last_millisecond_of_a_century", 2, 3, {0x5F, 0xEA, 59, 23, 31, 12, 99},
                           platform::TSystemTime{1999, 12, 5, 31, 23, 59, 59, 999}},
        Clock_Message_Case{"last_millisecond_of_a_year", 2, 3, {0x5F, 0xEA, 59, 23, 31, 12, 73},
                           platform::TSystemTime{2073, 12, 0, 31, 23, 59, 59, 999}},
        Clock_Message_Case{"version_101", 101, 3, {0x39, 0x30, 5, 14, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"confirmation_of_the_masters_clock", 2, 7, {0x39, 0x30, 5, 14, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"interrogated", 2, 5, {0x39, 0x30, 5, 14, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"marked_invalid", 2, 3, {0x39, 0x30, 0x80 | 5, 14, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"no_such_day", 2, 3, {0x39, 0x30, 5, 14, 30, 2, 24}, std::nullopt},
        Clock_Message_Case{"month_zero", 2, 3, {0x39, 0x30, 5, 14, 3, 0, 24}, std::nullopt},
        Clock_Message_Case{"hour_24", 2, 3, {0x39, 0x30, 5, 24, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"minute_60", 2, 3, {0x39, 0x30, 60, 14, 3, 4, 24}, std::nullopt},
        Clock_Message_Case{"sixty_seconds", 2, 3, {0x60, 0xEA, 5, 14, 3, 4, 24}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace conc
