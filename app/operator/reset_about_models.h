#pragma once
// The controller reset window ("IEC kontr. Reset") and the About window
// ("Programmist").
//
// Reset: the operator types a controller number and a reset code; Send
// stores the code as the qualifier of a reset-process command in the
// controller's record (Queue_Controller_Reset), and the IEC master thread
// of its channel sends it. The QB1 configurator drives the same call after
// filling both fields. The answers are Message_Texts 1..4 in the red line.
//
// GUI thread only.

#include <string>

namespace conc {

class TResetControllerModel {
 public:
  // The two edit masks' texts as typed (with the mask's '_' blanks).
  void Set_Number_Text(const std::string& text) { number_text_ = text; }
  void Set_Code_Text(const std::string& text) { code_text_ = text; }
  // "Saada korraldus".
  void Send();
  // Label3, the red message line; hidden until a message is shown.
  bool Message_Visible() const { return message_visible_; }
  const std::string& Message() const { return message_; }

 private:
  void Show(int text);

  std::string number_text_;
  std::string code_text_;
  bool message_visible_ = false;
  std::string message_ = "Teade";
};

// The About window's two values, set when it is shown.
struct TAboutTexts {
  std::string Global_Id_Format;  // Label8: "2" with globalid "2" or "new", else "1"
  std::string Qb1_Devices;       // Label6 (hidden): max_qb1_devices
};
TAboutTexts About_FormShow();

}  // namespace conc
