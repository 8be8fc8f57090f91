#pragma once
// What a window asks of the person in front of it: a message to read, a
// question to confirm and a file to choose. Models ask through this interface; the Qt side shows
// dialogs, tests answer with the fake.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file dialog's starting point: the folder, the name filter ("*.ev?"),
// the name offered and the extension added to a name typed without one.
struct TFileChoice {
  std::filesystem::path Folder;
  std::string Filter;
  std::string Proposed_Name;
  std::string Default_Extension;
  // The dialog's title; empty: the toolkit's own.
  std::string Title;

  friend bool operator==(const TFileChoice&, const TFileChoice&) = default;
};

// The icon of a message box with a caption of its own.
enum class TMessageIcon : uint8_t { Information, Warning, Error, Question };

class User_Prompts {
 public:
  virtual ~User_Prompts() = default;
  virtual void Show_Message(std::string_view text) = 0;
  // A yes/no question; true only for yes.
  virtual bool Confirm(std::string_view question) = 0;
  // The chosen file, or nullopt when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> Choose_File_To_Open(const TFileChoice& choice) = 0;
  virtual std::optional<std::filesystem::path> Choose_File_To_Save(const TFileChoice& choice) = 0;
  // A message box with its caption and icon (the configurator's dialogs
  // name both); without its own, the plain message.
  virtual void Show_Message_Box(std::string_view text, std::string_view caption, TMessageIcon icon) {
    (void)caption;
    (void)icon;
    Show_Message(text);
  }
  // An OK/Cancel question with its caption; true only for OK.
  virtual bool Confirm_Ok_Cancel(std::string_view question, std::string_view caption) {
    (void)caption;
    return Confirm(question);
  }
  // A folder, starting in `start`; nullopt when cancelled (and where no
  // folder dialog exists).
  virtual std::optional<std::filesystem::path> Choose_Folder(std::string_view caption,
                                                             const std::filesystem::path& start) {
    (void)caption;
    (void)start;
    return std::nullopt;
  }
};

// Records what was asked; file dialogs take the queued answers in order
// and are cancelled when none is left; questions take theirs in order and
// are answered no when none is left.
class Fake_User_Prompts final : public User_Prompts {
 public:
  void Show_Message(std::string_view text) override { messages.emplace_back(text); }
  bool Confirm(std::string_view question) override {
    questions.emplace_back(question);
    if (confirm_answers.empty()) return false;
    const bool yes = confirm_answers.front();
    confirm_answers.pop_front();
    return yes;
  }
  std::optional<std::filesystem::path> Choose_File_To_Open(const TFileChoice& choice) override {
    open_choices.push_back(choice);
    return Next();
  }
  std::optional<std::filesystem::path> Choose_File_To_Save(const TFileChoice& choice) override {
    save_choices.push_back(choice);
    return Next();
  }
  void Show_Message_Box(std::string_view text, std::string_view caption, TMessageIcon icon) override {
    messages.emplace_back(text);
    boxes.push_back({std::string(text), std::string(caption), icon});
  }
  bool Confirm_Ok_Cancel(std::string_view question, std::string_view caption) override {
    boxes.push_back({std::string(question), std::string(caption), TMessageIcon::Question});
    return Confirm(question);
  }
  std::optional<std::filesystem::path> Choose_Folder(std::string_view caption,
                                                     const std::filesystem::path& start) override {
    folder_choices.push_back({start, {}, {}, {}, std::string(caption)});
    return Next();
  }

  struct Box {
    std::string Text;
    std::string Caption;
    TMessageIcon Icon = TMessageIcon::Information;
    friend bool operator==(const Box&, const Box&) = default;
  };
  std::vector<Box> boxes;
  std::vector<TFileChoice> folder_choices;

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::deque<bool> confirm_answers;
  std::vector<TFileChoice> open_choices;
  std::vector<TFileChoice> save_choices;
  std::deque<std::optional<std::filesystem::path>> answers;

 private:
  std::optional<std::filesystem::path> Next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace platform
