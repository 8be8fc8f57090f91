/*
 * Checks the stored bytes, texts and copies of a signal object, together with the links that
 * change their meaning. The owner configuration supplies the generation, which selects the upper
 * sub-type texts and the form of the port mask, and the counter in which upper addresses are
 * registered. The device supplies the protocol and port that select the lower sub-type texts.
 * Tables drive the text conversions in both directions, and single tests cover address counting,
 * copying, defaults, packed filters and formula references. A test that gives an object an owner
 * declares the configuration first or detaches the object, since the object holds a pointer to it.
 */
#include "setup/model/objekt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "setup/model/count_class.h"
#include "setup/model/device.h"
#include "setup/model/setup_cdata.h"

namespace setup {
namespace {

// A configuration with its upper-address counter, of one model.
class Configuration : public TGWSetupCData {
 public:
  // The code decides the generation that an owned object reports: QB4 gives 6, QB2/Lyv gives 5.
  explicit Configuration(const char* model = "QB4") { OwnSettings().SetCode(model); }
  // Objects that get this owner register their upper address here, so a test can look into the
  // counter directly.
  TCountClass* GetAddrCounter() override { return &counter; }
  TCountClass counter;
};

// A device on a port of one protocol.
class PortDevice : public Device {
 public:
  PortDevice(int protocol, uint8_t port_nr) : protocol_(protocol) { PortNr = port_nr; }
  int GetPortProtocol() const override { return protocol_; }

