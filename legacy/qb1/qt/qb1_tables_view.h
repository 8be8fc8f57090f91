#pragma once
// The grids of the QB1 window's "Ports / configuration", "Devices" and
// "Objects" pages: thin views over the table models. A cell shows what
// the model says; an entry goes to the model, which stores it or refuses
// it, and the cell then shows the model's text again. List cells edit in
// a drop-down, which Enter opens; Enter on a cell that toggles toggles it.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

#include "legacy/qb1/qb1_tables.h"

namespace legacy {

class TQB1TableModel final : public QAbstractTableModel {
 public:
  // The colour's meaning (TQB1Colour as int) beside its shade.
  static constexpr int Colour_Role = Qt::UserRole + 1;

  explicit TQB1TableModel(Qb1_Table& table, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  Qb1_Table& Table() { return table_; }
  // The image changed outside the grid.
  void Refresh();
  // Before an entry reaches the model (the view places the confirmation
  // beside the cell), and after it.
  std::function<void(const QModelIndex&)> Entering;
  std::function<void()> Edited;

 private:
  Qb1_Table& table_;
  int rows_ = 0;
  int columns_ = 0;
};

class TQB1TableGrid final : public QTableView {
 public:
  explicit TQB1TableGrid(Qb1_Table& table, QWidget* parent = nullptr);
  TQB1TableModel* Model() const { return model_; }
  // An open cell editor hands its text to the model and closes (before
  // any button of the window acts).
  void Commit_Editor();
  // Enter on these cells calls the toggle instead of opening the editor.
  std::function<bool(int row, int column)> Toggles;
  std::function<void(int row, int column)> Toggle;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TQB1TableModel* model_;
};

}  // namespace legacy
