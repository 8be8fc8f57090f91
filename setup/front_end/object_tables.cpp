/*
 * Fills the tables of objects, formulas and I/O points and changes the cell rules where one of
 * them differs from the shared binding. Each Fill keeps one order: detach the events, choose the
 * columns, call BuildColumns, change captions and field sets, make the rows, then point them at
 * devices and objects. The rows hold bare pointers into the configuration, so they must be cleared
 * or filled again before those objects go. The objects table also folds devices; the open state
 * lives in the device and in shown_, and NodesChanged brings the second in line with the first.
 */
#include "setup/front_end/object_tables.h"

#include <cstdio>
#include <vector>

#include "setup/front_end/configurator_program.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/progress_updater.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data.h"

namespace setup {

using F = TGWObjectFields;

namespace {

void SetCaption(TDataToGridMainObj& b, TGWObjectFields field, const char* caption) {
  b.Captions[static_cast<size_t>(field)] = caption;
}

// Refills happen with the events detached and the table told once.
class TBulkFill {
 public:
  // Must stand first in a Fill: what follows changes columns and rows step by step, and the table
  // should not ask for cells in between.
  explicit TBulkFill(TDataToGridMainObj& binding) : binding_(binding) {
    binding_.SetEventsAttached(false);
    if (auto* sink = binding_.RepaintSink()) sink->BeginLayoutChange();
  }
  // Runs on an early return or an unwinding exception too, so the events come back and the layout
  // change is closed. The columns are sized last, when the new rows and captions are in place.
  ~TBulkFill() {
    binding_.SetEventsAttached(true);
    if (auto* sink = binding_.RepaintSink()) {
      sink->EndLayoutChange();
      sink->SizeColumns();
    }
  }
  // A copy would attach the events and end the layout change a second time.
  TBulkFill(const TBulkFill&) = delete;
  TBulkFill& operator=(const TBulkFill&) = delete;

