/*
 * Holds the rules of the object columns in one constant array, so that a table can show, edit,
 * check, store, copy and colour a cell without knowing its field. An entry names the object kinds
 * and models it is meant for and supplies functions on a TObjectCell: Range and Set for numbers,
 * Choose for lists, Store for free text, Feedback for a text not yet stored, Marks for the stored
 * value. ObjectColumnRules uses the field's number as the index, so the array must keep the order
 * of the enum. Formula and io-module columns work through the cell's Formula or Filters pointer,
 * which may be null; Carries tells whether it is there.
 */
#include "setup/front_end/object_columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "setup/model/count_class.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/scl/scl_registry.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

using F = TGWObjectFields;

// Stands in the signal list where a line has no document. The reference column has to recognise it
// so that it never becomes an object's name.
constexpr const char* NoXmlLoaded = "No XML loaded!!";
// Equals 2^24 - 1, the largest number three bytes hold. Upper addresses use it for each device,
// lower ones only where no shorter limit applies.
constexpr int32_t MaxAddress = 16777215;
// Compared with std::string sizes, so it counts bytes; a character that takes several bytes uses
// up several.
constexpr size_t MaxCommentLength = 100;
// The limit columns store a float, so a double beyond this could not be converted.
constexpr double FloatLimit = std::numeric_limits<float>::max();

const std::vector<std::string> TypeItems = {"DI", "AI", "CN", "DO", "AO"};
// Runs in parallel with TypeItems: the list index picks the code at the same place, so both must
// be changed together.
const std::vector<int> TypeCodes = {ObjTypeDI, ObjTypeAI, ObjTypeCN, ObjTypeDO, ObjTypeAO};
// The position is the stored AnalogGroup: 0 is "none" and 3 is "G3".
const std::vector<std::string> GroupItems = {"none", "G1", "G2", "G3"};
const std::vector<std::string> ModuleItems = {"Main Mod. Al.", "Exp. Mod. 1 Al.", "Exp. Mod. 2 Al."};
// Parallel with ModuleItems: the second item stands for code 4.
const std::vector<int> ModuleCodes = {2, 4, 6};
// The position, not the number shown, is passed to SetExecutionCount: "5" is stored through index
// 2.
const std::vector<std::string> ExecutionItems = {"-", "1", "5", "Infinity"};
// In both range lists the position is the stored SubTypeDown, so inserting an item in the middle
// would change the meaning of stored values.
const std::vector<std::string> AiRanges = {"± Range", "+ Range", "4..20mA"};
const std::vector<std::string> AoRanges = {"0..20mA", "4..20mA"};

// Models by their objects tables (the formulas and I/O tables choose their
// columns themselves).
constexpr uint16_t Model0 = ModelBit(ModelQB2Lyv);
// Masks with one bit a model; taking a model's bit out removes the column from that model's
// objects table.
constexpr uint16_t NotModel0 = ModelsAll & ~Model0;
constexpr uint16_t NotModel6 = ModelsAll & ~ModelBit(ModelQBK0);

// Status objects have a bit of their own, which Typed leaves out.
constexpr uint8_t Typed = okDI | okAI | okCN | okDO | okAO;
constexpr uint8_t Inputs = okDI | okAI;

std::string Num(int64_t v) { return std::to_string(v); }

// An empty text gives one empty item, and a trailing comma adds an empty one at the end. For the
// last piece comma is npos; the length npos - start is then larger than the rest, and substr stops
// at the end of the text.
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

constexpr auto Whole = TCellRange::Whole;
constexpr auto Decimal = TCellRange::Decimal;

void List(TEditorProps& props, const std::vector<std::string>& items, int index) { props.List(items, index); }

// Shows the items but selects by code. With the codes 2, 4 and 6, code 4 selects index 1, while an
// unlisted code 3 selects nothing, index -1.
void ListOfCodes(TEditorProps& props, const std::vector<std::string>& items, const std::vector<int>& codes,
                 int code) {
  List(props, items, -1);
  props.ItemObjects = codes;
  const auto at = std::find(codes.begin(), codes.end(), code);
  props.ItemIndex = at == codes.end() ? -1 : static_cast<int>(at - codes.begin());
}

void LineEditor(TEditorProps& props) { props.Kind = TEditorType::edNormal; }

// Protocols whose objects are told apart by name instead of lower address. The duplicate checks
// and the greying of the two columns both turn on this, so a protocol added here changes both.
bool Named(const TObjectCell& c) { return c.Protocol == ProtocolMeterMaster || c.Protocol == Protocol61850Master; }
bool SpaDi(const TObjectCell& c) { return c.Object.ObjType == ObjTypeDI && c.Protocol == ProtocolSpaBusMaster; }
bool QbkModel(const TObjectCell& c) {
  const uint8_t model = c.Table.ModelType();
  return model == ModelQBKC || model == ModelQBK0;
}
// The device is tested before its port is read, because a cell may come without a device.
bool InternalAi(const TObjectCell& c) {
  return c.Object.ObjType == ObjTypeAI && c.Dev != nullptr && c.Dev->PortNr == InternalPortNr && QbkModel(c);
}

// Text in the colour of the background makes the value unreadable in the cell; the stored value is
// not touched.
void Grey(TCellColors& colors) { colors.Back = colors.Text = clBtnFace; }

// ------------------------------------------------------------ numbers

// The largest lower address the device's address length holds.
int32_t LowerAddressLimit(const TObjectCell& c) {
  // A Modbus master is settled before the device is looked at, so its address length plays no
  // part. Otherwise length 2 allows 65535 and length 1 allows 255; another length, or no device at
  // all, leaves MaxAddress.
  if (c.Protocol == ProtocolModbusMaster) return 655350;
  if (c.Dev == nullptr) return MaxAddress;
  if (c.Dev->ObjAddrLen == 2) return 65535;
  if (c.Dev->ObjAddrLen == 1) return 255;
  return MaxAddress;
}

// The last argument matches the digits of the limit: 5 for 65535, 3 for 255 and 8 for 16777215. A
// new limit in LowerAddressLimit needs its own case here, or it gets 8.
TCellRange LowerAddressRange(const TObjectCell& c) {
  const int32_t limit = LowerAddressLimit(c);
  return Whole(0, limit, limit == 655350 ? 6 : limit == 65535 ? 5 : limit == 255 ? 3 : 8);
}

// A byte or word of an object, or of its io-module filters.
template <uint8_t Objekt::*Field>
bool SetByte(TObjectCell& c, double v) {
  // Converting a double outside the byte's range is undefined in C++, so the column's Range must
  // have brought v within 0 to 255 before this runs.
  c.Object.*Field = static_cast<uint8_t>(v);
  return true;
}

// Filter picks the DI, DO or AI record and Field the number in it. Both are template arguments, so
// each column gets a plain function of its own that fits the table entry's pointer.
template <class Record, class Value, Record ObjektFilters::*Filter, Value Record::*Field>
bool SetFilter(TObjectCell& c, double v) {
  // An object without io-module filters has nowhere to put the value; false reports that nothing
  // was stored.
  if (c.Filters == nullptr) return false;
  c.Filters->*Filter.*Field = static_cast<Value>(v);
  return true;
}

