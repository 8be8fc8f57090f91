/*
 * Answers the cells of the object tables: their text, colours, editors, commits, combo choices,
 * Ctrl copies and clicks. A request goes from the row to its object (RowObject) and from the
 * column to its field (ColumnField); the field's rules, found by ObjectColumnRules, then work on a
 * TObjectCell made by Cell. Whatever a rule stores is reported through Changed, and the change
 * count decides how long remembered formula checks last. Linked tables share one Bindings list,
 * through which a change in one table repaints the others. FieldColumns is the reverse index of
 * Columns and has to be rebuilt after each change to it.
 */
#include "setup/front_end/object_grid_binding.h"

#include <algorithm>
#include <cmath>

#include "setup/front_end/configurator_program.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/scl/scl_registry.h"
#include "setup/model/setup_data.h"
#include "setup/model/xml_hints.h"

namespace setup {

using F = TGWObjectFields;

// Points into the table that was built or clicked last and owns nothing. It is null again once
// that table is destroyed.
TClickedCell* CurrentClickedCell = nullptr;

namespace {

// Returns a reference to the pointer itself, so the setter and the getter below share one slot. A
// local static exists from its first use, whatever the order in which other globals are
// initialised.
TForbiddenPortsEditor*& ForbiddenEditorSlot() {
  static TForbiddenPortsEditor* editor = nullptr;
  return editor;
}
TSubTypeDialogOpener*& OpenerSlot() {
  static TSubTypeDialogOpener* opener = nullptr;
  return opener;
}

// CN counts as an input here, so its combined sub type column edits the "up" field, as for DI and
// AI.
bool IsInput(uint8_t type) { return type == ObjTypeDI || type == ObjTypeAI || type == ObjTypeCN; }

// The field set of the kinds a column's rules name.
TObjectFieldSet FieldsOfKind(uint8_t kind) {
  // A column joins the set when its Applies bits overlap `kind`: with okDI | okAI (3) it is in the
  // set for okDI (3 & 1 = 1) but not in that for okDO (3 & 8 = 0).
  TObjectFieldSet set;
  for (const TObjectColumn& column : ObjectColumns())
    if ((column.Applies & kind) != 0) set = set.With({column.Field});
  return set;
}

}  // namespace

// Name has to be non-null for every field, because a std::string cannot be built from a null
// pointer.
std::string ObjectFieldName(TGWObjectFields field) { return ObjectColumnRules(field).Name; }

// The pointer is kept without ownership, so the editor must outlive its registration. Setting null
// turns the double-click editing off, since DblClickCell tests for it.
void SetForbiddenPortsEditor(TForbiddenPortsEditor* editor) { ForbiddenEditorSlot() = editor; }
TForbiddenPortsEditor* ForbiddenPortsEditor() { return ForbiddenEditorSlot(); }
// Not owned either; with null, ClickCell still records the click but opens no dialog.
void SetSubTypeDialogOpener(TSubTypeDialogOpener* opener) { OpenerSlot() = opener; }
TSubTypeDialogOpener* SubTypeDialogOpener() { return OpenerSlot(); }

// ------------------------------------------------------------ TDataToGridMain

TDataToGridMain::TDataToGridMain()
    : MarkChanged([] { MarkConfigurationChanged(); }),
      ChangeCount([] { return ConfigurationChangeCount(); }),
      ClickedCell(std::make_unique<TClickedCell>()) {
  // The newest table is the current one until a table is clicked, so code reading the pointer
  // finds a record even before the first click.
  CurrentClickedCell = ClickedCell.get();
}

TDataToGridMain::~TDataToGridMain() {
  // Clears the pointer only if it refers to this table's record, which is about to be freed. A
  // record of another table stays current.
  if (CurrentClickedCell == ClickedCell.get()) CurrentClickedCell = nullptr;
}

// Without a configuration of its own the table asks for the current one on each call, so it
// follows a switch to another configuration.
TGWSetupData& TDataToGridMain::GetSetupData() const { return SetupData ? *SetupData : CurrentSetupData(); }

void TDataToGridMain::ClickCell(int row, int col) {
  ClickedCell->Row = row;
  ClickedCell->Col = col;
}

// ------------------------------------------------------------ layout

TDataToGridMainObj::TDataToGridMainObj() {
  // The list starts with this table in it, so a loop over Bindings reaches the table itself as
  // well as the linked ones.
  OwnBindings = std::make_shared<TBindingList>(TBindingList{this});
  Bindings = OwnBindings;
  // -1 stands for a field the table does not show.
  FieldColumns.fill(-1);
  // Two rows are the minimum, the header and one more; PrepareGrid keeps the same floor.
  Rows.resize(2);
  // Subclasses set their own columns and captions in their constructors,
  // after this one.
  TDataToGridMainObj::BuildColumns();
}

TDataToGridMainObj::~TDataToGridMainObj() {
  // A linked table may outlive this one: it must not repaint us.
  auto& list = *Bindings;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TDataToGridMainObj::BuildColumns() {
  // Captions are indexed by field, not by column, so they survive a change of layout. Running this
  // again would undo any captions a table has renamed.
  for (const TObjectColumn& column : ObjectColumns()) Captions[static_cast<size_t>(column.Field)] = column.Caption;
  FieldsAI = FieldsOfKind(okAI);
  FieldsDI = FieldsOfKind(okDI);
  FieldsDO = FieldsOfKind(okDO);
  FieldsAO = FieldsOfKind(okAO);
  FieldsCN = FieldsOfKind(okCN);
  FieldsStatus = FieldsOfKind(okStatus);
}

// Builds the field-to-column index. When a field occurs twice its first column wins: columns A, B,
// A give A = 0 and B = 1.
void TDataToGridMainObj::RebuildFieldColumns() {
  FieldColumns.fill(-1);
  for (size_t c = 0; c < Columns.size(); ++c) {
    int16_t& at = FieldColumns[static_cast<size_t>(Columns[c])];
    if (at < 0) at = static_cast<int16_t>(c);
  }
}

// `high` is the last index, not a count: 4 copies five fields and -1 leaves the table without
// columns. `fields` must not point into Columns, which is overwritten while it is read.
void TDataToGridMainObj::SetColumns(const TGWObjectFields* fields, int high) {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  Columns.assign(fields, fields + std::max(0, high + 1));
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

// All row references are dropped, even when the number of rows stays the same, so the caller has
// to fill the rows again with SetRow.
void TDataToGridMainObj::PrepareGrid(int rows) {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  Rows.assign(static_cast<size_t>(std::max(2, rows)), TGridRowRef{});
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

void TDataToGridMainObj::InsertColumn(TGWObjectFields field, TGWObjectFields after_field) {
  if (FieldColumn(field) >= 0) return;
  const int after = FieldColumn(after_field);
  // The new column goes right behind `after_field`, or to the end if that field is not shown.
  // Behind column 2 it becomes column 3; in a table of five columns without `after_field` it
  // becomes column 5.
  const int at = after < 0 ? ColCount() : after + 1;
  // The sink hears the position before Columns changes and the end only after the index is
  // rebuilt, so a query made at the end already sees matching data.
  if (auto* sink = RepaintSink()) sink->BeginInsertColumn(at);
  Columns.insert(Columns.begin() + at, field);
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndInsertColumn();
}

void TDataToGridMainObj::RemoveColumn(TGWObjectFields field) {
  const int col = FieldColumn(field);
  // Covers two cases: -1, the field is not shown, and 0, the first column, which cannot be
  // removed.
  if (col <= 0) return;
  if (auto* sink = RepaintSink()) sink->BeginRemoveColumn(col);
  Columns.erase(Columns.begin() + col);
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndRemoveColumn();
}

// A column out of range gives gw_ofEmpty, so callers can pass any index without checking it first.
TGWObjectFields TDataToGridMainObj::ColumnField(int col) const {
  if (col < 0 || col >= ColCount()) return F::gw_ofEmpty;
  return Columns[static_cast<size_t>(col)];
}

// Succeeds only when the row has an object, a device and a port. The device stored with the row
// takes precedence over the one found from the object.
bool TDataToGridMainObj::RowObject(int row, Objekt*& object, Device*& device, Port*& port) const {
  object = nullptr;
  device = nullptr;
  port = nullptr;
  if (row <= HeaderRow || row >= RowCount()) return false;
  const TGridRowRef& ref = Rows[static_cast<size_t>(row)];
  if (ref.Object == nullptr) return false;
  device = ref.Device ? ref.Device : DeviceOf(*ref.Object);
  if (device == nullptr) return false;
  port = device->GetPort();
  if (port == nullptr) return false;
  // Set last, so `object` is null whenever the result is false. `device` may already be filled
  // then, for instance when it has no port.
  object = ref.Object;
  return true;
}

Objekt* TDataToGridMainObj::RowObjekt(int row) const {
  Objekt* o;
  Device* d;
  Port* p;
  return RowObject(row, o, d, p) ? o : nullptr;
}

// The header row and rows out of range are ignored. Nothing is repainted here; that is left to the
// caller.
void TDataToGridMainObj::SetRow(int row, Device* device, Objekt* object) {
  if (row <= HeaderRow || row >= RowCount()) return;
  Rows[static_cast<size_t>(row)] = {device, object};
}

// Has to run before the objects shown are freed. The formula answers go too because they are keyed
// by address: a new object at an old address would otherwise inherit its answer. The number of
// rows stays.
void TDataToGridMainObj::ClearReferences() {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  for (TGridRowRef& r : Rows) r = {};
  FillSource = {};
  formula_validity_ = {};
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

// Merges both link groups into one shared list: if A is linked with B and C with D, linking A to C
// leaves all four on the list A, B, C, D. A null table, or one already on the same list, changes
// nothing.
void TDataToGridMainObj::LinkBinding(TDataToGridMainObj* other) {
  if (other == nullptr || other->Bindings == Bindings) return;
  // The other table brings the tables it is linked with: a frame linked
  // as a whole stays linked within.
  const std::shared_ptr<TBindingList> theirs = other->Bindings;
  auto& list = *Bindings;
  for (TDataToGridMainObj* b : *theirs) {
    if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    // Each table lets go of its former list here; the local `theirs` keeps that list alive while
    // the loop still walks it.
    b->Bindings = Bindings;
  }
}

// `col` counts in this table only. A linked table may show the field elsewhere, so the column is
// looked up again there by field.
void TDataToGridMainObj::RepaintFieldEverywhere(int col) {
  RepaintColumn(col);
  const TGWObjectFields field = ColumnField(col);
  for (TDataToGridMainObj* b : *Bindings) {
    if (b == this) continue;
    const int c = b->FieldColumn(field);
    if (c >= 0) b->RepaintColumn(c);
  }
}

void TDataToGridMainObj::RepaintAddressColumns() {
  for (TDataToGridMainObj* b : *Bindings)
    for (TGWObjectFields f : {F::gw_ofObjAddrDown, F::gw_ofObjAddrUp, F::gw_of61850}) {
      // A table that does not show the field gives -1 and is skipped.
      const int c = b->FieldColumn(f);
      if (c >= 0) b->RepaintColumn(c);
    }
}

void TDataToGridMainObj::RepaintAllLinked() {
  for (TDataToGridMainObj* b : *Bindings) b->RepaintAll();
}

void TDataToGridMainObj::SetEventsAttached(bool attached) {
  TGridBinding::SetEventsAttached(attached);
  if (attached) AttachGridEvents();
}

// ------------------------------------------------------------ helpers

TGWObjectFields TDataToGridMainObj::EditedField(const Objekt& object, TGWObjectFields field) {
  // gw_ofSubType is one column for two fields, and the object's type selects which one is edited.
  // Editors, commits, combos and copies resolve it here, while text and colours use the column's
  // own field.
  if (field != F::gw_ofSubType) return field;
  return IsInput(object.ObjType) ? F::gw_ofSubTypeUp : F::gw_ofSubTypeDown;
}

const TObjectFieldSet& TDataToGridMainObj::TypeFields(uint8_t type) const {
  switch (type) {
    case ObjTypeAI:
      return FieldsAI;
    case ObjTypeCN:
      return FieldsCN;
    case ObjTypeDO:
      return FieldsDO;
    case ObjTypeAO:
      return FieldsAO;
    // Takes DI and also every type not listed above.
    default:
      return FieldsDI;
  }
}

// An io-module object with number 0 is not a status object either, so it keeps the field set of
// its own type.
bool TDataToGridMainObj::IsStatusObject(const Objekt& object) const {
  // Every device keeps its status object in position 0; formulas have none.
  return object.Number == 0 && object.GetDevice() != nullptr && !dynamic_cast<const ObjektFrm*>(&object) &&
         !dynamic_cast<const ObjektFilters*>(&object);
}

bool TDataToGridMainObj::FieldApplies(const Objekt& object, TGWObjectFields field) const {
  const TObjectFieldSet& set = IsStatusObject(object) ? FieldsStatus : TypeFields(object.ObjType);
  if (!set.Contains(field)) return false;
  // While FiltersEnabled is 0, none of the object's fields apply, and its whole row turns grey and
  // locked.
  if (const auto* filters = dynamic_cast<const ObjektFilters*>(&object)) return filters->FiltersEnabled != 0;
  return true;
}

int TDataToGridMainObj::Generation() const { return GetSetupData().GetGeneration(); }
uint8_t TDataToGridMainObj::ModelType() const { return GetSetupData().GetModelType(); }

void TDataToGridMainObj::Changed() {
  if (MarkChanged) MarkChanged();
}

// Without a counter the count stays 0, so FormulaValid then keeps an answer until ClearReferences
// or FormulaChecked replaces it.
int32_t TDataToGridMainObj::CurrentChangeCount() const { return ChangeCount ? ChangeCount() : 0; }

bool TDataToGridMainObj::FormulaValid(ObjektFrm& formula) {
  // Validity depends on other objects' upper addresses: any counted change
  // may alter it, so the whole cache goes when the count moves.
  const int32_t count = CurrentChangeCount();
  // An answer found at count 7 is reused while the count is 7; once a stored change moves it to 8,
  // the next call clears them all and each formula is checked again when asked for.
  if (count != formula_validity_.Count) {
    formula_validity_.Known.clear();
    formula_validity_.Count = count;
  }
  const auto found = formula_validity_.Known.find(&formula);
  if (found != formula_validity_.Known.end()) return found->second;
  const bool valid = GetSetupData().FormulaIsValid(formula);
  formula_validity_.Known.emplace(&formula, valid);
  return valid;
}

// Replaces any remembered answer. It belongs to the count the cache holds now, so it is dropped
// with the others when FormulaValid sees a new count.
void TDataToGridMainObj::FormulaChecked(const ObjektFrm& formula, bool valid) {
  formula_validity_.Known[&formula] = valid;
}

// The result holds references to this table and the object and must not outlive the call it is
// made for. Callers without a grid row pass 0, and the device is then found from the object.
TObjectCell TDataToGridMainObj::Cell(Objekt& object, int row) {
  Device* device = row > HeaderRow && row < RowCount() && Rows[static_cast<size_t>(row)].Device != nullptr
                       ? Rows[static_cast<size_t>(row)].Device
                       : DeviceOf(object);
  // The values follow the member order of TObjectCell, so a change there has to be matched here. A
  // failed cast gives null, which tells the rules the object is not of that kind.
  return {*this,
          object,
          device,
          device ? device->GetPortProtocol() : -1,
          dynamic_cast<ObjektFrm*>(&object),
          dynamic_cast<ObjektFilters*>(&object),
          row};
}

// ------------------------------------------------------------ text

std::string TDataToGridMainObj::GetColumnFieldName(int col) { return ObjectFieldName(ColumnField(col)); }

std::string TDataToGridMainObj::GetDisplText(int row, int col) {
  const TGWObjectFields field = ColumnField(col);
  // Has to come before RowObject, which refuses the header row and would leave it without
  // captions.
  if (row == HeaderRow) return Captions[static_cast<size_t>(field)];
  Objekt* o;
  Device* d;
  Port* p;
  if (!RowObject(row, o, d, p)) return {};
  const TObjectColumn& column = ObjectColumnRules(field);
  const TObjectCell cell = Cell(*o, row);
  return column.Text && Carries(column, cell) ? column.Text(cell) : std::string();
}

// ------------------------------------------------------------ colours

bool TDataToGridMainObj::StartCellColors(int row, Objekt*& o, Device*& d, Port*& p, TGridColor& back,
                                         TGridColor& text) const {
  if (!RowObject(row, o, d, p)) {
    // clBtnFace is more than a colour: IsCellDisabled reads it as "locked", so rows without a
    // complete object cannot be edited.
    back = text = clBtnFace;
    return false;
  }
  back = clWhite;
  text = clNone;
  return true;
}

void TDataToGridMainObj::GetCellColors(int row, int col, TGridColor& back, TGridColor& text) {
  Objekt* o;
  Device* d;
  Port* p;
  if (!StartCellColors(row, o, d, p, back, text)) return;
  const TGWObjectFields field = ColumnField(col);
  if (!FieldApplies(*o, field)) {
    back = text = clBtnFace;
  } else if (const TObjectColumn& column = ObjectColumnRules(field); column.Marks) {
    // The marks start from the colours set so far, so a rule that changes only one of them keeps
    // the other.
    TCellColors marks{back, text};
    column.Marks(Cell(*o, row), marks);
    back = marks.Back;
    text = marks.Text;
  }
  // Drops a mark on the text of these two columns. A cell that does not apply stays locked all the
  // same, because its background is still clBtnFace.
  if (field == F::gw_ofType || field == F::gw_ofComment) text = clNone;
}

TCellColors TDataToGridMainObj::CellColors(int row, int col) {
  TCellColors c;
  GetCellColors(row, col, c.Back, c.Text);
  return c;
}

// Takes the column first, unlike most methods here. The state is derived from the colours, so a
// rule that paints either one with clBtnFace also locks the cell against editing and entry.
bool TDataToGridMainObj::IsCellDisabled(int col, int row) {
  TGridColor back = clNone, text = clNone;
  GetCellColors(row, col, back, text);
  return back == clBtnFace || text == clBtnFace;
}

// Column 0 takes no editor even when its colours are those of an active cell.
bool TDataToGridMainObj::CanEditCell(int row, int col) {
  return row > HeaderRow && col > 0 && !IsCellDisabled(col, row);
}

// ------------------------------------------------------------ editors

namespace {

// The editor a column's rules give: its own, else the spin of its range.
void ColumnEditor(const TObjectColumn& column, const TObjectCell& cell, TEditorProps& props) {
  // An object without the field leaves `props` exactly as the caller passed it.
  if (!Carries(column, cell)) return;
  if (column.Editor)
    column.Editor(cell, props);
  else if (column.Range)
    column.Range(cell).Apply(props);
}

}  // namespace

// Runs the full editor rule on a scratch record and keeps only the kind, so kind and contents come
// from the same rule.
void TDataToGridMainObj::GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) {
  field = EditedField(object, field);
  TEditorProps props;
  ColumnEditor(ObjectColumnRules(field), Cell(object, 0), props);
  editor = props.Kind;
}

void TDataToGridMainObj::SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) {
  field = EditedField(object, field);
  // The kind stays what GetEditorType (or a table's own) chose.
  const TEditorType kind = props.Kind;
  // The rule writes the kind as well, which is why it is saved before and put back after.
  ColumnEditor(ObjectColumnRules(field), Cell(object, 0), props);
  props.Kind = kind;
}

TEditorProps TDataToGridMainObj::EditorProps(int row, int col) {
  TEditorProps props;
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return props;
  props.Text = EditText(row, col);
  GetEditorType(*o, ColumnField(col), props.Kind);
  if (props.Kind != TEditorType::edNone) SetEditorProps(*o, ColumnField(col), props);
  // Set a second time because SetEditorProps had the whole record and may have replaced the text.
  props.Text = EditText(row, col);
  return props;
}

// Describes the numbers a cell takes; empty for fields without a range and for objects that do not
// carry the field.
std::string TDataToGridMainObj::Accepts(int row, int col) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return {};
  const TObjectColumn& column = ObjectColumnRules(EditedField(*o, ColumnField(col)));
  const TObjectCell cell = Cell(*o, row);
  return column.Range && Carries(column, cell) ? column.Range(cell).Text() : std::string();
}

// ------------------------------------------------------------ combos

void TDataToGridMainObj::ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text,
                                             int index) {
  field = EditedField(object, field);
  const TObjectColumn& column = ObjectColumnRules(field);
  // A list closed with no item stores nothing.
  TObjectCell cell = Cell(object, 0);
  if (index < 0 || column.Choose == nullptr || !Carries(column, cell)) return;
  if (column.Choose(cell, text, index)) Changed();
}

void TDataToGridMainObj::ComboSelected(int row, int col, const std::string& text, int index) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return;
  ApplyComboSelection(*o, ColumnField(col), text, index);
  // Repaints even when nothing was stored, so the row shows what the object holds and not what was
  // picked in the list.
  RepaintRow(row);
}

