// The PLC editor link with a scripted editor started through it: arguments,
// start failures, the process's life, the tool button, and the project going
// out to the editor and coming back.

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "setup/plc_project/plc_editor_link.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tc6_order.h"
#include "xmllint.h"

namespace {

using namespace plc;
using testing_support::Eventually;
using testing_support::TempDir;

// A script run as the editor. The EDITOR_ variables set by the tests steer it, and it sees them
// because a child process inherits the environment, so they must be set before the launch.
const std::string kEditor = std::string(PLC_TEST_DATA) + "/scripted_editor.sh";

std::string Lines_Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Splits at line feeds without keeping them. A final line feed gives no empty last line: a and b
// each followed by one make two lines, just as without the last one, and an empty text makes none.
// Lines_Text ends each line with a feed, so a round trip adds one where the last was absent.
std::vector<std::string> Lines_Of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Without this break npos + 1 would wrap to 0 and the loop would start over.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The project of a configuration: two POUs, one declaring inputs and
// locals, one without an interface; non-ASCII names.
const std::string kProjectText =
    "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\" xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n"
    "  <types>\n"
    "    <dataTypes/>\n"
    "    <pous>\n"
    "      <pou name=\"Verriegelung\" pouType=\"program\">\n"
    "        <interface>\n"
    "          <inputVars><variable name=\"Schalter_\xC3\xB6\"><type><BOOL/></type></variable></inputVars>\n"
    "          <localVars><variable name=\"n\"><type><INT/></type></variable></localVars>\n"
    "        </interface>\n"
    "        <body><ST><xhtml:p><![CDATA[n := n + 1;  (* \xE2\x9C\x93 *)]]></xhtml:p></ST></body>\n"
    "      </pou>\n"
    "      <pou name=\"Leer\" pouType=\"function\"><body><IL><xhtml:p>LD 1</xhtml:p></IL></body></pou>\n"
    "    </pous>\n"
    "  </types>\n"
    "</project>";

// Makes Tick callable, so that a test can poll when it wants instead of waiting for the timer.
class TestLink : public TPLCEditorLink {
 public:
  using TPLCEditorLink::Tick;
};

class PlcEditorLink : public ::testing::Test {
 protected:
  // The timer needs a Qt application object, which keeps references to argc and argv, hence the
  // statics. PlcEditorLinkEnding inherits this function and runs it again for its own suite, so an
  // existing instance is left alone; Qt allows only one at a time. The object stays until the
  // process ends.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "plc_editor_link_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    // Settings left by an earlier test in the same process would otherwise reach this test's
    // editor.
    for (const char* variable : {"EDITOR_RECORD", "EDITOR_WAIT_FOR", "EDITOR_WRITE_FROM", "EDITOR_EXIT"}) {
      ::unsetenv(variable);
    }
    link_.ProjectFile = dir_ / "work" / "project.xml";
    std::filesystem::create_directory(dir_ / "work");
    ::setenv("EDITOR_PROJECT", link_.ProjectFile.c_str(), 1);
    link_.CommandLine = {kEditor, {link_.ProjectFile.string()}};
    link_.Callbacks.ShowInformation = [this](const std::string& text) { shown_.push_back(text); };
    link_.Callbacks.SetEditingLocked = [this](bool locked) { locked_ = locked; };
    link_.Callbacks.LogError = [this](const std::string& text) { logged_.push_back(text); };
    link_.Callbacks.OnEditorEnded = [this] { ++ended_; };
  }

  // Ends an editor still running while the members the callbacks write to exist; they are declared
  // after link_ and so are destroyed before it.
  void TearDown() override { link_.Release(); }

  // Ticks as the timer would until the editor has ended.
  bool Ticked_Until_Ended() {
    return Eventually([&] {
      link_.Tick();
      return ended_ > 0;
    });
  }

  TempDir dir_;
  TestLink link_;
  std::vector<std::string> shown_;
  std::vector<std::string> logged_;
  // Empty until the lock callback is first called, which lets a test tell never locked from
  // unlocked again.
  std::optional<bool> locked_;
  int ended_ = 0;
};