template <class Record, class Value, Record ObjektFilters::*Filter, Value Record::*Field>
std::string FilterText(const TObjectCell& c) {
  // Without filters the cell is empty rather than 0, which would look like a stored value.
  return c.Filters ? Num(c.Filters->*Filter.*Field) : std::string();
}

// Takes all three filter records at once, whichever filter column the copy was made in. Both
// objects must have filters, else nothing changes and the result is false.
bool CopyFilters(TObjectCell& c, Objekt& source) {
  auto* from = dynamic_cast<ObjektFilters*>(&source);
  if (from == nullptr || c.Filters == nullptr) return false;
  c.Filters->DIFilter = from->DIFilter;
  c.Filters->DOFilter = from->DOFilter;
  c.Filters->AIFilter = from->AIFilter;
  return true;
}

// A filter column of the io-module objects: a field of their DI, DO or AI
// filter record.
template <class Record, class Value, Record ObjektFilters::*Filter, Value Record::*Field>
constexpr TObjectColumn FilterColumn(F field, const char* name, const char* caption, uint8_t applies,
                                     TCellRange (*range)(const TObjectCell&),
                                     void (*editor)(const TObjectCell&, TEditorProps&) = nullptr) {
  // ModelsNone keeps the column out of the objects tables of each model; the I/O tables pick it
  // themselves. The captions and ranges come from the caller, the access functions from the
  // template arguments.
  return {.Field = field,
          .Name = name,
          .Caption = caption,
          .Applies = applies,
          .ObjectsModels = ModelsNone,
          .Carrier = TFieldCarrier::IoModule,
          .Text = FilterText<Record, Value, Filter, Field>,
          .Editor = editor,
          .Range = range,
          .Set = SetFilter<Record, Value, Filter, Field>,
          .Copy = CopyFilters};
}

TCellRange ByteRange(const TObjectCell&) { return Whole(0, 255, 3); }
TCellRange WordRange(const TObjectCell&) { return Whole(0, 65535, 5); }
TCellRange AddressRange(const TObjectCell&) { return Whole(0, MaxAddress, 8); }

// The AI filters take a number only on an AI object.
void AiWordSpin(const TObjectCell& c, TEditorProps& props) {
  // For another type the editor properties stay as they came, so no number input is set up.
  if (c.Object.ObjType == ObjTypeAI) WordRange(c).Apply(props);
}
void AiByteSpin(const TObjectCell& c, TEditorProps& props) {
  if (c.Object.ObjType == ObjTypeAI) ByteRange(c).Apply(props);
}

// ------------------------------------------------------------ duplicates

// Another object of the device (object 0 aside) would share the key.
template <class Key, class KeyOf>
bool WouldRepeat(const TObjectCell& c, const Key& key, KeyOf key_of) {
  // Compares addresses of objects first: the edited object is left out, since its stored key may
  // be the very text being checked. Without a device there is nothing to repeat.
  if (c.Dev == nullptr) return false;
  for (int i = 1; i < c.Dev->ObjectCount(); ++i) {
    const Objekt* other = c.Dev->Objects.Get(i);
    if (other != &c.Object && key_of(*other) == key) return true;
  }
  return false;
}

// Judges a text before it is stored: clNone if the range does not accept it, yellow if another
// object of the device has the address, else white. With objects 1 and 2 at 10 and 11, typing 11
// into object 1 gives yellow and 12 gives white. Object 0 and address 0 do not count as repeats.
TGridColor LowerAddressFeedback(const TObjectCell& c, std::string_view text) {
  const std::optional<double> v = LowerAddressRange(c).Accept(text);
  if (!v) return clNone;
  // Where lower addresses are not what repeats, the mark stays as it is.
  if (Named(c)) return c.Object.Duplicate ? clYellow : clWhite;
  const auto address = static_cast<int32_t>(*v);
  const bool repeats = c.Object.Number != 0 && address != 0 &&
                       WouldRepeat(c, address, [](const Objekt& o) { return o.ObjAddrDown; });
  return repeats ? clYellow : clWhite;
}

// Upper addresses are checked through a counter of uses instead of a walk over the device. Address
// 0 and an object without a counter are white.
TGridColor UpperAddressFeedback(const TObjectCell& c, std::string_view text) {
  const std::optional<double> v = AddressRange(c).Accept(text);
  if (!v) return clNone;
  const auto address = static_cast<int32_t>(*v);
  const TCountClass* counter = c.Object.GetAddrCounter();
  if (address == 0 || counter == nullptr) return clWhite;
  // Its own use of the address does not count.
  const int32_t own = c.Object.GetAddrEntry() != nullptr && c.Object.ObjAddrUp == address ? 1 : 0;
  // If this object alone uses 7 and 7 is typed again, 1 use less its own 1 leaves 0 and the cell
  // stays white. Typed into another object, the same 7 finds 1 foreign use and turns yellow.
  return counter->UseCount(address) - own > 0 ? clYellow : clWhite;
}

// The counterpart of LowerAddressFeedback for names. The text passes through OneLineText as it
// does when stored, so the name compared is the one that would be kept. The placeholder for a
// missing document gets no colour, and an empty name repeats nothing.
TGridColor ReferenceFeedback(const TObjectCell& c, std::string_view text) {
  if (text == NoXmlLoaded) return clNone;
  const std::string name = OneLineText(text);
  if (!Named(c)) return c.Object.Duplicate ? clYellow : clWhite;
  // The key is a view into name, which lives until the function returns; the comparisons therefore
  // copy no strings.
  const bool repeats = c.Object.Number != 0 && !name.empty() &&
                       WouldRepeat(c, std::string_view(name), [](const Objekt& o) { return std::string_view(o.UniqueName); });
  return repeats ? clYellow : clWhite;
}

// ------------------------------------------------------------ sub-types

std::string SubTypeUpText(const TObjectCell& c) { return c.Object.GetSubTypeUpText(); }
std::string SubTypeDownText(const TObjectCell& c) { return c.Object.GetSubTypeDownText(); }

// The list position is the sub-type itself: GetSubType selects it and SubTypeUpChoose hands it
// back. The order of the items is therefore part of the stored format.
void SubTypeUpEditor(const TObjectCell& c, TEditorProps& props) {
  // Other generations set it in the sub-type dialog a click opens.
  if (c.Table.Generation() != 6) return;
  const int index = c.Object.GetSubType();
  switch (c.Object.ObjType) {
    case ObjTypeDI:
      List(props, {"Single", "Double"}, index);
      break;
    case ObjTypeAI:
      List(props, {"Normalized", "Floating Point", "Step Position"}, index);
      break;
    case ObjTypeAO:
      List(props, {"Normalized", "Scaled", "Floating point"}, index);
      break;
    default:
      // Types without upper sub-types get an empty list with nothing selected.
      List(props, {}, -1);
      break;
  }
}

