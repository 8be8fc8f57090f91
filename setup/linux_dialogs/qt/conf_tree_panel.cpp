/*
 * Shows a configuration tree model as a file tree beside tabbed pages, and feeds the user's
 * actions back to it. Selecting an item or typing goes to the model; afterwards Sync copies the
 * model's state into the widgets. The flag syncing_ is shared by both directions: while it is set,
 * signals raised by the view's own updates are not taken for user input. Pending text is committed
 * when the editor loses focus or the mouse leaves the panel.
 */
#include "setup/linux_dialogs/qt/conf_tree_panel.h"

#include <QApplication>
#include <cstdint>
#include <functional>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "setup/linux_dialogs/qt/dialog_widgets.h"

namespace setup {

TLinuxConfFrameView::TLinuxConfFrameView(TLinuxConfFrame& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QHBoxLayout(this);
  auto* splitter = new QSplitter(this);
  layout->addWidget(splitter);
  tree_ = new QTreeWidget(splitter);
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setMinimumWidth(113);
  pages_ = new QTabWidget(splitter);
  pages_->setTabPosition(QTabWidget::South);
  conf_page_ = new QWidget(pages_);
  auto* conf_layout = new QVBoxLayout(conf_page_);
  auto* bar = new QHBoxLayout;
  conf_layout->addLayout(bar);
  form_ = new QPushButton("Form", conf_page_);
  // Narrow, yet never narrower than its caption asks.
  form_->setFixedWidth(std::max(38, form_->sizeHint().width()));
  bar->addWidget(form_);
  path_ = new QLabel(conf_page_);
  path_->setTextFormat(Qt::PlainText);
  bar->addWidget(path_, 1);
  am_ = new QLabel(conf_page_);
  am_->setAlignment(Qt::AlignRight);
  bar->addWidget(am_);
  // A monospace face 13 pixels high in place of Courier New.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPixelSize(13);
  editor_ = new QPlainTextEdit(conf_page_);
  editor_->setFont(mono);
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor_->setTabChangesFocus(false);
  // The filter sees the editor's focus and key events before the editor does, so it can commit
  // edits and replace shortcuts.
  editor_->installEventFilter(this);
  conf_layout->addWidget(editor_);
  man_page_ = new QWidget(pages_);
  man_ = new QPlainTextEdit(man_page_);
  man_->setFont(mono);
  man_->setReadOnly(true);
  man_->setLineWrapMode(QPlainTextEdit::NoWrap);
  (new QVBoxLayout(man_page_))->addWidget(man_);
  frame_page_ = new QWidget(pages_);
  pages_->addTab(conf_page_, "");
  pages_->addTab(man_page_, "manpage");
  pages_->addTab(frame_page_, "");

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // Clearing the tree or moving the current item from Sync also raises this signal; without the
    // flag it would select in the model again and re-enter Sync. The item is null when nothing is
    // current.
    if (syncing_ || item == nullptr) return;
    const auto found = items_.find(item);
    if (found == items_.end()) return;
    model_.SelectNode(found->second);
    Sync();
  });
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    // Setting the text from code raises textChanged too; the flag keeps the model's own text from
    // coming back as an edit.
    if (!syncing_) model_.EditorChanged(S(editor_->toPlainText()));
  });
  connect(form_, &QPushButton::clicked, this, [this] { model_.OpenForm(); });
}

// With wrapping off, the vertical scroll bar of a plain text edit counts in lines, so its value is
// the index of the top line.
int TLinuxConfFrameView::FirstVisibleLine() const { return editor_->verticalScrollBar()->value(); }

void TLinuxConfFrameView::AddItems(QTreeWidgetItem* parent, const std::vector<TConfigElem*>& elems) {
  for (TConfigElem* elem : elems) {
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, Q(elem->Caption));
    // The map leads from a clicked item back to its element. Its pointers hold only until the next
    // rebuild, which empties the map together with the tree.
    items_[item] = elem;
    AddItems(item, elem->Children);
  }
}

