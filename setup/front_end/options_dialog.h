#pragma once
// The "Options" dialog (TOptionsForm): the separator characters the setup
// CSV files are written with, each typed as a character or as its code,
// and whether the device is reset after a write over the serial link; and
// the "Interval Groups" dialog (TIntervalGroupsForm) of the three analog
// measurement interval groups.
//
// Separators are single bytes: a code of 128 to 255 is the Windows-1252
// character the file holds; the view shows and reads the fields in that
// code page. A separator the CSV writer would refuse (a letter, digit,
// sign, quote, apostrophe, "#", blank, line break or 8-bit byte) is refused
// here, so no later save fails on it.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "setup/front_end/editor_forms.h"

namespace platform {
class User_Prompts;
}

namespace setup {

class TCSVFileFormat;
class TSettings;
class TGeneralConf;

inline constexpr std::array<std::string_view, 8> OptionsMessages = {
    "This character cannot be used as a coloumn separator because it is also used as decimal separator in current "
    "regional settings, which will create problems later on. Please choose a different delimiter.",
    "This character cannot be used as a decimal separator because it is also used as coloumn separator in current "
    "regional settings, which will create problems later on. Please choose a different delimiter.",
    "Coloumn separator ASCII code must be in range 1 - 255.",
    "Decimal separator ASCII code must be in range 1 - 255.",
    "Separator ASCII code must be in range 1 - 255.",
    "Invalid coloumn separator character code entered!",
    "Invalid decimal separator character code entered!",
    "Invalid separator character code entered!"};

class TOptionsForm : public TModalForm<TOptionsForm> {
 public:
  // `csv` the configuration's CSV format (null: none), `settings` the
  // application's settings with concSetup.ini.
  TOptionsForm(platform::User_Prompts& prompts, TSettings& settings, std::function<TCSVFileFormat*()> csv);

  void FormShow();
  // The radio buttons: character mode (true) or code mode of each
  // separator.
  void SetListCharMode(bool char_mode);
  void SetDecimalCharMode(bool char_mode);
  void RegionalDefClick();
  void DecRegionDefClick();
  void ClickOK();
  // Cancel and Escape.
  void ClickCancel();

  // The remembered state of "Reset GW after every Write procedure
  // (recommended)": what the main window reads after a serial write.
  bool ResetAfterWrite() const { return remembered_reset_; }

  std::string Caption = "Options";
  bool ListCharMode = true;  // charB; else charCode
  bool DecCharMode = true;   // dCharB; else dCharCode
  std::string deLimiterE = ";";
  std::string deLimiterCodeE = "59";
  std::string decDeLimiterE = ",";
  std::string decDeLimiterCodeE = "44";
  bool ResetCheckBox = true;
  // The last message shown (1..8), 0 for none since the last show.
  int LastMessage = 0;

 private:
  void Message(int id);
  // `a` and `b` in their modes (the char field or the code text).
  static bool Collide(bool a_char, const std::string& a_chr, const std::string& a_code, bool b_char,
                      const std::string& b_chr, const std::string& b_code);
  void ShowSeparators(char list, char decimal);
  void Apply(char list, char decimal);

  platform::User_Prompts& prompts_;
  TSettings& settings_;
  std::function<TCSVFileFormat*()> csv_;
  bool remembered_reset_ = true;
};

// A separator byte the CSV writer takes.
bool UsableSeparatorByte(char c);

class TIntervalGroupsForm : public TModalForm<TIntervalGroupsForm> {
 public:
  static constexpr int MinSeconds = 0;
  static constexpr int MaxSeconds = 32767;
  // The up/downs from the configuration.
  void Load(const TGeneralConf& general);
  // Clamps a typed value into the up/down's range.
  void SetGroup(int index, int seconds);
  void ClickOK() { Close(TModalResult::OK); }
  void ClickCancel() { Close(TModalResult::Cancel); }

  std::string Caption = "Interval Groups";
  std::array<int, 3> Groups{20, 20, 20};
};

// The single windows, made on first use for the main window.
TOptionsForm& OptionsForm();
TIntervalGroupsForm& IntervalGroupsForm();
void ReleaseOptionsForms();
// "Options": shown modally.
void ShowOptions();
// "Analog Groups": the up/downs from the configuration, shown modally; on
// OK stored with a configuration change. True on OK.
bool EditAnalogGroups();
// The options check box, read after a serial write (ticked until the
// dialog was ever accepted otherwise).
bool ResetGwAfterWrite();

}  // namespace setup
