#include "concentrator/config/config_tables.h"

#include <gtest/gtest.h>

#include "concentrator/image/object_record.h"
#include "concentrator/outputs/error_counters.h"
#include "concentrator/outputs/event_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "concentrator/config/object_table.h"
#include "concentrator/config/table_columns.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/settings/settings_fixture.h"
#include "support/config_tables_fixture.h"
#include "support/pxlib_tables.h"
#include "support/time_zone.h"

namespace conc {
namespace {

namespace fs = std::filesystem;
using platform::ParadoxTable;
using testing_support::Row;
using testing_support::Table_Section;

class ConfigTablesTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    Set_Local_Time({2024, 3, 2, 5, 10, 35, 0, 0});
  }
  // Writes a configuration folder; tables not given are empty.
  void Write(const std::vector<Row>& kanal, const std::vector<Row>& kontr = {}, const std::vector<Row>& objektid = {},
             const std::vector<Row>& ylem = {}) {
    const std::string text = Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, ylem) +
                             Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
                             Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
                             Table_Section("Objektid", testing_support::Objektid_Columns, objektid);
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }
  std::string Log() { return dir_.Read("cs_log.txt"); }
  // Writes one table of the full layout with one column declared otherwise
  // ("RIKKE_TS:short" -> "RIKKE_TS:alpha1"; an empty replacement drops it).
  void Write_Table(const std::string& name, std::string columns, const std::vector<Row>& rows,
                   const std::string& column = "", const std::string& replacement = "") {
    if (!column.empty()) {
      const size_t at = columns.find(column);
      ASSERT_NE(at, std::string::npos) << column;
      const bool last = at + column.size() == columns.size();
      if (replacement.empty())
        columns.erase(last ? at - 2 : at, column.size() + 2);
      else
        columns.replace(at, column.size(), replacement);
    }
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(Table_Section(name, columns, rows), Configuration_Folder(), &error))
        << error;
  }
};

// The row of a table that holds `id` in MOOTMISE_ID, by a plain scan.
int Row_Of(const ParadoxTable& t, int32_t id) {
  for (int r = 0; r < t.Row_Count(); ++r)
    if (t.Integer(r, t.Column("MOOTMISE_ID")) == id) return r;
  return -1;
}

int32_t Position_Of(int32_t id) {
  for (int32_t n = 1; n <= Object_Count; ++n)
    if (Object_At(n).Id == id) return n;
  throw std::runtime_error("no object " + std::to_string(id));
}

const TObjectRec& Object_With_Id(int32_t id) { return Object_At(Position_Of(id)); }

TEST_F(ConfigTablesTest, FolderIsTheMappedWindowsFolder) {
  EXPECT_EQ(fs::path(Configuration_Folder()), dir_.path() / "Svx_Gateway_config");
}

