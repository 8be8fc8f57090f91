#pragma once
// A data-bound grid over TParadoxTableModel: the table view with the
// record indicator, pick-list columns edited in combo boxes, the column
// widths, and the navigator row (First, Prior, Next, Last, Insert, Delete,
// Post). The view follows the model's record cursor and hands every cursor
// move to the model, which may refuse it (a record that cannot be posted).

#include <QWidget>

#include "app/operator/paradox_table_model.h"

class QPushButton;
class QTableView;

namespace conc {

class TParadoxGrid final : public QWidget {
 public:
  // How wide the columns are: the design widths as they are (a grid whose
  // captions stand over its columns by those widths), or fitted to the
  // font and never narrower than their titles, fitted again whenever the
  // captions file renames them.
  enum class TColumnWidths { Design, Fitted };

  // `visible` says whether a grid column is shown (all when empty).
  TParadoxGrid(TParadoxTableModel& model, QWidget* parent, std::function<bool(int)> visible = {},
               TColumnWidths widths = TColumnWidths::Design);

  QTableView* Grid() const { return grid_; }
  QPushButton* Navigator_Button(const QString& text) const;
  // What is typed into the cell editor goes to the record (before a post
  // that a key or a button asks for while the editor is open).
  void Commit_Editor();
  // The widths and shown columns after the model's columns changed.
  void Apply_Columns();

 private:
  void Follow_Cursor();
  void Set_Width(int column);

  TParadoxTableModel& model_;
  std::function<bool(int)> visible_;
  TColumnWidths widths_;
  QTableView* grid_ = nullptr;
  QWidget* navigator_ = nullptr;
  bool following_ = false;
};

}  // namespace conc