 private:
  TDataToGridMainObj& binding_;
};

// Works on the current column list, so it has to follow SetColumns. Since each Fill sets the full
// list first, the column comes back at the next fill once such a port exists.
void RemoveForbidCallingUnlessCallout(TDataToGridMainObj& b, const TGWSetupData& setup) {
  // "Forbid Calling" only matters with a "Modem Callout" port.
  if (setup.FindPortByMode(2) == nullptr) b.RemoveColumn(F::gw_ofForbidCalling);
}

// Called after BuildColumns, as the other caption changes are, so that these texts are the ones
// that remain.
void ModelZeroCaptions(TDataToGridMainObj& b) {
  SetCaption(b, F::gw_ofDB1Fs, "DB1, %Fs");
  SetCaption(b, F::gw_ofDB2Fs, "DB2, %Fs");
  SetCaption(b, F::gw_ofCritMinFsOnEvNr, "Crit Min, %Fs");
  SetCaption(b, F::gw_ofCritMaxFsOffEvNr, "Crit Max, %Fs");
}

// The objects table of a model: the columns whose rules name the model,
// in field order.
TGWObjectFieldsArray ObjectsColumnsOf(uint8_t model) {
  // The order comes from ObjectColumns(), not from a list here: a column joins a model's table
  // when its rule carries that model's bit.
  TGWObjectFieldsArray columns;
  for (const TObjectColumn& column : ObjectColumns())
    if ((column.ObjectsModels & ModelBit(model)) != 0) columns.push_back(column.Field);
  return columns;
}

// The lists from here on are built at program start, and the table constructors read them. A
// binding that is itself a global of another source file could be built first and find them empty.
const TGWObjectFieldsArray FormulasModel0 = {
    F::gw_ofObjnr,   F::gw_ofType,    F::gw_ofSubTypeUp, F::gw_ofInvert,   F::gw_ofObjAddrUp, F::gw_ofDB1Fs,
    F::gw_ofDB2Fs,   F::gw_ofRawMin,  F::gw_ofRawMax,    F::gw_ofScaleMin, F::gw_ofScaleMax,  F::gw_ofForbPorts,
    F::gw_offModule, F::gw_offLEDno,  F::gw_offFormula,  F::gw_ofComment,  F::gw_ofCritMinFsOnEvNr,
    F::gw_ofCritMaxFsOffEvNr, F::gw_ofForbidCalling, F::gw_offDOaddr, F::gw_offExecutionCount, F::gw_offDelay,
    F::gw_offDenyDO};
const TGWObjectFieldsArray FormulasModel3 = {
    F::gw_ofObjnr,     F::gw_ofType,     F::gw_ofSubTypeUp, F::gw_ofInvert,      F::gw_ofObjAddrUp,
    F::gw_ofDB1Fs,     F::gw_ofRawMin,   F::gw_ofRawMax,    F::gw_ofScaleMin,    F::gw_ofScaleMax,
    F::gw_ofForbPorts, F::gw_offLEDno,   F::gw_offFormula,  F::gw_ofComment,     F::gw_ofForbidCalling,
    F::gw_offDOaddr,   F::gw_offExecutionCount, F::gw_offDelay, F::gw_offDenyDO, F::gw_offBlinkLED,
    F::gw_offEnableFirstControl};
// Derived from FormulasModel3, so it must stay below it: objects of one source file are
// initialised from top to bottom. The two LED columns drop out, leaving 19 of 21.
const TGWObjectFieldsArray FormulasOther = [] {
  TGWObjectFieldsArray a;
  for (TGWObjectFields f : FormulasModel3)
    if (f != F::gw_offLEDno && f != F::gw_offBlinkLED) a.push_back(f);
  return a;
}();

// The order counts for more than the display: without the I/O option Fill cuts this list from its
// end, so a new basic column belongs before the tolerance fields.
const TGWObjectFieldsArray QbkInputs = {F::gw_ofObjnr,       F::gw_ofSubTypeUp,     F::gw_ofInvert,
                                        F::gw_ofObjAddrUp,   F::gw_ofComment,       F::gw_ofForbPorts,
                                        F::gw_ortaTolerantph, F::gw_ortaIntolerantph, F::gw_ortaBaseper,
                                        F::gw_ortaChangecnt, F::gw_ortaLockoutMult};
// Also cut from the end by Fill, where the pulse length stays and the pulse count goes.
const TGWObjectFieldsArray QbkOutputs = {F::gw_ofObjnr,  F::gw_ofSubTypeDown, F::gw_ofInvert,   F::gw_ofObjAddrUp,
                                         F::gw_ofComment, F::gw_ofForbPorts,  F::gw_ortaPulseLen, F::gw_ortaPulseCount};
const TGWObjectFieldsArray QbkExtras = {
    F::gw_ofObjnr,   F::gw_ofType,   F::gw_ofSubTypeUp, F::gw_ofSubTypeDown, F::gw_ofInvert,  F::gw_ofObjAddrDown,
    F::gw_ofObjAddrUp, F::gw_ofComment, F::gw_ofForbPorts, F::gw_ofDB1Fs,     F::gw_ofRawMin,  F::gw_ofRawMax,
    F::gw_ofScaleMin, F::gw_ofScaleMax, F::gw_ofCritMinFsOnEvNr, F::gw_ofCritMaxFsOffEvNr, F::gw_ofNoFlags};

const TGWObjectFieldsArray LyvKind0 = {
    F::gw_ofObjnr,     F::gw_ofType,         F::gw_ofSubType,      F::gw_ofInvert,       F::gw_ortaDIDOAIAOno,
    F::gw_ofObjAddrUp, F::gw_ofComment,      F::gw_ofForbPorts,    F::gw_ofForbidCalling, F::gw_ortaTolerantph,
    F::gw_ortaIntolerantph, F::gw_ortaBaseper, F::gw_ortaChangecnt, F::gw_ortaLockoutMult, F::gw_ortaImpcnt};
const TGWObjectFieldsArray LyvKind1 = {F::gw_ofObjnr,      F::gw_ofType,      F::gw_ofSubType,
                                       F::gw_ofInvert,     F::gw_ortaDIDOAIAOno, F::gw_ofObjAddrUp,
                                       F::gw_ofComment,    F::gw_ofForbPorts, F::gw_ortaPulseLen};
// The columns of kind 0 plus the pulse length, because this table has inputs and outputs in the
// same rows.
const TGWObjectFieldsArray LyvKind2 = [] {
  TGWObjectFieldsArray a = LyvKind0;
  a.push_back(F::gw_ortaPulseLen);
  return a;
}();
const TGWObjectFieldsArray LyvKind3 = {
    F::gw_ofObjnr,  F::gw_ofType,   F::gw_ofSubType,  F::gw_ortaMeasRange, F::gw_ortaDIDOAIAOno, F::gw_ofObjAddrUp,
    F::gw_ofComment, F::gw_ofDB1Fs, F::gw_ofDB2Fs,    F::gw_ofScaleMin,    F::gw_ofScaleMax,     F::gw_ofForbPorts,
    F::gw_ofCritMinFsOnEvNr, F::gw_ofCritMaxFsOffEvNr, F::gw_ofForbidCalling, F::gw_ortaAvgper, F::gw_ortaZerozone};

// Tag: socket kind, rows, special device, first object.
struct TLyvTable {
  // Selects the column list and the caption of the number column; 0 to 3.
  int Kind;
  int Rows;
  // 4 is read through GetSpecialDevice4Object, the other values through GetSpecialObject.
  int Device;
  // Row i + 1 shows object First + i.
  int First;
};
// The tag is the index, so the order is fixed. Tag 4, for instance, shows objects 16 to 19 of
// special device 1, while tags 6 and 7 split device 4 into objects 0 to 2 and 3 to 10.
constexpr std::array<TLyvTable, 9> LyvTables = {{{0, 16, 0, 0},
                                                 {0, 16, 1, 0},
                                                 {0, 16, 2, 0},
                                                 {1, 4, 0, 16},
                                                 {1, 4, 1, 16},
                                                 {1, 4, 2, 16},
                                                 {2, 3, 4, 0},
                                                 {3, 8, 4, 3},
                                                 {0, 16, 3, 0}}};

// A tag outside 0 to 8 gets the first table instead of reading past the array.
const TLyvTable& LyvTableOf(int tag) { return LyvTables[static_cast<size_t>(tag >= 0 && tag < 9 ? tag : 0)]; }

}  // namespace

// ------------------------------------------------------------ objects

TDataToGridObjects::TDataToGridObjects() { SetColumns(ObjectsColumnsOf(ModelQB2Lyv)); }

// Walks the devices in configuration order and gives each object one row, so the rows of a device
// lie together. The folding relies on that: a node is a first row and a count.
void TDataToGridObjects::Fill(TGWSetupData& setup, TProgressUpdater* progress) {
  TBulkFill bulk(*this);
  SetSetupData(&setup);
  const uint8_t model = setup.GetModelType();
  // A model number beyond the known ones is replaced before ModelBit gets it.
  SetColumns(ObjectsColumnsOf(model < ModelTypeCount ? model : ModelUnknown));
  RemoveForbidCallingUnlessCallout(*this, setup);
  BuildColumns();
  if (model == ModelQB2Lyv) ModelZeroCaptions(*this);
  // One row more than there are objects, for the header. PrepareGrid makes at least two, so an
  // empty configuration has one row without an object.
  PrepareGrid(setup.ObjectCount() + 1);
  int row = 1;
  std::vector<TShownRows::TRun> nodes;
  for (int i = 0; i < setup.DeviceCount(); ++i) {
    Device* device = setup.GetDevice(i);
    device->MarkDuplicates();
    // A device without objects gets the row at which the next one starts: devices with 3, 0 and 2
    // objects get 1, 4 and 4.
    device->GridRow = row;
    const int first = row;
    for (int o = 0; o < device->ObjectCount() && row < RowCount(); ++o) SetRow(row++, device, device->Objects.Get(o));
    // The first row stays visible when the node is closed, so a device with a single object has
    // nothing to fold and gets no node. Three objects from row 1 give the run {1, 3, true, open}.
    if (GroupByDevice && row - first > 1) nodes.push_back({first, row - first, true, device->Expanded != 0});
    if (progress) progress->Step();
  }
  // Given the same row count as the grid, since ShownRows compares the two to see whether the
  // folding still fits.
  shown_.Assign(RowCount(), nodes);
}

// The numbered steps run in order and a later one overrides an earlier one, so moving a step
// changes the result. The type's field set gives the start, then protocol, port and model correct
// it. Column 0 keeps the colours of StartCellColors.
void TDataToGridObjects::GetCellColors(int row, int col, TGridColor& back, TGridColor& text) {
  Objekt* o;
  Device* d;
  Port* p;
  if (!StartCellColors(row, o, d, p, back, text) || col == 0) return;
  const TGWObjectFields field = ColumnField(col);
  // Text in the colour of the background: the value is still in the object but cannot be read in
  // the cell.
  const auto grey = [&] { back = text = clBtnFace; };
  const auto enable = [&] {
    back = clWhite;
    text = clNone;
  };
  const bool status = o->Number == 0;
  // 2. Object 0 uses the status set.
  if (!(status ? FieldsStatus : TypeFields(o->ObjType)).Contains(field)) grey();
  const int protocol = p->Protocol;
  // 3.
  if (field == F::gw_ofChNr) protocol == ProtocolSpaBusMaster ? enable() : grey();
  // 4.
  if (!status) {
    // In this variant function code and information number take the place of the lower address; in
    // the other cases the lower address is shown and those two are grey. The index is left to
    // inputs of type AI here and is grey otherwise, until the steps below open it again.
    if (protocol == ProtocolIecMaster && d->SubVer.GetIecVariant() == 2) {
      if (field == F::gw_ofIndex) o->ObjType == ObjTypeAI ? enable() : grey();
      if (field == F::gw_ofFnCode || field == F::gw_ofInfonr) enable();
      if (field == F::gw_ofObjAddrDown) grey();
    } else {
      if (field == F::gw_ofFnCode || field == F::gw_ofInfonr || field == F::gw_ofIndex) grey();
      if (field == F::gw_ofObjAddrDown) {
        enable();
        if (o->Duplicate) back = clYellow;
      }
    }
    // Comes after the general branch on purpose: that branch has just greyed the index, and a DI
    // object on this protocol gets it back.
    if (protocol == ProtocolSpaBusMaster &&
        (field == F::gw_ofIndex || field == F::gw_ofCritMinFsOnEvNr || field == F::gw_ofCritMaxFsOffEvNr))
      o->ObjType == ObjTypeDI ? enable() : grey();
  }
  // 5.
  if (field == F::gw_ofObjAddrUp) back = o->GetObjAddrUp() != 0 && o->IsAddrDuplicate() ? clYellow : clWhite;
  // 6.
  if (field == F::gw_of61850 && o->Duplicate) back = clYellow;
  // 7.
  const bool named = protocol == 9 || protocol == Protocol61850Master;
  if (named && field == F::gw_ofObjAddrDown) grey();
  if (!named && field == F::gw_of61850) grey();
  // Undoes the grey that step 4 gave the index for this protocol.
  if (protocol == Protocol61850Master && field == F::gw_ofIndex) enable();
  // 8. A temperature sensor of the internal port has no lower address.
  const uint8_t model = ModelType();
  if ((model == ModelQBKC || model == ModelQBK0) && o->ObjType == ObjTypeAI && d->PortNr == InternalPortNr &&
      o->SubTypeDown != 0) {
    if (field == F::gw_ofObjAddrDown) grey();
    if (field == F::gw_of61850) enable();
  }
  // Type and comment stay readable on grey.
  if (field == F::gw_ofType || field == F::gw_ofComment) text = clNone;
}

// The mark of the object, shown in the first column only. An object with no mark from 1 to 4 gets
// the button colour, which differs from the clNone of a row without an object.
TGridColor TDataToGridObjects::CellBorder(int row, int col) {
  if (col != 0) return clNone;
  const Objekt* o = RowObjekt(row);
  if (o == nullptr) return clNone;
  switch (o->Mark) {
    case 1:
      return clLightGreen;
    case 2:
      return clYellow;
    case 3:
      return clRed;
    case 4:
      return clBlue;
    default:
      return clBtnFace;
  }
}

// Null means that the folding does not match the rows; IsNodeRow then answers false and
// NodesChanged does nothing.
const TShownRows* TDataToGridObjects::ShownRows() const {
  // Rows made since the last fill (a bare PrepareGrid) all show.
  return shown_.End() == RowCount() ? &shown_ : nullptr;
}

// The device is read from the first row of the run. Null for a run that does not fold.
Device* TDataToGridObjects::RunDevice(int run) const {
  const TShownRows::TRun& r = shown_.Run(run);
  return r.Folds && r.First < RowCount() ? Rows[static_cast<size_t>(r.First)].Device : nullptr;
}

// True for the first row of a folding run only. ShownRows is asked first because shown_ may
// describe an older set of rows.
bool TDataToGridObjects::IsNodeRow(int row) const {
  if (ShownRows() == nullptr || row <= HeaderRow || row >= RowCount()) return false;
  const int run = shown_.RunOf(row);
  return run >= 0 && shown_.Run(run).Folds && shown_.Run(run).First == row &&
         Rows[static_cast<size_t>(row)].Device != nullptr;
}

// Answers for any row of a device, not just its node row; a row without a device counts as open.
bool TDataToGridObjects::NodeExpanded(int row) const {
  const Device* d = row > HeaderRow && row < RowCount() ? Rows[static_cast<size_t>(row)].Device : nullptr;
  return d == nullptr || d->Expanded != 0;
}

// Changes the device, not the table. Fill reads the same flag, so the state outlives a refill.
void TDataToGridObjects::ToggleNode(int row) {
  if (!IsNodeRow(row)) return;
  Device* d = Rows[static_cast<size_t>(row)].Device;
  d->Expanded = d->Expanded ? 0 : 1;
  NodesChanged();
}

// Also sets devices that have no node now; they follow the flag once a later fill gives them one.
void TDataToGridObjects::SetAllNodes(bool expanded) {
  TGWSetupData& setup = GetSetupData();
  for (int i = 0; i < setup.DeviceCount(); ++i) setup.GetDevice(i)->Expanded = expanded ? 1 : 0;
  NodesChanged();
}

// Compares each run with its device's flag and changes the runs that differ, so it may be called
// after any change of the flags, and a second call finds nothing to do.
void TDataToGridObjects::NodesChanged() {
  if (ShownRows() == nullptr) return;
  std::vector<int> changed;
  for (int run = 0; run < shown_.RunCount(); ++run) {
    const Device* d = RunDevice(run);
    if (d != nullptr && shown_.Run(run).Open != (d->Expanded != 0)) changed.push_back(run);
  }
  if (changed.empty()) return;
  TGridRepaintSink* sink = RepaintSink();
  // Many nodes at once ("Expand All", "Collapse All") make one new layout:
  // the view lays out its rows once instead of once per node.
  constexpr size_t NodeByNode = 16;
  // Up to 16 nodes are shown or hidden one by one, 17 or more in one layout change. Without a sink
  // just the states are updated.
  if (sink == nullptr || changed.size() > NodeByNode) {
    if (sink) sink->BeginLayoutChange();
    // Flipping is enough, because each run in the list is known to differ from its device.
    for (int run : changed) shown_.SetOpen(run, !shown_.Run(run).Open);
    if (sink) sink->EndLayoutChange();
    return;
  }
  for (int run : changed) {
    const TShownRows::TRun& r = shown_.Run(run);
    // Positions among the shown rows, not grid rows. They are worked out anew for each node, since
    // opening or closing one moves those below it. A run of 4 whose first row is shown at 7 covers
    // 8 to 10.
    const int first = shown_.RunShown(run) + 1;
    const int last = shown_.RunShown(run) + r.Count - 1;
    if (r.Open) {
      // The run changes between Begin and End, so the sink is told before the old layout goes and
      // again when the new one holds.
      sink->BeginHideRows(first, last);
      shown_.SetOpen(run, false);
      sink->EndHideRows();
    } else {
      sink->BeginShowRows(first, last);
      shown_.SetOpen(run, true);
      sink->EndShowRows();
    }
    // Back to grid rows: the node's own cell stayed visible but its state changed.
    RepaintCells(r.First, 0, r.First, 0);
  }
}

// ------------------------------------------------------------ formulas

TDataToGridFormulas::TDataToGridFormulas() {
  right_align_first_ = false;
  SetColumns(FormulasModel0);
}

void TDataToGridFormulas::Fill(TGWSetupData& setup, TProgressUpdater* progress) {
  TBulkFill bulk(*this);
  SetSetupData(&setup);
  const uint8_t model = setup.GetModelType();
  // Chosen anew at each fill, since the constructor cannot know the model and starts with the list
  // of model 0.
  SetColumns(model == ModelQB2Lyv ? FormulasModel0 : model == ModelLyvA ? FormulasModel3 : FormulasOther);
  RemoveForbidCallingUnlessCallout(*this, setup);
  BuildColumns();
  if (model == ModelQB2Lyv) ModelZeroCaptions(*this);
  // Set after ModelZeroCaptions, so these three hold for every model.
  SetCaption(*this, F::gw_ofObjnr, "No.");
  SetCaption(*this, F::gw_ofCritMinFsOnEvNr, "Crit Min, %Fs");
  SetCaption(*this, F::gw_ofCritMaxFsOffEvNr, "Crit Max, %Fs");
  PrepareGrid(setup.FormulaCount() + 1);
  for (int i = 0; i < setup.FormulaCount(); ++i) {
    ObjektFrm* formula = setup.GetFormulaFrm(i);
    // Filling writes to the formula here: module 0 becomes 1, without a call of Changed().
    if (formula != nullptr && formula->Module == 0) formula->Module = 1;
    // A missing formula still takes its row, with no object, so row i + 1 always belongs to
    // formula i.
    SetRow(i + 1, setup.FormulaDevice.get(), formula);
    if (progress) progress->Step();
  }
}

// Adds the unit to the delay: 25 is shown as "25m" in minutes and as "2.5s" otherwise, where it
// counts tenths of a second. EditText calls the base version directly, so the editor gets the text
// without this unit.
std::string TDataToGridFormulas::GetDisplText(int row, int col) {
  if (row != HeaderRow && ColumnField(col) == F::gw_offDelay) {
    if (auto* frm = dynamic_cast<ObjektFrm*>(RowObjekt(row))) {
      char text[16];
      if (frm->GetDelayInMinutes())
        std::snprintf(text, sizeof text, "%.0fm", static_cast<double>(frm->Delay));
      else
        std::snprintf(text, sizeof text, "%.1fs", frm->Delay / 10.0);
      return text;
    }
  }
  return TDataToGridMainObj::GetDisplText(row, col);
}

// Items and ItemObjects run in parallel. A formula of another type selects nothing (-1).
void TDataToGridFormulas::SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) {
  if (field == F::gw_ofType) {
    props.Items = {"DI", "AI"};
    props.ItemObjects = {ObjTypeDI, ObjTypeAI};
    props.ItemIndex = object.ObjType == ObjTypeDI ? 0 : object.ObjType == ObjTypeAI ? 1 : -1;
    return;
  }
  TDataToGridMainObj::SetEditorProps(object, field, props);
}

