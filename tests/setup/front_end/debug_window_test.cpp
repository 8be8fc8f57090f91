#include "setup/front_end/debug_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "editors_fixture.h"
#include "setup/device_link/process_runner.h"
#include "setup/front_end/template_maker.h"
#include "setup/model/device.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_utils.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

class DebugWindow : public EditorsTest {
 protected:
  ~DebugWindow() override {
    ReleaseDebugTestForm();
    ReleaseTemplateMakerForm();
    InstallDebugServices({});
  }
  TForm_DebugTest& Shown(TDebugServices services = {}) {
    TGWSetupData& s = OpenBound("QB4x", true);
    if (s.DeviceCount() == 0) s.InsertDevices(-1, false, 0, 1);
    s.GetDevice(0)->SetComment("Feeder one");
    services.Gui = &gui_;
    InstallDebugServices(std::move(services));
    ShowDebugWindow();
    return DebugTestForm();
  }
};

TEST_F(DebugWindow, AddressCounterSinglesThenDuplicates) {
  TForm_DebugTest& f = Shown();
  TGWSetupData& s = *program_->SetupData;
  while (s.GetDevice(0)->ObjectCount() < 3) s.InsertObjects(0, nullptr, 0, 1);
  s.GetObject(0, 0)->SetObjAddrUp(7001);
  s.GetObject(0, 1)->SetObjAddrUp(7002);
  s.GetObject(0, 2)->SetObjAddrUp(7002);
  f.ObjAddrUpClick();
  const size_t single = f.Memo.find("7001 - 1\r\n");
  const size_t twice = f.Memo.find("7002 - 2\r\n");
  ASSERT_NE(single, std::string::npos) << f.Memo;
  ASSERT_NE(twice, std::string::npos) << f.Memo;
  EXPECT_LT(single, twice);
  // The reserved address 0 always counts as a duplicate.
  EXPECT_GT(f.Memo.find("\n0 - 100000"), twice) << f.Memo;
}

TEST_F(DebugWindow, ThreadsListTheConsoleRunners) {
  TForm_DebugTest& f = Shown();
  TDosThread runner(gui_);
  runner.SetCommandLine({"/bin/true", "x"}, "/bin/true x");
  f.ThreadsClick();
  EXPECT_TRUE(f.Memo.starts_with("thread count: ")) << f.Memo;
  EXPECT_NE(f.Memo.find("Main thread: "), std::string::npos);
  EXPECT_NE(f.Memo.find("TD: id:"), std::string::npos) << f.Memo;
  EXPECT_NE(f.Memo.find("\r\n   class:TDosThread\r\n   size:"), std::string::npos) << f.Memo;
  EXPECT_NE(f.Memo.find("\r\n   procid:0\r\n   c:/bin/true x\r\n   d:False"), std::string::npos) << f.Memo;
}

TEST_F(DebugWindow, FormsDeviceAnswerLinuxFilesAndAttachment) {
  TDebugServices services;
  services.DeviceAnswer = [] { return std::vector<std::string>{"model=QBK", "sw=1.2"}; };
  services.LoadedLinuxFiles = [](std::vector<std::string>& loaded, std::vector<std::string>& not_loaded) {
    loaded = {"network.conf"};
    not_loaded = {"dns.conf"};
  };
  TForm_DebugTest& f = Shown(std::move(services));
  f.FormsClick();
  EXPECT_NE(f.Memo.find("Application.ComponentCount: "), std::string::npos);
  EXPECT_NE(f.Memo.find("Form_DebugTest size:" + std::to_string(sizeof(TForm_DebugTest)) + " Bytes"),
            std::string::npos)
      << f.Memo;
  EXPECT_EQ(f.Caption, std::to_string(RegisteredEditorWindows().size()));
  f.DeviceInfoClick();
  EXPECT_EQ(f.Memo, "model=QBK\r\nsw=1.2\r\n");
  f.LoadedLinuxFilesClick();
  EXPECT_EQ(f.Memo, "Loaded1:\r\nnetwork.conf\r\n\r\nNotLoaded1:\r\ndns.conf\r\n\r\n");
  f.AttachmentClick();
  EXPECT_TRUE(f.Memo.starts_with("orig: 0\r\ntyp: 0\r\nsig: ")) << f.Memo;
}

TEST(DebugCommandLine, PasswordsAreMasked) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {{{"vnk", "--ssh-pw", "secret", "--dev"}, "vnk --ssh-pw *** --dev"},
               {{"vnk", "--ssh-pw=secret"}, "vnk --ssh-pw=***"},
               {{"vnk", "--uri", "ssh://root:pw@10.0.0.1:22/x"}, "vnk --uri ssh://root:***@10.0.0.1:22/x"},
               {{"vnk", "--uri=ssh://root:pw@host"}, "vnk --uri=ssh://root:***@host"},
               {{"vnk", "--uri", "ssh://root@host:22"}, "vnk --uri ssh://root@host:22"},
               {{"vnk", "file.csv"}, "vnk file.csv"}};
  for (const auto& c : cases) EXPECT_EQ(MaskedCommandLine(c.args), c.shown);
}

TEST_F(DebugWindow, DivisionByZeroReachesTheStatusBar) {
  TForm_DebugTest& f = Shown();
  program_->Run_Guarded([&] { f.DivByZeroClick(); });
  EXPECT_EQ(program_->StatusPanel(0), "ERROR");
  EXPECT_NE(program_->StatusPanel(1).find("Division by zero"), std::string::npos) << program_->StatusPanel(1);
}

