#pragma once
// The page strip of a dialog over a frame of pages (the L2TP server and
// concentrators, the IPsec tunnels): a tab bar of the pages the frame shows
// over one holder of panels, one panel of each kind bound to the model's
// active page, and last the page that adds a page, one bold "Add" button.
// The tabs name the frame's pages; a click hands the page, not the tab, to
// the dialog, since hidden pages have no tab.

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup/widgets/form_widgets.h"

class QBoxLayout;
class QPushButton;
class QStackedLayout;
class QTabBar;
class QWidget;

namespace setup {

class TPageStrip {
 public:
  // The tab bar and the holder, children of `owner`, which the clicks'
  // connections live with.
  explicit TPageStrip(QWidget* owner);
  TPageStrip(const TPageStrip&) = delete;
  TPageStrip& operator=(const TPageStrip&) = delete;

  // The tab bar, then the holder, at the end of `layout`.
  void Place(QBoxLayout* layout);
  // The parent of the panels.
  QWidget* Holder() const { return holder_; }
  void AddPanel(QWidget* panel);
  // The add page, after the panels; `add` runs on its button.
  void AddAddPage(std::function<void()> add);
  // `clicked` gets the page of a clicked tab.
  void OnPageClicked(std::function<void(int page)> clicked);

  // The tabs of the frame's visible pages, the active page's current.
  template <class Frame>
  void ShowTabs(const Frame& frame) {
    std::vector<std::pair<int, QString>> visible;
    for (int p = 0; p < frame.PageCount(); ++p)
      if (frame.PageTabVisible(p)) visible.emplace_back(p, Q(frame.PageCaption(p)));
    ShowTabs(visible, frame.ActivePage);
  }
  void ShowPanel(QWidget* panel);
  void ShowAddPage();

  QTabBar* Tabs() const { return tabs_; }
  QPushButton* AddButton() const { return add_; }
  // The tab of a page, -1 when its tab is hidden.
  int TabOfPage(int page) const;

 private:
  void ShowTabs(const std::vector<std::pair<int, QString>>& visible, int active);

  QWidget* owner_;
  QTabBar* tabs_;
  QWidget* holder_;
  QStackedLayout* stack_;
  QWidget* add_page_ = nullptr;
  QPushButton* add_ = nullptr;
  std::vector<int> tab_pages_;  // each tab's page
};

}  // namespace setup
