#pragma once
// The "Formulas" page of the QB1 window as a thin view over the formula
// table: its grid, the validation labels, the count box and the type
// list. Every edit goes to the model, which decides what the cells show.

#include <QAbstractTableModel>
#include <QWidget>

#include "legacy/formula/qb1_formula_table.h"

class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace legacy {

// The shade a QB1 grid gives a colour meaning.
QColor Shade(TQB1Colour colour);

// The formula table's grid for a QTableView: grid row 0 (the titles) is
// the header, grid row r is view row r - 1.
class TQB1FormulaGridModel : public QAbstractTableModel {
 public:
  explicit TQB1FormulaGridModel(formula_class& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The editor's text goes into the cell, then the model takes it.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The table changed outside the view.
  void Refresh();
  // Called after every edit the model took.
  std::function<void()> Edited;

 private:
  formula_class& table_;
  int rows_ = 0;
};

class TQB1FormulaPage : public QWidget {
 public:
  explicit TQB1FormulaPage(formula_class& table, QWidget* parent = nullptr);

  // Shows the table as it is now (page show, after a read or a load).
  void Refresh();
  QTableView* Grid() const { return grid_; }
  TQB1FormulaGridModel* Model() const { return model_; }

 private:
  void Show_Labels();
  void Place_Type_Controls();
  void Place_Ports_Panel();

  formula_class& table_;
  TQB1FormulaGridModel* model_;
  QTableView* grid_;
  QLabel* ports_panel_;
  QLabel* label24_;
  QLabel* result_;
  QLabel* label26_;
  QLabel* label12_;
  QLineEdit* count_;
  QToolButton* type_button_;
  QComboBox* type_list_;
};

}  // namespace legacy
