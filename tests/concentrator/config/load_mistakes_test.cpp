// A site loaded as the program loads it (Vnk.conf, then the four tables)
// with one of the mistakes a new user makes. Each is said at load, in the
// log and on stderr, naming the file or table, the row and what to write
// instead; the site as it should be says nothing.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "concentrator/config/config_tables.h"
#include "concentrator/config/table_columns.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/settings/settings_fixture.h"
#include "platform/plain_text.h"
#include "support/config_tables_fixture.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using testing_support::Row;
using testing_support::Table_Section;

// An IEC 104 station (its single point typed BI_SGL, its float measured
// value typed in TUNNUSED) and a Modbus TCP meter of variant 4 passed on
// to one IEC 104 control centre.
struct Site {
  // Row 1, Ylem_kanal[0] in the cases. The lengths 2 and 3 are the ones IEC 60870-5-104
  // prescribes, so the address limits the cases expect follow from them: a common address up to
  // 65535 and an object address up to 16777215. KOMMENTAAR holds the control centre's IPv4
  // address.
  std::vector<Row> Ylem_kanal{{{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PROT_VER", "104"}, {"ASDU_AADR", "10"},
                               {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"}, {"TOOS_J_E", "J"},
                               {"KOMMENTAAR", "192.168.1.100"}}};
  // The vector index is one below both the row number in a message and the KANAL number here:
  // Kanal[1] is row 2, channel 2, the meter. The rows carry no KIIRUS, since both are TCP
  // channels.
  std::vector<Row> Kanal{
      {{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"TELEFONI_NR", "192.168.1.20"}, {"PORT", "2404"}, {"TOOS_J_E", "J"}},
      {{"KANAL", "2"}, {"PROTOKOLL", "modbus_tcp"}, {"TELEFONI_NR", "192.168.1.30"}, {"PORT", "502"}, {"TOOS_J_E", "J"}}};
  // Each controller names its channel by KANAL, and the number in KONTR is what the objects'
  // AT_KONTR refers to. Kontr[0] is the IEC 104 station at common address 3, Kontr[1] the meter at
  // unit 1. PROT_VER means a version on the first and a Modbus variant on the second.
  std::vector<Row> Kontr{{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "104"}, {"ASDU_AADR", "3"},
                          {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"}, {"TOOS_J_E", "J"}},
                         {{"KONTR", "2"}, {"KANAL", "2"}, {"PROT_VER", "4"}, {"LINK_AADR", "1"}, {"TOOS_J_E", "J"}}};
  // The order matters, because the messages count rows from 1: 1001, 2001, 4001 and 4002 are rows
  // 1 to 4. The four YT_OBJ differ, so no two objects share an address on upper channel 1.
  // TUNNUSED 851968 is 13 x 65536, the float type. Object 4002 sits at AT_OBJ 24, the last value
  // variant 4 reads, so one more would already be outside its plan.
  std::vector<Row> Objektid{
      {{"MOOTMISE_ID", "1001"}, {"TUUP", "BI_SGL"}, {"AT_KONTR", "1"}, {"AT_OBJ", "1001"}, {"KONV_TUUP", "IEC->IEC"},
       {"YT_KONTR_1", "1"}, {"YT_OBJ", "101"}},
      {{"MOOTMISE_ID", "2001"}, {"TUUP", "AI"}, {"AT_KONTR", "1"}, {"AT_OBJ", "2001"}, {"KONV_TUUP", "IEC->IEC"},
       {"YT_KONTR_1", "1"}, {"YT_OBJ", "201"}, {"TUNNUSED", "851968"}},
      {{"MOOTMISE_ID", "4001"}, {"TUUP", "AI"}, {"AT_KONTR", "2"}, {"AT_OBJ", "1"}, {"KONV_TUUP", "MOD->IEC"},
       {"YT_KONTR_1", "1"}, {"YT_OBJ", "401"}, {"MIN_MAST_V", "0"}, {"MAX_MAST_V", "400"}},
      {{"MOOTMISE_ID", "4002"}, {"TUUP", "AI"}, {"AT_KONTR", "2"}, {"AT_OBJ", "24"}, {"KONV_TUUP", "MOD->IEC"},
       {"YT_KONTR_1", "1"}, {"YT_OBJ", "402"}, {"MIN_MAST_V", "0"}, {"MAX_MAST_V", "100"}}};
  std::string Vnk_Conf = "log_level = 1\n104_server_port = 2404\n";
  // A table written without a primary index, which may hold a number
  // twice (as a table of the Windows tools may).
  std::string Keyless = {};
};

// One row of the tests: an edit of the good site, the one line expected for it, and a look at what
// the load left behind. Expected lines are written out in full, so a changed wording in the
// program has to be changed here as well.
struct Mistake_Case {
  // Becomes the last part of the gtest name, so it may hold letters, digits and underscores alone,
  // and must differ from the other names within its suite.
  const char* Name;
  // Gets a fresh Site by reference before anything is written, so it can edit, erase, copy or
  // append rows and settings. It runs in the order its statements stand, which matters where a
  // helper sets a cell that the case then overwrites.
  std::function<void(Site&)> Make;
  std::string Said;  // the line, after the time and with the folder for a settings file; empty: nothing
  // Run after the load, against the program's loaded tables; a case that has nothing to add to its
  // line keeps the default. Channels is indexed by the KANAL number, but Controllers by position
  // within the channel, from 1: controller 2 of the site is Channels[2].Controllers[1].
  std::function<bool()> Loaded = [] { return true; };
};

// gtest finds this by its name and argument types and prints the case name in a failure; without
// it the report would show the bytes of the struct.
void PrintTo(const Mistake_Case& c, std::ostream* os) { *os << c.Name; }

// The site written into real Paradox tables and loaded as the program
// loads it, stderr caught.
class SiteLoad : public SettingsFolderTest {
 protected:
  // Builds the folder, loads it, and leaves the stderr text in err_. The steps keep the program's
  // order: settings first, tables second. A failed ASSERT returns from Load alone, so the caller's
  // own checks still run after it.
  void Load(const Site& site) {
    // Written before ReadConcentratorSettings runs, so that the load reads this site's settings.
    dir_.Write("Vnk.conf", site.Vnk_Conf);
    // The four sections are joined into one configuration text. Cells a row does not name are left
    // to Table_Section, which gets the column list of the table with the rows.
    std::string text = Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, site.Ylem_kanal) +
                             Table_Section("Kanal", testing_support::Kanal_Columns, site.Kanal) +
                             Table_Section("Kontr", testing_support::Kontr_Columns, site.Kontr) +
                             Table_Section("Objektid", testing_support::Objektid_Columns, site.Objektid);
    // Receives the writer's reason when the tables cannot be made; it is shown by the ASSERT
    // below, so a site the writer refuses is not mistaken for one the load refuses.
    std::string error;
    // The newline is part of the heading searched for, so only a heading line that ends right
    // after the table's name matches, and not one that already goes on with something else.
    const std::string head = "table " + site.Keyless + "\n";
    // With Keyless "Kanal", the heading "table Kanal" becomes "table Kanal key 0", and the table
    // can hold KANAL 2 twice. Keyless is empty for the other cases, and then the text goes to the
    // writer as it is.
    if (!site.Keyless.empty() && text.find(head) != std::string::npos)
      text.replace(text.find(head), head.size(), "table " + site.Keyless + " key 0\n");
    // Done before the capture starts, so what the writer itself may print does not count as
    // something said by the load.
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
    ::testing::internal::CaptureStderr();
    // Both calls run within the capture, because a mistake may be said while the settings are read
    // or while the tables are.
    ReadConcentratorSettings();
    // Kept in a variable so that the capture is closed before the result is asserted. An ASSERT
    // here would return with stderr still captured, and the next CaptureStderr would find a
    // capture already running.
    const bool loaded = Load_Configuration_Tables();
    err_ = ::testing::internal::GetCapturedStderr();
    // The load has to succeed for every case: a mistake in one row or setting costs that row its
    // service, but does not stop the site from loading.
    ASSERT_TRUE(loaded) << err_;
  }
  // Read afresh at each call. Lines in the log end in a carriage return and a newline, while those
  // on stderr end in a newline alone, so the checks use a different ending for each.
  std::string Log() { return dir_.Read("cs_log.txt"); }
  // What stderr got during the last Load. Each Load replaces it, so a test that loads twice must
  // check the first text before the second load.
  std::string err_;
};

// Joins the loading fixture with the parameter. The suites Mistakes, Edges, Rules and Types below
// all feed the one TEST_P of this class.
class LoadMistakes : public SiteLoad, public testing::WithParamInterface<Mistake_Case> {};

// Changes a good site by one case and compares what was said with the case's line. For an expected
// silence only stderr is checked, since the log may hold ordinary lines of a start.
TEST_P(LoadMistakes, IsSaidAtLoadWithWhereAndTheFix) {
  const Mistake_Case& c = GetParam();
  // A new site for each case, so that no edit of one case is met by the next.
  Site site;
  c.Make(site);
  Load(site);
  // Silence has to be exact: a warning about some other row fails the case too, which is why edits
  // that would raise a second line move the neighbouring rows along with them.
  if (c.Said.empty()) {
    EXPECT_EQ(err_, "");
  } else {
    // A copy, because the parameter is const and a settings line still needs its folder.
    std::string line = c.Said;
    if (line.rfind("Vnk.conf", 0) == 0) line = dir_.path().string() + "/" + line;
    // Anything may stand before the text, which leaves room for the time, but the line ending must
    // follow at once. An expected text that is just the beginning of the real line therefore
    // fails.
    EXPECT_NE(Log().find(line + "\r\n"), std::string::npos) << Log();
    // This check must stand beside the count below it. On an empty err_, find gives npos and
    // size() - 1 wraps round to the same value, so the count alone would pass when nothing was
    // said.
    EXPECT_NE(err_.find(line + "\n"), std::string::npos) << err_;
    // One mistake, one line.
    EXPECT_EQ(err_.find('\n'), err_.size() - 1) << err_;
  }
  // Reached for silent cases as well, where it shows that a value was really taken and not just
  // passed over without a word.
  EXPECT_TRUE(c.Loaded());
}

// The objects of the site, in table order, each named by its id.
Row& Object(Site& site, const char* id) {
  // Walks the rows and returns a reference into the site, so a case can write cells through it.
  // The reference holds until Objektid grows, and no case appends objects.
  for (Row& r : site.Objektid)
    if (r["MOOTMISE_ID"] == id) return r;
  // A mistyped id in a case ends its test with this text. Returning some other row would leave the
  // wrong object edited and the case checking something else.
  throw std::runtime_error(std::string("no object ") + id);
}

// The same lookup on the loaded side, for use after Load. The objects are numbered from 1 to
// Object_Count inclusive, unlike the rows of the site's vector, which start at 0.
const TObjectRec& Loaded_Object(int32_t id) {
  for (int32_t n = 1; n <= Object_Count; ++n)
    if (Object_At(n).Id == id) return Object_At(n);
  // Says that the load dropped the object, or that the case asks for an id the site lacks; without
  // it the function would have no object to refer to.
  throw std::runtime_error("no object " + std::to_string(id));
}

// The plain mistakes, one per kind, beginning with the unedited site, which must stay silent. If
// that first case fails, the others cannot be trusted to show their own mistake. The last argument
// turns Name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, LoadMistakes,
    testing::Values(
        Mistake_Case{"site_as_it_should_be", [](Site&) {}, ""},
        // Both objects stay: the engineer decides which address each gets.
        Mistake_Case{"one_upper_address_for_two_objects", [](Site& s) { Object(s, "2001")["YT_OBJ"] = "101"; },
                     "table Objektid rows 1 (MOOTMISE_ID 1001) and 2 (MOOTMISE_ID 2001): YT_OBJ 101 twice on upper "
                     "channel 1: its control centre gets both at one address; give each object its own YT_OBJ",
                     [] { return Object_Count == 4; }},
        Mistake_Case{"modbus_object_outside_the_polling_plan", [](Site& s) { Object(s, "4002")["AT_OBJ"] = "300"; },
                     "table Objektid row 4 (MOOTMISE_ID 4002): AT_OBJ 300 of controller 2 is read by no request of "
                     "Modbus variant 4, which reads values (AI, II, TIME) at AT_OBJ 1 to 24 (holding registers 0 to "
                     "23); the object stays not topical"},
        Mistake_Case{"modbus_variant_without_a_polling_plan", [](Site& s) { s.Kontr[1]["PROT_VER"] = "7"; },
                     "table Kontr row 2 column PROT_VER: 7, a Modbus device's variant is one of 3, 4, 5, 10, 11, 12 "
                     "or 101 to 355 (from 101 on a meter, 100 + its blocks of 100 registers); controller 2 is not "
                     "polled"},
        // Taken as 104, as it always was, but no longer without a word.
        Mistake_Case{"iec_station_of_a_version_that_does_not_exist", [](Site& s) { s.Kontr[0]["PROT_VER"] = "105"; },
                     "table Kontr row 1 column PROT_VER: 105 is no version of an IEC station (104 IEC 104, 106 IEC 104 "
                     "whose every spontaneous message is an event, 101 IEC 101 over TCP); controller 1 is polled as "
                     "IEC 104: write 104",
                     [] { return Channels[1].Controllers[1].Prot_Ver.load() == 104; }},
        Mistake_Case{"iec104_upper_channel_of_an_unknown_version",
                     [](Site& s) { s.Ylem_kanal[0]["PROT_VER"] = "109"; },
                     "table Ylem_kanal row 1 column PROT_VER: 109, an IEC 104 upper channel (PROTOKOLL iec_tcp_ip) "
                     "takes 104, 107 or 108; upper channel 1 is not served"},
        Mistake_Case{"misspelt_vnk_conf_key", [](Site& s) { s.Vnk_Conf = "log_level = 1\n104_sever_port = 2405\n"; },
                     "Vnk.conf line 2: 104_sever_port: unknown key (the nearest known key is 104_server_port); "
                     "104_server_port stays 2404",
                     [] { return Settings.iec104_server_port == 2404; }},
        Mistake_Case{"control_centre_named_in_words", [](Site& s) { s.Ylem_kanal[0]["KOMMENTAAR"] = "Control centre"; },
                     "table Ylem_kanal row 1 column KOMMENTAAR: 'Control centre' is not an IPv4 address: every "
                     "control centre is served on upper channel 1 (write the address of the control centre it "
                     "serves, such as 192.168.1.100)"},
        // The station would never be polled, and never be lost.
        Mistake_Case{"misspelt_channel_protocol", [](Site& s) { s.Kanal[0]["PROTOKOLL"] = "iec_tcpip"; },
                     "table Kanal row 1 column PROTOKOLL: 'iec_tcpip' is no protocol the program knows (it takes "
                     "iec, iec_bal-d, iec_gprs, iec_gprs_b, iec_gprs_4, iec_tcp_ip, iec_b_tcp, sarvo, iec_cour, dnp, "
                     "modbus, modbus_nw, modbus_tcp, opc, 62056-21, 62056-21_g, 62056-21_t, svx_board, num_board or "
                     "dial_out; the nearest is iec_tcp_ip): channel 1 is not polled",
                     [] { return Channels[1].Protocol == TChannelProtocol::None; }},
        // The point would never take the station's value.
        Mistake_Case{"misspelt_routing", [](Site& s) { Object(s, "1001")["KONV_TUUP"] = "IEC-IEC"; },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column KONV_TUUP: 'IEC-IEC' is no routing the program "
                     "knows (it takes IEC->IEC, IEC->SVX, SVX->IEC, COR->IEC, COR->SVX, DNP->IEC, DNP->SVX, MOD->IEC, "
                     "MOD->SVX, INTERNAL or RST_BI_F; the nearest is IEC->IEC): the object is not routed, and gets no "
                     "value",
                     [] { return Loaded_Object(1001).Routing == TRoutingCode::None; }},
        // The point would never reach the control centre, not even in its
        // interrogation: its meaning is certain, and it is taken so.
        Mistake_Case{"type_in_small_letters", [](Site& s) { Object(s, "1001")["TUUP"] = "bi_dbl"; },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column TUUP: 'bi_dbl' is taken as BI_DBL: write "
                     "BI_DBL, as the column takes its words",
                     [] { return Loaded_Object(1001).Object_Type == TObjectType::BI_DBL; }},
        // A control centre of the standard would drop the connection at
        // every ASDU and connect again, four times a second.
        Mistake_Case{"iec104_upper_channel_of_a_one_octet_common_address",
                     [](Site& s) { s.Ylem_kanal[0]["ASDU_AADR_PIKKUS"] = "1"; },
                     "table Ylem_kanal row 1 column ASDU_AADR_PIKKUS: 1, IEC 60870-5-104 fixes 2 (octets of common "
                     "address); taken as 2 on upper channel 1",
                     [] { return Upper_Channels[1].ASDU_Addr_Len == 2 && Upper_Channels[1].IOA_Len == 3; }},
        Mistake_Case{"iec104_station_of_two_octet_object_addresses",
                     [](Site& s) { s.Kontr[0]["INF_OBJ_AADR_PIKKUS"] = "2"; },
                     "table Kontr row 1 column INF_OBJ_AADR_PIKKUS: 2, IEC 60870-5-104 fixes 3 (octets of information "
                     "object address); taken as 3 on controller 1",
                     [] { return Channels[1].Controllers[1].IOA_Len == 3 && Channels[1].Controllers[1].In_Use; }},
        // Every command to the object would be refused for a reason that
        // is none.
        Mistake_Case{"commands_given_to_a_channel_that_does_not_pass_the_object",
                     [](Site& s) {
                       // Makes the object a command; as the single point it was, the question of
                       // who may command it would not arise.
                       Object(s, "1001")["TUUP"] = "BO_S_E";
                       // The object is passed on through YT_KONTR_1 alone, which is 1. Naming 2
                       // here gives the commands to a channel that is in none of its YT_KONTR
                       // cells.
                       Object(s, "1001")["YT_JUHT_KANAL"] = "2";
                     },
                     "table Objektid row 1 (MOOTMISE_ID 1001): YT_JUHT_KANAL 2 gives the object's commands to upper "
                     "channel 2, which does not pass it on: every command to it is refused; give it an upper channel "
                     "of its YT_KONTR_1 to YT_KONTR_5, or 0 for any",
                     [] { return Control_Given_To_Another_Channel(Loaded_Object(1001)); }},
        // Said where it was written, not as the objects' AT_KONTR.
        Mistake_Case{"controller_of_no_channel", [](Site& s) { s.Kontr[1]["KANAL"] = "9"; },
                     "table Kontr row 2 column KANAL: 9 names no channel of Kanal: controller 2 is not loaded, and "
                     "its objects get no value"},
        Mistake_Case{"station_address_with_a_letter", [](Site& s) { s.Kanal[1]["TELEFONI_NR"] = "192.168.1.3O"; },
                     "table Kanal row 2 column TELEFONI_NR: '192.168.1.3O' is not an IPv4 address: channel 2 is not "
                     "polled (write the station's address, such as 192.168.1.20)",
                     [] { return Channels[2].In_Use == 0; }}),
    [](const testing::TestParamInfo<Mistake_Case>& info) { return std::string(info.param.Name); });

// The edges of each check: what a control centre or a poll really meets.
INSTANTIATE_TEST_SUITE_P(
    Edges, LoadMistakes,
    testing::Values(
        // A * keeps the channel for the centre it names; words behind it name
        // none, so no centre gets the channel.
        Mistake_Case{"control_centre_reserved_in_words",
                     [](Site& s) { s.Ylem_kanal[0]["KOMMENTAAR"] = "*Control centre"; },
                     "table Ylem_kanal row 1 column KOMMENTAAR: '*Control centre' is not an IPv4 address: no control "
                     "centre is served on upper channel 1 (write the address of the control centre it serves, such "
                     "as 192.168.1.100)"},
        Mistake_Case{"control_centre_reserved_by_address",
                     [](Site& s) { s.Ylem_kanal[0]["KOMMENTAAR"] = "*192.168.1.100"; }, ""},
        Mistake_Case{"no_control_centre_named", [](Site& s) { s.Ylem_kanal[0]["KOMMENTAAR"] = ""; }, ""},
        // An upper channel out of use serves nobody: its row says nothing.
        Mistake_Case{"unknown_version_of_a_channel_out_of_use",
                     [](Site& s) {
                       // The version that is reported when the row is in use, as in the suite
                       // above.
                       s.Ylem_kanal[0]["PROT_VER"] = "109";
                       // Takes the row out of use, and with it the complaint about its version.
                       s.Ylem_kanal[0]["TOOS_J_E"] = "N";
                     },
                     ""},
        // On a serial line the same number is taken for plain IEC 101.
        Mistake_Case{"iec_101_station_of_a_version_that_does_not_exist",
                     [](Site& s) {
                       // Turns the station's channel from TCP to a serial line, which changes both
                       // the list of versions in the message and the one the station falls back
                       // to.
                       s.Kanal[0]["PROTOKOLL"] = "iec";
                       // On this protocol PORT is a COM port number, so the TCP port 2404 has to
                       // go.
                       s.Kanal[0]["PORT"] = "3";
                       // Over iec_tcp_ip the same 105 is polled as IEC 104; here it is polled as
                       // IEC 101, and the advice is to write 101.
                       s.Kontr[0]["PROT_VER"] = "105";
                     },
                     "table Kontr row 1 column PROT_VER: 105 is no version of an IEC station (101 IEC 101, 103 an IEC "
                     "60870-5-103 relay); controller 1 is polled as IEC 101: write 101"},
        Mistake_Case{"iec_station_of_a_version_that_does_not_exist_out_of_use",
                     [](Site& s) {
                       // Wrong on purpose, and reported when the controller is in use.
                       s.Kontr[0]["PROT_VER"] = "105";
                       // The controller is out of use, so nothing is polled under the wrong
                       // version and nothing needs saying.
                       s.Kontr[0]["TOOS_J_E"] = "N";
                     },
                     ""},
        Mistake_Case{"the_other_iec104_versions",
                     [](Site& s) {
                       // Copies the whole row first and edits afterwards, so both rows share the
                       // centre's address and the lengths and differ only in what is set below.
                       s.Ylem_kanal.push_back(s.Ylem_kanal[0]);
                       // With 104 in the unedited site, 107 and 108 here cover the three versions
                       // the message about 109 lists.
                       s.Ylem_kanal[0]["PROT_VER"] = "107";
                       // The copy still carries number 1; left so, it would be reported as a
                       // second upper channel 1.
                       s.Ylem_kanal[1]["KANAL"] = "2";
                       // Set on the copy alone; row 1 keeps 107.
                       s.Ylem_kanal[1]["PROT_VER"] = "108";
                     },
                     ""},
        // The same address on two upper channels is two points.
        Mistake_Case{"one_address_on_two_upper_channels",
                     [](Site& s) {
                       // Gives the site a second IEC 104 centre with the same settings as the
                       // first.
                       s.Ylem_kanal.push_back(s.Ylem_kanal[0]);
                       // Channel 2, so that an object can name the copy in its YT_KONTR cells.
                       s.Ylem_kanal[1]["KANAL"] = "2";
                       // The address object 1001 already has. On one upper channel this pair is
                       // the mistake of the suite above.
                       Object(s, "2001")["YT_OBJ"] = "101";
                       // Moves object 2001 to channel 2, so each channel carries address 101 once:
                       // 1001 on channel 1, 2001 on channel 2.
                       Object(s, "2001")["YT_KONTR_1"] = "2";
                     },
                     ""},
        Mistake_Case{"three_objects_at_one_address_of_a_further_upper_channel",
                     [](Site& s) {
                       // A second centre for the three objects to meet on.
                       s.Ylem_kanal.push_back(s.Ylem_kanal[0]);
                       // Its number, which the loop below writes into YT_KONTR_3.
                       s.Ylem_kanal[1]["KANAL"] = "2";
                       // Rows 1 to 3 are moved, while row 4 stays alone on channel 1 at 402. Three
                       // sharers bring out the form of the message that lists rows with commas and
                       // counts the times, in place of "twice".
                       for (const char* id : {"1001", "2001", "4001"}) {
                         // Off channel 1, so the address can clash on channel 2 only and one line
                         // is enough.
                         Object(s, id).erase("YT_KONTR_1");
                         // The third of the YT_KONTR columns, to show that the clash is looked for
                         // beyond the first one.
                         Object(s, id)["YT_KONTR_3"] = "2";
                         // One address for all three, and one that no other object of the site
                         // has.
                         Object(s, id)["YT_OBJ"] = "7";
                       }
                     },
                     "table Objektid rows 1 (MOOTMISE_ID 1001), 2 (MOOTMISE_ID 2001) and 3 (MOOTMISE_ID 4001): YT_OBJ "
                     "7 3 times on upper channel 2: its control centre gets all at one address; give each object its "
                     "own YT_OBJ"},
        Mistake_Case{"modbus_bit_of_a_variant_without_bits",
                     [](Site& s) { Object(s, "4002")["TUUP"] = "BI"; },
                     "table Objektid row 4 (MOOTMISE_ID 4002): AT_OBJ 24 of controller 2 is read by no request of "
                     "Modbus variant 4, which reads no bits (BI, BI_SGL); the object stays not topical"},
        // A bit is a single point: a double point never gets a value.
        Mistake_Case{"modbus_bit_of_a_double_point",
                     [](Site& s) {
                       // Variant 3 reads bits, which variant 4 does not, so the type of the object
                       // is the one thing left to be wrong.
                       s.Kontr[1]["PROT_VER"] = "3";
                       // Object 4001 was placed for variant 4. It moves to 256 so that it says
                       // nothing under variant 3 and the case keeps its single line.
                       Object(s, "4001")["AT_OBJ"] = "256";
                       // The mistake itself: a double point has two bits of state, and one
                       // register bit cannot fill it.
                       Object(s, "4002")["TUUP"] = "BI_DBL";
                       // The first of the registers 2561 to 2567 that variant 3 reads bits from,
                       // so the address gives no cause for complaint.
                       Object(s, "4002")["AT_OBJ"] = "2561";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP BI_DBL is no type a Modbus bit fills, and the "
                     "object stays not topical; give it TUUP BI or BI_SGL"},
        Mistake_Case{"modbus_single_point_bit",
                     [](Site& s) {
                       // The same site as in the case before, but with a type that a bit does
                       // fill.
                       s.Kontr[1]["PROT_VER"] = "3";
                       // Moved for the same reason as there: 4001 must fit the new variant's plan.
                       Object(s, "4001")["AT_OBJ"] = "256";
                       // Together with BI, one of the two types a Modbus bit goes into.
                       Object(s, "4002")["TUUP"] = "BI_SGL";
                       // With AT_VALJ_TUUP left empty, no bit is named, and the case shows that
                       // this is accepted.
                       Object(s, "4002")["AT_OBJ"] = "2561";
                     },
                     ""},
        // A station's point and measured value the table types no way:
        // the first interrogation after a start would leave them out. What
        // types a point the station's first value shows (a single or double
        // point, a bitstring, packed single points, or a protection event
        // that needs no type): the log names it then, not the load.
        Mistake_Case{"station_point_of_no_type", [](Site& s) { Object(s, "1001")["TUUP"] = "BI"; }, ""},
        Mistake_Case{"station_measured_value_of_no_type", [](Site& s) { Object(s, "2001").erase("TUNNUSED"); },
                     "table Objektid row 2 (MOOTMISE_ID 2001): TUUP AI of controller 1 has no type for its control "
                     "centre before its device's first value, and is left out of the interrogation until then; give "
                     "TUNNUSED 65536 x the type its device sends (589824 normalised, 720896 scaled, 851968 float)"},
        Mistake_Case{"station_alarm_of_no_type", [](Site& s) { Object(s, "1001")["TUUP"] = "BI_F"; }, ""},
        Mistake_Case{"modbus_bit_beyond_its_register",
                     [](Site& s) {
                       // The variant with bit registers, needed for the bit number to be looked
                       // at.
                       s.Kontr[1]["PROT_VER"] = "3";
                       // Keeps object 4001 within the plan of variant 3.
                       Object(s, "4001")["AT_OBJ"] = "256";
                       // A type a bit fills, so the complaint can only be about where the bit is.
                       Object(s, "4002")["TUUP"] = "BI";
                       // A register that is read; the line therefore names bit 16 and not the
                       // register as what is out of reach.
                       Object(s, "4002")["AT_OBJ"] = "2561";
                       // A register has 16 bits, numbered 0 to 15, so 16 is the first number
                       // beyond it.
                       Object(s, "4002")["AT_VALJ_TUUP"] = "16";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002): AT_OBJ 2561 bit 16 of controller 2 is read by no "
                     "request of Modbus variant 3, which reads bits (BI, BI_SGL) at bits 0 to 15 (AT_VALJ_TUUP) of "
                     "AT_OBJ 2561 to 2567 (input registers 2561 to 2567); the object stays not topical"},
        Mistake_Case{"meter_record_between_records",
                     [](Site& s) {
                       // Two blocks of 100 registers: 102 - 100 = 2, hence the input registers 0
                       // to 199 in the message.
                       s.Kontr[1]["PROT_VER"] = "102";
                       // The start of the first record, so 4001 is read and stays silent.
                       Object(s, "4001")["AT_OBJ"] = "30001";
                       // Within 30001 to 30191 but not at the start of a record: 30015 - 30001 =
                       // 14, and the records lie 10 apart. A check of the two ends alone would let
                       // it pass.
                       Object(s, "4002")["AT_OBJ"] = "30015";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002): AT_OBJ 30015 of controller 2 is read by no request of "
                     "Modbus variant 102, which reads values (AI, II, TIME) at AT_OBJ 30001 to 30191 in steps of 10 "
                     "(input registers 0 to 199); the object stays not topical"},
        // A set point is written, not polled.
        Mistake_Case{"modbus_set_point_anywhere",
                     [](Site& s) {
                       // A set point goes out to the device, so the polling plan has no say in its
                       // address.
                       Object(s, "4002")["TUUP"] = "AO";
                       // As a measured value this address is reported, because variant 4 reads 1
                       // to 24.
                       Object(s, "4002")["AT_OBJ"] = "300";
                     },
                     ""},
        // The words of a column that takes them in any letters, and the
        // other things it takes.
        Mistake_Case{"words_in_other_letters",
                     [](Site& s) {
                       // Capitals for a word the program lists in small letters; the line below
                       // does the reverse.
                       s.Kanal[0]["PROTOKOLL"] = "IEC_TCP_IP";
                       // Were the small letter not understood, the channel would be out of use,
                       // which the Loaded check would show.
                       s.Kanal[0]["TOOS_J_E"] = "j";
                       // Small letter for E; the loaded Parity must come out as 2.
                       s.Ylem_kanal[0]["PAARSUS"] = "e";
                       // Routing words have signs between the letters, and those stay as they are.
                       Object(s, "1001")["KONV_TUUP"] = "iec->iec";
                     },
                     "",
                     [] {
                       // Silence would not prove that the words were understood, so each of the
                       // four edited cells is looked up in its loaded form.
                       return Channels[1].Protocol == TChannelProtocol::Iec_Tcp_Ip && Channels[1].In_Use &&
                              Upper_Channels[1].Parity == 2 && Loaded_Object(1001).Routing == TRoutingCode::Iec_To_Iec;
                     }},
        Mistake_Case{"qualifier_in_small_letters", [](Site& s) { Object(s, "1001")["AT_VALJ_TUUP"] = "12c"; },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column AT_VALJ_TUUP: '12c' is taken as 12C: write 12C, "
                     "as the column takes its words",
                     [] { return Loaded_Object(1001).Command_Qualifier == (12 | 0x80); }},
        Mistake_Case{"qualifier_by_number", [](Site& s) { Object(s, "1001")["AT_VALJ_TUUP"] = "5T"; }, "",
                     [] { return Loaded_Object(1001).Command_Qualifier == (5 | 0x40); }},
        Mistake_Case{"qualifier_of_no_word",
                     [](Site& s) { Object(s, "1001")["AT_VALJ_TUUP"] = "S-P"; },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column AT_VALJ_TUUP: 'S-P' is no command qualifier the "
                     "program knows (it takes N_I, S_P, L_P or PRS, or a number, which may end in C or T; the nearest "
                     "is S_P): taken as 0, the number its digits make"},
        Mistake_Case{"in_use_written_as_a_digit", [](Site& s) { s.Kanal[1]["TOOS_J_E"] = "1"; },
                     "table Kanal row 2 column TOOS_J_E: '1' is no yes/no word the program knows (it takes J, Y, E or "
                     "N): taken as N: channel 2 is not used",
                     [] { return Channels[2].In_Use == 0; }},
        Mistake_Case{"parity_of_no_word", [](Site& s) { s.Kanal[1]["PAARSUS"] = "X"; },
                     "table Kanal row 2 column PAARSUS: 'X' is no parity the program knows (it takes E, O or N, or a "
                     "digit 1 to 9): taken as N, no parity"},
        Mistake_Case{"parity_of_a_redundancy_group", [](Site& s) { s.Kanal[1]["PAARSUS"] = "7"; }, "",
                     [] { return Channels[2].Parity == 0; }},
        // A row out of use says nothing of its other words.
        Mistake_Case{"parity_of_a_channel_out_of_use",
                     [](Site& s) {
                       // No parity word, and reported when channel 2 is in use.
                       s.Kanal[1]["PAARSUS"] = "X";
                       // Once the channel is out of use, nothing would use its parity.
                       s.Kanal[1]["TOOS_J_E"] = "N";
                     },
                     ""},
        Mistake_Case{"channel_in_use_without_a_protocol", [](Site& s) { s.Kanal[0].erase("PROTOKOLL"); },
                     "table Kanal row 1 column PROTOKOLL: empty, which is no protocol the program knows (it takes iec, "
                     "iec_bal-d, iec_gprs, iec_gprs_b, iec_gprs_4, iec_tcp_ip, iec_b_tcp, sarvo, iec_cour, dnp, "
                     "modbus, modbus_nw, modbus_tcp, opc, 62056-21, 62056-21_g, 62056-21_t, svx_board, num_board or "
                     "dial_out): channel 1 is not polled"},
        Mistake_Case{"iec104_lengths_left_empty",
                     [](Site& s) {
                       // Erased, not set to an empty text: the row simply has no such cell.
                       s.Ylem_kanal[0].erase("ASDU_AADR_PIKKUS");
                       // Together with the cell above, this leaves both lengths of the upper
                       // channel to the load.
                       s.Ylem_kanal[0].erase("INF_OBJ_AADR_PIKKUS");
                       // The station's object address length keeps its 3, so only its common
                       // address length is left to the load.
                       s.Kontr[0].erase("ASDU_AADR_PIKKUS");
                     },
                     "",
                     [] {
                       // The empty cells have to come out as the 2 and 3 octets of IEC 104. A
                       // length of 0 loaded without a word would pass the check on stderr, so the
                       // lengths are read here.
                       return Upper_Channels[1].ASDU_Addr_Len == 2 && Upper_Channels[1].IOA_Len == 3 &&
                              Channels[1].Controllers[1].ASDU_Addr_Len == 2;
                     }},
        Mistake_Case{"commands_given_to_the_channel_that_passes_the_object",
                     [](Site& s) {
                       // A command object, as in the case where the commands go to a channel that
                       // does not pass it on.
                       Object(s, "1001")["TUUP"] = "BO_S_E";
                       // Equal to the object's YT_KONTR_1, so the channel that commands the object
                       // is one that also passes it on.
                       Object(s, "1001")["YT_JUHT_KANAL"] = "1";
                     },
                     ""},
        // 254 is the concentrator's own control, 255 any channel.
        Mistake_Case{"commands_kept_for_the_concentrator",
                     [](Site& s) {
                       // A command object again, since YT_JUHT_KANAL speaks of commands.
                       Object(s, "1001")["TUUP"] = "BO_S_E";
                       // No upper channel 254 exists in the site, and the number must not be
                       // reported as one that does not pass the object on.
                       Object(s, "1001")["YT_JUHT_KANAL"] = "254";
                     },
                     ""},
        Mistake_Case{"sarvo_commands_given_to_an_iec_channel",
                     [](Site& s) {
                       // Makes row 1 a command, so that its commanding channel counts.
                       Object(s, "1001")["TUUP"] = "BO_S_E";
                       // The routing decides which check applies: towards SVX the commanding
                       // channel must be a Sarvo one, and the YT_KONTR cells are not what the
                       // message refers to.
                       Object(s, "1001")["KONV_TUUP"] = "IEC->SVX";
                       // A value that matches no KANAL of Ylem_kanal; the case expects no separate
                       // line about it under this routing.
                       Object(s, "1001")["YT_KONTR_1"] = "5";
                       // Upper channel 1 exists but has PROTOKOLL iec_tcp_ip, so it is no Sarvo
                       // channel. The same 1 is right in the IEC case above.
                       Object(s, "1001")["YT_JUHT_KANAL"] = "1";
                     },
                     "table Objektid row 1 (MOOTMISE_ID 1001): YT_JUHT_KANAL 1 names no Sarvo upper channel of "
                     "Ylem_kanal: every command to the object is refused; give it the Sarvo upper channel that "
                     "commands it, or 0 for any"},
        // IEC 101 leaves the lengths to the site, within the standard's.
        Mistake_Case{"iec101_upper_channel_of_a_three_octet_common_address",
                     [](Site& s) {
                       // A length of 3 is one above the standard's limit of 2 and is cut to it,
                       // while the object address length of 2 lies within 1 to 3 and is kept. The
                       // Loaded check reads both, so a cut applied to the wrong one is noticed.
                       s.Ylem_kanal.push_back({{"KANAL", "2"}, {"PROTOKOLL", "iec"}, {"PORT", "3"}, {"PROT_VER", "1"},
                                               {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "3"},
                                               {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"}});
                     },
                     "table Ylem_kanal row 2 column ASDU_AADR_PIKKUS: 3, IEC 60870-5-101 takes 1 or 2 (octets of "
                     "common address); upper channel 2 sends with 2",
                     [] { return Upper_Channels[2].ASDU_Addr_Len == 2 && Upper_Channels[2].IOA_Len == 2; }},
        Mistake_Case{"iec101_station_of_four_octet_object_addresses",
                     [](Site& s) {
                       // A serial IEC channel of its own, so that the site's IEC 104 station and
                       // its prescribed lengths are left out of the case.
                       s.Kanal.push_back({{"KANAL", "3"}, {"PROTOKOLL", "iec"}, {"PORT", "3"}, {"TOOS_J_E", "J"}});
                       // The object address length of 4 is one above the limit of 3 and is cut to
                       // 3. The other lengths are 1 and give no cause for a line, so the
                       // controller is still polled.
                       s.Kontr.push_back({{"KONTR", "3"}, {"KANAL", "3"}, {"PROT_VER", "101"}, {"LINK_AADR", "1"},
                                          {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "1"},
                                          {"INF_OBJ_AADR_PIKKUS", "4"}, {"TOOS_J_E", "J"}});
                     },
                     "table Kontr row 3 column INF_OBJ_AADR_PIKKUS: 4, IEC 60870-5-101 takes 1 to 3 (octets of "
                     "information object address); controller 3 is polled with 3"},
        // The objects of a controller left out are not said once more.
        Mistake_Case{"controller_of_an_empty_channel_cell", [](Site& s) { s.Kontr[1].erase("KANAL"); },
                     "table Kontr row 2 column KANAL: empty, which names no channel of Kanal: controller 2 is not "
                     "loaded, and its objects get no value"}),
    [](const testing::TestParamInfo<Mistake_Case>& info) { return std::string(info.param.Name); });

// A serial line of the site: channel 2 made a Modbus RTU line on COM port
// 3, its meter unchanged.
void Serial_Meter(Site& s) {
  // Changes the channel alone: controller 2 keeps variant 4 and unit 1, and its objects keep their
  // addresses, so the only new things are the port and the speed. A case that wants another speed
  // must set it after this call.
  s.Kanal[1]["PROTOKOLL"] = "modbus";
  // A serial channel with TELEFONI_NR filled is a dial-up one in the cases below, where two of
  // them may share a port. The IP address left here would blur that.
  s.Kanal[1].erase("TELEFONI_NR");
  // Now the number of a COM port, in place of TCP port 502.
  s.Kanal[1]["PORT"] = "3";
  // One of the speeds the program can set, so the line is silent about it.
  s.Kanal[1]["KIIRUS"] = "9600";
}

// A DNP3 line, channel 3 on COM port `port`, with its outstation at
// LINK_AADR 10 (controller 3).
void Dnp3_Line(Site& s, const char* port) {
  // Appends row 3 to Kanal. Callers reach the new rows as Kanal[2] and Kontr[2], which holds as
  // long as nothing was appended before this call. The port is a parameter because some cases need
  // it to clash and others need it free.
  s.Kanal.push_back({{"KANAL", "3"}, {"PROTOKOLL", "dnp"}, {"PORT", port}, {"KIIRUS", "9600"}, {"TOOS_J_E", "J"}});
  // Controller 3 is the first on its channel, so it loads as Channels[3].Controllers[1]. No object
  // refers to it.
  s.Kontr.push_back({{"KONTR", "3"}, {"KANAL", "3"}, {"PROT_VER", "0"}, {"LINK_AADR", "10"}, {"TOOS_J_E", "J"}});
}

// An IEC 101 control centre's channel 2 on COM port `port`, sending 2
// octets of object address.
void Iec101_Centre(Site& s, const char* port) {
  // Appends row 2, Ylem_kanal[1]. Object addresses of 2 octets end at 65535, against 16777215 on
  // channel 1, and the link address of 1 octet ends at 255; the cases on address limits depend on
  // these lengths.
  s.Ylem_kanal.push_back({{"KANAL", "2"}, {"PROTOKOLL", "iec"}, {"PORT", port}, {"KIIRUS", "9600"},
                          {"PROT_VER", "1"}, {"LINK_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR", "1"},
                          {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"}});
}

// Declared ahead because the cases of the next suite call it, while its body stands further down
// beside the suite on types.
void Device_Of(Site& s, const char* protocol, const char* version, const char* routing, const char* type);

// What ties one row to another: each is named at its table, row and
// column with what the load did with the row, and the load keeps no
// value away from its own address.
INSTANTIATE_TEST_SUITE_P(
    Rules, LoadMistakes,
    testing::Values(
        // A row copied and its number left as it was: the rows that name
        // the number find the first row only.
        Mistake_Case{"two_channels_of_one_number",
                     [](Site& s) {
                       // Puts the meter on COM port 3, leaving 4 for the second line.
                       Serial_Meter(s);
                       // A different port from the meter's, so the shared number is the only clash
                       // between the two rows.
                       Dnp3_Line(s, "4");
                       // The mistake: row 3 now carries the number of row 2.
                       s.Kanal[2]["KANAL"] = "2";
                       // No channel 3 is left for controller 3 to name, and that would be a second
                       // line. It follows the number instead, and ends up on the Modbus channel of
                       // row 2, hence the controller count of 2.
                       s.Kontr[2]["KANAL"] = "2";
                       // Version 0 belonged to DNP3. On the Modbus channel the cell is a variant
                       // and must be one that exists; its LINK_AADR of 10 does not collide with
                       // the meter's 1.
                       s.Kontr[2]["PROT_VER"] = "4";
                       // Without a primary index the table can hold the two rows of one number.
                       s.Keyless = "Kanal";
                     },
                     "table Kanal row 3 column KANAL: 2 is the number of row 2 too: controllers name the first, and "
                     "channel 2 of row 3 is not polled; give each channel its own KANAL",
                     [] { return Channels[2].In_Use == 1 && Channels[2].Controller_Count == 2 && Channels[3].In_Use == 0; }},
        Mistake_Case{"two_controllers_of_one_number",
                     [](Site& s) {
                       // A serial meter on COM port 3 holds the first controller 2.
                       Serial_Meter(s);
                       // The second controller sits on a channel of its own, so the pair shares
                       // nothing but the number.
                       Dnp3_Line(s, "4");
                       // Still on channel 3: the Loaded check looks for it there, as the first
                       // controller of that channel, and finds it out of use, while the first
                       // controller 2 works on.
                       s.Kontr[2]["KONTR"] = "2";
                       // The repeated number is in Kontr this time, so that table goes without its
                       // index.
                       s.Keyless = "Kontr";
                     },
                     "table Kontr row 3 column KONTR: 2 is the number of row 2 too: objects name the first, and "
                     "controller 2 of row 3 is not polled; give each controller its own KONTR",
                     [] { return Channels[2].Controllers[1].In_Use == 1 && Channels[3].Controllers[1].In_Use == 0; }},
        Mistake_Case{"two_upper_channels_of_one_number",
                     [](Site& s) {
                       // A second centre on a serial line, which cannot compete with channel 1 for
                       // anything but the number.
                       Iec101_Centre(s, "4");
                       // Takes the number of row 1. The objects' YT_KONTR_1 of 1 then means row 1.
                       s.Ylem_kanal[1]["KANAL"] = "1";
                       // Allows the second row numbered 1 in Ylem_kanal.
                       s.Keyless = "Ylem_kanal";
                     },
                     "table Ylem_kanal row 2 column KANAL: 1 is the number of row 1 too: objects name the first, and "
                     "upper channel 1 of row 2 is not served; give each upper channel its own KANAL",
                     [] { return Upper_Channels[1].In_Use == 1 && Upper_Channels[2].In_Use == 0; }},
        // 804 with a digit too many on an IEC 104 centre's 3 octets would
        // reach it as 111, another point's address.
        Mistake_Case{"upper_address_beyond_its_octets", [](Site& s) { Object(s, "4001")["YT_OBJ"] = "16777317"; },
                     "table Objektid row 3 (MOOTMISE_ID 4001) column YT_OBJ: 16777317 does not fit the 3 octets of "
                     "information object address of upper channel 1 (0 to 16777215; it would reach its control "
                     "centre as 101): upper channel 1 does not pass the object on; give it a YT_OBJ of 0 to 16777215",
                     [] { return !Upper_Channel_Retransmits(Loaded_Object(4001), 1) &&
                                 Upper_Channel_Retransmits(Loaded_Object(1001), 1); }},
        Mistake_Case{"upper_address_below_zero", [](Site& s) { Object(s, "4001")["YT_OBJ"] = "-1"; },
                     "table Objektid row 3 (MOOTMISE_ID 4001) column YT_OBJ: -1 does not fit the 3 octets of "
                     "information object address of upper channel 1 (0 to 16777215; it would reach its control "
                     "centre as 16777215): upper channel 1 does not pass the object on; give it a YT_OBJ of 0 to "
                     "16777215"},
        Mistake_Case{"upper_address_at_the_end_of_its_octets",
                     [](Site& s) { Object(s, "4001")["YT_OBJ"] = "16777215"; }, "",
                     [] { return Upper_Channel_Retransmits(Loaded_Object(4001), 1); }},
        // On an IEC 101 centre of 2 octets the same object, passed on by
        // both centres, leaves only the one it does not fit.
        Mistake_Case{"upper_address_beyond_the_octets_of_one_of_two_centres",
                     [](Site& s) {
                       // Adds the centre with 2 octets beside the one with 3.
                       Iec101_Centre(s, "4");
                       // In addition to YT_KONTR_1, which stays 1, so that both centres pass the
                       // object on.
                       Object(s, "4001")["YT_KONTR_2"] = "2";
                       // 65637 = 65536 + 101, so 2 octets would cut it to 101, while 3 octets hold
                       // it whole. The load must therefore judge the address once for each channel
                       // and withdraw the object from channel 2 alone.
                       Object(s, "4001")["YT_OBJ"] = "65637";
                     },
                     "table Objektid row 3 (MOOTMISE_ID 4001) column YT_OBJ: 65637 does not fit the 2 octets of "
                     "information object address of upper channel 2 (0 to 65535; it would reach its control centre "
                     "as 101): upper channel 2 does not pass the object on; give it a YT_OBJ of 0 to 65535",
                     [] { return Upper_Channel_Retransmits(Loaded_Object(4001), 1) &&
                                 !Upper_Channel_Retransmits(Loaded_Object(4001), 2); }},
        Mistake_Case{"station_object_address_beyond_its_octets",
                     [](Site& s) { Object(s, "1001")["AT_OBJ"] = "16778217"; },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column AT_OBJ: 16778217 does not fit the 3 octets of "
                     "information object address of controller 1 (0 to 16777215): no value of the station reaches "
                     "the object, and it stays not topical; give it the address the station sends the point at"},
        // 1001 with a digit too many: the command would switch IOA 1001.
        Mistake_Case{"station_command_address_beyond_its_octets",
                     [](Site& s) {
                       // A command adds the words about refused commands to the message of the
                       // case before.
                       Object(s, "1001")["TUUP"] = "BO_S_E";
                       // 16778217 - 16777216 = 1001: cut to 3 octets, it would be the address of
                       // another point of the station.
                       Object(s, "1001")["AT_OBJ"] = "16778217";
                     },
                     "table Objektid row 1 (MOOTMISE_ID 1001) column AT_OBJ: 16778217 does not fit the 3 octets of "
                     "information object address of controller 1 (0 to 16777215): no value of the station reaches "
                     "the object, and it stays not topical, and every command to it is refused; give it the address "
                     "the station sends the point at"},
        Mistake_Case{"centre_common_address_beyond_its_octets", [](Site& s) { s.Ylem_kanal[0]["ASDU_AADR"] = "65546"; },
                     "table Ylem_kanal row 1 column ASDU_AADR: 65546 does not fit the 2 octets of common address of "
                     "upper channel 1 (0 to 65535; it would go out as 10): upper channel 1 is not served; write the "
                     "control centre's common address, 0 to 65535",
                     [] { return Upper_Channels[1].In_Use == 0; }},
        Mistake_Case{"centre_link_address_beyond_its_octets",
                     [](Site& s) {
                       // Its link address has a length of 1 octet, which is what sets the limit of
                       // 255.
                       Iec101_Centre(s, "4");
                       // 257 - 256 = 1, the address the channel would answer under. The channel is
                       // left unserved so that it does not answer polls meant for another.
                       s.Ylem_kanal[1]["LINK_AADR"] = "257";
                     },
                     "table Ylem_kanal row 2 column LINK_AADR: 257 does not fit the 1 octet of link address of upper "
                     "channel 2 (0 to 255; it would go out as 1): upper channel 2 is not served; write the link "
                     "address the control centre polls, 0 to 255",
                     [] { return Upper_Channels[2].In_Use == 0 && Upper_Channels[1].In_Use == 1; }},
        Mistake_Case{"station_common_address_beyond_its_octets", [](Site& s) { s.Kontr[0]["ASDU_AADR"] = "65539"; },
                     "table Kontr row 1 column ASDU_AADR: 65539 does not fit the 2 octets of common address of "
                     "controller 1 (0 to 65535; it would be asked as 3): controller 1 is not polled, and its objects "
                     "get no value; write the station's common address, 0 to 65535",
                     [] { return Channels[1].Controllers[1].In_Use == 0; }},
        Mistake_Case{"iec101_station_link_address_beyond_its_octets",
                     [](Site& s) {
                       // A new serial channel, since the site's own station is on TCP.
                       s.Kanal.push_back({{"KANAL", "3"}, {"PROTOKOLL", "iec"}, {"PORT", "3"}, {"TOOS_J_E", "J"}});
                       // 300 does not fit LINK_AADR_PIKKUS 1: 300 - 256 = 44, the address that
                       // would be polled. The common address and the lengths are in range, so the
                       // link address is the one complaint.
                       s.Kontr.push_back({{"KONTR", "3"}, {"KANAL", "3"}, {"PROT_VER", "101"}, {"LINK_AADR", "300"},
                                          {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR", "1"}, {"ASDU_AADR_PIKKUS", "1"},
                                          {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"}});
                     },
                     "table Kontr row 3 column LINK_AADR: 300 does not fit the 1 octet of link address of controller "
                     "3 (0 to 255; it would be asked as 44): controller 3 is not polled, and its objects get no value; "
                     "write the station's link address, 0 to 255",
                     [] { return Channels[3].Controllers[1].In_Use == 0; }},
        // A row copied with its common address left as it was: the first
        // station would be asked twice, the second never.
        Mistake_Case{"two_stations_at_one_common_address",
                     [](Site& s) {
                       // The copy keeps channel 1 and common address 3, the two things that
                       // together name a station on a link.
                       s.Kontr.push_back(s.Kontr[0]);
                       // A number of its own, so that the rows are not reported as two controllers
                       // 1. It loads as the second controller of channel 1.
                       s.Kontr[2]["KONTR"] = "3";
                     },
                     "table Kontr row 3 column ASDU_AADR: 3 is the address of row 1 (KONTR 1) on channel 1 too: "
                     "controller 3 is not polled, and its objects get no value; give each station of a link its own "
                     "common address",
                     [] { return Channels[1].Controllers[1].In_Use == 1 && Channels[1].Controllers[2].In_Use == 0; }},
        Mistake_Case{"two_stations_of_one_link_each_at_its_own_common_address",
                     [](Site& s) {
                       // Starts from the same copy as the case before.
                       s.Kontr.push_back(s.Kontr[0]);
                       // Its own controller number, as there.
                       s.Kontr[2]["KONTR"] = "3";
                       // The one difference: address 4 beside 3, and both stations are polled.
                       s.Kontr[2]["ASDU_AADR"] = "4";
                     },
                     "", [] { return Channels[1].Controllers[2].In_Use == 1; }},
        // 257 meant 1: the meter at unit 1 would be asked twice, and its
        // answers would go into both meters' objects.
        Mistake_Case{"modbus_unit_beyond_its_octet", [](Site& s) { s.Kontr[1]["LINK_AADR"] = "257"; },
                     "table Kontr row 2 column LINK_AADR: 257 is no Modbus unit identifier of controller 2 (0 to 255; "
                     "it would be asked as 1): controller 2 is not polled, and its objects get no value; write the "
                     "device's address, 0 to 255",
                     [] { return Channels[2].Controllers[1].In_Use == 0; }},
        // A TCP gateway's own unit, and the one some gateways answer at.
        Mistake_Case{"modbus_unit_at_the_end_of_its_octet", [](Site& s) { s.Kontr[1]["LINK_AADR"] = "255"; }, "",
                     [] { return Channels[2].Controllers[1].In_Use == 1; }},
        Mistake_Case{"modbus_unit_0", [](Site& s) { s.Kontr[1]["LINK_AADR"] = "0"; }, ""},
        // Said as beyond its octet, not as the address of the other.
        Mistake_Case{"two_meters_at_one_unit_id_as_sent",
                     [](Site& s) {
                       // A second meter on channel 2, copied with unit 1.
                       s.Kontr.push_back(s.Kontr[1]);
                       // Keeps the controller numbers apart, so that only the units are in
                       // question.
                       s.Kontr[2]["KONTR"] = "3";
                       // Cut to one octet, 257 is 1, the unit of controller 2. Both the range
                       // check and the duplicate check could claim the row; the range must be
                       // said, and said alone.
                       s.Kontr[2]["LINK_AADR"] = "257";
                     },
                     "table Kontr row 3 column LINK_AADR: 257 is no Modbus unit identifier of controller 3 (0 to 255; "
                     "it would be asked as 1): controller 3 is not polled, and its objects get no value; write the "
                     "device's address, 0 to 255",
                     [] { return Channels[2].Controllers[1].In_Use == 1 && Channels[2].Controllers[2].In_Use == 0; }},
        Mistake_Case{"dnp3_outstation_address_below_zero",
                     [](Site& s) {
                       // The outstation of this line is row 3, on COM port 4.
                       Dnp3_Line(s, "4");
                       // In two octets -100 becomes 65536 - 100 = 65436. That is within 0 to 65519
                       // and so could be another outstation, which is why the message names it.
                       s.Kontr[2]["LINK_AADR"] = "-100";
                     },
                     "table Kontr row 3 column LINK_AADR: -100 is no DNP3 outstation address of controller 3 (0 to "
                     "65519; it would be asked as 65436): controller 3 is not polled, and its objects get no value; "
                     "write the device's address, 0 to 65519",
                     [] { return Channels[3].Controllers[1].In_Use == 0; }},
        // Sent as 65535, a broadcast: never polled, and now said.
        Mistake_Case{"dnp3_outstation_address_of_the_broadcasts",
                     [](Site& s) {
                       // The same line as in the case before.
                       Dnp3_Line(s, "4");
                       // In two octets -1 is 65535, above the last outstation address 65519. No
                       // device would be asked by mistake, so the message leaves out the words on
                       // what it would be asked as.
                       s.Kontr[2]["LINK_AADR"] = "-1";
                     },
                     "table Kontr row 3 column LINK_AADR: -1 is no DNP3 outstation address of controller 3 (0 to "
                     "65519): controller 3 is not polled, and its objects get no value; write the device's address, "
                     "0 to 65519"},
        Mistake_Case{"dnp3_outstation_address_0",
                     [](Site& s) {
                       // A valid line, with only the address moved to its lower end.
                       Dnp3_Line(s, "4");
                       // The lowest address allowed. A check that took 0 for an empty cell would
                       // turn the outstation away.
                       s.Kontr[2]["LINK_AADR"] = "0";
                     },
                     "", [] { return Channels[3].Controllers[1].In_Use == 1; }},
        // Sent as LINK_AADR - 1 in one octet: 257 is RTU 1 on the wire.
        Mistake_Case{"sarvo_station_address_beyond_its_octet",
                     [](Site& s) {
                       // Must come first: it makes channel 2 a Sarvo line, and the address is then
                       // judged by the Sarvo range.
                       Device_Of(s, "sarvo", "1", "SVX->IEC", "AI");
                       // 257 - 1 = 256 does not fit the octet and leaves 0, which is also what
                       // address 1 sends as 1 - 1.
                       s.Kontr[1]["LINK_AADR"] = "257";
                     },
                     "table Kontr row 2 column LINK_AADR: 257 is no Sarvo station address of controller 2 (1 to 256; "
                     "it would be asked as 1): controller 2 is not polled, and its objects get no value; write the "
                     "device's address, 1 to 256",
                     [] { return Channels[2].Controllers[1].In_Use == 0; }},
        Mistake_Case{"sarvo_station_address_0",
                     [](Site& s) {
                       // The valid Sarvo line again.
                       Device_Of(s, "sarvo", "1", "SVX->IEC", "AI");
                       // 0 - 1 wraps round in the octet to 255, which is what address 256 sends.
                       // The range therefore starts at 1, unlike that of Modbus and DNP3.
                       s.Kontr[1]["LINK_AADR"] = "0";
                     },
                     "table Kontr row 2 column LINK_AADR: 0 is no Sarvo station address of controller 2 (1 to 256; "
                     "it would be asked as 256): controller 2 is not polled, and its objects get no value; write the "
                     "device's address, 1 to 256"},
        Mistake_Case{"sarvo_station_address_at_the_end_of_its_octet",
                     [](Site& s) {
                       // The valid Sarvo line, for the upper end of the range.
                       Device_Of(s, "sarvo", "1", "SVX->IEC", "AI");
                       // 256 - 1 = 255, the highest value of the octet, so 256 is still a station
                       // here although it would not be one on a Modbus line.
                       s.Kontr[1]["LINK_AADR"] = "256";
                     },
                     "", [] { return Channels[2].Controllers[1].In_Use == 1; }},
        Mistake_Case{"dnp3_point_index_beyond_its_octets",
                     [](Site& s) {
                       // A single point read from a DNP3 outstation; object 4001 stays silent
                       // beside it.
                       Device_Of(s, "dnp", "0", "DNP->IEC", "BI_SGL");
                       // The index has 2 octets and ends at 65535. For an input the harm is a
                       // point that never gets a value, so the message speaks of that and not of
                       // commands.
                       Object(s, "4002")["AT_OBJ"] = "70000";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002) column AT_OBJ: 70000 does not fit the 2 octets of DNP3 "
                     "point index of controller 2 (AT_OBJ 0 to 65535): no value of the outstation reaches the object, "
                     "and it stays not topical; give it the index the outstation sends the point at"},
        Mistake_Case{"dnp3_point_index_at_the_end_of_its_octets",
                     [](Site& s) {
                       // The same outstation, for the last index.
                       Device_Of(s, "dnp", "0", "DNP->IEC", "BI_SGL");
                       // One more would be the first index that does not fit.
                       Object(s, "4002")["AT_OBJ"] = "65535";
                     },
                     ""},
        // 70000 for 7000: the command would switch point 4464.
        Mistake_Case{"dnp3_command_beyond_its_octets",
                     [](Site& s) {
                       // BO_S_E makes row 4 a command, and the message changes from values that
                       // never arrive to commands that are refused.
                       Device_Of(s, "dnp", "0", "DNP->IEC", "BO_S_E");
                       // 70000 - 65536 = 4464.
                       Object(s, "4002")["AT_OBJ"] = "70000";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002) column AT_OBJ: 70000 does not fit the 2 octets of DNP3 "
                     "point index of controller 2 (AT_OBJ 0 to 65535; a command would go to point index 4464): every "
                     "command to the object is refused; give it the index of the outstation's point"},
        // A set point goes to the register before its AT_OBJ.
        Mistake_Case{"modbus_set_point_beyond_its_register",
                     [](Site& s) {
                       // A set point is written by command, and so is held to the register address
                       // that goes out.
                       Object(s, "4002")["TUUP"] = "AO";
                       // The register sent is AT_OBJ - 1: 65537 - 1 = 65536, which leaves 0 in two
                       // octets, the register of AT_OBJ 1.
                       Object(s, "4002")["AT_OBJ"] = "65537";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002) column AT_OBJ: 65537 does not fit the 2 octets of "
                     "Modbus register address of controller 2 (AT_OBJ 1 to 65536; a command would go to register "
                     "address 0): every command to the object is refused; give it the register of the device"},
        Mistake_Case{"modbus_set_point_at_the_last_register",
                     [](Site& s) {
                       // The same kind of object at the edge.
                       Object(s, "4002")["TUUP"] = "AO";
                       // 65536 - 1 = 65535 still fits, which is why the range of AT_OBJ is 1 to
                       // 65536 and not 0 to 65535.
                       Object(s, "4002")["AT_OBJ"] = "65536";
                     },
                     ""},
        // The point goes in the 7 bits beside the ON bit, plus 1 below kind
        // 80: an OFF of 127 would go out as an ON.
        Mistake_Case{"sarvo_command_beyond_its_point_bits",
                     [](Site& s) {
                       // A command towards a Sarvo RTU.
                       Device_Of(s, "sarvo", "1", "SVX->IEC", "BO_S_E");
                       // 127 + 1 = 128 needs the eighth bit, and that is the ON bit.
                       Object(s, "4002")["AT_OBJ"] = "127";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002) column AT_OBJ: 127 does not fit the 7 bits of Sarvo "
                     "command point of controller 2 (AT_OBJ 0 to 126; a command would go to another point): every "
                     "command to the object is refused; give it the point of the RTU"},
        Mistake_Case{"sarvo_command_at_the_last_point",
                     [](Site& s) {
                       // The same command, one point lower.
                       Device_Of(s, "sarvo", "1", "SVX->IEC", "BO_S_E");
                       // 126 + 1 = 127 fills the 7 bits and leaves the ON bit alone.
                       Object(s, "4002")["AT_OBJ"] = "126";
                     },
                     ""},
        // Variant 3 switches ON at the register after AT_OBJ.
        Mistake_Case{"modbus_on_beyond_the_last_register",
                     [](Site& s) {
                       // The variant that uses the register after AT_OBJ for ON.
                       s.Kontr[1]["PROT_VER"] = "3";
                       // Keeps 4001 within the plan of variant 3, as in the cases on bits.
                       Object(s, "4001")["AT_OBJ"] = "256";
                       // A switching command has an ON and an OFF, and both have to fit.
                       Object(s, "4002")["TUUP"] = "BO_S_E";
                       // The address fits by itself, but ON would go to 65535 + 1 = 65536, which
                       // leaves 0. The limit is therefore 65534 here, where a set point of variant
                       // 4 may go up to 65536.
                       Object(s, "4002")["AT_OBJ"] = "65535";
                     },
                     "table Objektid row 4 (MOOTMISE_ID 4002) column AT_OBJ: 65535 does not fit the 2 octets of "
                     "Modbus register address of controller 2 (AT_OBJ 0 to 65534; a command would go to register "
                     "address 0): every command to the object is refused; give it the register of the device"},
        Mistake_Case{"two_meters_at_one_unit_id",
                     [](Site& s) {
                       // Channel 2 and unit 1 are copied along with the row.
                       s.Kontr.push_back(s.Kontr[1]);
                       // A number of its own, so the shared unit is what remains to be said. The
                       // later row gives way, and controller 2 is still polled.
                       s.Kontr[2]["KONTR"] = "3";
                     },
                     "table Kontr row 3 column LINK_AADR: 1 is the address of row 2 (KONTR 2) on channel 2 too: "
                     "controller 3 is not polled, and its objects get no value; give each device of a line its own "
                     "LINK_AADR",
                     [] { return Channels[2].Controllers[2].In_Use == 0; }},
        // 140 meant 104: the station would be polled as IEC 101 over TCP
        // and lost every 3 s.
        Mistake_Case{"iec104_station_version_with_its_digits_turned", [](Site& s) { s.Kontr[0]["PROT_VER"] = "140"; },
                     "table Kontr row 1 column PROT_VER: 140 is no version of an IEC station (104 IEC 104, 106 IEC 104 "
                     "whose every spontaneous message is an event, 101 IEC 101 over TCP); controller 1 is polled as "
                     "IEC 101 over TCP: write 104 for IEC 104, 101 for IEC 101 over TCP"},
        Mistake_Case{"iec104_station_version_left_empty", [](Site& s) { s.Kontr[0].erase("PROT_VER"); },
                     "table Kontr row 1 column PROT_VER: empty, which is no version of an IEC station (104 IEC 104, "
                     "106 IEC 104 whose every spontaneous message is an event, 101 IEC 101 over TCP); controller 1 is "
                     "polled as IEC 101 over TCP: write 104 for IEC 104, 101 for IEC 101 over TCP"},
        Mistake_Case{"iec101_station_over_tcp", [](Site& s) { s.Kontr[0]["PROT_VER"] = "101"; }, ""},
        // The DNP3 line set to the Modbus line's port: the second opener
        // would find the port taken, and its stations would never be lost.
        Mistake_Case{"two_lines_on_one_com_port",
                     [](Site& s) {
                       // The meter's line takes COM port 3 in row 2.
                       Serial_Meter(s);
                       // Row 3 asks for the same port and gives way to the earlier row. Its
                       // station has to be in State_Failed after the load: a line that never
                       // starts has no poll that could fail and mark it lost.
                       Dnp3_Line(s, "3");
                     },
                     "table Kanal row 3 column PORT: COM port 3 is the line of table Kanal row 2 (channel 2) too: "
                     "channel 3 is not started, and its stations are marked lost; give each line its own PORT",
                     [] { return Channels[2].In_Use == 1 && Channels[3].In_Use == 0 &&
                                 Channels[3].Controllers[1].State.load() == State_Failed; }},
        Mistake_Case{"two_lines_each_on_its_own_com_port",
                     [](Site& s) {
                       // COM port 3 for the meter.
                       Serial_Meter(s);
                       // Port 4 for the outstation; with the ports apart, both lines are in use.
                       Dnp3_Line(s, "4");
                     },
                     "", [] { return Channels[3].In_Use == 1; }},
        // The UPS line is opened first, at start, and keeps its port.
        Mistake_Case{"a_line_on_the_port_of_the_ups",
                     [](Site& s) {
                       // The channel that will lose its port to the UPS.
                       Serial_Meter(s);
                       // Appended after the newline of the base text, as a line of its own. The
                       // value is negative, and the message names COM port 3, so the sign is not
                       // part of the port number.
                       s.Vnk_Conf += "shutdown_port = -3\n";
                     },
                     "table Kanal row 2 column PORT: COM port 3 is the line of the UPS (shutdown_port of Vnk.conf, "
                     "opened first at start) too: channel 2 is not started, and its stations are marked lost; give "
                     "each line its own PORT",
                     [] { return Channels[2].In_Use == 0 && Channels[2].Controllers[1].State.load() == State_Failed; }},
        Mistake_Case{"an_iec101_centre_on_the_port_of_the_ups",
                     [](Site& s) {
                       // The centre's channel, on COM port 4.
                       Iec101_Centre(s, "4");
                       // Positive this time: either sign of the value must lead to the port. An
                       // upper channel has no stations to mark lost, and so the message says only
                       // that it is not served.
                       s.Vnk_Conf += "shutdown_port = 4\n";
                     },
                     "table Ylem_kanal row 2 column PORT: COM port 4 is the line of the UPS (shutdown_port of "
                     "Vnk.conf, opened first at start) too: upper channel 2 is not served; give each line its own PORT",
                     [] { return Upper_Channels[2].In_Use == 0 && Upper_Channels[1].In_Use == 1; }},
        Mistake_Case{"the_ups_on_a_port_of_its_own",
                     [](Site& s) {
                       // The meter on COM port 3.
                       Serial_Meter(s);
                       // Port 4 with the sign set aside, so it does not meet the meter's 3.
                       s.Vnk_Conf += "shutdown_port = -4\n";
                     },
                     "", [] { return Channels[2].In_Use == 1; }},
        Mistake_Case{"a_line_on_the_port_of_an_iec101_centre",
                     [](Site& s) {
                       // The centre takes COM port 3.
                       Iec101_Centre(s, "3");
                       // The meter asks for the same port. Between the two tables the centre keeps
                       // it, and the polled channel is the one not started.
                       Serial_Meter(s);
                     },
                     "table Kanal row 2 column PORT: COM port 3 is the line of table Ylem_kanal row 2 (upper channel "
                     "2) too: channel 2 is not started, and its stations are marked lost; give each line its own PORT",
                     [] { return Upper_Channels[2].In_Use == 1 && Channels[2].In_Use == 0; }},
        // Dial-up channels share their modem's port by design.
        Mistake_Case{"two_dial_up_stations_on_one_modem",
                     [](Site& s) {
                       // Channels 3 and 4, each with one station of the same number.
                       for (const char* k : {"3", "4"}) {
                         // Both name COM port 5, as two_lines_on_one_com_port does with port 3.
                         // What sets them apart is the filled TELEFONI_NR, which differs by its
                         // last digit.
                         s.Kanal.push_back({{"KANAL", k}, {"PROTOKOLL", "iec"}, {"PORT", "5"}, {"TOOS_J_E", "J"},
                                            {"TELEFONI_NR", std::string("555123") + k}});
                         // The link and common addresses are the same in both, which is allowed
                         // because a repeated address counts within one channel only.
                         s.Kontr.push_back({{"KONTR", k}, {"KANAL", k}, {"PROT_VER", "101"}, {"LINK_AADR", "1"},
                                            {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR", "1"}, {"ASDU_AADR_PIKKUS", "1"},
                                            {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"}});
                       }
                     },
                     ""},
        Mistake_Case{"line_speed_the_program_cannot_set",
                     [](Site& s) {
                       // Sets a valid speed of 9600 first, to be overwritten.
                       Serial_Meter(s);
                       // 9600 with a zero too many. The channel itself stays in use; the message
                       // says just that the port keeps the speed it has.
                       s.Kanal[1]["KIIRUS"] = "96000";
                     },
                     "table Kanal row 2 column KIIRUS: 96000 is no speed the program can set (it takes 110, 200, 300, "
                     "600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200): COM port 3 of channel 2 keeps the "
                     "speed it has; write the speed of the line"},
        Mistake_Case{"two_servers_on_one_port",
                     [](Site& s) {
                       // Replaces the whole row, so that neither the PORT nor the address of the
                       // Modbus channel is left in it. An iec_gprs_4 channel brings in the GPRS
                       // registration server, whose port is under test.
                       s.Kanal[1] = {{"KANAL", "2"}, {"PROTOKOLL", "iec_gprs_4"}, {"TELEFONI_NR", "5551234"},
                                     {"TOOS_J_E", "J"}};
                       // The controller is replaced as a whole too, since the meter's variant 4
                       // would be no version of an IEC station. The lengths are left empty, which
                       // an IEC 104 station may do.
                       s.Kontr[1] = {{"KONTR", "2"}, {"KANAL", "2"}, {"PROT_VER", "104"}, {"ASDU_AADR", "5"},
                                     {"TOOS_J_E", "J"}};
                       // The meter's two objects now belong to an IEC station and have to be made
                       // to fit it, or they would add lines of their own.
                       for (const char* id : {"4001", "4002"}) {
                         // MOD->IEC is no routing for this station's objects.
                         Object(s, id)["KONV_TUUP"] = "IEC->IEC";
                         // Gives the measured values the float type. An AI from a station without
                         // it is reported as left out of the interrogation.
                         Object(s, id)["TUNNUSED"] = "851968";
                       }
                       // The same number as 104_server_port in the base text. The expected line
                       // starts with "Vnk.conf", so the test puts the folder in front of it.
                       s.Vnk_Conf += "gprs_port = 2404\n";
                     },
                     "Vnk.conf: gprs_port 2404 is the port of 104_server_port too: the GPRS registration server and "
                     "the IEC 104 server cannot both listen on it, and the one that comes second tries again every "
                     "5 s; give gprs_port a port of its own"}),
    [](const testing::TestParamInfo<Mistake_Case>& info) { return std::string(info.param.Name); });

// A zone the system does not have leaves the program on UTC: every time
// it writes and sends would be off by the zone's hours, without a word.
TEST_F(SiteLoad, TimeZoneTheSystemDoesNotHaveIsSaid) {
  // The whole line as it must appear, with the misspelt zone and the correct spelling as its
  // example. It names no table and no file of the site.
  const std::string line =
      "TZ=Europe/Talinn names no time zone of this system (/usr/share/zoneinfo has no such zone): the program's "
      "local time is UTC; set TZ to a zone of /usr/share/zoneinfo, such as Europe/Tallinn, or leave it unset for the "
      "system's zone (/etc/localtime)";
  {
    // In force until the end of this block, so the load runs with the wrong zone and the test then
    // goes on with the former one.
    testing_support::ScopedTimeZone zone("Europe/Talinn");
    // The unedited site, so that the zone is the one thing there is to say.
    Load(Site{});
  }
  // Checked before the second load, which replaces err_.
  EXPECT_NE(Log().find(line + "\r\n"), std::string::npos) << Log();
  // As in LoadMistakes, the text is followed at once by the line ending, here a newline alone.
  EXPECT_NE(err_.find(line + "\n"), std::string::npos) << err_;
  // The first newline is also the last character, so there is one line and no more.
  EXPECT_EQ(err_.find('\n'), err_.size() - 1) << err_;
  {
    // The same folder and site with a zone the system has: proof that the line came from the name
    // of the zone and not from TZ being set.
    testing_support::ScopedTimeZone zone("Europe/Tallinn");
    // Puts the new stderr text in err_; what the first load said is gone from it.
    Load(Site{});
  }
  // Nothing left from the first load, and nothing new said.
  EXPECT_EQ(err_, "");
}

// The second channel's device of another master: `protocol` (PROT_VER
// `version`), its two objects of `routing`, the second of type `type`.
// The first is a measured value typed in TUNNUSED, which no check minds.
void Device_Of(Site& s, const char* protocol, const char* version, const char* routing, const char* type) {
  // Turns the meter on channel 2 into a device of another kind and keeps its row numbers, its
  // LINK_AADR of 1 and the objects' AT_OBJ 1 and 24. Cases make their own edits after the call, as
  // it overwrites the cells it sets.
  s.Kanal[1]["PROTOKOLL"] = protocol;
  // A std::string, because comparing the char pointers with != would compare addresses and not the
  // letters.
  const std::string p = protocol;
  // The two TCP protocols can keep the row's IPv4 address and port as they stand.
  if (p != "modbus_tcp" && p != "iec_tcp_ip") {
    // An IP address means nothing on the other protocols, where a filled TELEFONI_NR may stand for
    // a number to dial.
    s.Kanal[1].erase("TELEFONI_NR");
    // A COM port in place of TCP port 502. No other channel of the site uses one, so it cannot
    // clash.
    s.Kanal[1]["PORT"] = "3";
  }
  // Gives the OPC channel the name of a server, so that the case is not about a missing one.
  if (p == "opc") s.Kanal[1]["KOMMENTAAR"] = "Some.OPC.Server";
  // The meaning of this cell goes with the protocol: a variant for Modbus, a version for an IEC
  // station.
  s.Kontr[1]["PROT_VER"] = version;
  // Both objects change their routing together, so neither is left pointing at a master that does
  // not read the channel.
  Object(s, "4001")["KONV_TUUP"] = routing;
  // Needed under IEC->IEC, where an AI without a type is reported. Setting it for each protocol
  // keeps row 3 out of the expected lines.
  Object(s, "4001")["TUNNUSED"] = "851968";
  // Row 4 is the object under test, and the expected lines name it.
  Object(s, "4002")["KONV_TUUP"] = routing;
  // No TUNNUSED goes with it, so a case that makes it an AI under IEC->IEC has to add one itself.
  Object(s, "4002")["TUUP"] = type;
}

// A type the object's master never puts a value into: said with the types
// that take its device's points. A type it fills, and an object of a
// routing its master does not read at all, say nothing.
INSTANTIATE_TEST_SUITE_P(
    Types, LoadMistakes,
    testing::Values(
        Mistake_Case{"dnp3_binary_input_on_a_single_point",
                     [](Site& s) { Device_Of(s, "dnp", "0", "DNP->IEC", "BI_SGL"); }, ""},
        Mistake_Case{"dnp3_double_bit_input_on_a_double_point",
                     [](Site& s) { Device_Of(s, "dnp", "0", "DNP->IEC", "BI_DBL"); }, ""},
        Mistake_Case{"dnp3_binary_input_on_a_point", [](Site& s) { Device_Of(s, "dnp", "0", "DNP->SVX", "BI"); },
                     ""},
        Mistake_Case{"dnp3_counter", [](Site& s) { Device_Of(s, "dnp", "0", "DNP->IEC", "II"); }, ""},
        Mistake_Case{"dnp3_alarm", [](Site& s) { Device_Of(s, "dnp", "0", "DNP->IEC", "BI_F"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP BI_F is no type a DNP3 binary or double-bit "
                     "input fills, and the object stays not topical; give it TUUP BI_SGL (a binary input, groups 1 "
                     "and 2) or BI_DBL (a double-bit input, groups 3 and 4)"},
        Mistake_Case{"dnp3_bit_of_a_bitstring", [](Site& s) { Device_Of(s, "dnp", "0", "DNP->SVX", "BI_BIT_S"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP BI_BIT_S is no type a DNP3 binary or double-bit "
                     "input fills, and the object stays not topical; give it TUUP BI_SGL (a binary input, groups 1 "
                     "and 2) or BI_DBL (a double-bit input, groups 3 and 4)"},
        Mistake_Case{"dnp3_analog_of_another_kind", [](Site& s) { Device_Of(s, "dnp", "0", "DNP->IEC", "AI_D"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP AI_D is no type a DNP3 analog input fills, and "
                     "the object stays not topical; give it TUUP AI"},
        // The DNP3 master reads no object of another routing, whatever its type.
        Mistake_Case{"dnp3_controller_of_an_object_routed_from_modbus",
                     [](Site& s) { Device_Of(s, "dnp", "0", "MOD->IEC", "BI_F"); }, ""},
        Mistake_Case{"modbus_register_of_another_kind",
                     [](Site& s) { Device_Of(s, "modbus_tcp", "4", "MOD->IEC", "AI_D"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP AI_D is no type a Modbus register fills, and the "
                     "object stays not topical; give it TUUP AI"},
        // A bit of a flags word goes into the object that names it, whatever its type.
        Mistake_Case{"courier_flag_on_a_single_point",
                     [](Site& s) {
                       // A Courier relay with a single point, a type that its values would not
                       // fill.
                       Device_Of(s, "iec_cour", "0", "COR->IEC", "BI_SGL");
                       // Names the bit of the flags word. This is what makes the single point
                       // acceptable.
                       Object(s, "4002")["AT_VALJ_TUUP"] = "3";
                     },
                     ""},
        Mistake_Case{"courier_counter", [](Site& s) { Device_Of(s, "iec_cour", "0", "COR->SVX", "II"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP II is no type a Courier relay's value fills, and "
                     "the object stays not topical; give it TUUP AI"},
        Mistake_Case{"sarvo_point_on_a_double_point",
                     [](Site& s) { Device_Of(s, "sarvo", "1", "SVX->IEC", "BI_DBL"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP BI_DBL is no type a Sarvo RTU's point fills, and "
                     "the object stays not topical; give it TUUP BI"},
        Mistake_Case{"sarvo_counter", [](Site& s) { Device_Of(s, "sarvo", "1", "SVX->IEC", "II"); }, ""},
        Mistake_Case{"meter_input_on_a_double_point",
                     [](Site& s) { Device_Of(s, "62056-21", "0", "IEC->IEC", "BI_DBL"); }, ""},
        Mistake_Case{"meter_counter", [](Site& s) { Device_Of(s, "62056-21", "0", "IEC->IEC", "II"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP II is no type a meter's value fills, and the "
                     "object stays not topical; give it TUUP AI"},
        Mistake_Case{"opc_item_on_a_single_point", [](Site& s) { Device_Of(s, "opc", "1000", "IEC->IEC", "BI_SGL"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP BI_SGL is no type an OPC item fills, and the "
                     "object stays not topical; give it TUUP BI"},
        Mistake_Case{"opc_item_on_a_measured_value",
                     [](Site& s) {
                       // AI is the type an OPC item's value goes into.
                       Device_Of(s, "opc", "1000", "IEC->IEC", "AI");
                       // Device_Of types only object 4001; without this, row 4 would be reported
                       // as a measured value with no type.
                       Object(s, "4002")["TUNNUSED"] = "851968";
                     },
                     ""},
        Mistake_Case{"iec104_station_value_of_another_kind",
                     [](Site& s) { Device_Of(s, "iec_tcp_ip", "104", "IEC->IEC", "AI_D"); },
                     "table Objektid row 4 (MOOTMISE_ID 4002): TUUP AI_D is no type an IEC 60870-5-101 or 104 "
                     "station's measured value fills, and the object stays not topical; give it TUUP AI"},
        Mistake_Case{"iec103_relay_float",
                     [](Site& s) {
                       // The type AI_D again, which the IEC 104 station in the case above is told
                       // it cannot fill. With version 103 on a serial line it is accepted, so the
                       // check has to look at the version as well as the protocol.
                       Device_Of(s, "iec", "103", "IEC->IEC", "AI_D");
                       // The lengths are written out for the serial line, because the meter's row
                       // has none.
                       s.Kontr[1]["LINK_AADR_PIKKUS"] = "1";
                       // Within the limits of a serial IEC station, so nothing is said of it.
                       s.Kontr[1]["ASDU_AADR_PIKKUS"] = "1";
                       // Two octets, which the objects' AT_OBJ 1 and 24 fit.
                       s.Kontr[1]["INF_OBJ_AADR_PIKKUS"] = "2";
                     },
                     ""}),
    [](const testing::TestParamInfo<Mistake_Case>& info) { return std::string(info.param.Name); });

// Every keyword column of the four tables, walked from their one
// description: a text that is none of its words is named with the table,
// the row, the column and every word the column takes, and what the load
// did; a word in other letters is taken as the word (said where the column
// takes its words exactly as written).
struct Keyword_Column {
  // Table name as used in the messages and in First_Row, which has to know each name listed in
  // Keyword_Columns.
  std::string Table;
  // Points into the description returned by Table_Fields. That description has to outlive the
  // tests, which run long after Keyword_Columns has returned.
  const TTableField* Field;
};

// Shows a failing parameter as, for example, Kanal.PROTOKOLL.
void PrintTo(const Keyword_Column& c, std::ostream* os) { *os << c.Table << "." << c.Field->Column; }

// Collects the parameters while gtest registers its tests, before any fixture exists, so it may
// use the column descriptions but nothing that a load fills in. A keyword column added to a
// description is tested without a change here.
std::vector<Keyword_Column> Keyword_Columns() {
  std::vector<Keyword_Column> columns;
  // Load.Words is null for a column that takes numbers or free text, and such a column is passed
  // over. That is why the tests may dereference Words without asking.
  for (const char* table : {"Ylem_kanal", "Kanal", "Kontr", "Objektid"})
    for (const TTableField& f : Table_Fields(table))
      if (f.Load.Words) columns.push_back({table, &f});
  return columns;
}

// Shared helpers for the walk over the columns: where to write the word, how its place reads in a
// message, and what was said.
class KeywordColumns : public SiteLoad {
 protected:
  // The first row of the column's table in the site, which is in use.
  static Row& First_Row(Site& site, const std::string& table) {
    // The row must be in use, since a row out of use says nothing of its words. All three tables
    // with TOOS_J_E have J in their first row.
    if (table == "Ylem_kanal") return site.Ylem_kanal[0];
    if (table == "Kanal") return site.Kanal[0];
    if (table == "Kontr") return site.Kontr[0];
    // Objektid is what remains. A fifth table in Keyword_Columns would land here unnoticed unless
    // it gets a line of its own.
    return site.Objektid[0];
  }
  // Gives the beginning of a message, such as "table Kanal row 1 column PROTOKOLL: ". Rows of
  // Objektid also carry the object's id, and 1001 is the id in the site's first row.
  static std::string Where(const Keyword_Column& c) {
    return "table " + c.Table + " row 1" + (c.Table == "Objektid" ? " (MOOTMISE_ID 1001)" : "") + " column " +
           std::string(c.Field->Column) + ": ";
  }
  // The lines said at the last load, without their dates.
  std::vector<std::string> Said() {
    // Cuts err_ into lines and drops the date from each, so that a message can be compared from
    // its first letter.
    std::vector<std::string> lines;
    std::istringstream in(err_);
    // The date ends at the first pair of blanks, and the text starts 2 characters on; later double
    // blanks in a message do no harm. The search relies on each line having that pair.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("  ") + 2));
    return lines;
  }
};

// Runs the tests below once for each column that Keyword_Columns found.
class KeywordColumnWalk : public KeywordColumns, public testing::WithParamInterface<Keyword_Column> {};

TEST_P(KeywordColumnWalk, NamesATextThatIsNoneOfItsWordsWithTheWordsItTakes) {
  // The parameter holds a pointer to the column's description, so the words tested are the ones
  // the program itself reads by.
  const Keyword_Column& c = GetParam();
  // Non-null here, because columns without words were left out of the list.
  const TColumnWords& words = *c.Field->Load.Words;
  // Short enough for a column of one character, and no word of any column.
  Site site;
  // Column is copied into a std::string to serve as the key of the row. The cell is overwritten if
  // the site fills it and added if not.
  First_Row(site, c.Table)[std::string(c.Field->Column)] = "Q";
  Load(site);
  // Taken right after the load, with the dates removed.
  const std::vector<std::string> said = Said();
  // An ASSERT, because said[0] is read below and must exist. It also demands that one wrong word
  // leads to one line and no follow-up.
  ASSERT_EQ(said.size(), 1u) << err_;
  // For TOOS_J_E of Kanal this gives "table Kanal row 1 column TOOS_J_E: 'Q' is no yes/no word the
  // program knows (it takes J, Y, E or N". The closing bracket is left off, since a nearest word
  // may still follow in it.
  const std::string named = Where(c) + "'Q' is no " + std::string(words.What) + " the program knows (it takes " +
                            Words_List(words);
  // Compares the start of the line, so the text must stand at the very beginning and what follows
  // it is left open.
  EXPECT_EQ(said[0].substr(0, named.size()), named);
  // What the load did with it follows the words.
  EXPECT_NE(said[0].find("): ", named.size()), std::string::npos) << said[0];
  // The same text without its date has to be in the log, with the log's own line ending.
  EXPECT_NE(Log().find(said[0] + "\r\n"), std::string::npos) << Log();
}

// Loads the site once for each word of the column, with the letters switched. What is expected
// depends on Any_Case: no line about the column, or a line that says which word it was taken as.
TEST_P(KeywordColumnWalk, TakesEachOfItsWordsInOtherLettersAsTheWord) {
  const Keyword_Column& c = GetParam();
  // Gives both the words to try and the rule for their letters.
  const TColumnWords& words = *c.Field->Load.Words;
  for (const std::string_view word : Words_Of(words)) {
    // Switches to the case the word is not in: iec_tcp_ip becomes IEC_TCP_IP, and J becomes j. A
    // word of mixed letters is turned into small ones.
    const std::string other = platform::Lower_Case(word) == word ? platform::Upper_Case(word) : platform::Lower_Case(word);
    // The word 62056-21 has no letters to switch, so it would be tested as written; 62056-21_g
    // does have one and is tested.
    if (other == word) continue;  // a word of digits and signs alone
    // Several loads share one test, so a failure has to say which word it belongs to.
    SCOPED_TRACE(std::string(word));
    // Fresh for each word, so the word before it does not linger in the cell.
    Site site;
    // Put into a row in use. A right word may still change what that row means, and so lead to
    // lines about other cells.
    First_Row(site, c.Table)[std::string(c.Field->Column)] = other;
    Load(site);
    // May hold several lines here, unlike in the test above.
    const std::vector<std::string> said = Said();
    if (words.Any_Case) {
      // Only lines that name this column are ruled out. Another protocol, for instance, may leave
      // the rest of the row unfit for it, and a complaint about that is no failure of the word.
      for (const std::string& line : said)
        EXPECT_EQ(line.find("column " + std::string(c.Field->Column) + ":"), std::string::npos) << line;
    } else {
      // Stops before said[0] is read from an empty list.
      ASSERT_FALSE(said.empty());
      // The line about the letters must come first and match in full, for example "... column
      // TUUP: 'bi_dbl' is taken as BI_DBL: write BI_DBL, as the column takes its words". Lines
      // after it are left unchecked.
      EXPECT_EQ(said[0], Where(c) + "'" + other + "' is taken as " + std::string(word) + ": write " +
                             std::string(word) + ", as the column takes its words");
    }
  }
}

// ValuesIn copies the list, so the vector itself need not last, though the descriptions its
// pointers lead to must.
INSTANTIATE_TEST_SUITE_P(Columns, KeywordColumnWalk, testing::ValuesIn(Keyword_Columns()),
                         [](const testing::TestParamInfo<Keyword_Column>& info) {
                           // The table goes in front because tables share column names: PROTOKOLL
                           // is in both Ylem_kanal and Kanal, and gtest refuses two tests of one
                           // name. Both parts must consist of letters, digits and underscores.
                           return info.param.Table + "_" + std::string(info.param.Field->Column);
                         });

}  // namespace
}  // namespace conc
