// The display boards' frames byte for byte, the numeric boards' answers,
// and the texts values and the time are shown as.

#include "concentrator/field_protocols/board_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "concentrator/settings/settings.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

// Pins down the bytes sent to two sorts of display board and the texts and colours derived for
// them. Mimic board commands become a sequence of four-byte frames, which this helper turns into
// plain vectors, so that one comparison covers their number, order and content; entries past Count
// are left out. Numeric board frames are compared with a common head joined to the expected tail,
// and answers are classified from the bytes read. The colour tests work on the global Settings and
// set it to defaults first, so they do not depend on the order of the tests.
std::vector<Bytes> Frames_Of(const Mimic_Sequence& s) {
  std::vector<Bytes> out;
  for (uint8_t i = 0; i < s.Count; ++i) out.emplace_back(s.Frames[i].begin(), s.Frames[i].end());
  return out;
}

// ------------------------------------------------------------ mimic board

struct Lamp_Case {
  // The command code; the lists below are the frames expected for it, in sending order. An empty
  // list means that the code sends nothing.
  uint8_t Code;
  std::vector<Bytes> Single;
  std::vector<Bytes> Double;
};

class MimicLampFrames : public ::testing::TestWithParam<Lamp_Case> {};

// Board 5, output 3: single mode drives output byte 2; double mode drives
// bytes 2 and 3, the 0x64 copies first.
TEST_P(MimicLampFrames, FollowTheCommandTableInBothModes) {
  const Lamp_Case& c = GetParam();
  EXPECT_EQ(Frames_Of(Mimic_Command_Frames(c.Code, 5, 3, false)), c.Single);
  EXPECT_EQ(Frames_Of(Mimic_Command_Frames(c.Code, 5, 3, true)), c.Double);
}

// Each frame is board - 1, a command byte, the output byte and the sum: 4 + 0x62 + 2 = 0x68. In
// double mode an output byte that is to get 0x62 gets 0x64 in an earlier frame: code 17 sends 0x64
// and then 0x62 to byte 3, while byte 2 gets just 0x63. Where both bytes get the same command,
// byte 3 goes before byte 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, MimicLampFrames,
    ::testing::Values(
        Lamp_Case{16, {{4, 0x62, 2, 0x68}}, {{4, 0x63, 3, 0x6A}, {4, 0x63, 2, 0x69}}},
        Lamp_Case{17, {{4, 0x62, 2, 0x68}}, {{4, 0x64, 3, 0x6B}, {4, 0x62, 3, 0x69}, {4, 0x63, 2, 0x69}}},
        Lamp_Case{18, {{4, 0x63, 2, 0x69}}, {{4, 0x64, 2, 0x6A}, {4, 0x63, 3, 0x6A}, {4, 0x62, 2, 0x68}}},
        Lamp_Case{19,
                  {{4, 0x62, 2, 0x68}},
                  {{4, 0x64, 3, 0x6B}, {4, 0x64, 2, 0x6A}, {4, 0x62, 3, 0x69}, {4, 0x62, 2, 0x68}}},
        Lamp_Case{51,
                  {{4, 0x62, 2, 0x68}},
                  {{4, 0x64, 3, 0x6B}, {4, 0x64, 2, 0x6A}, {4, 0x62, 3, 0x69}, {4, 0x62, 2, 0x68}}},
        Lamp_Case{48, {{4, 0x60, 2, 0x66}}, {{4, 0x61, 3, 0x68}, {4, 0x61, 2, 0x67}}},
        Lamp_Case{49, {{4, 0x60, 2, 0x66}}, {{4, 0x64, 3, 0x6B}, {4, 0x62, 3, 0x69}, {4, 0x61, 2, 0x67}}},
        Lamp_Case{50, {{4, 0x61, 2, 0x67}}, {{4, 0x64, 2, 0x6A}, {4, 0x61, 3, 0x68}, {4, 0x62, 2, 0x68}}},
        Lamp_Case{64, {{4, 0x64, 2, 0x6A}}, {{4, 0x64, 3, 0x6B}, {4, 0x64, 2, 0x6A}}},
        Lamp_Case{80, {{4, 0x64, 2, 0x6A}}, {{4, 0x64, 3, 0x6B}, {4, 0x64, 2, 0x6A}}},
        Lamp_Case{112, {{4, 0x64, 2, 0x6A}}, {{4, 0x64, 3, 0x6B}, {4, 0x64, 2, 0x6A}}},
        Lamp_Case{32, {}, {}}, Lamp_Case{0, {}, {}}, Lamp_Case{20, {}, {}}, Lamp_Case{255, {}, {}}),
    [](const auto& info) { return "Code" + std::to_string(info.param.Code); });

