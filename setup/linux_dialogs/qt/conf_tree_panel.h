#pragma once
// The Conf tab's panel over its model: the file tree, the text editor
// (monospace, tabs kept, no wrapping), the manual page and the "Form"
// button.

#include <QWidget>
#include <string>
#include <unordered_map>
#include <vector>

#include "setup/linux_dialogs/conf_tree.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace setup {

class TLinuxConfFrameView : public QWidget {
 public:
  TLinuxConfFrameView(TLinuxConfFrame& model, QWidget* parent = nullptr);

  // BuildTree, Refresh and CommitEdits of the model, with the view kept in
  // step.
  void BuildTree();
  void Refresh();
  void CommitEdits();
  void Select(const std::string& key);

  QTreeWidget* Tree() const { return tree_; }
  QPlainTextEdit* Editor() const { return editor_; }
  QPlainTextEdit* ManPage() const { return man_; }
  QPushButton* FormButton() const { return form_; }
  QLabel* PathLabel() const { return path_; }
  QLabel* AMLabel() const { return am_; }
  QTabWidget* Pages() const { return pages_; }
  int FirstVisibleLine() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Sync();
  void ShowEditor();
  void AddItems(QTreeWidgetItem* parent, const std::vector<TConfigElem*>& elems);

  TLinuxConfFrame& model_;
  QTreeWidget* tree_;
  QTabWidget* pages_;
  QWidget* conf_page_;
  QWidget* man_page_;
  QWidget* frame_page_;
  QPushButton* form_;
  QLabel* path_;
  QLabel* am_;
  QPlainTextEdit* editor_;
  QPlainTextEdit* man_;
  std::unordered_map<QTreeWidgetItem*, TConfigElem*> items_;
  std::vector<std::string> shape_;
  int shown_version_ = -1;
  bool syncing_ = false;
};

}  // namespace setup
