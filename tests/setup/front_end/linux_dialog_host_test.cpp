// The configurator program as the host of the Linux settings dialogs: each
// host call reaches its place (the configuration, the Conf panel, the
// change mark, the port table, the window's prompts), and the Conf
// editor's typed text is committed before a save and refreshed after a
// rebuild.

#include <memory>
#include <string>
#include <vector>

#include "front_end_fixture.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/time_zones.h"
#include "setup/linux_dialogs/conf_tree.h"

namespace setup {
namespace {

// The window's tables and its Conf panel as the program reaches them: the
// panel is a real one over the program, every call recorded.
class ConfPanelGrids final : public TConfiguratorGrids {
 public:
  void RefreshLinuxConf() override {
    calls.emplace_back("conf refresh");
    if (Frame) Frame->Refresh();
  }
  void CommitLinuxConfEdits() override {
    calls.push_back(std::string("conf commit") + (Watched.empty() || !std::filesystem::exists(Watched) ? "" : " after save"));
    if (Frame) Frame->CommitEdits();
  }
  TLinuxConfFrame* LinuxConfFrame() override { return Frame.get(); }
  void RepaintGridRow(TGrid grid, int row) override {
    calls.push_back("repaint " + std::to_string(static_cast<int>(grid)) + " row " + std::to_string(row));
  }
  std::vector<std::string> calls;
  std::unique_ptr<TLinuxConfFrame> Frame;
  // A file whose existence each commit notes.
  std::string Watched;
};

class LinuxHostTest : public FrontEndTest {
 protected:
  LinuxHostTest() : saved_(InstalledSetupDataParts()) { Install_Linux_Conf_Link(); }
  ~LinuxHostTest() override {
    grids_.Frame.reset();
    program_.reset();
    InstallMainFormMaker({});
    InstallSetupDataParts(saved_);
  }
  void Adjust(TConfiguratorProgram::TServices& s) override { s.Grids = &grids_; }
  // The program for `product` with its Conf panel built.
  TConfiguratorProgram& OpenWithPanel(std::string_view product) {
    grids_.Frame.reset();
    TConfiguratorProgram& p = Open(product);
    grids_.Frame = std::make_unique<TLinuxConfFrame>(p, TConfTreeDialogs{});
    grids_.Frame->BuildTree();
    grids_.calls.clear();
    return p;
  }
  // Types `to` over `from` in the panel's editor showing `key`.
  void Type(const std::string& key, const std::string& from, const std::string& to) {
    TLinuxConfFrame& f = *grids_.Frame;
    f.SelectNode(f.FindElement(key));
    std::string text = f.EditorText;
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << key << " holds no " << from;
    f.EditorChanged(text.replace(at, from.size(), to));
  }

