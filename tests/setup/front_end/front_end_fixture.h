/*
 * Builds the program under test on fakes and keeps what it tells its window for the tests to read.
 * The FrontEndTest constructor installs the file formats and creates the folders. Make then loads
 * the settings, points the services at the fixture's prompts, view and clock, lets a derived test
 * change them in Adjust, and runs FormCreate; Open goes on to open a product. The services carry
 * plain pointers into the fixture, so the program has to be destroyed before the objects it was
 * given.
 */
#pragma once
// A configurator program as the window makes it, in a folder of the
// test's own, with a recording view and answering prompts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/gui_invoker.h"
#include "platform/user_prompts.h"
#include "setup/formats/binary_setup_format.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/setup_archive.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/front_end/configurator_program.h"
#include "setup/model/app_settings.h"
#include "support/temp_dir.h"

namespace setup {

// Calls that set a state overwrite their field, so a test sees the last value; requests such as
// closing or quitting are counted, so a repeated one shows.
class RecordingView : public TConfiguratorView {
 public:
  void Show_Layout(const TProductLayout& layout) override { Layout = layout; }
  void Set_Caption(const std::string& title, const std::string& application) override {
    Title = title;
    AppTitle = application;
  }
  void Set_Status_Panel(int panel, const std::string& text) override { Panels[panel] = text; }
  void Set_Timer(TConfTimer timer, int interval_ms) override { Timers[timer] = interval_ms; }
  void Show_Warning(bool shown, const std::string& text) override {
    WarningShown = shown;
    Warning = text;
  }
  void Set_Debug_Button_Visible(bool visible) override { DebugButton = visible; }
  void Show_Search_Footers() override { ++SearchFooters; }
  void Show_Load_Errors(bool shown) override { LoadErrorsShown = shown; }
  void Close_Window() override { ++CloseRequests; }
  void Show_Window() override { ++ShowRequests; }
  void Quit_Application(int exit_status) override {
    ++QuitRequests;
    ExitStatus = exit_status;
  }

  TProductLayout Layout;
  std::string Title, AppTitle, Warning;
  std::map<int, std::string> Panels;
  std::map<TConfTimer, int> Timers;
  bool WarningShown = false;
  bool DebugButton = false;
  int SearchFooters = 0;
  bool LoadErrorsShown = false;
  int CloseRequests = 0;
  int ShowRequests = 0;
  int QuitRequests = 0;
  // Stays -1 until a quit, which tells an exit status of 0 from no quit at all.
  int ExitStatus = -1;
};

class FrontEndTest : public testing::Test {
 protected:
  FrontEndTest() {
    InstallSetupCsvFormat();
    InstallSetupBinFormat();
    InstallSetupArchiveFormat();
    InstallDeviceXmlConf();
    std::filesystem::create_directories(dir_ / "app/templates");
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::create_directories(dir_ / "files");
  }
  // Members of a derived test are already destroyed when this runs. A test that lends the program
  // its own objects must reset program_ in its own destructor, as LinuxHostTest does for its
  // grids.
  ~FrontEndTest() override { program_.reset(); }

  TSettingsEnvironment Environment(std::vector<std::string> args = {}) const {
    return {(dir_ / "app").string(), (dir_ / "tmp").string() + "/", "/opt/vnk/vnk", std::move(args), {}};
  }

  // The window's program, made and opened for `product`.
  TConfiguratorProgram& Open(std::string_view product, std::vector<std::string> args = {}, bool with_link = false) {
    Make(std::move(args), with_link);
    // EXPECT rather than ASSERT, which needs a function returning void: a failed open is reported
    // and the program is still returned.
    EXPECT_TRUE(program_->OpenProduct(product));
    return *program_;
  }
  // The window's program as made, before any product is opened.
  TConfiguratorProgram& Make(std::vector<std::string> args = {}, bool with_link = false) {
    // The old program goes first because it points at the settings replaced below.
    program_.reset();
    // Looked up here because the arguments are moved away on the next line.
    const bool names_device = std::find(args.begin(), args.end(), "--ssh-ip") != args.end();
    settings_ = std::make_unique<TSettings>(Environment(std::move(args)));
    // A window with a link asks its device who it is at once: the tests
    // name their device, so no tool reaches for the maker's default address.
    if (with_link && !names_device) settings_->CommandLine.SshIp.clear();
    settings_->LoadIni();
    // Set after LoadIni, so the separators are the same whatever the loaded settings say.
    settings_->Options.ListSeparator = ';';
    settings_->Options.DecimalSeparator = ',';
    settings_->ResolveFolders();
    TConfiguratorProgram::TServices services;
    services.Prompts = &prompts_;
    services.View = &view_;
    services.Settings = settings_.get();
    services.Clock = &clock_;
    if (with_link) services.Gui = &gui_;
    // Called when the services are filled in and before they are moved into the program, so an
    // override can replace any of them.
    Adjust(services);
    program_ = std::make_unique<TConfiguratorProgram>(std::move(services));
    program_->FormCreate();
    return *program_;
  }
  virtual void Adjust(TConfiguratorProgram::TServices&) {}

  std::string File(std::string_view name) const { return (dir_ / "files" / name).string(); }
  std::string Bytes(const std::string& path) const {
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Finds part of a prompt's text; message boxes are recorded apart, in prompts_.boxes, and are
  // not searched.
  bool Asked(std::string_view text) const {
    for (const auto& p : prompts_.prompts)
      if (p.Text.find(text) != std::string::npos) return true;
    return false;
  }

  testing_support::TempDir dir_;
  platform::Fake_User_Prompts prompts_;
  RecordingView view_;
  platform::FakeClock clock_{{2024, 3, 4, 7, 9, 5, 6, 0}};
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TSettings> settings_;
  // Declared last and so destroyed first, ahead of the settings, clock, view and prompts it points
  // to.
  std::unique_ptr<TConfiguratorProgram> program_;
};

}  // namespace setup