// ------------------------------------------------------------ storing

TStoreResult TDataToGridMainObj::Commit(Objekt& object, int row, TGWObjectFields field, std::string_view text,
                                        std::string& shown) {
  const TObjectColumn& column = ObjectColumnRules(EditedField(object, field));
  TObjectCell cell = Cell(object, row);
  if (!Carries(column, cell)) return TStoreResult::Refused;
  // A Store rule has precedence; Range and Set are used only for columns without one, and then
  // both are needed.
  if (column.Store) return column.Store(cell, text, shown);
  if (column.Range == nullptr || column.Set == nullptr) return TStoreResult::Refused;
  const TCellRange range = column.Range(cell);
  const std::optional<double> value = range.Accept(text);
  // Two ways to be refused: the range does not accept the text, or Set finds that the object has
  // no such field.
  if (!value || !column.Set(cell, *value)) return TStoreResult::Refused;
  // A number brought into the range shows as it was stored.
  if (range.Clamps) shown = column.Text(cell);
  // The old number is not compared, so typing 5 over a stored 5 counts as a change too. Only a
  // Store rule can answer Kept.
  return TStoreResult::Stored;
}

bool TDataToGridMainObj::CellValidate(int row, int col, std::string& value) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return false;
  std::string shown;
  const TStoreResult result = Commit(*o, row, ColumnField(col), value, shown);
  // Comes before the check for a refusal, so a rule can correct the text in the editor even when
  // it refuses it. An empty `shown` means the typed text stays.
  if (!shown.empty()) {
    value = shown;
    if (auto* sink = RepaintSink()) sink->SetEditorText(shown);
  }
  if (result == TStoreResult::Refused) return false;
  // Kept skips this but still repaints and returns true, so confirming an unchanged text does not
  // mark the configuration as changed.
  if (result == TStoreResult::Stored) Changed();
  RepaintRow(row);
  return true;
}