  TSetupDataParts saved_;
  ConfPanelGrids grids_;
};

TEST_F(LinuxHostTest, EachHostCallReachesItsPlace) {
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  TLinuxDialogHost& host = p;
  EXPECT_EQ(&host.CurrentSetupData(), p.SetupData.get());
  auto* link = dynamic_cast<TLinuxConfRootLink*>(p.SetupData->LinuxConf());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(&host.CurrentLinuxConf(), &link->Root());

  host.CommitConfEdits();
  host.RefreshConfTree();
  // The port dialogs name the port; its row in the port table is one more.
  host.RepaintPortRow(2);
  EXPECT_EQ(grids_.calls, (std::vector<std::string>{"conf commit", "conf refresh", "repaint 1 row 3"}));

  ASSERT_FALSE(p.Modified);
  const int32_t count = p.ChangeCount;
  host.MarkConfigurationChanged();
  EXPECT_TRUE(p.Modified);
  EXPECT_EQ(p.ChangeCount, count + 1);
  EXPECT_TRUE(view_.Title.ends_with(" *")) << view_.Title;

  // The accessors answer the window's program and its Conf panel.
  InstallMainFormMaker([this] { return program_.get(); });
  EXPECT_EQ(CurrentLinuxConfFrame(), grids_.Frame.get());
  EXPECT_EQ(&CurrentSetupData(), p.SetupData.get());
}

// The dialogs' questions go to the window's prompts with their caption and
// text; the answer is the index of the button. A box closed without an
// answer goes back to the dialog, which drops nothing.
struct AskCase {
  const char* name;
  std::vector<std::string> buttons;
  std::vector<platform::TPromptAnswer> answers;
  int expected;
  platform::TPromptButtons shown;
};

class LinuxHostAskTest : public LinuxHostTest, public testing::WithParamInterface<AskCase> {};

TEST_P(LinuxHostAskTest, AnswersTheIndexOfTheButton) {
  const AskCase& c = GetParam();
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  prompts_.prompts.clear();
  prompts_.prompt_answers.assign(c.answers.begin(), c.answers.end());
  EXPECT_EQ(static_cast<TLinuxDialogHost&>(p).Ask("IPsec", "These tunnels are incomplete", c.buttons), c.expected);
  ASSERT_EQ(prompts_.prompts.size(), 1u);
  EXPECT_EQ(prompts_.prompts[0].Caption, "IPsec");
  EXPECT_EQ(prompts_.prompts[0].Text, "These tunnels are incomplete");
  EXPECT_EQ(prompts_.prompts[0].Buttons, c.shown);
}

using A = platform::TPromptAnswer;
using B = platform::TPromptButtons;
INSTANTIATE_TEST_SUITE_P(
    Buttons, LinuxHostAskTest,
    testing::Values(AskCase{"remove", RemoveOrGoBackButtons(), {A::Ok}, 0, B::Ok_Cancel},
                    AskCase{"go_back", RemoveOrGoBackButtons(), {A::Cancel}, 1, B::Ok_Cancel},
                    AskCase{"closed", OkOrGoBackButtons(), {}, 1, B::Ok_Cancel},
                    AskCase{"notice", {"OK"}, {}, 0, B::Ok},
                    AskCase{"three_last", {"a", "b", "c"}, {A::Cancel}, 2, B::Yes_No_Cancel}),
    [](const testing::TestParamInfo<AskCase>& i) { return std::string(i.param.name); });

// Ctrl+S pressed while the Conf editor has the focus: the typed text is
// committed before the file is written, whatever the file's kind, so the
// general settings written with it carry the typed address and the
// archive carries the typed file.
TEST_F(LinuxHostTest, ASaveCommitsTheConfEditorFirst) {
  for (const auto& [name, kind] : {std::pair{"typed.bin", FileKindBin}, std::pair{"typed.tar.xz", FileKindTarXz}}) {
    TConfiguratorProgram& p = OpenWithPanel("QBK-C");
    Type("S40network", "192.168.0.111/24", "10.1.2.3/16");
    ASSERT_TRUE(p.Modified) << "typing marks the configuration changed";
    p.CurrentFileName = File(name);
    p.CurrentFileKind = kind;
    grids_.Watched = p.CurrentFileName;
    p.Save();
    ASSERT_FALSE(grids_.calls.empty()) << name;
    EXPECT_EQ(grids_.calls.front(), "conf commit") << name;
    EXPECT_TRUE(std::filesystem::exists(p.CurrentFileName)) << name;
    EXPECT_FALSE(p.Modified) << name;
    EXPECT_EQ(p.SetupData->General->InterfaceIp, "10.1.2.3") << name;
    EXPECT_FALSE(grids_.Frame->Current()->Edited) << name;
  }
  // Read back into the defaults: the address came through the archive.
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  ASSERT_EQ(p.SetupData->LinuxConf()->GetEth0Address(), "192.168.0.111");
  ASSERT_TRUE(p.OpenFileByName(File("typed.tar.xz"), true, false));
  EXPECT_EQ(p.SetupData->LinuxConf()->GetEth0Address(), "10.1.2.3");
}

// Open commits the typed text into the configuration it belongs to before
// the next one is read, and the rebuild shows the files of the new one:
// the editor's old text can never land in the opened configuration.
TEST_F(LinuxHostTest, OpeningAFileCommitsThenRefreshesThePanel) {
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  p.CurrentFileName = File("first.tar.xz");
  p.CurrentFileKind = FileKindTarXz;
  ASSERT_TRUE(p.SaveConfiguration());
  Type("hostname", "qbk-gw", "typed-name");
  grids_.calls.clear();
  prompts_.prompt_answers = {A::No};  // do not save the typed name
  prompts_.answers = {File("first.tar.xz")};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Open, FileKindAny)};
  p.Open();
  ASSERT_EQ(p.CurrentFileName, File("first.tar.xz"));
  ASSERT_GE(grids_.calls.size(), 2u);
  EXPECT_EQ(grids_.calls.front(), "conf commit");
  EXPECT_NE(std::find(grids_.calls.begin(), grids_.calls.end(), "conf refresh"), grids_.calls.end());
  EXPECT_EQ(p.LinuxRoot()->Network->Hostname, "qbk-gw");
  TLinuxConfFrame& f = *grids_.Frame;
  EXPECT_EQ(f.Current(), f.FindElement("hostname"));
  EXPECT_EQ(f.EditorText, "qbk-gw\r\n");
  EXPECT_FALSE(f.Current()->Edited);
  // Leaving the editor now commits nothing old.
  f.CommitEdits();
  EXPECT_EQ(p.LinuxRoot()->Network->Hostname, "qbk-gw");
}

