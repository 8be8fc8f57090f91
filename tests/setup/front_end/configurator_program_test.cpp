// The configurator window's logic with a recording view: opening per
// product, the layout table, titles, the status bar's error display, the
// warning strip, the keyboard and the screen rules.

#include <gtest/gtest.h>

#include "front_end_fixture.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

using platform::TPromptAnswer;

// Rows pair by index with ProductMenuItems and the loop runs over that table, so a menu item
// added, removed or moved there needs the same change here.
TEST_F(FrontEndTest, EachMenuItemOpensItsProductFromItsDefaults) {
  const std::pair<const char*, uint8_t> expected[] = {{"QB4", 1}, {"QB2/Lyv", 0}, {"QBK", 6},
                                                      {"QB4x", 2}, {"QBK-C", 5}, {"Lyv-A", 3}};
  for (size_t i = 0; i < ProductMenuItems.size(); ++i) {
    TConfiguratorProgram& p = Open(ProductMenuItems[i].Code);
    EXPECT_EQ(p.ProductSettings->GetCodeText(), expected[i].first);
    EXPECT_EQ(p.GetProductCode(), expected[i].second) << ProductMenuItems[i].Caption;
    // A product's defaults bring at least one port but no devices. The caption in the failure
    // message tells which menu item broke, since the loop index is not printed.
    EXPECT_GE(p.SetupData->PortCount(), 1) << ProductMenuItems[i].Caption;
    EXPECT_EQ(p.SetupData->DeviceCount(), 0) << ProductMenuItems[i].Caption;
    EXPECT_FALSE(p.Modified);
    EXPECT_EQ(view_.Panels[0], "OK");
    EXPECT_EQ(view_.Panels[1], "Systems Started Successfully");
  }
  EXPECT_STREQ(ProductMenuItems[1].Caption, "QB2 / Lyv");
  EXPECT_STREQ(ProductMenuItems[3].Caption, "QB4x setup");
}

// Cancel must leave the configuration as it was and make OpenProduct return false. No must throw
// the changes away and go on with the opening.
TEST_F(FrontEndTest, OpeningAModifiedConfigurationAsksToSaveFirst) {
  TConfiguratorProgram& p = Open("QB4");
  // Inserting through the setup data is enough to set Modified; the test makes no confChange call
  // of its own.
  p.SetupData->InsertDevices(-1, false, -1, 1);
  ASSERT_TRUE(p.Modified);
  prompts_.prompt_answers = {TPromptAnswer::Cancel};
  EXPECT_FALSE(p.OpenProduct("QB4"));
  EXPECT_TRUE(Asked(AskSaveText));
  EXPECT_EQ(prompts_.prompts.back().Caption, AskSaveCaption);
  EXPECT_EQ(p.SetupData->DeviceCount(), 1);
  prompts_.prompt_answers = {TPromptAnswer::No};
  // The same product is opened again on purpose: only the device count falling from 1 to 0 tells a
  // fresh load of the defaults from an opening that was skipped.
  EXPECT_TRUE(p.OpenProduct("QB4"));
  EXPECT_EQ(p.SetupData->DeviceCount(), 0);
  EXPECT_FALSE(p.Modified);
}

// The rows are filled by position: name, code, then ten flags in the order declared here, so a
// flag inserted in the middle shifts the meaning of each later value. The name becomes part of the
// test's name, where gtest allows only letters, digits and underscores; that is why it stands
// apart from codes such as "QB2/Lyv" or "QBK-1-B".
struct LayoutCase {
  const char* name;
  const char* code;
  bool com, import_export, ssh, lyv_io, lyv_sheets, conf, qbk_io, formulas, error_info, scd;
};

class ProductLayoutTest : public FrontEndTest, public testing::WithParamInterface<LayoutCase> {};

