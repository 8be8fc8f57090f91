/*
 * Colours fields through their palettes and keeps the mark apart from the colour, in a dynamic
 * property of the widget, so UpdateEditColor can repaint a field and then restore its mark.
 */
#include "setup/widgets/edit_marks.h"

#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace setup {

namespace {

constexpr const char* MarkProperty = "vnkEditMark";

void SetBackground(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, color);
  palette.setColor(QPalette::Window, color);
  widget->setAutoFillBackground(true);
  widget->setPalette(palette);
}

// Read from the application's palette, since the widget's own may already hold a mark's colour.
QColor SystemColor(QPalette::ColorRole role) { return QPalette().color(QPalette::Active, role); }

}  // namespace

void MarkEdit(QWidget* edit, bool valid) {
  if (edit == nullptr) return;
  edit->setProperty(MarkProperty, valid ? 1 : -1);
  if (valid) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, SystemColor(QPalette::Text));
    edit->setPalette(palette);
    SetBackground(edit, SystemColor(QPalette::Base));
  } else {
    SetBackground(edit, QColor(MarkInvalidRed, MarkInvalidGreen, MarkInvalidBlue));
  }
}

// An unmarked field reads 0, which is not -1, so it is stored as 1 from here on.
void RemarkEdit(QWidget* edit) { MarkEdit(edit, EditMark(edit) != -1); }

void UpdateEditColor(QWidget* edit) {
  if (edit == nullptr) return;
  if (!edit->isEnabled()) {
    // The mark stays untouched: a field holding -1 gets its invalid colour back at the next update
    // once enabled.
    SetBackground(edit, SystemColor(QPalette::Button));
    return;
  }
  SetBackground(edit, SystemColor(QPalette::Base));
  RemarkEdit(edit);
}

void UpdateGridColor(QWidget* grid) {
  if (grid == nullptr) return;
  SetBackground(grid, SystemColor(grid->isEnabled() ? QPalette::Base : QPalette::Button));
}

int EditMark(const QWidget* edit) {
  if (edit == nullptr) return 0;
  const QVariant mark = edit->property(MarkProperty);
  return mark.isValid() ? mark.toInt() : 0;
}

}  // namespace setup
