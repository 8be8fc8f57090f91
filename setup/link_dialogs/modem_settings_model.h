#pragma once
// The "Modem Settings" dialog (TFormModemSettings): the dial-up modem
// record of the configuration, numbers to call and incoming numbers.
//
// OK checks every field first and copies only when all can be taken, so a
// refused number leaves the record as it was and the dialog open.
// GUI thread only.

#include <array>
#include <string>

#include "setup/link_dialogs/link_dialog_host.h"

namespace setup {

class TFormModemSettings {
 public:
  static constexpr const char* Caption = "Modem Settings";
  static constexpr const char* ErrorText = "Phone number(s) are erroneus";
  static constexpr const char* ErrorCaption = "Input Error";
  static constexpr size_t PhoneMaxLength = 14;

  // The fields, in the order OK copies them.
  enum TField : int {
    DcdTimeout,     // "Connection connecting timeout:", 3 digits, 255
    NumberCheck,    // "Enable number checking" (its text "1" or "0")
    MaxConnDur,     // "Maximum connection duration:", 5 digits, 65535
    DeviceId,       // "Unique device ID:", 65535
    MinConnDur,     // "Minimum connection duration:", 255
    NumberToCall1,  // "Number to call 1:" .. 3
    NumberToCall2,
    NumberToCall3,
    Incoming1,  // "Number 1:" .. 3
    Incoming2,
    Incoming3,
    FieldCount
  };

  explicit TFormModemSettings(const TLinkDialogHost& host) : host_(host) {}

  std::array<std::string, FieldCount> Fields;
  bool NumberCheckOn() const { return Fields[NumberCheck] == "1"; }
  bool IncomingEnabled() const { return NumberCheckOn(); }

  static bool IsPhoneField(int field) { return field >= NumberToCall1; }
  // The longest text a field takes; 0 for no limit.
  static size_t MaxLength(int field);
  // Whether a typed key goes into the field ('\b' is Backspace).
  static bool KeyAllowed(int field, char key);

  void FormShow();
  // The text after an edit; a number past its limit is rewritten.
  void FieldChanged(int field, const std::string& text);
  void SetNumberCheck(bool on) { Fields[NumberCheck].assign(1, on ? '1' : '0'); }
  // True when the dialog closes.
  bool OkClick();

 private:
  const TLinkDialogHost& host_;
};

}  // namespace setup
