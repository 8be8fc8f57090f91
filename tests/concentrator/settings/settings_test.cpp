/*
 * Checks how param.txt and Vnk.conf are turned into the global Settings, and what is reported
 * about a line that is refused. Files are written to the test's own folder, Read_Param_File runs
 * before ReadConcentratorSettings, and the outcome is read back from Settings, the log size limit,
 * the serial port map, cs_log.txt and stderr. Single-line rules skip the files and hand one line
 * to Apply_Settings_Line, which changes Settings directly. Two parameterised suites cover the
 * breadth: one goes through the keys listed by Settings_Keys, the other through a table of whole
 * files with the report expected. Settings is shared by all of them, so the base fixture resets it
 * around each test, and loops inside a test reset what they change.
 */
#include "concentrator/settings/settings.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "concentrator/settings/side_files.h"
#include "platform/text_helpers.h"
#include "settings_fixture.h"
#include "support/as_nobody.h"

namespace conc {
namespace {

// Adds to the folder fixture the steps that load both files in the order the precedence rules rely
// on. The base SetUp has already pointed the settings folder and the drive root at the temporary
// folder, so nothing outside it is read for these two files.
class SettingsTest : public SettingsFolderTest {
 protected:
  // An empty argument writes nothing and also removes nothing: a file left by an earlier Read in
  // the same test stays and is read again. Tests that call this twice depend on that, for example
  // to keep a folder named Vnk.conf in place.
  void Read(std::string_view vnk_conf, std::string_view param_txt = {}) {
    if (!param_txt.empty()) dir_.Write("param.txt", param_txt);
    if (!vnk_conf.empty()) dir_.Write("Vnk.conf", vnk_conf);
    // param.txt has to come first, because Vnk.conf overrides it: with shutdown port 3 in
    // param.txt and shutdown_port=4 in Vnk.conf, 4 must remain. Swapping the two calls would turn
    // the precedence round.
    Read_Param_File();
    ReadConcentratorSettings();
  }
  // Joins plain strings instead of using the path operator, so that the separators are compared
  // exactly as stored, including a trailing one or a doubled one such as drive_D/Data//.
  std::string Under_Root(std::string_view rest) { return dir_.path().string() + "/" + std::string(rest); }
};

TEST_F(SettingsTest, DefaultsWithoutAnyFile) {
  Read("");
  // SetUp had set data_path to the temporary folder itself, so finding G_Data/ below it proves
  // that reading without files still puts the default in place.
  EXPECT_EQ(Settings.data_path, Under_Root("G_Data/"));
  EXPECT_EQ(Settings.db_name, "Svx_Gate");
  EXPECT_EQ(Settings.server_port, 2402);
  EXPECT_EQ(Settings.server_ip, "127.0.0.1");
  // The question mark stands for having no partner and is kept as it is, without the separator
  // that a real folder gets.
  EXPECT_EQ(Settings.mirror_data_path, "?");
  EXPECT_EQ(Settings.allowed_comm_err, 3);
  EXPECT_EQ(Settings.error_count_for_reinit, 18);  // 3 x 6
  EXPECT_EQ(Settings.failure_command, 1);
  EXPECT_EQ(Settings.iec104_server_port, 2404);
  EXPECT_EQ(Settings.gprs_port, 2001);
  EXPECT_EQ(Settings.time_color, 53280);
  EXPECT_EQ(Settings.impossible_color, 16776960);
  EXPECT_EQ(Settings.Timer_Sets_104[3].test_message_period_104, 60);
  // The link stays off although server_ip holds an address: a default address alone does not count
  // as a configured server.
  EXPECT_EQ(Settings.Server_Link_Configured, 0);
  // The limit is counted in blocks of 128 bytes, so 1500 allows a log of 192000 bytes before it is
  // renewed.
  EXPECT_EQ(Log_Size_Limit(), 1500);
}

TEST_F(SettingsTest, KeyInCapitalsWithBlanksAndComment) {
  // One line tries several rules together: blanks before the key and around the equals sign, a key
  // in capitals, a comment cut at the hash, and a CRLF ending.
  Read("  LOG_LEVEL = 1 # bigger log\r\n");
  EXPECT_EQ(Settings.log_level, 1);
  EXPECT_EQ(Log_Size_Limit(), 7000);
  // Overwrites Vnk.conf, so the limit must follow the new level: 7000 blocks at level 1 become
  // 15000 at level 2.
  Read("log_level=2\n");
  EXPECT_EQ(Log_Size_Limit(), 15000);
}

TEST_F(SettingsTest, LineRules) {
  struct Case {
    const char* line;
    // The port expected after the line. 2402 is also the value set before each case, so a row that
    // shows it expects the line to have no effect, while $10 is read as hexadecimal and gives 16.
    int32_t server_port;
  } cases[] = {
      {"server_port=2500", 2500},
      {"server_port = $10", 16},
      {"server_port=abc", 2402},     // not a number: unchanged
      {"server_port=", 2402},        // nothing after '='
      {"server_port 2500", 2402},    // no '='
      {"=2500", 2402},               // empty key
      {"server_port=;2500", 2402},   // empty value after the comment cut
      {"unknown_key=5", 2402},
      {"server_port=2600;comment", 2600},
  };
  for (const auto& c : cases) {
    // Put back for each case, since a refused line leaves the port alone: without this, the 2500
    // of the first row would still be there when a later row expects 2402.
    Settings.server_port = 2402;
    Apply_Settings_Line(c.line);
    EXPECT_EQ(Settings.server_port, c.server_port) << c.line;
  }
}

TEST_F(SettingsTest, LaterLineOverridesEarlier) {
  // Lines are applied from top to bottom, so the second value replaces the first; a repeated key
  // is not refused.
  Read("server_port=1\nserver_port=2\n");
  EXPECT_EQ(Settings.server_port, 2);
}

TEST_F(SettingsTest, FoldersKeepTheirCaseAndGetASeparator) {
  // Three path forms are tried. D: becomes the folder drive_D below the drive root, C: becomes the
  // root itself, and a path that starts with a slash is taken as it stands.
  Read("data_path = D:\\Data\nmirror_data_path=/mnt/Partner\nsvx_rtu_db_path=C:\\Rtu\\\n");
  EXPECT_EQ(Settings.data_path, Under_Root("drive_D/Data/"));
  EXPECT_EQ(Settings.mirror_data_path, "/mnt/Partner/");
  EXPECT_EQ(Settings.svx_rtu_db_path, Under_Root("Rtu"));
}

TEST_F(SettingsTest, MirrorPathQuestionMarkStaysNoPartner) {
  // Guards the special value against the rule for folders, which would otherwise make it ?/ and so
  // the name of a partner folder.
  Read("mirror_data_path=?\n");
  EXPECT_EQ(Settings.mirror_data_path, "?");
}

TEST_F(SettingsTest, ParamFolderLineAlwaysGetsASeparator) {
  // The folder already ends in a backslash and still gets another separator, which is why a
  // doubled slash is expected below. No Vnk.conf is written, and the folder from param.txt must
  // survive the reading of its defaults.
  Read("", "Svx_Alias\nD:\\Data\\\n");
  EXPECT_EQ(Settings.db_name, "Svx_Alias");
  EXPECT_EQ(Settings.data_path, Under_Root("drive_D/Data//"));
}

// A path that starts with two separators, backslashes or slashes, is a network path and is refused
// in both files. The report for param.txt shows the folder with a separator already added at its
// end, so there the check comes after that step.
TEST_F(SettingsTest, NetworkFolderIsRefusedAndTheFolderKept) {
  struct Case {
    const char* vnk_conf;
    const char* param_txt;
    const char* log;
  } cases[] = {
      {"data_path = \\\\server\\Data\n", "", "data_path \\\\server\\Data not used, a network path"},
      {"", "Alias\n\\\\server\\Data\n", "param.txt data folder \\\\server\\Data\\ not used, a network path"},
      {"svx_rtu_db_path = //server/Rtu\n", "", "svx_rtu_db_path //server/Rtu not used, a network path"},
  };
  std::filesystem::create_directory(dir_ / "G_Data");  // where the default data folder logs
  for (const auto& c : cases) {
    // Both files are written even when the text is empty, unlike in Read. That clears what the
    // previous case left: otherwise the param.txt of the second case would be read again in the
    // third.
    dir_.Write("Vnk.conf", c.vnk_conf);
    dir_.Write("param.txt", c.param_txt);
    Read_Param_File();
    ReadConcentratorSettings();
    EXPECT_EQ(Settings.data_path, Under_Root("G_Data/")) << c.log;
    EXPECT_EQ(Settings.svx_rtu_db_path, Under_Root("Svx_Contr_Config")) << c.log;
    // The log grows from case to case and is not cleared, so the text is searched for instead of
    // comparing the whole file; the three messages differ, so one cannot stand in for another.
    EXPECT_NE(dir_.Read("G_Data/cs_log.txt").find(c.log), std::string::npos) << c.log;
  }
}

// Every yes/no key takes the same words, in any letter case; a key that
// param.txt also switches on (watchdog, offline_dial_out) is only switched
// on by Vnk.conf.
TEST_F(SettingsTest, YesNoVariants) {
  struct Case {
    const char* line;
    // A pointer to the member lets one loop check different settings. It fits only fields of type
    // uint8_t, so a setting of another type needs a test of its own.
    uint8_t TConcentratorSettings::*field;
    // Chosen to make the outcome visible: it differs from the expected value where the line must
    // change the field, as in courier_events=no from 1 to 0, and equals it where the line must
    // leave the field alone, as in globalid=newer with 1 and 1.
    uint8_t before;
    uint8_t expected;
  } cases[] = {
      {"watchdog=yes", &TConcentratorSettings::watchdog, 0, 1},
      {"watchdog=On", &TConcentratorSettings::watchdog, 0, 1},
      {"watchdog=no", &TConcentratorSettings::watchdog, 1, 1},
      {"offline_dial_out=YES", &TConcentratorSettings::offline_dial_out, 0, 1},
      {"offline_dial_out=false", &TConcentratorSettings::offline_dial_out, 1, 1},
      {"courier_events=no", &TConcentratorSettings::courier_events, 1, 0},
      {"courier_events=OFF", &TConcentratorSettings::courier_events, 1, 0},
      {"courier_events=1", &TConcentratorSettings::courier_events, 0, 1},
      {"tc_logging=1", &TConcentratorSettings::tc_logging, 0, 1},
      {"tc_logging=TRUE", &TConcentratorSettings::tc_logging, 0, 1},
      {"tc_logging=on", &TConcentratorSettings::tc_logging, 0, 1},
      {"tc_logging=0", &TConcentratorSettings::tc_logging, 1, 0},
      {"port_failure_causes_restart=Off", &TConcentratorSettings::port_failure_causes_restart, 1, 0},
      {"port_failure_causes_restart=nein", &TConcentratorSettings::port_failure_causes_restart, 1, 1},
      {"watchdog=true", &TConcentratorSettings::watchdog, 0, 1},
      {"globalid=1", &TConcentratorSettings::globalid, 0, 0},
      {"globalid=new", &TConcentratorSettings::globalid, 0, 1},
      {"globalid=2", &TConcentratorSettings::globalid, 0, 1},
      {"failure_command=reset", &TConcentratorSettings::failure_command, 0, 1},
      // A word it does not take keeps the restart: no machine is switched
      // off by a typo.
      {"failure_command=yes", &TConcentratorSettings::failure_command, 1, 1},
      {"failure_command=shutdown", &TConcentratorSettings::failure_command, 1, 0},
      {"globalid=newer", &TConcentratorSettings::globalid, 1, 1},
      {"offline_control=yes", &TConcentratorSettings::offline_control, 0, 0},
      {"offline_control=BOCA_DTR_DCD", &TConcentratorSettings::offline_control, 0, 1},
  };
  for (const auto& c : cases) {
    // Clears the effects of the row before, then the one field under test gets its starting value.
    // The order matters, as the reset would wipe that value out.
    Settings = TConcentratorSettings{};
    Settings.*(c.field) = c.before;
    Apply_Settings_Line(c.line);
    EXPECT_EQ(Settings.*(c.field), c.expected) << c.line;
  }
}

TEST_F(SettingsTest, GsmInitialisationKeywords) {
  Apply_Settings_Line("gsm_initialization=none");
  EXPECT_EQ(Settings.gsm_initialization, 0);
  // Finds the 0 left by the line before and must not switch the initialisation on. Siemens, tried
  // next on the same field, is accepted in spite of its capital letter.
  Apply_Settings_Line("gsm_initialization=other");
  EXPECT_EQ(Settings.gsm_initialization, 0);
  Apply_Settings_Line("gsm_initialization=Siemens");
  EXPECT_EQ(Settings.gsm_initialization, 1);
}

// This key is brought to the nearest end of 10..28 instead of keeping its old value: 50 gives 28,
// 5 gives 10, and 15 lies inside and is taken as it is. EveryKeysRange makes an exception for it
// for this reason.
TEST_F(SettingsTest, MaxQb1DevicesIsLimited) {
  Apply_Settings_Line("max_qb1_devices=50");
  EXPECT_EQ(Settings.max_qb1_devices, 28);
  Apply_Settings_Line("max_qb1_devices=5");
  EXPECT_EQ(Settings.max_qb1_devices, 10);
  Apply_Settings_Line("max_qb1_devices=15");
  EXPECT_EQ(Settings.max_qb1_devices, 15);
}

TEST_F(SettingsTest, ErrorCountForReinitIsDerived) {
  // With no errors allowed the product would be 0, so 30 is used, and it wins even over the 7
  // given in the file.
  Read("allowed_comm_err=0\nerror_count_for_reinit=7\n");
  EXPECT_EQ(Settings.error_count_for_reinit, 30);
  // Without a line of its own the count is six times the allowed errors, 4 x 6 = 24. The 30 from
  // the previous read must not be carried over.
  Read("allowed_comm_err=4\n");
  EXPECT_EQ(Settings.error_count_for_reinit, 24);
  // A count given in the file beats the derived 24, provided that allowed_comm_err is not 0.
  Read("allowed_comm_err=4\nerror_count_for_reinit=7\n");
  EXPECT_EQ(Settings.error_count_for_reinit, 7);
}

// A number beyond its field is out of its key's range too: it is not cut
// to a port or count nobody meant.
TEST_F(SettingsTest, NumbersBeyondTheirWidthKeepTheSetting) {
  // Cut to 16 bits, 65537 would become port 1; cut to 8 bits, the 257 below would become 1 as
  // well. Both must be refused before any narrowing.
  EXPECT_FALSE(Apply_Settings_Line("104_server_port=65537"));
  EXPECT_EQ(Settings.iec104_server_port, 2404);
  EXPECT_FALSE(Apply_Settings_Line("allowed_comm_err=257"));
  EXPECT_EQ(Settings.allowed_comm_err, 3);
}

// Every key Vnk.conf takes, with a value outside what it takes: the line
// is refused naming the value, and the setting keeps its default. A
// number key is tried just below and just above its range, and at both
// ends, which it takes.
class EveryKeysRange : public SettingsTest, public ::testing::WithParamInterface<std::string> {};

// Splits a range text such as "1 to 65535" into its two ends. Nothing is returned when the
// separator is missing or either side is no number, which tells the caller that the key takes
// words, addresses or folders. The ends are 64 bits wide, so that the caller can step one beyond
// the limits of a 32-bit setting without overflow.
std::optional<std::pair<int64_t, int64_t>> Key_Range_Numbers(const std::string& range) {
  const size_t to = range.find(" to ");
  if (to == std::string::npos) return std::nullopt;
  const auto lo = platform::Str_To_Int(range.substr(0, to));
  // The 4 is the length of the separator, a blank on each side of "to"; both must be changed
  // together.
  const auto hi = platform::Str_To_Int(range.substr(to + 4));
  if (!lo || !hi) return std::nullopt;
  return std::pair{*lo, *hi};
}

TEST_P(EveryKeysRange, RefusesAValueOutsideItAndKeepsTheDefault) {
  const std::string& key = GetParam();
  // No files are written, so this fills Settings with the defaults that the rest of the test
  // compares with and returns to.
  Read("");
  const TConcentratorSettings defaults = Settings;
  const std::string range = Settings_Key_Range(key);
  // A key without a range text would have nothing to be tested against, so the test stops here
  // instead of going on with an empty string.
  ASSERT_FALSE(range.empty());
  // The default is kept as text, because the keys set fields of different types and the text form
  // lets one comparison serve them all.
  const std::string held = Settings_Key_Value(key);
  std::vector<std::string> outside;
  if (const auto bounds = Key_Range_Numbers(range)) {
    const auto [lo, hi] = *bounds;
    // Both ends belong to the range and must be accepted. An error of one in either limit shows up
    // here or in the refusals below.
    for (const int64_t inside : {lo, hi}) {
      EXPECT_TRUE(Apply_Settings_Line(key + " = " + std::to_string(inside))) << inside;
      // An accepted value has changed Settings, so the copy is put back before the next line;
      // otherwise the later comparison with the default would fail.
      Settings = defaults;
    }
    // For 1 to 65535 this tries 0 and 65536, the closest values that must be refused.
    outside = {std::to_string(lo - 1), std::to_string(hi + 1)};
  } else if (range == "any text" || range == "a folder" || range == "? or a folder") {
    return;  // any text is one
  } else {
    // This text is no number, has too many parts for an IPv4 address and is no listed word, so one
    // value serves the remaining kinds of key.
    outside = {"1.2.3.4.5x"};
  }
  for (const std::string& value : outside) {
    SCOPED_TRACE(value);
    const platform::TextOutcome taken = Apply_Settings_Line(key + " = " + value);
    EXPECT_FALSE(taken);
    // Searching backwards from position 0 can match only at the very start, so the message has to
    // begin with the key and the quoted value, for example gprs_port: '65536' and a blank.
    EXPECT_EQ(taken.Message.rfind(key + ": '" + value + "' ", 0), 0u) << taken.Message;
    // max_qb1_devices takes the nearest end instead, and says so.
    if (key != "max_qb1_devices") {
      EXPECT_EQ(Settings_Key_Value(key), held);
    }
  }
}

// The list of keys is fetched when the tests are registered, before any SetUp, so a key added to
// Settings_Keys is tested without a change here. The key becomes part of the test name, and
// GoogleTest takes only letters, digits and underscores there, with no name used twice.
INSTANTIATE_TEST_SUITE_P(Keys, EveryKeysRange, ::testing::ValuesIn(Settings_Keys()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return "key_" + info.param; });

TEST_F(SettingsTest, TimerSetsByPrefixWithSharedDefaults) {
  // A key without a prefix belongs to set 1, 2s_ to set 2 and 3s_ to set 3. The test message
  // period is given for sets 1 and 3 but not for set 2, which must then show the default of 60.
  Read("test_message_period_104=90\n2s_ip_timeout_104=40\n3s_test_message_period_104=10\nmax_s_format_timeout_104=3\n");
  EXPECT_EQ(Settings.Timer_Sets_104[1].test_message_period_104, 90);
  EXPECT_EQ(Settings.Timer_Sets_104[1].max_time_before_104_s_format_answer, 3);
  EXPECT_EQ(Settings.Timer_Sets_104[2].ip_timeout_104, 40);
  EXPECT_EQ(Settings.Timer_Sets_104[2].test_message_period_104, 60);  // set 1's value not inherited
  EXPECT_EQ(Settings.Timer_Sets_104[3].test_message_period_104, 10);
}

TEST_F(SettingsTest, AliasKeysSetTheSameSetting) {
  // These are second names for settings that have other field names: the values must arrive in
  // server_ip2, second_server_port and gprs_log_dev_no.
  Read("reserv_server_ip=10.0.0.2\nparallel_server_port=2500\ngprs_log_dev_id=7\n");
  EXPECT_EQ(Settings.server_ip2, "10.0.0.2");
  EXPECT_EQ(Settings.second_server_port, 2500);
  EXPECT_EQ(Settings.gprs_log_dev_no, 7);
  // None of the lines is a plain server_ip or server_port, and still the link counts as
  // configured.
  EXPECT_EQ(Settings.Server_Link_Configured, 1);
}

TEST_F(SettingsTest, ParamFilePrecedence) {
  // Line 6 switches the link on but its address does not survive Vnk.conf's
  // defaults; line 5, line 8 and the folders survive unless Vnk.conf names them.
  Read("shutdown_port=4\n", "Alias\nC:\\Base\nRESET\nWATCHDOG\n5\n10.1.1.1\n\n3\nBOCA_DTR_DCD\nSEPARATE_DIAL_OUT\n");
  EXPECT_EQ(Settings.data_path, Under_Root("Base/"));
  EXPECT_EQ(Settings.watchdog, 1);
  EXPECT_EQ(Settings.allowed_comm_err, 5);
  EXPECT_EQ(Settings.Server_Link_Configured, 1);
  EXPECT_EQ(Settings.server_ip, "127.0.0.1");
  EXPECT_EQ(Settings.shutdown_port, 4);
  EXPECT_EQ(Settings.offline_control, 1);
  EXPECT_EQ(Settings.offline_dial_out, 1);
  EXPECT_EQ(Settings.error_count_for_reinit, 30);
}

TEST_F(SettingsTest, SixthParamLineWithSemicolonSwitchesTheLinkOff) {
  // Switched on beforehand, as the link is off by default and the change would not be seen.
  Settings.Server_Link_Configured = 1;
  Read("", "a\nb\n\n\n\n;10.1.1.1\n");
  EXPECT_EQ(Settings.Server_Link_Configured, 0);
}

TEST_F(SettingsTest, ParamLinesAreCutAtSemicolon) {
  // The cut must come before the folder is converted, or the text after the semicolon would end up
  // in the folder name.
  Read("", "Alias;comment\nC:\\Base;old\n");
  EXPECT_EQ(Settings.db_name, "Alias");
  EXPECT_EQ(Settings.data_path, Under_Root("Base/"));
}

TEST_F(SettingsTest, ComPortLinesMapSerialDevicesKeepingCase) {
  // The word com is accepted in either case, while the device path keeps its capital P, since
  // Linux file names depend on case. Port 0 does not exist, and its line must not touch port 1.
  Read("com3 = /dev/ttyUSB0\nCOM12=/dev/Pts/4\ncom0=/dev/x\n");
  EXPECT_EQ(platform::Serial_Device_Path(3), "/dev/ttyUSB0");
  EXPECT_EQ(platform::Serial_Device_Path(12), "/dev/Pts/4");
  // A port that is not mapped gets the serial device numbered one lower: COM1 is ttyS0 and COM3 is
  // ttyS2.
  EXPECT_EQ(platform::Serial_Device_Path(1), "/dev/ttyS0");
  Read("server_port=2402\n");  // a reload without the lines forgets them
  EXPECT_EQ(platform::Serial_Device_Path(3), "/dev/ttyS2");
}

// Every settings line that is not taken as written is said, with its file,
// line number and why, in the log (whatever the log level) and on stderr;
// the setting keeps what it had.
struct UnusedLineCase {
  // Becomes the test's name, so it may hold only letters, digits and underscores and must be
  // unique within the table.
  const char* name;
  // An empty text means that the file is not written at all, which leaves its name free for
  // arrange to create a folder there. The same holds for param_txt.
  const char* vnk_conf;
  const char* param_txt;
  const char* said;  // what the report says after the folder; empty: nothing
  // Checked once both files have been read. It takes no argument and looks at the global Settings
  // or the serial port map, and it is also where a case states what a correct file must have set.
  std::function<bool()> kept;
  // Done to the settings folder after the files are written.
  void (*arrange)(const std::filesystem::path& folder) = nullptr;
  // Root reads what nobody may: such a case runs as nobody.
  bool unprivileged = false;
  // GoogleTest finds this function by the type of its argument and prints the case's name with it;
  // otherwise a failure would show the raw bytes of the struct.
  friend void PrintTo(const UnusedLineCase& c, std::ostream* os) { *os << c.name; }
};

// A settings file that is there but is a folder, or that nobody may read.
void Vnk_Conf_Is_A_Folder(const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "Vnk.conf"); }
void Param_Txt_Is_A_Folder(const std::filesystem::path& folder) {
  std::filesystem::create_directory(folder / "param.txt");
}
void Vnk_Conf_Unreadable(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder / "Vnk.conf", std::filesystem::perms::none);
}

