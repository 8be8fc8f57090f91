#pragma once
// The Conf tab's model: every device file of the Linux configuration as a
// tree of elements (files and folders), the selected element, the text
// editor's content with its pending edit, the manual page, and the "Form"
// button that opens the dialog behind a file. Typed text becomes the
// file's lines when the edit is committed, and the root re-reads its
// model from the files.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "setup/linux_config/text_blocks.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TLinuxConf;
class TLinuxConfFile;

// One node's payload.
class TConfigElem {
 public:
  using FileChangedHandler = std::function<void(TConfigElem& elem)>;

  TConfigElem(std::string_view key, std::string_view caption) : Key(key), Caption(caption) {}
  // Stops watching its file.
  ~TConfigElem();
  TConfigElem(const TConfigElem&) = delete;
  TConfigElem& operator=(const TConfigElem&) = delete;

  // Watches the file's destruction, then tells OnFileChanged.
  void SetFile(TLinuxConfFile* file);
  void FileDestroyed() { File = nullptr; }
  void SetOnFileChanged(FileChangedHandler handler) { OnFileChanged = std::move(handler); }

  std::string Key;
  std::string ManPage;
  TLinuxConfFile* File = nullptr;
  bool Edited = false;
  std::string Caption;
  std::function<void()> DialogGetter;
  FileChangedHandler OnFileChanged;
  // The tree: the parent (none at the top) and the children in order.
  TConfigElem* Parent = nullptr;
  std::vector<TConfigElem*> Children;
};

// What the "Form" button opens, by kind.
struct TConfTreeDialogs {
  std::function<void()> Network;
  std::function<void()> Time;
  std::function<void()> SNMP;
  std::function<void()> Modem;
  std::function<void()> VPN;
};

class TLinuxConfFrame {
 public:
  TLinuxConfFrame(TLinuxDialogHost& host, TConfTreeDialogs dialogs);
  ~TLinuxConfFrame();

  void BuildTree();
  void Refresh();
  void CommitEdits();
  void SelectNode(TConfigElem* elem);
  // The user typed: the whole editor text.
  void EditorChanged(std::string_view text);
  // The "Form" button.
  void OpenForm();

  TConfigElem* AddFileNode(std::string_view key, std::string_view caption, TConfigElem* parent, TLinuxConfFile* file);
  TConfigElem* AddFileNodeNamed(std::string_view name, TLinuxConfFile* file, TConfigElem* parent) {
    return AddFileNode(name, name, parent, file);
  }
  TConfigElem* AddFolderNodeAs(std::string_view key, std::string_view caption, TConfigElem* parent);
  TConfigElem* AddFolderNode(std::string_view name, TConfigElem* parent) { return AddFolderNodeAs(name, name, parent); }
  void SetManPage(std::string_view key, std::string_view text);
  void SetDialogGetter(std::string_view key, std::function<void()> getter);
  TConfigElem* FindElement(std::string_view key) const;
  // Frees the children of a node (and theirs).
  void DeleteChildren(TConfigElem* elem);

  // Ctrl+A and Ctrl+C work with Ctrl alone.
  static bool IsSelectAllKey(bool ctrl, bool shift, bool alt, char key) { return ctrl && !shift && !alt && key == 'A'; }
  static bool IsCopyKey(bool ctrl, bool shift, bool alt, char key) { return ctrl && !shift && !alt && key == 'C'; }

  const std::vector<TConfigElem*>& TopLevel() const { return top_; }
  TConfigElem* Current() const { return current_; }

  // What the panel shows.
  std::string EditorText;
  int FirstVisibleLine = 0;
  std::string ConfTabCaption;
  std::string PathLabel;
  std::string AMLabel;
  std::string ManPageText;
  bool FormButtonVisible = false;
  bool ConfTabVisible = false;
  bool ManTabVisible = false;
  bool FrameTabVisible = true;
  // Bumped whenever the program put new text into the editor (the view
  // then shows EditorText and scrolls to FirstVisibleLine).
  int EditorVersion = 0;

 private:
  void ElementFileChanged(TConfigElem& elem);
  void ShowFileOfCurrent(bool keep_scroll);
  void FreeElement(TConfigElem* elem);
  TConfigElem* NewElement(std::string_view key, std::string_view caption, TConfigElem* parent);
  // The tree's parts, in the order BuildTree adds them.
  TLines AddTopLevelFiles(TLinuxConf& conf);
  void SetManPagesAndDialogs(const TLines& scripts);
  void AddWebServerFiles(TLinuxConf& conf);
  void AddVpnFiles(TLinuxConf& conf);
  void AddIpsecAndL2tpFiles(TLinuxConf& conf);
  void AddPppFiles(TLinuxConf& conf);

  TLinuxDialogHost& host_;
  TConfTreeDialogs dialogs_;
  std::vector<std::unique_ptr<TConfigElem>> elements_;
  // Lower-cased key -> element.
  std::unordered_map<std::string, TConfigElem*> map_;
  std::vector<TConfigElem*> top_;
  TConfigElem* current_ = nullptr;
};

}  // namespace setup
