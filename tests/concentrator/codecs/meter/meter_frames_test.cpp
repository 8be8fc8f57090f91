/*
 * Checks a codec for reading a meter over ASCII telegrams, following one readout from the sign-on
 * and the speed choice to the parsed values. Between these steps come the meter's identification
 * and the check of the whole block. Each parameterised suite pairs a case struct with a fixture
 * and names its tests from the case. Reference_Block feeds the block check, the check in pieces
 * and the line parser, so changing its bytes moves the expectations of all three.
 */
#include "concentrator/codecs/meter/meter_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace conc {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A readout typed from the standard's example of a data message, with its
// BCC worked out by hand (XOR of the bytes after STX up to ETX).
const std::string Reference_Block =
    "\x02"
    "F.F(00)\r\n"
    "0.0.0(12345678)\r\n"
    "1.8.0(001234.567*kWh)\r\n"
    "!\r\n\x03\x6C";

TEST(MeterFrames, SignOnCarriesTheAddressInDecimal) {
  EXPECT_EQ(Meter_Sign_On(1234567), Bytes("/?1234567!\r\n"));
  EXPECT_EQ(Meter_Sign_On(1234567).size(), 12u);
  EXPECT_EQ(Meter_Sign_On(0), Bytes("/?0!\r\n"));
}

// Has_Z is kept apart from Z because a character comes back either way: index 10 gives '7' and
// index 1 gives '.', yet neither counts as having one. The character alone does not tell a caller
// whether the speed can be asked for.
struct Z_Case {
  const char* Name;
  uint8_t Baud_Index;
  char Z;
  bool Has_Z;
};
class MeterOptionSelect : public testing::TestWithParam<Z_Case> {};
TEST_P(MeterOptionSelect, GivesTheSpeedCharacterOfTheChannelSpeed) {
  const auto& c = GetParam();
  EXPECT_EQ(Meter_Z_For_Baud_Index(c.Baud_Index), c.Z);
  EXPECT_EQ(Meter_Baud_Index_Has_Z(c.Baud_Index), c.Has_Z);
  const auto ack = Meter_Option_Select(Meter_Z_For_Baud_Index(c.Baud_Index));
  EXPECT_EQ(std::vector<uint8_t>(ack.begin(), ack.end()),
            (std::vector<uint8_t>{0x06, '0', static_cast<uint8_t>(c.Z), '0', 13, 10}));
}
INSTANTIATE_TEST_SUITE_P(, MeterOptionSelect,
                         testing::Values(Z_Case{"b300", 3, '0', true}, Z_Case{"b9600", 8, '5', true},
                                         Z_Case{"b19200", 9, '6', true}, Z_Case{"b38400", 10, '7', false},
                                         Z_Case{"b110", 1, '.', false}),
                         [](const auto& i) { return std::string(i.param.Name); });

struct Ident_Case {
  const char* Name;
  std::string Bytes;
  std::optional<char> Z;
};
class MeterIdentification : public testing::TestWithParam<Ident_Case> {};
TEST_P(MeterIdentification, AcceptsOnlyAWholeAnswerOfTheMeter) {
  const auto b = Bytes(GetParam().Bytes);
  EXPECT_EQ(Check_Meter_Identification(b), GetParam().Z);
}
// The speed character is the fifth byte, so the shortest answer has 7 bytes, and the longest
// accepted has 5 + 18 + 2 = 25. The echoed sign-on has '3' in that fifth place, so a check of
// slash, length and line end alone would take it for a speed.
INSTANTIATE_TEST_SUITE_P(
    , MeterIdentification,
    testing::Values(Ident_Case{"thirteen_bytes", "/ABC5\\2ZMD12\r\n", '5'},
                    Ident_Case{"shortest", "/ABC4\r\n", '4'},
                    Ident_Case{"twenty_five_bytes", "/ABC6" + std::string(18, 'x') + "\r\n", '6'},
                    Ident_Case{"twenty_six_bytes", "/ABC6" + std::string(19, 'x') + "\r\n", std::nullopt},
                    Ident_Case{"no_slash", "ABC5XYZ123\r\n", std::nullopt},
                    Ident_Case{"echo_of_the_sign_on", "/?1234567!\r\n", std::nullopt},
                    // Shorter than its speed character: never read beyond it.
                    Ident_Case{"four_bytes", "/A\r\n", std::nullopt},
                    Ident_Case{"six_bytes", "/ABC\r\n", std::nullopt},
                    Ident_Case{"no_line_end", "/ABC5XYZ123\r", std::nullopt}),
    [](const auto& i) { return std::string(i.param.Name); });

