#pragma once
// The "Create Device Template" window (TForm_TemplateMaker): one device of
// the configuration, with its port, its objects and optionally every
// formula, saved as a CSV template in the template folder, where the
// main window's device-templates menu finds it.
//
// The template name becomes a file name in the template folder and
// nothing else: a name that is empty, holds a path separator or a control
// character, or is "." or "..", is refused. The file is written whole and
// the result reported from the writer, not from the file being there.
//
// GUI thread only.

#include <functional>
#include <string>
#include <string_view>

#include "setup/front_end/editor_forms.h"

namespace platform {
class User_Prompts;
}

namespace setup {

class TGWSetupData;
class TSettings;
class Device;

// The port section kinds of a template.
inline constexpr int TemplatePortTemp = 52;      // "Do not create port"
inline constexpr int TemplatePortRequired = 51;  // "Create port if no suitable port available"
inline constexpr int TemplatePortPlain = 13;     // "Create port"

// A name that stays a file name inside its folder.
bool IsPlainFileName(std::string_view name);

class TForm_TemplateMaker {
 public:
  enum class TPortCreation { NoPort, IfPort, Port };

  TForm_TemplateMaker(platform::User_Prompts& prompts, TSettings& settings, std::function<TGWSetupData*()> setup);

  void FormShow();
  // The device field changed.
  void DeviceFieldChanged(std::string text);
  void UpDownClick(int position) { DeviceFieldChanged(std::to_string(position)); }
  // "Create"; true when the template was written.
  bool ClickCreate();
  void ClickCancel() { Visible = false; }

  std::string Caption = "Create Device Template";
  std::string Edit_Dev = "1";
  int UpDownMin = 1;
  int UpDownMax = 0;
  int UpDownPosition = 1;
  std::string Label_DevInfo = "-";
  std::string Edit_name = "template";
  bool CheckBox_AddFormulas = false;
  TPortCreation PortCreation = TPortCreation::IfPort;
  bool Visible = false;
  // The view's own showing (installed by the Qt program); null: none.
  std::function<void()> ShowWindow;
  // The view's showing for every instance (the Qt program installs it).
  static inline std::function<void(TForm_TemplateMaker&)> DefaultShowWindow;
  int LastDeviceNumber = 1;
  // The chosen device's index; -1 for none.
  int ChosenDevice = -1;

 private:
  void Fail(std::string_view text);

  platform::User_Prompts& prompts_;
  TSettings& settings_;
  std::function<TGWSetupData*()> setup_;
};

// The single window, made on first use for the main window.
TForm_TemplateMaker& TemplateMakerForm();
void ReleaseTemplateMakerForm();
// "Create Template" of the device-templates menu and the debug window's
// "Template": shown without waiting.
void ShowTemplateMaker();

}  // namespace setup
