/*
 * Edits the CSV list and decimal separators, the reset-after-write choice and the three analog
 * interval groups through two modal dialogs. Opening the options copies the stored separators into
 * the CSV format and the fields; the mode switches convert a field between a character and its
 * code, and OK checks the pair before writing it to the CSV format and the settings alike. The
 * interval dialog works on its own copy, which is stored in the configuration on OK. Both dialogs
 * are single instances made on first use, so the fields must be loaded again before each showing.
 */
#include "setup/front_end/options_dialog.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/system_info.h"
#include "platform/user_prompts.h"
#include "setup/formats/csv_cells.h"
#include "setup/front_end/configurator_program.h"
#include "setup/model/app_settings.h"
#include "setup/model/general_conf.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

// The cast keeps bytes above 127 positive: byte 0xE9 gives "233", not "-23" where char is signed.
std::string CodeText(char c) { return std::to_string(static_cast<unsigned char>(c)); }

// An empty field gives the zero byte, whose code text is "0"; characters after the first are
// ignored.
char FirstChar(const std::string& field) { return field.empty() ? '\0' : field[0]; }

}  // namespace

bool UsableSeparatorByte(char c) {
  // The writer's own rule, asked with a partner that is always usable and
  // never equal.
  return UsableCsvSeparators(c, c == ';' ? ',' : ';');
}

TOptionsForm::TOptionsForm(platform::User_Prompts& prompts, TSettings& settings, std::function<TCSVFileFormat*()> csv)
    : prompts_(prompts), settings_(settings), csv_(std::move(csv)) {}

// Ids count from 1, so id 1 shows OptionsMessages[0]; 0 is kept for "no message" and must not be
// passed.
void TOptionsForm::Message(int id) {
  LastMessage = id;
  prompts_.Show_Message_Box(OptionsMessages[static_cast<size_t>(id - 1)], "Error", platform::TPromptIcon::Error);
}

// With mixed modes the character is turned into its code text and compared with the typed code, so
// "," in one field collides with "44" in the other.
bool TOptionsForm::Collide(bool a_char, const std::string& a_chr, const std::string& a_code, bool b_char,
                           const std::string& b_chr, const std::string& b_code) {
  if (a_char && b_char) return FirstChar(a_chr) == FirstChar(b_chr);
  if (a_char) return CodeText(FirstChar(a_chr)) == b_code;
  if (b_char) return CodeText(FirstChar(b_chr)) == a_code;
  return a_code == b_code;
}

// Fills the character and the code field of both separators whatever the modes are, so ';' shows
// as ";" and "59".
void TOptionsForm::ShowSeparators(char list, char decimal) {
  deLimiterE = std::string(1, list);
  deLimiterCodeE = CodeText(list);
  decDeLimiterE = std::string(1, decimal);
  decDeLimiterCodeE = CodeText(decimal);
}

void TOptionsForm::FormShow() {
  LastMessage = 0;
  // Both an empty function and a null result mean there is no CSV format to update.
  if (TCSVFileFormat* csv = csv_ ? csv_() : nullptr) {
    csv->ListSeparator = settings_.Options.ListSeparator;
    csv->DecimalSeparator = settings_.Options.DecimalSeparator;
  }
  ShowSeparators(settings_.Options.ListSeparator, settings_.Options.DecimalSeparator);
  // ClickCancel puts the check box back to this state.
  remembered_reset_ = ResetCheckBox;
}

// Converts the field of the mode being left into the field of the new one, for example "59" into
// ";". The mode flag changes last, so a refused switch stays in the old mode.
void TOptionsForm::SetListCharMode(bool char_mode) {
  if (char_mode == ListCharMode) return;
  if (char_mode) {
    const std::optional<int32_t> code = TryStrToInt(deLimiterCodeE);
    if (!code) return Message(6);
    if (*code < 1 || *code > 255) {
      Message(3);
      // The character field still holds the last converted value: a typed "300" beside ";" goes
      // back to "59".
      deLimiterCodeE = CodeText(FirstChar(deLimiterE));
      return;
    }
    // Tested before the character field is overwritten, so a collision leaves both fields as they
    // were.
    if (Collide(false, deLimiterE, deLimiterCodeE, DecCharMode, decDeLimiterE, decDeLimiterCodeE)) return Message(1);
    deLimiterE = std::string(1, static_cast<char>(*code));
    ListCharMode = true;
  } else {
    if (Collide(true, deLimiterE, deLimiterCodeE, DecCharMode, decDeLimiterE, decDeLimiterCodeE)) return Message(1);
    deLimiterCodeE = CodeText(FirstChar(deLimiterE));
    ListCharMode = false;
  }
}