// Needs a class apart from EveryKeysRange, because a parameterised fixture has one type of
// parameter and that one takes key names.
class SettingsLinesTest : public SettingsTest, public ::testing::WithParamInterface<UnusedLineCase> {};

// Lays out the files of one case, reads them as the program would, and looks for the report in
// both places where it has to appear. The setting is checked in any event, also when nothing
// should be said.
TEST_P(SettingsLinesTest, SaysEveryLineNotTakenAndKeepsTheSetting) {
  const UnusedLineCase& c = GetParam();
  // Asked before any file is written, and only for cases that need it, since the flag stands first
  // in the condition. A true answer ends the case in this process.
  if (c.unprivileged && testing_support::Ran_Again_As_Nobody()) return;
  // Writing the log does not create a missing folder, so without this the report would reach
  // stderr but no log file.
  std::filesystem::create_directory(dir_ / "G_Data");  // the default data folder
  if (*c.param_txt != '\0') dir_.Write("param.txt", c.param_txt);
  if (*c.vnk_conf != '\0') dir_.Write("Vnk.conf", c.vnk_conf);
  // Comes after the writes, because it may change the rights of a file just written, and before
  // the reads that are to meet the changed state.
  if (c.arrange) c.arrange(dir_.path());
  ::testing::internal::CaptureStderr();
  Read_Param_File();
  ReadConcentratorSettings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = dir_.Read("G_Data/cs_log.txt");
  // A case without a report demands complete silence: any line in the log or on stderr fails it,
  // not only one about the setting under test.
  if (*c.said == '\0') {
    EXPECT_EQ(log, "");
    EXPECT_EQ(err, "");
  } else {
    const std::string line = dir_.path().string() + "/" + c.said;
    // The line end is part of the search, CRLF in the log and LF on stderr, so a report with extra
    // words after the expected text fails. The front is left open because the date and time come
    // before it.
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  }
  EXPECT_TRUE(c.kept());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLinesTest,
    ::testing::Values(
        UnusedLineCase{"vnk_conf_is_a_folder", "", "", "Vnk.conf cannot be read (Is a directory); none of its settings "
                       "is taken", [] { return Settings.log_level == 0; }, Vnk_Conf_Is_A_Folder},
        UnusedLineCase{"param_txt_is_a_folder", "", "", "param.txt cannot be read (Is a directory); none of its "
                       "settings is taken", [] { return Settings.db_name == "Svx_Gate"; }, Param_Txt_Is_A_Folder},
        UnusedLineCase{"vnk_conf_without_read_rights", "log_level = 2\n", "",
                       "Vnk.conf cannot be read (Permission denied); none of its settings is taken",
                       [] { return Settings.log_level == 0; }, Vnk_Conf_Unreadable, true},
        UnusedLineCase{"param_written_as_key_value", "", "db_name = Alias\ndata_path = D:\\Data\nWATCHDOG = yes\n\nallowed_comm_err=5\n",
                       "param.txt line 1: 'db_name = Alias' is a key = value line, but each line of param.txt is a "
                       "value by its position (keys belong in Vnk.conf): not taken, nor the 3 more lines like it",
                       [] {
                         return Settings.db_name == "Svx_Gate" && Settings.data_path.ends_with("/G_Data/") &&
                                Settings.watchdog == 0 && Settings.allowed_comm_err == 3;
                       }},
        UnusedLineCase{"param_one_key_value_line", "", "Alias\nserver = 10.0.0.1\n",
                       "param.txt line 2: 'server = 10.0.0.1' is a key = value line, but each line of param.txt is a "
                       "value by its position (keys belong in Vnk.conf): not taken",
                       [] { return Settings.db_name == "Alias" && Settings.data_path.ends_with("/G_Data/"); }},
        UnusedLineCase{"negative_log_level", "log_level = -1\n", "", "Vnk.conf line 1: log_level: '-1' is not within "
                       "0..4; 0 kept", [] { return Settings.log_level == 0 && Log_Size_Limit() == 1500; }},
        UnusedLineCase{"log_level_above_the_highest", "log_level = 1\nlog_level = 5\n", "",
                       "Vnk.conf line 2: log_level: '5' is not within 0..4; 1 kept",
                       [] { return Settings.log_level == 1 && Log_Size_Limit() == 7000; }},
        // An unknown key names the key it most likely meant, and what that
        // setting holds once the whole file is read.
        UnusedLineCase{"unknown_key", "log_level = 0\nlgo_level = 2\n", "",
                       "Vnk.conf line 2: lgo_level: unknown key (the nearest known key is log_level); log_level is 0 "
                       "(line 1 names it)",
                       [] { return Settings.log_level == 0; }},
        UnusedLineCase{"misspelt_key", "104_sever_port = 2405\n", "",
                       "Vnk.conf line 1: 104_sever_port: unknown key (the nearest known key is 104_server_port); "
                       "104_server_port stays 2404",
                       [] { return Settings.iec104_server_port == 2404; }},
        UnusedLineCase{"misspelt_key_named_right_later", "104_sever_port = 2405\n104_server_port = 2406\n", "",
                       "Vnk.conf line 1: 104_sever_port: unknown key (the nearest known key is 104_server_port); "
                       "104_server_port is 2406 (line 2 names it)",
                       [] { return Settings.iec104_server_port == 2406; }},
        UnusedLineCase{"misspelt_yes_no_key", "wachdog = yes\n", "",
                       "Vnk.conf line 1: wachdog: unknown key (the nearest known key is watchdog); watchdog stays no",
                       [] { return Settings.watchdog == 0; }},
        UnusedLineCase{"key_near_no_known_one", "colour = red\n", "", "Vnk.conf line 1: colour: unknown key",
                       [] { return true; }},
        UnusedLineCase{"number_typo", "104_server_port = 24O5\n", "",
                       "Vnk.conf line 1: 104_server_port: '24O5' is no number; 2404 kept",
                       [] { return Settings.iec104_server_port == 2404; }},
        UnusedLineCase{"number_beyond_its_width", "gprs_port = 70000\n", "",
                       "Vnk.conf line 1: gprs_port: '70000' is not within 1..65535; 2001 kept",
                       [] { return Settings.gprs_port == 2001; }},
        // Ports the system would pick, or the last one.
        UnusedLineCase{"server_port_below_one", "104_server_port = -1\n", "",
                       "Vnk.conf line 1: 104_server_port: '-1' is not within 1..65535; 2404 kept",
                       [] { return Settings.iec104_server_port == 2404; }},
        UnusedLineCase{"server_port_zero", "104_server_port = 0\n", "",
                       "Vnk.conf line 1: 104_server_port: '0' is not within 1..65535; 2404 kept",
                       [] { return Settings.iec104_server_port == 2404; }},
        UnusedLineCase{"negative_count", "allowed_comm_err = -5\n", "",
                       "Vnk.conf line 1: allowed_comm_err: '-5' is not within 0..253; 3 kept",
                       [] { return Settings.allowed_comm_err == 3; }},
        UnusedLineCase{"negative_count_in_param_txt", "", "Alias\nC:\\G_Data\n\n\n-5\n",
                       "param.txt line 5: '-5' is not within 0..253; allowed_comm_err stays 3",
                       [] { return Settings.allowed_comm_err == 3; }},
        UnusedLineCase{"ups_port_beyond_a_com_port_in_param_txt", "", "Alias\nC:\\G_Data\n\n\n\n;\n\n300\n",
                       "param.txt line 8: '300' is not within -255..255; shutdown_port stays 0",
                       [] { return Settings.shutdown_port == 0; }},
        // The server would send about one ASDU a second or two.
        UnusedLineCase{"server_k_of_none", "104_server_max_unacknowledged_k = 0\n", "",
                       "Vnk.conf line 1: 104_server_max_unacknowledged_k: '0' is not within 1..32767; 12 kept",
                       [] { return Settings.iec104_server_max_unacknowledged_k == 12; }},
        UnusedLineCase{"server_k_beyond_the_sequence_numbers", "104_server_max_unacknowledged_k = 40000\n", "",
                       "Vnk.conf line 1: 104_server_max_unacknowledged_k: '40000' is not within 1..32767; 12 kept",
                       [] { return Settings.iec104_server_max_unacknowledged_k == 12; }},
        UnusedLineCase{"server_w_above_k",
                       "104_server_max_unacknowledged_k = 8\n104_server_max_message_count_difference_104 = 10\n", "",
                       "Vnk.conf line 2: 104_server_max_message_count_difference_104: 10 is above k "
                       "(104_server_max_unacknowledged_k 8); IEC 60870-5-104 has w at most k; 6 taken",
                       [] {
                         // k is accepted as 8, so a w of 10 breaks the rule that w is at most k.
                         // The larger w is dropped and 6 stands, which fits below 8; k is left
                         // alone.
                         return Settings.iec104_server_max_message_count_difference_104 == 6 &&
                                Settings.iec104_server_max_unacknowledged_k == 8;
                       }},
        UnusedLineCase{"server_k_below_the_default_w", "104_server_max_unacknowledged_k = 4\n", "",
                       "Vnk.conf line 1: 104_server_max_unacknowledged_k: 4 is below w "
                       "(104_server_max_message_count_difference_104 6); IEC 60870-5-104 has w at most k; w taken as 4",
                       [] {
                         // Only k is given, and the w of 6 that was not in the file is too large
                         // for it. Here w gives way and comes down to 4, and the report names the
                         // line that set k, as there is no line for w.
                         return Settings.iec104_server_max_message_count_difference_104 == 4 &&
                                Settings.iec104_server_max_unacknowledged_k == 4;
                       }},
        UnusedLineCase{"server_w_equal_to_k",
                       "104_server_max_unacknowledged_k = 8\n104_server_max_message_count_difference_104 = 8\n", "",
                       "", [] { return Settings.iec104_server_max_message_count_difference_104 == 8; }},
        UnusedLineCase{"link_test_period_of_none", "test_message_period_104 = 0\n", "",
                       "Vnk.conf line 1: test_message_period_104: '0' is not within 1..172800; 60 kept",
                       [] { return Settings.Timer_Sets_104[1].test_message_period_104 == 60; }},
        UnusedLineCase{"server_link_test_period_of_none", "104_server_test_message_period_104 = 0\n", "",
                       "Vnk.conf line 1: 104_server_test_message_period_104: '0' is not within 1..172800; 60 kept",
                       [] { return Settings.iec104_server_test_message_period_104 == 60; }},
        UnusedLineCase{"t1_beyond_the_standard", "3s_test_answer_timeout_104 = 300\n", "",
                       "Vnk.conf line 1: 3s_test_answer_timeout_104: '300' is not within 1..255; 15 kept",
                       [] { return Settings.Timer_Sets_104[3].test_answer_timeout_104 == 15; }},
        UnusedLineCase{"minute_past_the_hour", "gi_time_sending_minute = 75\n", "",
                       "Vnk.conf line 1: gi_time_sending_minute: '75' is not within 0..59; 5 kept",
                       [] { return Settings.gi_time_sending_minute == 5; }},
        UnusedLineCase{"colour_of_more_than_three_octets", "ok_color = $1000000\n", "",
                       "Vnk.conf line 1: ok_color: '$1000000' is not within 0..16777215; 65280 kept",
                       [] { return Settings.ok_color == 0xFF00; }},
        // No upper server is called at a name; the link stays off.
        UnusedLineCase{"server_address_in_words", "server_ip = upper-server\n", "",
                       "Vnk.conf line 1: server_ip: 'upper-server' is not an IPv4 address such as 192.168.1.10; "
                       "127.0.0.1 kept",
                       [] { return Settings.server_ip == "127.0.0.1" && Settings.Server_Link_Configured == 0; }},
        UnusedLineCase{"partner_address_past_255", "mirror_ip = 10.0.0.256\n", "",
                       "Vnk.conf line 1: mirror_ip: '10.0.0.256' is not an IPv4 address such as 192.168.1.10; "
                       "0.0.0.0 kept",
                       [] { return Settings.mirror_ip == "0.0.0.0"; }},
        UnusedLineCase{"character_set_of_another_word", "charset = baltic\n", "",
                       "Vnk.conf line 1: charset: 'baltic' is not one of baltic_charset; the fonts keep their "
                       "character set",
                       [] { return Settings.charset.empty(); }},
        UnusedLineCase{"negative_ups_port", "shutdown_port = -2\n", "", "",
                       [] { return static_cast<int16_t>(Settings.shutdown_port) == -2; }},
        UnusedLineCase{"word_of_another_key", "watchdog = reset\n", "",
                       "Vnk.conf line 1: watchdog: 'reset' is not one of yes/no/true/false/on/off/1/0; watchdog "
                       "stays off",
                       [] { return Settings.watchdog == 0; }},
        UnusedLineCase{"misspelt_word", "power_control = sytemd\n", "",
                       "Vnk.conf line 1: power_control: 'sytemd' is not one of log/systemd; log kept",
                       [] { return Settings.power_control == "log"; }},
        UnusedLineCase{"yes_no_typo", "port_failure_causes_restart = ja\n", "",
                       "Vnk.conf line 1: port_failure_causes_restart: 'ja' is not one of yes/no/true/false/on/off/1/0; "
                       "port_failure_causes_restart stays on",
                       [] { return Settings.port_failure_causes_restart == 1; }},
        UnusedLineCase{"line_without_equals", "# a comment\n\nlog_level 1\n", "",
                       "Vnk.conf line 3: 'log_level 1' has no '='; ignored", [] { return Settings.log_level == 0; }},
        UnusedLineCase{"key_without_value", "server_port =  # none\n", "",
                       "Vnk.conf line 1: server_port: no value; ignored", [] { return Settings.server_port == 2402; }},
        UnusedLineCase{"com_port_zero", "com0 = /dev/ttyUSB0\n", "", "Vnk.conf line 1: com0: no such COM port (1..255)",
                       [] { return platform::Serial_Device_Path(1) == "/dev/ttyS0"; }},
        UnusedLineCase{"byte_order_mark_is_read_past", "\xEF\xBB\xBFlog_level = 1\n", "", "",
                       [] { return Settings.log_level == 1; }},
        UnusedLineCase{"crlf_lines", "log_level = 2\r\nwatchdog = true\r\n", "", "",
                       [] { return Settings.log_level == 2 && Settings.watchdog == 1; }},
        UnusedLineCase{"line_numbers_count_past_a_mark_and_crlf", "\xEF\xBB\xBF# site\r\nwatchdog = an\r\n", "",
                       "Vnk.conf line 2: watchdog: 'an' is not one of yes/no/true/false/on/off/1/0; watchdog stays off",
                       [] { return Settings.watchdog == 0; }},
        UnusedLineCase{"yes_no_words_of_the_guide", "watchdog = YES\ntc_logging = On\ncourier_events = 0\n", "", "",
                       [] { return Settings.watchdog == 1 && Settings.tc_logging == 1 && Settings.courier_events == 0; }},
        UnusedLineCase{"highest_log_level", "log_level = 4\n", "", "",
                       [] { return Settings.log_level == 4 && Log_Size_Limit() == 15000; }},
        UnusedLineCase{"missing_files_are_no_mistake", "", "", "", [] { return Settings.db_name == "Svx_Gate"; }},
        UnusedLineCase{"param_number_typo", "", "Alias\nC:\\G_Data\n\n\nx3\n",
                       "param.txt line 5: 'x3' is no number; allowed_comm_err stays 3",
                       [] { return Settings.allowed_comm_err == 3; }},
        UnusedLineCase{"param_word_in_lower_case", "", "Alias\nC:\\G_Data\nreset\n",
                       "param.txt line 3: 'reset' is not RESET; failure_command unchanged",
                       [] { return Settings.failure_command == 1; }},
        UnusedLineCase{"param_line_beyond_ten", "", "A\nC:\\G_Data\n\n\n\n;\n\n\n\n\nextra\n",
                       "param.txt line 11: param.txt has 10 lines; 'extra' ignored",
                       [] { return Settings.db_name == "A"; }},
        UnusedLineCase{"param_byte_order_mark", "", "\xEF\xBB\xBF" "Alias\r\nC:\\G_Data\r\nRESET\r\n", "",
                       [] { return Settings.db_name == "Alias"; }}),
    [](const ::testing::TestParamInfo<UnusedLineCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AFileReadAgainUnchangedSaysNothingNew) {
  std::filesystem::create_directory(dir_ / "G_Data");
  Read("lgo_level = 1\n");
  // The same text a second time: the mistake has been reported already, so the log must not grow
  // by another report.
  Read("lgo_level = 1\n");
  const std::string log = dir_.Read("G_Data/cs_log.txt");
  // The first and the last place where the text is found are the same when it was written once.
  EXPECT_EQ(log.find("lgo_level"), log.rfind("lgo_level")) << log;
  Read("lgo_level = 1\nlog_level = 1\n");  // edited, the mistake left in
  // The changed file is reported afresh although the faulty line is the same. The log is only
  // added to, so the earlier report keeps its position and a new one must lie further on.
  EXPECT_NE(dir_.Read("G_Data/cs_log.txt").rfind("lgo_level"), log.find("lgo_level"));
}

// The level sets how much the program logs, never whether a settings
// mistake is said.
TEST_F(SettingsTest, AMistakeIsSaidAtEveryLogLevel) {
  std::filesystem::create_directory(dir_ / "G_Data");
  // The part of the report that does not depend on the level. It serves for counting, while the
  // full line with the level in it is looked for on stderr.
  const std::string said_line = (dir_ / "Vnk.conf").string() + " line 2: lgo_level: unknown key";
  for (int level = 0; level <= Max_Log_Level; ++level) {
    const std::string line = said_line + " (the nearest known key is log_level); log_level is " +
                             std::to_string(level) + " (line 1 names it)";
    ::testing::internal::CaptureStderr();
    Read("log_level = " + std::to_string(level) + "\nlgo_level = 1\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Settings.log_level, level);
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << level << ": " << err;
    const std::string log = dir_.Read("G_Data/cs_log.txt");
    size_t said = 0;
    for (size_t at = log.find(said_line); at != std::string::npos; at = log.find(said_line, at + 1)) ++said;
    // The log is kept through the loop and each round adds one report, so after level 2 there must
    // be 3.
    EXPECT_EQ(said, static_cast<size_t>(level + 1)) << log;
  }
}

// An unreadable file read again, still unreadable, says nothing new; made
// readable, its settings are taken.
TEST_F(SettingsTest, AnUnreadableFileIsSaidOnceAndTakenOnceReadable) {
  std::filesystem::create_directory(dir_ / "G_Data");
  // A folder in the file's place cannot be read as a file even by root, so this test does not have
  // to run as another user.
  std::filesystem::create_directory(dir_ / "Vnk.conf");
  // The empty text leaves the folder where it is, so both reads meet the same unreadable name.
  Read("");
  Read("");
  const std::string log = dir_.Read("G_Data/cs_log.txt");
  EXPECT_NE(log.find("Vnk.conf cannot be read"), std::string::npos) << log;
  EXPECT_EQ(log.find("Vnk.conf cannot be read"), log.rfind("Vnk.conf cannot be read")) << log;
  // The folder must go first, because Read is about to write a file with the same name.
  std::filesystem::remove(dir_ / "Vnk.conf");
  Read("log_level = 1\n");
  EXPECT_EQ(Settings.log_level, 1);
}

// A byte-order mark before data_path: the log still goes to that folder.
TEST_F(SettingsTest, DataPathOnTheFirstLineAfterAByteOrderMark) {
  std::filesystem::create_directory(dir_ / "Logs");
  // The literal is split after the mark because a hexadecimal escape takes in every hex digit that
  // follows, and the d of data_path is one.
  Read("\xEF\xBB\xBF" "data_path = " + (dir_ / "Logs").string() + "\r\nlgo_level = 1\r\n");
  EXPECT_EQ(Settings.data_path, (dir_ / "Logs").string() + "/");
  EXPECT_NE(dir_.Read("Logs/cs_log.txt").find("Vnk.conf line 2: lgo_level: unknown key"), std::string::npos);
}

// A NUL byte in a line of either file: every path ends there for the
// system, so a data_path holding one put the log into a file named by the
// text before it. The line is refused and said; the folder stays.
TEST_F(SettingsTest, ALineHoldingANulByteIsRefusedAndSaid) {
  std::filesystem::create_directory(dir_ / "G_Data");
  std::filesystem::create_directory(dir_ / "Logs");
  // Built with a length, since a NUL inside a plain literal would end the text when it is turned
  // into a string and the rest of the line would be lost.
  const std::string nul(1, '\0');
  // Both files carry the NUL in their folder line, and the text before it names a folder that
  // exists, so a path cut short there would be usable and the mistake would go unnoticed.
  Read("log_level = 1\ndata_path = " + (dir_ / "Logs").string() + nul + "x/\n",
       "Alias\n" + (dir_ / "Logs").string() + nul + "y\n");
  EXPECT_EQ(Settings.data_path, Under_Root("G_Data/"));
  // Only the line with the NUL is refused; the line before it in the same file is still taken.
  EXPECT_EQ(Settings.log_level, 1);
  const std::string log = dir_.Read("G_Data/cs_log.txt");
  // The bad line is the second in both files, so one text serves for the two reports, with only
  // the file name changed.
  for (const char* file : {"param.txt", "Vnk.conf"})
    EXPECT_NE(log.find(Under_Root(file) + " line 2: the line holds a NUL byte, which is no character of a setting; "
                                         "ignored\r\n"),
              std::string::npos)
        << log;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Logs" / "cs_log.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Logs.txt"));
}

}  // namespace
}  // namespace conc