// The index is cut to a byte, so -1 for "nothing chosen" would turn into 255; only the index of a
// real item may be passed.
bool SubTypeUpChoose(TObjectCell& c, std::string_view, int index) {
  c.Object.SetSubType(static_cast<uint8_t>(index));
  // A double point pairs two inputs of the I/O module: every table shows
  // the pairing.
  if (c.Table.GetSetupData().MarkIoPairs()) c.Table.RepaintAllLinked();
  return true;
}

// The four cases in which the lower sub-type is a list.
enum class TDownList { None, Sensor, SpaCategory, Fallback, Encoding };

// Both the editor and SubTypeDownChoose ask here, so the list shown and the way its choice is
// stored stay matched. The internal AI comes first and gets the sensor list whatever its protocol;
// the other cases go by protocol, partly with the type.
TDownList DownList(const TObjectCell& c) {
  if (InternalAi(c)) return TDownList::Sensor;
  if (c.Protocol == ProtocolSpaBusMaster) return TDownList::SpaCategory;
  if (c.Object.ObjType == ObjTypeDI &&
      (c.Protocol == ProtocolIecSlave || c.Protocol == ProtocolIecMaster || c.Protocol == ProtocolModbusMaster ||
       c.Protocol == Protocol61850Master))
    return TDownList::Fallback;
  if (c.Object.ObjType == ObjTypeAI && (c.Protocol == ProtocolModbusSlave || c.Protocol == ProtocolModbusMaster))
    return TDownList::Encoding;
  return TDownList::None;
}

void SubTypeDownEditor(const TObjectCell& c, TEditorProps& props) {
  const uint8_t down = c.Object.SubTypeDown;
  switch (DownList(c)) {
    case TDownList::Sensor:
      // Any value other than 0 is shown as the sensor, although a choice stores 3.
      List(props, {"default", "temperature sensor"}, down != 0 ? 1 : 0);
      break;
    case TDownList::SpaCategory:
      // The stored byte is the character code of the category letter, not a position: 86 is 'V'
      // and selects index 3. The list starts with nothing selected, and a code that matches no
      // letter leaves it so.
      List(props, Split("I,O,S,V,M,F,T,D,C,B,A"), -1);
      for (size_t i = 0; i < props.Items.size(); ++i)
        if (static_cast<uint8_t>(props.Items[i][0]) == down) props.ItemIndex = static_cast<int>(i);
      break;
    case TDownList::Fallback:
      List(props, {"Normal", "Fallback"}, down);
      break;
    case TDownList::Encoding:
      List(props, Split(ModbusEncodingNamesText), down);
      break;
    case TDownList::None:
      break;
  }
}

// Stores according to the list DownList names: the sensor as 0 or 3, a SPA category as its letter,
// and otherwise the position itself, so that "Fallback" becomes 1.
bool SubTypeDownChoose(TObjectCell& c, std::string_view text, int index) {
  switch (DownList(c)) {
    case TDownList::Sensor:
      c.Object.SubTypeDown = index == 0 ? 0 : 3;
      return true;
    case TDownList::SpaCategory:
      // The category is the first character, so an empty text has nothing to store and is refused.
      if (text.empty()) return false;
      c.Object.SubTypeDown = static_cast<uint8_t>(text[0]);
      return true;
    default:
      c.Object.SubTypeDown = static_cast<uint8_t>(index);
      return true;
  }
}

// ------------------------------------------------------------ the table

// The event number of a SPA-Bus input, else a percentage in half units.
TCellRange CritRange(const TObjectCell& c) {
  // SPA-Bus inputs take the whole byte; the percentage stops at 100, which doubles to 200 and
  // still fits a byte.
  return SpaDi(c) ? Whole(0, 255, 3) : Decimal(0, 100, 1, 0.5);
}

template <uint8_t Objekt::*Field>
std::string CritText(const TObjectCell& c) {
  // The byte counts halves of a percent: 25 is shown as 12.5. Under the SPA-Bus protocol the byte
  // is shown as it is.
  const uint8_t v = c.Object.*Field;
  return c.Protocol == ProtocolSpaBusMaster ? Num(v) : FormatCellFloat(v / 2.0);
}

template <uint8_t Objekt::*Field>
bool SetCrit(TObjectCell& c, double v) {
  // Turns a percentage into half units: 12.5 becomes 25. A value between the steps is cut down, so
  // 12.7 gives 25.4, is stored as 25 and reads 12.5 afterwards.
  c.Object.*Field = static_cast<uint8_t>(std::trunc(SpaDi(c) ? v : v * 2));
  return true;
}

// Builds the four input and output limit columns, which differ only in the float they reach. A
// copy takes the value unchanged, unlike the address and comment columns, which move on to the
// next one.
template <float Objekt::*Field>
constexpr TObjectColumn RangeColumn(F field, const char* name, const char* caption) {
  // The lambdas capture nothing because Field is a template argument; only so do they turn into
  // the plain function pointers that the entry holds.
  return {.Field = field,
          .Name = name,
          .Caption = caption,
          .Applies = okAI | okAO,
          .ObjectsModels = NotModel6,
          .Text = [](const TObjectCell& c) { return FormatCellFloat(c.Object.*Field); },
          .Range = [](const TObjectCell&) { return Decimal(-FloatLimit, FloatLimit, 6, 1); },
          .Set =
              [](TObjectCell& c, double v) {
                c.Object.*Field = static_cast<float>(v);
                return true;
              },
          .Copy =
              [](TObjectCell& c, Objekt& source) {
                c.Object.*Field = source.*Field;
                return true;
              }};
}

// No/Yes lists of an object's byte.
template <uint8_t Objekt::*Field>
constexpr TObjectColumn NoYesColumn(F field, const char* name, const char* caption, uint8_t applies,
                                    uint16_t models, bool copied) {
  // Reading treats any non-zero byte as Yes, choosing writes 0 or 1. With copied false the entry
  // has no Copy. The unary plus turns the lambda into a function pointer, which the conditional
  // expression needs to pair it with nullptr.
  return {.Field = field,
          .Name = name,
          .Caption = caption,
          .Applies = applies,
          .ObjectsModels = models,
          .Text = [](const TObjectCell& c) { return NoYes[c.Object.*Field != 0]; },
          .Editor = [](const TObjectCell& c, TEditorProps& props) { List(props, NoYes, c.Object.*Field != 0); },
          .Choose =
              [](TObjectCell& c, std::string_view, int index) {
                c.Object.*Field = index != 0;
                return true;
              },
          .Copy = copied ? +[](TObjectCell& c, Objekt& source) {
            c.Object.*Field = source.*Field;
            return true;
          } : nullptr};
}