TEditFeedback TDataToGridMainObj::EditChange(int row, int col, const std::string& value) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return {};
  const TObjectColumn& column = ObjectColumnRules(EditedField(*o, ColumnField(col)));
  const TObjectCell cell = Cell(*o, row);
  if (column.Feedback == nullptr || !Carries(column, cell)) return {};
  return {column.Feedback(cell, value)};
}

// ------------------------------------------------------------ copy-fill

bool TDataToGridMainObj::CopyField(Objekt& source, Objekt& target, TGWObjectFields field) {
  // The target's type resolves the sub type field, not the source's, since the target is what gets
  // written. Reporting the change is left to the caller.
  const TObjectColumn& column = ObjectColumnRules(EditedField(target, field));
  TObjectCell cell = Cell(target, 0);
  if (column.Copy == nullptr || !Carries(column, cell)) return false;
  return column.Copy(cell, source);
}

// Runs before the cursor moves; false keeps it where it is. With Ctrl held, the cell being entered
// takes its value from a source object chosen below.
bool TDataToGridMainObj::CellChanging(int /*old_row*/, int /*old_col*/, int new_row, int new_col) {
  if (new_row <= HeaderRow) return true;
  // 1. No move into a cell that does not apply.
  if (IsCellDisabled(new_col, new_row)) return false;
  Objekt* target = RowObjekt(new_row);
  if (target == nullptr) return true;
  const TGWObjectFields field = ColumnField(new_col);
  // 2. Shift marks the fill source.
  if (ShiftHeld && target->Number != 0) FillSource = {target, new_col, new_row};
  // A plain or Shift move ends here without copying. The fill source stays marked after Shift is
  // released, until another is marked or ClearReferences drops it.
  if (!CtrlHeld) return true;
  // 3. The source of a Ctrl move.
  Device* device = DeviceOf(*target);
  // Goes by the object's number within its device, not by the grid row above: object 5 gives
  // object 4, and object 0 gives null.
  const auto previous_object = [&]() -> Objekt* {
    if (device == nullptr) return nullptr;
    if (target->Number > 0) return device->Objects.Get(target->Number - 1);
    return nullptr;
  };
  Objekt* source = nullptr;
  const bool address = field == F::gw_ofObjAddrDown || field == F::gw_ofObjAddrUp;
  // Addresses ignore the fill source and take the neighbour. Object 1 therefore follows object 0
  // here, although other fields are not copied across a status object.
  if (address) {
    source = previous_object();
    if (source == nullptr && device != nullptr && target->Number == 0 && device->Owner != nullptr &&
        device->Number > 0) {
      // Object 0 continues from the previous device's last object.
      Device* before = device->Owner->GetDevice(device->Number - 1);
      // With 12 objects in the previous device this takes number 11. An empty device leaves no
      // source, and nothing is copied.
      if (before != nullptr && before->ObjectCount() > 0) source = before->Objects.Get(before->ObjectCount() - 1);
    }
  } else {
    Objekt* prev = previous_object();
    const bool after_status = prev != nullptr && IsStatusObject(*prev);
    // Needed even when the fill source would supply the value: object 0 and the object right
    // behind a status object are not filled.
    if (target->Number != 0 && !after_status && prev != nullptr) {
      // The fill source counts only in the column it was marked in. Marked in column 3, it is
      // ignored in column 4, where the previous object serves instead.
      const bool in_fill_column = FillSource.Object != nullptr && FillSource.Col == new_col;
      if (field == F::gw_ofType) {
        source = in_fill_column ? FillSource.Object : prev;
      } else if (EditedField(*target, field) == F::gw_ofSubTypeUp || EditedField(*target, field) == F::gw_ofSubTypeDown) {
        // Sub types are copied only between objects of one type. If the target is AI and the
        // marked source DI, the previous object is tried, and if that is not AI either, nothing is
        // copied.
        if (in_fill_column && FillSource.Object->ObjType == target->ObjType)
          source = FillSource.Object;
        else if (prev->ObjType == target->ObjType)
          source = prev;
      } else if (in_fill_column) {
        source = FillSource.Object;
      } else {
        // The previous object only where its own cell applies.
        const bool prev_disabled = RowObjekt(new_row - 1) == prev ? IsCellDisabled(new_col, new_row - 1)
                                                                  : !FieldApplies(*prev, field);
        // When the previous object sits in the row above, its cell colours decide, including any
        // locking mark; otherwise only FieldApplies can be asked.
        if (!prev_disabled) source = prev;
      }
    }
  }
  // 4. Copy.
  const int32_t before = CurrentChangeCount();
  // Entering the marked cell itself would copy an object onto itself and count a change for
  // nothing.
  if (source != nullptr && source != target && CopyField(*source, *target, field)) {
    if (address && device) {
      // Has to come before the repaints, which would otherwise draw outdated duplicate marks. One
      // new address can alter the marks of other objects, so the address columns of all linked
      // tables follow.
      device->MarkDuplicates();
      RepaintFieldEverywhere(new_col);
      RepaintAddressColumns();
    }
    Changed();
  }
  // 5. Repaint when something counted.
  if (field != F::gw_ofComment && CurrentChangeCount() != before) {
    // Comparing counts also catches a change that the copy rule counted by itself.
    RepaintColumn(new_col);
    RepaintRow(new_row);
  } else if (field == F::gw_ofComment) {
    // A comment concerns no other cell, so only this one is redrawn, whether or not it was copied.
    RepaintCells(new_row, new_col, new_row, new_col);
  }
  return true;
}