// Board 32 goes out as 31 (0x1F), and 0x1F + 0x52 + 0 = 0x71. In the last case 0x1F + 0x64 + 0xFF
// = 0x182, of which 0x82 is kept.
TEST(MimicBoardFrame, CarriesBoardMinusOneAndTheByteSum) {
  EXPECT_EQ(Mimic_Board_Frame(1, 0x70, 0), (Mimic_Frame{0, 0x70, 0, 0x70}));
  EXPECT_EQ(Mimic_Board_Frame(32, 0x52, 0), (Mimic_Frame{31, 0x52, 0, 0x71}));
  // The sum is taken modulo 256.
  EXPECT_EQ(Mimic_Board_Frame(32, 0x64, 255), (Mimic_Frame{31, 0x64, 255, 0x82}));
}

struct Output_Case {
  // Signed and wider than a byte, so that the cases can reach below 1 and above 256.
  int32_t Output;
  bool Single;
  bool Double;
};

class MimicOutputs : public ::testing::TestWithParam<Output_Case> {};

// An output fits when its byte (output - 1, and in double mode the output
// itself) can be written without wrapping into another lamp's.
TEST_P(MimicOutputs, FitOnlyWhereTheirBytesDo) {
  const Output_Case& c = GetParam();
  EXPECT_EQ(Mimic_Output_Fits(c.Output, false), c.Single);
  EXPECT_EQ(Mimic_Output_Fits(c.Output, true), c.Double);
  // The cast turns -1 into 65535, which must yield no frame either. Code 17 is used because it
  // gives exactly one frame in single mode, so Count shows directly whether the output was
  // accepted.
  EXPECT_EQ(Mimic_Command_Frames(17, 1, static_cast<uint16_t>(c.Output), false).Count, c.Single ? 1 : 0);
}

// The limits follow from the bytes: output 256 is byte 255 in single mode, but double mode would
// also need byte 256. Output 255 uses 254 and 255 and fits both ways; output 0 would need byte -1.
INSTANTIATE_TEST_SUITE_P(Outputs, MimicOutputs,
                         ::testing::Values(Output_Case{1, true, true}, Output_Case{255, true, true},
                                           Output_Case{256, true, false}, Output_Case{257, false, false},
                                           Output_Case{0, false, false}, Output_Case{-1, false, false},
                                           Output_Case{1000, false, false}),
                         [](const auto& info) {
                           // A minus sign is not allowed in a test name, so it is spelled out.
                           const int32_t o = info.param.Output;
                           return o < 0 ? "Minus" + std::to_string(-o) : "Output" + std::to_string(o);
                         });

// -------------------------------------------------------- numeric boards

Bytes Head(uint8_t tens, uint8_t units) {
  // Twelve bytes that open every numeric board frame tested here. The board number follows as two
  // raw digit values, not characters: board 31 gives the bytes 3 and 1.
  return {0x07, 'V', 'O', 'V', 'A', 'Z', 'I', 'R', 'A', ' ', tens, units};
}
// Takes the first part by value, so the insertion extends a copy and the caller's bytes stay as
// they were.
Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Copies just the range Sent() reports, so a frame's length is compared too: an ON frame has 14
// bytes, a text frame 24.
Bytes Sent(const Display_Frame& f) { return Bytes(f.Sent().begin(), f.Sent().end()); }

