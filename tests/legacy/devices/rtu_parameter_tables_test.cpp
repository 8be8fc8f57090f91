/*
 * Pins down, with worked values, how module parameter texts become 16-bit words and how words
 * become texts again, together with the address layout of the blocks that hold them. Most encoding
 * tests fill one or more cells of a row, call the encoder, require that it returns no error, and
 * compare single words; several then pass those words to the matching Show function and compare
 * the text. The round trip is not always textual, because some inputs are clamped or normalised on
 * the way, so the expected text is listed separately where it differs. Parameterised suites carry
 * the tables of cases, and no state passes from one test to the next.
 */
#include "legacy/devices/rtu_parameter_tables.h"

#include <gtest/gtest.h>

namespace legacy {
namespace {

// ------------------------------------------------------------- layouts

struct LayoutCase {
  // Becomes the suffix of the generated test name, so it must be unique within its suite and use
  // only letters, digits and underscores. The same holds for the name field of the other case
  // structs.
  const char* name;
  Module_Kind kind;
  // Filled positionally, in the order analog, digital, control output, formula. The formula block
  // has only words and rows, because its start follows from the digital block.
  conc::TModuleBlockLayout layout;
  int32_t read_total;
};

class ModuleLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(ModuleLayouts, PlaceEachBlockAndExpectTheKindsReadTotal) {
  const LayoutCase& c = GetParam();
  const conc::TModuleBlockLayout l = Module_Layout(c.kind);
  EXPECT_EQ(l.AI_First, c.layout.AI_First);
  EXPECT_EQ(l.AI_Words, c.layout.AI_Words);
  EXPECT_EQ(l.AI_Rows, c.layout.AI_Rows);
  EXPECT_EQ(l.DI_First, c.layout.DI_First);
  EXPECT_EQ(l.DI_Words, c.layout.DI_Words);
  EXPECT_EQ(l.DI_Rows, c.layout.DI_Rows);
  EXPECT_EQ(l.Formula_Words, c.layout.Formula_Words);
  EXPECT_EQ(l.Formula_Rows, c.layout.Formula_Rows);
  EXPECT_EQ(l.DO_First, c.layout.DO_First);
  EXPECT_EQ(l.DO_Words, c.layout.DO_Words);
  EXPECT_EQ(l.DO_Rows, c.layout.DO_Rows);
  EXPECT_EQ(Module_Read_Total(c.kind), c.read_total);
  EXPECT_TRUE(conc::Module_Layout_Fits(l));
  // Kinds without digital rows have no formula block either, so there is no start to check. One
  // row past the last digital row is the first formula row: 64576 + 24 * 16 = 64960 for digital,
  // 64672 + 12 * 16 = 64864 for combined.
  if (l.DI_Rows > 0) {
    // The formula block follows the digital block directly.
    const uint32_t formula_first = Module_Word_Ioa(l.DI_First, l.DI_Rows + 1, 1);
    EXPECT_EQ(formula_first, c.kind == Module_Kind::Digital ? 64960u : 64864u);
  }
}

// In the combined kind the blocks adjoin: six analog rows end at 64576 + 6 * 16 = 64672, twelve
// digital rows end at 64864, and twelve formula rows end at 65056, where the control outputs
// begin. Changing a row count moves all blocks behind it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModuleLayouts,
    testing::Values(LayoutCase{"analog", Module_Kind::Analog, {64576, 9, 12, 0, 0, 0, 0, 0, 0, 0, 0}, 256},
                    LayoutCase{"digital", Module_Kind::Digital, {0, 0, 0, 64576, 9, 24, 0, 0, 0, 16, 24}, 832},
                    LayoutCase{"control", Module_Kind::Control, {0, 0, 0, 0, 0, 0, 64576, 6, 8, 0, 0}, 192},
                    LayoutCase{"combined", Module_Kind::Combined, {64576, 11, 6, 64672, 9, 12, 65056, 6, 4, 16, 12}, 416}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows and words both count from 1, so the address is first + (row - 1) * 16 + (word - 1). Row 3,
// word 1 gives 64576 + 32 = 64608. The step stays 16 even for blocks that use fewer words per row.
TEST(ModuleWordAddress, EveryRowTakesSixteenAddresses) {
  EXPECT_EQ(Module_Word_Ioa(64576, 1, 6), 64581u);   // Minimal interval of row 1
  EXPECT_EQ(Module_Word_Ioa(64576, 1, 5), 64580u);   // Deadb.1 of row 1
  EXPECT_EQ(Module_Word_Ioa(64576, 3, 1), 64608u);
  EXPECT_EQ(Module_Word_Ioa(64960, 24, 16), 64960u + 23 * 16 + 15);
}

// ------------------------------------------------------------- analog

Analog_Row Analog(std::initializer_list<std::pair<int, const char*>> cells) {
  // Cells that are not listed keep their default value, so a case shows the effect of its own
  // column alone. The column number is used directly as the index.
  Analog_Row row;
  for (const auto& [column, text] : cells) row[static_cast<size_t>(column)] = text;
  return row;
}

struct AnalogCase {
  const char* name;
  // Column and word numbers agree up to 5. Column 6 has no word, so from column 7 on the word is
  // the column less one.
  int column;
  const char* text;
  int word;
  uint16_t value;
};

class AnalogEncoding : public testing::TestWithParam<AnalogCase> {};

TEST_P(AnalogEncoding, CellTravelsAsItsWord) {
  const AnalogCase& c = GetParam();
  Row_Words words{};
  // The encoder returns an error object only on refusal, so a false result means success. ASSERT
  // stops here, since the words mean nothing after a refusal.
  ASSERT_FALSE(Encode_Analog_Row(Analog({{c.column, c.text}}), words));
  EXPECT_EQ(words[static_cast<size_t>(c.word)], c.value);
}

// Deadbands, zero zone and limits travel as hundredths, with point or comma accepted. Exact halves
// go to the even neighbour: 0.125 gives 12.5 and becomes 12, 0.375 gives 37.5 and becomes 38,
// while 0.1251 gives 12.51 and becomes 13. Negative values are stored in two's complement. Pick
// texts count only by their leading number, so both spellings of range 6 give the same word, and a
// text without a number gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cells, AnalogEncoding,
    testing::Values(AnalogCase{"minimal_interval", 7, "3000", 6, 3000}, AnalogCase{"deadband_1", 5, "2.5", 5, 250},
                    AnalogCase{"deadband_1_comma", 5, "2,5", 5, 250}, AnalogCase{"zero_zone_half_down", 4, "0.125", 4, 12},
                    AnalogCase{"zero_zone_half_up", 4, "0.375", 4, 38}, AnalogCase{"deadband_2_above_half", 8, "0.1251", 7, 13},
                    AnalogCase{"negative_half", 11, "-0.125", 10, static_cast<uint16_t>(-12)},
                    AnalogCase{"crit_max", 12, "100", 11, 10000}, AnalogCase{"no_number_is_0", 5, "abc", 5, 0},
                    AnalogCase{"range_leading_number", 2, "6 - 4..20mA", 2, 6},
                    AnalogCase{"range_shown_text", 2, "6 - 4...20 mA", 2, 6}, AnalogCase{"in_use", 1, "1 - Removed", 1, 1},
                    AnalogCase{"filter_time", 3, "12", 3, 12}, AnalogCase{"db2_time", 9, "600", 8, 600},
                    AnalogCase{"rec_interval", 10, "60", 9, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole word arrays are compared, so a tag text that leaked into a neighbouring word would be
// noticed too.
TEST(AnalogEncoding, TheHiddenTimeTagColumnCarriesNoWord) {
  Row_Words plain{}, tagged{};
  ASSERT_FALSE(Encode_Analog_Row(Analog({{7, "5"}}), plain));
  ASSERT_FALSE(Encode_Analog_Row(Analog({{6, "2 - With Long TimeTag"}, {7, "5"}}), tagged));
  EXPECT_EQ(plain, tagged);
}

// The limit applies after scaling: 700 looks small but becomes 70000, above the 65535 a word can
// hold. The error returns the text as typed, not the scaled value. Column 7 is unscaled, so there
// it takes 70000 itself to be refused.
TEST(AnalogEncoding, AValueBeyondItsWordIsRefusedWithItsField) {
  Row_Words words{};
  const auto error = Encode_Analog_Row(Analog({{5, "700"}}), words);  // 70000
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Field, "Deadb.1");
  EXPECT_EQ(error->Text, "700");
  EXPECT_TRUE(Encode_Analog_Row(Analog({{7, "70000"}}), words));
}

// The reverse of AnalogCase: word and value go in, and the column is where the text must appear,
// again one higher than the word from word 6 on.
struct ShownCase {
  const char* name;
  int word;
  uint16_t value;
  int column;
  const char* text;
};

class AnalogDecoding : public testing::TestWithParam<ShownCase> {};

TEST_P(AnalogDecoding, WordIsShownAsAfterARead) {
  const ShownCase& c = GetParam();
  Analog_Row row;
  Show_Analog_Word(c.word, c.value, row, '.');
  EXPECT_EQ(row[static_cast<size_t>(c.column)], c.text);
}

// A range code without a text of its own is shown as the bare number, as 9 is here. Hundredths are
// shown without trailing zeros, so 250 becomes 2.5, and limits are read as signed, so the word for
// -10000 becomes -100.
INSTANTIATE_TEST_SUITE_P(
    Words, AnalogDecoding,
    testing::Values(ShownCase{"range_0", 2, 0, 2, "0 - +- 5 mA"}, ShownCase{"range_1", 2, 1, 2, "1 - 0...5 mA"},
                    ShownCase{"range_2", 2, 2, 2, "2 - +- 10 mA"}, ShownCase{"range_3", 2, 3, 2, "3 - 0...10 mA"},
                    ShownCase{"range_4", 2, 4, 2, "4 - +- 20 mA"}, ShownCase{"range_5", 2, 5, 2, "5 - 0...20 mA"},
                    ShownCase{"range_6", 2, 6, 2, "6 - 4...20 mA"}, ShownCase{"range_7", 2, 7, 2, "7 - +- 10 V"},
                    ShownCase{"range_other", 2, 9, 2, "9"}, ShownCase{"in_use_0", 1, 0, 1, "0 - In use"},
                    ShownCase{"in_use_1", 1, 1, 1, "1 - Removed"}, ShownCase{"in_use_2", 1, 2, 1, "2 - In use"},
                    ShownCase{"deadband_shortest", 5, 250, 5, "2.5"}, ShownCase{"crit_min", 10, static_cast<uint16_t>(-10000), 11, "-100"},
                    ShownCase{"minimal_interval", 6, 3000, 7, "3000"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- digital

struct PickCase {
  const char* name;
  // A pointer to the real list, so entries added there are tested without a change here. It is
  // dereferenced only when the test runs, after static initialisation.
  const std::vector<std::string_view>* list;
  int word;
};

class DigitalPickLists : public testing::TestWithParam<PickCase> {};

TEST_P(DigitalPickLists, EveryTextTravelsAsItsCodeAndComesBack) {
  const PickCase& c = GetParam();
  for (std::string_view text : *c.list) {
    Digital_Row row;
    // Digital rows have no hidden column among the pick lists, so the same number serves as column
    // and word.
    row[static_cast<size_t>(c.word)] = std::string(text);
    Row_Words words{};
    ASSERT_FALSE(Encode_Digital_Row(row, words));
    Digital_Row back;
    Show_Digital_Word(c.word, words[static_cast<size_t>(c.word)], back);
    // The in-use text with code 2 is exempt from the text comparison only; its code is still
    // checked below.
    if (text != "2 - In use" || c.word != 1) {
      EXPECT_EQ(back[static_cast<size_t>(c.word)], text);
    }
    // The code is the first character's digit, so list entries must start with a one-digit code
    // for this check to hold.
    EXPECT_EQ(words[static_cast<size_t>(c.word)], static_cast<uint16_t>(text[0] - '0'));
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, DigitalPickLists,
                         testing::Values(PickCase{"in_use", &Pick_Lists::Digital_In_Use, 1},
                                         PickCase{"type", &Pick_Lists::Digital_Type, 2},
                                         PickCase{"time_tag", &Pick_Lists::Digital_Time_Tag, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the digital lists, these must come back unchanged without exception.
TEST(ControlPickLists, EveryTextTravelsAsItsCodeAndComesBack) {
  for (int word : {1, 2}) {
    const auto& list = word == 1 ? Pick_Lists::Control_In_Use : Pick_Lists::Direct_Execute;
    for (std::string_view text : list) {
      Control_Row row;
      row[static_cast<size_t>(word)] = std::string(text);
      Row_Words words{};
      ASSERT_FALSE(Encode_Control_Row(row, words));
      Control_Row back;
      Show_Control_Word(word, words[static_cast<size_t>(word)], back);
      EXPECT_EQ(back[static_cast<size_t>(word)], text);
    }
  }
}

// ------------------------------------------------------------- formulas

TEST(FormulaEncoding, TheOperandsAndOperatorsOfARowTravelAndComeBack) {
  // Word 1 holds column 1 and word 2 the first operand, which has no operator. From word 3 on,
  // word w joins the operator in column 2w - 3 with the operand in column 2w - 2.
  Formula_Row row;
  row[1] = "3";
  row[2] = "1";
  row[3] = "OR";
  row[4] = "-2";
  row[5] = "AND";
  row[6] = "5";
  Row_Words words{};
  ASSERT_FALSE(Encode_Formula_Row(row, words));
  EXPECT_EQ(words[1], 3);
  EXPECT_EQ(words[2], 0x0000);
  // The low byte is the operand's magnitude less one, the high byte the operator code, with 0x80
  // added for a negative operand. "OR" with "-2" gives 0x80 + 0x01 above 2 - 1 = 1, hence 0x8101;
  // "AND" with "5" gives 0x0204.
  EXPECT_EQ(words[3], 0x8101);
  EXPECT_EQ(words[4], 0x0204);
  Formula_Row back;
  for (int w = 1; w <= 4; ++w) Show_Formula_Word(w, words[static_cast<size_t>(w)], back);
  for (int column = 1; column <= 6; ++column) EXPECT_EQ(back[static_cast<size_t>(column)], row[static_cast<size_t>(column)]) << column;
}

// The operand is sent less one, so 255 is what 0 - 1 leaves in a byte, and adding one on the way
// back gives 0. An empty cell therefore returns as "0", while the operator cell stays empty. Word
// 16 is the last one checked, with columns 29 and 30.
TEST(FormulaEncoding, AnEmptyInputTravelsAs255AndComesBackAs0) {
  Formula_Row row;
  Row_Words words{};
  ASSERT_FALSE(Encode_Formula_Row(row, words));
  EXPECT_EQ(words[2], 255);
  EXPECT_EQ(words[16], 255);
  Formula_Row back;
  Show_Formula_Word(2, words[2], back);
  Show_Formula_Word(16, words[16], back);
  EXPECT_EQ(back[2], "0");
  EXPECT_EQ(back[29], "");
  EXPECT_EQ(back[30], "0");
}

struct OperatorCase {
  const char* text;
  uint16_t code;
};

class FormulaOperators : public testing::TestWithParam<OperatorCase> {};

// Only the first character counts, in either case: "&" and A give 2, O and V give 1, X gives 3.
// Anything else, including an empty text, gives 0, the code for no operator.
TEST_P(FormulaOperators, FirstCharacterGivesTheCode) { EXPECT_EQ(Operator_Code(GetParam().text), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Texts, FormulaOperators,
                         testing::Values(OperatorCase{"&", 2}, OperatorCase{"AND", 2}, OperatorCase{"and", 2},
                                         OperatorCase{"OR", 1}, OperatorCase{"or", 1}, OperatorCase{"V", 1},
                                         OperatorCase{"v", 1}, OperatorCase{"XOR", 3}, OperatorCase{"x", 3},
                                         OperatorCase{"N", 0}, OperatorCase{"n", 0}, OperatorCase{"", 0},
                                         OperatorCase{"?", 0}));

// The low byte is 0 in these words, so the operand column shows 0 + 1 = 1 each time. Code 9 has no
// name and is shown as its number.
TEST(FormulaDecoding, OperatorCodesAreShownAsTheirNames) {
  const std::pair<uint16_t, const char*> cases[] = {{0x0000, ""}, {0x0100, "OR"}, {0x0200, "AND"}, {0x0300, "XOR"}, {0x0900, "9"}};
  for (const auto& [word, text] : cases) {
    Formula_Row row;
    Show_Formula_Word(3, word, row);
    EXPECT_EQ(row[3], text);
    EXPECT_EQ(row[4], "1");
  }
}

// ------------------------------------------------------------- command outputs

struct PulseCase {
  const char* name;
  int column;
  const char* text;
  // The word expected from the encoder, and also the input to the decoder, so the two directions
  // are checked independently.
  uint16_t sent;
  const char* shown;
};

class ControlPulses : public testing::TestWithParam<PulseCase> {};

TEST_P(ControlPulses, TravelAndComeBack) {
  const PulseCase& c = GetParam();
  Control_Row row;
  row[static_cast<size_t>(c.column)] = c.text;
  Row_Words words{};
  ASSERT_FALSE(Encode_Control_Row(row, words));
  EXPECT_EQ(words[static_cast<size_t>(c.column)], c.sent);
  Control_Row back;
  Show_Control_Word(c.column, c.sent, back);
  EXPECT_EQ(back[static_cast<size_t>(c.column)], c.shown);
}

// Pulse counts in columns 4 and 6 are sent less one and never below 0: "3" travels as 2 and
// returns as 3, while "0" and "-4" travel as 0 and return as 1. Lengths in columns 3 and 5 have no
// such offset; a negative one becomes 0, and 40000 shows that the word is read as unsigned.
INSTANTIATE_TEST_SUITE_P(Cells, ControlPulses,
                         testing::Values(PulseCase{"short_pulses_0", 4, "0", 0, "1"}, PulseCase{"short_pulses_3", 4, "3", 2, "3"},
                                         PulseCase{"long_pulse_negative", 6, "-4", 0, "1"},
                                         PulseCase{"short_length_negative", 3, "-5", 0, "0"},
                                         PulseCase{"long_length_unsigned", 5, "40000", 40000, "40000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- common block

TEST(CommonEncoding, TheNeverFilledTextsGiveTheirWords) {
  // One element longer than the block, so that word numbers, which start at 1, serve directly as
  // indexes. The leading entry of the expected table is a filler for the same reason.
  std::array<uint16_t, conc::Module_Common_Words + 1> words{};
  ASSERT_FALSE(Encode_Common(Empty_Module_Texts().Common, words));
  const uint16_t expected[] = {0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 1; k <= 11; ++k) EXPECT_EQ(words[static_cast<size_t>(k)], expected[k]) << k;
}

// The two addresses and the two lengths are sent less one, so 5 travels as 4 and a length of 3 as
// 2, whereas the object base address goes out unchanged.
TEST(CommonEncoding, AddressesLengthsGpsAndParity) {
  auto texts = Empty_Module_Texts().Common;
  texts[CONTR_ADDR] = "5";
  texts[ASDU_ADDR] = "7";
  texts[OBJ_BASE_ADDR] = "100";
  texts[ASDU_LEN] = "2";
  texts[OBJ_LEN] = "3";
  texts[COMM_SPEED] = "8 (19200)";
  texts[RTS_DCD] = "2 - Offline RTS";
  texts[PER_REQ_MODE] = "1 - Spont. per.";
  texts[GPS_ENABLED] = "2 - Hopf 6870";
  texts[GPS_SHORT_TIME] = "-1";
  texts[GPS_DISAB_PROT_SYNC] = "TRUE";
  texts[REF_VOLT_CORR] = "-3";
  texts[PARITY_STOPB] = "17 - Odd; 2 SB";
  std::array<uint16_t, conc::Module_Common_Words + 1> words{};
  ASSERT_FALSE(Encode_Common(texts, words));
  EXPECT_EQ(words[1], 8);
  EXPECT_EQ(words[2], 4);
  EXPECT_EQ(words[3], 6);
  EXPECT_EQ(words[4], 100);
  EXPECT_EQ(words[5], 1);
  EXPECT_EQ(words[6], 2);
  EXPECT_EQ(words[7], 2);
  EXPECT_EQ(words[8], 1);
  // One word carries three settings: the GPS choice 2 in the low bits, plus 8 and 16 for the two
  // boxes, both ticked here.
  EXPECT_EQ(words[9], 2 + 8 + 16);
  EXPECT_EQ(words[10], static_cast<uint16_t>(-3));
  EXPECT_EQ(words[11], 17);

  std::array<std::string, Common_Text_Count> back;
  for (int k = 1; k <= 11; ++k) Show_Common_Word(k, words[static_cast<size_t>(k)], back);
  // Texts come back in the form of the display lists, not as typed: "8 (19200)" returns as "8 -
  // 19200", and both "-1" and "TRUE" return as "True".
  EXPECT_EQ(back[COMM_SPEED], "8 - 19200");
  EXPECT_EQ(back[CONTR_ADDR], "5");
  EXPECT_EQ(back[ASDU_ADDR], "7");
  EXPECT_EQ(back[ASDU_LEN], "2");
  EXPECT_EQ(back[OBJ_LEN], "3");
  EXPECT_EQ(back[RTS_DCD], "2 - Offline RTS");
  EXPECT_EQ(back[PER_REQ_MODE], "1 - Spont.per");
  EXPECT_EQ(back[GPS_ENABLED], "2 - Hopf 6870");
  EXPECT_EQ(back[GPS_SHORT_TIME], "True");
  EXPECT_EQ(back[GPS_DISAB_PROT_SYNC], "True");
  EXPECT_EQ(back[REF_VOLT_CORR], "-3");
  EXPECT_EQ(back[PARITY_STOPB], "17 - Odd; 2 SB");
}

struct StrictCase {
  const char* name;
  Common_Field field;
  const char* text;
  const char* label;
};

class CommonStrictFields : public testing::TestWithParam<StrictCase> {};

// The other fields keep their never-filled texts, which are known to encode, so a refusal can only
// come from the field under test.
TEST_P(CommonStrictFields, ATextThatIsNoWholeNumberRefusesTheWrite) {
  const StrictCase& c = GetParam();
  auto texts = Empty_Module_Texts().Common;
  texts[c.field] = c.text;
  std::array<uint16_t, conc::Module_Common_Words + 1> words{};
  const auto error = Encode_Common(texts, words);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Field, c.label);
  EXPECT_EQ(error->Text, c.text);
}

// These fields are stricter than analog cells, where "abc" counts as 0: an empty text, a trailing
// letter, a decimal or an inner space is refused. Range counts as well: 65536 is one above an
// unsigned word, and -40000 lies below the signed minimum of -32768.
INSTANTIATE_TEST_SUITE_P(
    Fields, CommonStrictFields,
    testing::Values(StrictCase{"contr_addr_letters", CONTR_ADDR, "12a", "Contr. address:"},
                    StrictCase{"asdu_addr_empty", ASDU_ADDR, "", "ASDU address:"},
                    StrictCase{"obj_base_decimal", OBJ_BASE_ADDR, "1.5", "Obj. base address:"},
                    StrictCase{"obj_base_too_large", OBJ_BASE_ADDR, "65536", "Obj. base address:"},
                    StrictCase{"asdu_len", ASDU_LEN, "x", "ASDU addr. length:"},
                    StrictCase{"obj_len", OBJ_LEN, "1 2", "Object addr. length:"},
                    StrictCase{"volt_corr", REF_VOLT_CORR, "-40000", "TP korrektsioon:"},
                    StrictCase{"box", GPS_SHORT_TIME, "maybe", "only GPS min. and sec."}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdentityCase {
  uint16_t word;
  const char* text;
  int type;
  int version;
};

class ModuleIdentity : public testing::TestWithParam<IdentityCase> {};

// The top nibble selects the type, the next one is the version, and the low byte is printed as two
// hex digits: 0x35AB gives type 3, version 5, "DO 5.AB". An unknown top nibble, such as 4 in
// 0x4F10, gives type 0 and a question mark, but the version is still decoded, as 15, shown as F.
TEST_P(ModuleIdentity, Word14GivesTypeAndVersion) {
  const Module_Identity id = Decode_Module_Identity(GetParam().word);
  EXPECT_EQ(id.Text, GetParam().text);
  EXPECT_EQ(id.Type, GetParam().type);
  EXPECT_EQ(id.Version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Words, ModuleIdentity,
                         testing::Values(IdentityCase{0x2403, "AI 4.03", 2, 4}, IdentityCase{0x1405, "DI 4.05", 1, 4},
                                         IdentityCase{0x35AB, "DO 5.AB", 3, 5}, IdentityCase{0x5201, "CMB 2.01", 5, 2},
                                         IdentityCase{0x0000, " ? 0.00", 0, 0}, IdentityCase{0x4F10, " ? F.10", 0, 15}));

// The result has three states: a text that is neither a number nor true or false gives nullopt,
// which does not compare equal to false. Callers can thus tell an unticked box from an unreadable
// one.
TEST(BoxValue, NumbersAndTrueFalseInAnyCase) {
  EXPECT_EQ(Box_Value("0"), false);
  EXPECT_EQ(Box_Value("-1"), true);
  EXPECT_EQ(Box_Value("7"), true);
  EXPECT_EQ(Box_Value("True"), true);
  EXPECT_EQ(Box_Value("FALSE"), false);
  EXPECT_EQ(Box_Value("yes"), std::nullopt);
  EXPECT_EQ(Box_Value(""), std::nullopt);
}

}  // namespace
}  // namespace legacy