void TDataToGridFormulas::ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text,
                                              int index) {
  // The list holds DI and AI only: their positions are the framework's.
  if (field == F::gw_ofType && index > 1) return;
  TDataToGridMainObj::ApplyComboSelection(object, field, text, index);
}

// Switches the unit of the delay between seconds and minutes by the keys S and M.
void TDataToGridFormulas::KeyPress(int row, int col, char key) {
  // Only while the current cell is the Delay cell the user clicked: a key
  // typed in another cell after that click switches nothing.
  if (ColumnField(col) != F::gw_offDelay || ClickedCell->Row != row || ClickedCell->Col != col) return;
  auto* frm = dynamic_cast<ObjektFrm*>(RowObjekt(row));
  if (frm == nullptr) return;
  // Setting this bit turns an ASCII capital into its small letter, 'M' (0x4D) into 'm' (0x6D).
  const char lower = static_cast<char>(key | 0x20);
  if (lower != 's' && lower != 'm') return;
  const bool minutes = lower == 'm';
  // Pressing the key of the unit already in use must not count as a change.
  if (frm->GetDelayInMinutes() == minutes) return;
  frm->SetDelayInMinutes(minutes);
  Changed();
  RepaintRow(row);
}

// ------------------------------------------------------------ QBK I/O

TDataToGridQBKIO::TDataToGridQBKIO(int tag) : Tag(tag) {
  right_align_first_ = false;  // the grid's own alignment
  SetColumns(tag == 0 ? QbkInputs : tag == 1 ? QbkOutputs : QbkExtras);
}

