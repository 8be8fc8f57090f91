// Qt's own messages leave stderr, the journal, to the program: from log
// level 2 they are in the log, below it nowhere; critical ones still go
// to stderr.

#include "app/qt/qt_messages.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "support/temp_dir.h"

namespace conc {
namespace {

// The message handler is one for the whole process, so the previous one is kept in before_ and put
// back after each test.
class QtMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TConcentratorSettings{};
    Settings.data_path = dir_.path().string() + "/";
    before_ = qInstallMessageHandler(Route_Qt_Message);
  }
  void TearDown() override {
    qInstallMessageHandler(before_);
    Settings = TConcentratorSettings{};
  }
  testing_support::TempDir dir_;
  QtMessageHandler before_ = nullptr;
};

struct QtMessageCase {
  const char* name;
  QtMsgType type;
  uint16_t log_level;
  bool in_log;
  bool on_stderr;
  // Names the case in failure messages, where the test library would otherwise print its raw
  // bytes.
  friend void PrintTo(const QtMessageCase& c, std::ostream* os) { *os << c.name; }
};

class QtMessageRoute : public QtMessagesTest, public ::testing::WithParamInterface<QtMessageCase> {};

TEST_P(QtMessageRoute, KeepsStderrForTheProgram) {
  const QtMessageCase& c = GetParam();
  Settings.log_level = c.log_level;
  ::testing::internal::CaptureStderr();
  const QMessageLogContext context;
  // Calls the route directly, so the table checks it apart from its installation.
  Route_Qt_Message(c.type, context, QStringLiteral("This plugin does not support raise()"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = dir_.Read("cs_log.txt");
  // Comparing the search result with the flag checks absence as well as presence. The leading
  // blanks and the CR LF belong to the expected log line.
  EXPECT_EQ(log.find("  Qt: This plugin does not support raise()\r\n") != std::string::npos, c.in_log) << log;
  EXPECT_EQ(err.find("This plugin does not support raise()") != std::string::npos, c.on_stderr) << err;
}

// The warning rows at levels 1 and 2 stand on either side of the threshold. The case names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, QtMessageRoute,
    ::testing::Values(QtMessageCase{"warning_at_level_0", QtWarningMsg, 0, false, false},
                      QtMessageCase{"warning_at_level_1", QtWarningMsg, 1, false, false},
                      QtMessageCase{"warning_at_level_2", QtWarningMsg, 2, true, false},
                      QtMessageCase{"debug_at_level_4", QtDebugMsg, 4, true, false},
                      QtMessageCase{"info_at_level_0", QtInfoMsg, 0, false, false},
                      QtMessageCase{"critical_at_level_0", QtCriticalMsg, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed, Qt's own qWarning takes the route.
TEST_F(QtMessagesTest, InstalledItTakesQtsWarnings) {
  // SetUp has already installed the route; taking it out first makes sure that only
  // Install_Qt_Message_Route can produce the result.
  qInstallMessageHandler(before_);
  Install_Qt_Message_Route();
  Settings.log_level = 0;
  ::testing::internal::CaptureStderr();
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Raised without installing again: the level counts when a message arrives, not when the route
  // is installed.
  Settings.log_level = 2;
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set");
  EXPECT_NE(dir_.Read("cs_log.txt").find("Qt: QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos);
}

}  // namespace
}  // namespace conc
