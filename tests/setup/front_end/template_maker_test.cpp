/*
 * Drives the form that saves one device of a configuration as a CSV template, and checks the files
 * left in the template folder, the message boxes and the devices a later insert adds. A test calls
 * Shown() for a configuration with a known number of devices, sets the name and port choice on the
 * form and calls ClickCreate(). The answer to an overwrite prompt is queued in prompts_ before the
 * click, and the recorded boxes are cleared first where a test compares them.
 */
#include "setup/front_end/template_maker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "editors_fixture.h"
#include "setup/model/device.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "support/as_nobody.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

class TemplateMaker : public EditorsTest {
 protected:
  // The form is reached through a free function and is not a member here, so it is released before
  // the base fixture goes.
  ~TemplateMaker() override { ReleaseTemplateMakerForm(); }
  TForm_TemplateMaker& Shown(int devices = 2) {
    // The opened product may bring more or fewer devices than asked for; the two loops meet the
    // exact count from either side.
    TGWSetupData& s = OpenBound("QB4x");
    while (s.DeviceCount() < devices) s.InsertDevices(-1, true, s.DeviceCount(), 1);
    while (s.DeviceCount() > devices) s.RemoveDevices(0, 1);
    for (int d = 0; d < devices; ++d) s.GetDevice(d)->SetComment("Bay " + std::to_string(d + 1));
    ShowTemplateMaker();
    return TemplateMakerForm();
  }
  std::string Folder() const { return settings_->TemplateFolder; }
  std::string TemplateFile(const std::string& name) const { return (fs::path(Folder()) / (name + ".csv")).string(); }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& b : prompts_.boxes) texts.push_back(b.Text + "/" + b.Caption);
    return texts;
  }
};

// The field takes numbers from 1, ChosenDevice counts from 0: "2" chooses index 1, and "7" with
// two devices chooses -1 and clears the label.
TEST_F(TemplateMaker, DeviceFieldChoosesTheDevice) {
  TForm_TemplateMaker& f = Shown();
  EXPECT_TRUE(f.Visible);
  EXPECT_EQ(f.UpDownMax, 2);
  EXPECT_EQ(f.Label_DevInfo, "Bay 1");
  f.DeviceFieldChanged("2");
  EXPECT_EQ(f.ChosenDevice, 1);
  EXPECT_EQ(f.Label_DevInfo, "Bay 2");
  f.DeviceFieldChanged("7");
  EXPECT_EQ(f.ChosenDevice, -1);
  EXPECT_EQ(f.Label_DevInfo, "");
  f.DeviceFieldChanged("x");  // not a number: the up/down's position
  EXPECT_EQ(f.LastDeviceNumber, 7);
  // Showing the form again has to keep the device the up/down stands on.
  f.UpDownClick(2);
  f.FormShow();
  EXPECT_EQ(f.ChosenDevice, 1);
}

TEST_F(TemplateMaker, PortKindsWriteTheirSectionsAndTheMenuInsertsThem) {
  TForm_TemplateMaker& f = Shown();
  TGWSetupData& s = *program_->SetupData;
  // A device on the internal port has no port to write, which would leave the three port kinds
  // nothing to differ in.
  ASSERT_NE(s.GetDevice(0)->PortNr, InternalPortNr);
  struct Case {
    TForm_TemplateMaker::TPortCreation kind;
    const char* name;
    const char* section;
  } cases[] = {{TForm_TemplateMaker::TPortCreation::NoPort, "temp", "tempport configuration"},
               {TForm_TemplateMaker::TPortCreation::IfPort, "req", "reqport configuration"},
               {TForm_TemplateMaker::TPortCreation::Port, "plain", "#port configuration"}};
  for (const auto& c : cases) {
    prompts_.boxes.clear();
    f.PortCreation = c.kind;
    f.Edit_name = c.name;
    ASSERT_TRUE(f.ClickCreate()) << c.name;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Template created/Success"});
    std::string text = Bytes(TemplateFile(c.name));
    // The expected sections are in lower case. Their prefixes matter, as "port configuration"
    // alone would be found for all three kinds.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(text.find(c.section), std::string::npos) << c.name << "\n" << text.substr(0, 400);
  }
  // Each inserted through the device-templates menu adds the device.
  const std::vector<std::string> menu = program_->DeviceTemplatesMenu();
  // The three files just written and "Create Template" make four entries; at least one more has to
  // be there.
  ASSERT_GE(menu.size(), 5u);
  EXPECT_EQ(menu[0], "Create Template");
  for (size_t i = 0; i < program_->TemplatePaths.size(); ++i) {
    // The old count is also the index of the appended device: with two devices the new one is at
    // index 2. It is "Bay 1" again because each file was made from the first device.
    const int before = s.DeviceCount();
    program_->InsertTemplate(static_cast<int>(i));
    EXPECT_EQ(s.DeviceCount(), before + 1) << program_->TemplatePaths[i];
    EXPECT_EQ(s.GetDevice(before)->GetComment(), "Bay 1");
  }
}