void TDataToGridQBKIO::Fill(TGWSetupData& setup) {
  TBulkFill bulk(*this);
  SetSetupData(&setup);
  TGWObjectFieldsArray columns = Tag == 0 ? QbkInputs : Tag == 1 ? QbkOutputs : QbkExtras;
  // Keeps the first 6 of 11 input columns or the first 7 of 8 output columns. Tag 2 has no
  // optional columns.
  if (!setup.ProductSettings().HasQBKIoOption() && Tag != 2) columns.resize(Tag == 0 ? 6 : 7);
  SetColumns(columns);
  BuildColumns();
  SetCaption(*this, F::gw_ofObjnr, "Nr");
  SetCaption(*this, F::gw_ofForbPorts, "Forb. Ports");
  // Removing a field twice changes nothing, so this may run at each fill.
  FieldsStatus = FieldsStatus.Without({F::gw_ofComment});
  const TQBKioData* io = setup.IoModule.get();
  // No I/O module counts as an empty one: the table keeps its header and one row without an
  // object.
  const int count = io == nullptr ? 0 : Tag == 0 ? io->InputCount : Tag == 1 ? io->OutputCount : io->ExtraCount;
  PrepareGrid(count + 1);
  // The active device goes before the module's own; both are borrowed, the module keeps ownership.
  Device* device = io ? (io->ActiveDevice ? io->ActiveDevice : io->OwnDevice.get()) : nullptr;
  for (int i = 0; i < count; ++i)
    SetRow(i + 1, device, Tag == 0 ? io->GetInput(i) : Tag == 1 ? io->GetOutput(i) : io->GetExtra(i));
  setup.MarkIoPairs();
}