TEST_F(DebugWindow, PortDialogsWorkOnTheWindowsOwnSets) {
  TForm_DebugTest& f = Shown();
  ForbiddenPortsDialog().RunModal = [](TForm_ForbPorts& d) {
    d.Frame_prtGroup1.EditText = "4,6";
    d.ClickOK();
  };
  f.ForbPortsClick();
  EXPECT_EQ(f.Ports.GetText(), "4,6");
  ForbiddenPortsDialog10().RunModal = [](TForm_ForbPorts& d) {
    d.Frame_prtGroup1.ClickNoneAll(1, true);
    d.ClickOK();
  };
  f.ForbPortsQB2Click();
  // "All" of the ten ports is the whole of the set's own limits.
  EXPECT_TRUE(f.Ports.IsAll()) << f.Ports.GetText();
  PortGroupingDialog().RunModal = [](TForm_prtGrouping& d) {
    d.Frame_prtGroupList1.GetGroup(1)->TickPort(2, true);
    d.ClickOK();
  };
  f.PrtGroupingClick();
  EXPECT_EQ(f.RangeList.GetText(), "\r\n3\r\n");
}

TEST_F(DebugWindow, ObjectsToHtmlEscapesCellsAndIsValidHtml) {
  TForm_DebugTest& f = Shown();
  TGWSetupData& s = *program_->SetupData;
  if (s.GetDevice(0)->ObjectCount() == 0) s.InsertObjects(0, nullptr, 0, 1);
  s.GetObject(0, 0)->SetComment("<b>A & \"B\"</b>");
  const std::string name = File("objects.html");
  prompts_.answers = {fs::path(name)};
  f.ObjToHtmlClick();
  const std::string html = Bytes(name);
  EXPECT_NE(html.find("&lt;b&gt;A &amp; &quot;B&quot;&lt;/b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --html --noout '" + name + "'").c_str()), 0);
}

TEST_F(DebugWindow, TestFileNamesTheProductOfEachKind) {
  TForm_DebugTest& f = Shown();
  const std::string csv = File("a.csv");
  int kind = FileKindCsv;
  ASSERT_TRUE(program_->SaveFile(csv, kind));
  const std::string xml = File("a.xml");
  int xml_kind = FileKindXml;
  ASSERT_TRUE(program_->SaveFile(xml, xml_kind));
  const std::string other = File("b.txt");
  std::ofstream(other) << "x";
  const std::string bad_csv = File("bad.csv");
  std::ofstream(bad_csv) << "no header";
  struct Case {
    std::string file;
    std::string device;
  } cases[] = {{csv, program_->ProductSettings->GetCodeText()},
               {xml, program_->ProductSettings->GetCodeText()},
               {other, "?"},
               {bad_csv, "?"}};
  for (const auto& c : cases) {
    prompts_.answers = {fs::path(c.file)};
    f.TestFileClick();
    EXPECT_EQ(f.Memo, c.file + "\r\nDevice=" + c.device + "\r\n");
  }
}

TEST_F(DebugWindow, SaveCsvVersionsBesideTheChosenFile) {
  TForm_DebugTest& f = Shown();
  prompts_.answers = {fs::path(File("out.csv"))};
  f.SaveCsvVerClick();
  for (int v : {1, 20, 41}) EXPECT_TRUE(fs::exists(File("out_v" + std::to_string(v) + ".csv"))) << v;
  EXPECT_FALSE(fs::exists("out_v1.csv"));
  EXPECT_EQ(Bytes(File("out_v41.csv")).find("41"), Bytes(File("out_v41.csv")).find(";41;") + 1);
}

TEST_F(DebugWindow, GoOpensTheProductAndTemplateShowsTheTemplateWindow) {
  TForm_DebugTest& f = Shown();
  program_->Modified = false;
  f.EditPC = "QB4";
  f.GoClick();
  EXPECT_EQ(program_->ProductSettings->GetCodeText(), "QB4");
  f.TemplateClick();
  EXPECT_TRUE(TemplateMakerForm().Visible);
}

TEST_F(DebugWindow, FormulaToolEditsTheConfigurationThroughItsWorkFile) {
  TForm_DebugTest& f = Shown();
  // No tool set: nothing runs.
  EXPECT_FALSE(f.FmClick());
  EXPECT_NE(f.Memo.find("No formula tool is set"), std::string::npos);
  settings_->Options.FormulaTool = std::string(EDITORS_TEST_DATA) + "/formula_tool.sh";
  program_->Modified = false;
  ASSERT_TRUE(f.FmClick()) << f.Memo;
  EXPECT_TRUE(program_->EditingLocked);
  EXPECT_TRUE(f.FormulaToolRunning());
  gui_.Serve_Until([&] { return !f.FormulaToolRunning(); });
  EXPECT_FALSE(program_->EditingLocked);
  EXPECT_NE(f.Memo.find("Formula tool done."), std::string::npos) << f.Memo;
  EXPECT_EQ(program_->SetupData->GetDevice(0)->GetComment(), "Feeder two");
  EXPECT_TRUE(program_->Modified);
  // The work file is gone.
  for (const auto& entry : fs::directory_iterator(GetWorkFolder(*settings_)))
    EXPECT_FALSE(entry.path().filename().string().starts_with("formulas_")) << entry.path();
}

}  // namespace
}  // namespace setup
