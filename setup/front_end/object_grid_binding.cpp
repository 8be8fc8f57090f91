#include "setup/front_end/object_grid_binding.h"

#include <algorithm>
#include <cmath>

#include "setup/front_end/configurator_program.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "setup/model/xml_hints.h"
#include "setup/scl/scl_registry.h"

namespace setup {

using F = TGWObjectFields;

TClickedCell* CurrentClickedCell = nullptr;

namespace {

TForbiddenPortsEditor*& ForbiddenEditorSlot() {
  static TForbiddenPortsEditor* editor = nullptr;
  return editor;
}
TSubTypeDialogOpener*& OpenerSlot() {
  static TSubTypeDialogOpener* opener = nullptr;
  return opener;
}

constexpr std::array<const char*, ObjectFieldCount> FieldNames = {
    "gw_ofEmpty",          "gw_ofDevnr",           "gw_ofObjnr",          "gw_ofType",
    "gw_ofAnalogGroup",    "gw_ofSubTypeUp",       "gw_ofSubTypeDown",    "gw_ofSubType",
    "gw_ofInvert",         "gw_ofFnCode",          "gw_ofInfonr",         "gw_ofIndex",
    "gw_ofUniqueName",     "gw_ofObjAddrDown",     "gw_of61850",          "gw_ofObjAddrUp",
    "gw_olyvTolerantph",   "gw_olyvIntolerantph",  "gw_olyvBaseper",      "gw_olyvChangecnt",
    "gw_olyvLockoutMult",  "gw_olyvImpcnt",        "gw_olyvDIDOAIAOno",   "gw_olyvPulseLen",
    "gw_olyvPulseCount",   "gw_olyvMeasRange",     "gw_olyvAvgper",       "gw_olyvZerozone",
    "gw_ofComment",        "gw_ofDB1Fs",           "gw_ofDB2Fs",          "gw_ofRawMin",
    "gw_ofRawMax",         "gw_ofScaleMin",        "gw_ofScaleMax",       "gw_ofForbPorts",
    "gw_ofCritMinFsOnEvNr", "gw_ofCritMaxFsOffEvNr", "gw_ofForbidCalling", "gw_ofChNr",
    "gw_ofNoFlags",        "gw_offModule",         "gw_offLEDno",         "gw_offFormula",
    "gw_offDOaddr",        "gw_offExecutionCount", "gw_offDelay",         "gw_offDenyDO",
    "gw_offBlinkLED",      "gw_offEnableFirstControl"};

constexpr std::array<const char*, ObjectFieldCount> FieldCaptions = {
    "",
    "Dev. nr.",
    "Obj. nr.",
    "Type",
    "Analog Group",
    "SubType ^",
    "SubType v",
    "SubType",
    "Invert",
    "Fn. Code",
    "Info nr.",
    "Index",
    "U.Name",
    "Obj. Addr. v",
    "61850 v",
    "Obj. Addr. ^",
    "Tolerant ph. [ms]",
    "Intolerant ph. [ms]",
    "Base per. [ms]",
    "Change cnt.",
    "Lock-out mult.",
    "Imp. cnt.",
    "DI no.",
    "Pulse Len [ms]",
    "Pulse count",
    "Meas. Range",
    "Avg per. [ms]",
    "Zero Zone",
    "Comment",
    "DB, %Fs",
    "DB2, %Fs",
    "Inp. Min",
    "Inp. Max",
    "Outp. Min",
    "Outp. Max",
    "Forb. Ports ^",
    "On Ev. Nr.",
    "Off Ev. Nr.",
    "Forbid Calling",
    "Ch. Nr.",
    "NoFlags",
    "Module",
    "LED no.",
    "Formula",
    "DO addr.",
    "Execution Count",
    "Delay",
    "Forb. DO",
    "LED Blinking",
    "Enable First Control"};

constexpr const char* NoXmlLoaded = "No XML loaded!!";
constexpr int32_t MaxAddress = 16777215;
constexpr size_t MaxCommentLength = 100;

const std::vector<std::string> NoYes = {"No", "Yes"};
const std::vector<std::string> TypeItems = {"DI", "AI", "CN", "DO", "AO"};
const std::vector<int> TypeCodes = {ObjTypeDI, ObjTypeAI, ObjTypeCN, ObjTypeDO, ObjTypeAO};
const std::vector<std::string> ModuleItems = {"Main Mod. Al.", "Exp. Mod. 1 Al.", "Exp. Mod. 2 Al."};
const std::vector<int> ModuleCodes = {2, 4, 6};

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

ObjektFrm* AsFormula(Objekt& object) { return dynamic_cast<ObjektFrm*>(&object); }
ObjektFilters* AsFilters(Objekt& object) { return dynamic_cast<ObjektFilters*>(&object); }

bool IsInput(uint8_t type) { return type == ObjTypeDI || type == ObjTypeAI || type == ObjTypeCN; }

bool InRange(const std::optional<int64_t>& v, int64_t lo, int64_t hi) { return v && *v >= lo && *v <= hi; }
bool InRange(const std::optional<double>& v, double lo, double hi) { return v && *v >= lo && *v <= hi; }

// The largest lower address the device's address length holds.
int32_t LowerAddressLimit(const Device* device, int protocol) {
  if (protocol == ProtocolModbusMaster) return 655350;
  if (device == nullptr) return MaxAddress;
  if (device->ObjAddrLen == 2) return 65535;
  if (device->ObjAddrLen == 1) return 255;
  return MaxAddress;
}

// The value of a filter field of an io-module object.
int64_t FilterValue(const ObjektFilters& o, TGWObjectFields field) {
  switch (field) {
    case F::gw_ortaTolerantph:
      return o.DIFilter.TolPhase;
    case F::gw_ortaIntolerantph:
      return o.DIFilter.InTolPhase;
    case F::gw_ortaBaseper:
      return o.DIFilter.FilBasePer;
    case F::gw_ortaChangecnt:
      return o.DIFilter.BounceCnt;
    case F::gw_ortaLockoutMult:
      return o.DIFilter.LockDownMult;
    case F::gw_ortaImpcnt:
      return o.DIFilter.CntImpCnt;
    case F::gw_ortaPulseLen:
      return o.DOFilter.PulseLen;
    case F::gw_ortaPulseCount:
      return o.DOFilter.PulseCount;
    case F::gw_ortaAvgper:
      return o.AIFilter.AvgPer;
    default:
      return o.AIFilter.ZeroZone;
  }
}

}  // namespace

std::string ObjectFieldName(TGWObjectFields field) {
  const auto i = static_cast<size_t>(field);
  return i < FieldNames.size() ? FieldNames[i] : std::string();
}

void SetForbiddenPortsEditor(TForbiddenPortsEditor* editor) { ForbiddenEditorSlot() = editor; }
TForbiddenPortsEditor* ForbiddenPortsEditor() { return ForbiddenEditorSlot(); }
void SetSubTypeDialogOpener(TSubTypeDialogOpener* opener) { OpenerSlot() = opener; }
TSubTypeDialogOpener* SubTypeDialogOpener() { return OpenerSlot(); }

TObjectFieldSet CommonObjectFields() {
  return {F::gw_ofEmpty,    F::gw_ofDevnr,      F::gw_ofObjnr,    F::gw_ofSubTypeDown,
          F::gw_ofSubType,  F::gw_ofUniqueName, F::gw_of61850,    F::gw_ofObjAddrUp,
          F::gw_ortaDIDOAIAOno, F::gw_ofComment, F::gw_ofForbPorts, F::gw_ofNoFlags};
}

// ------------------------------------------------------------ TDataToGridMain

TDataToGridMain::TDataToGridMain()
    : MarkChanged([] { MarkConfigurationChanged(); }),
      ChangeCount([] { return ConfigurationChangeCount(); }),
      ClickedCell(std::make_unique<TClickedCell>()) {
  CurrentClickedCell = ClickedCell.get();
}

TDataToGridMain::~TDataToGridMain() {
  if (CurrentClickedCell == ClickedCell.get()) CurrentClickedCell = nullptr;
}

TGWSetupData& TDataToGridMain::GetSetupData() const { return SetupData ? *SetupData : CurrentSetupData(); }

void TDataToGridMain::ClickCell(int row, int col) {
  ClickedCell->Row = row;
  ClickedCell->Col = col;
}

// ------------------------------------------------------------ layout

TDataToGridMainObj::TDataToGridMainObj() {
  OwnBindings = std::make_shared<TBindingList>(TBindingList{this});
  Bindings = OwnBindings;
  FieldColumns.fill(-1);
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
  for (size_t i = 0; i < FieldCaptions.size(); ++i) Captions[i] = FieldCaptions[i];
  const TObjectFieldSet common = CommonObjectFields();
  const TObjectFieldSet formula = TObjectFieldSet::Span(F::gw_offModule, F::gw_offEnableFirstControl);
  const TObjectFieldSet di_filters = TObjectFieldSet::Span(F::gw_ortaTolerantph, F::gw_ortaImpcnt);
  FieldsAI = common.With({F::gw_ofType, F::gw_ofAnalogGroup, F::gw_ofSubTypeUp, F::gw_ofObjAddrDown,
                          F::gw_ortaMeasRange, F::gw_ortaAvgper, F::gw_ortaZerozone, F::gw_ofDB1Fs, F::gw_ofDB2Fs,
                          F::gw_ofRawMin, F::gw_ofRawMax, F::gw_ofScaleMin, F::gw_ofScaleMax,
                          F::gw_ofCritMinFsOnEvNr, F::gw_ofCritMaxFsOffEvNr, F::gw_ofForbidCalling, F::gw_ofChNr})
                 .With(formula);
  FieldsDI = common.With({F::gw_ofType, F::gw_ofSubTypeUp, F::gw_ofInvert, F::gw_ofObjAddrDown,
                          F::gw_ofForbidCalling, F::gw_ofChNr})
                 .With(di_filters)
                 .With(formula);
  FieldsDO = common.With({F::gw_ofType, F::gw_ofInvert, F::gw_ofObjAddrDown, F::gw_ortaPulseLen,
                          F::gw_ortaPulseCount, F::gw_ofForbidCalling, F::gw_ofChNr});
  FieldsAO = common.With({F::gw_ofType, F::gw_ofAnalogGroup, F::gw_ofSubTypeUp, F::gw_ofObjAddrDown,
                          F::gw_ortaMeasRange, F::gw_ofRawMin, F::gw_ofRawMax, F::gw_ofScaleMin, F::gw_ofScaleMax,
                          F::gw_ofForbidCalling, F::gw_ofChNr});
  FieldsCN = common.With({F::gw_ofType, F::gw_ofObjAddrDown, F::gw_ofDB1Fs}).With(di_filters);
  FieldsStatus = common.With({F::gw_ofSubTypeUp, F::gw_ofInvert});
}

void TDataToGridMainObj::RebuildFieldColumns() {
  FieldColumns.fill(-1);
  for (size_t c = 0; c < Columns.size(); ++c) {
    int16_t& at = FieldColumns[static_cast<size_t>(Columns[c])];
    if (at < 0) at = static_cast<int16_t>(c);
  }
}

void TDataToGridMainObj::SetColumns(const TGWObjectFields* fields, int high) {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  Columns.assign(fields, fields + std::max(0, high + 1));
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

void TDataToGridMainObj::PrepareGrid(int rows) {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  Rows.assign(static_cast<size_t>(std::max(2, rows)), TGridRowRef{});
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

void TDataToGridMainObj::InsertColumn(TGWObjectFields field, TGWObjectFields after_field) {
  if (FieldColumn(field) >= 0) return;
  const int after = FieldColumn(after_field);
  const int at = after < 0 ? ColCount() : after + 1;
  if (auto* sink = RepaintSink()) sink->BeginInsertColumn(at);
  Columns.insert(Columns.begin() + at, field);
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndInsertColumn();
}

void TDataToGridMainObj::RemoveColumn(TGWObjectFields field) {
  const int col = FieldColumn(field);
  if (col <= 0) return;
  if (auto* sink = RepaintSink()) sink->BeginRemoveColumn(col);
  Columns.erase(Columns.begin() + col);
  RebuildFieldColumns();
  if (auto* sink = RepaintSink()) sink->EndRemoveColumn();
}

TGWObjectFields TDataToGridMainObj::ColumnField(int col) const {
  if (col < 0 || col >= ColCount()) return F::gw_ofEmpty;
  return Columns[static_cast<size_t>(col)];
}

bool TDataToGridMainObj::RowObject(int row, Objekt*& object, Device*& device, Port*& port) const {
  object = nullptr;
  device = nullptr;
  port = nullptr;
  if (row <= HeaderRow || row >= RowCount()) return false;
  const TGridRowRef& ref = Rows[static_cast<size_t>(row)];
  if (ref.Object == nullptr) return false;
  device = ref.Device ? ref.Device : ref.Object->GetDevice();
  if (device == nullptr) return false;
  port = device->GetPort();
  if (port == nullptr) return false;
  object = ref.Object;
  return true;
}

Objekt* TDataToGridMainObj::RowObjekt(int row) const {
  Objekt* o;
  Device* d;
  Port* p;
  return RowObject(row, o, d, p) ? o : nullptr;
}

void TDataToGridMainObj::SetRow(int row, Device* device, Objekt* object) {
  if (row <= HeaderRow || row >= RowCount()) return;
  Rows[static_cast<size_t>(row)] = {device, object};
}

void TDataToGridMainObj::ClearReferences() {
  if (auto* sink = RepaintSink()) sink->BeginLayoutChange();
  for (TGridRowRef& r : Rows) r = {};
  FillSource = {};
  formula_validity_ = {};
  if (auto* sink = RepaintSink()) sink->EndLayoutChange();
}

void TDataToGridMainObj::LinkBinding(TDataToGridMainObj* other) {
  if (other == nullptr || other->Bindings == Bindings) return;
  // The other table brings the tables it is linked with: a frame linked
  // as a whole stays linked within.
  const std::shared_ptr<TBindingList> theirs = other->Bindings;
  auto& list = *Bindings;
  for (TDataToGridMainObj* b : *theirs) {
    if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    b->Bindings = Bindings;
  }
}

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
      const int c = b->FieldColumn(f);
      if (c >= 0) b->RepaintColumn(c);
    }
}

void TDataToGridMainObj::SetEventsAttached(bool attached) {
  TGridBinding::SetEventsAttached(attached);
  if (attached) AttachGridEvents();
}

// ------------------------------------------------------------ helpers

TGWObjectFields TDataToGridMainObj::EditedField(const Objekt& object, TGWObjectFields field) {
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
    default:
      return FieldsDI;
  }
}

