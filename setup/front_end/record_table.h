#pragma once
// The transposed tables of the configurator window ("Ports" and
// "Devices"): one column per record (column n is record n), one row per
// field of the record, row 0 the header and column 0 the captions. Each
// table is a list of field rows (TRecordField): the caption, the products
// whose table carries the row, the cell's text, its in-place editor, the
// numbers it takes, how a committed text and a combo choice are stored,
// how the editor looks while the user types (nothing is stored then), and
// the cell's marks. TRecordTable answers every cell from the row of its
// field; a table adds what applies to which record and its dialogs.
//
// GUI thread only.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/grid_binding.h"
#include "setup/model/product_settings.h"

namespace setup {

class TGWSetupData;

// The product families whose tables carry a row (bits).
enum TProductFamily : uint8_t {
  pfGen5 = 1,  // the generation-5 models
  pfGen6 = 2,  // the generation-6 models
  pfQbk = 4,   // the QBK models, where a table tells them apart
  pfEvery = 7,
};

struct TProductMask {
  uint8_t Families = pfEvery;
  // A feature the product must have, whatever its family.
  std::optional<TProductFeature> Needs;

  bool Has(uint8_t family, const TProductConfSettings& product) const {
    if (Needs) return product.HasFeature(*Needs);
    return (Families & family) != 0;
  }
};
constexpr TProductMask InFamilies(uint8_t families) {
  TProductMask mask;
  mask.Families = families;
  return mask;
}
constexpr TProductMask WithFeature(TProductFeature feature) {
  TProductMask mask;
  mask.Needs = feature;
  return mask;
}

// One cell of a record table as its field's rules see it.
template <class R, class TTable>
struct TRecordCell {
  R& Record;
  int Number;                         // the record's column, from 1
  TGWSetupData* Setup = nullptr;      // null for a record on its own
  TTable* Table = nullptr;            // null outside a table: no window to ask
  const TProductConfSettings* Product = nullptr;
};

template <class R, class TTable, class TField, class TChoice>
struct TRecordField {
  using TCell = TRecordCell<R, TTable>;

  TField Field;
  std::string_view Caption;
  TProductMask Products = {};
  // Edited in its cell (some only through a dialog or not at all).
  bool InPlace = true;
  std::string (*Text)(TCell&) = nullptr;
  // The in-place editor and its contents; null with a Range: its spin.
  void (*Editor)(TCell&, TEditorProps&) = nullptr;
  // Numbers: the range the editor offers and a commit accepts, and the
  // store of a number of the range.
  TCellRange (*Range)(const R&) = nullptr;
  void (*Set)(R&, int64_t) = nullptr;
  // Texts: stores a committed text (instead of the range); false refuses.
  bool (*Store)(TCell&, std::string_view) = nullptr;
  // A combo choice: the item's position, its object (its code where
  // items carry one) and its text.
  TChoice (*Choose)(TCell&, int index, int object, std::string_view text) = nullptr;
  // The editor's colour for a typed text, nothing stored.
  TGridColor (*Feedback)(TCell&, std::string_view) = nullptr;
  // The marks of a cell the field applies to.
  void (*Marks)(TCell&, TCellColors&) = nullptr;
};

// Stores a typed number of the field's range; false for no number, one
// outside the range or a field that takes none.
template <class TRow, class R>
bool StoreRecordNumber(const TRow& row, R& record, std::string_view text) {
  if (row.Range == nullptr || row.Set == nullptr) return false;
  const std::optional<double> value = row.Range(record).Accept(text);
  if (!value) return false;
  row.Set(record, static_cast<int64_t>(*value));
  return true;
}

// Stores a committed text by the field's rules; false when refused.
template <class TRow>
bool CommitRecordText(const TRow& row, typename TRow::TCell& cell, std::string_view text) {
  return row.Store ? row.Store(cell, text) : StoreRecordNumber(row, cell.Record, text);
}

// The text of record `number` (from 1) outside a table; empty without the
// record.
template <class TRow, class R>
std::string RecordFieldText(const TRow& row, R* record, int number, TGWSetupData& setup) {
  if (record == nullptr || row.Text == nullptr) return {};
  typename TRow::TCell cell{*record, number, &setup};
  return row.Text(cell);
}

// The row of a field in a list of rows; the first row for a field the
// list does not hold.
template <class TRow, class TField>
const TRow& RecordFieldRow(std::span<const TRow> rows, TField field) {
  const auto found = std::find_if(rows.begin(), rows.end(), [field](const TRow& r) { return r.Field == field; });
  return found == rows.end() ? rows.front() : *found;
}

// The table over the rows of a TTable, which gives (as public members):
//   static std::span<const TRow> Fields();
//   static int RecordCount(const TGWSetupData&);
//   static R* RecordAt(TGWSetupData&, int index);
//   static uint8_t Family(const TGWSetupData&);
//   std::string HeaderText(int col) const;
//   std::string CaptionOf(const TRow&) const;
//   TCellColors BaseColors(TCell&, TField) const;  // before the row's marks
//   void Changed(int col);                          // a cell of col stored
template <class R, class TTable, class TField, class TChoice>
class TRecordTable : public TGridBinding {
 public:
  using TRow = TRecordField<R, TTable, TField, TChoice>;
  using TCell = TRecordCell<R, TTable>;

