#pragma once
// What the operator windows' grids share: titled columns whose cells are
// texts made when the view asks for them, and at most one column the
// operator may type into (the reset columns).

#include <QAbstractTableModel>
#include <QString>
#include <span>
#include <string>
#include <vector>

#include "concentrator/config/captions_file.h"

namespace conc {

class TGridModel : public QAbstractTableModel {
 public:
  // `headers` are UTF-8 and outlive the model; -1: no editable column.
  explicit TGridModel(std::span<const char* const> headers, int editable_column = -1, QObject* parent = nullptr)
      : QAbstractTableModel(parent), headers_(headers), editable_column_(editable_column) {}

  // The text of a cell as the view shows it; empty outside the grid.
  virtual QString Cell_Text(int row, int column) const = 0;

  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
      return {};
    const auto s = static_cast<size_t>(section);
    if (s < captions_.size() && !captions_[s].isNull()) return captions_[s];
    return QString::fromUtf8(headers_[s]);
  }

  // The captions file's texts for the headers whose targets the store
  // holds; `targets` names the target of each column in order ("" for a
  // column whose header keeps its built-in text).
  void Apply_Header_Captions(const TCaptionStore& store, const std::vector<std::string>& targets) {
    captions_.resize(headers_.size());
    for (size_t c = 0; c < targets.size() && c < captions_.size(); ++c)
      if (!targets[c].empty() && store.Has(targets[c])) captions_[c] = QString::fromStdString(store.Get(targets[c]));
    if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return Cell_Text(index.row(), index.column());
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == editable_column_) f |= Qt::ItemIsEditable;
    return f;
  }

 protected:
  // Tells the view that the cells of these columns changed in every row.
  void Columns_Changed(int first_column, int last_column) {
    if (rowCount() > 0) emit dataChanged(index(0, first_column), index(rowCount() - 1, last_column));
  }

 private:
  std::span<const char* const> headers_;
  std::vector<QString> captions_;  // null: the built-in header
  int editable_column_;
};

}  // namespace conc