// A product without Linux settings has no Conf panel to keep in step.
TEST_F(LinuxHostTest, ARebuildRefreshesThePanelOnlyForLinuxProducts) {
  TConfiguratorProgram& q = OpenWithPanel("QBK-C");
  q.BuildGrids();
  EXPECT_EQ(grids_.calls, (std::vector<std::string>{"conf refresh", "conf commit"}));
  TConfiguratorProgram& p = OpenWithPanel("QB2/Lyv");
  p.BuildGrids();
  p.Save();
  EXPECT_EQ(grids_.calls, std::vector<std::string>{});
}

// New brings the defaults with the L2TP files generated from the current
// ports, as after any port change.
TEST_F(LinuxHostTest, NewGeneratesTheL2tpFiles) {
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  p.LinuxRoot()->L2TP->XL2tpdConfFile->SetText("stale");
  p.New();
  const std::string text = p.LinuxRoot()->L2TP->XL2tpdConfFile->GetText();
  EXPECT_TRUE(text.starts_with("[global]")) << text;
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// The link dialogs the window opens (port IP settings, time settings)
// work on its Linux configuration and the program-wide zone list: a port
// dialog's OK regenerates the L2TP files and refreshes the Conf panel.
TEST_F(LinuxHostTest, TheLinkDialogsWorkOnTheWindowsLinuxConfiguration) {
  TConfiguratorProgram& p = OpenWithPanel("QBK-C");
  TLinkDialogHost host = p.LinkDialogHost();
  EXPECT_EQ(host.SetupData, p.SetupData.get());
  EXPECT_EQ(host.LinuxConf, p.LinuxRoot());
  EXPECT_EQ(host.Zones, &GlobalTimeZoneList());
  EXPECT_EQ(host.Prompts, &p.Prompts());
  p.LinuxRoot()->L2TP->XL2tpdConfFile->SetText("stale");
  ASSERT_TRUE(host.GenerateL2TPFiles);
  host.GenerateL2TPFiles();
  EXPECT_TRUE(p.LinuxRoot()->L2TP->XL2tpdConfFile->GetText().starts_with("[global]"));
  host.RefreshLinuxConf();
  EXPECT_EQ(grids_.calls, std::vector<std::string>{"conf refresh"});
  host.Changed();
  EXPECT_TRUE(p.Modified);
}

}  // namespace
}  // namespace setup