// The code opened may be a menu code or a longer order code, and the options in an order code
// count. Plain "QBK" has neither the QBKIO nor the Formulas page, while "QBK-1-B" has both;
// "QB4-1-L2-3" gets the layout of QB4x, with no COM tools and with the Conf page, not that of
// "QB4".
TEST_P(ProductLayoutTest, ShowsWhatTheProductHas) {
  const LayoutCase& c = GetParam();
  TConfiguratorProgram& p = Open(c.code);
  const TProductLayout& l = view_.Layout;
  EXPECT_EQ(l.ToolBar(TConfToolBar::COMTools), c.com);
  EXPECT_EQ(l.ToolBar(TConfToolBar::ImportExport), c.import_export);
  EXPECT_EQ(l.ToolBar(TConfToolBar::SSHTools), c.ssh);
  // The Code toolbar is expected wherever the SSH tools are, so one flag checks both. A product
  // that has only one of them would need a flag of its own.
  EXPECT_EQ(l.ToolBar(TConfToolBar::Code), c.ssh);
  EXPECT_EQ(l.Page(TConfPage::LyvIO), c.lyv_io);
  EXPECT_EQ(l.LyvIoModuleSheets, c.lyv_sheets);
  EXPECT_EQ(l.Page(TConfPage::Conf), c.conf);
  EXPECT_EQ(l.Page(TConfPage::QBKIO), c.qbk_io);
  EXPECT_EQ(l.Page(TConfPage::Formulas), c.formulas);
  // The formulas flag stands for three things that go together: the Formulas page, the popup on
  // the objects table and the grouping by device.
  EXPECT_EQ(l.ObjectsPopup, c.formulas);
  EXPECT_EQ(p.GroupByDevice, c.formulas);
  EXPECT_EQ(l.ErrorInformationGroup, c.error_info);
  EXPECT_EQ(l.ScdButtons, c.scd);
  // These pages do not depend on the product, so they have no flag in the table.
  for (TConfPage always : {TConfPage::Ports, TConfPage::Devices, TConfPage::Objects, TConfPage::Status, TConfPage::Log})
    EXPECT_TRUE(l.Page(always));
}

// Conf follows the setup version on QB4 and Lyv-A, whose defaults are of
// version 3.
INSTANTIATE_TEST_SUITE_P(
    Products, ProductLayoutTest,
    testing::Values(LayoutCase{"QB2_Lyv", "QB2/Lyv", true, false, false, true, true, false, false, true, false, false},
                    LayoutCase{"QB4", "QB4", true, true, true, false, false, false, false, true, true, true},
                    LayoutCase{"QB4x", "QB4x", false, true, true, false, false, true, false, true, true, true},
                    LayoutCase{"QBK", "QBK", false, true, true, false, false, true, false, false, true, false},
                    LayoutCase{"QBK_C", "QBK-C", false, true, true, false, false, true, true, true, true, false},
                    LayoutCase{"Lyv_A", "Lyv-A", true, true, true, true, false, false, false, true, true, true},
                    LayoutCase{"QBK0", "QBK0", false, true, true, false, false, true, false, false, true, false},
                    LayoutCase{"QB4_order_code", "QB4-1-L2-3", false, true, true, false, false, true, false, true,
                               true, true},
                    LayoutCase{"QBK_io_option", "QBK-1-B", false, true, true, false, false, true, true, true, true,
                               false}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return i.param.name; });

TEST_F(FrontEndTest, TitleNamesProductHostFileAndChange) {
  TConfiguratorProgram& p = Open("QB2/Lyv");
  // With no file named yet the separator is still written, so the title ends in " - ". The
  // application title carries neither file nor separator.
  EXPECT_EQ(view_.Title, "QB2/Lyv Setup - ");
  EXPECT_EQ(view_.AppTitle, "QB2/Lyv Setup");
  p.UpdateCaption("/x/a.csv");
  // The change mark is a suffix after the file name: confChange adds " *" and confSaved takes it
  // off again without touching the name.
  p.confChange();
  EXPECT_EQ(view_.Title, "QB2/Lyv Setup - /x/a.csv *");
  p.confSaved();
  EXPECT_EQ(view_.Title, "QB2/Lyv Setup - /x/a.csv");
  // Feature 19 puts the device address between product and file. The
  // window asks that device who it is: a loopback address no sshd serves.
  TConfiguratorProgram& q = Open("QBK-C", {"--ssh-ip", "127.0.0.7"}, true);
  q.UpdateCaption("/x/b.tar.xz");
  EXPECT_EQ(view_.Title, "QBK-C Setup - " + q.SSHLink->GetHost() + " - /x/b.tar.xz");
  EXPECT_EQ(view_.AppTitle, "QBK-C - " + q.SSHLink->GetHost());
  q.confChange();
  // Only the last two characters are compared, because the text before the mark was already
  // checked in full above.
  EXPECT_EQ(view_.Title.substr(view_.Title.size() - 2), " *");
  q.FormClose();
  EXPECT_EQ(view_.AppTitle, ClosedApplicationTitle);
}

