#pragma once
// The binding of the object tables: TDataToGridMain joins a table to a
// configuration and keeps the clicked cell; TDataToGridMainObj answers
// every cell from the row's object by the rules of the cell's column
// (object_columns.h: what each column shows, its caption, editor, accepted
// range, how a commit is stored, its copy rule and colours). The objects,
// formulas and I/O tables (object_tables.h) choose their columns and rows
// and change a few rules.
//
// A typed text is stored when the cell is committed, never while it is
// typed: an edit left with Escape leaves the object as it was, and a
// number outside the column's range is refused whole.
//
// Linked bindings share one list: an upper or lower address changed in
// one table repaints the address columns of all of them, so duplicates
// turn yellow (and white again) everywhere at once.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "setup/front_end/grid_binding.h"
#include "setup/front_end/object_columns.h"
#include "setup/model/clicked_cell.h"
#include "setup/model/setup_constants.h"

namespace setup {

class Device;
class Objekt;
class ObjektFrm;
class ObjektFilters;
class Port;
class TGWSetupData;
class TProgressUpdater;

inline constexpr int ObjectFieldCount = 50;
using TGWObjectFieldsArray = std::vector<TGWObjectFields>;

// A set of object fields (all 50 fit one word).
class TObjectFieldSet {
 public:
  constexpr TObjectFieldSet() = default;
  constexpr TObjectFieldSet(std::initializer_list<TGWObjectFields> fields) {
    for (TGWObjectFields f : fields) bits_ |= Bit(f);
  }
  static constexpr TObjectFieldSet Span(TGWObjectFields first, TGWObjectFields last) {
    TObjectFieldSet s;
    for (int i = static_cast<int>(first); i <= static_cast<int>(last); ++i) s.bits_ |= uint64_t{1} << i;
    return s;
  }
  constexpr bool Contains(TGWObjectFields f) const { return (bits_ & Bit(f)) != 0; }
  constexpr TObjectFieldSet With(TObjectFieldSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TObjectFieldSet Without(TObjectFieldSet o) const { return FromBits(bits_ & ~o.bits_); }
  friend constexpr bool operator==(TObjectFieldSet, TObjectFieldSet) = default;

 private:
  static constexpr uint64_t Bit(TGWObjectFields f) { return uint64_t{1} << static_cast<int>(f); }
  static constexpr TObjectFieldSet FromBits(uint64_t b) {
    TObjectFieldSet s;
    s.bits_ = b;
    return s;
  }
  uint64_t bits_ = 0;
};

// "gw_ofType" etc.: the hint file's key of a field.
std::string ObjectFieldName(TGWObjectFields field);

// The forbidden-ports editors: they take an object, let the user edit its
// forbidden ports and answer whether anything changed (one editor for
// generation 6, another for generation 5). Installed by the program.
class TForbiddenPortsEditor {
 public:
  virtual ~TForbiddenPortsEditor() = default;
  virtual bool EditForbiddenPorts(Objekt& object, int generation) = 0;
};
void SetForbiddenPortsEditor(TForbiddenPortsEditor* editor);
TForbiddenPortsEditor* ForbiddenPortsEditor();

// What a click on a subtype cell opens (subtype_dialogs.h installs it).
class TSubTypeDialogOpener {
 public:
  virtual ~TSubTypeDialogOpener() = default;
  // The up- or down-subtype dialog for the object of the cell; true when
  // it stored something.
  virtual bool OpenSubTypeUp(Objekt& object, int row, int col) = 0;
  // `io_output`: the output page of an io-module output ("Single",
  // "Double" and the execution), whatever the protocol.
  virtual bool OpenSubTypeDown(Objekt& object, int row, int col, bool io_output = false) = 0;
};
void SetSubTypeDialogOpener(TSubTypeDialogOpener* opener);
TSubTypeDialogOpener* SubTypeDialogOpener();

// The clicked-cell record of the binding clicked last.
extern TClickedCell* CurrentClickedCell;

// One row's references: its device and its object.
struct TGridRowRef {
  setup::Device* Device = nullptr;
  setup::Objekt* Object = nullptr;
};

class TDataToGridMain : public TGridBinding {
 public:
  TDataToGridMain();
  ~TDataToGridMain() override;
  TDataToGridMain(const TDataToGridMain&) = delete;
  TDataToGridMain& operator=(const TDataToGridMain&) = delete;

  // The table this binding repaints.
  void SetGrid(TGridRepaintSink* grid) { SetRepaintSink(grid); }
  // Null: the configuration open in the main window.
  void SetSetupData(TGWSetupData* data) { SetupData = data; }
  TGWSetupData& GetSetupData() const;

  virtual void AttachGridEvents() {}
  virtual std::string GetColumnFieldName(int /*col*/) { return {}; }
  void ClickCell(int row, int col) override;

  // What the main window gives; replaceable for tests and benchmarks.
  std::function<void()> MarkChanged;
  std::function<int32_t()> ChangeCount;

  TGWSetupData* SetupData = nullptr;
  std::unique_ptr<TClickedCell> ClickedCell;
};

class TDataToGridMainObj : public TDataToGridMain, public TObjectColumnTable {
 public:
  using TBindingList = std::vector<TDataToGridMainObj*>;

  TDataToGridMainObj();
  ~TDataToGridMainObj() override;