TEST_F(PlcEditorLink, ArgumentsArriveVerbatim) {
  ::setenv("EDITOR_RECORD", (dir_ / "arguments").c_str(), 1);
  // Apart from the long last one, these entries would be changed by a shell: split at blanks,
  // stripped of quotes, expanded or run. They must reach the editor untouched, one argument each.
  const std::vector<std::string> arguments = {
      "with blanks", "\"double\" 'single'", "a;b", "$(touch pwned)", "*", "line\nbreak", std::string(300, 'p')};
  std::string error;
  ASSERT_EQ(link_.Launch({kEditor, arguments}, 1, &error), 0) << error;
  EXPECT_TRUE(link_.PollTimer.isActive());
  EXPECT_EQ(link_.PollTimer.interval(), 1000);
  EXPECT_NE(link_.ProcessInfo.ProcessId, 0);
  ASSERT_TRUE(Eventually([&] { return !link_.IsRunning(); }));
  std::string expected;
  // A character is appended here; a string literal holding just a NUL would add nothing. NUL
  // cannot occur inside an argument, so it separates even the one with a line break.
  for (const auto& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(dir_.Read("arguments"), expected);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(PlcEditorLink, EditorProgramIsFoundAsAbsoluteRelativeOrOnThePath) {
  std::filesystem::create_directories(dir_ / "base" / "editor");
  // copy_file takes the permission bits along, so run is executable, while plain is written
  // without the execute bit.
  std::filesystem::copy_file(kEditor, dir_ / "base" / "editor" / "run");
  dir_.Write("base/editor/plain", "#!/bin/sh\n");
  link_.BaseFolder = dir_ / "base";

  // A relative name with a slash is looked up under BaseFolder, a bare name on the PATH. Existing
  // is not enough: plain cannot be executed, and the last case is a folder.
  const struct {
    std::string program;
    bool present;
  } cases[] = {{kEditor, true},          {"editor/run", true},         {"editor/plain", false},
               {"editor/missing", false}, {"sh", true},                {"no-such-editor-anywhere", false},
               {dir_.path().string(), false}};
  for (const auto& c : cases) {
    link_.CommandLine.Program = c.program;
    EXPECT_EQ(link_.EditorPresent(), c.present) << c.program;
  }
  link_.CommandLine.Program = "editor/missing";
  EXPECT_EQ(link_.EditorProgramPath(), dir_ / "base" / "editor" / "missing");
}

TEST_F(PlcEditorLink, MissingEditorIsNamedAndNothingIsLocked) {
  link_.BaseFolder = dir_ / "base";
  link_.CommandLine.Program = "plcEditor/python/editor";
  link_.Tool_Button();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "Python not found! " + (dir_ / "base" / "plcEditor" / "python" / "editor").string());
  EXPECT_FALSE(locked_.has_value());
}

TEST_F(PlcEditorLink, AnEditorThatCannotBeExecutedIsReportedAndLocksNothing) {
  // The file exists and gets the execute bit, so EditorPresent says yes; the start then fails
  // because the interpreter named on its first line does not exist. The system reports this as No
  // such file, although the script itself is there.
  dir_.Write("broken", "#!/no/such/interpreter\n");
  ::chmod((dir_ / "broken").c_str(), 0755);
  link_.CommandLine.Program = (dir_ / "broken").string();
  link_.After_Load(Lines_Of(kProjectText));
  ASSERT_TRUE(link_.EditorPresent());
  std::string error;
  EXPECT_EQ(link_.Start(&error), -1);
  EXPECT_EQ(error, (dir_ / "broken").string() + ": No such file or directory");
  // The timer runs even after a failed start, so an active timer is no sign of a running editor.
  EXPECT_TRUE(link_.PollTimer.isActive());

  link_.Tool_Button();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "PLC editor could not be started: " + (dir_ / "broken").string() +
                           ": No such file or directory");
  EXPECT_FALSE(locked_.has_value());
  EXPECT_FALSE(link_.IsRunning());
}