void TLinuxConfFrameView::Sync() {
  syncing_ = true;
  // The tree is rebuilt from the model's elements when a build changed
  // them (it frees and makes folder children again); a selection alone
  // keeps the items, which may be the ones whose signal runs this.
  std::vector<std::string> shape;
  // Lists the elements depth first, each as its key and address. The address reveals an element
  // that was freed and made again under the same key; the key reveals a different element that got
  // a reused address.
  const std::function<void(const std::vector<TConfigElem*>&)> walk = [&](const std::vector<TConfigElem*>& elems) {
    for (const TConfigElem* e : elems) {
      shape.push_back(e->Key + '\n' + std::to_string(reinterpret_cast<std::uintptr_t>(e)));
      walk(e->Children);
    }
  };
  walk(model_.TopLevel());
  if (shape != shape_) {
    shape_ = shape;
    tree_->clear();
    items_.clear();
    AddItems(nullptr, model_.TopLevel());
    tree_->expandAll();
  }
  // Runs while syncing_ is set, so making the item current does not select it in the model a
  // second time.
  for (const auto& [item, elem] : items_)
    if (elem == model_.Current()) tree_->setCurrentItem(item);
  ShowEditor();
  form_->setVisible(model_.FormButtonVisible);
  path_->setText(Q(model_.PathLabel));
  am_->setText(Q(model_.AMLabel));
  man_->setPlainText(Q(model_.ManPageText));
  pages_->setTabText(0, Q(model_.ConfTabCaption));
  pages_->setTabVisible(0, model_.ConfTabVisible);
  pages_->setTabVisible(1, model_.ManTabVisible);
  pages_->setTabVisible(2, model_.FrameTabVisible);
  syncing_ = false;
}

void TLinuxConfFrameView::ShowEditor() {
  // The text is replaced only when the model's version moved on, since setPlainText resets the
  // cursor and the undo history. The shown version starts at -1, so version 0 is still displayed
  // the first time.
  if (shown_version_ == model_.EditorVersion) return;
  shown_version_ = model_.EditorVersion;
  // Sync calls this with the flag already set; restoring the old value instead of clearing it
  // keeps the rest of Sync guarded.
  const bool was_syncing = syncing_;
  syncing_ = true;
  editor_->setPlainText(Q(model_.EditorText));
  editor_->verticalScrollBar()->setValue(model_.FirstVisibleLine);
  syncing_ = was_syncing;
}

void TLinuxConfFrameView::BuildTree() {
  model_.BuildTree();
  Sync();
}

void TLinuxConfFrameView::Refresh() {
  // The scroll position must reach the model before its refresh, as ShowEditor scrolls to the
  // model's line after putting in new text.
  model_.FirstVisibleLine = FirstVisibleLine();
  model_.Refresh();
  Sync();
}

void TLinuxConfFrameView::CommitEdits() { model_.CommitEdits(); }

void TLinuxConfFrameView::Select(const std::string& key) {
  // Goes to the model directly, not through the tree's signal; Sync then moves the tree's current
  // item to match.
  model_.SelectNode(model_.FindElement(key));
  Sync();
}

bool TLinuxConfFrameView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    // The commit does not consume the event: it falls through to the base class, and the editor
    // still handles its loss of focus.
    if (event->type() == QEvent::FocusOut) model_.CommitEdits();
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers();
      const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier;
      const char letter = key->key() == Qt::Key_A ? 'A' : key->key() == Qt::Key_C ? 'C' : '\0';
      if (TLinuxConfFrame::IsSelectAllKey(ctrl, shift, alt, letter)) {
        editor_->selectAll();
        // Returning true ends the event here, so the editor's own handling of the key does not run
        // as well.
        return true;
      }
      if (TLinuxConfFrame::IsCopyKey(ctrl, shift, alt, letter)) {
        editor_->copy();
        return true;
      }
      // Other Ctrl combinations of these letters do nothing.
      if (ctrl && letter != '\0') return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TLinuxConfFrameView::leaveEvent(QEvent* event) {
  model_.CommitEdits();
  QWidget::leaveEvent(event);
}

}  // namespace setup
