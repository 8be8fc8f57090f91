#pragma once
// The validity colouring of the configurator's edit fields: a field marked
// invalid gets the background red 255, green 110, blue 74 and keeps its
// font colour; a valid one the window's own colours. The mark is kept on
// the widget (its "tag": 1 valid, -1 invalid), so a field that is
// disabled and enabled again shows its mark once more.

class QWidget;

namespace setup {

inline constexpr int MarkInvalidRed = 255;
inline constexpr int MarkInvalidGreen = 110;
inline constexpr int MarkInvalidBlue = 74;

// Stores the mark and colours the field.
void MarkEdit(QWidget* edit, bool valid);
// MarkEdit with the mark the field holds (no mark counts as valid).
void RemarkEdit(QWidget* edit);
// A disabled field gets the button-face background; an enabled one the
// window background and then its mark again.
void UpdateEditColor(QWidget* edit);
// A grid's background: window colour enabled, button face disabled.
void UpdateGridColor(QWidget* grid);
// The mark held: 1 valid, -1 invalid, 0 never marked.
int EditMark(const QWidget* edit);

}  // namespace setup
