/*
 * Copies one device of the current configuration into a temporary TGWSetupData and saves that as a
 * CSV template. DeviceFieldChanged turns the typed number into ChosenDevice, and ClickCreate
 * relies on that index, so the field must be evaluated again after devices are added or removed.
 * The configuration is fetched through setup_ at each step and may be null. One window instance is
 * kept, and it is replaced when the main window is a different one.
 */
#include "setup/front_end/template_maker.h"

#include <filesystem>
#include <memory>

#include "platform/user_prompts.h"
#include "setup/formats/csv_format.h"
#include "setup/front_end/configurator_program.h"
#include "setup/model/app_settings.h"
#include "setup/model/device.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace fs = std::filesystem;

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise
  // be negative and be refused as control characters.
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

TForm_TemplateMaker::TForm_TemplateMaker(platform::User_Prompts& prompts, TSettings& settings,
                                         std::function<TGWSetupData*()> setup)
    : prompts_(prompts), settings_(settings), setup_(std::move(setup)) {}

void TForm_TemplateMaker::FormShow() {
  const TGWSetupData* setup = setup_ ? setup_() : nullptr;
  UpDownMin = 1;
  UpDownMax = setup != nullptr ? setup->DeviceCount() : 0;
  // LastDeviceNumber outlives a closing of the window, so the next showing starts at the device
  // used last.
  UpDownPosition = LastDeviceNumber;
  DeviceFieldChanged(std::to_string(LastDeviceNumber));
}

void TForm_TemplateMaker::DeviceFieldChanged(std::string text) {
  Edit_Dev = std::move(text);
  // Text that is not a number keeps the previous position, while Edit_Dev still shows what was
  // typed. Numbers count from 1 and indexes from 0: with five devices, 5 chooses index 4 and 6
  // gives -1.
  const int number = StrToIntDef(Edit_Dev, UpDownPosition);
  LastDeviceNumber = number;
  UpDownPosition = number;
  const TGWSetupData* setup = setup_ ? setup_() : nullptr;
  ChosenDevice = setup != nullptr && number >= 1 && number <= setup->DeviceCount() ? number - 1 : -1;
  Label_DevInfo = ChosenDevice >= 0 ? setup->GetDevice(ChosenDevice)->GetComment() : "";
}

void TForm_TemplateMaker::Fail(std::string_view text) {
  prompts_.Show_Message_Box(text, "Failed", platform::TPromptIcon::Error);
}

bool TForm_TemplateMaker::ClickCreate() {
  TGWSetupData* setup = setup_ ? setup_() : nullptr;
  const Device* device = setup != nullptr && ChosenDevice >= 0 ? setup->GetDevice(ChosenDevice) : nullptr;
  const std::string folder = settings_.TemplateFolder;
  // EnsureDirectory comes last, so the folder is not touched until the device and the name have
  // passed.
  if (device == nullptr || !IsPlainFileName(Edit_name) || !EnsureDirectory(folder)) {
    Fail("Template creation failed (1)");
    return false;
  }
  TGWSetupData templ;
  templ.OwnSettings().SetCode(setup->ProductSettings().GetCodeText());
  templ.InitTemplates();
  templ.ResetConfiguration();
  templ.LoadTemplatesFromDefaults();
  templ.ClearPorts();
  // The ports were cleared just before, so the device's own port goes in at the front; a device on
  // the internal port brings none.
  if (device->PortNr != InternalPortNr) templ.InsertPortsFrom(setup->GetPort(device->PortNr), 0, 1);
  Device* copy = templ.InsertDevicesFrom(device, true, templ.DeviceCount(), 1);
  // The number copied from the source refers to the configuration's port list, not to the
  // template's.
  if (copy != nullptr) copy->PortNr = 0;
  if (CheckBox_AddFormulas)
    for (int i = 0; i < setup->FormulaCount(); ++i) templ.InsertFormulasFrom(setup->GetFormula(i), templ.FormulaCount(), 1);
  const std::string file = (fs::path(folder) / (Edit_name + ".csv")).string();
  std::error_code ec;
  // The error_code overload does not throw, and a failed check counts as no file, so no question
  // is asked. Declining returns false without an error box.
  if (fs::exists(file, ec) &&
      prompts_.Ask({"Template already exists. Overwrite template?", "Overwrite", platform::TPromptIcon::Question,
                    platform::TPromptButtons::Yes_No}) != platform::TPromptAnswer::Yes)
    return false;
  auto* csv = dynamic_cast<TCSVFormat*>(templ.CsvFormat.get());
  // The template takes the configuration's separators. A format that is not TCSVFormat leaves csv
  // null and is reported below as failure (2).
  if (csv != nullptr && setup->CsvFormat) {
    csv->ListSeparator = setup->CsvFormat->ListSeparator;
    csv->DecimalSeparator = setup->CsvFormat->DecimalSeparator;
  }
  const int kind = PortCreation == TPortCreation::NoPort   ? TemplatePortTemp
                   : PortCreation == TPortCreation::IfPort ? TemplatePortRequired
                                                           : TemplatePortPlain;
  if (csv == nullptr || !csv->SaveTemplateToFile(file, kind)) {
    Fail("Template creation failed (2)");
    return false;
  }
  prompts_.Show_Message_Box("Template created", "Success", platform::TPromptIcon::Information);
  return true;
}

// ------------------------------------------------------------ instance

namespace {
std::unique_ptr<TForm_TemplateMaker>& Slot() {
  static std::unique_ptr<TForm_TemplateMaker> form;
  return form;
}
TConfiguratorProgram*& MadeFor() {
  static TConfiguratorProgram* program = nullptr;
  return program;
}
}  // namespace

TForm_TemplateMaker& TemplateMakerForm() {
  auto& slot = Slot();
  // The window reaches the main window's prompts and settings; a new main
  // window (never in the program, in tests) gets a new one.
  if (slot && MadeFor() != &CurrentMainForm()) ReleaseTemplateMakerForm();
  if (!slot) {
    TConfiguratorProgram& main = CurrentMainForm();
    MadeFor() = &main;
    // Looks the main window up at each call instead of capturing it, so the form gets null once
    // that window is gone. Prompts and settings are held as references, which is why another main
    // window needs a new form.
    slot = std::make_unique<TForm_TemplateMaker>(main.Prompts(), main.Settings(), []() -> TGWSetupData* {
      TConfiguratorProgram* m = ExistingMainForm();
      return m != nullptr ? m->SetupData.get() : nullptr;
    });
    RegisterEditorWindow("Form_TemplateMaker", "TForm_TemplateMaker", sizeof(TForm_TemplateMaker));
  }
  return *slot;
}

// Destroys the form, so references obtained from TemplateMakerForm() earlier must not be used
// afterwards.
void ReleaseTemplateMakerForm() {
  ReleaseEditorWindow("Form_TemplateMaker");
  Slot().reset();
}

// FormShow runs before the view callback, so the view finds current fields. An instance's own
// ShowWindow takes precedence over the shared default.
void ShowTemplateMaker() {
  TForm_TemplateMaker& form = TemplateMakerForm();
  form.FormShow();
  form.Visible = true;
  if (form.ShowWindow)
    form.ShowWindow();
  else if (TForm_TemplateMaker::DefaultShowWindow)
    TForm_TemplateMaker::DefaultShowWindow(form);
}

}  // namespace setup
