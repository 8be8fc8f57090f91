/*
 * Default prompts built on the simpler calls an implementation must supply. Ask falls back to
 * Show_Message and Confirm, Ask_Choice maps its buttons onto Ask, and Choose_Filtered_File uses
 * the plain file choosers. Overriding Ask therefore changes Ask_Choice as well.
 */
#include "platform/user_prompts.h"

namespace platform {

TPromptAnswer User_Prompts::Ask(const TPrompt& prompt) {
  switch (prompt.Buttons) {
    case TPromptButtons::Ok:
      Show_Message(prompt.Text);
      return TPromptAnswer::Ok;
    case TPromptButtons::Ok_Cancel: return Confirm(prompt.Text) ? TPromptAnswer::Ok : TPromptAnswer::Cancel;
    case TPromptButtons::Yes_No:
    // Confirm tells only yes from no, so Cancel is never answered here, and a three-button
    // Ask_Choice reaches index 2 only with an overridden Ask.
    case TPromptButtons::Yes_No_Cancel: return Confirm(prompt.Text) ? TPromptAnswer::Yes : TPromptAnswer::No;
  }
  return TPromptAnswer::Cancel;
}

int User_Prompts::Ask_Choice(const TPrompt& prompt, const std::vector<std::string>& buttons) {
  TPrompt shown = prompt;
  switch (buttons.size()) {
    case 0:
    case 1: shown.Buttons = TPromptButtons::Ok; break;
    case 2: shown.Buttons = TPromptButtons::Ok_Cancel; break;
    default: shown.Buttons = TPromptButtons::Yes_No_Cancel; break;
  }
  switch (Ask(shown)) {
    case TPromptAnswer::Ok: return 0;
    case TPromptAnswer::Yes: return 0;
    case TPromptAnswer::No: return 1;
    // Cancel is the second button of Ok/Cancel, index 1, but the third of Yes/No/Cancel, index 2.
    case TPromptAnswer::Cancel: return shown.Buttons == TPromptButtons::Ok_Cancel ? 1 : 2;
  }
  return -1;
}

std::optional<TChosenFile> User_Prompts::Choose_Filtered_File(const TFilteredFileChoice& choice, bool save) {
  TFileChoice plain;
  for (const std::string& filter : choice.Filters) plain.Filter += (plain.Filter.empty() ? "" : ";;") + filter;
  plain.Proposed_Name = choice.Proposed_Name;
  auto path = save ? Choose_File_To_Save(plain) : Choose_File_To_Open(plain);
  if (!path) return std::nullopt;
  if (choice.On_Closing) {
    auto closing = choice.On_Closing(path->string(), choice.Filter_Index);
    if (!closing) return std::nullopt;
    *path = *closing;
  }
  return TChosenFile{*path, choice.Filter_Index};
}

}  // namespace platform