  // ------------------------------------------------ layout
  void SetColumns(const TGWObjectFields* fields, int high);
  void SetColumns(const TGWObjectFieldsArray& fields) { SetColumns(fields.data(), static_cast<int>(fields.size()) - 1); }
  // Rows (at least 2, row 0 the header); every reference cleared.
  void PrepareGrid(int rows);
  void InsertColumn(TGWObjectFields field, TGWObjectFields after_field);
  void RemoveColumn(TGWObjectFields field);
  TGWObjectFields ColumnField(int col) const;
  int FieldColumn(TGWObjectFields field) const { return FieldColumns[static_cast<size_t>(field)]; }
  // False for row 0 and rows without an object, device or port.
  bool RowObject(int row, Objekt*& object, Device*& device, Port*& port) const;
  Objekt* RowObjekt(int row) const;
  void SetRow(int row, Device* device, Objekt* object);
  // Every row's references cleared (before the configuration is).
  void ClearReferences();
  // The other table and every table it is linked with join this one's.
  void LinkBinding(TDataToGridMainObj* other);
  void RepaintFieldEverywhere(int col);
  void SetEventsAttached(bool attached) override;

  // ------------------------------------------------ the virtual operations
  std::string GetColumnFieldName(int col) override;
  void ClickCell(int row, int col) override;
  virtual void GetCellColors(int row, int col, TGridColor& back, TGridColor& text);
  bool IsCellDisabled(int col, int row) override;
  virtual void GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor);
  virtual void SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props);
  virtual void ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text, int index);
  virtual void BuildColumns();

  // ------------------------------------------------ TGridBinding
  int RowCount() const override { return static_cast<int>(Rows.size()); }
  int ColCount() const override { return static_cast<int>(Columns.size()); }
  std::string CellText(int row, int col) override { return GetDisplText(row, col); }
  // The editor gets the framework's text, whatever a table shows.
  std::string EditText(int row, int col) override { return TDataToGridMainObj::GetDisplText(row, col); }
  TCellColors CellColors(int row, int col) override;
  bool CanEditCell(int row, int col) override;
  TEditorProps EditorProps(int row, int col) override;
  bool CellValidate(int row, int col, std::string& value) override;
  TEditFeedback EditChange(int row, int col, const std::string& value) override;
  void ComboSelected(int row, int col, const std::string& text, int index) override;
  std::string Accepts(int row, int col) override;
  bool CellChanging(int old_row, int old_col, int new_row, int new_col) override;
  void RightClickCell(int row, int col) override;
  bool DblClickCell(int row, int col) override;
  std::string GridHint(int row, int col) override;
  bool RightAligned(int /*row*/, int col) override { return col == 0 && right_align_first_; }

  virtual std::string GetDisplText(int row, int col);
  // The balloon: title "Info" and the hint of the column's field; balloons
  // are not shown in this program, the text is there for whoever wants it.
  void CellBalloon(int col, std::string& title, std::string& text);

  // ------------------------------------------------ fields
  std::shared_ptr<TBindingList> OwnBindings;
  std::shared_ptr<TBindingList> Bindings;
  struct TFillSource {
    Objekt* Object = nullptr;
    int Col = -1;
    int Row = -1;
  } FillSource;
  static constexpr int DeviceColumn = 1;
  static constexpr int ObjectColumn = 2;
  static constexpr int HeaderRow = 0;
  TGWObjectFieldsArray Columns;
  TObjectFieldSet FieldsAI, FieldsDI, FieldsDO, FieldsAO, FieldsCN, FieldsStatus;
  std::array<int16_t, ObjectFieldCount> FieldColumns{};
  std::array<std::string, ObjectFieldCount> Captions;
  std::vector<TGridRowRef> Rows;

  // ------------------------------------------------ TObjectColumnTable
  TGWSetupData& GetSetupData() const override { return TDataToGridMain::GetSetupData(); }
  int Generation() const override;
  uint8_t ModelType() const override;
  bool FormulaValid(ObjektFrm& formula) override;
  void FormulaChecked(const ObjektFrm& formula, bool valid) override;
  void RepaintAddressColumns() override;
  void RepaintAllLinked() override;

 protected:
  // The field the cell edits: "SubType" is the up subtype of inputs and
  // the down subtype of outputs.
  static TGWObjectFields EditedField(const Objekt& object, TGWObjectFields field);
  // The field applies to the object (its type's set, the status set for a
  // status object; an io-module object must be enabled).
  bool FieldApplies(const Objekt& object, TGWObjectFields field) const;
  const TObjectFieldSet& TypeFields(uint8_t type) const;
  virtual bool IsStatusObject(const Objekt& object) const;
  // The cell of the object as its column rules see it.
  TObjectCell Cell(Objekt& object, int row);
  // Stores a committed text by the field's rules; `shown` may take the
  // text the cell shows afterwards.
  TStoreResult Commit(Objekt& object, int row, TGWObjectFields field, std::string_view text, std::string& shown);
  void Changed();
  int32_t CurrentChangeCount() const;
  // Copies the field of `source` into `target`; true when something moved.
  bool CopyField(Objekt& source, Objekt& target, TGWObjectFields field);
  void RebuildFieldColumns();
  // No object: grey, false. Otherwise white with the default text.
  bool StartCellColors(int row, Objekt*& o, Device*& d, Port*& p, TGridColor& back, TGridColor& text) const;

  bool right_align_first_ = true;

 private:
  struct TFormulaValidity {
    int32_t Count = -1;
    std::unordered_map<const ObjektFrm*, bool> Known;
  };
  TFormulaValidity formula_validity_;
};

}  // namespace setup