// No real time passes: the view only records the intervals asked for, and the test calls the timer
// handlers itself. Twenty blinks of 500 ms make up the 10000 ms of the error timer.
TEST_F(FrontEndTest, AnErrorBlinksForTenSecondsAndThenStays) {
  TConfiguratorProgram& p = Open("QB4");
  p.ShowStatus("ERROR", "Port 3 <b>failed</b>");
  EXPECT_EQ(view_.Timers[TConfTimer::Error], 10000);
  EXPECT_EQ(view_.Timers[TConfTimer::ErrorBlink], 500);
  std::vector<std::string> seen;
  for (int tick = 0; tick < 20; ++tick) {
    if (tick == 7) p.ShowStatus("OK", "Saved");  // does not replace the error
    p.errorBlinkTimerTimer();
    seen.push_back(view_.Panels[1]);
  }
  // The first tick hides the text and the next shows it again, so even ticks are blank and odd
  // ticks show the error. The "Saved" sent before tick 7 appears nowhere in the sequence.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? "" : "Port 3 <b>failed</b>") << i;
  EXPECT_EQ(view_.Panels[0], "ERROR");
  // When the error timer runs out, the blink timer is stopped, recorded as interval 0, and the
  // message is left visible. From here on an ordinary status may replace it, as the next "Saved"
  // does.
  p.errorTimerTimer();
  EXPECT_EQ(view_.Timers[TConfTimer::ErrorBlink], 0);
  EXPECT_EQ(view_.Panels[1], "Port 3 <b>failed</b>");
  p.ShowStatus("OK", "Saved");
  EXPECT_EQ(view_.Panels[1], "Saved");
  // "error" in any case reaches the log window.
  p.ShowStatus("Error", "csv reading failed.");
  // Two lines, one for "ERROR" and one for "Error": the "OK" statuses sent in between, and the one
  // from opening, are not logged.
  ASSERT_EQ(p.LogForm.Lines().size(), 2u);
  EXPECT_EQ(p.LogForm.Lines()[0], "07.03.2024 09:05:06: [ERROR] Port 3 <b>failed</b>");
}

// Run_Guarded lets no exception out; its text goes to the status bar instead. Whether the program
// then asks to end depends on the option alone, which the second half shows with the same
// exception and no option.
TEST_F(FrontEndTest, ExitOnErrorClosesAndEndsTheApplication) {
  TConfiguratorProgram& p = Open("QB4", {"--exit-on-error"});
  p.Run_Guarded([] { throw std::runtime_error("broken"); });
  EXPECT_EQ(view_.Panels[1], "broken");
  EXPECT_TRUE(p.ExitRequested);
  TConfiguratorProgram& q = Open("QB4");
  q.Run_Guarded([] { throw std::runtime_error("broken"); });
  EXPECT_FALSE(q.ExitRequested);
}

// An unattended run needs nobody to open the configurator: a read opens
// it for the first product with the SSH tools (the device query names the
// device's own before the read), a write for the product of the file it
// writes, read in; a write without a file to write opens nothing.
TEST_F(FrontEndTest, UnattendedReadOpensTheConfiguratorAtStartUp) {
  // Make builds the program without opening a product, unlike Open, so the first check sees a
  // window that was not yet requested.
  TConfiguratorProgram& p = Make({"--read-ssh"});
  EXPECT_EQ(view_.ShowRequests, 0);
  // An empty message means the opening went through; a refusal carries its reason here.
  EXPECT_EQ(p.OpenForUnattendedTransfer().Message, "");
  EXPECT_EQ(view_.ShowRequests, 1);
  EXPECT_EQ(p.ProductSettings->GetCodeText(), "QB4");
  EXPECT_TRUE(p.ProductSettings->HasFeature(TProductFeature::pfSshLink));
  // Nobody is there: a question gets its cautious answer at once.
  prompts_.prompts.clear();
  // The cautious answer depends on the buttons offered: No where there are only Yes and No, Cancel
  // where Cancel exists. A file choice comes back empty. All three are settled without reaching
  // the test's own prompts.
  EXPECT_EQ(p.Prompts().Ask({"Apply it?", "Apply", platform::TPromptIcon::Question, platform::TPromptButtons::Yes_No}),
            platform::TPromptAnswer::No);
  EXPECT_EQ(p.Prompts().Ask({"Save?", "Save", platform::TPromptIcon::Question, platform::TPromptButtons::Yes_No_Cancel}),
            platform::TPromptAnswer::Cancel);
  EXPECT_FALSE(p.Prompts().Choose_File_To_Open({}));
  EXPECT_TRUE(prompts_.prompts.empty()) << "a person was asked";
}