 private:
  int protocol_;
};

// Not a number fails every ordered comparison, so a clamp built of less-than and greater-than
// alone would let it through; the table expects it to be stored as 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Scaled values.

struct ScaledCase {
  const char* name;
  float value;
  // The value times 2, cut toward zero and held within 0 to 255: 2.75 gives 5.5 and stores 5,
  // which reads back as 2.5.
  int half_units;   // CritMin, CritMax, DB2
  // The value times 100, rounded to nearest with ties to even and held within 0 to 65535: 0.125
  // gives 12.5 and stores 12, 0.375 gives 37.5 and stores 38.
  int hundredths;   // DB1
};

class ScaledValues : public testing::TestWithParam<ScaledCase> {};

TEST_P(ScaledValues, StoredAsHalfUnitsAndHundredths) {
  const ScaledCase& c = GetParam();
  Objekt object;
  object.SetCritMin(c.value);
  object.SetCritMax(c.value);
  object.SetDB2(c.value);
  object.SetDB1(c.value);
  EXPECT_EQ(object.CritMin, c.half_units);
  EXPECT_EQ(object.CritMax, c.half_units);
  EXPECT_EQ(object.DB2, c.half_units);
  EXPECT_EQ(object.DB1, c.hundredths);
  EXPECT_EQ(object.GetCritMin(), c.half_units / 2.0f);
  EXPECT_EQ(object.GetDB1(), c.hundredths / 100.0f);
}

// The rows from 127.5 to 700 sit at and past the tops of the byte and the word. The limits must
// act before the cast, since converting an out-of-range float to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(Table, ScaledValues,
                         testing::Values(ScaledCase{"truncated_2_75", 2.75f, 5, 275},
                                         ScaledCase{"half_to_even_0_125", 0.125f, 0, 12},
                                         ScaledCase{"above_half_0_135", 0.135f, 0, 14},
                                         ScaledCase{"half_to_even_up_0_375", 0.375f, 0, 38},
                                         ScaledCase{"two", 2.0f, 4, 200},
                                         ScaledCase{"byte_top_127_5", 127.5f, 255, 12750},
                                         ScaledCase{"above_byte_200", 200.0f, 255, 20000},
                                         ScaledCase{"word_top_655_35", 655.35f, 255, 65535},
                                         ScaledCase{"above_word_700", 700.0f, 255, 65535},
                                         ScaledCase{"huge", 1e30f, 255, 65535},
                                         ScaledCase{"infinite", std::numeric_limits<float>::infinity(), 255, 65535},
                                         ScaledCase{"negative", -3.0f, 0, 0},
                                         ScaledCase{"negative_infinite", -std::numeric_limits<float>::infinity(), 0, 0},
                                         ScaledCase{"not_a_number", kNaN, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// SetObjType resets the dead bands only when the type really changes. A fresh object is DI, so
// setting DI keeps 500 and 6; CN clears both, AI loads 2.0 into both, and AO puts DB1 back to 200.
TEST(ObjectType, ANewTypeResetsTheDeadBands) {
  Objekt object;
  object.SetDB1(5.0f);
  object.SetDB2(3.0f);
  object.SetObjType(ObjTypeDI);  // the same type
  EXPECT_EQ(object.DB1, 500);
  EXPECT_EQ(object.DB2, 6);
  object.SetObjType(ObjTypeCN);
  EXPECT_EQ(object.DB1, 0);
  EXPECT_EQ(object.DB2, 0);
  object.SetObjType(ObjTypeAI);
  EXPECT_EQ(object.GetDB1(), 2.0f);
  EXPECT_EQ(object.GetDB2(), 2.0f);
  object.SetDB1(1.0f);
  object.SetObjType(ObjTypeAO);
  EXPECT_EQ(object.DB1, 200);
}

// Numbers without a type, such as 3 and 255, read as a dash. Writing trims the surrounding blank
// and tab, ignores case and takes the short names; other text, the dash included, leaves the type
// as it was.
TEST(ObjectType, Texts) {
  Objekt object;
  for (auto [type, text] : std::vector<std::pair<int, const char*>>{
           {0, "DI"}, {1, "AI"}, {2, "CN"}, {3, "-"}, {99, "-"}, {100, "DO"}, {101, "AO"}, {255, "-"}}) {
    object.ObjType = static_cast<uint8_t>(type);
    EXPECT_EQ(object.GetObjTypeText(), text) << type;
  }
  object.ObjType = ObjTypeDI;
  object.SetObjTypeText(" do\t");
  EXPECT_EQ(object.ObjType, ObjTypeDO);
  EXPECT_EQ(object.DB1, 200);  // through SetObjType
  object.SetObjTypeText("Ai");
  EXPECT_EQ(object.ObjType, ObjTypeAI);
  for (const char* other : {"", "-", "D I", "DOX", "counter"}) {
    object.SetObjTypeText(other);
    EXPECT_EQ(object.ObjType, ObjTypeAI) << other;
  }
}

// ---------------------------------------------------------------------------
// Upper sub-type.

struct UpTextCase {
  const char* name;
  uint8_t type;
  // Bits 0-2 hold the sub-type and bits 5-7 the time kind: 0x21 is sub-type 1 with time kind 1,
  // and 0x80 is sub-type 0 with time kind 4.
  uint8_t sub_type_up;
  const char* gen5;  // the grids' text of a generation-5 configuration
  const char* gen6;  // the same in generation 6
  const char* csv6;  // the CSV writer's text in generation 6
};

class SubTypeUpText : public testing::TestWithParam<UpTextCase> {};

TEST_P(SubTypeUpText, ByGeneration) {
  const UpTextCase& c = GetParam();
  Objekt object;
  object.ObjType = c.type;
  object.SubTypeUp = c.sub_type_up;
  EXPECT_EQ(object.GetSubTypeUpText(), c.gen5);  // without owner: generation 5
  Configuration qb4("QB4");
  object.SetOwner(&qb4);
  EXPECT_EQ(object.GetSubTypeUpText(), c.gen6);
  EXPECT_EQ(object.GetSubTypeUpText6(), c.csv6);
  EXPECT_EQ(object.GetAnalogKindText(), c.gen6);
  // qb4 is declared after the object and so destroyed before it; detaching here keeps the object
  // from holding a pointer to a dead owner.
  object.SetOwner(nullptr);
}

// In generation 5 a DI or AI text joins the sub-type and a time suffix; time kinds 5 and 7 add
// none, and AI sub-type 3 leaves just the suffix with its leading blank. AO and DO give the number
// there, while a counter reads 0 even with 1 stored. Generation 6 drops the time and names the
// sub-type, with an empty text for a number that has no name.
INSTANTIATE_TEST_SUITE_P(
    Table, SubTypeUpText,
    testing::Values(UpTextCase{"di_single", ObjTypeDI, 0x00, "SN NTime", "Single", "SN"},
                    UpTextCase{"di_double_short", ObjTypeDI, 0x21, "DB STime", "Double", "DB"},
                    UpTextCase{"di_ntime_stime", ObjTypeDI, 0x60, "SN NTime/STime", "Single", "SN"},
                    UpTextCase{"di_ntime_ltime", ObjTypeDI, 0x80, "SN NTime/LTime", "Single", "SN"},
                    UpTextCase{"di_time_kind_5", ObjTypeDI, 0xA0, "SN", "Single", "SN"},
                    UpTextCase{"di_time_kind_7", ObjTypeDI, 0xE1, "DB", "Double", "DB"},
                    UpTextCase{"di_sub_type_5", ObjTypeDI, 0x05, "DB NTime", "", "DB"},
                    UpTextCase{"ai_fp_ltime", ObjTypeAI, 0x41, "FP LTime", "Floating Point", "FP"},
                    UpTextCase{"ai_step", ObjTypeAI, 0x02, "SP NTime", "Step Position", "SP"},
                    UpTextCase{"ai_sub_type_3", ObjTypeAI, 0x23, " STime", "", ""},
                    UpTextCase{"ao_scaled", ObjTypeAO, 0x01, "1", "Scaled", "SC"},
                    UpTextCase{"ao_float", ObjTypeAO, 0x02, "2", "Float", "FP"},
                    UpTextCase{"ao_sub_type_3", ObjTypeAO, 0x03, "3", "", ""},
                    UpTextCase{"do_number", ObjTypeDO, 0x07, "7", "", "7"},
                    UpTextCase{"do_zero", ObjTypeDO, 0x00, "0", "Single", "0"},
                    UpTextCase{"counter", ObjTypeCN, 0x01, "0", "Double", "0"},
                    UpTextCase{"unknown_type", 7, 0x01, "0", "Double", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetUpCase {
  const char* name;
  uint8_t type;
  const char* text;
  uint8_t before;
  uint8_t after;
};

class SetSubTypeUpText : public testing::TestWithParam<SetUpCase> {};

TEST_P(SetSubTypeUpText, SetsTheWholeByte) {
  const SetUpCase& c = GetParam();
  Objekt object;
  object.ObjType = c.type;
  object.SubTypeUp = c.before;
  object.SetSubTypeUpText(c.text);
  EXPECT_EQ(object.SubTypeUp, c.after);
}

// An AI or DI text sets both parts: SP NTime/LTime is 4 << 5 | 2 = 0x82. Sub-type names match in
// either case, but the time suffix only in its exact case, and AO ignores a suffix. Text without a
// known name clears the byte for AI, DI and AO, whereas DO keeps the old value unless the text is
// a number from 0 to 255, and a counter ignores the text.
INSTANTIATE_TEST_SUITE_P(
    Table, SetSubTypeUpText,
    testing::Values(SetUpCase{"ai_fp_ltime", ObjTypeAI, "FP LTime", 0xFF, 0x41},
                    SetUpCase{"ai_sp_ntime_ltime", ObjTypeAI, "SP NTime/LTime", 0, 0x82},
                    SetUpCase{"ai_name_floating_point", ObjTypeAI, "Floating Point", 0, 0x01},
                    SetUpCase{"ai_name_step_position", ObjTypeAI, "step position", 0, 0x02},
                    SetUpCase{"ai_other", ObjTypeAI, "NR", 0x41, 0x00},
                    SetUpCase{"ai_suffix_is_case_sensitive", ObjTypeAI, "FP ltime", 0, 0x01},
                    SetUpCase{"di_sn_ntime_stime", ObjTypeDI, "SN NTime/STime", 0xFF, 0x60},
                    SetUpCase{"di_db_stime", ObjTypeDI, "DB STime", 0, 0x21},
                    SetUpCase{"di_name_double", ObjTypeDI, "Double", 0, 0x01},
                    SetUpCase{"di_empty", ObjTypeDI, "", 0x21, 0x00},
                    SetUpCase{"ao_sc", ObjTypeAO, "SC", 0, 0x01},
                    SetUpCase{"ao_fp", ObjTypeAO, "FP LTime", 0, 0x02},
                    SetUpCase{"ao_name_scaled", ObjTypeAO, "scaled", 0, 0x01},
                    SetUpCase{"ao_other", ObjTypeAO, "xx", 0x02, 0x00},
                    SetUpCase{"do_number", ObjTypeDO, "12", 0, 12},
                    SetUpCase{"do_byte_top", ObjTypeDO, "255", 0, 255},
                    SetUpCase{"do_no_number_keeps", ObjTypeDO, "abc", 9, 9},
                    SetUpCase{"do_beyond_a_byte_keeps", ObjTypeDO, "300", 9, 9},
                    SetUpCase{"do_negative_keeps", ObjTypeDO, "-1", 9, 9},
                    SetUpCase{"counter_keeps", ObjTypeCN, "FP", 9, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Each setter must leave the bits outside its own field alone. From 0xFF, sub-type 2 makes the low
// three bits 010, giving 0xFA; time tag 3 then makes the top three 011, giving 0x7A. Bits 3 and 4
// stay set throughout.
TEST(SubTypeUp, BitsOfTheSubTypeAndTheTimeTag) {
  Objekt object;
  object.SubTypeUp = 0xFF;
  object.SetSubType(2);
  EXPECT_EQ(object.SubTypeUp, 0xFA);
  EXPECT_EQ(object.GetSubType(), 2);
  object.SetTimeTag(3);
  EXPECT_EQ(object.SubTypeUp, 0x7A);
}

// ---------------------------------------------------------------------------
// Lower sub-type, by the protocol and port of the object's device.

struct DownCase {
  const char* name;
  int protocol;
  uint8_t port_nr;
  // Matters for AI on the formula port, where the QBK models name the value and QB4 shows the
  // number.
  const char* model;
  uint8_t type;
  uint8_t stored;
  const char* text;
  // Reading can write: when the stored byte has no meaning for the protocol, the getter puts its
  // fallback into the object, so 9 for a Modbus AI reads as NR and leaves 0.
  uint8_t stored_after;
};

class SubTypeDownText : public testing::TestWithParam<DownCase> {};

TEST_P(SubTypeDownText, ReadsByProtocol) {
  const DownCase& c = GetParam();
  Configuration configuration(c.model);
  PortDevice device(c.protocol, c.port_nr);
  Objekt object;
  object.SetOwner(&configuration);
  object.Device = &device;
  object.ObjType = c.type;
  object.SubTypeDown = c.stored;
  EXPECT_EQ(object.GetSubTypeDownText(), c.text);
  EXPECT_EQ(object.SubTypeDown, c.stored_after);
}

// A port number of the device, not a protocol, and it is looked at first: the formula rows use
// protocol 0, yet DO value 4 reads as LED. DO value 3 on the same port goes on to the protocol's
// text, DB S.Ex.
constexpr uint8_t kFormulaPort = 102;

// For DO, bit 0 picks SN or DB and bit 1 picks D.Ex or S.Ex, so 3 is DB S.Ex. For AO, bit 1 is
// again the execution, while bits 0 and 2 pick the kind: neither for N, 1 for S, 4 for F, and both
// together for no letter, so 5 reads as D.Ex behind a blank. A protocol without texts for the type
// shows the plain number.
INSTANTIATE_TEST_SUITE_P(
    Table, SubTypeDownText,
    testing::Values(
        DownCase{"formula_do_led", 0, kFormulaPort, "QB4", ObjTypeDO, 4, "LED", 4},
        DownCase{"formula_do_not_led", 0, kFormulaPort, "QB4", ObjTypeDO, 3, "DB S.Ex", 3},
        DownCase{"formula_ai_qbk_zero", 0, kFormulaPort, "QBK-C", ObjTypeAI, 0, "0", 0},
        DownCase{"formula_ai_qbk_temp", 0, kFormulaPort, "QBK0", ObjTypeAI, 3, "temp", 3},
        DownCase{"formula_ai_qbk_other", 0, kFormulaPort, "QBK0", ObjTypeAI, 1, "", 1},
        DownCase{"formula_ai_other_model", 0, kFormulaPort, "QB4", ObjTypeAI, 3, "3", 3},
        DownCase{"spa_letter", 11, 0, "QB4", ObjTypeDI, 'C', "C", 'C'},
        DownCase{"spa_zero_reads_and_stores_I", 11, 0, "QB4", ObjTypeAI, 0, "I", 'I'},
        DownCase{"spa_other_reads_I", 11, 0, "QB4", ObjTypeDO, 'Z', "I", 'I'},
        DownCase{"modbus_master_ai", 3, 0, "QB4", ObjTypeAI, 3, "FP B", 3},
        DownCase{"modbus_slave_ai", 2, 0, "QB4", ObjTypeAI, 7, "UINT16", 7},
        DownCase{"modbus_ai_beyond_reads_NR", 3, 0, "QB4", ObjTypeAI, 9, "NR", 0},
        DownCase{"iec_di_fallback", 1, 0, "QB4", ObjTypeDI, 1, "Fallback", 1},
        DownCase{"iec_di_beyond_reads_normal", 0, 0, "QB4", ObjTypeDI, 5, "Normal", 0},
        DownCase{"iec61850_di", 13, 0, "QB4", ObjTypeDI, 0, "Normal", 0},
        DownCase{"iec_do_single_direct", 0, 0, "QB4", ObjTypeDO, 0, "SN D.Ex", 0},
        DownCase{"iec_do_double_select", 1, 0, "QB4", ObjTypeDO, 3, "DB S.Ex", 3},
        DownCase{"modbus_ao_float", 3, 0, "QB4", ObjTypeAO, 4, "F D.Ex", 4},
        DownCase{"iec61850_ao_scaled", 13, 0, "QB4", ObjTypeAO, 1, "S D.Ex", 1},
        DownCase{"ao_bits_2_and_0", 1, 0, "QB4", ObjTypeAO, 5, " D.Ex", 5},
        DownCase{"ao_bits_2_1_and_0", 1, 0, "QB4", ObjTypeAO, 7, " S.Ex", 7},
        DownCase{"modbus_slave_do_is_a_number", 2, 0, "QB4", ObjTypeDO, 3, "3", 3},
        DownCase{"sarvo_do_number", 7, 0, "QB4", ObjTypeDO, 9, "9", 9},
        DownCase{"modbus_di_number", 3, 0, "QB4", ObjTypeDI, 200, "200", 200}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetDownCase {
  const char* name;
  int protocol;
  uint8_t port_nr;
  uint8_t type;
  const char* text;
  uint8_t stored;
};

class SetSubTypeDownText : public testing::TestWithParam<SetDownCase> {};

TEST_P(SetSubTypeDownText, WritesByProtocol) {
  const SetDownCase& c = GetParam();
  PortDevice device(c.protocol, c.port_nr);
  Objekt object;
  object.Device = &device;
  object.ObjType = c.type;
  // 77 is in no row's expected result, so a row passes only if the setter wrote the byte.
  object.SubTypeDown = 77;
  object.SetSubTypeDownText(c.text);
  EXPECT_EQ(object.SubTypeDown, c.stored);
}

// Writing is not the mirror of reading. An unknown SPA letter is written as O, but an unknown
// stored byte reads as I; for protocol 2 the AI setter wants a number, so the code FP B stores 0.
// A whole code goes ahead of its prefix: FP LB is 6, while FPx falls back to 1. AO parts add up, F
// S.Ex being 4 + 2 = 6. A number above 255 gives 0 here, where the upper sub-type would keep its
// old value.
INSTANTIATE_TEST_SUITE_P(
    Table, SetSubTypeDownText,
    testing::Values(SetDownCase{"formula_led", 0, kFormulaPort, ObjTypeDO, "LED", 4},
                    SetDownCase{"formula_temp", 0, kFormulaPort, ObjTypeAI, "temp", 3},
                    SetDownCase{"formula_other_goes_on", 0, kFormulaPort, ObjTypeDO, "DB S.Ex", 3},
                    SetDownCase{"spa_letter", 11, 0, ObjTypeDI, "C", 'C'},
                    SetDownCase{"spa_first_character", 11, 0, ObjTypeDI, "Tx", 'T'},
                    SetDownCase{"spa_other_is_O", 11, 0, ObjTypeDI, "X", 'O'},
                    SetDownCase{"spa_small_letter_is_O", 11, 0, ObjTypeDI, "i", 'O'},
                    SetDownCase{"spa_empty_is_O", 11, 0, ObjTypeDI, "", 'O'},
                    SetDownCase{"modbus_exact_code", 3, 0, ObjTypeAI, "FP LB", 6},
                    SetDownCase{"modbus_fp", 3, 0, ObjTypeAI, "FP", 1},
                    SetDownCase{"modbus_fp_prefix", 3, 0, ObjTypeAI, "FPx", 1},
                    SetDownCase{"modbus_it", 3, 0, ObjTypeAI, "IT", 2},
                    SetDownCase{"modbus_other", 3, 0, ObjTypeAI, "zz", 0},
                    SetDownCase{"modbus_slave_takes_numbers", 2, 0, ObjTypeAI, "5", 5},
                    SetDownCase{"modbus_slave_code_is_no_number", 2, 0, ObjTypeAI, "FP B", 0},
                    SetDownCase{"iec_fallback", 1, 0, ObjTypeDI, "Fallback", 1},
                    SetDownCase{"iec_normal", 0, 0, ObjTypeDI, "Normal", 0},
                    SetDownCase{"iec_number", 13, 0, ObjTypeDI, "1", 1},
                    SetDownCase{"iec_no_number", 1, 0, ObjTypeDI, "x", 0},
                    SetDownCase{"iec_beyond_a_byte", 1, 0, ObjTypeDI, "300", 0},
                    SetDownCase{"do_double_select", 0, 0, ObjTypeDO, "DB S.Ex", 3},
                    SetDownCase{"do_single_direct", 1, 0, ObjTypeDO, "SN D.Ex", 0},
                    SetDownCase{"do_double", 3, 0, ObjTypeDO, "DB", 1},
                    SetDownCase{"ao_float_select", 13, 0, ObjTypeAO, "F S.Ex", 6},
                    SetDownCase{"ao_scaled", 0, 0, ObjTypeAO, "S", 1},
                    SetDownCase{"ao_normalized_select", 1, 0, ObjTypeAO, "N S.Ex", 2},
                    SetDownCase{"number", 7, 0, ObjTypeDO, "12", 12},
                    SetDownCase{"number_beyond_a_byte", 7, 0, ObjTypeDO, "300", 0},
                    SetDownCase{"no_number", 7, 0, ObjTypeDO, "abc", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubTypeDown, WithoutDeviceItIsTheNumber) {
  Objekt object;
  object.ObjType = ObjTypeDO;
  object.SubTypeDown = 3;
  EXPECT_EQ(object.GetSubTypeDownText(), "3");
  // With no device there is no port to ask, so LED, which would be 4 on the formula port, is just
  // a text that is no number and stores 0.
  object.SetSubTypeDownText("LED");
  EXPECT_EQ(object.SubTypeDown, 0);
}

TEST(SubTypeDown, SpaCategoryTextStoresTheFallback) {
  Objekt object;
  object.SubTypeDown = 'B';
  EXPECT_EQ(object.GetSpaCategoryText(), "B");
  object.SubTypeDown = 0;
  // This getter needs no device, and it too stores its fallback, so the next read finds a valid
  // letter.
  EXPECT_EQ(object.GetSpaCategoryText(), "I");
  EXPECT_EQ(object.SubTypeDown, 'I');
}

// ---------------------------------------------------------------------------
// Forbidden ports.

TEST(ForbiddenPortsOfObject, GenerationFiveUsesTheMaskAndItsBitText) {
  Objekt object;  // no owner: generation 5
  // Bit n of the mask is port n + 1, so 0x0005 forbids ports 1 and 3. The bit text shows the same
  // ten bits with port 1 at the right, and IsPortForbidden counts from zero, so index 2 asks about
  // port 3.
  object.SetForbPortsMask(0x0005);
  EXPECT_EQ(object.ForbPorts.GetText(), "1,3");
  EXPECT_EQ(object.GetForbPortsMask(), 0x0005);
  EXPECT_EQ(object.GetForbPortsText(), "0000000101");
  EXPECT_TRUE(object.IsPortForbidden(0));
  EXPECT_FALSE(object.IsPortForbidden(1));
  EXPECT_TRUE(object.IsPortForbidden(2));
  EXPECT_FALSE(object.IsPortForbidden(-1));
  // All ten mask bits mean every port, including those the mask has no bit for: index 255 is port
  // 256. Reading back adds bit 15, giving 0x83FF.
  object.SetForbPortsMask(0x03FF);
  EXPECT_EQ(object.GetForbPortsMask(), 0x83FF);
  EXPECT_TRUE(object.IsPortForbidden(255));
}

TEST(ForbiddenPortsOfObject, GenerationSixUsesThePackedFormAndTheDisplayText) {
  Configuration qb4("QB4");
  Objekt object;
  object.SetOwner(&qb4);
  // The packed value is a list of port numbers, not a bit mask: 2220 is 2 * 1024 + 5 * 32 + 12,
  // which gives ports 2, 5 and 12. 0x83FF still means all ports, and 0 none.
  object.SetForbPortsMask(2220);
  EXPECT_EQ(object.ForbPorts.GetText(), "2,5,12");
  EXPECT_EQ(object.GetForbPortsMask(), 2220);
  EXPECT_EQ(object.GetForbPortsText(), "2,5,12");
  object.SetForbPortsMask(0x83FF);
  EXPECT_EQ(object.GetForbPortsText(), "All");
  object.SetForbPortsMask(0);
  EXPECT_EQ(object.GetForbPortsText(), "None");
}

TEST(ForbiddenPortsOfObject, FormCodeChoosesTheForm) {
  Configuration qb4("QB4");
  Objekt object;
  object.SetOwner(&qb4);
  // The first argument picks how the same value is understood: 0x0005 is ports 1 and 3 as a mask,
  // but port 5 in the packed form.
  object.SetForbPortsMaskFor(0, 0x0005);  // the generation-5 mask
  EXPECT_EQ(object.ForbPorts.GetText(), "1,3");
  object.SetForbPortsMaskFor(5, 0x0005);  // the packed form
  EXPECT_EQ(object.ForbPorts.GetText(), "5");
  object.SetForbPortsMaskFor(7, 0x0005);  // the object's own: generation 6
  EXPECT_EQ(object.ForbPorts.GetText(), "5");
  object.SetOwner(nullptr);  // keeps generation 6 as last read
  // A new object has had no owner and is of generation 5, so code 7 now takes the value as a mask.
  Objekt fresh;
  fresh.SetForbPortsMaskFor(7, 0x0005);
  EXPECT_EQ(fresh.ForbPorts.GetText(), "1,3");
}

TEST(ForbiddenPortsOfObject, TextsOfEveryKind) {
  Objekt object;
  // A text of zeros and ones is taken as bits, highest port first, so 100 is port 3 and not port
  // 100.
  object.SetForbPortsAnyText("100");
  EXPECT_EQ(object.ForbPorts.GetText(), "3");
  object.SetForbPortsAnyText("all ports");
  EXPECT_TRUE(object.ForbPorts.IsAll());
  object.SetForbPortsAnyText("4..6,9");
  EXPECT_EQ(object.ForbPorts.GetText(), "4..6,9");
  EXPECT_TRUE(object.SetForbPortsBits("11").Ok());
  EXPECT_EQ(object.ForbPorts.GetText(), "1,2");
  // The digit 2 is no bit, so the whole text is refused and the former ports stay.
  EXPECT_FALSE(object.SetForbPortsBits("12").Ok());
  EXPECT_EQ(object.ForbPorts.GetText(), "1,2");
}

// ---------------------------------------------------------------------------
// Upper addresses in the configuration's counter.

TEST(UpperAddress, TwoObjectsOnOneAddressAreBothDuplicates) {
  Configuration configuration;
  Objekt a, b;
  a.SetObjAddrUp(500);
  b.SetObjAddrUp(500);
  EXPECT_FALSE(a.IsAddrDuplicate());  // not registered yet
  a.SetOwner(&configuration);
  b.SetOwner(&configuration);
  EXPECT_TRUE(a.IsAddrDuplicate());
  EXPECT_TRUE(b.IsAddrDuplicate());
  // Both objects share one entry of the counter, which is why the answer for a changes when only b
  // moves.
  EXPECT_EQ(a.GetAddrEntry(), b.GetAddrEntry());
  b.SetObjAddrUp(501);
  EXPECT_FALSE(a.IsAddrDuplicate());
  EXPECT_FALSE(b.IsAddrDuplicate());
  EXPECT_EQ(b.GetAddrEntry()->Key, 501);
  b.SetObjAddrUp(500);
  EXPECT_TRUE(a.IsAddrDuplicate());
  // Detaching takes b out of the counter and drops its entry but keeps the address, so a later
  // owner can register it.
  b.SetOwner(nullptr);
  EXPECT_FALSE(a.IsAddrDuplicate());
  EXPECT_EQ(b.GetAddrEntry(), nullptr);
  EXPECT_EQ(b.ObjAddrUp, 500);
  // The registration at 500 must be given up before the address becomes 0; otherwise its entry
  // would remain and the count below would be 2.
  a.initDef();  // unregisters and clears the address
  EXPECT_EQ(a.ObjAddrUp, 0);
  EXPECT_EQ(a.Owner, nullptr);
  EXPECT_EQ(configuration.counter.Count(), 1);  // only the reserved address
}

TEST(UpperAddress, AddressZeroIsAlwaysADuplicate) {
  Configuration configuration;
  Objekt a;
  a.SetOwner(&configuration);
  // One object is enough: address 0 is reported as a duplicate without a second user, unlike the
  // other addresses tested here.
  EXPECT_TRUE(a.IsAddrDuplicate());
}

TEST(UpperAddress, MovingToAnotherConfiguration) {
  Configuration first, second;
  Objekt a, b;
  a.SetObjAddrUp(7);
  b.SetObjAddrUp(7);
  a.SetOwner(&first);
  b.SetOwner(&first);
  // The move has to take a out of the first counter as well as add it to the second; b is then
  // alone on 7 in the first, and a alone on 7 in the second.
  a.SetOwner(&second);
  EXPECT_FALSE(a.IsAddrDuplicate());
  EXPECT_FALSE(b.IsAddrDuplicate());
  EXPECT_EQ(second.counter.Lookup(7).Pair->Count, 1);
}

// A configuration of a real station: 100,000 objects on one counter, every
// hundredth address used twice.
TEST(UpperAddress, HundredThousandObjectsKeepTheirCountsInStep) {
  Configuration configuration;
  constexpr int kObjects = 100000;
  std::vector<std::unique_ptr<Objekt>> objects;
  objects.reserve(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    auto object = Objekt::Create<Objekt>();
    // With i = 98 the address is 99, and with i = 99 it is 99 again, so each hundred objects hold
    // one pair and leave one address, here 100, unused. That makes 1000 pairs, or 2000 duplicates.
    object->SetObjAddrUp(i % 100 == 99 ? i : i + 1);
    object->SetOwner(&configuration);
    objects.push_back(std::move(object));
  }
  int duplicates = 0;
  for (const auto& object : objects) duplicates += object->IsAddrDuplicate();
  EXPECT_EQ(duplicates, 2 * (kObjects / 100));
  // Move every duplicate away to a free address.
  for (int i = 99; i < kObjects; i += 100) objects[static_cast<size_t>(i)]->SetObjAddrUp(kObjects + i);
  // The moved objects now sit at 100099, 100199 and so on, above the highest address given before,
  // 99999, so no new pair can arise.
  for (const auto& object : objects) ASSERT_FALSE(object->IsAddrDuplicate());
  // The one entry left is the reserved address, which no object here uses.
  EXPECT_EQ(configuration.counter.Duplicates.Count(), 1);
  EXPECT_EQ(configuration.counter.Singles.Count(), kObjects);
}

// ---------------------------------------------------------------------------
// Defaults and copies.

TEST(ObjectCopy, CopiesTheSignalButNotItsPlace) {
  Configuration configuration;
  PortDevice device(1, 0);
  Objekt source;
  source.SetOwner(&configuration);
  source.Device = &device;
  source.Mark = 2;
  source.ImageFlag = 1;
  source.Duplicate = 1;
  source.Invert = 1;
  source.ObjType = ObjTypeAI;
  source.FnCode = 3;
  source.ICode = 4;
  source.Index = 5;
  source.SubTypeUp = 0x41;
  source.SubTypeDown = 2;
  source.CritMin = 10;
  source.CritMax = 20;
  source.DB2 = 6;
  source.CallingForbidden = 1;
  source.AnalogGroup = 2;
  source.SetObjAddrUp(1234);
  source.ObjAddrDown = 99;
  source.DB1 = 150;
  source.ChannelNr = 8;
  source.RawMax = 1.5f;
  source.RawMin = -1.5f;
  source.ScaleMin = 10.0f;
  source.ScaleMax = 20.0f;
  source.UniqueName = "LD0/GGIO1.Ind1";
  source.Comment = "breaker";
  source.NoFlags = 1;
  source.ForbPorts.SetText("2..4");
  // Number, OldId and the spares get values so that the copy can be seen not to take them.
  source.Number = 17;
  source.OldId = 23;
  source.Spare1 = source.Spare2 = source.Spare3 = 5;

  const auto copy = Objekt::Create<Objekt>(&source);
  EXPECT_EQ(copy->Owner, &configuration);  // taken, as it had none
  EXPECT_TRUE(copy->IsAddrDuplicate());    // registered at the same address
  EXPECT_EQ(copy->ObjAddrUp, 1234);
  EXPECT_EQ(copy->Mark, 2);
  EXPECT_EQ(copy->ImageFlag, 1);
  EXPECT_EQ(copy->Duplicate, 1);
  EXPECT_EQ(copy->Invert, 1);
  EXPECT_EQ(copy->ObjType, ObjTypeAI);
  // Going through SetObjType would turn the new object from DI into AI and load 200 and 4 here.
  EXPECT_EQ(copy->DB1, 150);  // the type set directly: the dead bands stay
  EXPECT_EQ(copy->DB2, 6);
  EXPECT_EQ(copy->FnCode, 3);
  EXPECT_EQ(copy->ICode, 4);
  EXPECT_EQ(copy->Index, 5);
  EXPECT_EQ(copy->SubTypeUp, 0x41);
  EXPECT_EQ(copy->SubTypeDown, 2);
  EXPECT_EQ(copy->CritMin, 10);
  EXPECT_EQ(copy->CritMax, 20);
  EXPECT_EQ(copy->CallingForbidden, 1);
  EXPECT_EQ(copy->AnalogGroup, 2);
  EXPECT_EQ(copy->ObjAddrDown, 99);
  EXPECT_EQ(copy->ChannelNr, 8);
  EXPECT_EQ(copy->RawMax, 1.5f);
  EXPECT_EQ(copy->RawMin, -1.5f);
  EXPECT_EQ(copy->ScaleMin, 10.0f);
  EXPECT_EQ(copy->ScaleMax, 20.0f);
  EXPECT_EQ(copy->UniqueName, "LD0/GGIO1.Ind1");
  EXPECT_EQ(copy->Comment, "breaker");
  EXPECT_EQ(copy->NoFlags, 1);
  EXPECT_EQ(copy->ForbPorts.GetText(), "2..4");
  // Not copied.
  EXPECT_EQ(copy->Device, nullptr);
  EXPECT_EQ(copy->Number, 0);
  EXPECT_EQ(copy->OldId, 0);
  EXPECT_EQ(copy->Spare1, 0);
  EXPECT_EQ(copy->Spare3, 0);

  // An object that has an owner keeps it.
  Configuration other;
  Objekt owned;
  owned.SetOwner(&other);
  // The copied address is counted in the object's own configuration, so other finds 1234 once,
  // apart from the two users in the first counter.
  owned.CopyObj(source);
  EXPECT_EQ(owned.Owner, &other);
  EXPECT_EQ(other.counter.Lookup(1234).Pair->Count, 1);
}

TEST(ObjectCopy, DefaultsKeepNumberAndOldId) {
  Objekt object;
  object.Number = 4;
  object.OldId = -1;
  object.Comment = "x";
  object.ObjType = ObjTypeAO;
  object.ForbPorts.SetText("1..3");
  object.Generation = 6;
  // The reset covers content, not identity, so Number and OldId stay. It also puts the generation
  // back to 5 and leaves the port list empty, with 1 to 256 as its full range.
  object.initDef();
  EXPECT_EQ(object.Number, 4);
  EXPECT_EQ(object.OldId, -1);
  EXPECT_EQ(object.Comment, "");
  EXPECT_EQ(object.ObjType, ObjTypeDI);
  EXPECT_EQ(object.DB1, 0);
  EXPECT_TRUE(object.ForbPorts.IsEmpty());
  EXPECT_EQ(object.Generation, 5);
  EXPECT_EQ(object.ForbPorts.AllMin(), 1);
  EXPECT_EQ(object.ForbPorts.AllMax(), 256);
}

TEST(ObjectCopy, DisabledFilterObjectCopiesAsAddressZero) {
  ObjektLyv source;
  source.SetObjAddrUp(300);
  source.FiltersEnabled = 0;
  source.DIFilter.TolPhase = 9;
  source.DOFilter.PulseLen = 40;
  source.AIFilter.ZeroZone = 3;
  // With its filters disabled the object reports address 0 instead of the 300 set above. The copy
  // takes the reported value, so the 300 does not reach it.
  EXPECT_EQ(source.GetObjAddrUp(), 0);
  const auto copy = Objekt::Create<ObjektLyv>(&source);
  EXPECT_EQ(copy->ObjAddrUp, 0);
  EXPECT_EQ(copy->FiltersEnabled, 1);  // not copied
  EXPECT_EQ(copy->DIFilter.TolPhase, 9);
  EXPECT_EQ(copy->DOFilter.PulseLen, 40);
  EXPECT_EQ(copy->AIFilter.ZeroZone, 3);
  // From a plain object the filters keep their defaults.
  Objekt plain;
  plain.SetObjAddrUp(8);
  const auto from_plain = Objekt::Create<ObjektFilters>(&plain);
  EXPECT_EQ(from_plain->ObjAddrUp, 8);
  EXPECT_EQ(from_plain->DIFilter.TolPhase, 5);
}

TEST(FilterObject, DefaultsAndPackedForms) {
  ObjektFilters object;
  EXPECT_EQ(object.DIFilter, (FilterDIClass{5, 500, 0, 5, 5, 1}));
  EXPECT_EQ(object.AIFilter.AvgPer, 0);
  EXPECT_EQ(object.AIFilter.ZeroZone, 0);
  EXPECT_EQ(object.DOFilter.PulseLen, 1500);
  EXPECT_EQ(object.DOFilter.PulseCount, 1);
  EXPECT_EQ(object.FiltersEnabled, 1);
  EXPECT_EQ(object.GetPulseLength(), 1500);

  object.DIFilter = FilterDIClass{0x1234, 0x0250, 0xBEEF, 0x07, 0x08, 0x09};
  TDIFilterRecord record;
  // Filled with a pattern so that byte 1, which holds no field, is seen to be written as 0.
  record.fill(0xEE);
  object.GetDIFilter(record);
  // Words go low byte first, and the order differs from the struct: the fourth field, the padding
  // byte, the first and second fields, then the sixth, the fifth and last the third.
  EXPECT_EQ(record, (TDIFilterRecord{0x07, 0x00, 0x34, 0x12, 0x50, 0x02, 0x09, 0x08, 0xEF, 0xBE}));
  ObjektFilters other;
  // 0xFF in the padding byte must have no effect on the fields.
  other.SetDIFilter({0x01, 0xFF, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
  EXPECT_EQ(other.DIFilter, (FilterDIClass{0x0302, 0x0504, 0x0908, 0x01, 0x07, 0x06}));

  object.AIFilter = {0xABCD, 0x42};
  // AvgPer fills bits 0-15 and ZeroZone bits 16-23. The top byte is ignored on the way in, so
  // 0xFF12EEEE comes back as 0x0012EEEE.
  EXPECT_EQ(object.GetAIFilter(), 0x0042ABCDu);
  object.SetAIFilter(0xFF12EEEE);
  EXPECT_EQ(object.AIFilter.AvgPer, 0xEEEE);
  EXPECT_EQ(object.AIFilter.ZeroZone, 0x12);
  EXPECT_EQ(object.GetAIFilter(), 0x0012EEEEu);
}

TEST(FormulaObject, DefaultsAndCopy) {
  ObjektFrm source;
  EXPECT_EQ(source.FormulaValid, 1);
  EXPECT_EQ(source.CompiledLength, 0);
  source.Module = 4;
  source.LedNr = 3;
  source.Formula = "@1+@2";
  // The count is not kept as given: the copy below returns 3 for it.
  source.SetExecutionCount(9);
  source.Delay = 25;
  source.SetDelayInMinutes(true);
  source.DenyDO = 16777215;
  source.SetBlinkLED(true);
  source.EnableFirstEvent = 1;
  // These fields are changed from their defaults to show that the copy does not take them: it
  // begins as valid, with length 0 and an empty first instruction.
  source.FormulaValid = 0;
  source.CompiledLength = 2;
  source.CompiledCode[0] = {1, 2, 0, 0, 65001};

  const auto copy = Objekt::Create<ObjektFrm>(&source);
  EXPECT_EQ(copy->Module, 4);
  EXPECT_EQ(copy->LedNr, 3);
  EXPECT_EQ(copy->Formula, "@1+@2");
  EXPECT_EQ(copy->GetExecutionCount(), 3);
  EXPECT_EQ(copy->Delay, 25);
  EXPECT_TRUE(copy->GetDelayInMinutes());
  EXPECT_EQ(copy->DenyDO, 16777215);
  EXPECT_TRUE(copy->GetBlinkLED());
  EXPECT_EQ(copy->EnableFirstEvent, 1);
  EXPECT_EQ(copy->FormulaValid, 1);  // not copied
  EXPECT_EQ(copy->CompiledLength, 0);
  EXPECT_EQ(copy->CompiledCode[0].Operand, 0);

  // From a plain object only the base fields come.
  Objekt plain;
  plain.Comment = "plain";
  copy->CopyObj(plain);
  EXPECT_EQ(copy->Comment, "plain");
  EXPECT_EQ(copy->Formula, "@1+@2");

  copy->initDef();
  EXPECT_EQ(copy->Formula, "");
  EXPECT_EQ(copy->Module, 0);
  EXPECT_EQ(copy->FormulaValid, 1);
  // The field is a number, and 2 is not taken as true although it is non-zero.
  copy->DelayInMinutes = 2;
  EXPECT_FALSE(copy->GetDelayInMinutes());
}

struct ReferenceCase {
  const char* name;
  const char* formula;
  // Ordered by the digits as text, not by value, and without repeats: 10 comes before 2.
  std::vector<int32_t> referenced;
};

class FormulaReferences : public testing::TestWithParam<ReferenceCase> {};

TEST_P(FormulaReferences, InTheOrderOfTheirTexts) {
  ObjektFrm formula;
  formula.Formula = GetParam().formula;
  std::vector<int32_t> list = {-7};  // appended to
  formula.GetReferencedObjects(list);
  std::vector<int32_t> expected = {-7};
  expected.insert(expected.end(), GetParam().referenced.begin(), GetParam().referenced.end());
  EXPECT_EQ(list, expected);
  for (int32_t n : GetParam().referenced) EXPECT_TRUE(formula.ReferencesObject(n)) << n;
}

// A reference is an at sign followed by digits, and the run ends at the first other character. The
// number decides, not its spelling, so @03 and @3 are one. 2147483647 is the largest value of an
// int32_t; larger ones are skipped and the search goes on to @5.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaReferences,
    testing::Values(ReferenceCase{"repeated", "@3+@12*@3", {12, 3}},
                    ReferenceCase{"text_order", "@2+@10+@1", {1, 10, 2}},
                    ReferenceCase{"none", "1+2", {}},
                    ReferenceCase{"at_without_digits", "@+@x@", {}},
                    ReferenceCase{"leading_zeros_are_the_number", "@03+@3", {3}},
                    ReferenceCase{"largest", "@2147483647", {2147483647}},
                    ReferenceCase{"beyond_32_bits_is_skipped", "@2147483648+@99999999999999999999+@5", {5}},
                    ReferenceCase{"run_ends_at_a_non_digit", "@12a@@4", {12, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormulaReferences_, ExactNumbersOnly) {
  ObjektFrm formula;
  // @10 begins with @1 and @21 with @2, so a plain text search would find 1 and 2 as well.
  formula.Formula = "@10+@21";
  EXPECT_FALSE(formula.ReferencesObject(1));
  EXPECT_FALSE(formula.ReferencesObject(2));
  EXPECT_TRUE(formula.ReferencesObject(10));
  EXPECT_FALSE(formula.ReferencesObject(-10));
  formula.Formula = "@4294967306";  // 2^32 + 10 must not wrap to 10
  EXPECT_FALSE(formula.ReferencesObject(10));
}

// ---------------------------------------------------------------------------

TEST(ComposedAddress, FunctionInformationTypeAndIndex) {
  Objekt object;
  object.FnCode = 0x12;
  object.ICode = 0x34;
  object.Index = 2;
  object.ObjType = ObjTypeDI;
  // The low byte is FnCode and the next one ICode. The upper half is the type, to which AI adds
  // Index * 102; DI leaves Index 2 out, so the half is 0.
  EXPECT_EQ(object.GetComposedAddress(), 0x00003412u);
  object.ObjType = ObjTypeAI;
  EXPECT_EQ(object.GetComposedAddress(), ((1u + 2 * 102) << 16) | 0x3412u);
  object.ObjType = ObjTypeAO;
  EXPECT_EQ(object.GetComposedAddress(), (101u << 16) | 0x3412u);
  object.ObjType = ObjTypeAI;
  object.Index = 255;
  // The largest index gives 1 + 255 * 102 = 26011, which still fits the upper 16 bits.
  EXPECT_EQ(object.GetComposedAddress() >> 16, 1u + 255 * 102);
}

TEST(ObjectPlace, GenerationFollowsTheOwner) {
  Configuration qb2("QB2/Lyv");
  Objekt object;
  EXPECT_EQ(object.GetGeneration(), 5);
  object.SetOwner(&qb2);
  EXPECT_EQ(object.GetGeneration(), 5);
  // The code changes while the object is attached and the next read already gives 6, so the
  // generation is asked of the owner and not fixed by SetOwner.
  qb2.OwnSettings().SetCode("QB4");
  EXPECT_EQ(object.GetGeneration(), 6);
  object.SetOwner(nullptr);
  EXPECT_EQ(object.GetGeneration(), 6);  // as last read
}

TEST(ObjectPlace, FirstObjectOfABuiltInDeviceInUse) {
  PortDevice device(1, 0);
  Objekt object;
  // Three things must hold: a device, its BuiltInActive flag set, and object Number 0. The steps
  // add them one at a time, then Number 1 takes the answer back.
  EXPECT_FALSE(object.IsDeviceObjectInUse());
  object.Device = &device;
  EXPECT_FALSE(object.IsDeviceObjectInUse());
  device.BuiltInActive = 1;
  EXPECT_TRUE(object.IsDeviceObjectInUse());
  object.Number = 1;
  EXPECT_FALSE(object.IsDeviceObjectInUse());
}

}  // namespace
}  // namespace setup
