/*
 * Builds the Linux file tree panel when a program is attached, and tears it down in dependency
 * order when the program is replaced or the page dies. Refresh, CommitEdits and the show event all
 * pass through Ready(), so they do nothing until a program with a Linux root is attached.
 */
#include "setup/front_end/qt/conf_page.h"

#include <QVBoxLayout>

#include "setup/front_end/configurator_program.h"
#include "setup/linux_dialogs/conf_tree.h"
#include "setup/linux_dialogs/qt/conf_tree_panel.h"
#include "setup/linux_dialogs/qt/tree_dialogs.h"

namespace setup {

TLinuxConfPage::TLinuxConfPage(QWidget* parent) : QWidget(parent) {
  setObjectName("LinuxConfFrame1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

TLinuxConfPage::~TLinuxConfPage() { TakeDown(); }

void TLinuxConfPage::TakeDown() {
  // The view works on the model (its editor commits on losing the focus):
  // it goes first.
  delete view_;
  view_ = nullptr;
  frame_.reset();
  program_ = nullptr;
}

void TLinuxConfPage::Attach(TConfiguratorProgram* program, QWidget* dialog_parent) {
  TakeDown();
  if (program == nullptr) return;
  program_ = program;
  frame_ = std::make_unique<TLinuxConfFrame>(*program, MakeConfTreeDialogs(*program, dialog_parent));
  view_ = new TLinuxConfFrameView(*frame_, this);
  layout()->addWidget(view_);
  // A page already on screen gets no new show event from this call, so its tree is built here.
  if (isVisible() && Ready()) view_->BuildTree();
}

bool TLinuxConfPage::Ready() const { return view_ != nullptr && program_->LinuxRoot() != nullptr; }

void TLinuxConfPage::Refresh() {
  if (Ready()) view_->Refresh();
}

void TLinuxConfPage::CommitEdits() {
  if (Ready()) view_->CommitEdits();
}

void TLinuxConfPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (Ready()) program_->Run_Guarded([this] { view_->BuildTree(); });
}

}  // namespace setup
