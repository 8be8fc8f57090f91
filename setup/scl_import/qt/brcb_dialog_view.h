#pragma once
// The "BRCBConf" dialog: a thin view of TBRCBConf. The grid's header row
// is the table's header; the value cells edit with a drop-down of the
// model's choices that also takes typed text.

#include <QDialog>

#include "setup/scl_import/brcb_dialog.h"

class QCheckBox;
class QPushButton;
class QTableWidget;

namespace setup {

class TBRCBConfView final : public QDialog {
 public:
  explicit TBRCBConfView(TBRCBConf& model, QWidget* parent = nullptr);

  // The grid and the check box from the model.
  void Refresh();
  // A value typed or chosen in a cell (table row = grid row - 1).
  void CellEdited(int table_row, int column, const QString& text);
  void GridClicked();

  QTableWidget* AdvStringGrid1() const { return grid_; }
  QCheckBox* CheckCreateFirst() const { return create_first_; }
  QPushButton* Button1() const { return cancel_; }
  QPushButton* Button2() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Size_Columns();

  TBRCBConf& model_;
  QTableWidget* grid_;
  QCheckBox* create_first_;
  QPushButton* cancel_;
  QPushButton* ok_;
  bool refreshing_ = false;
};

struct TBRCBConfInstance {
  TBRCBConf Model;
  TBRCBConfView View{Model};
};
TBRCBConfInstance& GetBRCBConf();

}  // namespace setup