struct Block_Case {
  const char* Name;
  std::string Bytes;
  bool Ok;
};
// Appends the check byte of what follows STX, so that a case can fail for its form alone. The
// string must hold at least its STX, because subspan(1) of an empty span is out of range.
std::string With_Bcc(std::string b, uint8_t change = 0) {
  const auto v = Bytes(b);
  b.push_back(static_cast<char>(Meter_Bcc(std::span(v).subspan(1)) ^ change));
  return b;
}
class MeterBlock : public testing::TestWithParam<Block_Case> {};
TEST_P(MeterBlock, IsWholeOnlyWithItsEndAndCheck) {
  EXPECT_EQ(Check_Meter_Block(Bytes(GetParam().Bytes)), GetParam().Ok);
}
// The check byte may leave STX out (6C) or count it in (6C ^ 02 = 6E); 6D fits neither.
// no_end_mark and no_etx carry a right check byte, so only their form fails them. "\x02" is a
// literal of its own before a digit because a hex escape swallows the hex digits after it: "\x021"
// would be the one character 21 hex.
INSTANTIATE_TEST_SUITE_P(
    , MeterBlock,
    testing::Values(Block_Case{"reference", Reference_Block, true},
                    Block_Case{"bcc_with_stx", Reference_Block.substr(0, Reference_Block.size() - 1) + "\x6E", true},
                    Block_Case{"wrong_bcc", Reference_Block.substr(0, Reference_Block.size() - 1) + "\x6D", false},
                    Block_Case{"no_stx", Reference_Block.substr(1), false},
                    Block_Case{"no_end_mark", With_Bcc("\x02" "1.8.0(1)\r\n\r\n\x03"), false},
                    Block_Case{"no_etx", With_Bcc("\x02" "1.8.0(1)\r\n!\r\n\x04"), false},
                    Block_Case{"empty_readout", With_Bcc("\x02!\r\n\x03"), true},
                    Block_Case{"five_bytes", "\x02!\r\n\x03", false}),
    [](const auto& i) { return std::string(i.param.Name); });

