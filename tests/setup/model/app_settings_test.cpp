#include "setup/model/app_settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "setup/model/setup_utils.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A program folder and a temporary folder of the test's own.
class AppSettingsTest : public testing::Test {
 protected:
  AppSettingsTest() {
    fs::create_directory(dir_ / "app");
    fs::create_directory(dir_ / "tmp");
  }
  TSettingsEnvironment Environment(std::vector<std::string> args = {}) const {
    return {(dir_ / "app").string(), (dir_ / "tmp").string() + "/", "/opt/vnk/vnk", std::move(args), {}};
  }
  std::string App() const { return (dir_ / "app").string(); }
  std::string Tmp() const { return (dir_ / "tmp").string() + "/"; }
  void WriteIni(std::string_view text) const { dir_.Write("app/concSetup.ini", text); }
  std::string MakeFile(const std::string& name) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    dir_.Write(name, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TempDir dir_;
};

TEST_F(AppSettingsTest, WithoutIniFileEveryDefaultHolds) {
  TSettings settings(Environment());
  settings.LoadIni();
  settings.ResolveFolders();

  const TZupCommunicationIni& c = settings.Communication;
  EXPECT_EQ(c.ASDUAddress, 1);
  EXPECT_EQ(c.ASDUAddressLength, 2);
  EXPECT_EQ(c.BaudRate, 9600);
  EXPECT_EQ(c.CommunicationDelay, 1);
  EXPECT_EQ(c.FlowControl, "None");
  EXPECT_EQ(c.LinkAddress, 1);
  EXPECT_EQ(c.NetworkIEC, 101);
  EXPECT_EQ(c.NetworkIP, "");
  EXPECT_EQ(c.NetworkPort, 2404);
  EXPECT_EQ(c.ObjectAddressLength, 2);
  EXPECT_EQ(c.Parity, "None");
  EXPECT_EQ(c.PortNumber, 1);
  EXPECT_FALSE(c.QB4USBInterface);
  EXPECT_FALSE(c.UseNetwork);
  EXPECT_TRUE(c.UseSerial);

  const TZupOptionsIni& o = settings.Options;
  EXPECT_EQ(o.AutoSaveInterval, 0);
  EXPECT_FALSE(o.BackupEnabled);
  EXPECT_EQ(o.TempFolder, "$TEMP/KovrimZup/");
  EXPECT_EQ(o.BackupFolder, "$TEMP/KovrimZup/backup/");
  EXPECT_EQ(o.TemplateFolder, "$APP/templates/");
  EXPECT_EQ(o.ListSeparator, o.DecimalSeparator == ',' ? ';' : ',');

  EXPECT_EQ(settings.AppFolder, App());
  EXPECT_EQ(settings.IniFileName, App() + "/concSetup.ini");
  EXPECT_EQ(settings.WindowsTempFolder, Tmp());
  // "$TEMP" stands for the folder with its separator: the doubled one stays.
  EXPECT_EQ(settings.TempFolder, Tmp() + "/KovrimZup/");
  EXPECT_EQ(settings.BackupFolder, Tmp() + "/KovrimZup/backup/");
  EXPECT_EQ(settings.TemplateFolder, App() + "/templates/");
  EXPECT_TRUE(settings.ToolMd5List.empty());
  EXPECT_EQ(settings.GetAttachmentText(), "");
  EXPECT_EQ(settings.CommandLine.SshUser, "kovrim");
}

TEST_F(AppSettingsTest, IniValuesAndFolderOptionsAreTaken) {
  WriteIni(
      "[Communication]\r\nBaudRate=19200\r\nUseSerial=False\r\nNetworkIP=10.0.0.9\r\n"
      "[Options]\r\nTempFolder=$TEMP/work/\r\nBackupFolder=/srv/backup/$TEMP\r\nTemplateFolder=$APP/t/$APP\r\n"
      "AutoSaveInterval=5\r\nBackupEnabled=1\r\nDecimalSeparator=,\r\nListSeparator= ;\r\n");
  TSettings settings(Environment());
  settings.LoadIni();
  settings.ResolveFolders();
  EXPECT_EQ(settings.Communication.BaudRate, 19200);
  EXPECT_FALSE(settings.Communication.UseSerial);
  EXPECT_EQ(settings.Communication.NetworkIP, "10.0.0.9");
  EXPECT_EQ(settings.Options.AutoSaveInterval, 5);
  EXPECT_TRUE(settings.Options.BackupEnabled);
  EXPECT_EQ(settings.Options.DecimalSeparator, ',');
  EXPECT_EQ(settings.Options.ListSeparator, ';');
  EXPECT_EQ(settings.TempFolder, Tmp() + "/work/");
  EXPECT_EQ(settings.BackupFolder, "/srv/backup/" + Tmp());
  // Only the first "$APP" is replaced, in that letter case only.
  EXPECT_EQ(settings.TemplateFolder, App() + "/t/$APP");
  EXPECT_EQ(settings.ExpandFolder("$temp/x"), "$temp/x");
}

TEST_F(AppSettingsTest, SavingOptionsKeepsTheRestOfTheFile) {
  const std::string before = "[Communication]\r\nBaudRate=19200\r\n[Options]\r\npscp=/usr/local/bin/pscp\r\n";
  WriteIni(before);
  TSettings settings(Environment());
  settings.LoadIni();
  settings.Options.AutoSaveInterval = 10;
  ASSERT_TRUE(settings.Options.Save());
  const std::string after = dir_.Read("app/concSetup.ini");
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_NE(after.find("AutoSaveInterval=10\r\n"), std::string::npos);
  EXPECT_EQ(platform::Ini_File(dir_ / "app/concSetup.ini").Read_String("Communication", "BaudRate", ""), "19200");
}

TEST_F(AppSettingsTest, IniPathWinsOverProgramFolderCopyWhichWinsOverSystemTool) {
  const std::string configured = MakeFile("elsewhere/my-pscp");
  const std::string program_copy = MakeFile("app/pscp");
  TSettings settings(Environment());

  WriteIni("[Options]\r\npscp=" + configured + "\r\n");
  EXPECT_EQ(settings.ResolveToolPath("pscp"), configured);

  WriteIni("[Options]\r\npscp=" + (dir_ / "missing").string() + "\r\n");
  EXPECT_EQ(settings.ResolveToolPath("pscp"), program_copy);

  fs::remove(program_copy);
  const std::string program_exe = MakeFile("app/pscp.exe");
  EXPECT_EQ(settings.ResolveToolPath("pscp"), program_exe);

  fs::remove(program_exe);
  EXPECT_EQ(settings.ResolveToolPath("pscp"), "/usr/bin/pscp");
}

// The system's own tools resolve, and each is a working program.
TEST_F(AppSettingsTest, ToolsResolveToTheSystemsWorkingPrograms) {
  TSettings settings(Environment());
  settings.LoadIni();
  settings.ResolveFolders();
  for (const auto& [path, probe] : {std::pair{settings.PlinkPath, " -V"}, std::pair{settings.PscpPath, " -V"},
                                    std::pair{settings.A7zPath, " i"}}) {
    ASSERT_TRUE(fs::path(path).is_absolute()) << path;
    const std::string command = path + probe + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  EXPECT_EQ(fs::path(settings.A7zPath).filename(), "7zz");
}

TEST_F(AppSettingsTest, WithEmptyTempFolderAMissingToolIsLookedForInTheWorkFolder) {
  WriteIni("[Options]\r\nTempFolder=\r\n");
  TSettings settings(Environment());
  settings.LoadIni();
  settings.ResolveFolders();
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", (dir_ / "nothing").c_str(), 1);
  const std::string resolved = settings.ResolveToolPath("plink");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(settings.TempFolder, "");
  EXPECT_EQ(resolved, GetWorkFolder(settings) + "plink");
  EXPECT_EQ(GetWorkFolder(settings), GetWindowsTempPath() + "Kovrim/");
}

TEST_F(AppSettingsTest, ProgramAndMachineFacts) {
  TSettingsEnvironment environment = Environment();
  environment.ExeName = fs::read_symlink("/proc/self/exe").string();
  TSettings settings(environment);
  EXPECT_TRUE(std::regex_match(settings.ExeVersion, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << settings.ExeVersion;
  EXPECT_EQ(settings.GetExeVersion(), settings.ExeVersion);
  EXPECT_EQ(settings.GetFileVersion("/bin/sh"), "");

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(settings.ComputerName, host);
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(settings.UserName, user->pw_name);
}

TEST_F(AppSettingsTest, CommandLineIsParsedAtCreation) {
  TSettings settings(Environment({"--ssh-ip", "10.1.1.1", "--dev"}));
  EXPECT_EQ(settings.CommandLine.SshIp, "10.1.1.1");
  EXPECT_TRUE(settings.CommandLine.Dev);
}

TEST(AppSettings, IsOneObjectMadeOnFirstUse) {
  TSettings& first = AppSettings();
  EXPECT_EQ(&first, &AppSettings());
  EXPECT_EQ(first.AppFolder, fs::current_path().string());
  EXPECT_FALSE(first.PscpPath.empty());
}

}  // namespace
}  // namespace setup