// A byte of a formula object: a No/Yes list or a number.
template <uint8_t ObjektFrm::*Field>
constexpr TObjectColumn FormulaNoYesColumn(F field, const char* name, const char* caption) {
  // Works like NoYesColumn but through the Formula pointer, which is null for an ordinary object:
  // the text is then empty, the editor is left alone, and Choose and Copy return false.
  return {.Field = field,
          .Name = name,
          .Caption = caption,
          .Applies = Inputs,
          .ObjectsModels = ModelsNone,
          .Carrier = TFieldCarrier::Formula,
          .Text = [](const TObjectCell& c) { return c.Formula ? NoYes[c.Formula->*Field != 0] : std::string(); },
          .Editor =
              [](const TObjectCell& c, TEditorProps& props) {
                if (c.Formula) List(props, NoYes, c.Formula->*Field != 0);
              },
          .Choose =
              [](TObjectCell& c, std::string_view, int index) {
                if (c.Formula == nullptr) return false;
                c.Formula->*Field = index != 0;
                return true;
              },
          .Copy =
              [](TObjectCell& c, Objekt& source) {
                // The source arrives as a plain Objekt, so the cast finds out whether it has
                // formula fields at all.
                auto* from = dynamic_cast<ObjektFrm*>(&source);
                if (from == nullptr || c.Formula == nullptr) return false;
                c.Formula->*Field = from->*Field;
                return true;
              }};
}

// A whole number of an object with a plain copy: FnCode, InfoNr, Index.
template <uint8_t Objekt::*Field>
constexpr TObjectColumn ByteColumn(F field, const char* name, const char* caption, int64_t min) {
  // Applies is 0 and names no object kind, though the column belongs to the objects tables of the
  // models other than 6. Any min but 0 gives the range 1 to 255, whatever its value.
  return {.Field = field,
          .Name = name,
          .Caption = caption,
          .Applies = 0,
          .ObjectsModels = NotModel6,
          .Text = [](const TObjectCell& c) { return Num(c.Object.*Field); },
          .Range = min == 0 ? ByteRange : +[](const TObjectCell&) { return Whole(1, 255, 3); },
          .Set = SetByte<Field>,
          .Copy =
              [](TObjectCell& c, Objekt& source) {
                c.Object.*Field = source.*Field;
                return true;
              }};
}

// ------------------------------------------------------------ formulas

template <class Value, Value ObjektFrm::*Field>
bool CopyFormulaField(TObjectCell& c, Objekt& source) {
  // Source and target must both be formula objects; otherwise the target keeps its value and the
  // result is false. The value is taken as it stands, without a check of its own.
  auto* from = dynamic_cast<ObjektFrm*>(&source);
  if (from == nullptr || c.Formula == nullptr) return false;
  c.Formula->*Field = from->*Field;
  return true;
}

// The delay is one byte whose unit depends on the formula: whole minutes up to 255, or tenths of a
// second up to 25.5, which is 255 tenths. A cell without a formula gets the range in seconds.
TCellRange DelayRange(const TObjectCell& c) {
  return c.Formula && c.Formula->GetDelayInMinutes() ? Whole(0, 255, 4) : Decimal(0, 25.5, 1, 0.1);
}

TGridColor FormulaFeedback(const TObjectCell& c, std::string_view text) {
  if (c.Formula == nullptr) return clNone;
  // Compiled apart from the object: its text and code stay as stored.
  ObjektFrm trial;
  // Just the number and the typed text are carried over; the trial's other members keep their
  // defaults.
  trial.Number = c.Formula->Number;
  trial.Formula = OneLineText(text);
  return c.Table.GetSetupData().FormulaIsValid(trial) ? clWhite : clLightRed;
}

// A formula that fails the check is stored all the same, so an unfinished text is not lost; the
// outcome goes to the table through FormulaChecked. An unchanged text returns Kept and is not
// checked again.
TStoreResult StoreFormula(TObjectCell& c, std::string_view text, std::string&) {
  if (c.Formula == nullptr) return TStoreResult::Refused;
  const std::string formula = OneLineText(text);
  if (formula == c.Formula->Formula) return TStoreResult::Kept;
  c.Formula->Formula = formula;
  c.Table.FormulaChecked(*c.Formula, c.Table.GetSetupData().CheckFormula(*c.Formula));
  return TStoreResult::Stored;
}

// ------------------------------------------------------------ the columns