TEST_F(TemplateMaker, DeviceOnTheInternalPortHasNoPort) {
  TForm_TemplateMaker& f = Shown();
  TGWSetupData& s = *program_->SetupData;
  s.GetDevice(0)->PortNr = InternalPortNr;
  f.Edit_name = "internal";
  f.PortCreation = TForm_TemplateMaker::TPortCreation::Port;
  ASSERT_TRUE(f.ClickCreate());
  // The file is judged by reading it into a second configuration with the same product code.
  // Although a port was asked for, it must hold none.
  TGWSetupData read;
  read.OwnSettings().SetCode(s.ProductSettings().GetCodeText());
  read.InitTemplates();
  read.ResetConfiguration();
  ASSERT_TRUE(read.CsvFormat->LoadFromLines(TCSVFormat::DecodeFileLines(Bytes(TemplateFile("internal")))));
  EXPECT_EQ(read.PortCount(), 0);
  ASSERT_EQ(read.DeviceCount(), 1);
  EXPECT_EQ(read.GetDevice(0)->PortNr, 0);
}

TEST_F(TemplateMaker, OverwriteNoWritesNothingAndSaysNothing) {
  TForm_TemplateMaker& f = Shown();
  f.Edit_name = "same";
  ASSERT_TRUE(f.ClickCreate());
  const std::string first = Bytes(TemplateFile("same"));
  // The changed comment makes a new file differ from the first, so equal bytes prove that No wrote
  // nothing and different bytes prove that Yes did.
  program_->SetupData->GetDevice(0)->SetComment("Changed");
  prompts_.boxes.clear();
  prompts_.prompt_answers = {platform::TPromptAnswer::No};
  EXPECT_FALSE(f.ClickCreate());
  EXPECT_EQ(prompts_.prompts.back().Text, "Template already exists. Overwrite template?");
  EXPECT_EQ(prompts_.prompts.back().Caption, "Overwrite");
  EXPECT_TRUE(prompts_.boxes.empty());
  EXPECT_EQ(Bytes(TemplateFile("same")), first);
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  EXPECT_TRUE(f.ClickCreate());
  EXPECT_NE(Bytes(TemplateFile("same")), first);
}

TEST_F(TemplateMaker, RefusedNamesAndNoDevicesWriteNothing) {
  TForm_TemplateMaker& f = Shown();
  // Covers the empty name, the two dot names, both kinds of slash, an absolute path and a control
  // character.
  for (const char* name : {"", ".", "..", "../x", "/etc/x", "a/b", "a\\b", "tab\there"}) {
    prompts_.boxes.clear();
    f.Edit_name = name;
    EXPECT_FALSE(f.ClickCreate()) << name;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Template creation failed (1)/Failed"}) << name;
  }
  EXPECT_TRUE(fs::is_empty(Folder()));
  // Joined to the folder, "../x" would land one level above it, where the check for an empty
  // folder cannot see it.
  EXPECT_FALSE(fs::exists(dir_ / "app/x.csv"));

  // With no device to save, even a good name ends in failure (1), the same as a refused name.
  TForm_TemplateMaker& g = Shown(0);
  prompts_.boxes.clear();
  g.Edit_name = "none";
  EXPECT_FALSE(g.ClickCreate());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Template creation failed (1)/Failed"});
}

TEST_F(TemplateMaker, AFailedOverwriteIsReportedAsFailed) {
  TForm_TemplateMaker& f = Shown();
  // Something that exists but cannot be replaced by a file.
  fs::create_directories(TemplateFile("blocked"));
  // The directory already bears the name with ".csv", so the overwrite is confirmed first and the
  // write itself fails, which gives (2) instead of (1).
  f.Edit_name = "blocked";
  prompts_.boxes.clear();
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  EXPECT_FALSE(f.ClickCreate());
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Template creation failed (2)/Failed"});
  EXPECT_TRUE(fs::is_directory(TemplateFile("blocked")));
}

TEST_F(TemplateMaker, ReadOnlyFolderReportsTheFailedWrite) {
  // Root is not held back by permission bits, so this needs an ordinary user; once the helper has
  // run the test as one, nothing is left to do here.
  if (testing_support::Ran_Again_As_Nobody()) return;
  TForm_TemplateMaker& f = Shown();
  f.Edit_name = "kept";
  ASSERT_TRUE(f.ClickCreate());
  const std::string first = Bytes(TemplateFile("kept"));
  // The folder can still be listed and read, but no file in it can be created, renamed or removed.
  // The old file keeps its own permissions, so a save that wrote straight into it would not fail
  // here.
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  prompts_.boxes.clear();
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  program_->SetupData->GetDevice(0)->SetComment("Changed");
  EXPECT_FALSE(f.ClickCreate());
  // Restored before the checks, so that the folder is writable again whatever they find.
  fs::permissions(Folder(), fs::perms::owner_all);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Template creation failed (2)/Failed"});
  EXPECT_EQ(Bytes(TemplateFile("kept")), first);
}

}  // namespace
}  // namespace setup