bool TDataToGridMainObj::IsStatusObject(const Objekt& object) const {
  // Every device keeps its status object in position 0; formulas have none.
  return object.Number == 0 && object.GetDevice() != nullptr && !dynamic_cast<const ObjektFrm*>(&object) &&
         !dynamic_cast<const ObjektFilters*>(&object);
}

bool TDataToGridMainObj::FieldApplies(const Objekt& object, TGWObjectFields field) const {
  const TObjectFieldSet& set = IsStatusObject(object) ? FieldsStatus : TypeFields(object.ObjType);
  if (!set.Contains(field)) return false;
  if (const auto* filters = dynamic_cast<const ObjektFilters*>(&object)) return filters->FiltersEnabled != 0;
  return true;
}

int TDataToGridMainObj::Generation() const { return GetSetupData().GetGeneration(); }
uint8_t TDataToGridMainObj::ModelType() const { return GetSetupData().GetModelType(); }

void TDataToGridMainObj::Changed() {
  if (MarkChanged) MarkChanged();
}

int32_t TDataToGridMainObj::CurrentChangeCount() const { return ChangeCount ? ChangeCount() : 0; }

bool TDataToGridMainObj::FormulaValid(ObjektFrm& formula) {
  // Validity depends on other objects' upper addresses: any counted change
  // may alter it, so the whole cache goes when the count moves.
  const int32_t count = CurrentChangeCount();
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

// ------------------------------------------------------------ text

std::string TDataToGridMainObj::GetColumnFieldName(int col) { return ObjectFieldName(ColumnField(col)); }

std::string TDataToGridMainObj::GetDisplText(int row, int col) {
  const TGWObjectFields field = ColumnField(col);
  if (row == HeaderRow) return Captions[static_cast<size_t>(field)];
  Objekt* o;
  Device* d;
  Port* p;
  if (!RowObject(row, o, d, p)) return {};
  ObjektFrm* frm = nullptr;
  ObjektFilters* filters = nullptr;
  if (field >= F::gw_offModule) frm = AsFormula(*o);
  if (field >= F::gw_ortaTolerantph && field <= F::gw_ortaZerozone) filters = AsFilters(*o);
  const auto num = [](int64_t v) { return std::to_string(v); };
  switch (field) {
    case F::gw_ofEmpty:
      return {};
    case F::gw_ofDevnr:
      return num(int64_t{d->Number} + 1);
    case F::gw_ofObjnr:
      return AsFilters(*o) ? num(row) : num(int64_t{o->Number} + 1);
    case F::gw_ofType:
      return o->GetObjTypeText();
    case F::gw_ofAnalogGroup: {
      static const char* const groups[] = {"none", "G1", "G2", "G3"};
      return o->AnalogGroup < 4 ? groups[o->AnalogGroup] : std::string();
    }
    case F::gw_ofInvert:
      return NoYes[o->Invert != 0];
    case F::gw_ofForbidCalling:
      return NoYes[o->CallingForbidden != 0];
    case F::gw_ofNoFlags:
      return NoYes[o->NoFlags != 0];
    case F::gw_ofSubTypeUp:
      return o->GetSubTypeUpText();
    case F::gw_ofSubTypeDown:
      return o->GetSubTypeDownText();
    case F::gw_ofSubType:
      if (IsInput(o->ObjType)) return o->GetSubTypeUpText();
      return o->ObjType == ObjTypeDO ? o->GetSubTypeDownText() : std::string();
    case F::gw_ofFnCode:
      return num(o->FnCode);
    case F::gw_ofInfonr:
      return num(o->ICode);
    case F::gw_ofIndex:
      return num(o->Index);
    case F::gw_ofChNr:
      return num(o->ChannelNr);
    case F::gw_ofObjAddrDown:
    case F::gw_ortaDIDOAIAOno:
      return num(o->ObjAddrDown);
    case F::gw_ofObjAddrUp:
      return num(o->GetObjAddrUp());
    case F::gw_ofUniqueName:
    case F::gw_of61850:
      return o->UniqueName;
    case F::gw_ofComment:
      return o->Comment;
    case F::gw_ofDB1Fs:
      return FormatCellFloat(o->DB1 / 100.0);
    case F::gw_ofDB2Fs:
      return FormatCellFloat(o->DB2 / 2.0);
    case F::gw_ofRawMin:
      return FormatCellFloat(o->RawMin);
    case F::gw_ofRawMax:
      return FormatCellFloat(o->RawMax);
    case F::gw_ofScaleMin:
      return FormatCellFloat(o->ScaleMin);
    case F::gw_ofScaleMax:
      return FormatCellFloat(o->ScaleMax);
    case F::gw_ofForbPorts:
      return o->GetForbPortsText();
    case F::gw_ofCritMinFsOnEvNr:
      return p->Protocol == ProtocolSpaBusMaster ? num(o->CritMin) : FormatCellFloat(o->CritMin / 2.0);
    case F::gw_ofCritMaxFsOffEvNr:
      return p->Protocol == ProtocolSpaBusMaster ? num(o->CritMax) : FormatCellFloat(o->CritMax / 2.0);
    case F::gw_ortaMeasRange: {
      static const char* const ai[] = {"± Range", "+ Range", "4..20mA"};
      static const char* const ao[] = {"0..20mA", "4..20mA"};
      if (o->ObjType == ObjTypeAI && o->SubTypeDown < 3) return ai[o->SubTypeDown];
      if (o->ObjType == ObjTypeAO && o->SubTypeDown < 2) return ao[o->SubTypeDown];
      return {};
    }
    case F::gw_ortaTolerantph:
    case F::gw_ortaIntolerantph:
    case F::gw_ortaBaseper:
    case F::gw_ortaChangecnt:
    case F::gw_ortaLockoutMult:
    case F::gw_ortaImpcnt:
    case F::gw_ortaPulseLen:
    case F::gw_ortaPulseCount:
    case F::gw_ortaAvgper:
    case F::gw_ortaZerozone:
      return filters ? num(FilterValue(*filters, field)) : std::string();
    case F::gw_offModule:
      if (!frm) return {};
      return frm->Module == 2 ? ModuleItems[0] : frm->Module == 4 ? ModuleItems[1] : frm->Module == 6 ? ModuleItems[2] : "";
    case F::gw_offLEDno:
      return frm ? num(frm->LedNr) : std::string();
    case F::gw_offFormula:
      return frm ? frm->Formula : std::string();
    case F::gw_offDOaddr:
      return frm ? num(frm->ObjAddrDown) : std::string();
    case F::gw_offExecutionCount:
      return frm ? std::string(ExecutionCountNames[frm->ExecutionCount]) : std::string();
    case F::gw_offDelay:
      if (!frm) return {};
      return frm->GetDelayInMinutes() ? num(frm->Delay) : FormatCellFloat(frm->Delay / 10.0);
    case F::gw_offDenyDO:
      return frm ? num(frm->DenyDO) : std::string();
    case F::gw_offBlinkLED:
      return frm ? NoYes[frm->BlinkLED != 0] : std::string();
    case F::gw_offEnableFirstControl:
      return frm ? NoYes[frm->EnableFirstEvent != 0] : std::string();
  }
  return {};
}

// ------------------------------------------------------------ colours

bool TDataToGridMainObj::StartCellColors(int row, Objekt*& o, Device*& d, Port*& p, TGridColor& back,
                                         TGridColor& text) const {
  if (!RowObject(row, o, d, p)) {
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
  } else {
    const int protocol = p->Protocol;
    const bool meter_or_61850 = protocol == 9 || protocol == Protocol61850Master;
    switch (field) {
      case F::gw_ofObjAddrDown:
        if (meter_or_61850)
          back = text = clBtnFace;
        else if (o->Duplicate)
          back = clYellow;
        break;
      case F::gw_of61850:
        if (!meter_or_61850)
          back = text = clBtnFace;
        else if (o->Duplicate)
          back = clYellow;
        break;
      case F::gw_ofObjAddrUp:
        if (o->GetObjAddrUp() != 0 && o->IsAddrDuplicate()) back = clYellow;
        break;
      case F::gw_ofChNr:
        if (protocol != ProtocolSpaBusMaster) back = text = clBtnFace;
        break;
      case F::gw_offFormula:
        if (ObjektFrm* frm = AsFormula(*o); frm && !FormulaValid(*frm)) back = clLightRed;
        break;
      case F::gw_offDOaddr:
        if (ObjektFrm* frm = AsFormula(*o); frm && frm->ExecutionCount != 0 && frm->ObjAddrDown == 0) back = clYellow;
        break;
      case F::gw_offExecutionCount:
        if (ObjektFrm* frm = AsFormula(*o); frm && frm->ObjAddrDown != 0 && frm->ExecutionCount == 0) back = clYellow;
        break;
      default:
        break;
    }
  }
  if (field == F::gw_ofType || field == F::gw_ofComment) text = clNone;
}

TCellColors TDataToGridMainObj::CellColors(int row, int col) {
  TCellColors c;
  GetCellColors(row, col, c.Back, c.Text);
  return c;
}

bool TDataToGridMainObj::IsCellDisabled(int col, int row) {
  TGridColor back = clNone, text = clNone;
  GetCellColors(row, col, back, text);
  return back == clBtnFace || text == clBtnFace;
}

bool TDataToGridMainObj::CanEditCell(int row, int col) {
  return row > HeaderRow && col > 0 && !IsCellDisabled(col, row);
}

// ------------------------------------------------------------ editors

void TDataToGridMainObj::GetEditorType(Objekt& object, TGWObjectFields field, TEditorType& editor) {
  field = EditedField(object, field);
  Device* d = object.GetDevice();
  const int protocol = d ? d->GetPortProtocol() : -1;
  const uint8_t model = ModelType();
  switch (field) {
    case F::gw_ofEmpty:
    case F::gw_ofDevnr:
    case F::gw_ofObjnr:
    case F::gw_ortaDIDOAIAOno:
      editor = TEditorType::edNone;
      return;
    case F::gw_ofType:
    case F::gw_ofAnalogGroup:
    case F::gw_ofInvert:
    case F::gw_ortaMeasRange:
    case F::gw_ofForbidCalling:
    case F::gw_ofNoFlags:
    case F::gw_offModule:
    case F::gw_offExecutionCount:
    case F::gw_offBlinkLED:
    case F::gw_offEnableFirstControl:
      editor = TEditorType::edComboList;
      return;
    case F::gw_ofSubTypeUp:
      editor = Generation() == 6 ? TEditorType::edComboList : TEditorType::edNone;
      return;
    case F::gw_ofFnCode:
    case F::gw_ofInfonr:
    case F::gw_ofIndex:
    case F::gw_ofObjAddrDown:
    case F::gw_ofObjAddrUp:
    case F::gw_ofChNr:
    case F::gw_ortaTolerantph:
    case F::gw_ortaIntolerantph:
    case F::gw_ortaBaseper:
    case F::gw_ortaChangecnt:
    case F::gw_ortaLockoutMult:
    case F::gw_ortaImpcnt:
    case F::gw_ortaPulseLen:
    case F::gw_ortaPulseCount:
    case F::gw_offLEDno:
    case F::gw_offDOaddr:
    case F::gw_offDenyDO:
      editor = TEditorType::edSpinEdit;
      return;
    case F::gw_ortaAvgper:
    case F::gw_ortaZerozone:
      if (object.ObjType == ObjTypeAI) editor = TEditorType::edSpinEdit;
      return;
    case F::gw_ofDB1Fs:
    case F::gw_ofDB2Fs:
    case F::gw_ofRawMin:
    case F::gw_ofRawMax:
    case F::gw_ofScaleMin:
    case F::gw_ofScaleMax:
      editor = TEditorType::edFloatSpinEdit;
      return;
    case F::gw_ofComment:
      editor = TEditorType::edNormal;
      return;
    case F::gw_ofCritMinFsOnEvNr:
    case F::gw_ofCritMaxFsOffEvNr:
      editor = protocol == ProtocolSpaBusMaster ? TEditorType::edSpinEdit : TEditorType::edFloatSpinEdit;
      return;
    case F::gw_offDelay:
      if (ObjektFrm* frm = AsFormula(object))
        editor = frm->GetDelayInMinutes() ? TEditorType::edSpinEdit : TEditorType::edFloatSpinEdit;
      return;
    case F::gw_ofSubTypeDown: {
      const bool case1 = object.ObjType == ObjTypeAI && d && d->PortNr == InternalPortNr &&
                         (model == ModelQBKC || model == ModelQBK0);
      const bool case2 = protocol == ProtocolSpaBusMaster;
      const bool case3 = object.ObjType == ObjTypeDI &&
                         (protocol == ProtocolIecSlave || protocol == ProtocolIecMaster ||
                          protocol == ProtocolModbusMaster || protocol == Protocol61850Master);
      const bool case4 = object.ObjType == ObjTypeAI && (protocol == ProtocolModbusSlave || protocol == ProtocolModbusMaster);
      editor = case1 || case2 || case3 || case4 ? TEditorType::edComboList : TEditorType::edNone;
      return;
    }
    case F::gw_of61850:
      if (object.Number != 0 || AsFormula(object))
        editor = (d && d->PortNr == InternalPortNr) || protocol == 9 ? TEditorType::edNormal : TEditorType::edComboEdit;
      return;
    default:
      return;
  }
}

void TDataToGridMainObj::SetEditorProps(Objekt& object, TGWObjectFields field, TEditorProps& props) {
  field = EditedField(object, field);
  Device* d = object.GetDevice();
  const int protocol = d ? d->GetPortProtocol() : -1;
  const uint8_t model = ModelType();
  const auto spin = [&](int64_t min, int64_t max, int digits) {
    props.Min = min;
    props.Max = max;
    props.Digits = digits;
  };
  const auto fspin = [&](double min, double max, int decimals, double step) {
    props.FloatMin = min;
    props.FloatMax = max;
    props.Decimals = decimals;
    props.Step = step;
  };
  const auto list = [&](const std::vector<std::string>& items, int index) {
    props.Items = items;
    props.ItemIndex = index < static_cast<int>(items.size()) ? index : -1;
  };
  constexpr double FloatLimit = 3.402823466e38;
  switch (field) {
    case F::gw_ofType: {
      props.Items = TypeItems;
      props.ItemObjects = TypeCodes;
      const auto at = std::find(TypeCodes.begin(), TypeCodes.end(), object.ObjType);
      props.ItemIndex = at == TypeCodes.end() ? -1 : static_cast<int>(at - TypeCodes.begin());
      return;
    }
    case F::gw_ofAnalogGroup:
      list({"none", "G1", "G2", "G3"}, object.AnalogGroup);
      return;
    case F::gw_ofInvert:
      list(NoYes, object.Invert != 0);
      return;
    case F::gw_ofForbidCalling:
      list(NoYes, object.CallingForbidden != 0);
      return;
    case F::gw_ofNoFlags:
      list(NoYes, object.NoFlags != 0);
      return;
    case F::gw_ortaMeasRange:
      if (object.ObjType == ObjTypeAI)
        list({"± Range", "+ Range", "4..20mA"}, object.SubTypeDown);
      else
        list({"0..20mA", "4..20mA"}, object.SubTypeDown);
      return;
    case F::gw_ofSubTypeUp:
      if (object.ObjType == ObjTypeDI)
        list({"Single", "Double"}, object.GetSubType());
      else if (object.ObjType == ObjTypeAI)
        list({"Normalized", "Floating Point", "Step Position"}, object.GetSubType());
      else if (object.ObjType == ObjTypeAO)
        list({"Normalized", "Scaled", "Floating point"}, object.GetSubType());
      else
        list({}, -1);
      return;
    case F::gw_ofSubTypeDown: {
      if (object.ObjType == ObjTypeAI && d && d->PortNr == InternalPortNr && (model == ModelQBKC || model == ModelQBK0)) {
        list({"default", "temperature sensor"}, object.SubTypeDown != 0 ? 1 : 0);
      } else if (protocol == ProtocolSpaBusMaster) {
        props.Items = Split("I,O,S,V,M,F,T,D,C,B,A");
        props.ItemIndex = -1;
        for (size_t i = 0; i < props.Items.size(); ++i)
          if (static_cast<uint8_t>(props.Items[i][0]) == object.SubTypeDown) props.ItemIndex = static_cast<int>(i);
      } else if (object.ObjType == ObjTypeDI) {
        list({"Normal", "Fallback"}, object.SubTypeDown);
      } else {
        list(Split(ModbusEncodingNamesText), object.SubTypeDown);
      }
      return;
    }
    case F::gw_of61850: {
      props.Text = object.UniqueName;
      XmlFileFilter* filter = d ? d->GetXmlFilter() : nullptr;
      if (filter != nullptr && (object.Number != 0 || AsFormula(object)) && d->PortNr != InternalPortNr && protocol != 9) {
        for (const XmlSignalLine& line : filter->GetSignalList(object.ObjType))
          props.Items.push_back(line.NoDocument ? std::string(NoXmlLoaded) : line.Reference);
        props.DropDownCount = 14;
        const auto at = std::find(props.Items.begin(), props.Items.end(), object.UniqueName);
        if (at == props.Items.end()) {
          props.Items.insert(props.Items.begin(), object.UniqueName);
          props.ItemIndex = 0;
        } else {
          props.ItemIndex = static_cast<int>(at - props.Items.begin());
        }
      }
      return;
    }
    case F::gw_offModule: {
      props.Items = ModuleItems;
      props.ItemObjects = ModuleCodes;
      if (ObjektFrm* frm = AsFormula(object)) {
        const auto at = std::find(ModuleCodes.begin(), ModuleCodes.end(), frm->Module);
        props.ItemIndex = at == ModuleCodes.end() ? -1 : static_cast<int>(at - ModuleCodes.begin());
      }
      return;
    }
    case F::gw_offExecutionCount:
      if (ObjektFrm* frm = AsFormula(object)) list({"-", "1", "5", "Infinity"}, frm->ExecutionCount);
      return;
    case F::gw_offBlinkLED:
      if (ObjektFrm* frm = AsFormula(object)) list(NoYes, frm->BlinkLED != 0);
      return;
    case F::gw_offEnableFirstControl:
      if (ObjektFrm* frm = AsFormula(object)) list(NoYes, frm->EnableFirstEvent != 0);
      return;
    case F::gw_ofFnCode:
    case F::gw_ofInfonr:
    case F::gw_ortaTolerantph:
    case F::gw_ortaChangecnt:
    case F::gw_ortaLockoutMult:
    case F::gw_ortaPulseCount:
    case F::gw_ortaZerozone:
      spin(0, field == F::gw_ortaPulseCount ? 65535 : 255, 3);
      return;
    case F::gw_ofIndex:
      spin(1, 255, 3);
      return;
    case F::gw_ortaIntolerantph:
    case F::gw_ortaBaseper:
    case F::gw_ortaImpcnt:
    case F::gw_ortaAvgper:
    case F::gw_ortaPulseLen:
    case F::gw_ofChNr:
      spin(0, field == F::gw_ofChNr ? 255 : 65535, 5);
      return;
    case F::gw_ofObjAddrDown:
      if (protocol == ProtocolModbusMaster)
        spin(0, 655350, 6);
      else if (d && d->ObjAddrLen == 2)
        spin(0, 65535, 5);
      else if (d && d->ObjAddrLen == 1)
        spin(0, 255, 3);
      else
        spin(0, MaxAddress, 8);
      return;
    case F::gw_ofObjAddrUp:
    case F::gw_offDOaddr:
    case F::gw_offDenyDO:
      spin(0, MaxAddress, 8);
      return;
    case F::gw_offLEDno:
      spin(0, 32, 2);
      return;
    case F::gw_ofDB1Fs:
      fspin(0, 100, 2, 1);
      return;
    case F::gw_ofDB2Fs:
      fspin(0, 100, 2, 0.5);
      return;
    case F::gw_ofRawMin:
    case F::gw_ofRawMax:
    case F::gw_ofScaleMin:
    case F::gw_ofScaleMax:
      fspin(-FloatLimit, FloatLimit, 6, 1);
      return;
    case F::gw_ofCritMinFsOnEvNr:
    case F::gw_ofCritMaxFsOffEvNr:
      if (protocol == ProtocolSpaBusMaster)
        spin(0, 255, 3);
      else
        fspin(0, 100, 1, 0.5);
      return;
    case F::gw_offDelay:
      if (ObjektFrm* frm = AsFormula(object); frm && frm->GetDelayInMinutes())
        spin(0, 255, 4);
      else
        fspin(0, 25.5, 1, 0.1);
      return;
    case F::gw_ofComment:
      props.MaxLength = static_cast<int>(MaxCommentLength);
      return;
    default:
      return;
  }
}

TEditorProps TDataToGridMainObj::EditorProps(int row, int col) {
  TEditorProps props;
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return props;
  props.Text = EditText(row, col);
  GetEditorType(*o, ColumnField(col), props.Kind);
  if (props.Kind != TEditorType::edNone) SetEditorProps(*o, ColumnField(col), props);
  props.Text = EditText(row, col);
  return props;
}

// ------------------------------------------------------------ combos

void TDataToGridMainObj::ApplyComboSelection(Objekt& object, TGWObjectFields field, const std::string& text,
                                             int index) {
  field = EditedField(object, field);
  // A list closed with no item stores nothing.
  if (index < 0) return;
  ObjektFrm* frm = AsFormula(object);
  Device* d = object.GetDevice();
  const int protocol = d ? d->GetPortProtocol() : -1;
  switch (field) {
    case F::gw_ofType: {
      if (index >= static_cast<int>(TypeCodes.size())) return;
      const auto type = static_cast<uint8_t>(TypeCodes[static_cast<size_t>(index)]);
      if (type != object.ObjType) {
        object.SetObjType(type);
        object.SubTypeDown = 0;
        if (type == ObjTypeAI) object.AnalogGroup = 0;
      }
      break;
    }
    case F::gw_ofAnalogGroup:
      object.AnalogGroup = static_cast<uint8_t>(std::min(index, 3));
      break;
    case F::gw_ofInvert:
      object.Invert = index != 0;
      break;
    case F::gw_ofForbidCalling:
      object.CallingForbidden = index != 0;
      break;
    case F::gw_ofNoFlags:
      object.NoFlags = index != 0;
      break;
    case F::gw_ortaMeasRange:
      object.SubTypeDown = static_cast<uint8_t>(index);
      break;
    case F::gw_offModule:
      if (frm && index < 3) frm->Module = static_cast<uint8_t>(ModuleCodes[static_cast<size_t>(index)]);
      break;
    case F::gw_offExecutionCount:
      if (frm) frm->SetExecutionCount(index);
      break;
    case F::gw_offBlinkLED:
      if (frm) frm->BlinkLED = index != 0;
      break;
    case F::gw_offEnableFirstControl:
      if (frm) frm->EnableFirstEvent = index != 0;
      break;
    case F::gw_ofSubTypeUp:
      object.SetSubType(static_cast<uint8_t>(index));
      if (GetSetupData().MarkIoPairs()) {
        for (TDataToGridMainObj* b : *Bindings) b->RepaintAll();
      }
      break;
    case F::gw_ofSubTypeDown: {
      const uint8_t model = ModelType();
      if (object.ObjType == ObjTypeAI && d && d->PortNr == InternalPortNr && (model == ModelQBKC || model == ModelQBK0))
        object.SubTypeDown = index == 0 ? 0 : 3;
      else if (protocol == ProtocolSpaBusMaster) {
        if (text.empty()) return;
        object.SubTypeDown = static_cast<uint8_t>(text[0]);
      } else
        object.SubTypeDown = static_cast<uint8_t>(index);
      break;
    }
    default:
      return;
  }
  Changed();
}

void TDataToGridMainObj::ComboSelected(int row, int col, const std::string& text, int index) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return;
  ApplyComboSelection(*o, ColumnField(col), text, index);
  RepaintRow(row);
}