const std::array<TObjectColumn, 50> Columns = {{
    {.Field = F::gw_ofEmpty, .Name = "gw_ofEmpty", .Caption = "", .Applies = okAll, .ObjectsModels = ModelsAll,
     .Text = [](const TObjectCell&) { return std::string(); }},
    {.Field = F::gw_ofDevnr, .Name = "gw_ofDevnr", .Caption = "Dev. nr.", .Applies = okAll,
     .ObjectsModels = ModelsAll,
     .Text = [](const TObjectCell& c) { return c.Dev ? Num(int64_t{c.Dev->Number} + 1) : std::string(); }},
    {.Field = F::gw_ofObjnr, .Name = "gw_ofObjnr", .Caption = "Obj. nr.", .Applies = okAll,
     .ObjectsModels = ModelsAll,
     // An io-module object is numbered by its row of its socket's table.
     .Text = [](const TObjectCell& c) { return c.Filters ? Num(c.Row) : Num(int64_t{c.Object.Number} + 1); }},
    {.Field = F::gw_ofType, .Name = "gw_ofType", .Caption = "Type", .Applies = Typed, .ObjectsModels = NotModel6,
     .Text = [](const TObjectCell& c) { return c.Object.GetObjTypeText(); },
     .Editor = [](const TObjectCell& c, TEditorProps& p) { ListOfCodes(p, TypeItems, TypeCodes, c.Object.ObjType); },
     .Choose =
         [](TObjectCell& c, std::string_view, int index) {
           if (index >= static_cast<int>(TypeCodes.size())) return false;
           const auto type = static_cast<uint8_t>(TypeCodes[static_cast<size_t>(index)]);
           // Choosing the type the object already has must not lose its sub-type. On a real change
           // the lower sub-type is reset, since its values mean different things from type to
           // type, and a new AI starts in group "none".
           if (type != c.Object.ObjType) {
             c.Object.SetObjType(type);
             c.Object.SubTypeDown = 0;
             if (type == ObjTypeAI) c.Object.AnalogGroup = 0;
           }
           return true;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           c.Object.SetObjType(source.ObjType);
           return true;
         }},
    {.Field = F::gw_ofAnalogGroup, .Name = "gw_ofAnalogGroup", .Caption = "Analog Group", .Applies = okAI | okAO,
     .ObjectsModels = Model0,
     .Text = [](const TObjectCell& c) { return c.Object.AnalogGroup < 4 ? GroupItems[c.Object.AnalogGroup] : std::string(); },
     .Editor = [](const TObjectCell& c, TEditorProps& p) { List(p, GroupItems, c.Object.AnalogGroup); },
     .Choose =
         [](TObjectCell& c, std::string_view, int index) {
           // The last valid group is 3, so a larger index is brought down to it. Text shows an
           // empty cell for a stored group of 4 or more.
           c.Object.AnalogGroup = static_cast<uint8_t>(std::min(index, 3));
           return true;
         }},
    {.Field = F::gw_ofSubTypeUp, .Name = "gw_ofSubTypeUp", .Caption = "SubType ^",
     .Applies = okDI | okAI | okAO | okStatus, .ObjectsModels = ModelsAll, .Text = SubTypeUpText,
     .Editor = SubTypeUpEditor, .Choose = SubTypeUpChoose,
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // Copying the upper sub-type brings the lower one along; the lower column's own copy
           // takes just the lower one.
           c.Object.SubTypeDown = source.SubTypeDown;
           c.Object.SubTypeUp = source.SubTypeUp;
           return true;
         }},
    {.Field = F::gw_ofSubTypeDown, .Name = "gw_ofSubTypeDown", .Caption = "SubType v", .Applies = okAll,
     .ObjectsModels = ModelsAll, .Text = SubTypeDownText, .Editor = SubTypeDownEditor, .Choose = SubTypeDownChoose,
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           c.Object.SubTypeDown = source.SubTypeDown;
           return true;
         }},
    // The up sub-type of inputs and the down sub-type of outputs: its other
    // rules are those of the field it stands for.
    {.Field = F::gw_ofSubType, .Name = "gw_ofSubType", .Caption = "SubType", .Applies = okAll,
     .ObjectsModels = ModelsNone,
     .Text =
         [](const TObjectCell& c) {
           // DI, AI and CN show the upper sub-type and DO the lower one; other types, AO among
           // them, leave the cell empty.
           const uint8_t type = c.Object.ObjType;
           if (type == ObjTypeDI || type == ObjTypeAI || type == ObjTypeCN) return c.Object.GetSubTypeUpText();
           return type == ObjTypeDO ? c.Object.GetSubTypeDownText() : std::string();
         }},
    NoYesColumn<&Objekt::Invert>(F::gw_ofInvert, "gw_ofInvert", "Invert", okDI | okDO | okStatus, ModelsAll, true),
    ByteColumn<&Objekt::FnCode>(F::gw_ofFnCode, "gw_ofFnCode", "Fn. Code", 0),
    ByteColumn<&Objekt::ICode>(F::gw_ofInfonr, "gw_ofInfonr", "Info nr.", 0),
    // One byte: the spin's 256 is refused.
    ByteColumn<&Objekt::Index>(F::gw_ofIndex, "gw_ofIndex", "Index", 1),
    {.Field = F::gw_ofUniqueName, .Name = "gw_ofUniqueName", .Caption = "U.Name", .Applies = okAll,
     .ObjectsModels = ModelsNone, .Text = [](const TObjectCell& c) { return c.Object.UniqueName; },
     .Editor = [](const TObjectCell&, TEditorProps& p) { LineEditor(p); },
     .Store =
         [](TObjectCell& c, std::string_view text, std::string&) {
           c.Object.SetUniqueName(OneLineText(text));
           return TStoreResult::Stored;
         }},
    {.Field = F::gw_ofObjAddrDown, .Name = "gw_ofObjAddrDown", .Caption = "Obj. Addr. v", .Applies = Typed,
     .ObjectsModels = NotModel6, .Text = [](const TObjectCell& c) { return Num(c.Object.ObjAddrDown); },
     .Range = LowerAddressRange,
     .Set =
         [](TObjectCell& c, double v) {
           c.Object.SetObjAddrDown(static_cast<int32_t>(v));
           // A new address can create or end a repeat at other objects of the device as well, so
           // the whole device is marked again. The repaint follows, because the colours are read
           // from those marks.
           if (c.Dev) c.Dev->MarkDuplicates();
           c.Table.RepaintAddressColumns();
           return true;
         },
     .Feedback = LowerAddressFeedback,
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // An address past what the device's address length holds is
           // not stored: the cell keeps its value.
           const int64_t next = int64_t{source.ObjAddrDown} + 1;
           // A copy takes the source's address plus one, so copying down a column numbers the
           // objects. Source 255 on a device with one-byte addresses gives 256 and is refused. The
           // sum is made in 64 bits so that it cannot overflow.
           if (next > LowerAddressLimit(c)) return false;
           c.Object.SetObjAddrDown(static_cast<int32_t>(next));
           return true;
         },
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // Protocols that go by name grey the address out even if the object carries the
           // duplicate flag; that flag is then shown in the name column.
           if (Named(c))
             Grey(colors);
           else if (c.Object.Duplicate)
             colors.Back = clYellow;
         }},
    {.Field = F::gw_of61850, .Name = "gw_of61850", .Caption = "61850 v", .Applies = okAll, .ObjectsModels = NotModel0,
     .Text = [](const TObjectCell& c) { return c.Object.UniqueName; },
     .Editor =
         [](const TObjectCell& c, TEditorProps& p) {
           // Object 0 names no signal.
           if (c.Object.Number == 0 && c.Formula == nullptr) return;
           p.Text = c.Object.UniqueName;
           // Objects on the internal port and those of a meter master take any name as plain text.
           // The others get a combo box, which stays without items if the device has no XML
           // filter.
           const bool free_text = (c.Dev && c.Dev->PortNr == InternalPortNr) || c.Protocol == ProtocolMeterMaster;
           p.Kind = free_text ? TEditorType::edNormal : TEditorType::edComboEdit;
           XmlFileFilter* filter = c.Dev ? c.Dev->GetXmlFilter() : nullptr;
           if (free_text || filter == nullptr) return;
           // The list depends on the object's type. A line without a document appears as the
           // placeholder, which Store refuses to take as a name.
           for (const XmlSignalLine& line : filter->GetSignalList(c.Object.ObjType))
             p.Items.push_back(line.NoDocument ? std::string(NoXmlLoaded) : line.Reference);
           p.DropDownCount = 14;
           // A name missing from the list is put in front and selected, so opening the editor does
           // not replace it. With A and B in the list and X stored, the items become X, A, B with
           // index 0.
           const auto at = std::find(p.Items.begin(), p.Items.end(), c.Object.UniqueName);
           if (at == p.Items.end()) {
             p.Items.insert(p.Items.begin(), c.Object.UniqueName);
             p.ItemIndex = 0;
           } else {
             p.ItemIndex = static_cast<int>(at - p.Items.begin());
           }
         },
     .Store =
         [](TObjectCell& c, std::string_view text, std::string& shown) {
           if (text == NoXmlLoaded) {
             // Never stored; the cell shows the name the object has.
             shown = c.Object.UniqueName;
             return TStoreResult::Refused;
           }
           c.Object.SetUniqueName(OneLineText(text));
           // Names can repeat as lower addresses do, so the device is marked again and the columns
           // repainted, in this order.
           if (c.Dev) c.Dev->MarkDuplicates();
           c.Table.RepaintAddressColumns();
           return TStoreResult::Stored;
         },
     .Feedback = ReferenceFeedback,
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // The reverse of the lower address column: there names are greyed where the address
           // counts, so for any protocol one of the two is greyed.
           if (!Named(c))
             Grey(colors);
           else if (c.Object.Duplicate)
             colors.Back = clYellow;
         }},
    {.Field = F::gw_ofObjAddrUp, .Name = "gw_ofObjAddrUp", .Caption = "Obj. Addr. ^", .Applies = okAll,
     .ObjectsModels = ModelsAll, .Text = [](const TObjectCell& c) { return Num(c.Object.GetObjAddrUp()); },
     .Range = AddressRange,
     .Set =
         [](TObjectCell& c, double v) {
           // Through the counter, which keeps every object's use in step.
           if (static_cast<int32_t>(v) != c.Object.ObjAddrUp) c.Object.SetObjAddrUp(static_cast<int32_t>(v));
           // Objects elsewhere that share the old or the new address may gain or lose their yellow
           // mark, so more than this cell is repainted.
           c.Table.RepaintAddressColumns();
           return true;
         },
     .Feedback = UpperAddressFeedback,
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // Counts up like the lower address, but the limit is MaxAddress and the device's
           // address length plays no part: a source at 16777215 is refused.
           const int64_t next = int64_t{source.GetObjAddrUp()} + 1;
           if (next > MaxAddress) return false;
           c.Object.SetObjAddrUp(static_cast<int32_t>(next));
           return true;
         },
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // Address 0 is not marked however many objects have it, which agrees with
           // UpperAddressFeedback.
           if (c.Object.GetObjAddrUp() != 0 && c.Object.IsAddrDuplicate()) colors.Back = clYellow;
         }},
    FilterColumn<FilterDIClass, uint8_t, &ObjektFilters::DIFilter, &FilterDIClass::TolPhase>(
        F::gw_ortaTolerantph, "gw_olyvTolerantph", "Tolerant ph. [ms]", okDI | okCN, ByteRange),
    FilterColumn<FilterDIClass, uint16_t, &ObjektFilters::DIFilter, &FilterDIClass::InTolPhase>(
        F::gw_ortaIntolerantph, "gw_olyvIntolerantph", "Intolerant ph. [ms]", okDI | okCN, WordRange),
    FilterColumn<FilterDIClass, uint16_t, &ObjektFilters::DIFilter, &FilterDIClass::FilBasePer>(
        F::gw_ortaBaseper, "gw_olyvBaseper", "Base per. [ms]", okDI | okCN, WordRange),
    FilterColumn<FilterDIClass, uint8_t, &ObjektFilters::DIFilter, &FilterDIClass::BounceCnt>(
        F::gw_ortaChangecnt, "gw_olyvChangecnt", "Change cnt.", okDI | okCN, ByteRange),
    FilterColumn<FilterDIClass, uint8_t, &ObjektFilters::DIFilter, &FilterDIClass::LockDownMult>(
        F::gw_ortaLockoutMult, "gw_olyvLockoutMult", "Lock-out mult.", okDI | okCN, ByteRange),
    FilterColumn<FilterDIClass, uint16_t, &ObjektFilters::DIFilter, &FilterDIClass::CntImpCnt>(
        F::gw_ortaImpcnt, "gw_olyvImpcnt", "Imp. cnt.", okDI | okCN, WordRange),
    {.Field = F::gw_ortaDIDOAIAOno, .Name = "gw_olyvDIDOAIAOno", .Caption = "DI no.", .Applies = okAll,
     .ObjectsModels = ModelsNone, .Text = [](const TObjectCell& c) { return Num(c.Object.ObjAddrDown); }},
    FilterColumn<FilterDOClass, uint16_t, &ObjektFilters::DOFilter, &FilterDOClass::PulseLen>(
        F::gw_ortaPulseLen, "gw_olyvPulseLen", "Pulse Len [ms]", okDO, WordRange),
    FilterColumn<FilterDOClass, uint16_t, &ObjektFilters::DOFilter, &FilterDOClass::PulseCount>(
        F::gw_ortaPulseCount, "gw_olyvPulseCount", "Pulse count", okDO,
        [](const TObjectCell&) { return Whole(0, 65535, 3); }),
    {.Field = F::gw_ortaMeasRange, .Name = "gw_olyvMeasRange", .Caption = "Meas. Range", .Applies = okAI | okAO,
     .ObjectsModels = ModelsNone,
     .Text =
         [](const TObjectCell& c) {
           // SubTypeDown is the position in the list of the object's type. Value 2 reads "4..20mA"
           // for an AI but leaves the cell empty for an AO, whose list has only the positions 0
           // and 1.
           const uint8_t down = c.Object.SubTypeDown;
           if (c.Object.ObjType == ObjTypeAI && down < AiRanges.size()) return AiRanges[down];
           if (c.Object.ObjType == ObjTypeAO && down < AoRanges.size()) return AoRanges[down];
           return std::string();
         },
     .Editor =
         [](const TObjectCell& c, TEditorProps& p) {
           List(p, c.Object.ObjType == ObjTypeAI ? AiRanges : AoRanges, c.Object.SubTypeDown);
         },
     .Choose =
         [](TObjectCell& c, std::string_view, int index) {
           c.Object.SubTypeDown = static_cast<uint8_t>(index);
           return true;
         }},
    FilterColumn<FilterAIClass, uint16_t, &ObjektFilters::AIFilter, &FilterAIClass::AvgPer>(
        F::gw_ortaAvgper, "gw_olyvAvgper", "Avg per. [ms]", okAI, WordRange, AiWordSpin),
    FilterColumn<FilterAIClass, uint8_t, &ObjektFilters::AIFilter, &FilterAIClass::ZeroZone>(
        F::gw_ortaZerozone, "gw_olyvZerozone", "Zero Zone", okAI, ByteRange, AiByteSpin),
    {.Field = F::gw_ofComment, .Name = "gw_ofComment", .Caption = "Comment", .Applies = okAll,
     .ObjectsModels = ModelsAll, .Text = [](const TObjectCell& c) { return c.Object.Comment; },
     .Editor =
         [](const TObjectCell&, TEditorProps& p) {
           // The editor gets the same limit that Store and Copy test, so a change of the constant
           // reaches all three.
           LineEditor(p);
           p.MaxLength = static_cast<int>(MaxCommentLength);
         },
     .Store =
         [](TObjectCell& c, std::string_view text, std::string&) {
           // A comment that does not fit is not stored: the cell keeps its
           // text.
           if (text.size() > MaxCommentLength) return TStoreResult::Refused;
           // The size was tested on the text as typed, before OneLineText worked on it.
           c.Object.SetComment(OneLineText(text));
           return TStoreResult::Stored;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // The size is tested after the increment, as a step from 9 to 10 makes the text one
           // character longer. A comment that has become too long leaves the target's old one in
           // place.
           std::string comment = IncrementTrailingNumber(source.Comment);
           if (comment.size() > MaxCommentLength) return false;
           c.Object.SetComment(comment);
           return true;
         }},
    {.Field = F::gw_ofDB1Fs, .Name = "gw_ofDB1Fs", .Caption = "DB, %Fs", .Applies = okAI | okCN,
     .ObjectsModels = NotModel6, .Text = [](const TObjectCell& c) { return FormatCellFloat(c.Object.DB1 / 100.0); },
     // Hundredths: 0..100 is what the word holds as a percentage.
     .Range = [](const TObjectCell&) { return Decimal(0, 100, 2, 1); },
     .Set =
         [](TObjectCell& c, double v) {
           // The value passed is the percentage, while the field is read as hundredths: a DB1 of
           // 1250 is shown as 12.5. Copy moves the raw field and needs no conversion.
           c.Object.SetDB1(static_cast<float>(v));
           return true;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           c.Object.DB1 = source.DB1;
           return true;
         }},
    {.Field = F::gw_ofDB2Fs, .Name = "gw_ofDB2Fs", .Caption = "DB2, %Fs", .Applies = okAI, .ObjectsModels = Model0,
     .Text = [](const TObjectCell& c) { return FormatCellFloat(c.Object.DB2 / 2.0); },
     .Range = [](const TObjectCell&) { return Decimal(0, 100, 2, 0.5); },
     .Set =
         [](TObjectCell& c, double v) {
           // Half percents in a byte: 7.5 is stored as 15, and 7.3 is cut to 14, which reads 7.
           // The range ends at 100, so 200 is the largest result; the limit of 255 protects the
           // conversion to a byte if the range is ever widened.
           c.Object.DB2 = static_cast<uint8_t>(std::min(255.0, std::trunc(v * 2)));
           return true;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           c.Object.DB2 = source.DB2;
           return true;
         }},
    RangeColumn<&Objekt::RawMin>(F::gw_ofRawMin, "gw_ofRawMin", "Inp. Min"),
    RangeColumn<&Objekt::RawMax>(F::gw_ofRawMax, "gw_ofRawMax", "Inp. Max"),
    RangeColumn<&Objekt::ScaleMin>(F::gw_ofScaleMin, "gw_ofScaleMin", "Outp. Min"),
    RangeColumn<&Objekt::ScaleMax>(F::gw_ofScaleMax, "gw_ofScaleMax", "Outp. Max"),
    {.Field = F::gw_ofForbPorts, .Name = "gw_ofForbPorts", .Caption = "Forb. Ports ^", .Applies = okAll,
     .ObjectsModels = ModelsAll, .Text = [](const TObjectCell& c) { return c.Object.GetForbPortsText(); },
     .Editor = [](const TObjectCell&, TEditorProps& p) { LineEditor(p); },
     .Store =
         [](TObjectCell& c, std::string_view text, std::string& shown) {
           // Generation 5 takes 1 to 16 digits: "0101" goes on to the set, while "012", an empty
           // text or 17 digits are refused. Passing this test is not enough, since the set itself
           // can still report an error.
           if (c.Table.Generation() == 5) {
             // The mask of 0 and 1 digits, one a port.
             const bool bits = !text.empty() && text.find_first_not_of("01") == std::string_view::npos;
             if (!bits || text.size() > 16) return TStoreResult::Refused;
             return c.Object.SetForbPortsBits(text).Ok() ? TStoreResult::Stored : TStoreResult::Refused;
           }
           // Any text the set reads; the cell shows it as the set writes it.
           c.Object.SetForbPortsAnyText(text);
           shown = c.Object.GetForbPortsText();
           return TStoreResult::Stored;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // The set is handed over as text, so the ports are taken unchanged and nothing is
           // counted up.
           c.Object.ForbPorts.SetText(source.ForbPorts.GetText());
           return true;
         }},
    {.Field = F::gw_ofCritMinFsOnEvNr, .Name = "gw_ofCritMinFsOnEvNr", .Caption = "On Ev. Nr.", .Applies = okAI,
     .ObjectsModels = NotModel6, .Text = CritText<&Objekt::CritMin>, .Range = CritRange,
     .Set = SetCrit<&Objekt::CritMin>},
    {.Field = F::gw_ofCritMaxFsOffEvNr, .Name = "gw_ofCritMaxFsOffEvNr", .Caption = "Off Ev. Nr.", .Applies = okAI,
     .ObjectsModels = NotModel6, .Text = CritText<&Objekt::CritMax>, .Range = CritRange,
     .Set = SetCrit<&Objekt::CritMax>},
    NoYesColumn<&Objekt::CallingForbidden>(F::gw_ofForbidCalling, "gw_ofForbidCalling", "Forbid Calling",
                                          okDI | okAI | okDO | okAO, NotModel6, false),
    {.Field = F::gw_ofChNr, .Name = "gw_ofChNr", .Caption = "Ch. Nr.", .Applies = okDI | okAI | okDO | okAO,
     .ObjectsModels = NotModel6, .Text = [](const TObjectCell& c) { return Num(c.Object.ChannelNr); },
     // The field is one byte: a number beyond it is brought to its limit,
     // and the cell shows what was stored.
     .Range =
         [](const TObjectCell&) {
           // Typing 300 stores 255 instead of being refused. The clamp also keeps SetByte's
           // conversion within the byte.
           TCellRange r = Whole(0, 255, 5);
           r.Clamps = true;
           return r;
         },
     .Set = SetByte<&Objekt::ChannelNr>,
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // Other protocols show the cell greyed out, with the stored number left as it is.
           if (c.Protocol != ProtocolSpaBusMaster) Grey(colors);
         }},
    NoYesColumn<&Objekt::NoFlags>(F::gw_ofNoFlags, "gw_ofNoFlags", "NoFlags", okAll, ModelsAll, true),
    {.Field = F::gw_offModule, .Name = "gw_offModule", .Caption = "Module", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text =
         [](const TObjectCell& c) {
           if (c.Formula == nullptr) return std::string();
           // The formula stores a code, not a position: 4 is shown as "Exp. Mod. 1 Al.", and a
           // code outside the list leaves the cell empty.
           const auto at = std::find(ModuleCodes.begin(), ModuleCodes.end(), c.Formula->Module);
           return at == ModuleCodes.end() ? std::string() : ModuleItems[static_cast<size_t>(at - ModuleCodes.begin())];
         },
     .Editor =
         [](const TObjectCell& c, TEditorProps& p) {
           if (c.Formula) ListOfCodes(p, ModuleItems, ModuleCodes, c.Formula->Module);
         },
     .Choose =
         [](TObjectCell& c, std::string_view, int index) {
           if (c.Formula == nullptr || index >= static_cast<int>(ModuleCodes.size())) return false;
           // The way back from position to code: index 2 stores 6.
           c.Formula->Module = static_cast<uint8_t>(ModuleCodes[static_cast<size_t>(index)]);
           return true;
         },
     .Copy = CopyFormulaField<uint8_t, &ObjektFrm::Module>},
    {.Field = F::gw_offLEDno, .Name = "gw_offLEDno", .Caption = "LED no.", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text = [](const TObjectCell& c) { return c.Formula ? Num(c.Formula->LedNr) : std::string(); },
     .Range = [](const TObjectCell&) { return Whole(0, 32, 2); },
     .Set =
         [](TObjectCell& c, double v) {
           if (c.Formula == nullptr) return false;
           c.Formula->LedNr = static_cast<uint8_t>(v);
           return true;
         },
     .Copy = CopyFormulaField<uint8_t, &ObjektFrm::LedNr>},
    {.Field = F::gw_offFormula, .Name = "gw_offFormula", .Caption = "Formula", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text = [](const TObjectCell& c) { return c.Formula ? c.Formula->Formula : std::string(); },
     .Editor =
         [](const TObjectCell& c, TEditorProps& p) {
           if (c.Formula) LineEditor(p);
         },
     .Store = StoreFormula, .Feedback = FormulaFeedback,
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // After a text has been copied the target must be checked itself, or the result of its
           // former text would stay. If the copy is refused, no check is made.
           if (!CopyFormulaField<std::string, &ObjektFrm::Formula>(c, source)) return false;
           c.Table.GetSetupData().CheckFormula(*c.Formula);
           return true;
         },
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // Marks the formula as stored, by what the table knows of it; FormulaFeedback judges
           // the text still being typed.
           if (c.Formula && !c.Table.FormulaValid(*c.Formula)) colors.Back = clLightRed;
         }},
    {.Field = F::gw_offDOaddr, .Name = "gw_offDOaddr", .Caption = "DO addr.", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text = [](const TObjectCell& c) { return c.Formula ? Num(c.Formula->ObjAddrDown) : std::string(); },
     .Range = AddressRange,
     .Set =
         [](TObjectCell& c, double v) {
           if (c.Formula == nullptr) return false;
           c.Formula->SetObjAddrDown(static_cast<int32_t>(v));
           return true;
         },
     .Feedback =
         [](const TObjectCell& c, std::string_view text) {
           const std::optional<double> v = AddressRange(c).Accept(text);
           if (c.Formula == nullptr || !v) return clNone;
           // An execution count without a DO address is incomplete, so address 0 turns yellow
           // while the count is not 0. With a count of 0 the address may stay 0.
           return *v != 0 || c.Formula->ExecutionCount == 0 ? clWhite : clYellow;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           // The cast serves only as a test that the source is a formula too. Unlike the lower
           // address of the objects tables, the address is copied without adding one.
           if (c.Formula == nullptr || dynamic_cast<ObjektFrm*>(&source) == nullptr) return false;
           c.Formula->ObjAddrDown = source.ObjAddrDown;
           return true;
         },
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           if (c.Formula && c.Formula->ExecutionCount != 0 && c.Formula->ObjAddrDown == 0) colors.Back = clYellow;
         }},
    {.Field = F::gw_offExecutionCount, .Name = "gw_offExecutionCount", .Caption = "Execution Count",
     .Applies = Inputs, .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text =
         [](const TObjectCell& c) {
           // The stored value indexes these names as well as ExecutionItems in the editor, so the
           // two lists must keep the same order.
           return c.Formula ? std::string(ExecutionCountNames[c.Formula->ExecutionCount]) : std::string();
         },
     .Editor =
         [](const TObjectCell& c, TEditorProps& p) {
           if (c.Formula) List(p, ExecutionItems, c.Formula->ExecutionCount);
         },
     .Choose =
         [](TObjectCell& c, std::string_view, int index) {
           if (c.Formula == nullptr) return false;
           c.Formula->SetExecutionCount(index);
           return true;
         },
     .Copy = CopyFormulaField<uint8_t, &ObjektFrm::ExecutionCount>,
     .Marks =
         [](const TObjectCell& c, TCellColors& colors) {
           // The other half of the pair: a DO address with a count of 0 is marked here, a count
           // without an address in the column "DO addr.".
           if (c.Formula && c.Formula->ObjAddrDown != 0 && c.Formula->ExecutionCount == 0) colors.Back = clYellow;
         }},
    {.Field = F::gw_offDelay, .Name = "gw_offDelay", .Caption = "Delay", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text =
         [](const TObjectCell& c) {
           if (c.Formula == nullptr) return std::string();
           // The same byte reads differently by unit: 35 is shown as 35 in minutes and as 3.5 in
           // seconds.
           return c.Formula->GetDelayInMinutes() ? Num(c.Formula->Delay) : FormatCellFloat(c.Formula->Delay / 10.0);
         },
     .Range = DelayRange,
     .Set =
         [](TObjectCell& c, double v) {
           if (c.Formula == nullptr) return false;
           // Minutes as they are, seconds in tenths.
           c.Formula->Delay = static_cast<uint8_t>(c.Formula->GetDelayInMinutes() ? v : std::lround(v * 10));
           return true;
         },
     .Copy =
         [](TObjectCell& c, Objekt& source) {
           if (!CopyFormulaField<uint8_t, &ObjektFrm::Delay>(c, source)) return false;
           // The number means nothing without its unit, so both are taken. The unchecked cast is
           // justified by CopyFormulaField, which returned true only after it had found a formula
           // in the source.
           c.Formula->DelayInMinutes = static_cast<ObjektFrm&>(source).DelayInMinutes;
           return true;
         }},
    {.Field = F::gw_offDenyDO, .Name = "gw_offDenyDO", .Caption = "Forb. DO", .Applies = Inputs,
     .ObjectsModels = ModelsNone, .Carrier = TFieldCarrier::Formula,
     .Text = [](const TObjectCell& c) { return c.Formula ? Num(c.Formula->DenyDO) : std::string(); },
     .Range = AddressRange,
     .Set =
         [](TObjectCell& c, double v) {
           if (c.Formula == nullptr) return false;
           c.Formula->DenyDO = static_cast<int32_t>(v);
           return true;
         },
     .Copy = CopyFormulaField<int32_t, &ObjektFrm::DenyDO>},
    FormulaNoYesColumn<&ObjektFrm::BlinkLED>(F::gw_offBlinkLED, "gw_offBlinkLED", "LED Blinking"),
    FormulaNoYesColumn<&ObjektFrm::EnableFirstEvent>(F::gw_offEnableFirstControl, "gw_offEnableFirstControl",
                                                     "Enable First Control"),
}};

}  // namespace