// The first half makes the file through the ordinary SaveAs path, with the dialog answers laid out
// beforehand. The second half starts from the command line alone.
TEST_F(FrontEndTest, UnattendedWriteOpensTheFileItWritesForItsProduct) {
  {
    TConfiguratorProgram& source = Open("QB4x");
    source.SetupData->InsertDevices(-1, false, -1, 1);
    // The comment marks this device, so that finding it later proves the file was read in and not
    // just its product recognised.
    source.SetupData->GetDevice(source.SetupData->DeviceCount() - 1)->SetComment("the bay to write");
    prompts_.answers = {fs::path(File("qb4x.csv"))};
    // The filter index is looked up by kind because SaveAs is answered with a position in the
    // dialog's filter list, and that position may differ between lists.
    prompts_.filter_answers = {FilterIndexOfKind(source.DialogKinds.Save, FileKindCsv)};
    source.SaveAs();
  }
  TConfiguratorProgram& p = Make({"--write-ssh", "--setup-file", File("qb4x.csv")});
  EXPECT_EQ(p.OpenForUnattendedTransfer().Message, "");
  // The command line names no product, only the file to write.
  EXPECT_EQ(p.ProductSettings->GetCodeText(), "QB4x");
  EXPECT_EQ(p.CurrentFileName, File("qb4x.csv"));
  // An assertion, not an expectation: the next line takes the index count minus one, which would
  // be -1 for an empty setup.
  ASSERT_GE(p.SetupData->DeviceCount(), 1);
  EXPECT_EQ(p.SetupData->GetDevice(p.SetupData->DeviceCount() - 1)->GetComment(), "the bay to write");
}

// Two ways to have nothing to write: no file option at all, and a file option whose path the test
// never creates. Both must give a reason and leave the window unrequested.
TEST_F(FrontEndTest, UnattendedWriteWithoutAFileToWriteOpensNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--write-ssh"},
                                        std::vector<std::string>{"--write-ssh", "--setup-file", File("none.csv")}}) {
    // The recording view outlives a single round, so its count is set back before each program is
    // made.
    view_.ShowRequests = 0;
    TConfiguratorProgram& p = Make(args);
    const std::string refusal = p.OpenForUnattendedTransfer().Message;
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(view_.ShowRequests, 0) << "a product's defaults would be written";
  }
}

// The answer holds the device's reply as name=value lines. The text is compared even when nothing
// is shown, so a row with shown false must have an empty text.
struct WarningCase {
  const char* name;
  const char* product;
  std::vector<std::string> answer;
  bool shown;
  const char* text;
};

class WarningStripTest : public FrontEndTest, public testing::WithParamInterface<WarningCase> {};