// ------------------------------------------------------------ storing

bool TDataToGridMainObj::StoreValue(int row, Objekt& object, TGWObjectFields field, const std::string& text,
                                    bool live, TEditFeedback* feedback, std::string* shown) {
  field = EditedField(object, field);
  // Parsed and cast only for the fields that need it: a comment typed
  // into a 4,096-object table costs a store, not two parses.
  const bool numeric = field != F::gw_ofComment && field != F::gw_of61850 && field != F::gw_ofUniqueName &&
                       field != F::gw_ofForbPorts && field != F::gw_offFormula;
  const bool floating = field >= F::gw_ofDB1Fs && field <= F::gw_ofScaleMax;
  const std::optional<int64_t> i = numeric && !floating ? ParseCellInt(text) : std::nullopt;
  const std::optional<double> f =
      floating || field == F::gw_ofCritMinFsOnEvNr || field == F::gw_ofCritMaxFsOffEvNr || field == F::gw_offDelay
          ? ParseCellFloat(text)
          : std::nullopt;
  ObjektFrm* frm = field >= F::gw_offModule ? AsFormula(object) : nullptr;
  ObjektFilters* filters = field >= F::gw_ortaTolerantph && field <= F::gw_ortaZerozone ? AsFilters(object) : nullptr;
  Device* d = object.GetDevice();
  const int protocol = d ? d->GetPortProtocol() : -1;
  const auto byte = [&](uint8_t& target, int64_t lo = 0, int64_t hi = 255) {
    if (!InRange(i, lo, hi)) return false;
    target = static_cast<uint8_t>(*i);
    return true;
  };
  const auto word = [&](uint16_t& target) {
    if (!InRange(i, 0, 65535)) return false;
    target = static_cast<uint16_t>(*i);
    return true;
  };
  switch (field) {
    case F::gw_ofFnCode:
      return byte(object.FnCode);
    case F::gw_ofInfonr:
      return byte(object.ICode);
    case F::gw_ofIndex:
      return byte(object.Index, 1, 255);
    case F::gw_ofObjAddrDown: {
      if (!InRange(i, 0, MaxAddress)) return false;
      object.SetObjAddrDown(static_cast<int32_t>(*i));
      if (d) d->MarkDuplicates();
      if (feedback) feedback->EditorColor = object.Duplicate ? clYellow : clWhite;
      RepaintAddressColumns();
      return true;
    }
    case F::gw_ofObjAddrUp: {
      if (!InRange(i, 0, MaxAddress)) return false;
      if (*i != object.ObjAddrUp) object.SetObjAddrUp(static_cast<int32_t>(*i));
      if (feedback) feedback->EditorColor = object.IsAddrDuplicate() && object.ObjAddrUp != 0 ? clYellow : clWhite;
      RepaintAddressColumns();
      return true;
    }
    case F::gw_of61850:
      if (text == NoXmlLoaded) {
        // Never stored; the cell shows the name the object has.
        if (shown) *shown = object.UniqueName;
        return false;
      }
      object.SetUniqueName(OneLineText(text));
      if (d) d->MarkDuplicates();
      if (feedback) feedback->EditorColor = object.Duplicate ? clYellow : clWhite;
      RepaintAddressColumns();
      return true;
    case F::gw_ofUniqueName:
      object.SetUniqueName(OneLineText(text));
      return true;
    case F::gw_ofComment:
      // A comment that does not fit is not stored; the cell keeps its text.
      if (text.size() > MaxCommentLength) return false;
      object.SetComment(OneLineText(text));
      return true;
    case F::gw_ortaTolerantph:
      return filters && byte(filters->DIFilter.TolPhase);
    case F::gw_ortaIntolerantph:
      return filters && word(filters->DIFilter.InTolPhase);
    case F::gw_ortaBaseper:
      return filters && word(filters->DIFilter.FilBasePer);
    case F::gw_ortaChangecnt:
      return filters && byte(filters->DIFilter.BounceCnt);
    case F::gw_ortaLockoutMult:
      return filters && byte(filters->DIFilter.LockDownMult);
    case F::gw_ortaImpcnt:
      return filters && word(filters->DIFilter.CntImpCnt);
    case F::gw_ortaPulseLen:
      return filters && word(filters->DOFilter.PulseLen);
    case F::gw_ortaPulseCount:
      return filters && word(filters->DOFilter.PulseCount);
    case F::gw_ortaAvgper:
      return filters && object.ObjType == ObjTypeAI && word(filters->AIFilter.AvgPer);
    case F::gw_ortaZerozone:
      return filters && object.ObjType == ObjTypeAI && byte(filters->AIFilter.ZeroZone);
    case F::gw_ofDB1Fs:
      if (!InRange(f, 0, 100)) return false;
      object.SetDB1(static_cast<float>(*f));
      return true;
    case F::gw_ofDB2Fs:
      if (!InRange(f, 0, 100)) return false;
      object.DB2 = static_cast<uint8_t>(std::min(255.0, std::trunc(*f * 2)));
      return true;
    case F::gw_ofRawMin:
    case F::gw_ofRawMax:
    case F::gw_ofScaleMin:
    case F::gw_ofScaleMax: {
      if (!f) return false;
      float& target = field == F::gw_ofRawMin   ? object.RawMin
                      : field == F::gw_ofRawMax ? object.RawMax
                      : field == F::gw_ofScaleMin ? object.ScaleMin
                                                  : object.ScaleMax;
      target = static_cast<float>(*f);
      return true;
    }
    case F::gw_ofForbPorts: {
      if (Generation() == 5) {
        const bool bits = !text.empty() && text.find_first_not_of("01") == std::string::npos;
        if (!bits || (live && text.size() > 10)) return false;
        if (text.size() > 16) return false;
        return object.SetForbPortsBits(text).Ok();
      }
      const std::string before = object.GetForbPortsText();
      object.SetForbPortsAnyText(text);
      const std::string normal = object.GetForbPortsText();
      if (shown) *shown = normal;
      if (live) return normal == text && normal != before;
      return true;
    }
    case F::gw_ofCritMinFsOnEvNr:
    case F::gw_ofCritMaxFsOffEvNr: {
      uint8_t& target = field == F::gw_ofCritMinFsOnEvNr ? object.CritMin : object.CritMax;
      if (object.ObjType == ObjTypeDI && protocol == ProtocolSpaBusMaster) {
        if (!InRange(f, 0, 255)) return false;
        target = static_cast<uint8_t>(std::trunc(*f));
      } else {
        if (!InRange(f, 0, 100)) return false;
        target = static_cast<uint8_t>(std::trunc(*f * 2));
      }
      return true;
    }
    case F::gw_ofChNr: {
      // The field is one byte: clamped to what it holds, and the cell
      // shows the clamped number.
      if (!i) return false;
      const int64_t v = std::clamp<int64_t>(*i, 0, 255);
      object.ChannelNr = static_cast<uint8_t>(v);
      if (shown) *shown = std::to_string(v);
      return true;
    }
    case F::gw_offLEDno:
      return frm && byte(frm->LedNr, 0, 32);
    case F::gw_offFormula:
      if (!frm) return false;
      frm->Formula = OneLineText(text);
      {
        const bool ok = GetSetupData().CheckFormula(*frm);
        formula_validity_.Known[frm] = ok;
        if (feedback) feedback->EditorColor = ok ? clWhite : clLightRed;
      }
      return true;
    case F::gw_offDOaddr:
      if (!frm || !InRange(i, 0, MaxAddress)) return false;
      frm->SetObjAddrDown(static_cast<int32_t>(*i));
      if (feedback) feedback->EditorColor = frm->ObjAddrDown != 0 || frm->ExecutionCount == 0 ? clWhite : clYellow;
      RepaintRow(row);
      return true;
    case F::gw_offDenyDO:
      if (!frm || !InRange(i, 0, MaxAddress)) return false;
      frm->DenyDO = static_cast<int32_t>(*i);
      return true;
    case F::gw_offDelay:
      if (!frm) return false;
      if (frm->GetDelayInMinutes()) return byte(frm->Delay);
      if (!InRange(f, 0, 25.5)) return false;
      frm->Delay = static_cast<uint8_t>(std::lround(*f * 10));
      return true;
    default:
      return false;
  }
}