// The same conversion as SetListCharMode with the two separators swapped, reporting with messages
// 7, 4 and 2.
void TOptionsForm::SetDecimalCharMode(bool char_mode) {
  if (char_mode == DecCharMode) return;
  if (char_mode) {
    const std::optional<int32_t> code = TryStrToInt(decDeLimiterCodeE);
    if (!code) return Message(7);
    if (*code < 1 || *code > 255) {
      Message(4);
      decDeLimiterCodeE = CodeText(FirstChar(decDeLimiterE));
      return;
    }
    if (Collide(false, decDeLimiterE, decDeLimiterCodeE, ListCharMode, deLimiterE, deLimiterCodeE)) return Message(2);
    decDeLimiterE = std::string(1, static_cast<char>(*code));
    DecCharMode = true;
  } else {
    if (Collide(true, decDeLimiterE, decDeLimiterCodeE, ListCharMode, deLimiterE, deLimiterCodeE)) return Message(2);
    decDeLimiterCodeE = CodeText(FirstChar(decDeLimiterE));
    DecCharMode = false;
  }
}

// Sets both fields so that either mode shows the system's separator. It is not compared with the
// decimal one here; a mode switch or OK does that.
void TOptionsForm::RegionalDefClick() {
  const char c = platform::Locale_List_Separator();
  deLimiterE = std::string(1, c);
  deLimiterCodeE = CodeText(c);
}

void TOptionsForm::DecRegionDefClick() {
  const char c = platform::Locale_Decimal_Separator();
  decDeLimiterE = std::string(1, c);
  decDeLimiterCodeE = CodeText(c);
}

void TOptionsForm::Apply(char list, char decimal) {
  if (TCSVFileFormat* csv = csv_ ? csv_() : nullptr) {
    csv->ListSeparator = list;
    csv->DecimalSeparator = decimal;
  }
  // Kept in [Options] too: every showing copies these keys back into the
  // CSV format, so the next one shows what was chosen.
  settings_.Options.ListSeparator = list;
  settings_.Options.DecimalSeparator = decimal;
}

// A failed check shows its message and leaves the stored separators alone, but the reset choice is
// still kept, the settings are saved and the dialog closes with OK.
void TOptionsForm::ClickOK() {
  remembered_reset_ = ResetCheckBox;
  // Each mode's checks in the order the messages name them; 0 applies.
  const auto validate = [&]() -> int {
    const bool list_chr = ListCharMode;
    const bool dec_chr = DecCharMode;
    // Returns a message id and a value; the value counts only when the id is 0.
    auto code_of = [](const std::string& text, int unreadable, int range) -> std::pair<int, int> {
      const std::optional<int32_t> v = TryStrToInt(text);
      if (!v) return {unreadable, 0};
      if (*v < 1 || *v > 255) return {range, 0};
      return {0, *v};
    };
    // Start from the character fields; a separator in code mode is replaced below by its decoded
    // byte.
    char list = FirstChar(deLimiterE);
    char dec = FirstChar(decDeLimiterE);
    // The message for a byte the writer refuses: 6 or 7 names the separator, while 8 serves both
    // when both are typed as codes.
    int bad_list = 6;
    int bad_dec = 7;
    if (list_chr && !dec_chr) {
      const auto [m, v] = code_of(decDeLimiterCodeE, 7, 4);
      if (m != 0) return m;
      dec = static_cast<char>(v);
    } else if (!list_chr && dec_chr) {
      const auto [m, v] = code_of(deLimiterCodeE, 8, 3);
      if (m != 0) return m;
      list = static_cast<char>(v);
    } else if (!list_chr && !dec_chr) {
      const auto [ml, vl] = code_of(deLimiterCodeE, 8, 5);
      if (ml != 0) return ml;
      const auto [md, vd] = code_of(decDeLimiterCodeE, 8, 5);
      if (md != 0) return md;
      list = static_cast<char>(vl);
      dec = static_cast<char>(vd);
      bad_list = bad_dec = 8;
    }
    if (list_chr && dec_chr ? list == dec
                            : Collide(list_chr, deLimiterE, deLimiterCodeE, dec_chr, decDeLimiterE, decDeLimiterCodeE))
      return 1;
    // The range test admits any code from 1 to 255, so the decoded bytes must also pass the
    // writer's rule before Apply.
    if (!UsableSeparatorByte(list)) return bad_list;
    if (!UsableSeparatorByte(dec)) return bad_dec;
    Apply(list, dec);
    return 0;
  };
  if (const int m = validate(); m != 0) Message(m);
  settings_.Options.Save();
  Close(TModalResult::OK);
}