TEST_F(ConfigTablesTest, ChannelKeywordsSpeedsParityAndRedundancyGroups) {
  Write({
      {{"KANAL", "1"}, {"PROTOKOLL", " IEC_TCP_IP "}, {"PAARSUS", "3"}, {"TOOS_J_E", "J"}, {"KIIRUS", "9600"}},
      {{"KANAL", "2"}, {"PROTOKOLL", "iec_gprs_4"}, {"PAARSUS", "3"}, {"TOOS_J_E", "y"}, {"KIIRUS", "14400"},
       {"DUPLEX_D_P", "2"}},
      {{"KANAL", "3"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PAARSUS", "3"}, {"TOOS_J_E", "J"}, {"PAARSUS", "3"}},
      {{"KANAL", "4"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PAARSUS", "7"}, {"TOOS_J_E", "J"}},
      {{"KANAL", "5"}, {"PROTOKOLL", "iec"}, {"PAARSUS", "e"}, {"TOOS_J_E", "N"}, {"DUPLEX_D_P", "M"}},
      {{"KANAL", "6"}, {"PROTOKOLL", "svx_board"}, {"TOOS_J_E", "J"}, {"PORT", "7"}},
  });
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Channels[1].Protocol, TChannelProtocol::Iec_Tcp_Ip);
  EXPECT_EQ(Channels[1].Baud_Index, 8);
  EXPECT_EQ(Channels[2].Baud_Index, 0);
  EXPECT_EQ(Channels[3].Baud_Index, 1);
  for (int i : {1, 2, 3}) EXPECT_EQ(Channels[static_cast<size_t>(i)].Partner, 1) << i;
  EXPECT_EQ(Channels[1].Standby, 0);
  EXPECT_EQ(Channels[2].Standby, 1);
  EXPECT_EQ(Channels[3].Standby, 1);
  EXPECT_EQ(Channels[4].Partner, 4);  // a group of its own
  EXPECT_EQ(Channels[4].Parity, 0);
  EXPECT_EQ(Channels[5].Parity, 2);
  EXPECT_EQ(Channels[5].Radio, 1);
  EXPECT_EQ(Channels[5].Rts_Handshake, 1);
  EXPECT_EQ(Channels[5].In_Use, 0);
  EXPECT_EQ(Failed_Poll_Limit, 3);
  EXPECT_EQ(Board_Ports[1].Port, 7);
  EXPECT_EQ(Board_Ports[1].Channel, 6);
  for (auto& ctl : Channels[1].Controllers) EXPECT_EQ(ctl.State, State_Not_Yet_In_Contact);
}

// The board threads run, and the stores queue board commands, only with
// a board line in use.
TEST_F(ConfigTablesTest, BoardModeFollowsTheBoardLinesInUse) {
  struct Case {
    const char* keyword;
    const char* in_use;
    uint8_t mode;
  } cases[] = {{"svx_board", "J", 1}, {"num_board", "J", 1}, {"svx_board", "N", 0}, {"iec", "J", 0}};
  for (const auto& c : cases) {
    Reset_Process_Image();
    Write({{{"KANAL", "6"}, {"PROTOKOLL", c.keyword}, {"TOOS_J_E", c.in_use}, {"PORT", "7"}}});
    ASSERT_TRUE(Load_Configuration_Tables());
    EXPECT_EQ(Board_Mode, c.mode) << c.keyword << " " << c.in_use;
  }
}

TEST(PhoneNumber, MarksAndCleaning) {
  struct Case {
    const char* in;
    const char* number;
    uint8_t dial, ring;
  } cases[] = {
      {"*+3725551234", "+3725551234", 1, 0}, {"#5551234", "5551234", 0, 1}, {"A5551234", "", 0, 0},
      {"*A", "", 1, 0},                      {"+372", "+372", 0, 0},        {"", "", 0, 0},
      {"(5) 555-1234", "(5) 555-1234", 0, 0}, {"*-5551234", "-5551234", 1, 0}, {"*", "", 1, 0},
  };
  for (const auto& c : cases) {
    TChannelRec ch;
    Parse_Phone(c.in, ch);
    EXPECT_EQ(ch.Phone.str(), c.number) << c.in;
    EXPECT_EQ(ch.Modem_Dial_Mode, c.dial) << c.in;
    EXPECT_EQ(ch.Modem_Ring_Mode, c.ring) << c.in;
    EXPECT_EQ(ch.Phone_As_Written.str(), c.in);  // for the messages that name it
  }
}

TEST(FirstGeneralInterrogation, FallsOnMultiplesMovedEarlier) {
  struct Case {
    int32_t interval;
    uint16_t hour, minute;
    int32_t shift, expect;
  } cases[] = {{60, 10, 35, 0, 25}, {60, 10, 35, 5, 20}, {60, 10, 58, 5, 57}, {-16, 10, 0, 1, -16}, {15, 0, 0, 0, 15}};
  for (const auto& c : cases)
    EXPECT_EQ(First_GI_Minutes(c.interval, {2024, 1, 1, 1, c.hour, c.minute, 0, 0}, c.shift), c.expect)
        << c.interval << " " << c.minute;
}

TEST_F(ConfigTablesTest, DialGroupAndMissingOptionalColumns) {
  Settings.initial_gsm_callout = 1;
  Settings.periodical_gi_time_shift_to_earlier = 5;
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}, {"TELEFONI_NR", "*5551"}, {"KANALI_K_INTERV", "60"}},
         {{"KANAL", "2"}, {"PROTOKOLL", "dial_out"}, {"TOOS_J_E", "J"}, {"PORT", "4"}, {"KIIRUS", "1200"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Channels[1].Phone.str(), "5551");
  EXPECT_EQ(Channels[1].Max_Time, 300);
  EXPECT_EQ(Channels[1].GI_Minutes_Left, 20);
  EXPECT_EQ(Channels[1].Modem_Call_State, 1);
  EXPECT_EQ(Channels[2].GI_Interval, -16);
  EXPECT_EQ(Dial_Out_Port.Port, 4);
  EXPECT_EQ(Dial_Out_Port.Baud_Index, 5);

  // Without TELEFONI_NR the dial-up group and the dial-out line are skipped.
  Reset_Process_Image();
  const std::string columns = std::string(testing_support::Kanal_Columns);
  std::string no_phone = columns;
  no_phone.replace(no_phone.find("TELEFONI_NR:alpha20; "), 21, "");
  ASSERT_TRUE(tools::Write_Configuration(
      Table_Section("Kanal", no_phone, {{{"KANAL", "2"}, {"PROTOKOLL", "dial_out"}, {"TOOS_J_E", "J"}, {"PORT", "4"}}}),
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Dial_Out_Port.Port, 0);
  EXPECT_EQ(Channels[1].GI_Interval, 0);
}

struct Written_Phone_Case {
  const char* Name;
  const char* Protocol;
  const char* Phone;
  bool Refused;
  const char* Number;  // what the channel keeps when it is used
  const char* Dial;    // what its modem dials ("": a direct line)
};

class WrittenPhone : public ConfigTablesTest, public testing::WithParamInterface<Written_Phone_Case> {};

// A number that gives nothing to dial would be taken as no number, and
// the dial-up channel would be polled as a direct line: the channel is
// refused, and the log and stderr say which, where it was written. A
// number with separators, even before its first digit, is dialled without
// them; only a blank field is a direct line. A channel that connects over
// TCP takes only an IPv4 address there.
TEST_P(WrittenPhone, GivesADialStringOrIsRefusedWithALineNamingTheChannel) {
  const Written_Phone_Case& c = GetParam();
  Write({{{"KANAL", "7"}, {"PROTOKOLL", c.Protocol}, {"TOOS_J_E", "J"}, {"PORT", "3"}, {"TELEFONI_NR", c.Phone}}});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Load_Configuration_Tables());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "table Kanal row 1 column TELEFONI_NR: '" + std::string(c.Phone) + "' " +
      (Tcp_Station_Protocol(Channel_Protocol_From_Keyword(c.Protocol))
           ? "is not an IPv4 address: channel 7 is not polled (write the station's address, such as 192.168.1.20)"
           : "leaves nothing to dial: channel 7 is not used (write the number: digits, a + or a dial mark first, "
             "blanks and - ( ) . between them; leave it empty for a direct line)");
  EXPECT_EQ(Log().find(line + "\r\n") != std::string::npos, c.Refused) << Log();
  EXPECT_EQ(err.find(line + "\n") != std::string::npos, c.Refused) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.Refused ? 1 : 0) << err;
  const TChannelRec& ch = Channels[1];
  EXPECT_EQ(ch.In_Use, c.Refused ? 0 : 1);
  if (c.Refused) return;
  EXPECT_EQ(ch.Phone.str(), c.Number);
  EXPECT_EQ(Dial_String(ch.Phone.str()).value_or(""), c.Dial);
  // A written number never leaves the channel without one.
  const std::string written(c.Phone);
  if (written.find_first_not_of(' ') != std::string::npos) {
    EXPECT_FALSE(ch.Phone.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, WrittenPhone,
    testing::Values(Written_Phone_Case{"letters", "iec", "abc", true, "", ""},
                    Written_Phone_Case{"separator_before_the_digits", "iec", "(5) 555-1234", false, "(5) 555-1234",
                                       "55551234"},
                    Written_Phone_Case{"dial_mark_alone", "iec", "*", true, "", ""},
                    Written_Phone_Case{"ring_mark_alone", "62056-21", "#", true, "", ""},
                    Written_Phone_Case{"dial_mark_and_a_letter", "iec", "*A5551234", true, "", ""},
                    Written_Phone_Case{"letter_inside_the_number", "iec", "555x1234", true, "", ""},
                    Written_Phone_Case{"longer_than_a_modem_takes", "iec", "+3725555123456789", true, "", ""},
                    Written_Phone_Case{"dashes", "62056-21", "---", true, "", ""},
                    Written_Phone_Case{"parentheses", "62056-21", "( )", true, "", ""},
                    Written_Phone_Case{"dial_mark_and_dots", "iec", "*..", true, "", ""},
                    Written_Phone_Case{"number_with_separators", "62056-21", "555-12 34", false, "555-12 34",
                                       "5551234"},
                    Written_Phone_Case{"dial_mark_and_separator_first", "iec", "*(5) 555", false, "(5) 555", "5555"},
                    Written_Phone_Case{"international", "iec", "#+372 555 1234", false, "+372 555 1234",
                                       "+3725551234"},
                    Written_Phone_Case{"station_address", "iec_tcp_ip", "192.168.1.20", false, "192.168.1.20",
                                       "192168120"},
                    // A letter O for a nought, a number past 255: no station.
                    Written_Phone_Case{"station_address_with_a_letter", "iec_tcp_ip", "192.168.1.2O", true, "", ""},
                    Written_Phone_Case{"station_address_past_255", "modbus_tcp", "192.168.1.256", true, "", ""},
                    Written_Phone_Case{"serial_server_named_in_words", "modbus_nw", "server", true, "", ""},
                    // No address at all is said by the connection, as it calls.
                    Written_Phone_Case{"no_station_address", "iec_tcp_ip", "", false, "", ""},
                    Written_Phone_Case{"blank", "62056-21", "  ", false, "", ""},
                    Written_Phone_Case{"no_number", "62056-21", "", false, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConfigTablesTest, ControllersFindTheirChannelAndStayInTheirSlots) {
  std::vector<Row> kontr;
  for (int k = 1; k <= 34; ++k)
    kontr.push_back({{"KONTR", std::to_string(k)}, {"KANAL", "5"}, {"TOOS_J_E", "J"}, {"RETR_AADR", "3"}});
  kontr.push_back({{"KONTR", "100"}, {"KANAL", "6"}, {"TOOS_J_E", "J"}, {"PROT_VER", "105"}, {"RETR_AADR", "200"},
                   {"RIKKE_TS", "256"}, {"RIKKE_BI_IEC_S", "77"}});
  kontr.push_back({{"KONTR", "101"}, {"KANAL", "0"}, {"TOOS_J_E", "J"}});  // names no loaded channel
  kontr.push_back({{"KONTR", "102"}, {"KANAL", "5"}, {"TOOS_J_E", "J"}, {"RETR_AADR", "49"}});
  Write({{{"KANAL", "5"}, {"PROTOKOLL", "sarvo"}, {"TOOS_J_E", "J"}},
         {{"KANAL", "6"}, {"PROTOKOLL", "iec_tcp_ip"}, {"TOOS_J_E", "J"}}},
        kontr);
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Channels[1].Controller_Count, 35);  // every row counts
  EXPECT_EQ(Controller_Slot_Count(Channels[1]), 32);
  EXPECT_EQ(Channels[1].Controllers[32].Number, 32);
  EXPECT_EQ(Channels[1].Controllers[1].Prot_Ver, 6);  // null on a Sarvo channel
  EXPECT_EQ(Sarvo_Rtu_State[3], 0);
  EXPECT_EQ(Sarvo_Address_In_Use[3], 1);
  const TControllerRec& tcp = Channels[2].Controllers[1];
  EXPECT_EQ(tcp.Prot_Ver, 104);
  EXPECT_EQ(tcp.Prot_Variant, 5);
  EXPECT_EQ(tcp.Link_Addr, 1);
  EXPECT_EQ(tcp.Retr_Addr, 200);  // kept, but indexes nothing
  EXPECT_EQ(tcp.Failure_Point, 0);  // low byte of 256
  EXPECT_EQ(tcp.Failure_Object, 77);
  EXPECT_EQ(Channels[2].Controller_Count, 1);
  // Controller counts written back, and the events file limit.
  auto kanal = ParadoxTable::Open(Configuration_Folder(), "Kanal");
  EXPECT_EQ(kanal->Integer(0, kanal->Column("KONTROLLEREID")), 35);
  EXPECT_EQ(kanal->Integer(1, kanal->Column("KONTROLLEREID")), 1);
  EXPECT_EQ(Events_File_Limit, 36 * 5601);
}

// An IEC 60870-5-103 relay speaks with one octet of link address, one of
// common address and two of object address (function type, information
// number); with any other length each of its ASDUs would be misread or
// dropped, and its points stay not topical while its link is up. Such a
// relay row is not polled, and the log and stderr name the table, the
// row, the column, the value and what the protocol needs. Other
// controllers keep their lengths.
struct Relay_Length_Case {
  const char* Name;
  const char* Protocol;
  const char* Version;
  const char* Link_Len;
  const char* Common_Len;
  const char* Ioa_Len;
  std::vector<std::string> Said;  // empty: the controller is polled
};

void PrintTo(const Relay_Length_Case& c, std::ostream* os) { *os << c.Name; }

class RelayAddressLengths : public ConfigTablesTest, public testing::WithParamInterface<Relay_Length_Case> {};

TEST_P(RelayAddressLengths, OtherThanTheProtocolsAreRefusedWithALineNamingRowColumnAndNeed) {
  const Relay_Length_Case& c = GetParam();
  Write({{{"KANAL", "5"}, {"PROTOKOLL", c.Protocol}, {"TOOS_J_E", "J"}}},
        {{{"KONTR", "8"}, {"KANAL", "5"}, {"TOOS_J_E", "J"}},
         {{"KONTR", "9"}, {"KANAL", "5"}, {"PROT_VER", c.Version}, {"TOOS_J_E", "J"}, {"LINK_AADR_PIKKUS", c.Link_Len},
          {"ASDU_AADR_PIKKUS", c.Common_Len}, {"INF_OBJ_AADR_PIKKUS", c.Ioa_Len}}});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Load_Configuration_Tables());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = Log();
  EXPECT_EQ(Channels[1].Controllers[1].In_Use, 1) << "the row before it";
  EXPECT_EQ(Channels[1].Controllers[2].In_Use, c.Said.empty() ? 1 : 0);
  for (const std::string& line : c.Said) {
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  }
  if (c.Said.empty()) {
    EXPECT_EQ(log.find("IEC 60870-5-103"), std::string::npos) << log;
  }
}

std::string Relay_Needs(const std::string& column, const std::string& value) {
  const std::string needed = column == "INF_OBJ_AADR_PIKKUS" ? "2 (function type and information number)"
                             : column == "ASDU_AADR_PIKKUS"  ? "1 (one octet of common address)"
                                                             : "1 (one octet of link address)";
  return "table Kontr row 2 column " + column + ": " + value + ", an IEC 60870-5-103 relay needs " + needed +
         "; controller 9 is not polled";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayAddressLengths,
    testing::Values(
        Relay_Length_Case{"relay_of_the_protocols_lengths", "iec", "103", "1", "1", "2", {}},
        Relay_Length_Case{"three_object_address_octets", "iec", "103", "1", "1", "3",
                          {Relay_Needs("INF_OBJ_AADR_PIKKUS", "3")}},
        Relay_Length_Case{"one_object_address_octet", "iec", "103", "1", "1", "1",
                          {Relay_Needs("INF_OBJ_AADR_PIKKUS", "1")}},
        Relay_Length_Case{"no_object_address", "iec", "103", "1", "1", "0", {Relay_Needs("INF_OBJ_AADR_PIKKUS", "0")}},
        Relay_Length_Case{"two_common_address_octets", "iec", "103", "1", "2", "2",
                          {Relay_Needs("ASDU_AADR_PIKKUS", "2")}},
        Relay_Length_Case{"two_link_address_octets", "iec", "103", "2", "1", "2",
                          {Relay_Needs("LINK_AADR_PIKKUS", "2")}},
        Relay_Length_Case{"echoing_line_relay_with_every_length_wrong", "iec", "102", "0", "2", "3",
                          {Relay_Needs("LINK_AADR_PIKKUS", "0"), Relay_Needs("ASDU_AADR_PIKKUS", "2"),
                           Relay_Needs("INF_OBJ_AADR_PIKKUS", "3")}},
        Relay_Length_Case{"iec_101_station_of_three_octets", "iec", "101", "1", "2", "3", {}},
        Relay_Length_Case{"variant_103_of_another_protocol", "modbus", "103", "1", "1", "3", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

std::vector<Row> Sample_Objects() {
  return {
      {{"MOOTMISE_ID", "10"}, {"TUUP", "AI_CLR"}, {"AT_OBJ", "1000"}, {"AT_VALJ_TUUP", "PRS"}, {"KONV_TUUP", "iec->iec"},
       {"KOHTI", "6"}, {"KOHTI_PEALE_KOMA", "12"}, {"VAARTUS", "12.5"}, {"LOKS", "50"}},
      {{"MOOTMISE_ID", "11"}, {"TUUP", "BI_DBL"}, {"AT_OBJ", "0"}, {"AT_VALJ_TUUP", "PRS"}, {"KONV_TUUP", "IEC->SVX"},
       {"YT_KONTR_1", "60"}, {"VAARTUS", "1025"}, {"TUNNUSED", "4101"}},
      {{"MOOTMISE_ID", "12"}, {"TUUP", "BI"}, {"AT_OBJ", "5"}, {"AT_VALJ_TUUP", "12C"}, {"KONV_TUUP", "iec->iec"},
       {"VAARTUS", "513"}, {"KOHTI", "1"}, {"KOHTI_PEALE_KOMA", "3"}, {"NULLIMISE_AEG", "2024-01-01 00:00:00"}},
      {{"MOOTMISE_ID", "13"}, {"TUUP", "BI_NGI"}, {"AT_OBJ", "7"}, {"KONV_TUUP", "INTERNAL"}},
      {{"MOOTMISE_ID", "20"}, {"TUUP", "BI"}, {"KONV_TUUP", "INTERNAL"}, {"VAARTUS", "2"}},
  };
}

TEST_F(ConfigTablesTest, ObjectsLoadSortAndDecode) {
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}},
        {{{"KONTR", "1"}, {"KANAL", "1"}, {"TOOS_J_E", "J"}, {"OLEKU_BI_IEC_S", "20"}}}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  ASSERT_EQ(Object_Count, 5);
  EXPECT_EQ(Objects.size(), 6u);  // one spare record
  // Sort keys: 0 qualifier 3 -> 3 (13: 7*256; 12: 5*256+0x8C; 10: 256,003).
  std::vector<int32_t> order;
  for (int n = 1; n <= Object_Count; ++n) order.push_back(Object_At(n).Id);
  EXPECT_EQ(order, (std::vector<int32_t>{20, 11, 12, 13, 10}));
  const auto by_id = [](int32_t id) -> const TObjectRec& {
    for (int n = 1; n <= Object_Count; ++n)
      if (Object_At(n).Id == id) return Object_At(n);
    throw std::runtime_error("no object");
  };
  const TObjectRec& ai = by_id(10);
  EXPECT_EQ(ai.Object_Type, TObjectType::AI);
  EXPECT_EQ(ai.Ai_Clr, 1);
  EXPECT_EQ(ai.Sort_Key, 256003u);
  EXPECT_EQ(ai.Index, 1);
  EXPECT_EQ(ai.Decimal_Shift, 1);
  EXPECT_EQ(ai.Decimals, 2);
  EXPECT_EQ(ai.Digits, 4);
  EXPECT_FLOAT_EQ(ai.Deadband, 0.5f);
  EXPECT_EQ(ai.Values[1], 12.5);
  EXPECT_EQ(ai.Slot_Quality[1], Quality_Not_Topical);
  // A measured value with no type kept beside it (TUNNUSED): none yet,
  // not a normalised value its station may never send.
  EXPECT_EQ(ai.Value_Type, 0);
  const TObjectRec& dbl = by_id(11);
  EXPECT_EQ(dbl.Values[1], 1);
  EXPECT_EQ(dbl.Value_Type, 3);
  EXPECT_EQ(dbl.Status, 5);
  EXPECT_EQ(dbl.Status_Bit_12, 1);
  for (int a = 1; a <= Sarvo_Address_Count; ++a) EXPECT_EQ(Sarvo_Address_In_Use[static_cast<size_t>(a)], 0);  // YT_KONTR_1 60 indexes nothing
  const TObjectRec& bi = by_id(12);
  EXPECT_EQ(bi.Command_Qualifier, 0x8C);
  EXPECT_EQ(bi.Sort_Key, 5u * 256 + 0x8C);
  EXPECT_EQ(bi.Value_Type, 1);
  EXPECT_EQ(bi.Values[1], 1);
  EXPECT_EQ(bi.Digits, 10);
  EXPECT_EQ(bi.Zero_Time, 45292.0);
  const TObjectRec& ngi = by_id(13);
  EXPECT_EQ(ngi.Valid, 1);
  EXPECT_EQ(ngi.Slot_Quality[1], 0);
  EXPECT_EQ(ngi.Value_Type, 3);  // the concentrator's own: a double point, as its states are written
  EXPECT_NE(ngi.Zero_Time, 0);  // null: the loading time
  EXPECT_EQ(by_id(20).Changed, 1);
  // The controller whose status object holds 2 starts as failed.
  EXPECT_EQ(Channels[1].Controllers[1].State, State_Failed);
}

// An object not read since the start is not topical; a counter's quality
// is its sequence octet, where 0x40 would say "adjusted": it is invalid.
TEST_F(ConfigTablesTest, ObjectsNotYetReadAreNotTopicalAndCountersInvalid) {
  Write({}, {},
        {{{"MOOTMISE_ID", "30"}, {"TUUP", "II"}, {"AT_OBJ", "1"}, {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "4711"}},
         {{"MOOTMISE_ID", "31"}, {"TUUP", "AI"}, {"AT_OBJ", "2"}, {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "1.5"}},
         {{"MOOTMISE_ID", "32"}, {"TUUP", "BI"}, {"AT_OBJ", "3"}, {"KONV_TUUP", "iec->iec"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  const TObjectRec& counter = Object_With_Id(30);
  EXPECT_EQ(counter.Object_Type, TObjectType::II);
  EXPECT_EQ(counter.Values[counter.Slot], 4711);
  EXPECT_EQ(counter.Slot_Quality[counter.Slot], Quality_Invalid);
  EXPECT_EQ(Object_With_Id(31).Slot_Quality[1], Quality_Not_Topical);
  EXPECT_EQ(Object_With_Id(32).Slot_Quality[1], Quality_Not_Topical);
}

TEST_F(ConfigTablesTest, WriteBackRoundTripsThroughTheTable) {
  Write({}, {}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    for (int n = 1; n <= Object_Count; ++n) {
      TObjectRec& o = Object_Record(n);
      if (o.Id == 10) {
        o.Values[1] = 42.25;
        o.Change_Count = 7;
        o.Alarm_Max = 99;
      }
    }
  }
  ASSERT_TRUE(Write_Back_Objects());
  auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  const int r10 = t->Find_Key(10), r11 = t->Find_Key(11);
  EXPECT_EQ(t->Number(r10, t->Column("VAARTUS")), 42.25);
  EXPECT_EQ(t->Integer(r10, t->Column("MUUTUSI")), 7);
  EXPECT_EQ(t->Number(r10, t->Column("ALARMI_MAX")), 99);
  EXPECT_EQ(t->Integer(r11, t->Column("TUNNUSED")), 0x1005);  // a long TUNNUSED: with the status bit 12
  EXPECT_EQ(t->Number(r11, t->Column("VAARTUS")), 1 + 256 * 3);
  // Loads again to the same image.
  ASSERT_TRUE(Load_Configuration_Tables());
  for (int n = 1; n <= Object_Count; ++n) {
    if (Object_At(n).Id == 11) {
      EXPECT_EQ(Object_At(n).Status_Bit_12, 1);
    }
  }
}

TEST_F(ConfigTablesTest, LastValuesAreTakenFromTheCopyWhichIsThenDeleted) {
  Write({}, {}, Sample_Objects());
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp\n"
      "10; 3.5; 9; 4096; 2024-02-01 00:00:00\n999; 1; 1; 1;\n",
      Configuration_Folder()));
  dir_.Write("Svx_Gateway_config/Objektid_p.PX", "index");
  dir_.Write("Svx_Gateway_config/objektid_p.val", "val");
  ASSERT_TRUE(Load_Configuration_Tables());
  for (int n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Id != 10) continue;
    EXPECT_EQ(o.Values[1], 3.5);
    EXPECT_EQ(o.Change_Count, 9);
    EXPECT_EQ(o.Status, 0);
    EXPECT_EQ(o.Status_Bit_12, 1);
    EXPECT_EQ(o.Zero_Time, 45323.0);
  }
  for (const char* f : {"Objektid_p.DB", "Objektid_p.PX", "objektid_p.val"})
    EXPECT_FALSE(fs::exists(dir_ / "Svx_Gateway_config" / f)) << f;
}

TEST_F(ConfigTablesTest, LastValuesKeepTheLoadedValueWhereTheCopyHasNoneAndRefuseBadCells) {
  Write({}, {},
        {{{"MOOTMISE_ID", "0"}, {"TUUP", "AI"}, {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "5"}},
         {{"MOOTMISE_ID", "12"}, {"TUUP", "BI"}, {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "513"}},
         {{"MOOTMISE_ID", "13"}, {"TUUP", "BI_NGI"}, {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "1025"}}});
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:number; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp\n"
      "12; 1e30; 3; 0;\n13; ; 2; 0;\n99999999999; 8; 1; 0;\n",
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables());
  const auto by_id = [](int32_t id) -> const TObjectRec& {
    for (int n = 1; n <= Object_Count; ++n)
      if (Object_At(n).Id == id) return Object_At(n);
    throw std::runtime_error("no object");
  };
  // No stored value: the binary object kept valid keeps its loaded state.
  EXPECT_EQ(by_id(13).Values[1], 1);
  EXPECT_EQ(by_id(13).Value_Type, 3);
  EXPECT_EQ(by_id(13).Valid, 1);
  EXPECT_EQ(by_id(13).Change_Count, 2);
  // A number that is no binary value is logged and leaves the loaded one.
  EXPECT_EQ(by_id(12).Values[1], 1);
  EXPECT_EQ(by_id(12).Change_Count, 3);
  EXPECT_NE(Log().find("table Objektid_p row 1 column VAARTUS: value"), std::string::npos) << Log();
  // An id beyond 32 bits names no object (not object 0).
  EXPECT_EQ(by_id(0).Values[1], 5);
  EXPECT_EQ(by_id(0).Change_Count, 0);
  EXPECT_NE(Log().find("table Objektid_p row 3 column MOOTMISE_ID: value"), std::string::npos) << Log();
}

// Objektid and Objektid_p as table tools leave them, written by pxlib
// itself with their rows reversed: unkeyed, or keyed but out of key order.
struct ToolLayout {
  const char* name;
  int key_fields;
  friend void PrintTo(const ToolLayout& l, std::ostream* os) { *os << l.name; }
};

class TablesOfOtherTools : public ConfigTablesTest, public ::testing::WithParamInterface<ToolLayout> {
 protected:
  void Write_Objects() {
    Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}}, {}, Sample_Objects());
    ASSERT_TRUE(testing_support::Rewrite_With_Pxlib(Configuration_Folder() / "Objektid.DB", GetParam().key_fields));
  }
};

TEST_P(TablesOfOtherTools, WriteBackFindsTheRowOfEveryObject) {
  Write_Objects();
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    for (int n = 1; n <= Object_Count; ++n) Object_Record(n).Change_Count = Object_Record(n).Id + 1;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Key_Fields(), GetParam().key_fields);
  for (int32_t id : {10, 11, 12, 13, 20}) {
    const int row = Row_Of(*t, id);
    ASSERT_GE(row, 0) << id;
    EXPECT_EQ(t->Integer(row, t->Column("MUUTUSI")), id + 1) << id;
  }
}

