// The device query's shell lines byte for byte, its marker, how the
// answer is cut out of the runner's output and what the window reads of
// it (model, version), from recorded answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui_invoker.h"
#include "setup/device_link/device_query.h"
#include "setup/model/setup_utils.h"

namespace setup {
namespace {

// Checks the text side of the device query without a device. A marker goes into the script,
// TQueryAnswer cuts the lines between the two DEVICEDATA lines out of the output, and
// TLinuxDeviceInfo reads model, version and completeness from those lines. Separately,
// TXDevQuery::ProcessOutput watches the log lines of its current runner and holds the reason for a
// failed login until a session channel opens. Output is fed in pieces that may break in the middle
// of a line, so the order of the pieces matters.
TEST(DeviceQueryScript, IsTheOneShellLineByteForByte) {
  EXPECT_EQ(BuildQueryScript("TestAB"),
            "echo TestAB;echo \"DEVICEDATABEGIN\";type /usr/local/bin/sarvo/dynmotd_zup >/dev/null 2>&1 && { echo "
            "\"dynmotd_zup=1\";/usr/local/bin/sarvo/dynmotd_zup; } || { echo \"dynmotd_zup=0\";echo "
            "\"version=$(cat /usr/local/etc/sarvo/version)\"; };type md5sum >/dev/null 2>&1 && echo \"md5sum=1\" "
            "|| echo \"md5sum=0\";echo \"MAC=$(cat /sys/class/net/eth0/address)\";echo \"QueryDone=TestAB\";echo "
            "\"DEVICEDATAEND\";sleep 2");
  // The counter rises before the echo, so n from 0 to 119 gives 120 echoes. At 50 seconds apart
  // they span 6000 seconds, or 100 minutes, and each gap fits inside the ninety seconds for which
  // an echo keeps the device alive.
  EXPECT_EQ(BuildKeepAliveScript("TestAB"),
            "let n=0;while (test $n -lt 120); do let n+=1; echo TestAB; sleep 50; done;");
}

// The marker depends on nothing but the time value, so two calls within the same millisecond give
// the same marker.
TEST(DeviceQueryMarker, IsTestAndTheUpperCaseMd5OfTheWholeMilliseconds) {
  // 2 January 1900 12:00 = 3.5 days = 302,400,000 ms.
  const std::string marker = QueryMarker(3.5);
  EXPECT_EQ(marker, "Test" + StringMD5Hex("302400000"));
  // Four letters of "Test" and 32 hex digits. The search below starts at index 4 because the
  // lower-case letters of the prefix are outside the permitted set.
  ASSERT_EQ(marker.size(), 36u);
  EXPECT_EQ(marker.find_first_not_of("0123456789ABCDEF", 4), std::string::npos);
  // Fractions of a millisecond are cut, not rounded.
  EXPECT_EQ(QueryMarker(3.5 + 0.9 / 86400000.0), marker);
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> pieces;  // as the runner relays them
  std::vector<std::string> answer;
};

class QueryAnswerCut : public ::testing::TestWithParam<AnswerCase> {};

// Pieces go in one after another without regard to line ends, so TQueryAnswer has to hold an
// unfinished line until the next piece completes it.
TEST_P(QueryAnswerCut, KeepsOnlyTheLinesBetweenTheMarkerLines) {
  TQueryAnswer answer;
  // The marker is handed over before any output because it supplies the first kept line,
  // "QueryStart=TestM", which takes the place of the begin line.
  answer.Reset("TestM");
  for (const std::string& piece : GetParam().pieces) answer.AddOutputText(piece);
  // Releases a last line that never got its line end; without this call the "x=1" of
  // unfinished_last_line would be missing.
  answer.Finish();
  EXPECT_EQ(answer.Lines(), GetParam().answer);
}

// plink's command line as the runner echoes it. Both marker words occur in it, but within a longer
// line, so it must neither open nor close the answer; a plain substring search would start the cut
// here.
const std::string Echo = "plink -v -l u h \"echo TestM;echo \"DEVICEDATABEGIN\";...;echo \"DEVICEDATAEND\";sleep 2\"\n";

// A begin line without an end still yields what followed it, as in unfinished_last_line. An end
// line that comes first spoils the answer: in end_before_begin even "y=2" is dropped. The carriage
// returns of whole_answer do not reach the kept lines.
INSTANTIATE_TEST_SUITE_P(
    Recorded, QueryAnswerCut,
    ::testing::Values(
        AnswerCase{"whole_answer",
                   {Echo, "TestM\r\nDEVICEDATABEGIN\r\ndynmotd_zup=0\r\nversion=\r\nmd5sum=1\r\nMAC=\r\n"
                          "QueryDone=TestM\r\nDEVICEDATAEND\r\n"},
                   {"QueryStart=TestM", "dynmotd_zup=0", "version=", "md5sum=1", "MAC=", "QueryDone=TestM"}},
        AnswerCase{"marker_line_split_across_pieces",
                   {"DEVICEDATA", "BEGIN\nhostname=gw1\nDEVICEDA", "TAEND\nafter=1\n"},
                   {"QueryStart=TestM", "hostname=gw1"}},
        AnswerCase{"no_markers", {"hostname=gw1\nversion=2\n"}, {}},
        AnswerCase{"echoed_command_line_alone", {Echo}, {}},
        AnswerCase{"end_before_begin", {"DEVICEDATAEND\nx=1\nDEVICEDATABEGIN\ny=2\n"}, {}},
        AnswerCase{"markers_are_case_sensitive", {"devicedatabegin\nx=1\ndevicedataend\n"}, {}},
        AnswerCase{"unfinished_last_line", {"DEVICEDATABEGIN\nx=1"}, {"QueryStart=TestM", "x=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InfoCase {
  const char* name;
  std::vector<std::string> lines;
  std::string type_name;
  std::string version;
  bool done;
};

class DeviceInfoRead : public ::testing::TestWithParam<InfoCase> {};

// The type name has two forms of "no model": it is empty while the answer is incomplete and
// "Unknown" once a complete answer names no known product.
TEST_P(DeviceInfoRead, GivesModelVersionAndEnd) {
  TLinuxDeviceInfo info;
  info.Assign(GetParam().lines);
  EXPECT_EQ(info.GetDeviceTypeName(), GetParam().type_name);
  EXPECT_EQ(info.GetValue(TLinuxDeviceInfo::Version), GetParam().version);
  EXPECT_EQ(info.IsQueryDone(), GetParam().done);
}

// Builds a complete answer around the two fields that decide the model. The version is padded with
// blanks, so each row using this helper also checks trimming: " 4.2.1 " is read as "4.2.1". An
// empty order_code leaves the key present with no value, which must count as no order code.
std::vector<std::string> Dynmotd(const std::string& product, const std::string& order_code) {
  return {"QueryStart=TestM", "dynmotd_zup=1",       "hostname=gw-7",  "version= 4.2.1 ",
          "product_name=" + product, "order_code=" + order_code, "cpu_board=am335x", "md5sum=1",
          "MAC=00:11:22:33:44:55", "QueryDone=TestM"};
}

// An order code is taken as the model; failing that, the product name is looked up with exact
// case, so "Sarvo-QBK" gives "QBK-C" but "Sarvo-qb4x" gives "Unknown". QueryDone has to match
// QueryStart when there is one: TestM against TestOther is not done, while "QueryDone=x" with no
// start line is. For a repeated key the first line counts, so version 1.0 beats 2.0.
INSTANTIATE_TEST_SUITE_P(
    Recorded, DeviceInfoRead,
    ::testing::Values(
        InfoCase{"order_code_wins", Dynmotd("Sarvo-QB4", "QB4-2201"), "QB4-2201", "4.2.1", true},
        InfoCase{"qbk", Dynmotd("Sarvo-QBK", ""), "QBK-C", "4.2.1", true},
        InfoCase{"qb4", Dynmotd("Sarvo-QB4", ""), "QB4", "4.2.1", true},
        InfoCase{"qb4x", Dynmotd("Sarvo-QB4x", ""), "QB4x", "4.2.1", true},
        InfoCase{"lyv_a", Dynmotd("Sarvo-Lyv-A", ""), "Lyv-A", "4.2.1", true},
        InfoCase{"lyv_xa", Dynmotd("Sarvo-Lyv-XA", ""), "Lyv-XA", "4.2.1", true},
        InfoCase{"product_name_case_differs", Dynmotd("Sarvo-qb4x", ""), "Unknown", "4.2.1", true},
        InfoCase{"no_dynmotd",
                 {"QueryStart=TestM", "dynmotd_zup=0", "version=3.9", "md5sum=1", "MAC=", "QueryDone=TestM"},
                 "Unknown",
                 "3.9",
                 true},
        InfoCase{"query_done_missing", {"QueryStart=TestM", "dynmotd_zup=0", "version=3.9"}, "", "3.9", false},
        InfoCase{"query_done_of_another_marker",
                 {"QueryStart=TestM", "version=3.9", "QueryDone=TestOther"},
                 "",
                 "3.9",
                 false},
        InfoCase{"duplicated_key_first_wins",
                 {"version=1.0", "version=2.0", "product_name=Sarvo-QB4", "product_name=Sarvo-QBK", "QueryDone=x"},
                 "QB4",
                 "1.0",
                 true},
        InfoCase{"lines_without_equals_skipped",
                 {"garbage", "version", "=", "version=5", "QueryDone=y"},
                 "Unknown",
                 "5",
                 true},
        InfoCase{"empty", {}, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid positions run from 0 to 7, so -1 and 8 are the nearest ones outside; both give an empty
// string.
TEST(DeviceInfoRead, IndexOutsideTheKeyTableIsEmpty) {
  TLinuxDeviceInfo info;
  info.Assign({"version=1"});
  EXPECT_EQ(info.GetValue(-1), "");
  EXPECT_EQ(info.GetValue(8), "");
  // GetValue addresses fields by position, so the ends of the table are pinned: inserting a key in
  // front or behind would shift or extend the positions.
  EXPECT_EQ(TLinuxDeviceInfo::Keys[0], "dynmotd_zup");
  EXPECT_EQ(TLinuxDeviceInfo::Keys[7], "MAC");
}

// What the query says when plink in batch mode could not log in or the
// system refused its connection: the reason, once per run, from the lines
// of the current run only, and nothing once the device answers.
struct RefusalCase {
  const char* name;
  std::vector<std::string> pieces;  // the runner's output as it arrives
  const char* told;     // what OnLoginRefused was told, once; "" never
  const char* refusal;  // LoginRefusal at the end
};

class QueryRefusal : public testing::TestWithParam<RefusalCase> {
 protected:
  // gui_ is declared first because the query and the runner are both constructed with it.
  QueryRefusal() : query_(gui_), runner_(gui_) {
    // This runner is never started. It serves as the sender that ProcessOutput recognises as
    // current, so the recorded text is accepted without any process.
    query_.CurrentRunner = &runner_;
    query_.OnLoginRefused = [this](const void*, std::string_view text, int, const void*) {
      told_.emplace_back(text);
    };
  }
  platform::Queued_Gui_Invoker gui_;
  TXDevQuery query_;
  TDosThread runner_;
  std::vector<std::string> told_;
};

// gui_ is not drained here, so the notice has to reach told_ during the ProcessOutput call itself.
TEST_P(QueryRefusal, NamesWhyTheLoginFailedOnce) {
  for (const std::string& piece : GetParam().pieces) query_.ProcessOutput(&runner_, piece, TaskOutputText, &query_);
  EXPECT_EQ(query_.LoginRefusal, GetParam().refusal);
  // An empty told stands for no call at all, so it becomes an empty list. A list holding one empty
  // string would wrongly accept a call with empty text.
  const std::vector<std::string> expected =
      std::string_view(GetParam().told).empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{GetParam().told};
  EXPECT_EQ(told_, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryRefusal,
    testing::Values(
        // A connection the system refused, with where it went.
        RefusalCase{"connection_refused",
                    {"Looking up host \"127.0.0.1\" for SSH connection\nConnecting to 127.0.0.1 port 40000\nFailed "
                     "to connect to 127.0.0.1: Connection refused\nConnection refused\nFATAL ERROR: Connection ",
                     "refused\n"},
                    "127.0.0.1 port 40000: Connection refused", "127.0.0.1 port 40000: Connection refused"},
        RefusalCase{"refused_before_putty_0_78",
                    {"Connecting to 10.0.0.5 port 22\r\nFATAL ERROR: Network error: Connection refused\r\n"},
                    "10.0.0.5 port 22: Connection refused", "10.0.0.5 port 22: Connection refused"},
        RefusalCase{"no_route_to_host",
                    {"Connecting to 10.0.0.5 port 22\nFATAL ERROR: Network error: No route to host\n"},
                    "10.0.0.5 port 22: No route to host", "10.0.0.5 port 22: No route to host"},
        RefusalCase{"network_unreachable_from_nowhere_said", {"FATAL ERROR: Network is unreachable\n"},
                    "the device: Network is unreachable", "the device: Network is unreachable"},
        // putty-tools 0.78 says a connection it could not begin without a
        // fatal line: the reason follows "Unable to open connection:".
        RefusalCase{"network_unreachable_without_a_fatal_line",
                    {"Looking up host \"10.0.0.5\" for SSH connection\nConnecting to 10.0.0.5 port 22\nFailed to "
                     "connect to 10.0.0.5: Network is unreachable\nUnable to open conn",
                     "ection:\n", "Network is unreachable\n"},
                    "10.0.0.5 port 22: Network is unreachable", "10.0.0.5 port 22: Network is unreachable"},
        RefusalCase{"host_name_not_resolved",
                    {"Looking up host \"gw.invalid\" for SSH connection\r\nUnable to open connection:\r\nName or "
                     "service not known\r\n"},
                    "gw.invalid: Name or service not known", "gw.invalid: Name or service not known"},
        // Nothing answering may still come up: no refusal.
        RefusalCase{"timed_out",
                    {"Connecting to 10.0.0.5 port 22\nFATAL ERROR: Network error: Connection timed out\n"}, "", ""},
        RefusalCase{"password_not_accepted",
                    {"Sent password\r\nAccess denied\r\nConfigured password was not acc",
                     "epted\r\nFATAL ERROR: Configured password was not accepted\r\n"},
                    "Wrong password or username?", "Wrong password or username?"},
        RefusalCase{"no_password",
                    {"Cannot answer interactive prompts in batch mode\nFATAL ERROR: Cannot answer interactive "
                     "prompts in batch mode\n"},
                    "Wrong password or username?", "Wrong password or username?"},
        RefusalCase{"host_key_not_cached",
                    {"The server's ssh-ed25519 key fingerprint is:\n  ssh-ed25519 255 SHA256:x\nConnection "
                     "abandoned.\nFATAL ERROR: Cannot confirm a host key in batch mode\n"},
                    "Host key not cached", "Host key not cached"},
        RefusalCase{"host_key_changed",
                    {"WARNING - POTENTIAL SECURITY BREACH!\nThe server's ssh-ed25519 key fingerprint is:\n  "
                     "ssh-ed25519 255 SHA256:x\nConnection abandoned.\n"},
                    "Host key changed", "Host key changed"},
        RefusalCase{"answered", {"Opened channel for session\r\n"}, "", ""},
        RefusalCase{"a_refusal_the_answer_clears",
                    {"Configured password was not accepted\n", "Opened channel for session\n"},
                    "Wrong password or username?", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of a run that is no longer the current one changes nothing.
TEST(QueryRefusalOfAnOldRun, IsNotTaken) {
  platform::Queued_Gui_Invoker gui;
  TXDevQuery query(gui);
  TDosThread old_runner(gui), current(gui);
  query.CurrentRunner = &current;
  // From the current runner this same line would set "Wrong password or username?", as in the
  // password_not_accepted row; here the sender alone makes the difference.
  query.ProcessOutput(&old_runner, "Configured password was not accepted\n", TaskOutputText, &query);
  EXPECT_EQ(query.LoginRefusal, "");
}

}  // namespace
}  // namespace setup