bool TDataToGridMainObj::CellValidate(int row, int col, std::string& value) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return false;
  const TGWObjectFields field = EditedField(*o, ColumnField(col));
  // Live-only fields were stored while typing.
  if (field == F::gw_offFormula) {
    // Stored while typed; a text that arrives whole is stored here.
    auto* frm = AsFormula(*o);
    if (frm != nullptr && frm->Formula != OneLineText(value)) {
      StoreValue(row, *o, field, value, false, nullptr, nullptr);
      Changed();
    }
    return true;
  }
  std::string shown;
  const bool stored = StoreValue(row, *o, field, value, false, nullptr, &shown);
  if (!shown.empty() || field == F::gw_of61850) {
    if (!shown.empty()) value = shown;
    if (auto* sink = RepaintSink(); sink && !shown.empty()) sink->SetEditorText(shown);
  }
  if (field == F::gw_ofForbPorts && Generation() != 5) {
    if (stored) Changed();
    RepaintRow(row);
    return true;
  }
  if (!stored) return false;
  Changed();
  RepaintRow(row);
  return true;
}

TEditFeedback TDataToGridMainObj::EditChange(int row, int col, const std::string& value) {
  TEditFeedback feedback;
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return feedback;
  if (StoreValue(row, *o, ColumnField(col), value, true, &feedback, nullptr)) Changed();
  return feedback;
}