// The reply is put straight into the query's result and the status bar refreshed by hand, so no
// device is needed. An empty reply gives no warning, while a reply whose product is not recognised
// does. The order code follows in parentheses when there is one. A device reporting QBK0 is
// accepted by both QBK and QBK-C, but not by QB4x.
TEST_P(WarningStripTest, NamesTheDeviceConnected) {
  const WarningCase& c = GetParam();
  TConfiguratorProgram& p = Open(c.product, {}, true);
  p.SSHLink->Query->DeviceInfo.Assign(c.answer);
  p.RefreshStatusBar();
  EXPECT_EQ(view_.WarningShown, c.shown);
  EXPECT_EQ(view_.Warning, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WarningStripTest,
    testing::Values(
        WarningCase{"same_device", "QB4x", {"product_name=Sarvo-QB4x", "QueryDone=1"}, false, ""},
        WarningCase{"other_product",
                    "QB4x",
                    {"product_name=Sarvo-QBK", "QueryDone=1"},
                    true,
                    "WARNING: QB4x configurer opened, but Device connected is Sarvo-QBK"},
        WarningCase{"other_with_order_code",
                    "QB4x",
                    {"product_name=Sarvo-QBK", "order_code=QBK-1-B"},
                    true,
                    "WARNING: QB4x configurer opened, but Device connected is Sarvo-QBK (QBK-1-B)"},
        WarningCase{"unknown",
                    "QB4x",
                    {"product_name=Other", "QueryDone=1"},
                    true,
                    "WARNING: QB4x configurer opened, but Device connected cant be identified"},
        WarningCase{"no_answer", "QB4x", {}, false, ""},
        WarningCase{"qbk0_on_qbk_c", "QBK-C", {"order_code=QBK0"}, false, ""},
        WarningCase{"qbk0_on_qbk", "QBK", {"order_code=QBK0"}, false, ""},
        WarningCase{"qbk0_on_qb4x",
                    "QB4x",
                    {"product_name=x", "order_code=QBK0"},
                    true,
                    "WARNING: QB4x configurer opened, but Device connected is x (QBK0)"}),
    [](const testing::TestParamInfo<WarningCase>& i) { return i.param.name; });

TEST_F(FrontEndTest, TransferButtonsFollowTheDeviceQuery) {
  TConfiguratorProgram& p = Open("QBK-C", {}, true);
  // Opening alone does not enable the buttons; it takes a finished query.
  EXPECT_FALSE(p.SSHTransferButtonsEnabled);
  // The device answers after the window opened.
  p.SSHLink->Query->DeviceInfo.Assign({"QueryDone=1"});
  // The event is raised by hand after the result is filled in. That order matters, because the
  // handler judges the buttons by what the query holds at that moment.
  p.SSHLink->Query->OnQueryDone(nullptr, "", 0);
  EXPECT_TRUE(p.SSHTransferButtonsEnabled);
  p.SSHLink->Query->DeviceInfo.Assign({});
  // A new query takes the buttons away again, so a transfer cannot start on an earlier device's
  // answer.
  p.SSHLink->Query->OnQueryStarted(nullptr);
  EXPECT_FALSE(p.SSHTransferButtonsEnabled);
}

// The view's link timer runs the device query's timers: a host-key
// question left alone is answered after 5 seconds.
TEST_F(FrontEndTest, TheLinkTimerRunsTheDeviceQuerysTimers) {
  TConfiguratorProgram& p = Open("QBK-C", {}, true);
  TXDevQuery& query = *p.SSHLink->Query;
  // With no query running, the prompt and timer set below are the only pending state, so the
  // change seen later comes from the tick.
  EXPECT_FALSE(query.Active) << "no device named";
  query.PendingPrompt = TXDevQuery::PromptNewKey;
  query.AnswerTimer = {5000, true};
  // 4900 of the 5000 ms have passed, so the question must still stand. The next call uses the
  // default step, which has to cover the remaining 100 ms. Answering also switches the timer off,
  // so it fires once.
  p.LinkTimersTick(4900);
  EXPECT_EQ(query.PendingPrompt, TXDevQuery::PromptNewKey);
  p.LinkTimersTick();
  EXPECT_EQ(query.PendingPrompt, TXDevQuery::PromptNone);
  EXPECT_FALSE(query.AnswerTimer.Enabled);
}

// Letters are collected on key release while Ctrl is down. "D" and "E" are not enough; the
// lower-case "v" completes the word and is stored as "V".
TEST_F(FrontEndTest, CtrlDevShowsTheDebugButtonAndCtrlFTheSearchFooters) {
  TConfiguratorProgram& p = Open("QB4");
  p.KeyDown(true, false);
  EXPECT_TRUE(CtrlHeld);
  for (char c : {'D', 'E'}) p.KeyUp(true, false, c);
  EXPECT_FALSE(view_.DebugButton);
  p.KeyUp(true, false, 'v');
  EXPECT_TRUE(view_.DebugButton);
  EXPECT_EQ(p.TypedLetters, "DEV");
  // Ctrl is reported as already up when F is released, yet the shortcut works because the earlier
  // Ctrl press is still remembered. This release then clears that memory.
  p.KeyUp(false, false, 'f');
  EXPECT_EQ(view_.SearchFooters, 1);
  EXPECT_FALSE(CtrlHeld);
  // A new Ctrl starts a new word; letters without Ctrl count nothing.
  p.KeyDown(true, false);
  EXPECT_EQ(p.TypedLetters, "");
  // Releasing X without Ctrl uses up the remembered press, so the F after it is a plain letter and
  // the footer count stays at 1.
  p.KeyUp(false, false, 'x');
  p.KeyUp(false, false, 'f');
  EXPECT_EQ(view_.SearchFooters, 1);
  // Ctrl and Shift pressed together count as neither, which keeps the Ctrl shortcuts from starting
  // on that combination.
  p.KeyDown(true, true);
  EXPECT_FALSE(p.CtrlHeld);
  EXPECT_FALSE(p.ShiftHeld);
  p.KeyUp(false, false, 0, TConfKey::Escape);
  EXPECT_EQ(view_.CloseRequests, 1);
}

// 648 is nine tenths of the screen height 720. On a screen 735 high the same 700 stays, although
// nine tenths would be 661: the height is cut only when too little is left over, and 20 is too
// little while 35 is enough. Width has no such margin and is simply limited to the screen, 1200
// becoming 1024.
TEST(ConfiguratorScreen, TallOrWideWindowsFitTheScreen) {
  EXPECT_EQ(TConfiguratorProgram::FitToScreen({800, 700}, {1024, 720}), (TWindowSize{800, 648}));
  EXPECT_EQ(TConfiguratorProgram::FitToScreen({800, 700}, {1024, 735}), (TWindowSize{800, 700}));
  EXPECT_EQ(TConfiguratorProgram::FitToScreen({1200, 500}, {1024, 768}), (TWindowSize{1024, 500}));
}

TEST_F(FrontEndTest, ProgressPanelNeverGrowsBeyond200) {
  TConfiguratorProgram& p = Open("QB4");
  EXPECT_FALSE(p.ProgressPanelShown);
  // The frame asks for 260, above the limit, so the panel must open at 200 and not at the
  // preferred height.
  p.Frame_ProgressInfo1.PreferredHeight = 260;
  p.ShowProgressPanel();
  EXPECT_TRUE(p.ProgressPanelShown);
  EXPECT_EQ(p.PanelInfoHeight, 200);
  EXPECT_EQ(p.SplitterMoved(150), 150);
  // Switched on by hand so that hiding has a running timer to stop. The hidden panel keeps a
  // height of 1, not 0.
  p.Frame_ProgressInfo1.Steps.TimerEnabled = true;
  p.HideProgressPanel();
  EXPECT_EQ(p.PanelInfoHeight, 1);
  EXPECT_FALSE(p.Frame_ProgressInfo1.Steps.TimerEnabled);
}

TEST_F(FrontEndTest, AccessorsReachTheWindowMadeOnFirstUse) {
  Open("QB4");
  // The maker hands out the program the fixture already holds, so ownership stays with program_.
  // Installing it calls nothing: ExistingMainForm still reports none until CurrentMainForm asks
  // for the window.
  InstallMainFormMaker([this] { return program_.get(); });
  EXPECT_EQ(ExistingMainForm(), nullptr);
  EXPECT_EQ(&CurrentMainForm(), program_.get());
  EXPECT_EQ(&CurrentSetupData(), program_->SetupData.get());
  MarkConfigurationChanged();
  MarkConfigurationChanged();
  EXPECT_EQ(ConfigurationChangeCount(), 2);
  EXPECT_TRUE(program_->EverChanged);
  program_.reset();
  // Destroying the program also withdraws it from the accessors, so they do not hand out a
  // dangling pointer.
  EXPECT_EQ(ExistingMainForm(), nullptr);
  // The installed maker is shared state and captures this fixture. It has to be emptied before the
  // test ends, or a later caller would run it on a destroyed object.
  InstallMainFormMaker({});
}

// The concentrator's redirection window asks this for its controller:
// nothing before the window exists (and asking does not make it), then
// the number typed for the last serial read or write.
TEST_F(FrontEndTest, TheTypedControllerNumberComesFromAnExistingWindowOnly) {
  int made = 0;
  Open("QB4");
  InstallMainFormMaker([this, &made] {
    ++made;
    return program_.get();
  });
  EXPECT_EQ(TypedControllerNumber(), "");
  EXPECT_EQ(made, 0);
  // CurrentMainForm is what runs the maker here. After that TypedControllerNumber has a window to
  // read from, until program_ is reset and it returns to the empty string.
  CurrentMainForm().ControllerNumber = "12";
  EXPECT_EQ(TypedControllerNumber(), "12");
  program_.reset();
  EXPECT_EQ(TypedControllerNumber(), "");
  InstallMainFormMaker({});
}

TEST_F(FrontEndTest, StartUpFollowsTheOptionsAndTheCommandLine) {
  TConfiguratorProgram& p = Open("QB4", {"--dev"});
  EXPECT_TRUE(view_.DebugButton);
  // Without an interval in the settings the auto-save timer is recorded as 0, that is, off.
  EXPECT_EQ(view_.Timers[TConfTimer::AutoSave], 0);
  EXPECT_EQ(p.SetupData->General->DisableGwXmlGeneration, 1);
  EXPECT_TRUE(p.XmlGenerationDisabledChecked);
  EXPECT_TRUE(std::filesystem::is_directory(settings_->BackupFolder));
  // The interval is given in minutes and the timer in milliseconds: 2 becomes 120000. The file is
  // written before the second Open because the settings are taken up when a program is opened.
  dir_.Write("app/concSetup.ini", "[Options]\r\nAutoSaveInterval=2\r\n");
  Open("QB4");
  EXPECT_EQ(view_.Timers[TConfTimer::AutoSave], 120000);
}

TEST_F(FrontEndTest, TheConfPageFollowsTheSetupVersion) {
  TConfiguratorProgram& p = Open("QB4");
  EXPECT_FALSE(view_.Layout.Page(TConfPage::Conf));
  // Changing the version in the setup data is enough; the layout follows without the test asking
  // the window to refresh, and it follows back again as well.
  p.SetupData->General->SetSetupVer(4);
  EXPECT_TRUE(p.ProductSettings->SetupVer4);
  EXPECT_TRUE(view_.Layout.Page(TConfPage::Conf));
  p.SetupData->General->SetSetupVer(3);
  EXPECT_FALSE(view_.Layout.Page(TConfPage::Conf));
}

// Records what the window's tables are asked to do.
class RecordingGrids final : public TConfiguratorGrids {
 public:
  bool FillGrid(TGrid grid, TGWSetupData&, TProgressUpdater& progress) override {
    // Adding one half before the cast rounds to the nearest percent. A float such as 0.35 times
    // 100 may land just under 35, and the cast alone would cut it to 34.
    calls.push_back("fill " + std::to_string(static_cast<int>(grid)) + " at " +
                    std::to_string(static_cast<int>(progress.Progress * 100 + 0.5f)));
    return false;
  }
  bool LoadIoFrame(bool qbk, TGWSetupData&) override {
    calls.push_back(qbk ? "qbk io" : "lyv io");
    return false;
  }
  void RefreshStatusPage() override { calls.push_back("status"); }
  void ScrollIntoView(TGrid grid, int col, int row) override {
    calls.push_back("scroll " + std::to_string(static_cast<int>(grid)) + " " + std::to_string(col) + "," +
                    std::to_string(row));
  }
  void ApplyDeviceNodes(TGWSetupData&) override { calls.push_back("nodes"); }
  void RefreshLinuxConf() override { calls.push_back("conf refresh"); }
  void CommitLinuxConfEdits() override { calls.push_back("conf commit"); }
  std::vector<std::string> calls;
};

class GridSeamTest : public FrontEndTest {
 protected:
  // The table recorder is put among the services before the program is built from them, so calls
  // made during opening are recorded too. Tests therefore clear the list before the step they look
  // at.
  void Adjust(TConfiguratorProgram::TServices& s) override { s.Grids = &grids_; }
  RecordingGrids grids_;
};

TEST_F(GridSeamTest, BuildGridsFillsEachTableAtItsProgressPoint) {
  TConfiguratorProgram& p = Open("QB2/Lyv");
  grids_.calls.clear();
  p.BuildGrids();
  // The whole sequence is compared, so both the order of the tables and the progress reached
  // before each one are fixed: 5, 20, 35 and 75 percent.
  EXPECT_EQ(grids_.calls, (std::vector<std::string>{"fill 1 at 5", "fill 2 at 20", "fill 3 at 35", "fill 4 at 75",
                                                    "lyv io", "status", "nodes"}));
  EXPECT_FALSE(p.Progress->IsRunning());
  grids_.calls.clear();
  // A port change rebuilds the port table and scrolls to the changed
  // column, row 1.
  p.SetupData->InsertPorts(-1, -1, 1);
  // Stops the test if the count is off, since the lines below index into the list. The column in
  // the scroll call is left open; only table 1 and row 1 are fixed.
  ASSERT_EQ(grids_.calls.size(), 4u);
  EXPECT_EQ(grids_.calls[0], "fill 1 at 5");
  EXPECT_TRUE(grids_.calls[2].starts_with("scroll 1 ") && grids_.calls[2].ends_with(",1")) << grids_.calls[2];
  EXPECT_EQ(grids_.calls[3], "status");
  EXPECT_TRUE(p.Modified);
}

TEST(LogForm, KeepsTheNewest500Lines) {
  platform::FakeClock clock({2025, 1, 3, 2, 8, 30, 0, 0});
  TLogFormModel log(&clock);
  for (int i = 0; i < 503; ++i) log.AddLine("ERROR", "line " + std::to_string(i));
  ASSERT_EQ(log.Lines().size(), 500u);
  EXPECT_EQ(log.Lines().front(), "02.01.2025 08:30:00: [ERROR] line 3");
  EXPECT_EQ(log.Lines().back(), "02.01.2025 08:30:00: [ERROR] line 502");
}

// Accepts the request for help and keeps the path, so a test can check which file would be opened.
class HelpView final : public RecordingView {
 public:
  bool Open_Help(const std::string& file) override {
    opened = file;
    return true;
  }
  std::string opened;
};

TEST_F(FrontEndTest, HelpIsRefusedWithoutTheHelpFile) {
  TConfiguratorProgram& p = Open("QB4");
  EXPECT_FALSE(p.FormHelp());
  // A second program is wired by hand because the fixture's uses another view. The view and
  // services are declared before it and so outlive it.
  HelpView help;
  TConfiguratorProgram::TServices services;
  services.Prompts = &prompts_;
  services.View = &help;
  services.Settings = settings_.get();
  TConfiguratorProgram q(std::move(services));
  q.FormCreate();
  // The file is written only after FormCreate, so its presence has to be checked when help is
  // asked for, not once at creation.
  dir_.Write("app/zupHelp.chm", "help");
  EXPECT_TRUE(q.FormHelp());
  EXPECT_EQ(help.opened, (dir_ / "app/zupHelp.chm").string());
}

// The archive's events are raised by hand, with no archive read or written. The handlers tell
// failure from success by the archive's progress: still running after a load or save means it did
// not finish. The Conf frame's edits are committed before a save, and the frame is refreshed after
// a load, even a failed one.
TEST_F(GridSeamTest, TheArchiveEventsReachTheConfFrame) {
  TConfiguratorProgram& p = Open("QBK-C");
  grids_.calls.clear();
  TFileFormat& archive = *p.SetupData->TarXzFormat;
  archive.FileEvents->OnBeforeSave(archive);
  archive.Progress.Start();  // a load that did not finish
  archive.FileEvents->OnAfterLoad(archive);
  EXPECT_EQ(grids_.calls, (std::vector<std::string>{"conf commit", "conf refresh"}));
  EXPECT_EQ(view_.Panels[0], "Error");
  EXPECT_EQ(view_.Panels[1], "tar.xz reading failed.");
  // With the progress finished, the save counts as successful and reports nothing, so the earlier
  // reading error stays in the panel.
  archive.Progress.Finish();
  archive.FileEvents->OnAfterSave(archive);
  EXPECT_EQ(view_.Panels[1], "tar.xz reading failed.");
  // Running again, the same event now reports a failed write. A new error replaces the one
  // displayed, unlike an "OK" status, which has to wait.
  archive.Progress.Start();
  archive.FileEvents->OnAfterSave(archive);
  EXPECT_EQ(view_.Panels[1], "tar.xz writing failed.");
}

}  // namespace
}  // namespace setup