// ------------------------------------------------------------ clicks

void TDataToGridMainObj::ClickCell(int row, int col) {
  Objekt* o;
  Device* d;
  Port* p;
  const bool found = RowObject(row, o, d, p);
  // The record is filled for an empty row too; Objekt is null then, though Device may still be
  // set.
  ClickedCell->Port = p;
  ClickedCell->Device = d;
  ClickedCell->Objekt = o;
  ClickedCell->Row = row;
  ClickedCell->Col = col;
  ClickedCell->FieldKind = ColumnField(col);
  // Set before a dialog opens, so that code running from the dialog already finds this cell as the
  // current one.
  CurrentClickedCell = ClickedCell.get();
  // A Ctrl click belongs to the copy fill in CellChanging and must not open a dialog as well.
  if (!found || CtrlHeld) return;
  const TGWObjectFields field = EditedField(*o, ColumnField(col));
  TSubTypeDialogOpener* opener = SubTypeDialogOpener();
  if (opener == nullptr || IsCellDisabled(col, row)) return;
  bool stored = false;
  // In generation 6 a click on an "up" sub type opens no dialog; the "down" one opens in every
  // generation.
  if (field == F::gw_ofSubTypeUp && Generation() != 6)
    stored = opener->OpenSubTypeUp(*o, row, col);
  else if (field == F::gw_ofSubTypeDown)
    stored = opener->OpenSubTypeDown(*o, row, col);
  if (stored) {
    Changed();
    RepaintRow(row);
  }
}

