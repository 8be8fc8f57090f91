/*
 * Shows the window's status tips: the event filter takes each tip sent to the window, and
 * Show_Hint offers it to OnHint, then to the hint panel, else to the bar's message text.
 */
#include "setup/widgets/cust_stats_bar.h"

#include <QEvent>
#include <QStatusTipEvent>

TCustStatsBar::TCustStatsBar(QWidget* window) : QStatusBar(window) {
  setSizeGripEnabled(false);
  // Status tips travel up to the window: the bar listens there.
  if (window) window->installEventFilter(this);
}

QLabel* TCustStatsBar::Add_Panel(const QString& text, int width) {
  auto* panel = new QLabel(text, this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setFixedWidth(width);
  addWidget(panel);
  panels_.push_back(panel);
  return panel;
}

QLabel* TCustStatsBar::Panel(int index) const {
  // Checked before the cast, as -1 would become a huge size_t.
  return index >= 0 && index < Panel_Count() ? panels_[static_cast<size_t>(index)] : nullptr;
}

void TCustStatsBar::Set_Panel_Text(int index, const QString& text) {
  if (QLabel* p = Panel(index)) p->setText(text);
}

void TCustStatsBar::Show_Hint(const QString& hint) {
  // With two panels, AutoHintPanelNr 2 finds none and the hint goes to showMessage; an empty hint
  // clears the panel.
  if (OnHint && OnHint(hint)) return;
  if (QLabel* p = Panel(AutoHintPanelNr))
    p->setText(hint);
  else
    showMessage(hint);
}

bool TCustStatsBar::eventFilter(QObject* watched, QEvent* event) {
  if (AutoHint && event->type() == QEvent::StatusTip) {
    Show_Hint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;  // handled: no other bar shows it
  }
  return QStatusBar::eventFilter(watched, event);
}