void TDataToGridMainObj::SpinClick(int row, int col, int64_t value) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return;
  if (StoreValue(row, *o, ColumnField(col), std::to_string(value), false, nullptr, nullptr)) Changed();
}

void TDataToGridMainObj::FloatSpinClick(int row, int col, double value) {
  Objekt* o = RowObjekt(row);
  if (o == nullptr) return;
  if (StoreValue(row, *o, ColumnField(col), FormatCellFloat(value), false, nullptr, nullptr)) Changed();
}

// ------------------------------------------------------------ copy-fill

bool TDataToGridMainObj::CopyField(Objekt& source, Objekt& target, TGWObjectFields field) {
  field = EditedField(target, field);
  auto* sf = AsFormula(source);
  auto* tf = AsFormula(target);
  auto* sl = AsFilters(source);
  auto* tl = AsFilters(target);
  switch (field) {
    case F::gw_ofType:
      target.SetObjType(source.ObjType);
      return true;
    case F::gw_ofSubTypeUp:
      target.SubTypeDown = source.SubTypeDown;
      target.SubTypeUp = source.SubTypeUp;
      return true;
    case F::gw_ofSubTypeDown:
      target.SubTypeDown = source.SubTypeDown;
      return true;
    case F::gw_ofInvert:
      target.Invert = source.Invert;
      return true;
    case F::gw_ofFnCode:
      target.FnCode = source.FnCode;
      return true;
    case F::gw_ofInfonr:
      target.ICode = source.ICode;
      return true;
    case F::gw_ofIndex:
      target.Index = source.Index;
      return true;
    case F::gw_ofObjAddrDown: {
      const int64_t next = int64_t{source.ObjAddrDown} + 1;
      Device* d = target.GetDevice();
      // An address past what the device's address length holds is not
      // stored: the cell keeps its value.
      if (next > LowerAddressLimit(d, d ? d->GetPortProtocol() : -1)) return false;
      target.SetObjAddrDown(static_cast<int32_t>(next));
      return true;
    }
    case F::gw_ofObjAddrUp: {
      const int64_t next = int64_t{source.GetObjAddrUp()} + 1;
      if (next > MaxAddress) return false;
      target.SetObjAddrUp(static_cast<int32_t>(next));
      return true;
    }
    case F::gw_ofComment: {
      std::string comment = IncrementTrailingNumber(source.Comment);
      if (comment.size() > MaxCommentLength) return false;
      target.SetComment(comment);
      return true;
    }
    case F::gw_ofDB1Fs:
      target.DB1 = source.DB1;
      return true;
    case F::gw_ofDB2Fs:
      target.DB2 = source.DB2;
      return true;
    case F::gw_ofRawMin:
      target.RawMin = source.RawMin;
      return true;
    case F::gw_ofRawMax:
      target.RawMax = source.RawMax;
      return true;
    case F::gw_ofScaleMin:
      target.ScaleMin = source.ScaleMin;
      return true;
    case F::gw_ofScaleMax:
      target.ScaleMax = source.ScaleMax;
      return true;
    case F::gw_ofForbPorts:
      target.ForbPorts.SetText(source.ForbPorts.GetText());
      return true;
    case F::gw_ofNoFlags:
      target.NoFlags = source.NoFlags;
      return true;
    case F::gw_offModule:
    case F::gw_offLEDno:
    case F::gw_offFormula:
    case F::gw_offDOaddr:
    case F::gw_offExecutionCount:
    case F::gw_offDelay:
    case F::gw_offDenyDO:
    case F::gw_offBlinkLED:
    case F::gw_offEnableFirstControl:
      if (!sf || !tf) return false;
      switch (field) {
        case F::gw_offModule:
          tf->Module = sf->Module;
          break;
        case F::gw_offLEDno:
          tf->LedNr = sf->LedNr;
          break;
        case F::gw_offFormula:
          tf->Formula = sf->Formula;
          GetSetupData().CheckFormula(*tf);
          break;
        case F::gw_offDOaddr:
          tf->ObjAddrDown = sf->ObjAddrDown;
          break;
        case F::gw_offExecutionCount:
          tf->ExecutionCount = sf->ExecutionCount;
          break;
        case F::gw_offDelay:
          tf->Delay = sf->Delay;
          tf->DelayInMinutes = sf->DelayInMinutes;
          break;
        case F::gw_offDenyDO:
          tf->DenyDO = sf->DenyDO;
          break;
        case F::gw_offBlinkLED:
          tf->BlinkLED = sf->BlinkLED;
          break;
        default:
          tf->EnableFirstEvent = sf->EnableFirstEvent;
          break;
      }
      return true;
    case F::gw_ortaTolerantph:
    case F::gw_ortaIntolerantph:
    case F::gw_ortaBaseper:
    case F::gw_ortaChangecnt:
    case F::gw_ortaLockoutMult:
    case F::gw_ortaImpcnt:
    case F::gw_ortaPulseLen:
    case F::gw_ortaPulseCount:
    case F::gw_ortaAvgper:
    case F::gw_ortaZerozone:
      if (!sl || !tl) return false;
      tl->DIFilter = sl->DIFilter;
      tl->DOFilter = sl->DOFilter;
      tl->AIFilter = sl->AIFilter;
      return true;
    default:
      return false;
  }
}

