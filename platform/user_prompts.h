#pragma once
// What a window asks of the person in front of it: a message to read, a
// question to confirm and a file to choose. Models ask through this interface; the Qt side shows
// dialogs, tests answer with the fake.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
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

// A message box with its caption, icon and buttons, for windows whose
// texts name them.
enum class TPromptIcon { Information, Warning, Error, Question };
enum class TPromptButtons { Ok, Ok_Cancel, Yes_No, Yes_No_Cancel };
enum class TPromptAnswer { Ok, Cancel, Yes, No };
struct TPrompt {
  std::string Text;
  std::string Caption;
  TPromptIcon Icon = TPromptIcon::Information;
  TPromptButtons Buttons = TPromptButtons::Ok;

  friend bool operator==(const TPrompt&, const TPrompt&) = default;
};

// A file dialog with several name filters ("Comma Separated Values
// (*.csv)"), the 1-based one preselected, and the owner's rules for a
// changed filter and for the name it closes with.
struct TFilteredFileChoice {
  std::string Title;
  std::vector<std::string> Filters;
  int Filter_Index = 1;
  std::string Proposed_Name;
  // The name the box shows after the user picked filter `index`.
  std::function<std::string(const std::string& name, int index)> On_Filter_Change;
  // The name the dialog closes with, or nullopt to keep it open (the
  // owner asked its own overwrite question and got no).
  std::function<std::optional<std::string>(const std::string& name, int index)> On_Closing;
};
struct TChosenFile {
  std::filesystem::path Path;
  int Filter_Index = 1;
};

// The icon of a message box with a caption of its own (the configurator's
// link dialogs name it so).
using TMessageIcon = TPromptIcon;

class User_Prompts {
 public:
  virtual ~User_Prompts() = default;
  virtual void Show_Message(std::string_view text) = 0;
  // A yes/no question; true only for yes.
  virtual bool Confirm(std::string_view question) = 0;
  // The chosen file, or nullopt when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> Choose_File_To_Open(const TFileChoice& choice) = 0;
  virtual std::optional<std::filesystem::path> Choose_File_To_Save(const TFileChoice& choice) = 0;

  // A captioned box. By default the plain message (Ok) or question: yes
  // counts as Yes or Ok, no as No, or Cancel for Ok/Cancel.
  virtual TPromptAnswer Ask(const TPrompt& prompt);
  // A captioned box whose buttons carry the caller's texts ("Remove it",
  // "Go back"); the answer is the index of the button pressed, -1 when the
  // box was closed without one. By default the captioned box with as many
  // standard buttons (one: Ok; two: Ok, Cancel; three: Yes, No, Cancel),
  // each answering its index; more than three are not offered there.
  virtual int Ask_Choice(const TPrompt& prompt, const std::vector<std::string>& buttons);
  // A filtered file dialog. By default the plain one with the filters
  // joined by ";;", the preselected filter, and the closing rule applied
  // once to the answer.
  virtual std::optional<TChosenFile> Choose_Filtered_File(const TFilteredFileChoice& choice, bool save);

  // A message box with its caption and icon; by default the captioned box.
  virtual void Show_Message_Box(std::string_view text, std::string_view caption, TMessageIcon icon) {
    Ask({std::string(text), std::string(caption), icon, TPromptButtons::Ok});
  }
  // An OK/Cancel question with its caption; true only for OK.
  virtual bool Confirm_Ok_Cancel(std::string_view question, std::string_view caption) {
    return Ask({std::string(question), std::string(caption), TPromptIcon::Question, TPromptButtons::Ok_Cancel}) ==
           TPromptAnswer::Ok;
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
  void Show_Message(std::string_view text) override {
    messages.emplace_back(text);
    if (while_shown) while_shown();
  }
  // Runs while a message is shown, as the event loop runs other work
  // while a message box waits for the person.
  std::function<void()> while_shown;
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

  TPromptAnswer Ask(const TPrompt& prompt) override {
    prompts.push_back(prompt);
    if (prompt_answers.empty()) {
      switch (prompt.Buttons) {
        case TPromptButtons::Ok: return TPromptAnswer::Ok;
        case TPromptButtons::Yes_No: return TPromptAnswer::No;
        default: return TPromptAnswer::Cancel;
      }
    }
    const TPromptAnswer a = prompt_answers.front();
    prompt_answers.pop_front();
    return a;
  }
  // The queued path; the filter index from filter_answers (the
  // preselected one when none is queued); the closing rule applied as the
  // dialog would: a refusal cancels.
  std::optional<TChosenFile> Choose_Filtered_File(const TFilteredFileChoice& choice, bool save) override {
    filtered_choices.push_back({choice.Title, choice.Filters, choice.Filter_Index, choice.Proposed_Name, {}, {}});
    (void)save;
    auto path = Next();
    if (!path) return std::nullopt;
    int index = choice.Filter_Index;
    if (!filter_answers.empty()) {
      index = filter_answers.front();
      filter_answers.pop_front();
      // The box shows a name without folder; the dialog keeps its folder.
      if (choice.On_Filter_Change) *path = path->parent_path() / choice.On_Filter_Change(path->string(), index);
    }
    if (choice.On_Closing) {
      const auto closing = choice.On_Closing(path->string(), index);
      if (!closing) return std::nullopt;
      *path = *closing;
    }
    return TChosenFile{*path, index};
  }

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<TPrompt> prompts;
  std::deque<TPromptAnswer> prompt_answers;
  std::vector<TFilteredFileChoice> filtered_choices;
  std::deque<int> filter_answers;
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