TEST_F(PlcEditorLink, KillActsOnlyOnARunningUnreapedEditor) {
  EXPECT_FALSE(link_.IsRunning());
  // In POSIX, kill with pid 0 signals the caller's whole process group, so a ProcessId of 0 must
  // not be passed on.
  EXPECT_EQ(link_.Kill(), 0);  // before any launch: nothing is signalled
  EXPECT_EQ(link_.ProcessInfo.ProcessId, 0);

  ::setenv("EDITOR_WAIT_FOR", (dir_ / "flag").c_str(), 1);
  ASSERT_EQ(link_.Start(), 0);
  EXPECT_TRUE(link_.IsRunning());
  // Kill waits for the editor: it is gone and reaped as soon as the call returns.
  EXPECT_EQ(link_.Kill(), 0);
  EXPECT_FALSE(link_.IsRunning());
  EXPECT_TRUE(link_.ProcessInfo.Reaped);
  // Once reaped its pid may be another process's: nothing is signalled.
  EXPECT_EQ(link_.Kill(), 0);

  ASSERT_EQ(link_.Start(), 0);
  EXPECT_TRUE(link_.IsRunning());
  EXPECT_FALSE(link_.ProcessInfo.Reaped);
  dir_.Write("flag", "");
  EXPECT_TRUE(Eventually([&] { return !link_.IsRunning(); }));
  EXPECT_TRUE(link_.ProcessInfo.Reaped);
}

TEST_F(PlcEditorLink, ToolButtonRefusesASecondEditor) {
  ::setenv("EDITOR_WAIT_FOR", (dir_ / "flag").c_str(), 1);
  link_.After_Load(Lines_Of(kProjectText));
  link_.Tool_Button();
  EXPECT_EQ(locked_, true);
  EXPECT_TRUE(shown_.empty());
  link_.Tool_Button();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "PLCOpen editor is already open.");
  link_.Release();
  EXPECT_FALSE(link_.IsRunning());
}