// For the output subtype this, SetEditorProps and ApplyComboSelection belong together: the list
// offered by one is stored by position in another.
void TDataToGridQBKIO::GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) {
  if (Tag == 1 && field == F::gw_ofSubTypeDown) {
    editor = TEditorType::edComboList;
    return;
  }
  TDataToGridMainObj::GetEditorType(object, field, editor);
}

void TDataToGridQBKIO::SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) {
  if (Tag == 1 && field == F::gw_ofSubTypeDown) {
    props.Items = {"DB D.Ex", "DB S.Ex"};
    // The subtypes behind the two positions, 1 and 3. ApplyComboSelection repeats this mapping, so
    // a change here needs the same change there.
    props.ItemObjects = {1, 3};
    props.ItemIndex = object.SubTypeDown == 1 ? 0 : object.SubTypeDown == 3 ? 1 : -1;
    return;
  }
  TDataToGridMainObj::SetEditorProps(object, field, props);
}

void TDataToGridQBKIO::ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text,
                                           int index) {
  if (Tag == 1 && field == F::gw_ofSubTypeDown) {
    // Another position stores nothing and does not count as a change.
    if (index < 0 || index > 1) return;
    object.SubTypeDown = index == 0 ? 1 : 3;
    Changed();
    return;
  }
  TDataToGridMainObj::ApplyComboSelection(object, field, text, index);
}

