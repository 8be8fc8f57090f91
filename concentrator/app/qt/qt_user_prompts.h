/*
 * Lets code that knows only platform::User_Prompts talk to the user through Qt dialogs, which are
 * placed over a parent window that can be set or changed after construction.
 */
#pragma once
// Messages, questions and file dialogs of a window, as Qt dialogs over it.

#include <QPointer>
#include <QWidget>

#include "platform/user_prompts.h"

namespace conc {

class TQtUserPrompts final : public platform::User_Prompts {
 public:
  explicit TQtUserPrompts(QWidget* parent) : parent_(parent) {}
  // Allows the prompts to be made before their window, as TOperatorWindows does; dialogs opened
  // earlier have no parent.
  void Set_Parent(QWidget* parent) { parent_ = parent; }
  void Show_Message(std::string_view text) override;
  bool Confirm(std::string_view question) override;
  std::optional<std::filesystem::path> Choose_File_To_Open(const platform::TFileChoice& choice) override;
  std::optional<std::filesystem::path> Choose_File_To_Save(const platform::TFileChoice& choice) override;
  void Show_Message_Box(std::string_view text, std::string_view caption, platform::TMessageIcon icon) override;
  bool Confirm_Ok_Cancel(std::string_view question, std::string_view caption) override;
  std::optional<std::filesystem::path> Choose_Folder(std::string_view caption,
                                                     const std::filesystem::path& start) override;

 private:
  std::optional<std::filesystem::path> Choose(const platform::TFileChoice& choice, bool save);
  // A QPointer turns null when the window is deleted, so a later dialog opens without a parent
  // instead of using a dangling pointer.
  QPointer<QWidget> parent_;
};

}  // namespace conc