// Star is 0 for an address without "*" or "&". Quality 0x80 marks a value that could not be read
// whole; Value is then 0 but Has_Value stays true, so Has_Value alone does not mean a usable
// reading.
struct Line_Case {
  const char* Name;
  std::string Line;  // without CR LF
  std::optional<int32_t> Code;
  int32_t Star;
  bool Has_Value;
  float Value;
  uint16_t Quality;
};
class MeterValueLine : public testing::TestWithParam<Line_Case> {};
TEST_P(MeterValueLine, GivesAddressStarAndValue) {
  const auto& c = GetParam();
  const auto lines = Parse_Meter_Value_Lines(Bytes("\x02" + c.Line + "\r\n!\r\n\x03\x00"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Code, c.Code);
  EXPECT_EQ(lines[0].Star, c.Star);
  EXPECT_EQ(lines[0].Has_Value, c.Has_Value);
  EXPECT_FLOAT_EQ(lines[0].Value, c.Value);
  EXPECT_TRUE(std::isfinite(lines[0].Value));
  EXPECT_EQ(lines[0].Quality, c.Quality);
}
// The address is read as one decimal number without its dots, a letter counting with its hex
// value: "F.F" gives 15 * 10 + 15 = 165 and "C.1.0" gives 12 * 100 + 10 = 1210. In the time value
// the first colon acts as a decimal point, so 12:30:00 becomes 12.3. Fifty nines exceed the
// largest float, about 3.4e38, and must come back as 0 with quality 0x80, not as infinity.
INSTANTIATE_TEST_SUITE_P(
    , MeterValueLine,
    testing::Values(Line_Case{"energy", "1.8.0(001234.567*kWh)", 180, 0, true, 1234.567f, 0},
                    Line_Case{"star", "1.8.0*12(000123.4*kWh)", 180, 12, true, 123.4f, 0},
                    Line_Case{"ampersand", "1.8.0&3(7)", 180, 3, true, 7, 0},
                    Line_Case{"letter", "C.1.0(1234567)", 1210, 0, true, 1234567, 0},
                    Line_Case{"hex_letters", "F.F(00)", 165, 0, true, 0, 0},
                    // A full meter code: medium and channel before the ":".
                    Line_Case{"obis_import", "1-0:1.8.0(5)", 180, 0, true, 5, 0},
                    Line_Case{"obis_export", "1-0:2.8.0(6)", 280, 0, true, 6, 0},
                    Line_Case{"obis_voltage", "1-0:32.7.0(230.1*V)", 3270, 0, true, 230.1f, 0},
                    Line_Case{"obis_star", "1-0:1.8.0*12(3)", 180, 12, true, 3, 0},
                    Line_Case{"obis_letter", "0-0:C.1.0(1234567)", 1210, 0, true, 1234567, 0},
                    Line_Case{"medium_only", "1:1.8.0(5)", 180, 0, true, 5, 0},
                    // No channel digits after the "-": no prefix, read as ever.
                    Line_Case{"dash_without_channel", "1-:1.8.0(5)", 1, 0, true, 5, 0},
                    Line_Case{"time", "0.9.1(12:30:00)", 91, 0, true, 12.3f, 0},
                    Line_Case{"negative", "2.7.0(-0012.5*kW)", 270, 0, true, -12.5f, 0},
                    Line_Case{"cut", "1.8.0(12", 180, 0, true, 0, 0x80},
                    Line_Case{"no_value", "1.8.0", 180, 0, false, 0, 0},
                    // Beyond 32 bits: no object can have it.
                    Line_Case{"twelve_digit_address", "1.2.3.4.5.6.7.8.9.0.1.2(5)", std::nullopt, 0, true, 5, 0},
                    Line_Case{"fifty_digits", "1.8.0(" + std::string(50, '9') + ")", 180, 0, true, 0, 0x80}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(MeterValueLines, ReadsEveryLineUpToTheEndMark) {
  const auto lines = Parse_Meter_Value_Lines(Bytes(Reference_Block));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Code, 165);
  EXPECT_EQ(lines[1].Code, 0);
  EXPECT_FLOAT_EQ(lines[1].Value, 12345678.0f);
  EXPECT_EQ(lines[2].Code, 180);
  EXPECT_FLOAT_EQ(lines[2].Value, 1234.567f);
}

// A block taken in pieces is judged as the whole of it, whatever the
// pieces: so a block longer than the receive area is still checked.
TEST(MeterBlockCheck, PiecesAreJudgedAsTheWhole) {
  for (const std::string& block : {Reference_Block, Reference_Block.substr(1),
                                    Reference_Block.substr(0, Reference_Block.size() - 1) + "\x6E",
                                    Reference_Block.substr(0, Reference_Block.size() - 1) + "\x6D"}) {
    const auto bytes = Bytes(block);
    // Reference_Block has 55 bytes: pieces of 3 leave the check byte alone in the last Add, and
    // pieces of 10 leave exactly "!", CR, LF, ETX and the check byte. The check must therefore
    // carry its state from one Add to the next.
    for (size_t piece : {1u, 3u, 10u}) {
      Meter_Block_Check check;
      for (size_t at = 0; at < bytes.size(); at += piece)
        check.Add(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
      EXPECT_EQ(check.Whole(), Check_Meter_Block(bytes)) << piece;
      EXPECT_EQ(check.Size(), bytes.size());
    }
  }
}

// The part is cut after its last CR LF and keeps its STX. Without the cut the parser would report
// the open "2.8.0(12" as a second line with quality 0x80. A part with no line end at all gives
// nothing.
TEST(MeterValueLines, OnlyWholeLinesOfAPartAreKept) {
  const auto part = Bytes("\x02" "1.8.0(1)\r\n2.8.0(12");
  const auto lines = Meter_Whole_Lines(part);
  EXPECT_EQ(std::string(lines.begin(), lines.end()), "\x02" "1.8.0(1)\r\n");
  ASSERT_EQ(Parse_Meter_Value_Lines(lines).size(), 1u);
  EXPECT_TRUE(Meter_Whole_Lines(Bytes("\x02" "1.8.0(1)")).empty());
}

TEST(MeterValueLines, StopsAtTheEndOfTheBytesGiven) {
  // A block cut short inside a line: the line counts as cut, nothing is
  // read beyond.
  const auto lines = Parse_Meter_Value_Lines(Bytes("\x02" "1.8.0(1)\r\n2.8.0(12"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Quality, 0x80);
  EXPECT_TRUE(Parse_Meter_Value_Lines({}).empty());
}

// A character other than '1', such as the 'x', gives state 0 and does not refuse the message. The
// line end is checked in its place: "DI:1010000\n" has the right 11 bytes but a '0' where CR
// belongs.
TEST(MeterDIMessage, GivesSixStates) {
  EXPECT_EQ(Parse_Meter_DI_Message(Bytes("DI:101000\r\n")), (std::array<uint8_t, 6>{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Parse_Meter_DI_Message(Bytes("DI:1x1000\r\n")), (std::array<uint8_t, 6>{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Parse_Meter_DI_Message(Bytes("/ABC5XYZ12\r\n")), std::nullopt);
  EXPECT_EQ(Parse_Meter_DI_Message(Bytes("DI:101000\r")), std::nullopt);
  EXPECT_EQ(Parse_Meter_DI_Message(Bytes("DI:1010000\n")), std::nullopt);
}

}  // namespace
}  // namespace conc
