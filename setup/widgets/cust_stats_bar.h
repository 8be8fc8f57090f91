#pragma once
// TCustStatsBar: a status bar of fixed-width text panels that shows the
// hints of the window it sits in (the status tips of its widgets and
// actions) in panel AutoHintPanelNr, or as its simple text when it has no
// panels. The RTU module window and the configurator main window use it.

#include <QLabel>
#include <QStatusBar>
#include <functional>
#include <string>
#include <vector>

class TCustStatsBar : public QStatusBar {
 public:
  explicit TCustStatsBar(QWidget* window);

  // The panel hints go to; outside the panels they go to the simple text.
  int AutoHintPanelNr = 0;
  // Automatic hints on: the window's hints reach the bar.
  bool AutoHint = true;
  // The bar's own hint event: true when it took the hint itself.
  std::function<bool(const QString& hint)> OnHint;

  // Appends a panel of `width` pixels.
  QLabel* Add_Panel(const QString& text, int width);
  QLabel* Panel(int index) const;
  int Panel_Count() const { return static_cast<int>(panels_.size()); }
  void Set_Panel_Text(int index, const QString& text);
  // Where a hint goes (the window's status tips come here).
  void Show_Hint(const QString& hint);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QLabel*> panels_;
};
