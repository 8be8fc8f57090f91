#pragma once
// Messages, questions and file dialogs of a window, as Qt dialogs over it.

#include <QPointer>
#include <QWidget>

#include "platform/user_prompts.h"

namespace conc {

class TQtUserPrompts final : public platform::User_Prompts {
 public:
  explicit TQtUserPrompts(QWidget* parent) : parent_(parent) {}
  void Set_Parent(QWidget* parent) { parent_ = parent; }
  void Show_Message(std::string_view text) override;
  bool Confirm(std::string_view question) override;
  std::optional<std::filesystem::path> Choose_File_To_Open(const platform::TFileChoice& choice) override;
  std::optional<std::filesystem::path> Choose_File_To_Save(const platform::TFileChoice& choice) override;
  // Captioned boxes with plain-text texts (file and device texts may hold
  // '<').
  platform::TPromptAnswer Ask(const platform::TPrompt& prompt) override;
  // The same box with the caller's button texts.
  int Ask_Choice(const platform::TPrompt& prompt, const std::vector<std::string>& buttons) override;
  // Qt's own overwrite question is off: the owner's closing rule asks.
  std::optional<platform::TChosenFile> Choose_Filtered_File(const platform::TFilteredFileChoice& choice,
                                                            bool save) override;
  std::optional<std::filesystem::path> Choose_Folder(std::string_view caption,
                                                     const std::filesystem::path& start) override;

 private:
  std::optional<std::filesystem::path> Choose(const platform::TFileChoice& choice, bool save);
  QPointer<QWidget> parent_;
};

}  // namespace conc
