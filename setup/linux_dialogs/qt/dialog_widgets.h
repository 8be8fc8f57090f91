#pragma once
// Pieces the Linux settings dialogs share: the entry grid view over a
// TEntryGrid (the "Nr." and "X" columns, the entry row, cell colours),
// line edits kept in step with a model's text, marks from a model's
// TEditMark, and the one-window-per-kind getter.

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <string>

#include "setup/linux_dialogs/edit_mark.h"
#include "setup/linux_dialogs/entry_grid.h"
#include "setup/widgets/form_widgets.h"

class QBoxLayout;
class QDialogButtonBox;
class QFormLayout;

namespace setup {

class TLinuxDialogHost;

// Q (a model's text for Qt) and ShowText are the link dialogs' own
// (setup/widgets/form_widgets.h): one definition for both sets of
// dialogs, which the configurator window links together.
// The decimal value of a model's text, 0 when it is none.
int StrToIntOr(const std::string& text, int fallback = 0);
std::string S(const QString& text);

// "OK" (accepts) and "Cancel" (rejects) at the end of a dialog's layout.
QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* layout);

// A line edit in a form row whose user edits go to `changed`.
QLineEdit* AddLineEdit(QWidget* parent, QFormLayout* form, const QString& caption,
                       std::function<void(const std::string&)> changed);
// The model's mark on the widget (a never-checked box counts as valid),
// with the enabled or disabled colour.
void ShowMark(QWidget* edit, const TEditMark& mark);
void ShowMark(QWidget* edit, bool valid);

// A QTableWidget over an entry grid. Columns: the row number (or the
// caption `number_text` gives), the delete column "X" when `with_delete`,
// then the data columns. Committing a cell edit stores the text into the
// grid and runs the grid's end-of-edit rule; clicking "X" deletes.
class TEntryGridView : public QTableWidget {
 public:
  TEntryGridView(TEntryGrid& grid, const QStringList& data_headers, bool with_delete, QWidget* parent);

  // (data row, data column) -> shown on the window colour.
  void SetValidity(std::function<bool(int, int)> valid) { valid_ = std::move(valid); }
  void SetNumberText(std::function<std::string(int)> text) { number_text_ = std::move(text); }
  void SetOnEditDone(std::function<void(int, int)> done) { edit_done_ = std::move(done); }
  void SetOnDelete(std::function<void(int)> remove) { delete_ = std::move(remove); }
  // The data column is edited with an editable drop-down of these choices.
  void SetChoices(int column, std::function<QStringList(int data_row)> choices);
  // After every change the grid made (rows added or removed).
  void SetOnChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // The grid's rows into the table.
  void Reload();
  // Shows another grid of the same columns (the panel of another page).
  void SetGrid(TEntryGrid& grid);
  TEntryGrid& Grid() { return *grid_; }
  // The captions of the number and delete columns ("Nr." and "").
  void SetFixedHeaders(const QString& number, const QString& remove);
  int DataColumn(int column) const { return column + first_data_; }
  QTableWidgetItem* DataItem(int data_row, int column) { return item(data_row, DataColumn(column)); }
  QTableWidgetItem* DeleteItem(int data_row) { return with_delete_ ? item(data_row, 1) : nullptr; }

 private:
  void CellCommitted(QTableWidgetItem* item);
  void CellClicked(int row, int column);
  void Colour();

  TEntryGrid* grid_;
  bool with_delete_;
  int first_data_;
  bool loading_ = false;
  std::function<bool(int, int)> valid_;
  std::function<std::string(int)> number_text_;
  std::function<void(int, int)> edit_done_;
  std::function<void(int)> delete_;
  std::function<void()> changed_;
};

// The one dialog of a kind, made on first use as a child of `parent` and
// owning its model (made over `host`, which must outlive it).
template <class Model, class View>
View& SingleDialog(QPointer<View>& slot, TLinuxDialogHost& host, QWidget* parent) {
  if (slot.isNull()) slot = new View(std::make_unique<Model>(host), parent);
  return *slot;
}

}  // namespace setup