bool TDataToGridMainObj::CellChanging(int /*old_row*/, int /*old_col*/, int new_row, int new_col) {
  if (new_row <= HeaderRow) return true;
  // 1. No move into a cell that does not apply.
  if (IsCellDisabled(new_col, new_row)) return false;
  Objekt* target = RowObjekt(new_row);
  if (target == nullptr) return true;
  const TGWObjectFields field = ColumnField(new_col);
  // 2. Shift marks the fill source.
  if (ShiftHeld && target->Number != 0) FillSource = {target, new_col, new_row};
  if (!CtrlHeld) return true;
  // 3. The source of a Ctrl move.
  Device* device = target->GetDevice();
  const auto previous_object = [&]() -> Objekt* {
    if (device == nullptr) return nullptr;
    if (target->Number > 0) return device->Objects.Get(target->Number - 1);
    return nullptr;
  };
  Objekt* source = nullptr;
  const bool address = field == F::gw_ofObjAddrDown || field == F::gw_ofObjAddrUp;
  if (address) {
    source = previous_object();
    if (source == nullptr && device != nullptr && target->Number == 0 && device->Owner != nullptr &&
        device->Number > 0) {
      // Object 0 continues from the previous device's last object.
      Device* before = device->Owner->GetDevice(device->Number - 1);
      if (before != nullptr && before->ObjectCount() > 0) source = before->Objects.Get(before->ObjectCount() - 1);
    }
  } else {
    Objekt* prev = previous_object();
    const bool after_status = prev != nullptr && IsStatusObject(*prev);
    if (target->Number != 0 && !after_status && prev != nullptr) {
      const bool in_fill_column = FillSource.Object != nullptr && FillSource.Col == new_col;
      if (field == F::gw_ofType) {
        source = in_fill_column ? FillSource.Object : prev;
      } else if (EditedField(*target, field) == F::gw_ofSubTypeUp || EditedField(*target, field) == F::gw_ofSubTypeDown) {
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
        if (!prev_disabled) source = prev;
      }
    }
  }
  // 4. Copy.
  const int32_t before = CurrentChangeCount();
  if (source != nullptr && source != target && CopyField(*source, *target, field)) {
    if (address && device) {
      device->MarkDuplicates();
      RepaintFieldEverywhere(new_col);
      RepaintAddressColumns();
    }
    Changed();
  }
  // 5. Repaint when something counted.
  if (field != F::gw_ofComment && CurrentChangeCount() != before) {
    RepaintColumn(new_col);
    RepaintRow(new_row);
  } else if (field == F::gw_ofComment) {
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
  ClickedCell->Port = p;
  ClickedCell->Device = d;
  ClickedCell->Objekt = o;
  ClickedCell->Row = row;
  ClickedCell->Col = col;
  ClickedCell->FieldKind = ColumnField(col);
  CurrentClickedCell = ClickedCell.get();
  if (!found || CtrlHeld) return;
  const TGWObjectFields field = EditedField(*o, ColumnField(col));
  TSubTypeDialogOpener* opener = SubTypeDialogOpener();
  if (opener == nullptr || IsCellDisabled(col, row)) return;
  bool stored = false;
  if (field == F::gw_ofSubTypeUp && Generation() != 6)
    stored = opener->OpenSubTypeUp(*o, row, col);
  else if (field == F::gw_ofSubTypeDown)
    stored = opener->OpenSubTypeDown(*o, row, col);
  if (stored) {
    Changed();
    RepaintRow(row);
  }
}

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

void TDataToGridMainObj::DblClickCell(int row, int col) {
  if (ColumnField(col) != F::gw_ofForbPorts) return;
  Objekt* o = RowObjekt(row);
  TForbiddenPortsEditor* editor = ForbiddenPortsEditor();
  if (o == nullptr || editor == nullptr || IsCellDisabled(col, row)) return;
  if (editor->EditForbiddenPorts(*o, Generation())) {
    Changed();
    RepaintRow(row);
  }
}

std::string TDataToGridMainObj::GridHint(int /*row*/, int col) {
  if (ColumnField(col) == F::gw_ofForbPorts) return "Double Click On This Cell To Edit Forbidden Ports More Conveniently";
  return {};
}

void TDataToGridMainObj::CellBalloon(int col, std::string& title, std::string& text) {
  const std::string name = GetColumnFieldName(col);
  if (name.empty()) {
    title.clear();
    text.clear();
    return;
  }
  title = "Info";
  text = SetupHints().GetHint(name);
}

}  // namespace setup