// Discards the edits by reloading the fields from the CSV format, which FormShow filled from the
// settings, or from the settings directly when there is none.
void TOptionsForm::ClickCancel() {
  if (TCSVFileFormat* csv = csv_ ? csv_() : nullptr)
    ShowSeparators(csv->ListSeparator, csv->DecimalSeparator);
  else
    ShowSeparators(settings_.Options.ListSeparator, settings_.Options.DecimalSeparator);
  ResetCheckBox = remembered_reset_;
  Close(TModalResult::Cancel);
}

// ------------------------------------------------------------ interval groups

void TIntervalGroupsForm::Load(const TGeneralConf& general) {
  Groups = {general.AnalogGroup1, general.AnalogGroup2, general.AnalogGroup3};
}

// An index outside 0 to 2 is ignored; 40000 becomes 32767 and -5 becomes 0.
void TIntervalGroupsForm::SetGroup(int index, int seconds) {
  if (index < 0 || index > 2) return;
  Groups[static_cast<size_t>(index)] = std::clamp(seconds, MinSeconds, MaxSeconds);
}

// ------------------------------------------------------------ instances

namespace {
// MadeFor is only compared with the current main window's address, not dereferenced.
struct TOptionsForms {
  TConfiguratorProgram* MadeFor = nullptr;
  std::unique_ptr<TOptionsForm> Options;
  std::unique_ptr<TIntervalGroupsForm> Intervals;
};
TOptionsForms& Forms() {
  static TOptionsForms forms;
  return forms;
}
}  // namespace

TOptionsForm& OptionsForm() {
  auto& slot = Forms().Options;
  // The dialog reaches the main window's prompts and settings; a new main
  // window (never in the program, in tests) gets a new one.
  if (slot && Forms().MadeFor != &CurrentMainForm()) {
    ReleaseEditorWindow("OptionsForm");
    slot.reset();
  }
  if (!slot) {
    TConfiguratorProgram& main = CurrentMainForm();
    Forms().MadeFor = &main;
    // Prompts and settings are bound once, but the CSV format is looked up at each call, so the
    // form follows the configuration the main window holds at that moment.
    slot = std::make_unique<TOptionsForm>(main.Prompts(), main.Settings(), []() -> TCSVFileFormat* {
      TConfiguratorProgram* m = ExistingMainForm();
      return m != nullptr && m->SetupData ? m->SetupData->CsvFormat.get() : nullptr;
    });
    RegisterEditorWindow("OptionsForm", "TOptionsForm", sizeof(TOptionsForm));
  }
  return *slot;
}

// This form takes nothing from the main window, so it need not be remade for a new one.
TIntervalGroupsForm& IntervalGroupsForm() {
  auto& slot = Forms().Intervals;
  if (!slot) {
    slot = std::make_unique<TIntervalGroupsForm>();
    RegisterEditorWindow("IntervalGroupsForm", "TIntervalGroupsForm", sizeof(TIntervalGroupsForm));
  }
  return *slot;
}

// The remembered reset choice goes with the form, so ResetGwAfterWrite() answers true again until
// a new form says otherwise.
void ReleaseOptionsForms() {
  ReleaseEditorWindow("OptionsForm");
  ReleaseEditorWindow("IntervalGroupsForm");
  Forms() = {};
}

void ShowOptions() {
  TOptionsForm& form = OptionsForm();
  form.FormShow();
  form.ShowModal();
}

// Cancel returns before anything is written. Values set through SetGroup lie in 0 to 32767 and so
// fit the uint16_t fields; OK marks a change even when the numbers are the same.
bool EditAnalogGroups() {
  TIntervalGroupsForm& form = IntervalGroupsForm();
  TGeneralConf& general = *CurrentSetupData().General;
  form.Load(general);
  if (!form.ShowModal()) return false;
  general.AnalogGroup1 = static_cast<uint16_t>(form.Groups[0]);
  general.AnalogGroup2 = static_cast<uint16_t>(form.Groups[1]);
  general.AnalogGroup3 = static_cast<uint16_t>(form.Groups[2]);
  MarkConfigurationChanged();
  return true;
}

// Reads the slot directly, so asking does not create the dialog.
bool ResetGwAfterWrite() {
  const auto& slot = Forms().Options;
  return slot ? slot->ResetAfterWrite() : true;
}

}  // namespace setup