// The tail differs in length by command, with the padding after the keyword being part of the
// frame. Brightness is one raw byte, 50 and not the characters "50", and the colour takes three.
TEST(DisplayFrames, AreCutFromTheTemplateByteForByte) {
  EXPECT_EQ(Sent(Display_Text_Frame(7, "12.500")),
            Joined(Head(0, 7), {'T', 'E', 'X', 'T', ' ', ' ', '1', '2', '.', '5', '0', '0'}));
  EXPECT_EQ(Sent(Display_Colour_Frame(7, 0x00FF00)), Joined(Head(0, 7), {'C', 'O', 'L', ' ', ' ', ' ', 0, 0xFF, 0}));
  EXPECT_EQ(Sent(Display_Brightness_Frame(31, 50)), Joined(Head(3, 1), {'B', 'R', 'I', 'G', 'H', ' ', 50}));
  EXPECT_EQ(Sent(Display_On_Frame(12)), Joined(Head(1, 2), {'O', 'N'}));
  EXPECT_EQ(Sent(Display_Off_Frame(99)), Joined(Head(9, 9), {'O', 'F', 'F'}));
}

// The text field has six bytes. "-----" fills five and leaves a zero; "12.5000", which is how
// Display_Value_Text writes 12.5, loses its last character.
TEST(DisplayFrames, AShortTextLeavesZeroBytesAndALongOneIsCutToSix) {
  EXPECT_EQ(Sent(Display_Text_Frame(1, "-----")),
            Joined(Head(0, 1), {'T', 'E', 'X', 'T', ' ', ' ', '-', '-', '-', '-', '-', 0}));
  EXPECT_EQ(Sent(Display_Text_Frame(1, "12.5000")),
            Joined(Head(0, 1), {'T', 'E', 'X', 'T', ' ', ' ', '1', '2', '.', '5', '0', '0'}));
}

struct Answer_Case {
  const char* Name;
  Bytes Bytes_In;
  Display_Answer Expected;
};

class DisplayAnswers : public ::testing::TestWithParam<Answer_Case> {};

