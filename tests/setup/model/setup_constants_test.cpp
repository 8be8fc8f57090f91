/*
 * Pins the fixed tables and sets of the setup model to literal expected values, together with the
 * product-dependent sets built from them. Name tables are read in two ways: Texts walks a table's
 * code range into a list, while the index operator looks up a single code, which must read empty
 * outside that range. Sets are checked by members, by count or by what they leave out. The later
 * tests put a product code into a TGWSetupCData, hand it to TCurrentSetupSets::ApplyProduct and
 * compare the derived sets with the same constants.
 */
#include "setup/model/setup_constants.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/model/current_sets.h"
#include "setup/model/setup_cdata.h"

namespace setup {
namespace {

// Collects the names from First() to Last(), both included. The list starts at the table's first
// code, not at code 0: BaudRateNames begins at code 1, so "300" is element 0 here but
// BaudRateNames[1] in the table. Codes inside the range that have no name still take a place, as
// empty strings.
std::vector<std::string> Texts(const TNameTable& table) {
  std::vector<std::string> out;
  for (int i = table.First(); i <= table.Last(); ++i) out.emplace_back(table[i]);
  return out;
}

using Strings = std::vector<std::string>;

// Comparing whole lists catches an inserted, dropped or swapped title, which would otherwise shift
// the headings of the columns after it without changing any single text. The spelling, arrows and
// trailing blanks belong to the expected values.
TEST(SetupConstants, ColumnTitles) {
  EXPECT_EQ(Texts(PortFieldTitles),
            (Strings{"",
                     "Protocol",
                     "Baud Rate",
                     "Parity",
                     "Stop Bit",
                     "Data Bits",
                     "Modem Settings",
                     "Communication Mode",
                     "IP Address",
                     "Polling(v)/Answering(^) Delay [ms]",
                     "Port Link Address/Transp.con. Group",
                     "Length of Link Address",
                     "IEC Port ASDU Address",
                     "Length of ASDU Address",
                     "IEC Object Length",
                     "Cause of Transmission Length",
                     "Up Protocol SubVersion",
                     "Allow Routing",
                     "Query Timeout [ms]",
                     "Failed Query Count for disabling contr.",
                     "Retry Query/Test Interval [s]",
                     "Supress Echo",
                     "Replace Event hrs",
                     "Time",
                     "Allow Timesync",
                     "Control takeover DO obj.addr.",
                     "Control takeover DI obj.addr.",
                     "Time Zone",
                     "Comment"}));
  EXPECT_EQ(Texts(DeviceFieldTitles),
            (Strings{"Device nr -->",
                     "Objects",
                     "Link addr",
                     "ASDU addr",
                     "ASDU addr len",
                     "Object addr len",
                     "Cause of Transmission Length",
                     "In Use",
                     "Port",
                     "Protocol SubVersion",
                     "Protocol",
                     "Periodical Time Sync",
                     "Time Sync Interval",
                     "GI Forwarding",
                     "Time Sync Forwarding",
                     "Control Takeover Valid",
                     "Signals Blocking obj.addr.^ ",
                     "Load XML",
                     "BRCB Conf",
                     "Replace Event hrs",
                     "Comment"}));
  // The enumerations address the same columns.
  EXPECT_EQ(PortFieldTitles[TGWPortFields::gw_pfComment], "Comment");
  // A title from the middle and one from the end tie the enumeration to the table. If only one of
  // the two gained a column, the later entries would move apart and one of these checks would
  // fail.
  EXPECT_EQ(PortFieldTitles[TGWPortFields::gw_pfTcpIP], "IP Address");
  EXPECT_EQ(DeviceFieldTitles[TGWDeviceFields::gw_dfSignalBlocking], "Signals Blocking obj.addr.^ ");
  // The object columns have no title table in this test, so their numeric values are pinned
  // directly. Inserting an enumerator before one of these three changes its number and fails here.
  EXPECT_EQ(static_cast<int>(TGWObjectFields::gw_of61850), 14);
  EXPECT_EQ(static_cast<int>(TGWObjectFields::gw_ofComment), 28);
  EXPECT_EQ(static_cast<int>(TGWObjectFields::gw_offEnableFirstControl), 49);
}

// The position in the list is the model code that AllowedProtocolsOf takes, so the order matters
// as much as the texts: "QB2/Lyv" is 0, "QBK0" is 6, and "None" and "Unknown" take 7 and 8.
TEST(SetupConstants, ModelNames) {
  EXPECT_EQ(Texts(ModelNames),
            (Strings{"QB2/Lyv", "QB4", "QB4x", "Lyv-A", "Lyv-XA", "QBK-C", "QBK0", "None", "Unknown"}));
}

// One row per protocol code, with the row's position as the code, so unnamed codes need a row of
// empty strings to keep the later ones in place. Without the three empty rows 4 to 6, "Sarvo v"
// would be checked as code 4 instead of 7.
TEST(SetupConstants, ProtocolNamesByCodeWithTheUnnamedCodesEmpty) {
  struct Row {
    const char* name;
    const char* xml;
    const char* short_name;
  };
  // The three texts of a protocol are not interchangeable. Codes 2 and 3 share the XML name
  // "ModBus", so that name alone cannot tell them apart, and codes 2, 8, 18 and 20 have a full
  // name but an empty short one.
  const std::vector<Row> rows = {
      {"IEC ^", "IEC ^", "IEC ^"},
      {"IEC v", "IEC v", "IEC v"},
      {"ModBus ^", "ModBus", ""},
      {"ModBus v", "ModBus", "ModBus v"},
      {"", "", ""},
      {"", "", ""},
      {"", "", ""},
      {"Sarvo v", "Sarvo v", "Sarvo v"},
      {"EN 62056-21:2003 ^", "EN 62056-21:2003 ^", ""},
      {"EN 62056-21:2003 v", "EN 62056-21:2003 v", "EN 62056-21:2003 v"},
      {"", "", ""},
      {"SPA-Bus v", "SPA-Bus v", "SPA-Bus v"},
      {"", "", ""},
      {"61850 v", "61850 v", "61850 v"},
      {"WebServer", "WebServer", "WebServer"},
      {"DNP 3.0 v", "DNP 3.0 v", "DNP 3.0 v"},
      {"", "", ""},
      {"GPRS Modem", "GPRS Modem", "GPRS"},
      {"Transp.con.", "Transp.con.", ""},
      {"", "", ""},
      {"IEC^ setup", "IEC^ setup", ""},
      {"", "", ""},
      {"None", "None", "NONE"},
      {"Kamstrup MP", "Kamstrup MP", "KMP"},
      {"", "", ""},
      {"Event generator", "EventGenerator", "Event generator"},
      {"SMS", "SMS", "SMS"},
  };
  // Fatal on purpose: with a different number of codes the row by row comparison below would only
  // add misleading failures.
  ASSERT_EQ(PortProtocolNames.Count(), 27);
  for (int code = 0; code < 27; ++code) {
    EXPECT_EQ(PortProtocolNames[code], rows[static_cast<size_t>(code)].name) << code;
    EXPECT_EQ(PortProtocolXmlNames[code], rows[static_cast<size_t>(code)].xml) << code;
    EXPECT_EQ(PortProtocolShortNames[code], rows[static_cast<size_t>(code)].short_name) << code;
  }
}

// Codes come from files and devices: a code beyond a table reads empty and
// never past the table.
struct OutsideCase {
  // Becomes part of the generated test name, where GoogleTest accepts letters, digits and
  // underscores. That is why a negative code is written as "minus_1".
  const char* name;
  // Points at the shared table instead of copying it, so the lookup runs on the very object the
  // program uses.
  const TNameTable* table;
  // 64 bits wide so that a case can hold a code no int can. 1 << 40 has only zeros in its low 32
  // bits: a lookup that cut the code down to int would see 0 and return "No Control" instead of an
  // empty text.
  int64_t code;
};

class NameTableOutside : public testing::TestWithParam<OutsideCase> {};

// The parentheses around the dereference are needed because indexing binds tighter than the star.
// Without them the code would index the pointer as if it addressed an array of tables.
TEST_P(NameTableOutside, ReadsEmpty) { EXPECT_EQ((*GetParam().table)[GetParam().code], ""); }

// The cases sit mostly right at the edges of a range, where an off-by-one error shows: baud codes
// run from 1 to 15, so 0 and 16 are tried. 255 is the largest code a single byte can hold, and the
// two huge values test both signs far outside.
INSTANTIATE_TEST_SUITE_P(
    Table, NameTableOutside,
    testing::Values(OutsideCase{"protocol_27", &PortProtocolNames, 27},
                    OutsideCase{"protocol_255", &PortProtocolNames, 255},
                    OutsideCase{"xml_protocol_200", &PortProtocolXmlNames, 200},
                    OutsideCase{"short_protocol_minus_1", &PortProtocolShortNames, -1},
                    OutsideCase{"baud_0", &BaudRateNames, 0}, OutsideCase{"baud_16", &BaudRateNames, 16},
                    OutsideCase{"model_9", &ModelNames, 9}, OutsideCase{"model_255", &ModelNames, 255},
                    OutsideCase{"time_tag_suffix_5", &TimeTagSuffixes, 5},
                    OutsideCase{"time_tag_suffix_7", &TimeTagSuffixes, 7},
                    OutsideCase{"ai_code_3", &AiSubTypeUpCodes, 3}, OutsideCase{"ao_code_7", &AoSubTypeUpCodes, 7},
                    OutsideCase{"ao_down_code_3", &AoSubTypeDownCodes, 3},
                    OutsideCase{"analog_kind_5", &AnalogKindNames, 5},
                    OutsideCase{"analog_kind_9", &AnalogKindNames, 9},
                    OutsideCase{"formula_module_0", &FormulaModuleNames, 0},
                    OutsideCase{"formula_module_7", &FormulaModuleNames, 7},
                    OutsideCase{"modbus_code_8", &ModbusEncodingCodes, 8},
                    OutsideCase{"object_type_102", &ObjTypeNames, 102},
                    OutsideCase{"variant_100", &ProtocolVariantNames, 100},
                    OutsideCase{"addr_len_0", &AddrLen3Names, 0}, OutsideCase{"addr_len_4", &AddrLen3Names, 4},
                    OutsideCase{"filter_7", &FileFilters, 7}, OutsideCase{"huge", &CommModeNames, int64_t{1} << 40},
                    OutsideCase{"huge_negative", &CommModeNames, -(int64_t{1} << 40)}),
    [](const auto& info) { return std::string(info.param.name); });

// A sparse table covers its whole code range but names few codes in it. The loops visit the gaps
// as well, since a gap must read empty and must not borrow the name of a neighbour.
TEST(SetupConstants, SparseTablesNameOnlyTheirCodes) {
  for (int code = 0; code <= 101; ++code) {
    // Object type codes 0 to 2 are followed by a jump to 100 and 101, so 97 codes in between, 3 to
    // 99, have to read empty.
    const bool named = code <= 2 || code == 100 || code == 101;
    EXPECT_EQ(!ObjTypeNames[code].empty(), named) << code;
  }
  EXPECT_EQ(ObjTypeNames[100], "DO");
  EXPECT_EQ(ObjTypeNames[101], "AO");
  // The size counts the whole range 0 to 99, not the seven codes that carry a name.
  EXPECT_EQ(Texts(ProtocolVariantNames).size(), 100u);
  for (int code = 0; code < 100; ++code) {
    const bool named = code <= 3 || (code >= 7 && code <= 9);
    EXPECT_EQ(!ProtocolVariantNames[code].empty(), named) << code;
  }
  EXPECT_EQ(ProtocolVariantNames[2], "IEC103");
  EXPECT_EQ(ProtocolVariantNames[9], "Sepam");
  // Both sides are booleans: the name must be empty exactly when the code is none of 12, 22 and
  // 25.
  for (int code = 0; code <= 25; ++code) EXPECT_EQ(NetworkModeNames[code].empty(), code != 12 && code != 22 && code != 25);
  EXPECT_EQ(NetworkModeNames[25], "Automatic(EDGE or UTRAN)");
  EXPECT_EQ(AuthTypeNames[0], "");
  EXPECT_EQ(AuthTypeNames[2], "CHAP");
}

// Choice lists are compared in order because the position of an entry decides which code a
// selection stands for. Sorting or regrouping a list would give stored codes a different meaning
// even though the same texts remain.
TEST(SetupConstants, ChoiceLists) {
  EXPECT_EQ(Texts(CommModeNames), (Strings{"No Control", "RTS/CTS Control", "Modem Callout", "Tcp/Ip Legacy",
                                           "Tcp/Ip Client", "Tcp/Ip Server"}));
  // The old and the new GPS port list have the same length but differ from position 1 on: code 1
  // is "3-RS232" in the old list and "-" in the new one. Picking the wrong list therefore yields a
  // plausible but wrong name.
  EXPECT_EQ(Texts(GpsPortNamesOld), (Strings{"Optical", "3-RS232", "5-RS422", "-"}));
  EXPECT_EQ(Texts(GpsPortNames), (Strings{"Optical", "-", "C4-RS485", "C1"}));
  // The short and the long time tag names fill codes 5 to 7 with question mark texts, so an
  // undefined code stays visible. The suffix table below stops at code 4 and reads empty for 5 and
  // 7, so the three tables cannot share one upper bound.
  EXPECT_EQ(Texts(TimeTagShortNames),
            (Strings{"NTime", "STime", "LTime", "NTime/STime", "NTime/LTime", "?(5)", "?(6)", "?(7)"}));
  EXPECT_EQ(TimeTagNames[4], "With Long Time if got with time tag");
  EXPECT_EQ(TimeTagNames[7], "?(7)");
  EXPECT_EQ(Texts(TimeTagSuffixes), (Strings{" NTime", " STime", " LTime", " NTime/STime", " NTime/LTime"}));
  EXPECT_EQ(Texts(BaudRateNames), (Strings{"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                           "115200", "230400", "460800", "500000", "576000", "921600"}));
  // Checks the codes themselves, which the list above cannot show: the first rate has code 1 and
  // the last of the 15 has code 15. Code 0 is no rate.
  EXPECT_EQ(BaudRateNames[1], "300");
  EXPECT_EQ(BaudRateNames[15], "921600");
  EXPECT_EQ(AddrLen2Names[2], "2 Bytes");
  EXPECT_EQ(AddrLen3Names[3], "3 Bytes");
  // Only the even codes 2, 4 and 6 have names. The range begins at 1, which is why the list opens
  // with an empty text while the next check finds "Main Mod. Al." at code 2.
  EXPECT_EQ(Texts(FormulaModuleNames), (Strings{"", "Main Mod. Al.", "", "Exp. Mod. 1 Al.", "", "Exp. Mod. 2 Al."}));
  EXPECT_EQ(FormulaModuleNames[2], "Main Mod. Al.");
  // The two escaped bytes are the UTF-8 form of the plus-minus sign. The blank after them also
  // ends the hexadecimal escape, which would swallow a following hex digit.
  EXPECT_EQ(Texts(AiRangeNames), (Strings{"\xC2\xB1 Range", "+ Range", "4..20mA"}));
  EXPECT_EQ(Texts(AoSubTypeChoices), (Strings{"Normalized", "Scaled", "Floating point"}));
  EXPECT_EQ(Texts(ModbusVariantNames), (Strings{"STD", "SAT/CIR", "SPM1K+", "SPM1K+ + TS", "INT N", "INT I", "VIP"}));
  EXPECT_EQ(Texts(SarvoVariantNames), (Strings{"T2", "T2A", "T2C", "TEVR"}));
  EXPECT_EQ(StopBitValues, (std::array<uint8_t, 2>{1, 2}));
  // The order counts here too: 8 data bits come first and 7 second, so the array must not be
  // sorted by value.
  EXPECT_EQ(DataBitValues, (std::array<uint8_t, 2>{8, 7}));
  // The same three codes that have a name in NetworkModeNames. Adding a mode means changing both
  // the table and this array.
  EXPECT_EQ(NetworkModeCodes, (std::array<uint8_t, 3>{12, 22, 25}));
}

// The joined texts exist as constants next to the tables they repeat. Rebuilding them from the
// tables with a comma shows at once when a name was changed in only one of the two places.
TEST(SetupConstants, OneLineChoiceTextsAreTheTablesJoined) {
  EXPECT_EQ(ModbusEncodingNamesText, ModbusEncodingNames.Joined(','));
  EXPECT_EQ(DiFallbackNamesText, DiFallbackNames.Joined(','));
  // Short codes and long names run in parallel: position 3 is "FP B" here and "Floating Point (Big
  // Endian)" in the names. An entry added to one table needs its partner at the same position in
  // the other.
  EXPECT_EQ(Texts(ModbusEncodingCodes), (Strings{"NR", "FP", "IT", "FP B", "FP BB", "FP L", "FP LB", "UINT16"}));
  EXPECT_EQ(ModbusEncodingNames[3], "Floating Point (Big Endian)");
}

// The letter array has 12 entries with C at positions 5 and 9, while the choice text has 11 and
// keeps only the later C. Positions therefore match only up to M at 4: F is entry 5 of the text
// but letter 6 of the array, so an index cannot be carried from one to the other.
TEST(SetupConstants, SpaCategoriesNameCTwiceAndTheChoiceListOnce) {
  EXPECT_EQ(std::string(SpaCategoryLetters.begin(), SpaCategoryLetters.end()), "IOSVMCFTDCBA");
  EXPECT_EQ(SpaCategoryLettersText, "I,O,S,V,M,F,T,D,C,B,A");
}

// The signature is the header a bzip2 stream starts with: "BZh", the block
// size 9, and the block magic 0x314159265359.
TEST(SetupConstants, BzipSignatureIsWhatBzip2Writes) {
  std::string data(4000, 'x');
  char out[8192];
  // Goes in as the capacity of the buffer and comes back as the number of bytes bzip2 wrote.
  unsigned int out_len = sizeof out;
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(out, &out_len, data.data(), static_cast<unsigned>(data.size()), 9, 0, 0), BZ_OK);
  // The signature is ten bytes long, so a shorter stream must stop the test before the comparison
  // reads bytes that were never written.
  ASSERT_GE(out_len, 10u);
  EXPECT_TRUE(std::equal(BzipStreamSignature.begin(), BzipStreamSignature.end(), reinterpret_cast<uint8_t*>(out)));
  // The marked form differs from the real signature only in its first two bytes: 0x00 0x05 stand
  // where the stream has the letters B and Z. From 0x68, the letter h, onward the two are equal.
  const std::array<uint8_t, 10> marked = {0x00, 0x05, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  EXPECT_EQ(BzipStreamSignatureMarked, marked);
}

TEST(SetupConstants, ConfigVersionRangeAndSclFolder) {
  EXPECT_EQ(ConfigVersionLowest, 1);
  EXPECT_EQ(ConfigVersionHighest, 3);
  // SclFolder returns a reference to one string shared by the whole process. It is emptied at the
  // end so that tests running later do not see this path, and the check before it is non-fatal so
  // that the clearing is reached.
  SclFolder() = "/tmp/scl";
  EXPECT_EQ(SclFolder(), "/tmp/scl");
  SclFolder().clear();
}

// ---------------------------------------------------------------------------
// What each model offers.

std::vector<uint8_t> Codes(TProtocolSet set) { return set.Members(); }

// Each list holds the protocol codes in ascending order, as Members returns them. Models 1 to 4
// share one list, and the entries for "None" and "Unknown" offer the widest one, so a missing
// product restricts nothing.
TEST(AllowedProtocols, ByModel) {
  const std::vector<uint8_t> qb2 = {0, 1, 3, 7, 9, 11};
  const std::vector<uint8_t> newer = {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25};
  // Compared with the list of models 1 to 4, this one lacks 13 and 17 and adds 26.
  const std::vector<uint8_t> qbk_c = {0, 1, 2, 3, 9, 11, 14, 18, 20, 22, 25, 26};
  const std::vector<uint8_t> qbk0 = {0, 1, 18, 22, 25, 26};
  // The codes that have a name in PortProtocolNames, except 8.
  const std::vector<uint8_t> every_named = {0, 1, 2, 3, 7, 9, 11, 13, 14, 15, 17, 18, 20, 22, 23, 25, 26};
  const std::vector<std::vector<uint8_t>> by_model = {qb2,   newer, newer,       newer,      newer,
                                                      qbk_c, qbk0,  every_named, every_named};
  for (int m = 0; m < 9; ++m) EXPECT_EQ(Codes(AllowedProtocolsOf(m)), by_model[static_cast<size_t>(m)]) << m;
  // A model code above or below the table gets the same wide set as an unknown model. The index is
  // checked rather than used to read past the nine entries.
  EXPECT_EQ(Codes(AllowedProtocolsOf(9)), every_named);
  EXPECT_EQ(Codes(AllowedProtocolsOf(-1)), every_named);
  // The meter's answering side is named but offered by no model.
  for (int m = 0; m < 9; ++m) EXPECT_FALSE(AllowedProtocolsOf(m).Contains(8)) << m;
  // Asking for a code that is far beyond the last protocol is allowed and answers false.
  EXPECT_FALSE(AllowedProtocols[7].Contains(200));
}

using PF = TGWPortFields;
using DF = TGWDeviceFields;

TEST(ColumnSets, PortSets) {
  // The title table has 29 entries. The empty first one is no real column, which leaves 28.
  EXPECT_EQ(AllPortFields.Count(), 28);
  EXPECT_FALSE(AllPortFields.Contains(PF::gw_pfEmpty));
  // Seventeen columns, written out in full because the older generation lacks many. The 28 columns
  // less these 17 give the eleven that a later test expects to be hidden for model 0.
  EXPECT_EQ(PortFieldsGen5,
            (TPortFieldSet{PF::gw_pfProtocol, PF::gw_pfBaudRate, PF::gw_pfParity, PF::gw_pfStopBit, PF::gw_pfDataBits,
                           PF::gw_pfCommunicationMode, PF::gw_pfPollingAnsweringDelay, PF::gw_pfPortLinkAddress,
                           PF::gw_pfIECPortASDUAddress, PF::gw_pfLengthOfASDUAddress, PF::gw_pfIECObjectLength,
                           PF::gw_pfUpProtocolSubVersion, PF::gw_pfQueryTimeout,
                           PF::gw_pfFailedQueryCountfordisablingcontr, PF::gw_pfQueryIntervalforRetryBalmode,
                           PF::gw_pfSupressEcho, PF::gw_pfComment}));
  EXPECT_EQ(PortFieldsGen6, AllPortFields.Without(PF::gw_pfAllowRouting));
  // The count and the two absences settle the set together: 28 columns without the modem chat file
  // and the routing column leave 26, so no other column can be missing.
  EXPECT_EQ(PortFieldsQbk.Count(), 26);
  EXPECT_FALSE(PortFieldsQbk.Contains(PF::gw_pfModemChatFile));
  EXPECT_FALSE(PortFieldsQbk.Contains(PF::gw_pfAllowRouting));
  // Subtracting from the full set states what is dropped, which is shorter to check than the 24
  // columns that remain: a TCP port has no use for the four serial line settings.
  EXPECT_EQ(AllPortFields.Without(PortFieldsTcp),
            (TPortFieldSet{PF::gw_pfBaudRate, PF::gw_pfParity, PF::gw_pfStopBit, PF::gw_pfDataBits}));
  EXPECT_EQ(AllPortFields.Without(PortFieldsMaster),
            (TPortFieldSet{PF::gw_pfPortLinkAddress, PF::gw_pfPortLinkAddressLength, PF::gw_pfIECPortASDUAddress,
                           PF::gw_pfLengthOfASDUAddress, PF::gw_pfIECObjectLength, PF::gw_pfUpProtocolSubVersion,
                           PF::gw_pfAllowRouting, PF::gw_pfTimeSettings, PF::gw_pfAllowTimeSync,
                           PF::gw_pfControlTakeOverDOobjAddr, PF::gw_pfControlTakeOverDIobjAddr}));
  // Modes 3, 4 and 5 are the three "Tcp/Ip" entries of CommModeNames. The legacy mode counts as
  // TCP as well.
  EXPECT_EQ(TcpCommModes.Members(), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(ColumnSets, DeviceSets) {
  EXPECT_EQ(AllDeviceFields.Count(), 20);
  // Neither generation contains the other. The older one lacks these four columns, while the newer
  // one has them but lacks the event replacement column, so a switch of product can both add and
  // remove columns.
  EXPECT_EQ(AllDeviceFields.Without(DeviceFieldsGen5),
            (TDeviceFieldSet{DF::gw_dfCauseOfTransmissionLength, DF::gw_dfTimeSyncInterval, DF::gw_dfLoadXML,
                             DF::gw_dfBRCB}));
  EXPECT_EQ(AllDeviceFields.Without(DeviceFieldsGen6), (TDeviceFieldSet{DF::gw_dfReplaceEventhrs}));
}

// The position of a filter is its kind number, and the empty text at 0 means that no kind has that
// number. The plain and the archive variants of the open and save sets differ only by kind 3, and
// saving adds kind 5, the object export.
TEST(FileKinds, FiltersAndSets) {
  EXPECT_EQ(Texts(FileFilters), (Strings{"", "Comma Separated Values (*.csv)|*.csv", "Binary File (*.bin)|*.bin",
                                         "Compressed Setup(*.tar.xz)|*.tar.xz", "All Files (*.*)|*",
                                         "Sarvo5000 obj. Export (*.csv)|*.csv", "XML(*.xml)|*.xml"}));
  EXPECT_EQ(AllFileKinds.Members(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(OpenKindsPlain.Members(), (std::vector<uint8_t>{1, 2, 4}));
  EXPECT_EQ(OpenKindsTarXz.Members(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(SaveKindsPlain.Members(), (std::vector<uint8_t>{1, 2, 4, 5}));
  EXPECT_EQ(SaveKindsTarXz.Members(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------------------
// The sets the configurator window derives from the product.

TEST(CurrentSets, BeforeAnyProduct) {
  // A newly made object must be usable before ApplyProduct is called. Its sets are therefore wide,
  // with the protocols of the "Unknown" model. Its open kinds leave out 5 but include 6, which the
  // product-dependent sets do not offer.
  TCurrentSetupSets sets;
  EXPECT_EQ(sets.CurrentProtocols, AllowedProtocols[8]);
  EXPECT_EQ(sets.CurrentPortFields, AllPortFields);
  EXPECT_EQ(sets.CurrentDeviceFields, AllDeviceFields);
  EXPECT_EQ(sets.CurrentOpenKinds.Members(), (std::vector<uint8_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(sets.CurrentSaveKinds, AllFileKinds);
}

// The filter texts are repeated here instead of being read from FileFilters, so the joined dialog
// texts are checked against literals and not against the table they are built from.
const char* const kCsv = "Comma Separated Values (*.csv)|*.csv";
const char* const kBin = "Binary File (*.bin)|*.bin";
const char* const kTarXz = "Compressed Setup(*.tar.xz)|*.tar.xz";
const char* const kAll = "All Files (*.*)|*";
const char* const kExport = "Sarvo5000 obj. Export (*.csv)|*.csv";

// Puts a bar between the filters but none before the first. The same character also separates
// description and pattern inside a filter, so three filters give six fields: descriptions at the
// odd places and patterns at the even ones.
std::string Join(std::initializer_list<const char*> filters) {
  std::string out;
  for (const char* f : filters) out += (out.empty() ? "" : "|") + std::string(f);
  return out;
}

struct ProductCase {
  const char* name;
  // Product code text handed to SetCode. The empty text stands for a configuration without a
  // product.
  const char* code;
  TPortFieldSet port_fields;
  // Whether the two XML related device columns are shown. It is kept apart from the archive flag
  // because they vary independently: Lyv-XA has the columns without the archive, and QBK-C has the
  // archive without the columns.
  bool load_xml;
  bool archive;
  // A kind number, not a position in the filter list: 1 is CSV and 3 the compressed archive.
  int preselected;
};

class CurrentSetsByProduct : public testing::TestWithParam<ProductCase> {};

// The product code has to be set before ApplyProduct, which reads the configuration it is given.
// The expected protocols and device columns are worked out from that same configuration, the rest
// comes from the table row.
TEST_P(CurrentSetsByProduct, DerivedFromTheProduct) {
  const ProductCase& c = GetParam();
  TGWSetupCData setup;
  setup.OwnSettings().SetCode(c.code);
  TCurrentSetupSets sets;
  sets.ApplyProduct(setup);
  EXPECT_EQ(sets.CurrentProtocols, AllowedProtocolsOf(setup.OwnSettings().ModelType));
  EXPECT_EQ(sets.CurrentPortFields, c.port_fields);
  const TDeviceFieldSet generation_set = setup.GetGeneration() == 5 ? DeviceFieldsGen5 : DeviceFieldsGen6;
  const TDeviceFieldSet iec61850 = {DF::gw_dfLoadXML, DF::gw_dfBRCB};
  // The XML columns are settled after the generation is chosen. The newer set already contains
  // both, so With changes nothing there and Without takes them away, as for QBK-C. The older set
  // has neither from the start.
  EXPECT_EQ(sets.CurrentDeviceFields, c.load_xml ? generation_set.With(iec61850) : generation_set.Without(iec61850));
  // The archive filter stands between the binary and the catch-all filter because the filters
  // follow the kind numbers, and 3 lies between 2 and 4.
  EXPECT_EQ(sets.OpenFilterText(), c.archive ? Join({kCsv, kBin, kTarXz, kAll}) : Join({kCsv, kBin, kAll}));
  EXPECT_EQ(sets.SaveFilterText(),
            c.archive ? Join({kCsv, kBin, kTarXz, kAll, kExport}) : Join({kCsv, kBin, kAll, kExport}));
  EXPECT_EQ(sets.PreselectedKind, c.preselected);
}

INSTANTIATE_TEST_SUITE_P(Table, CurrentSetsByProduct,
                         testing::Values(ProductCase{"QB2_Lyv", "QB2/Lyv", PortFieldsGen5, false, false, 1},
                                         ProductCase{"QB4", "QB4", PortFieldsGen6, true, true, 1},
                                         ProductCase{"QB4x", "QB4x", PortFieldsGen6, true, true, 3},
                                         ProductCase{"Lyv_A", "Lyv-A", PortFieldsGen6, true, true, 1},
                                         ProductCase{"Lyv_XA", "Lyv-XA", PortFieldsGen6, true, false, 1},
                                         ProductCase{"QBK_C", "QBK-C", PortFieldsQbk, false, true, 3},
                                         ProductCase{"QBK0", "QBK0", PortFieldsQbk, false, true, 3},
                                         ProductCase{"none", "", PortFieldsGen6, false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dialog filter indexes start at 1 and count only the kinds on offer. With kinds 1, 2, 4 and 5,
// kind 4 is therefore index 3. The mapping is not fully reversible: kind 3 in a list without it
// gives index 3, which maps back to kind 4.
TEST(CurrentSets, FilterIndexesMapToKindsInKindOrder) {
  EXPECT_EQ(TCurrentSetupSets::FilterIndexOfKind(SaveKindsPlain, 4), 3);
  EXPECT_EQ(TCurrentSetupSets::FilterIndexOfKind(SaveKindsTarXz, 3), 3);
  EXPECT_EQ(TCurrentSetupSets::FilterIndexOfKind(OpenKindsPlain, 3), 3);  // not offered: the last
  EXPECT_EQ(TCurrentSetupSets::KindOfFilterIndex(SaveKindsPlain, 3), 4);
  EXPECT_EQ(TCurrentSetupSets::KindOfFilterIndex(SaveKindsPlain, 4), 5);
  // Four kinds are offered, so 5 is one too many and 0 is below the first index. Both give 0,
  // which is not a valid kind, and a caller has to be ready for it.
  EXPECT_EQ(TCurrentSetupSets::KindOfFilterIndex(SaveKindsPlain, 5), 0);
  EXPECT_EQ(TCurrentSetupSets::KindOfFilterIndex(SaveKindsPlain, 0), 0);
  EXPECT_EQ(TCurrentSetupSets::KindOfFilterIndex(OpenKindsTarXz, 3), 3);
}

TEST(PortColumns, ModelZeroOffersSixProtocolsAndHidesTheElevenNewerColumns) {
  TGWSetupCData setup;
  setup.OwnSettings().SetCode("QB2/Lyv");
  TCurrentSetupSets sets;
  sets.ApplyProduct(setup);
  EXPECT_EQ(sets.CurrentProtocols.Count(), 6);
  EXPECT_EQ(AllPortFields.Without(sets.CurrentPortFields).Count(), 11);
  // The same sets object is reused on purpose. ApplyProduct has to build its sets anew each time:
  // the chat file column disappears for QBK-C and must come back for QB4, which would fail if sets
  // were only ever narrowed.
  setup.OwnSettings().SetCode("QBK-C");
  sets.ApplyProduct(setup);
  EXPECT_FALSE(sets.CurrentPortFields.Contains(PF::gw_pfModemChatFile));
  setup.OwnSettings().SetCode("QB4");
  sets.ApplyProduct(setup);
  EXPECT_TRUE(sets.CurrentPortFields.Contains(PF::gw_pfModemChatFile));
}

struct PortCase {
  const char* name;
  int protocol;
  // An int rather than a byte, so that the table can also hold the negative mode -3.
  int comm_mode;
  std::vector<PF> hidden;  // beyond the columns of generation 6
};

class PortColumnsFor_ : public testing::TestWithParam<PortCase> {};

// Starts from the newer generation's columns and removes the listed ones, so a row names only what
// its protocol and mode hide. Removing them one at a time makes their order irrelevant.
TEST_P(PortColumnsFor_, HiddenColumns) {
  const PortCase& c = GetParam();
  TPortFieldSet expected = PortFieldsGen6;
  for (PF f : c.hidden) expected = expected.Without(f);
  EXPECT_EQ(PortColumnsFor(PortFieldsGen6, c.protocol, c.comm_mode), expected);
}

const std::vector<PF> kSerial = {PF::gw_pfBaudRate, PF::gw_pfParity, PF::gw_pfStopBit, PF::gw_pfDataBits};
// Ten of the eleven columns missing from PortFieldsMaster. The eleventh, the routing column, is
// already absent from PortFieldsGen6 and so does not count as hidden here.
const std::vector<PF> kIecLink = {PF::gw_pfPortLinkAddress,         PF::gw_pfPortLinkAddressLength,
                                  PF::gw_pfIECPortASDUAddress,      PF::gw_pfLengthOfASDUAddress,
                                  PF::gw_pfIECObjectLength,         PF::gw_pfUpProtocolSubVersion,
                                  PF::gw_pfTimeSettings,            PF::gw_pfAllowTimeSync,
                                  PF::gw_pfControlTakeOverDOobjAddr, PF::gw_pfControlTakeOverDIobjAddr};

// Takes the first list by value and extends that copy, so the shared constants stay as they are
// for the other rows.
std::vector<PF> Plus(std::vector<PF> a, const std::vector<PF>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two independent rules add up: the mode hides either the IP column or the four serial ones, and a
// master protocol also hides the link columns. A mode outside the known ones, such as 200 or -3,
// is treated as serial and so loses only the IP column.
INSTANTIATE_TEST_SUITE_P(
    Table, PortColumnsFor_,
    testing::Values(PortCase{"serial_slave", 0, 0, {PF::gw_pfTcpIP}},
                    PortCase{"rts_cts_slave", 0, 1, {PF::gw_pfTcpIP}},
                    PortCase{"modem_slave", 0, 2, {PF::gw_pfTcpIP}},
                    PortCase{"tcp_legacy_slave", 0, 3, kSerial},
                    PortCase{"tcp_client_slave", 14, 4, kSerial},
                    PortCase{"tcp_server_slave", 0, 5, kSerial},
                    PortCase{"serial_master", 1, 0, Plus({PF::gw_pfTcpIP}, kIecLink)},
                    PortCase{"tcp_master", 3, 5, Plus(kSerial, kIecLink)},
                    PortCase{"unknown_mode", 0, 200, {PF::gw_pfTcpIP}},
                    PortCase{"negative_mode", 0, -3, {PF::gw_pfTcpIP}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