TEST_F(PlcEditorLink, ProjectFileHasEveryInterfaceEmptiedAndIsReindentedUtf8WithCrLf) {
  link_.After_Load(Lines_Of(kProjectText));
  std::string error;
  ASSERT_TRUE(link_.PrepareProjectFile(&error)) << error;
  const std::string written = dir_.Read("work/project.xml");
  EXPECT_EQ(written.substr(0, 40), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
  // The first two line feeds must each be the second half of a CR LF pair; a lone one would be
  // found earlier than the pair.
  EXPECT_EQ(written.find("\n", 0), written.find("\r\n") + 1);
  EXPECT_EQ(written.find('\n', written.find('\n') + 1), written.find("\r\n", written.find('\n') + 1) + 1);
  EXPECT_NE(written.find("n := n + 1;  (* \xE2\x9C\x93 *)"), std::string::npos);
  const auto file = link_.ProjectFile;
  EXPECT_EQ(plc_testing::Xmllint({"--noout"}, file).status, 0);
  // One interface was emptied, the other added to the POU Leer, which had none.
  EXPECT_EQ(plc_testing::XPath(file, "count(//*[local-name()='pou']/*[local-name()='interface'])"), "2");
  // node() counts text as well, so indenting may not put blanks into an empty interface.
  EXPECT_EQ(plc_testing::XPath(file, "count(//*[local-name()='interface']/node())"), "0");
  // The interface a POU had not is its first child, as the schema wants.
  EXPECT_EQ(plc_testing::XPath(file, "string(//*[local-name()='pou'][2]/*[1]/@*)"), "");
  EXPECT_EQ(plc_testing::XPath(file, "local-name(//*[local-name()='pou'][2]/*[1])"), "interface");
  TProjectResult prepared = LoadProject(file);
  ASSERT_TRUE(prepared) << prepared.Error;
  EXPECT_EQ(plc_testing::Out_Of_Table_Order(prepared.Project), std::vector<std::string>{});
  // The added element must be in the schema's namespace; without it the tag would look right but
  // not belong to the project.
  EXPECT_EQ(plc_testing::XPath(file, "namespace-uri((//*[local-name()='interface'])[2])"),
            "http://www.plcopen.org/xml/tc6_0201");
  EXPECT_EQ(plc_testing::XPath(file, "string(//*[local-name()='ST'])"), "n := n + 1;  (* \xE2\x9C\x93 *)");
}

TEST_F(PlcEditorLink, TheEmptyProjectChangesOnlyInItsIndentation) {
  const std::string empty = platform::Read_File(PLC_DEFAULTS_FILE).value();
  link_.After_Load(Lines_Of(empty));
  std::string error;
  ASSERT_TRUE(link_.PrepareProjectFile(&error)) << error;
  dir_.Write("empty.xml", empty);
  // Blank-only text is dropped and both sides are put in canonical form, so indentation, line ends
  // and quoting do not count.
  EXPECT_EQ(plc_testing::Xmllint({"--noblanks", "--c14n"}, link_.ProjectFile).output,
            plc_testing::Xmllint({"--noblanks", "--c14n"}, dir_ / "empty.xml").output);
}

TEST_F(PlcEditorLink, EndedEditorUnlocksAndItsSavedProjectIsTakenBack) {
  const std::string edited =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">\r\n  <types><pous><pou name=\"Neu\">"
      "<interface><localVars><variable name=\"\xC3\xA4\"><type><INT/></type></variable></localVars></interface>"
      "</pou></pous></types>\r\n  <!-- saved by the editor -->\r\n</project>\r\n";
  dir_.Write("edited.xml", edited);
  ::setenv("EDITOR_WAIT_FOR", (dir_ / "flag").c_str(), 1);
  ::setenv("EDITOR_WRITE_FROM", (dir_ / "edited.xml").c_str(), 1);
  link_.After_Load(Lines_Of(kProjectText));
  link_.Tool_Button();
  ASSERT_EQ(locked_, true);
  link_.Tick();
  EXPECT_EQ(ended_, 0);
  EXPECT_EQ(locked_, true);

  dir_.Write("flag", "");
  ASSERT_TRUE(Ticked_Until_Ended());
  EXPECT_EQ(locked_, false);
  EXPECT_FALSE(link_.PollTimer.isActive());

  std::vector<std::string> text = Lines_Of(kProjectText);
  EXPECT_TRUE(link_.Collect_Project(text));
  // Taken back are the editor's lines as saved, indentation and comment included, without the XML
  // declaration and the carriage returns. The interface stays filled; it is emptied only on the
  // way out.
  EXPECT_EQ(Lines_Text(text),
            "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">\n  <types><pous><pou name=\"Neu\">"
            "<interface><localVars><variable name=\"\xC3\xA4\"><type><INT/></type></variable></localVars></interface>"
            "</pou></pous></types>\n  <!-- saved by the editor -->\n</project>\n");
  EXPECT_TRUE(logged_.empty());
}

struct EndingCase {
  const char* name;
  std::string editor_writes;  // empty: the editor leaves the file alone
  std::string logged;         // what the window's log gets, after the file name
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second Test base.
class PlcEditorLinkEnding : public PlcEditorLink, public ::testing::WithParamInterface<EndingCase> {};

// Collect_Project must refuse and leave the lines alone. In the untouched case the file on disk is
// the prepared one, whose interfaces were emptied; taking it back would lose the declarations.
TEST_P(PlcEditorLinkEnding, KeepsTheConfigurationsTextByteForByte) {
  if (!GetParam().editor_writes.empty()) {
    dir_.Write("edited.xml", GetParam().editor_writes);
    ::setenv("EDITOR_WRITE_FROM", (dir_ / "edited.xml").c_str(), 1);
  }
  const std::vector<std::string> loaded = Lines_Of(kProjectText);
  link_.After_Load(loaded);
  link_.Tool_Button();
  ASSERT_EQ(locked_, true);
  ASSERT_TRUE(Ticked_Until_Ended());
  EXPECT_EQ(locked_, false);
  std::vector<std::string> text = loaded;
  EXPECT_FALSE(link_.Collect_Project(text));
  EXPECT_EQ(text, loaded);
  if (GetParam().logged.empty()) {
    EXPECT_TRUE(logged_.empty());
  } else {
    ASSERT_FALSE(logged_.empty());
    EXPECT_EQ(logged_.back(), "PLC project saved by the editor not taken: " + link_.ProjectFile.string() + ": " +
                                  GetParam().logged);
  }
}

// Column 60 is the last character of the corrupt text, where the input ends with types still open.
INSTANTIATE_TEST_SUITE_P(
    Editors, PlcEditorLinkEnding,
    ::testing::Values(EndingCase{"untouched", "", ""},
                      EndingCase{"corrupt", "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\"><types>",
                                 "line 1, column 60: Start-end tags mismatch"},
                      EndingCase{"not_a_project", "<configuration/>", "Interface not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlcEditorLink, ALoadWithoutOrWithBrokenTextLeavesNoProjectOfAnotherConfiguration) {
  link_.After_Load(Lines_Of(kProjectText));
  ASSERT_TRUE(link_.Project);
  // An empty load drops the previous project silently; the single log entry counted below comes
  // from the broken text.
  link_.After_Load({});
  EXPECT_FALSE(link_.Project);
  EXPECT_TRUE(link_.ProjectLines().empty());

  link_.After_Load(Lines_Of(kProjectText));
  ASSERT_TRUE(link_.Project);
  link_.After_Load({"<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">", "<types>"});
  EXPECT_FALSE(link_.Project);
  ASSERT_EQ(logged_.size(), 1u);
  // Lines are counted as they were handed in. The types tag with its brackets has seven
  // characters, and column 8 is just after it.
  EXPECT_EQ(logged_[0], "PLC project of the configuration not read: line 2, column 8: Start-end tags mismatch");
}

TEST_F(PlcEditorLink, AFailedWriteIsReportedAndStartsNoEditor) {
  ::setenv("EDITOR_RECORD", (dir_ / "arguments").c_str(), 1);
  link_.ProjectFile = dir_ / "missing" / "project.xml";
  // Loading already writes the project file, so the absent folder shows up here first.
  link_.After_Load(Lines_Of(kProjectText));
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("PLC project file not written: ", 0), 0u) << logged_[0];
  std::string error;
  EXPECT_FALSE(link_.SaveProjectFile(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(link_.ProjectFile));

  link_.Tool_Button();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].rfind("PLC editor could not be started: ", 0), 0u) << shown_[0];
  EXPECT_FALSE(locked_.has_value());
  EXPECT_FALSE(link_.IsRunning());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "arguments"));
}

TEST_F(PlcEditorLink, AFifoInPlaceOfTheProjectFileIsRefused) {
  link_.After_Load(Lines_Of(kProjectText));
  // Loading has created a regular file, and mkfifo fails where a name exists.
  std::filesystem::remove(link_.ProjectFile);
  ASSERT_EQ(::mkfifo(link_.ProjectFile.c_str(), 0600), 0);
  std::string error;
  // Opening a FIFO can block until another process opens the other end, so its type has to be
  // noticed.
  EXPECT_FALSE(link_.PrepareProjectFile(&error));
  EXPECT_EQ(error, link_.ProjectFile.string() + ": not a regular file");
}

TEST_F(PlcEditorLink, TheTakenBackTextReadsAgainAsTheSameProject) {
  link_.After_Load(Lines_Of(kProjectText));
  const std::vector<std::string> lines = link_.ProjectLines();
  TestLink again;
  ASSERT_TRUE(again.ParseProjectList(lines));
  EXPECT_EQ(again.Project.XML(), link_.Project.XML());
  // The fixture has no final line feed and Lines_Text adds one. Loading leaves the interfaces in
  // memory filled.
  EXPECT_EQ(Lines_Text(lines), kProjectText + "\n");
}

}  // namespace