// Only records the cell and opens nothing. The result of RowObject can be ignored, because it sets
// all three pointers even when it fails.
void TDataToGridMainObj::RightClickCell(int row, int col) {
  Objekt* o;
  Device* d;
  Port* p;
  RowObject(row, o, d, p);
  ClickedCell->Port = p;
  ClickedCell->Device = d;
  ClickedCell->Objekt = o;
  ClickedCell->Row = row;
  ClickedCell->Col = col;
  ClickedCell->FieldKind = ColumnField(col);
  CurrentClickedCell = ClickedCell.get();
}

bool TDataToGridMainObj::DblClickCell(int row, int col) {
  if (ColumnField(col) != F::gw_ofForbPorts) return false;
  Objekt* o = RowObjekt(row);
  TForbiddenPortsEditor* editor = ForbiddenPortsEditor();
  if (o == nullptr || editor == nullptr || IsCellDisabled(col, row)) return false;
  // A cancelled edit marks and repaints nothing, yet the method returns true, since the editor did
  // open.
  if (editor->EditForbiddenPorts(*o, Generation())) {
    Changed();
    RepaintRow(row);
  }
  return true;
}

std::string TDataToGridMainObj::GridHint(int /*row*/, int col) {
  if (ColumnField(col) == F::gw_ofForbPorts) return "Double Click On This Cell To Edit Forbidden Ports More Conveniently";
  return {};
}

void TDataToGridMainObj::CellBalloon(int col, std::string& title, std::string& text) {
  const std::string name = GetColumnFieldName(col);
  // Both strings are cleared so that no balloon text of an earlier column is left standing.
  if (name.empty()) {
    title.clear();
    text.clear();
    return;
  }
  title = "Info";
  text = SetupHints().GetHint(name);
}

}  // namespace setup