// ------------------------------------------------------------ Lyv I/O

TDataToGridLyvObjects::TDataToGridLyvObjects(int tag) : Tag(tag) {
  right_align_first_ = false;  // the grid's own alignment
  const int kind = Kind();
  SetColumns(kind == 0 ? LyvKind0 : kind == 1 ? LyvKind1 : kind == 2 ? LyvKind2 : LyvKind3);
}

int TDataToGridLyvObjects::Kind() const { return LyvTableOf(Tag).Kind; }
int TDataToGridLyvObjects::RowsOfKind() const { return LyvTableOf(Tag).Rows; }

// Unlike the QBK tables, the number of rows is fixed by the tag and not read from the
// configuration.
void TDataToGridLyvObjects::Fill(TGWSetupData& setup) {
  TBulkFill bulk(*this);
  SetSetupData(&setup);
  const TLyvTable& table = LyvTableOf(Tag);
  SetColumns(table.Kind == 0 ? LyvKind0 : table.Kind == 1 ? LyvKind1 : table.Kind == 2 ? LyvKind2 : LyvKind3);
  BuildColumns();
  SetCaption(*this, F::gw_ofSubType, "SubType");
  SetCaption(*this, F::gw_ortaPulseLen, "Pulse len. [ms]");
  SetCaption(*this, F::gw_ofForbPorts, "Forb. Ports");
  SetCaption(*this, F::gw_ofDB1Fs, "DB1, %Fs");
  SetCaption(*this, F::gw_ofDB2Fs, "DB2, %Fs");
  SetCaption(*this, F::gw_ofRawMin, "Raw Min");
  SetCaption(*this, F::gw_ofRawMax, "Raw Max");
  SetCaption(*this, F::gw_ofScaleMin, "Scale Min");
  SetCaption(*this, F::gw_ofScaleMax, "Scale Max");
  SetCaption(*this, F::gw_ofCritMinFsOnEvNr, "Crit Min, %Fs");
  SetCaption(*this, F::gw_ofCritMaxFsOffEvNr, "Crit Max, %Fs");
  // Indexed by Kind. A further kind needs an entry here and a branch in both column choices, in
  // this method and in the constructor.
  static const char* const numbers[] = {"DI no.", "DO no.", "DI/DO no.", "AI/AO no."};
  SetCaption(*this, F::gw_ortaDIDOAIAOno, numbers[table.Kind]);
  // These changes come after BuildColumns and can be repeated at each fill without adding up. They
  // decide which cells apply to objects of type CN, DO and AO in these tables.
  FieldsCN = FieldsCN.With({F::gw_ofInvert, F::gw_ofForbidCalling});
  FieldsDO = FieldsDO.Without({F::gw_ofForbidCalling});
  FieldsAO = FieldsAO.With({F::gw_ofDB1Fs, F::gw_ofDB2Fs, F::gw_ofCritMinFsOnEvNr, F::gw_ofCritMaxFsOffEvNr})
                 .Without({F::gw_ofSubType, F::gw_ofForbidCalling});
  PrepareGrid(table.Rows + 1);
  for (int i = 0; i < table.Rows; ++i) {
    // Tag 7 starts at object 3, so its rows 1 to 8 show objects 3 to 10.
    Objekt* object = table.Device == 4 ? setup.GetSpecialDevice4Object(table.First + i)
                                       : setup.GetSpecialObject(table.Device, table.First + i);
    // The device is looked up from the object, so a missing object leaves both references null.
    SetRow(i + 1, object ? DeviceOf(*object) : nullptr, object);
  }
}