  // The rows of the product, one column per record.
  void Build(TGWSetupData* setup, const TProductConfSettings* product) {
    if (RepaintSink()) RepaintSink()->BeginLayoutChange();
    setup_ = product != nullptr ? setup : nullptr;
    product_ = product;
    rows_.clear();
    if (setup_ != nullptr)
      for (const TRow& row : TTable::Fields())
        if (row.Products.Has(TTable::Family(*setup_), *product_)) rows_.push_back(&row);
    if (RepaintSink()) RepaintSink()->EndLayoutChange();
  }
  // Every reference let go (before the configuration is cleared).
  void ClearRefs() { setup_ = nullptr; }
  TField RowField(int row) const {
    return row >= 1 && row <= static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row - 1)]->Field
                                                              : TField{};
  }
  R* RecordOfColumn(int col) const {
    return setup_ != nullptr && col >= 1 && col <= TTable::RecordCount(*setup_) ? TTable::RecordAt(*setup_, col - 1)
                                                                                : nullptr;
  }

  int RowCount() const override { return static_cast<int>(rows_.size()) + 1; }
  int ColCount() const override { return std::max(2, (setup_ != nullptr ? TTable::RecordCount(*setup_) : 0) + 1); }
  int FixedCols() const override { return 1; }
  bool RightAligned(int /*row*/, int col) override { return col == 0; }

  std::string CellText(int row, int col) override {
    if (!EventsAttached() || setup_ == nullptr) return {};
    if (row == 0) return Self().HeaderText(col);
    const TRow* r = RowOf(row);
    if (r == nullptr) return {};
    if (col == 0) return Self().CaptionOf(*r);
    R* record = RecordOfColumn(col);
    if (record == nullptr || r->Text == nullptr) return {};
    TCell cell = CellOf(*record, col);
    return r->Text(cell);
  }

  TCellColors CellColors(int row, int col) override {
    if (row == 0 || col == 0) return {};
    if (setup_ == nullptr || TTable::RecordCount(*setup_) == 0) return {clBtnFace, clNone};
    R* record = RecordOfColumn(col);
    const TRow* r = RowOf(row);
    if (record == nullptr || r == nullptr) return {clBtnFace, clBtnFace};
    TCell cell = CellOf(*record, col);
    TCellColors colors = Self().BaseColors(cell, r->Field);
    if (colors.Back != clBtnFace && r->Marks) r->Marks(cell, colors);
    return colors;
  }
  bool IsCellDisabled(int col, int row) override {
    const TCellColors c = CellColors(row, col);
    return c.Back == clBtnFace || c.Text == clBtnFace;
  }
  bool CanEditCell(int row, int col) override {
    if (setup_ == nullptr || TTable::RecordCount(*setup_) == 0 || row < 1 || col < 1) return false;
    const TRow* r = RowOf(row);
    return r != nullptr && r->InPlace && !IsCellDisabled(col, row);
  }
  TEditorProps EditorProps(int row, int col) override {
    TEditorProps props;
    R* record = RecordOfColumn(col);
    const TRow* r = RowOf(row);
    if (record == nullptr || r == nullptr || !CanEditCell(row, col)) return props;
    TCell cell = CellOf(*record, col);
    props.Text = CellText(row, col);
    if (r->Editor)
      r->Editor(cell, props);
    else if (r->Range)
      r->Range(*record).Apply(props);
    return props;
  }
  bool CellValidate(int row, int col, std::string& value) override {
    R* record = RecordOfColumn(col);
    const TRow* r = RowOf(row);
    if (record == nullptr || r == nullptr || !EventsAttached()) return true;
    // A row its combo stores, or a dialog: a commit of its text stores
    // nothing and refuses nothing.
    if (r->Store == nullptr && r->Set == nullptr) return true;
    TCell cell = CellOf(*record, col);
    if (!CommitRecordText(*r, cell, value)) return false;
    Self().Changed(col);
    return true;
  }
  TEditFeedback EditChange(int row, int col, const std::string& value) override {
    R* record = RecordOfColumn(col);
    const TRow* r = RowOf(row);
    if (record == nullptr || r == nullptr || !EventsAttached() || r->Feedback == nullptr) return {};
    TCell cell = CellOf(*record, col);
    return {r->Feedback(cell, value)};
  }
  std::string Accepts(int row, int col) override {
    R* record = RecordOfColumn(col);
    const TRow* r = RowOf(row);
    if (record == nullptr || r == nullptr || r->Range == nullptr) return {};
    return r->Range(*record).Text();
  }
  bool CellChanging(int /*old_row*/, int /*old_col*/, int new_row, int new_col) override {
    if (!EventsAttached() || new_row < 1 || new_col < 1) return true;
    return !IsCellDisabled(new_col, new_row);
  }

 protected:
  const TRow* RowOf(int row) const {
    return row >= 1 && row <= static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row - 1)] : nullptr;
  }
  TCell CellOf(R& record, int col) { return {record, col, setup_, &Self(), product_}; }
  TGWSetupData* Setup() const { return setup_; }
  const TProductConfSettings* Product() const { return product_; }

 private:
  TTable& Self() { return static_cast<TTable&>(*this); }

  const TProductConfSettings* product_ = nullptr;
  TGWSetupData* setup_ = nullptr;
  std::vector<const TRow*> rows_;
};

}  // namespace setup