TEST_P(TablesOfOtherTools, LastValuesAreRestoredFromTheCopy) {
  Write_Objects();
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp\n"
      "10; 3.5; 9; 0; 2024-02-01 00:00:00\n12; 257; 4; 0;\n",
      Configuration_Folder()));
  ASSERT_TRUE(testing_support::Rewrite_With_Pxlib(Configuration_Folder() / "Objektid_p.DB", GetParam().key_fields));
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Object_With_Id(10).Values[1], 3.5);
  EXPECT_EQ(Object_With_Id(10).Change_Count, 9);
  EXPECT_EQ(Object_With_Id(10).Zero_Time, 45323.0);
  EXPECT_EQ(Object_With_Id(12).Values[1], 1);
  EXPECT_EQ(Object_With_Id(12).Change_Count, 4);
  EXPECT_FALSE(ParadoxTable::Exists(Configuration_Folder(), "Objektid_p"));
}

TEST_P(TablesOfOtherTools, ChangeCountersAreResetInTheTable) {
  Write_Objects();
  ASSERT_TRUE(Load_Configuration_Tables());
  for (int n = 1; n <= Object_Count; ++n) Object_Record(n).Change_Count = 5;
  const int32_t marked_index = Object_With_Id(12).Index;
  const auto done = Zero_Change_Counters([&](int32_t index) { return index == marked_index; });
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(Object_With_Id(12).Change_Count, 0);
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  EXPECT_EQ(t->Integer(Row_Of(*t, 12), t->Column("MUUTUSI")), 0);
  EXPECT_NEAR(t->Date_Time(Row_Of(*t, 12), t->Column("NULLIMISE_AEG")).value_or(0), done[0].Zero_Time, 1e-7);
  EXPECT_EQ(t->Integer(Row_Of(*t, 13), t->Column("MUUTUSI")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(PxlibWritten, TablesOfOtherTools,
                         ::testing::Values(ToolLayout{"unkeyed", 0}, ToolLayout{"keyed_out_of_order", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTablesTest, WriteBackWithoutAnObjectsRowSaysSoAndWritesTheOthers) {
  Write({}, {}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  // Someone removed the row of object 11 (row 2 in key order) meanwhile.
  ASSERT_TRUE(testing_support::Rewrite_With_Pxlib(Configuration_Folder() / "Objektid.DB", 1, {0, 2, 3, 4}));
  {
    auto lock = Lock_Image();
    for (int n = 1; n <= Object_Count; ++n) Object_Record(n).Change_Count = 3;
  }
  const TWriteBack done = Write_Back_Objects();
  EXPECT_FALSE(done);
  EXPECT_NE(Log().find("table Objektid: no row with MOOTMISE_ID 11"), std::string::npos) << Log();
  // How many were written and which were not.
  EXPECT_TRUE(done.Saved);
  EXPECT_EQ(done.Objects, 5);
  EXPECT_EQ(done.Written, 4);
  EXPECT_EQ(Written_Part(done),
            "4 of 5 objects' last values written back, NOT those of object 11 (no row with that MOOTMISE_ID)");
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  ASSERT_EQ(t->Row_Count(), 4);
  for (int32_t id : {10, 12, 13, 20}) EXPECT_EQ(t->Integer(Row_Of(*t, id), t->Column("MUUTUSI")), 3) << id;
}

// A load that does not wait for the write-back (every load of the program
// does) may bring a new table and fewer objects: the write-back then keeps
// its older copy out of the folder and says why, rather than counting the
// objects that went as written or passing over them in silence.
TEST_F(ConfigTablesTest, WriteBackWhoseObjectsShrankUnderItSavesNothingAndSaysWhy) {
  const auto objects = [](int first, int count) {
    std::vector<Row> rows;
    for (int id = first; id < first + count; ++id)
      rows.push_back({{"MOOTMISE_ID", std::to_string(id)}, {"TUUP", "AI"}, {"AT_OBJ", std::to_string(id)},
                      {"KONV_TUUP", "iec->iec"}, {"VAARTUS", "1.5"}, {"MUUTUSI", "1"}});
    return rows;
  };
  Write({}, {}, objects(101, 15));
  ASSERT_TRUE(Load_Configuration_Tables());
  ASSERT_EQ(Object_Count, 15);
  {
    auto lock = Lock_Image();
    for (int n = 1; n <= Object_Count; ++n) Object_Record(n).Change_Count = 7;
  }
  bool replaced = false;
  const TWriteBack done = Write_Back_Objects([&] {
    if (replaced) return;
    replaced = true;
    Write({}, {}, objects(201, 5));
    ASSERT_TRUE(Load_Configuration_Tables());
  });
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(done);
  EXPECT_FALSE(done.Saved);
  EXPECT_EQ(done.Objects, 15);
  EXPECT_EQ(done.Written, 0);
  EXPECT_NE(Log().find("table Objektid: object values not written back: the object list shrank from 15 to 5 "
                       "objects while they were written, the table may have been replaced"),
            std::string::npos)
      << Log();
  // The table the load brought stays as it came.
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  ASSERT_EQ(t->Row_Count(), 5);
  for (int32_t id = 201; id <= 205; ++id) EXPECT_EQ(t->Integer(Row_Of(*t, id), t->Column("MUUTUSI")), 1) << id;
}

TEST_F(ConfigTablesTest, ValuesThatAreNoNumbersAreWrittenAsNullAndTheOthersGoOn) {
  Write({}, {}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  ASSERT_EQ(Object_At(1).Id, 20);  // first in array order
  {
    auto lock = Lock_Image();
    TObjectRec& first = Object_Record(1);
    first.Values[first.Slot] = std::numeric_limits<double>::quiet_NaN();
    for (int n = 2; n <= Object_Count; ++n) Object_Record(n).Change_Count = 6;
    for (int n = 1; n <= Object_Count; ++n)
      if (Object_Record(n).Id == 10) Object_Record(n).Alarm_Max = std::numeric_limits<float>::infinity();
  }
  EXPECT_TRUE(Write_Back_Objects());
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  EXPECT_TRUE(t->Is_Null(Row_Of(*t, 20), t->Column("VAARTUS")));
  EXPECT_TRUE(t->Is_Null(Row_Of(*t, 10), t->Column("ALARMI_MAX")));
  EXPECT_EQ(t->Number(Row_Of(*t, 10), t->Column("VAARTUS")), 12.5);
  for (int32_t id : {10, 11, 12, 13}) EXPECT_EQ(t->Integer(Row_Of(*t, id), t->Column("MUUTUSI")), 6) << id;
  const std::string log = Log();
  EXPECT_EQ(log.find(") not written back, a value its row's column does not take"), std::string::npos) << log;
  const size_t first = log.find("object 20: VAARTUS is not a number, written as null");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("object 20:", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("object 10: ALARMI_MAX is not a number, written as null"), std::string::npos) << log;
}

// Table mistakes the program used to load in silence: each is said with
// its table, rows and reason in the log and on stderr, and the load goes
// on. `object_key`: the primary key columns Objektid is written with (0: a
// table without a primary index, where an id may stand twice).
struct TableMistakeCase {
  const char* name;
  std::vector<Row> kanal, kontr, objektid, ylem;
  int object_key;
  const char* said;  // empty: nothing is said
  std::function<bool()> loaded;
  friend void PrintTo(const TableMistakeCase& c, std::ostream* os) { *os << c.name; }
};

class TableMistakes : public ConfigTablesTest, public ::testing::WithParamInterface<TableMistakeCase> {
 protected:
  void Write_Keyed(const TableMistakeCase& c) {
    std::string objektid = Table_Section("Objektid", testing_support::Objektid_Columns, c.objektid);
    objektid.replace(0, objektid.find('\n'), "table Objektid key " + std::to_string(c.object_key));
    const std::string text = Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, c.ylem) +
                             Table_Section("Kanal", testing_support::Kanal_Columns, c.kanal) +
                             Table_Section("Kontr", testing_support::Kontr_Columns, c.kontr) + objektid;
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }
};

TEST_P(TableMistakes, AreSaidWithTheirRowsAndTheLoadGoesOn) {
  const TableMistakeCase& c = GetParam();
  Write_Keyed(c);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Load_Configuration_Tables());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = Log();
  if (*c.said == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(log.find(std::string(c.said) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(err.find(std::string(c.said) + "\n"), std::string::npos) << err;
    // Said once, however many rows give it.
    EXPECT_EQ(err.find(c.said), err.rfind(c.said)) << err;
  }
  EXPECT_TRUE(c.loaded());
}

Row Object(const char* id, const char* type, std::initializer_list<std::pair<const std::string, std::string>> more = {}) {
  Row row{{"MOOTMISE_ID", id}, {"TUUP", type}, {"KONV_TUUP", "INTERNAL"}};
  for (const auto& [column, value] : more) row[column] = value;
  return row;
}

std::vector<Row> Objects_Of_Controller(const char* controller, int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(Object(std::to_string(100 + i).c_str(), "BI",
                          {{"AT_KONTR", controller}, {"AT_OBJ", std::to_string(i)}, {"KONV_TUUP", "IEC->IEC"}}));
  return rows;
}

std::vector<Row> Controllers_On_Channel(const char* channel, int count) {
  std::vector<Row> rows;
  for (int k = 1; k <= count; ++k) rows.push_back({{"KONTR", std::to_string(k)}, {"KANAL", channel}, {"TOOS_J_E", "J"}});
  return rows;
}

const std::vector<Row> One_Channel = {{{"KANAL", "5"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}};
const std::vector<Row> One_Upper_Channel = {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}};

INSTANTIATE_TEST_SUITE_P(
    Table, TableMistakes,
    ::testing::Values(
        TableMistakeCase{"id_twice_without_a_primary_index", {}, {},
                         {Object("10", "AI", {{"VAARTUS", "1.5"}}), Object("11", "BI"),
                          Object("10", "II", {{"VAARTUS", "7"}})},
                         {}, 0,
                         "table Objektid row 3: MOOTMISE_ID 10 is that of row 1 too; the row is left out, so that the "
                         "values written back stay in their own rows",
                         [] { return Object_Count == 2 && Object_With_Id(10).Object_Type == TObjectType::AI; }},
        TableMistakeCase{"id_twice_in_a_key_of_two_columns", {}, {},
                         {Object("11", "BI"), Object("10", "II"), Object("10", "AI")}, {}, 2,
                         "table Objektid row 2: MOOTMISE_ID 10 is that of row 1 too; the row is left out, so that the "
                         "values written back stay in their own rows",
                         [] { return Object_Count == 2 && Object_With_Id(10).Object_Type == TObjectType::AI; }},
        TableMistakeCase{"controller_that_is_not_there", One_Channel, Controllers_On_Channel("5", 1),
                         Objects_Of_Controller("7", 1), {}, 1,
                         "table Objektid row 1 (MOOTMISE_ID 100): AT_KONTR 7 names no controller of Kontr",
                         [] { return Object_Count == 1; }},
        TableMistakeCase{"many_objects_of_a_controller_that_is_not_there", One_Channel, Controllers_On_Channel("5", 1),
                         Objects_Of_Controller("7", 1000), {}, 1,
                         "table Objektid rows 1 (MOOTMISE_ID 100), 2 (MOOTMISE_ID 101), 3 (MOOTMISE_ID 102) and 997 "
                         "more, 1000 in all: AT_KONTR 7 names no controller of Kontr",
                         [] { return Object_Count == 1000; }},
        TableMistakeCase{"upper_channel_that_is_not_there", {}, {},
                         {Object("100", "BI", {{"YT_KONTR_1", "1"}, {"YT_KONTR_2", "3"}})}, One_Upper_Channel, 1,
                         "table Objektid row 1 (MOOTMISE_ID 100): YT_KONTR_2 3 names no upper channel of Ylem_kanal",
                         [] { return Object_Count == 1; }},
        TableMistakeCase{"more_controllers_than_a_channel_has_slots", One_Channel, Controllers_On_Channel("5", 36),
                         Objects_Of_Controller("1", 1), {}, 1,
                         "table Kontr: channel 5 has 36 controllers, 32 are allowed: rows 33 (KONTR 33), 34 (KONTR "
                         "34), 35 (KONTR 35) and 1 more not loaded",
                         [] { return Channels[1].Controllers[32].Number == 32 && Object_Count == 1; }},
        TableMistakeCase{"every_reference_there", One_Channel, Controllers_On_Channel("5", 2),
                         {Object("100", "BI_SGL", {{"AT_KONTR", "2"}, {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}})},
                         One_Upper_Channel, 1, "", [] { return Object_Count == 1; }},
        TableMistakeCase{"sarvo_address_in_the_first_upper_column", One_Channel, Controllers_On_Channel("5", 1),
                         {Object("100", "BI", {{"AT_KONTR", "1"}, {"KONV_TUUP", "IEC->SVX"}, {"YT_KONTR_1", "12"}})},
                         {}, 1, "", [] { return Object_Count == 1; }},
        TableMistakeCase{"internal_objects_name_no_controller", {}, {},
                         {Object("100", "BI", {{"AT_KONTR", "0"}}), Object("101", "AI", {{"AT_KONTR", "9"}})}, {}, 1,
                         "", [] { return Object_Count == 2; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two rows of one id: the write-back puts each object's values into its
// own row, and the row left out keeps what it holds.
class SharedIdWriteBack : public TableMistakes {};

TEST_P(SharedIdWriteBack, NeverMixesRows) {
  Write_Keyed(GetParam());
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    for (int n = 1; n <= Object_Count; ++n) {
      TObjectRec& o = Object_Record(n);
      // The object of the left-out row, were it loaded, would be written
      // after the first one (a higher source address): its values last.
      o.Values[o.Slot] = o.Object_Type == TObjectType::AI ? 42.5 : 99;
      o.Change_Count = 3;
    }
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->Row_Count(), 3);
  const int id = t->Column("MOOTMISE_ID"), type = t->Column("TUUP"), value = t->Column("VAARTUS"),
            count = t->Column("MUUTUSI");
  for (int row = 0; row < 3; ++row) {
    const std::string written = *t->Text(row, type);
    if (t->Integer(row, id) == 10 && written == "AI") {
      EXPECT_EQ(t->Number(row, value), 42.5);
      EXPECT_EQ(t->Integer(row, count), 3);
    } else if (t->Integer(row, id) == 10) {
      EXPECT_EQ(t->Number(row, value), 7) << "the row left out";
      EXPECT_EQ(t->Integer(row, count), std::nullopt) << "the row left out";
    } else {
      EXPECT_EQ(t->Integer(row, count), 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SharedIdWriteBack,
                         ::testing::Values(TableMistakeCase{"without_a_primary_index", {}, {},
                                                            {Object("10", "AI", {{"VAARTUS", "1.5"}, {"AT_OBJ", "1"}}),
                                                             Object("11", "BI"),
                                                             Object("10", "II", {{"VAARTUS", "7"}, {"AT_OBJ", "2"}})},
                                                            {}, 0, "", {}},
                                           TableMistakeCase{"key_of_two_columns", {}, {},
                                                            {Object("10", "II", {{"VAARTUS", "7"}, {"AT_OBJ", "2"}}),
                                                             Object("11", "BI"),
                                                             Object("10", "AI", {{"VAARTUS", "1.5"}, {"AT_OBJ", "1"}})},
                                                            {}, 2, "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OptionalColumnCase {
  const char* name;
  const char* table;
  const char* column;       // as declared in the full layout
  const char* replacement;  // declared with another type
  int64_t (*field)();       // the field the column fills
  int64_t expected;         // what it holds without the column
  friend void PrintTo(const OptionalColumnCase& c, std::ostream* os) { *os << c.name; }
};

class OptionalColumnOfAnotherType : public ConfigTablesTest,
                                    public ::testing::WithParamInterface<OptionalColumnCase> {};

TEST_P(OptionalColumnOfAnotherType, IsTakenAsMissingAndLogged) {
  const OptionalColumnCase& c = GetParam();
  const std::string table = c.table;
  const auto column_of = [&](const std::string& name) { return name == table ? c.column : ""; };
  const auto replacement_of = [&](const std::string& name) { return name == table ? c.replacement : ""; };
  Write_Table("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {});
  Write_Table("Kanal", testing_support::Kanal_Columns,
              {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}, {"TELEFONI_NR", "5551"}}},
              column_of("Kanal"), replacement_of("Kanal"));
  Write_Table("Kontr", testing_support::Kontr_Columns,
              {{{"KONTR", "1"}, {"KANAL", "1"}, {"TOOS_J_E", "J"}, {"RIKKE_TS", "1"}, {"RIKKE_BI_IEC_S", "7"}}},
              column_of("Kontr"), replacement_of("Kontr"));
  Write_Table("Objektid", testing_support::Objektid_Columns,
              {{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"AT_OBJ", "5"}, {"INVERSIOON", "1"}, {"103_INF_NR", "1"}}},
              column_of("Objektid"), replacement_of("Objektid"));
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  EXPECT_EQ(Channels[1].Controller_Count, 1);
  EXPECT_EQ(Object_Count, 1);
  const std::string column = std::string(c.column).substr(0, std::string(c.column).find(':'));
  EXPECT_NE(Log().find("table " + table + ": column " + column + " has type"), std::string::npos) << Log();
  EXPECT_NE(Log().find("taken as missing"), std::string::npos) << Log();
  EXPECT_EQ(c.field(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OptionalColumnOfAnotherType,
    ::testing::Values(
        OptionalColumnCase{"kontr_rikke_ts_text", "Kontr", "RIKKE_TS:short", "RIKKE_TS:alpha1",
                           [] { return int64_t{Channels[1].Controllers[1].Failure_Point}; }, 0},
        OptionalColumnCase{"kontr_rikke_bi_text", "Kontr", "RIKKE_BI_IEC_S:long", "RIKKE_BI_IEC_S:alpha8",
                           [] { return int64_t{Channels[1].Controllers[1].Failure_Object}; }, 0},
        OptionalColumnCase{"kanal_err_delay_date", "Kanal", "ERR_DELAY:long", "ERR_DELAY:timestamp",
                           [] { return int64_t{Channels[1].Err_Delay}; }, 0},
        // A dial-up group column: the phone number is emptied.
        OptionalColumnCase{"kanal_phone_number", "Kanal", "TELEFONI_NR:alpha20", "TELEFONI_NR:long",
                           [] { return static_cast<int64_t>(Channels[1].Phone.str().size()); }, 0},
        OptionalColumnCase{"objektid_inversion_number", "Objektid", "INVERSIOON:alpha1", "INVERSIOON:short",
                           [] { return int64_t{Object_At(1).Inversion}; }, 0},
        OptionalColumnCase{"objektid_103_text", "Objektid", "103_INF_NR:long", "103_INF_NR:alpha3",
                           [] { return int64_t{Object_At(1).Source_Address}; }, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The dial-up group of Kanal is read column by column: a missing column
// empties the phone number and skips the rest of the group and the
// dial-out line, and what was read before it stays.
struct DialGroupCase {
  const char* missing;  // the column left out of Kanal, "" for none
  const char* phone;
  int32_t max_time, gi_interval;
  uint8_t call_point, connected_point;
  int32_t call_object, connected_object;
  uint8_t call_state;
  uint16_t dial_out_port;
  friend void PrintTo(const DialGroupCase& c, std::ostream* os) { *os << (*c.missing ? c.missing : "none"); }
};

class DialGroup : public ConfigTablesTest, public ::testing::WithParamInterface<DialGroupCase> {};

TEST_P(DialGroup, KeepsTheColumnsReadBeforeAMissingOne) {
  const DialGroupCase& c = GetParam();
  Settings.initial_gsm_callout = 1;
  Write_Table("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {});
  Write_Table("Kontr", testing_support::Kontr_Columns, {});
  Write_Table("Objektid", testing_support::Objektid_Columns, {});
  const std::string missing = c.missing;
  const std::string columns = testing_support::Kanal_Columns;
  const size_t at = missing.empty() ? std::string::npos : columns.find(missing + ":");
  const std::string spec = at == std::string::npos ? "" : columns.substr(at, columns.find(';', at) - at);
  Write_Table("Kanal", columns,
              {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}, {"TELEFONI_NR", "5551"},
                {"KANALI_K_INTERV", "15"}, {"LOOMISE_TJ", "3"}, {"OLEMASOLU_TS", "4"}, {"LOOMISE_BO_IEC_S", "5"},
                {"OLEMASOLU_BI_IEC_S", "6"}},
               {{"KANAL", "2"}, {"PROTOKOLL", "dial_out"}, {"TOOS_J_E", "J"}, {"PORT", "4"}}},
              spec);
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  const TChannelRec& ch = Channels[1];
  EXPECT_EQ(ch.Phone.str(), c.phone);
  EXPECT_EQ(ch.Max_Time, c.max_time);
  EXPECT_EQ(ch.GI_Interval, c.gi_interval);
  EXPECT_EQ(ch.Call_Command_Point, c.call_point);
  EXPECT_EQ(ch.Connected_Point, c.connected_point);
  EXPECT_EQ(ch.Call_Command_Object, c.call_object);
  EXPECT_EQ(ch.Connected_Object, c.connected_object);
  EXPECT_EQ(ch.Modem_Call_State, c.call_state);
  EXPECT_EQ(Dial_Out_Port.Port, c.dial_out_port);
}

INSTANTIATE_TEST_SUITE_P(Kanal, DialGroup,
                         ::testing::Values(DialGroupCase{"", "5551", 300, 15, 3, 4, 5, 6, 1, 4},
                                           DialGroupCase{"TELEFONI_NR", "", 0, 0, 0, 0, 0, 0, 0, 0},
                                           DialGroupCase{"KANALI_MAX_AEG", "", 0, 0, 0, 0, 0, 0, 0, 0},
                                           DialGroupCase{"KANALI_K_INTERV", "", 300, 0, 0, 0, 0, 0, 0, 0},
                                           DialGroupCase{"LOOMISE_TJ", "", 300, 15, 0, 0, 0, 0, 0, 0},
                                           DialGroupCase{"OLEMASOLU_TS", "", 300, 15, 3, 0, 0, 0, 0, 0},
                                           DialGroupCase{"LOOMISE_BO_IEC_S", "", 300, 15, 3, 4, 0, 0, 0, 0},
                                           DialGroupCase{"OLEMASOLU_BI_IEC_S", "", 300, 15, 3, 4, 5, 0, 0, 0}),
                         [](const auto& info) {
                           return *info.param.missing ? std::string("without_") + info.param.missing
                                                      : std::string("complete");
                         });

ino_t Inode_Of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(ConfigTablesTest, KanalIsRewrittenOnlyWhenAControllerCountChanged) {
  const std::vector<Row> kontr = {{{"KONTR", "1"}, {"KANAL", "1"}, {"TOOS_J_E", "J"}}};
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}},
         {{"KANAL", "2"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}},
        kontr);
  const fs::path kanal = Configuration_Folder() / "Kanal.DB";
  ASSERT_TRUE(Load_Configuration_Tables());  // the counts were null: written once
  const ino_t written = Inode_Of(kanal);
  const auto bytes = platform::Read_File(kanal);
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Inode_Of(kanal), written);
  EXPECT_EQ(platform::Read_File(kanal), bytes);
  EXPECT_EQ(Events_File_Limit, 5601);
  // One more controller on channel 2: written again.
  Write_Table("Kontr", testing_support::Kontr_Columns,
              {kontr[0], {{"KONTR", "2"}, {"KANAL", "2"}, {"TOOS_J_E", "J"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_NE(Inode_Of(kanal), written);
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Kanal");
  EXPECT_EQ(t->Integer(0, t->Column("KONTROLLEREID")), 1);
  EXPECT_EQ(t->Integer(1, t->Column("KONTROLLEREID")), 1);
}

TEST(BinaryValue, StateInTheLowByteTypeAbove) {
  struct Case {
    double stored, state;
    uint8_t type;
  } cases[] = {
      {513, 1, 1},  {1025, 1, 3},         {0x1F01, 1, 3}, {30 * 256, 0, 1}, {0x0D01, 1, 13},
      {1e30, 0, 1}, {std::nan(""), 0, 1}, {-1e300, 0, 1},
  };
  for (const auto& c : cases) {
    const TBinaryValue b = Decode_Binary_Value(c.stored);
    EXPECT_EQ(b.state, c.state) << c.stored;
    EXPECT_EQ(b.type, c.type) << c.stored;
  }
}

TEST_F(ConfigTablesTest, BadTablesLeaveTheImageAndSayWhy) {
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}}, {}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  ASSERT_EQ(Object_Count, 5);
  // A required column missing from Kontr: nothing is loaded.
  std::string columns = testing_support::Kontr_Columns;
  columns.replace(columns.find("RETR_AADR:short; "), 17, "");
  ASSERT_TRUE(tools::Write_Configuration(Table_Section("Kontr", columns, {}), Configuration_Folder()));
  EXPECT_FALSE(Load_Configuration_Tables());
  EXPECT_NE(Log().find("table Kontr: column RETR_AADR missing"), std::string::npos) << Log();
  EXPECT_EQ(Object_Count, 5);
  EXPECT_EQ(Channels[1].Protocol, TChannelProtocol::Iec);
  // A truncated Objektid.
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "sarvo"}}}, {}, Sample_Objects());
  const fs::path obj = Configuration_Folder() / "Objektid.DB";
  fs::resize_file(obj, fs::file_size(obj) - 100);
  EXPECT_FALSE(Load_Configuration_Tables());
  EXPECT_NE(Log().find("table Objektid: corrupt or truncated file"), std::string::npos) << Log();
  EXPECT_EQ(Channels[1].Protocol, TChannelProtocol::Iec);
  // A missing table.
  fs::remove(obj);
  EXPECT_FALSE(Load_Configuration_Tables());
  EXPECT_NE(Log().find("no file Objektid.DB"), std::string::npos);
}

TEST_F(ConfigTablesTest, OutOfRangeValuesAreLoggedWithTableRowAndColumn) {
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"PORT", "-3"}}}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUNNUSED", "70000"}}, {{"MOOTMISE_ID", "2"}, {"TUUP", "BI"}, {"VAARTUS", "1e30"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Channels[1].Port, 0);
  EXPECT_EQ(Object_At(1).Status, 0);
  EXPECT_EQ(Object_At(2).Values[1], 0);  // read as no value
  EXPECT_EQ(Object_At(2).Value_Type, 0);  // and of no type yet
  EXPECT_NE(Log().find("table Objektid row 2 column VAARTUS: value"), std::string::npos) << Log();
  EXPECT_NE(Log().find("table Kanal row 1 column PORT: value -3"), std::string::npos) << Log();
  EXPECT_NE(Log().find("table Objektid row 1 column TUNNUSED: value 70000"), std::string::npos) << Log();
}

// The editors offer in PROTOKOLL what the loaders take, each a protocol or
// a display board's or the dial-out line's row: dnp, opc and 62056-21_t
// could not be picked once.
TEST_F(ConfigTablesTest, EveryProtocolPickLoadsAsAChannelTheLoaderKnows) {
  std::vector<Row> channels;
  for (size_t i = 0; i < Protocol_Picks.size(); ++i)
    channels.push_back({{"KANAL", std::to_string(i + 1)}, {"PROTOKOLL", std::string(Protocol_Picks[i])},
                        {"TOOS_J_E", "J"}, {"PORT", std::to_string(i + 1)}});
  std::vector<Row> uppers;
  for (size_t i = 0; i < Upper_Protocol_Picks.size(); ++i)
    uppers.push_back({{"KANAL", std::to_string(i + 1)}, {"PROTOKOLL", std::string(Upper_Protocol_Picks[i])}});
  Write(channels, {}, {}, uppers);
  ASSERT_TRUE(Load_Configuration_Tables());
  std::set<std::string_view> picked(Protocol_Picks.begin(), Protocol_Picks.end());
  for (const char* once_missing : {"dnp", "opc", "62056-21_t"}) EXPECT_TRUE(picked.count(once_missing)) << once_missing;
  for (size_t i = 0; i < Protocol_Picks.size(); ++i) {
    const std::string_view pick = Protocol_Picks[i];
    const uint16_t port = static_cast<uint16_t>(i + 1);
    const bool port_row = (pick == "svx_board" && Board_Ports[1].Port == port) ||
                          (pick == "num_board" && Board_Ports[2].Port == port) ||
                          (pick == "dial_out" && Dial_Out_Port.Port == port);
    EXPECT_TRUE(Channels[i + 1].Protocol != TChannelProtocol::None || port_row) << pick;
  }
  for (size_t i = 0; i < Upper_Protocol_Picks.size(); ++i)
    EXPECT_NE(Upper_Channels[i + 1].Protocol, TUpperProtocol::None) << Upper_Protocol_Picks[i];
}

// The objects a write-back left out, named by reason, the first ten of a
// reason by id.
TEST(WrittenPart, NamesTheObjectsLeftOutByReason) {
  TWriteBack done{.Objects = 30, .Saved = true, .Written = 16, .Not_Written = {}};
  for (int32_t id = 1; id <= 12; ++id) done.Not_Written.push_back({id, "no row with that MOOTMISE_ID"});
  done.Not_Written.push_back({40, "a value that row's column does not take"});
  done.Not_Written.push_back({41, "a value that row's column does not take"});
  EXPECT_EQ(Written_Part(done),
            "16 of 30 objects' last values written back, NOT those of objects 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 "
            "more (no row with that MOOTMISE_ID) and 40, 41 (a value that row's column does not take)");
}

// The type an object starts a run with, before its first value: its table
// type where that says it, else the type kept with its written-back value
// (VAARTUS of a binary object, TUNNUSED of a measured value), else none.
struct Start_Type_Case {
  const char* name;
  const char* tuup;
  const char* konv;
  const char* vaartus;
  const char* tunnused;
  uint8_t type;
  double value;
  uint16_t status;
};
void PrintTo(const Start_Type_Case& c, std::ostream* os) { *os << c.name; }

class StartType : public ConfigTablesTest, public ::testing::WithParamInterface<Start_Type_Case> {};

TEST_P(StartType, IsTheTablesElseTheWrittenBackValuesElseNone) {
  const Start_Type_Case& c = GetParam();
  Write({}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUUP", c.tuup}, {"KONV_TUUP", c.konv}, {"VAARTUS", c.vaartus},
          {"TUNNUSED", c.tunnused}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  const TObjectRec& o = Object_With_Id(1);
  EXPECT_EQ(o.Value_Type, c.type);
  EXPECT_EQ(o.Slot_Type[o.Slot], c.type);
  EXPECT_EQ(o.Values[o.Slot], c.value);
  EXPECT_EQ(o.Status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    , StartType,
    ::testing::Values(
        Start_Type_Case{"station_float_kept_in_tunnused", "AI", "IEC->IEC", "230.5", "851969", 13, 230.5, 1},
        Start_Type_Case{"station_normalised_kept_in_tunnused", "AI", "IEC->IEC", "0.625", "589824", 9, 0.625, 0},
        Start_Type_Case{"station_scaled_with_time_kept", "AI", "IEC->IEC", "-1234", "2293760", 35, -1234, 0},
        // A table of an earlier release kept no type: the value is read as
        // it was, and nothing says its type.
        Start_Type_Case{"measured_value_of_an_earlier_release", "AI", "IEC->IEC", "230.5", "5", 0, 230.5, 5},
        Start_Type_Case{"measured_value_without_anything", "AI", "IEC->IEC", "", "", 0, 0, 0},
        Start_Type_Case{"double_point_kept_in_vaartus", "BI", "IEC->IEC", "770", "", 3, 2, 0},
        Start_Type_Case{"single_point_kept_in_vaartus", "BI", "IEC->IEC", "514", "", 1, 2, 0},
        Start_Type_Case{"binary_point_without_anything", "BI", "IEC->IEC", "", "", 0, 0, 0},
        Start_Type_Case{"bi_sgl_says_single", "BI_SGL", "IEC->IEC", "", "", 1, 0, 0},
        Start_Type_Case{"a_bit_of_a_bitstring_is_single", "BI_BIT_S", "IEC->IEC", "", "", 1, 0, 0},
        Start_Type_Case{"bi_dbl_says_double", "BI_DBL", "IEC->SVX", "", "", 3, 0, 0},
        // The decoders store a BI_DBL's values as double points, whatever
        // the station sent (and a hand-typed value said).
        Start_Type_Case{"bi_dbl_over_a_single_point_kept", "BI_DBL", "IEC->IEC", "514", "", 3, 2, 0},
        Start_Type_Case{"bi_dbl_of_a_time_tagged_double_point", "BI_DBL", "IEC->IEC", "7938", "", 3, 2, 0},
        // BI_SGL and BI_DBL say the point's type whatever feeds it: the
        // store keeps a Modbus device's single points as double points.
        Start_Type_Case{"bi_dbl_of_a_modbus_device_says_double", "BI_DBL", "MOD->IEC", "", "", 3, 0, 0},
        // A bitstring's 32 bits stand above its type.
        Start_Type_Case{"bitstring_kept_in_vaartus", "BI", "IEC->IEC", "249403444168448", "", 7, 0xE2D4C3B2, 0},
        Start_Type_Case{"time_tagged_bitstring_kept_in_vaartus", "BI", "IEC->IEC", "8448", "", 7, 0, 0},
        Start_Type_Case{"normalised_without_quality_kept", "AI", "IEC->IEC", "0.5", "1376256", 21, 0.5, 0},
        Start_Type_Case{"integrated_total", "II", "IEC->IEC", "4711", "", 15, 4711, 0},
        // The concentrator's own objects as their writers store them.
        Start_Type_Case{"own_binary_object", "BI", "INTERNAL", "", "", 3, 0, 0},
        Start_Type_Case{"own_single_binary_object", "BI_SGL", "INTERNAL", "", "", 1, 0, 0},
        Start_Type_Case{"own_state_object", "B_PS", "INTERNAL", "", "", 3, 0, 0},
        Start_Type_Case{"own_analog_object", "AI", "INTERNAL", "", "", 13, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A TUNNUSED whose type byte is no measured value's type: said, and taken
// as none; the status word stands.
TEST_F(ConfigTablesTest, AKeptTypeThatIsNoMeasuredValuesIsLoggedAndTakenAsNone) {
  Write({}, {}, {{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}, {"TUNNUSED", "196613"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Object_With_Id(1).Value_Type, 0);
  EXPECT_EQ(Object_With_Id(1).Status, 5);
  EXPECT_NE(Log().find("table Objektid row 1 column TUNNUSED: type 3 (65536 x type) is no type of a measured value"),
            std::string::npos)
      << Log();
}

// Values of every kind written back at a stop come back as they were at
// the next start, each with its type: a float as a float, a station's
// normalised value with its 2^-15 steps, a double point with its state; a
// binary point of no type yet is written as no value at all.
TEST_F(ConfigTablesTest, WrittenBackValuesComeBackWithTheirTypes) {
  Write({}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}},
         {{"MOOTMISE_ID", "2"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}},
         {{"MOOTMISE_ID", "3"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}},
         {{"MOOTMISE_ID", "4"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}},
         {{"MOOTMISE_ID", "5"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}, {"TUNNUSED", "4096"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  struct Stored {
    int32_t id;
    double value;
    uint8_t type;
  };
  const Stored stored[] = {{1, 230.5, 13}, {2, 20480 / 32768.0, 34}, {3, 2, 31}};
  {
    auto lock = Lock_Image();
    for (const Stored& v : stored) {
      TObjectRec& o = Object_Record(Position_Of(v.id));
      o.Values[o.Slot] = v.value;
      o.Slot_Type[o.Slot] = v.type;
      o.Value_Type = v.type;
      o.Valid = 1;
    }
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  const int vaartus = t->Column("VAARTUS"), tunnused = t->Column("TUNNUSED");
  EXPECT_EQ(t->Number(Row_Of(*t, 1), vaartus), 230.5);
  EXPECT_EQ(t->Integer(Row_Of(*t, 1), tunnused), 13 * 65536);
  EXPECT_EQ(t->Number(Row_Of(*t, 2), vaartus), 0.625);
  EXPECT_EQ(t->Integer(Row_Of(*t, 2), tunnused), 34 * 65536);
  EXPECT_EQ(t->Number(Row_Of(*t, 3), vaartus), 2 + 256 * 31);
  EXPECT_EQ(t->Integer(Row_Of(*t, 3), tunnused), 0);
  EXPECT_TRUE(t->Is_Null(Row_Of(*t, 4), vaartus));
  EXPECT_EQ(t->Integer(Row_Of(*t, 5), tunnused), 4096) << "no type: the status word and its bit 12 alone";

  ASSERT_TRUE(Load_Configuration_Tables());
  // A binary object's CP56 type reads as its type without the tag.
  const std::pair<int32_t, uint8_t> types[] = {{1, 13}, {2, 34}, {3, 3}, {4, 0}, {5, 0}};
  for (const auto& [id, type] : types) EXPECT_EQ(Object_With_Id(id).Value_Type, type) << id;
  EXPECT_EQ(Object_With_Id(1).Values[1], 230.5);
  EXPECT_EQ(Object_With_Id(2).Values[1], 0.625);
  EXPECT_EQ(Object_With_Id(3).Values[1], 2);
  for (int32_t id : {1, 2, 3}) EXPECT_EQ(Object_With_Id(id).Slot_Quality[1], Quality_Not_Topical) << id;
  EXPECT_EQ(Object_With_Id(5).Status_Bit_12, 1);
}

// The write-back finds TUNNUSED by its name, wherever the table has it:
// the status bit 12 and a kept type go into a long column and into no
// other.
struct Tunnused_Case {
  const char* name;
  const char* column;  // TUNNUSED as the layout declares it, moved to the end
  std::optional<int32_t> written;
};
void PrintTo(const Tunnused_Case& c, std::ostream* os) { *os << c.name; }

class TunnusedWrittenBack : public ConfigTablesTest, public ::testing::WithParamInterface<Tunnused_Case> {};

TEST_P(TunnusedWrittenBack, TakesTheBit12AndTheTypeOnlyAsALongColumn) {
  std::string columns = testing_support::Objektid_Columns;
  columns.erase(columns.find("TUNNUSED:long; "), 15);
  columns += std::string("; ") + GetParam().column;
  Write({}, {}, {});
  Write_Table("Objektid", columns,
              {{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}, {"TUNNUSED", "4101"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(1);
    o.Slot_Type[o.Slot] = 13;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  EXPECT_EQ(t->Integer(0, t->Column("TUNNUSED")), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    , TunnusedWrittenBack,
    ::testing::Values(Tunnused_Case{"long_column_last", "TUNNUSED:long", 13 * 65536 + 4101},
                      Tunnused_Case{"short_column_last", "TUNNUSED:short", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy of an earlier configuration brings the types kept with its
// values as the table does.
TEST_F(ConfigTablesTest, LastValuesOfTheCopyComeWithTheirTypes) {
  Write({}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"KONV_TUUP", "IEC->IEC"}},
         {{"MOOTMISE_ID", "2"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}}});
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp\n"
      "1; 230.5; 3; 856064;\n2; 770; 4; 0;\n",
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Object_With_Id(1).Value_Type, 13);
  EXPECT_EQ(Object_With_Id(1).Values[1], 230.5);
  EXPECT_EQ(Object_With_Id(1).Status_Bit_12, 1);
  EXPECT_EQ(Object_With_Id(1).Status, 0);
  EXPECT_EQ(Object_With_Id(2).Value_Type, 3);
  EXPECT_EQ(Object_With_Id(2).Values[1], 2);
}

// ---------------------------------------------------------- the kept time tags

// A station's tag of a local time in Tallinn (EET, summer time EEST).
TTimeTag Station_Tag(int year, int month, int day, int hour, int minute, int ms, bool summer,
                     uint8_t source = Time_Source_Device) {
  TTimeTag t;
  t.Msec = static_cast<uint16_t>(ms);
  t.Minute = static_cast<uint8_t>(minute);
  t.Hour = static_cast<uint8_t>(hour);
  t.Day = static_cast<uint8_t>(day);
  t.Month = static_cast<uint8_t>(month);
  t.Year = static_cast<uint8_t>(year % 100);
  t.Source = source;
  t.Summer_Time = summer;
  return t;
}

// The eight octets of a Paradox timestamp cell holding a local time: the
// milliseconds since 0000-12-31 as an IEEE double, most significant octet
// first, its sign bit set for a number above 0 (all octets 0: empty).
std::vector<uint8_t> Timestamp_Cell(const std::optional<platform::TSystemTime>& t) {
  if (!t) return std::vector<uint8_t>(8, 0);
  using namespace std::chrono;
  const auto days = (sys_days(year(t->Year) / t->Month / t->Day) - sys_days(year(1) / 1 / 1)).count() + 1;
  const double ms = static_cast<double>(days) * 86400000.0 +
                    ((t->Hour * 60.0 + t->Minute) * 60.0 + t->Second) * 1000.0 + t->Milliseconds;
  uint64_t bits = 0;
  std::memcpy(&bits, &ms, 8);
  bits ^= uint64_t{1} << 63;
  std::vector<uint8_t> cell(8);
  for (int i = 0; i < 8; ++i) cell[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
  return cell;
}

// The octets of a cell as pxlib reads the record of the row holding `id`.
std::vector<uint8_t> Cell_Octets(const fs::path& file, int32_t id, const char* column) {
  pxdoc_t* doc = PX_new();
  if (PX_open_file(doc, file.c_str()) < 0) {
    PX_delete(doc);
    return {};
  }
  std::vector<char> record(static_cast<size_t>(doc->px_head->px_recordsize));
  std::vector<uint8_t> cell;
  for (int r = 0; r < PX_get_num_records(doc) && cell.empty(); ++r) {
    if (!PX_get_record(doc, r, record.data())) break;
    size_t at = 0;
    std::optional<size_t> wanted;
    long row_id = 0;
    for (int f = 0; f < PX_get_num_fields(doc); ++f) {
      const pxfield_t* field = PX_get_field(doc, f);
      if (std::string_view(field->px_fname) == "MOOTMISE_ID")
        PX_get_data_long(doc, record.data() + at, field->px_flen, &row_id);
      if (std::string_view(field->px_fname) == column) wanted = at;
      at += static_cast<size_t>(field->px_flen);
    }
    if (row_id == id && wanted) cell.assign(record.begin() + static_cast<long>(*wanted), record.begin() + static_cast<long>(*wanted) + 8);
  }
  PX_delete(doc);
  return cell;
}

// The station's time tag of an object's last value goes into MUUTUSE_AEG
// with the value and comes back into its slot at the next start, where a
// timestamp gives it back whole; else the cell is emptied, so that a tag of
// an earlier value never pairs with this one, and the start has no tag.
struct Kept_Tag_Case {
  const char* Name;
  TTimeTag Tag;
  // The local time the cell holds afterwards; none: empty.
  std::optional<platform::TSystemTime> Written;
  const char* Routing = "IEC->IEC";
};
void PrintTo(const Kept_Tag_Case& c, std::ostream* os) { *os << c.Name; }

class KeptTag : public ConfigTablesTest, public ::testing::WithParamInterface<Kept_Tag_Case> {
 protected:
  testing_support::ScopedTimeZone zone_{testing_support::Tallinn};
};

// The cell an earlier run, or the engineer, left in the row.
constexpr const char* Earlier_Cell = "2020-01-01 10:00:00";
const platform::TSystemTime Earlier_Time{2020, 1, 3, 1, 10, 0, 0, 0};

TEST_P(KeptTag, IsWrittenBackWithTheValueAndRestoredWhereTheCellHoldsItWhole) {
  const Kept_Tag_Case& c = GetParam();
  Write({}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"KONV_TUUP", c.Routing}, {"VAARTUS", "769"},
          {"MUUTUSE_AEG", Earlier_Cell}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(1);
    o.Values[o.Slot] = 2;
    o.Slot_Type[o.Slot] = 31;
    o.Times[o.Slot] = c.Tag;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  EXPECT_EQ(Cell_Octets(Configuration_Folder() / "Objektid.DB", 1, "MUUTUSE_AEG"), Timestamp_Cell(c.Written));

  ASSERT_TRUE(Load_Configuration_Tables());
  const TObjectRec& o = Object_With_Id(1);
  EXPECT_EQ(o.Values[1], 2);
  const bool station_fed = std::string_view(c.Routing).starts_with("IEC");
  EXPECT_EQ(o.Times[1], station_fed && c.Written ? c.Tag : TTimeTag{});
}

INSTANTIATE_TEST_SUITE_P(
    , KeptTag,
    ::testing::Values(
        Kept_Tag_Case{"a_winter_tag", Station_Tag(2024, 3, 3, 14, 5, 6789, false), {{2024, 3, 0, 3, 14, 5, 6, 789}}},
        Kept_Tag_Case{"a_summer_tag", Station_Tag(2024, 7, 3, 14, 5, 59999, true), {{2024, 7, 3, 3, 14, 5, 59, 999}}},
        Kept_Tag_Case{"a_tag_of_the_last_millisecond_of_a_year", Station_Tag(2023, 12, 31, 23, 59, 59999, false),
                      {{2023, 12, 0, 31, 23, 59, 59, 999}}},
        Kept_Tag_Case{"to_a_sarvo_control_centre", Station_Tag(2024, 3, 3, 14, 5, 6789, false),
                      {{2024, 3, 0, 3, 14, 5, 6, 789}}, "IEC->SVX"},
        // The timestamp holds neither the summer-time bit nor the invalid
        // one, nor a doubt: a tag it would not give back is not kept.
        Kept_Tag_Case{"a_summer_tag_without_su", Station_Tag(2024, 7, 3, 14, 5, 6789, false), std::nullopt},
        Kept_Tag_Case{"a_winter_tag_with_su", Station_Tag(2024, 3, 3, 14, 5, 6789, true), std::nullopt},
        // In the autumn's repeated hour the cell names the first pass: the
        // station's summer-time bit says which pass its tag was, and only
        // the first's is kept. Found by testers: a tag of 03:30 with the bit
        // set was not kept, and its repeat after the start went up twice.
        Kept_Tag_Case{"the_first_pass_of_the_autumn_hour", Station_Tag(2024, 10, 27, 3, 30, 0, true),
                      {{2024, 10, 0, 27, 3, 30, 0, 0}}},
        Kept_Tag_Case{"the_first_pass_at_its_last_millisecond", Station_Tag(2024, 10, 27, 3, 59, 59999, true),
                      {{2024, 10, 0, 27, 3, 59, 59, 999}}},
        Kept_Tag_Case{"the_second_pass_of_the_autumn_hour", Station_Tag(2024, 10, 27, 3, 30, 0, false),
                      std::nullopt},
        Kept_Tag_Case{"a_tag_in_the_spring_gap", Station_Tag(2024, 3, 31, 3, 30, 0, false), std::nullopt},
        Kept_Tag_Case{"an_invalid_tag", Station_Tag(2024, 3, 3, 14, 5, 6789, false, Time_Source_Invalid),
                      std::nullopt},
        Kept_Tag_Case{"a_doubted_tag", Station_Tag(2024, 3, 3, 14, 5, 6789, false, Time_Source_Doubtful),
                      std::nullopt},
        Kept_Tag_Case{"the_concentrators_own_stamp", Station_Tag(2024, 3, 3, 14, 5, 6789, false, Time_Source_Local),
                      std::nullopt},
        Kept_Tag_Case{"a_slot_never_written", TTimeTag{}, std::nullopt},
        Kept_Tag_Case{"a_tag_of_no_time", Station_Tag(2024, 2, 30, 14, 5, 6789, false), std::nullopt},
        // The cell of an object no IEC station feeds is not the concentrator's.
        Kept_Tag_Case{"an_object_of_a_modbus_device", Station_Tag(2024, 3, 3, 14, 5, 6789, false), Earlier_Time,
                      "MOD->IEC"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A change the stop could neither deliver to a control centre nor keep
// for one: no station's tag goes back for the objects of that centre's
// channel, so that the station's repeat after the start goes up; the
// objects of other channels keep theirs.
TEST_F(ConfigTablesTest, ATagOfAChangeThatWentToNoControlCentreIsNotKept) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const TTimeTag tag = Station_Tag(2024, 3, 3, 14, 5, 6789, false);
  Write({}, {},
        {{{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"}},
         {{"MOOTMISE_ID", "2"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  for (uint8_t u : {1, 2}) Upper_Channels[u].Number = u;
  Upper_Channels[1].Events_Not_Kept = 1;
  for (int32_t id : {1, 2}) {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(id);
    o.Upper_Controllers[1] = static_cast<int16_t>(id);  // object 1 goes up on channel 1, object 2 on channel 2
    o.Values[o.Slot] = 2;
    o.Slot_Type[o.Slot] = 31;
    o.Times[o.Slot] = tag;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  EXPECT_EQ(Cell_Octets(Configuration_Folder() / "Objektid.DB", 1, "MUUTUSE_AEG"), Timestamp_Cell(std::nullopt));
  EXPECT_EQ(Cell_Octets(Configuration_Folder() / "Objektid.DB", 2, "MUUTUSE_AEG"),
            Timestamp_Cell(platform::TSystemTime{2024, 3, 0, 3, 14, 5, 6, 789}));
}

// A counter's reading goes back with its tag and its sequence octet (in
// TUNNUSED, above the status word), and the start restores both beside
// the load's invalid mark: the station's repeat of that reading is the
// value restored. Found by testers: a counter's repeat after a restart
// went up twice, its sequence number lost and its invalid mark compared.
TEST_F(ConfigTablesTest, ACountersReadingKeepsItsSequenceOctetAndMatchesTheStationsRepeat) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const TTimeTag tag = Station_Tag(2024, 3, 3, 14, 5, 6789, false);
  constexpr uint16_t Octet = 0x25;  // sequence number 5 and the carry
  Write({}, {}, {{{"MOOTMISE_ID", "1"}, {"TUUP", "II"}, {"KONV_TUUP", "IEC->IEC"}, {"TUNNUSED", "4"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(1);
    o.Values[o.Slot] = 4711;
    o.Slot_Type[o.Slot] = 37;
    o.Slot_Quality[o.Slot] = Octet | Quality_Invalid;  // the station's failure mark stands: not kept
    o.Times[o.Slot] = tag;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  {
    const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
    EXPECT_EQ(t->Integer(0, t->Column("TUNNUSED")), ((Octet + 1) << 16) | 4);
  }
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  const TObjectRec& o = Object_With_Id(1);
  EXPECT_EQ(o.Status, 4);
  EXPECT_EQ(o.Slot_Quality[o.Slot], Octet | Quality_Invalid) << "the load's mark beside the reading's octet";
  EXPECT_TRUE(Repeats_Station_Event(o, tag, 4711, Octet));
  EXPECT_FALSE(Repeats_Station_Event(o, tag, 4711, 0x26)) << "another reading";
  EXPECT_FALSE(Repeats_Station_Event(o, tag, 4712, Octet)) << "another count";

  // A table of an earlier release kept no octet: the restored counter is
  // invalid, as before.
  Write({}, {}, {{{"MOOTMISE_ID", "1"}, {"TUUP", "II"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "4711"}}});
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  EXPECT_EQ(Object_With_Id(1).Slot_Quality[1], Quality_Invalid);
}

// Every bit its device gave a value goes back with it into KVALITEET (the
// quality word, plus 65536 times the value's bit pattern in single
// precision, which ties it to VAARTUS), and the start restores it beside
// the load's not-topical mark (a count's invalid one): a blocked or
// substituted value comes back as such. A failure mark of ours is no bit
// of the device's, and the concentrator's own objects keep nothing there.
struct Kept_Quality_Case {
  const char* Name;
  const char* Tuup;
  const char* Routing;
  uint8_t Type;         // the slot's type
  double Value;         // the slot's value
  uint16_t Quality;     // the slot's quality
  uint16_t Failure_Bits;  // a failure mark standing
  double Vaartus;       // VAARTUS as written back
  std::optional<uint16_t> Kept;  // the quality KVALITEET keeps; none: the cell stays empty
  uint16_t Restored;    // the slot's quality after the start
};
void PrintTo(const Kept_Quality_Case& c, std::ostream* os) { *os << c.Name; }

class KeptQuality : public ConfigTablesTest, public ::testing::WithParamInterface<Kept_Quality_Case> {};

// The usual layout with the column of the kept qualities.
const std::string Objektid_Keeping_Qualities = std::string(testing_support::Objektid_Columns) + "; KVALITEET:number";

double Tied(uint16_t quality, double vaartus) {
  return quality + 65536.0 * std::bit_cast<uint32_t>(static_cast<float>(vaartus));
}

TEST_P(KeptQuality, IsWrittenBackWithTheValueAndRestoredBesideTheMark) {
  const Kept_Quality_Case& c = GetParam();
  Write({}, {}, {});
  Write_Table("Objektid", Objektid_Keeping_Qualities,
              {{{"MOOTMISE_ID", "1"}, {"TUUP", c.Tuup}, {"KONV_TUUP", c.Routing}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(1);
    o.Values[o.Slot] = c.Value;
    o.Slot_Type[o.Slot] = c.Type;
    o.Value_Type = c.Type;
    o.Slot_Quality[o.Slot] = c.Quality;
    o.Failure_Bits = c.Failure_Bits;
    o.Failure_Marked = c.Failure_Bits != 0;
  }
  ASSERT_TRUE(Write_Back_Objects()) << Log();
  {
    const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
    EXPECT_EQ(t->Number(0, t->Column("VAARTUS")), c.Vaartus);
    const std::optional<double> cell = t->Number(0, t->Column("KVALITEET"));
    EXPECT_EQ(cell, c.Kept ? std::optional(Tied(*c.Kept, c.Vaartus)) : std::nullopt);
  }
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  EXPECT_EQ(Object_With_Id(1).Values[1], c.Value);
  EXPECT_EQ(Object_With_Id(1).Slot_Quality[1], c.Restored);
}

INSTANTIATE_TEST_SUITE_P(
    , KeptQuality,
    ::testing::Values(
        Kept_Quality_Case{"a_blocked_single_point", "BI_SGL", "IEC->IEC", 1, 2, 0x10, 0, 2 + 256 * 1, 0x10, 0x50},
        Kept_Quality_Case{"a_substituted_double_point", "BI_DBL", "IEC->IEC", 3, 2, 0x20, 0, 2 + 256 * 3, 0x20, 0x60},
        // The reserved bits and OV of a float, invalid.
        Kept_Quality_Case{"an_invalid_float_in_overflow", "AI", "IEC->IEC", 13, 230.5, 0x8F, 0, 230.5, 0x8F, 0xCF},
        Kept_Quality_Case{"a_step_in_transition", "AI", "IEC->IEC", 5, 6, 0x100, 0, 6, 0x100, 0x140},
        Kept_Quality_Case{"a_count_with_carry_and_adjusted", "II", "IEC->IEC", 15, 4711, 0x6B, 0, 4711, 0x6B, 0xEB},
        Kept_Quality_Case{"a_relays_point", "BI", "IEC->SVX", 1, 1, 0x30, 0, 1 + 256 * 1, 0x30, 0x70},
        Kept_Quality_Case{"a_dnp3_point", "BI_SGL", "DNP->IEC", 1, 2, 0x80, 0, 2 + 256 * 1, 0x80, 0xC0},
        // Its station failed: NT is the concentrator's mark, BL the station's.
        Kept_Quality_Case{"a_failure_mark_standing", "BI_SGL", "IEC->IEC", 1, 2, 0x50, 0x40, 2 + 256 * 1, 0x10, 0x50},
        Kept_Quality_Case{"the_concentrators_own_object", "BI", "INTERNAL", 1, 2, 0x10, 0, 2 + 256 * 1,
                          std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A table an earlier release wrote or read: without KVALITEET a value is
// restored as before, not topical only; a cell that goes with another
// value (the earlier release wrote VAARTUS anew and left the cell) or is
// no such number is taken as none, the second named at load; a KVALITEET
// that cannot hold the number keeps nothing, the write-back goes on, and
// the load says so.
TEST_F(ConfigTablesTest, AQualityThatDoesNotGoWithItsValueIsTakenAsNone) {
  const Row blocked{{"MOOTMISE_ID", "1"}, {"TUUP", "BI_SGL"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "258"}};
  struct Case {
    const char* Name;
    std::string Replacement;  // of "KVALITEET:number"; empty: none
    std::string Cell;         // KVALITEET of the row
  };
  const std::string tied = std::to_string(static_cast<int64_t>(Tied(0x10, 258)));
  const std::string of_another_value = std::to_string(static_cast<int64_t>(Tied(0x10, 257)));
  for (const Case& c : {Case{"no_column", "", ""}, Case{"another_values", "KVALITEET:number", of_another_value},
                        Case{"no_such_number", "KVALITEET:number", "0.5"},
                        Case{"a_long_column", "KVALITEET:long", "16"}, Case{"its_own", "KVALITEET:number", tied}}) {
    SCOPED_TRACE(c.Name);
    Row row = blocked;
    if (!c.Cell.empty()) row["KVALITEET"] = c.Cell;
    Write({}, {}, {});
    Write_Table("Objektid", Objektid_Keeping_Qualities, {row}, "KVALITEET:number", c.Replacement);
    ASSERT_TRUE(Load_Configuration_Tables()) << Log();
    const uint16_t kept = std::string_view(c.Name) == "its_own" ? 0x10 : 0;
    EXPECT_EQ(Object_With_Id(1).Values[1], 2);
    EXPECT_EQ(Object_With_Id(1).Slot_Quality[1], kept | Quality_Not_Topical);
    ASSERT_TRUE(Write_Back_Objects()) << Log();
  }
  const std::string log = Log();
  EXPECT_NE(log.find("table Objektid row 1 column KVALITEET: value 0.500000 is no quality kept with a value, taken "
                     "as none"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("table Objektid: column KVALITEET has type long, which holds no number of 48 bits: the last "
                     "values' qualities are not kept"),
            std::string::npos)
      << log;
}

// The copy of an earlier configuration brings the qualities kept with its
// values.
TEST_F(ConfigTablesTest, LastValuesOfTheCopyComeWithTheirQualities) {
  Write({}, {}, {{{"MOOTMISE_ID", "1"}, {"TUUP", "BI_SGL"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "257"}}});
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp; "
      "KVALITEET:number\n1; 258; 3; 0; ; " +
          std::to_string(static_cast<int64_t>(Tied(0x20, 258))) + "\n",
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables()) << Log();
  EXPECT_EQ(Object_With_Id(1).Values[1], 2);
  EXPECT_EQ(Object_With_Id(1).Slot_Quality[1], 0x20 | Quality_Not_Topical);
}

// After the station's event a report of the same state without a tag of
// the station's own (an interrogation's answer, a periodic report) takes
// the slot; the value is still the event's, and its tag goes back with it.
// A report of another state has no station's tag to go with it.
TEST_F(ConfigTablesTest, TheStationsNewestEventsTagGoesBackWhileTheValueIsStillItsOwn) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const TTimeTag event = Station_Tag(2024, 3, 3, 14, 5, 6789, false);
  const TTimeTag answer = Station_Tag(2024, 3, 3, 14, 7, 0, false, Time_Source_Local);
  struct Case {
    const char* Name;
    double Reported;  // the state of the later report, the event's 2 (ON)
    std::optional<platform::TSystemTime> Written;
  };
  for (const Case& c : {Case{"the_same_state", 2, {{2024, 3, 0, 3, 14, 5, 6, 789}}}, Case{"another_state", 1, {}}}) {
    SCOPED_TRACE(c.Name);
    Write({}, {}, {{{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"}}});
    ASSERT_TRUE(Load_Configuration_Tables());
    {
      auto lock = Lock_Image();
      TObjectRec& o = Object_Record(1);
      o.Has_Station_Event = 1;
      o.Station_Time = event;
      o.Station_Value = 2;
      o.Values[o.Slot] = c.Reported;
      o.Slot_Type[o.Slot] = 3;
      o.Times[o.Slot] = answer;
    }
    ASSERT_TRUE(Write_Back_Objects()) << Log();
    EXPECT_EQ(Cell_Octets(Configuration_Folder() / "Objektid.DB", 1, "MUUTUSE_AEG"), Timestamp_Cell(c.Written));
    ASSERT_TRUE(Load_Configuration_Tables());
    EXPECT_EQ(Object_With_Id(1).Values[1], c.Reported);
    EXPECT_EQ(Object_With_Id(1).Times[1], c.Written ? event : TTimeTag{});
  }
}

// A table of an earlier layout: without MUUTUSE_AEG the values are written
// back and restored as before; a MUUTUSE_AEG that holds no time of the
// millisecond (a date) keeps no tag, is left as it is, and the load says so.
TEST_F(ConfigTablesTest, ATableWithoutATimestampForTheTagsKeepsNone) {
  const TTimeTag tag = Station_Tag(2024, 3, 3, 14, 5, 6000, false);
  for (const char* replacement : {"", "MUUTUSE_AEG:date"}) {
    SCOPED_TRACE(replacement);
    Write({}, {}, {});
    Write_Table("Objektid", testing_support::Objektid_Columns,
                {{{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"},
                  {"MUUTUSE_AEG", "2020-01-01"}}},
                "MUUTUSE_AEG:timestamp", replacement);
    ASSERT_TRUE(Load_Configuration_Tables()) << Log();
    {
      auto lock = Lock_Image();
      TObjectRec& o = Object_Record(1);
      o.Values[o.Slot] = 1;
      o.Times[o.Slot] = tag;
    }
    ASSERT_TRUE(Write_Back_Objects()) << Log();
    const auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
    EXPECT_EQ(t->Number(0, t->Column("VAARTUS")), 1 + 256 * 3);
    if (*replacement) {
      EXPECT_EQ(t->Date_Time(0, t->Column("MUUTUSE_AEG")), platform::To_DateTime({2020, 1, 3, 1, 0, 0, 0, 0}));
    }
    ASSERT_TRUE(Load_Configuration_Tables()) << Log();
    EXPECT_EQ(Object_With_Id(1).Values[1], 1);
    EXPECT_EQ(Object_With_Id(1).Times[1], TTimeTag{});
  }
  EXPECT_NE(Log().find("table Objektid: column MUUTUSE_AEG has type date, which holds no time of the millisecond: "
                       "the last values' time tags are not kept"),
            std::string::npos)
      << Log();
}

// The copy of an earlier configuration brings the tags kept with its
// values; a value of a copy without them comes without a tag, not with the
// one the table kept for its own value.
TEST_F(ConfigTablesTest, LastValuesOfTheCopyComeWithTheirTagsOrNone) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const std::vector<Row> objects{
      {{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"},
       {"MUUTUSE_AEG", "2024-03-03 14:05:06"}},
      {{"MOOTMISE_ID", "2"}, {"TUUP", "BI"}, {"KONV_TUUP", "IEC->IEC"}, {"VAARTUS", "769"},
       {"MUUTUSE_AEG", "2024-03-03 14:05:06"}}};
  Write({}, {}, objects);
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp; "
      "MUUTUSE_AEG:timestamp\n1; 770; 3; 0; ; 2024-07-03 14:05:07\n",
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Object_With_Id(1).Values[1], 2);
  EXPECT_EQ(Object_With_Id(1).Times[1], Station_Tag(2024, 7, 3, 14, 5, 7000, true));
  EXPECT_EQ(Object_With_Id(2).Times[1], Station_Tag(2024, 3, 3, 14, 5, 6000, false)) << "the table's own";

  Write({}, {}, objects);
  ASSERT_TRUE(tools::Write_Configuration(
      "table Objektid_p\nMOOTMISE_ID:long; VAARTUS:number; MUUTUSI:long; TUNNUSED:long; NULLIMISE_AEG:timestamp\n"
      "1; 770; 3; 0;\n",
      Configuration_Folder()));
  ASSERT_TRUE(Load_Configuration_Tables());
  EXPECT_EQ(Object_With_Id(1).Values[1], 2);
  EXPECT_EQ(Object_With_Id(1).Times[1], TTimeTag{});
}

TEST_F(ConfigTablesTest, ChangeCountersOfMarkedRowsAreReset) {
  Write({}, {}, Sample_Objects());
  ASSERT_TRUE(Load_Configuration_Tables());
  for (int n = 1; n <= Object_Count; ++n) Object_Record(n).Change_Count = 5;
  // Table row 1 (object 10) now sits at the last position.
  const auto done = Zero_Change_Counters([](int32_t index) { return index == 1; });
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Index, 1);
  EXPECT_EQ(Object_At(5).Id, 10);
  EXPECT_EQ(Object_At(5).Change_Count, 0);
  EXPECT_EQ(Object_At(5).Zero_Time, done[0].Zero_Time);
  EXPECT_EQ(Object_At(1).Change_Count, 5);
  auto t = ParadoxTable::Open(Configuration_Folder(), "Objektid");
  EXPECT_EQ(t->Integer(t->Find_Key(10), t->Column("MUUTUSI")), 0);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

TEST_F(ConfigTablesTest, StoredGroupStatusRerunsItsInternalCommand) {
  Write({}, {},
        {{{"MOOTMISE_ID", "500"}, {"TUUP", "BO_S_SE"}, {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "5"}, {"AT_OBJ", "9"}},
         {{"MOOTMISE_ID", "999905"}, {"TUUP", "BI"}, {"KONV_TUUP", "INTERNAL"}, {"VAARTUS", "2"}},
         {{"MOOTMISE_ID", "999901"}, {"TUUP", "BI"}, {"KONV_TUUP", "INTERNAL"}, {"VAARTUS", "2"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  const TObjectRec* command = nullptr;
  const TObjectRec* other_status = nullptr;
  for (int n = 1; n <= Object_Count; ++n) {
    if (Object_At(n).Id == 500) command = &Object_At(n);
    if (Object_At(n).Id == 999901) other_status = &Object_At(n);
  }
  ASSERT_TRUE(command && other_status);
  // 999905 held 2: command 999805 ran again and gave group 0 to channel 5.
  EXPECT_EQ(command->Active_Control_Channel, 5);
  EXPECT_EQ(other_status->Values[other_status->Slot], 1);  // shown off by that command
}

TEST_F(ConfigTablesTest, RestoredCountersAreShownInTheCounterObjects) {
  Settings.comm_errors_management = 1;
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}}},
        {{{"KONTR", "1"}, {"KANAL", "1"}, {"TOOS_J_E", "J"}, {"OLEKU_BI_IEC_S", "300"}}},
        {{{"MOOTMISE_ID", "301"}, {"TUUP", "AI"}, {"KONV_TUUP", "INTERNAL"}},
         {{"MOOTMISE_ID", "303"}, {"TUUP", "AI"}, {"KONV_TUUP", "INTERNAL"}}});
  ASSERT_TRUE(Load_Configuration_Tables());
  std::string file(51200, '\0');
  const float sent = 12;
  std::memcpy(file.data(), &sent, 4);
  file[4] = 3;
  dir_.Write("Cnt_errs.pfl", file);
  Load_Error_Counters();
  for (int n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Id == 301) {
      EXPECT_EQ(o.Values[o.Slot], 3);
    }
    if (o.Id == 303) {
      EXPECT_EQ(o.Values[o.Slot], 12);
    }
  }
}

// A table write killed before its rename leaves "<table file>.tmp" beside
// the table; start-up removes such files, one log line each, and touches
// neither the tables nor other files.
TEST_F(ConfigTablesTest, StaleTemporaryTableFilesAreRemovedWithALogLine) {
  Write({{{"KANAL", "1"}, {"PROTOKOLL", "iec"}}});
  const fs::path folder = Configuration_Folder();
  const std::string half_written(4096, 'x');
  for (const char* name : {"Objektid.DB.tmp", "kanal.db.tmp", "notes.txt.tmp", "Kontr.DB.tmp.keep"})
    dir_.Write((fs::path("Svx_Gateway_config") / name).string(), half_written);
  Remove_Stale_Table_Temporaries();
  EXPECT_FALSE(fs::exists(folder / "Objektid.DB.tmp"));
  EXPECT_FALSE(fs::exists(folder / "kanal.db.tmp"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt.tmp"));
  EXPECT_TRUE(fs::exists(folder / "Kontr.DB.tmp.keep"));
  EXPECT_TRUE(fs::exists(folder / "Objektid.DB"));
  const std::string log = Log();
  EXPECT_NE(log.find("Temporary file of an interrupted table write removed: Objektid.DB.tmp (4096 bytes)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Temporary file of an interrupted table write removed: kanal.db.tmp"), std::string::npos);
  EXPECT_EQ(log.find("notes.txt.tmp"), std::string::npos);
  EXPECT_TRUE(Load_Configuration_Tables()) << Log();
}

}  // namespace
}  // namespace conc