// The span refers to a constant array that lives as long as the program, so a caller may keep it
// and has nothing to free.
std::span<const TObjectColumn> ObjectColumns() { return Columns; }

const TObjectColumn& ObjectColumnRules(TGWObjectFields field) {
  const auto i = static_cast<size_t>(field);
  // A field beyond the array gets entry 0, the empty column, so the reference is valid for any
  // value. An entry inserted at the wrong place would silently give later fields the rules of
  // their neighbours.
  return Columns[i < Columns.size() ? i : 0];
}

// Tells whether the cell's object has the part the column reads. Where it has not, the column's
// own functions still cope with the null pointer, giving an empty text or false.
bool Carries(const TObjectColumn& column, const TObjectCell& cell) {
  switch (column.Carrier) {
    case TFieldCarrier::Formula:
      return cell.Formula != nullptr;
    case TFieldCarrier::IoModule:
      return cell.Filters != nullptr;
    default:
      return true;
  }
}

// Maps a type code to the bit used in Applies. A code without a case counts as DI, and okStatus is
// not returned, so a caller has to recognise Status objects by other means.
uint8_t ObjectKindOf(uint8_t type) {
  switch (type) {
    case ObjTypeAI:
      return okAI;
    case ObjTypeCN:
      return okCN;
    case ObjTypeDO:
      return okDO;
    case ObjTypeAO:
      return okAO;
    default:
      return okDI;
  }
}

}  // namespace setup