// The type can be switched between DI and CN only; a row of another type, and all rows of tag 8,
// have no editor for it.
void TDataToGridLyvObjects::GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) {
  if (field == F::gw_ofType) {
    editor = Tag != 8 && (object.ObjType == ObjTypeDI || object.ObjType == ObjTypeCN) ? TEditorType::edComboEdit
                                                                                       : TEditorType::edNone;
    return;
  }
  // The subtype opens a dialog on click.
  if (field == F::gw_ofSubType) {
    editor = TEditorType::edNone;
    return;
  }
  TDataToGridMainObj::GetEditorType(object, field, editor);
}

void TDataToGridLyvObjects::SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) {
  if (field == F::gw_ofType) {
    props.Items = {"DI", "CN"};
    props.ItemObjects = {ObjTypeDI, ObjTypeCN};
    props.ItemIndex = object.ObjType == ObjTypeCN ? 1 : 0;
    return;
  }
  TDataToGridMainObj::SetEditorProps(object, field, props);
}

// The way in for a choice from the list; a typed text comes through CellValidate. Both must accept
// the same two types.
void TDataToGridLyvObjects::ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text,
                                                int index) {
  if (field == F::gw_ofType) {
    if (index < 0 || index > 1) return;
    object.SetObjType(index == 0 ? ObjTypeDI : ObjTypeCN);
    Changed();
    return;
  }
  TDataToGridMainObj::ApplyComboSelection(object, field, text, index);
}