// Two bytes 'O', 'O' are not yet a verdict: the result asks for a third, and the check is then
// made on all three, where 0xFF accepts and another 'O' refuses.
TEST_P(DisplayAnswers, AreOFfOrOOFfAndNothingElse) {
  EXPECT_EQ(Check_Display_Answer(GetParam().Bytes_In), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DisplayAnswers,
    ::testing::Values(Answer_Case{"short_form", {'O', 0xFF}, Display_Answer::Answered},
                      Answer_Case{"long_form_first_two", {'O', 'O'}, Display_Answer::Third_Byte_Follows},
                      Answer_Case{"long_form", {'O', 'O', 0xFF}, Display_Answer::Answered},
                      Answer_Case{"long_form_bad_end", {'O', 'O', 'O'}, Display_Answer::Not_Answered},
                      Answer_Case{"lower_case", {'o', 0xFF}, Display_Answer::Not_Answered},
                      Answer_Case{"other_second", {'O', 0x00}, Display_Answer::Not_Answered},
                      Answer_Case{"mimic_ack", {0x55, 0xFF}, Display_Answer::Not_Answered},
                      Answer_Case{"one_byte", {'O'}, Display_Answer::Not_Answered},
                      Answer_Case{"nothing", {}, Display_Answer::Not_Answered}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Value_Case {
  const char* Name;
  double Value;
  const char* Text;
  bool Unprintable;
};

class DisplayValueText : public ::testing::TestWithParam<Value_Case> {};

// Five significant digits with four decimals, always '.'; a value with
// more than five digits before the point, and one that is no number, is
// " E   E".
TEST_P(DisplayValueText, FollowsTheFixedPointRule) {
  const Value_Case& c = GetParam();
  // Starts as the opposite of what is expected, so the function has to write the flag in both
  // cases, false as well as true.
  bool unprintable = !c.Unprintable;
  EXPECT_EQ(Display_Value_Text(c.Value, unprintable), c.Text);
  EXPECT_EQ(unprintable, c.Unprintable);
}

// Rounding to five significant digits comes before the size check: 99999.7 becomes 100000, has six
// digits and is refused, while 9999.96 becomes 10000 and is still shown. 12345.6 loses its
// fraction the same way and reads "12346.0000". A negative value that rounds to zero loses its
// sign.
INSTANTIATE_TEST_SUITE_P(
    Values, DisplayValueText,
    ::testing::Values(Value_Case{"twelve_and_a_half", 12.5, "12.5000", false},
                      Value_Case{"five_digits_of_a_float", static_cast<float>(9.87654), "9.8765", false},
                      Value_Case{"six_digits_before_the_point", static_cast<float>(123456.7), " E   E", true},
                      Value_Case{"five_digits_before_the_point", 12345.6, "12346.0000", false},
                      Value_Case{"rounds_up_into_six_digits", 99999.7, " E   E", true},
                      Value_Case{"rounds_up_into_five_digits", 9999.96, "10000.0000", false},
                      Value_Case{"zero", 0.0, "0.0000", false},
                      Value_Case{"negative", -12.5, "-12.5000", false},
                      Value_Case{"small_negative_is_zero", -0.00001, "0.0000", false},
                      Value_Case{"four_decimals_at_most", 0.000123456, "0.0001", false},
                      Value_Case{"negative_six_digits", -123456.0, " E   E", true},
                      Value_Case{"not_a_number", std::nan(""), " E   E", true},
                      Value_Case{"infinite", std::numeric_limits<double>::infinity(), " E   E", true},
                      Value_Case{"minus_infinite", -std::numeric_limits<double>::infinity(), " E   E", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The result is six characters long, which exactly fills the text field of a frame.
TEST(DisplayClockText, IsHoursDashMinutesDotWithLeadingZeros) {
  EXPECT_EQ(Display_Clock_Text(9, 5), "09-05.");
  EXPECT_EQ(Display_Clock_Text(23, 59), "23-59.");
  EXPECT_EQ(Display_Clock_Text(0, 0), "00-00.");
}

struct Colour_Case {
  uint8_t Last;
  uint32_t Colour;
};

class DisplayColours : public ::testing::TestWithParam<Colour_Case> {};

TEST_P(DisplayColours, FollowTheAlarmStateWithBitZeroIgnored) {
  // The expected colours are the defaults, so settings left by another test must not show through.
  Settings = TConcentratorSettings{};
  EXPECT_EQ(Display_Colour(GetParam().Last), GetParam().Colour);
}

// The states come in pairs such as 2 and 3 that differ in bit zero and share a colour. With that
// bit cleared, 0, 2, 4, 16 and 18 have a colour of their own; the other combinations tried, 6 and
// 20 (from 21), both give 0xFFFF00.
INSTANTIATE_TEST_SUITE_P(States, DisplayColours,
                         ::testing::Values(Colour_Case{0, 0x00FF00}, Colour_Case{1, 0x00FF00},
                                           Colour_Case{2, 0xFF0000}, Colour_Case{3, 0xFF0000},
                                           Colour_Case{4, 0xFF00FF}, Colour_Case{5, 0xFF00FF},
                                           Colour_Case{16, 0x0000FF}, Colour_Case{17, 0x0000FF},
                                           Colour_Case{18, 0x00FFFF}, Colour_Case{19, 0x00FFFF},
                                           Colour_Case{6, 0xFFFF00}, Colour_Case{21, 0xFFFF00}),
                         [](const auto& info) { return "Last" + std::to_string(info.param.Last); });

TEST(DisplayColours, ComeFromTheSettingsCutTo24Bits) {
  Settings = TConcentratorSettings{};
  // State 3 counts as 2, which takes its colour from alarm_color. The top byte 0x7F has to go,
  // since a frame carries three colour bytes.
  Settings.alarm_color = 0x7F123456;
  EXPECT_EQ(Display_Colour(3), 0x123456u);
  // Settings is global, so the defaults are put back for the tests that run later.
  Settings = TConcentratorSettings{};
}

}  // namespace
}  // namespace conc
