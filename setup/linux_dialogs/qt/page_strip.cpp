/*
 * Combines a tab bar with a stack of panels, which are linked only through page numbers. A click
 * is translated from tab position to page number and handed to the callback; the strip does not
 * switch panels by itself, so the owner answers with ShowPanel or ShowAddPage.
 */
#include "setup/linux_dialogs/qt/page_strip.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabBar>

namespace setup {

TPageStrip::TPageStrip(QWidget* owner)
    : owner_(owner), tabs_(new QTabBar(owner)), holder_(new QWidget(owner)), stack_(new QStackedLayout(holder_)) {}

void TPageStrip::Place(QBoxLayout* layout) {
  layout->addWidget(tabs_);
  layout->addWidget(holder_);
}

void TPageStrip::AddPanel(QWidget* panel) { stack_->addWidget(panel); }

// Has to run before ShowAddPage, which shows the page created here.
void TPageStrip::AddAddPage(std::function<void()> add) {
  add_page_ = new QWidget(holder_);
  stack_->addWidget(add_page_);
  add_ = new QPushButton("Add", add_page_);
  QFont bold = add_->font();
  bold.setBold(true);
  add_->setFont(bold);
  (new QVBoxLayout(add_page_))->addWidget(add_);
  QObject::connect(add_, &QPushButton::clicked, owner_, [add = std::move(add)] { add(); });
}

void TPageStrip::OnPageClicked(std::function<void(int page)> clicked) {
  QObject::connect(tabs_, &QTabBar::tabBarClicked, owner_, [this, clicked = std::move(clicked)](int tab) {
    // A click beside the tabs gives -1; a tab the strip did not make, none.
    if (tab < 0 || tab >= static_cast<int>(tab_pages_.size())) return;
    clicked(tab_pages_[static_cast<size_t>(tab)]);
  });
}

// Tabs and tab_pages_ are rebuilt together, so that positions match. With pages 0 and 2 visible,
// tab 1 stands for page 2. tabBarClicked reports only mouse clicks, so rebuilding does not trigger
// the callback.
void TPageStrip::ShowTabs(const std::vector<std::pair<int, QString>>& visible, int active) {
  while (tabs_->count() > 0) tabs_->removeTab(0);
  tab_pages_.clear();
  for (const auto& [page, caption] : visible) {
    tab_pages_.push_back(page);
    tabs_->addTab(caption);
  }
  // An active page without a tab gives -1 and leaves the selection alone.
  if (const int tab = TabOfPage(active); tab >= 0) tabs_->setCurrentIndex(tab);
}

void TPageStrip::ShowPanel(QWidget* panel) { stack_->setCurrentWidget(panel); }

void TPageStrip::ShowAddPage() { stack_->setCurrentWidget(add_page_); }

int TPageStrip::TabOfPage(int page) const {
  for (size_t t = 0; t < tab_pages_.size(); ++t)
    if (tab_pages_[t] == page) return static_cast<int>(t);
  return -1;
}

}  // namespace setup