// Takes exactly "DI" or "CN", in capitals; another text is refused and the object stays as it was.
// The present type is accepted without counting as a change.
bool TDataToGridLyvObjects::CellValidate(int row, int col, std::string& value) {
  if (ColumnField(col) != F::gw_ofType) return TDataToGridMainObj::CellValidate(row, col, value);
  Objekt* o = RowObjekt(row);
  if (o == nullptr || (value != "DI" && value != "CN")) return false;
  const uint8_t type = value == "DI" ? ObjTypeDI : ObjTypeCN;
  if (type != o->ObjType) {
    o->SetObjType(type);
    Changed();
  }
  // The whole row, because the type decides which of its other cells apply.
  RepaintRow(row);
  return true;
}

// Opens the subtype dialog; clicks in other columns are ignored here. Outputs get the down dialog
// with its output page, DI and AI the up dialog and that for one model only, and CN opens nothing.
void TDataToGridLyvObjects::ClickCell(int row, int col) {
  if (ColumnField(col) != F::gw_ofSubType) return;
  Objekt* o = RowObjekt(row);
  TSubTypeDialogOpener* opener = SubTypeDialogOpener();
  if (o == nullptr || opener == nullptr || CtrlHeld || IsCellDisabled(col, row)) return;
  bool stored = false;
  if (o->ObjType == ObjTypeDO)
    stored = opener->OpenSubTypeDown(*o, row, col, true);
  else if ((o->ObjType == ObjTypeDI || o->ObjType == ObjTypeAI) && ModelType() == ModelQB2Lyv)
    stored = opener->OpenSubTypeUp(*o, row, col);
  // The dialog writes to the object itself and only reports it, so the change is announced here.
  if (stored) {
    Changed();
    RepaintRow(row);
  }
  if (auto* sink = RepaintSink()) sink->SizeColumns();
}

// ------------------------------------------------------------ Lyv modes

std::array<bool, 8> LyvModeButtons(const TGWSetupBaseData& setup) {
  // Four settings make eight buttons in pairs, i for on and i + 4 for off, with exactly one of
  // each pair checked. Settings 1, 0, 0, 0 check buttons 0, 5, 6 and 7.
  std::array<bool, 8> checked{};
  for (size_t i = 0; i < 4; ++i) {
    const bool on = setup.LyvAdditionalInfo[i] != 0;
    checked[i] = on;
    checked[i + 4] = !on;
  }
  return checked;
}

// Stores all eight as they are, without checking that the pairs are opposite. LyvModeButtons reads
// back only the first four, so these decide what is shown next time.
void StoreLyvModeButtons(TGWSetupBaseData& setup, const std::array<bool, 8>& checked) {
  for (size_t i = 0; i < 8; ++i) setup.LyvAdditionalInfo[i] = checked[i] ? 1 : 0;
}

}  // namespace setup
