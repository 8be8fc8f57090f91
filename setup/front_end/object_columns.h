#pragma once
// The columns of the object tables, one row per object field: its hint
// name and caption, the object kinds it applies to, the models whose
// objects table shows it, its text, its in-place editor, the numbers it
// takes, how a committed text and a combo choice are stored, how the
// editor looks while the user types (nothing is stored then), its copy
// rule for the Ctrl fill and its colour marks. The bindings
// (object_grid_binding.h) answer every cell from the row of its column.
//
// GUI thread only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "setup/front_end/grid_binding.h"
#include "setup/model/setup_constants.h"

namespace setup {

class Device;
class Objekt;
class ObjektFilters;
class ObjektFrm;
class TGWSetupData;

// What the column rules ask of the table a cell sits in: the binding of
// the object tables (TDataToGridMainObj, object_grid_binding.h), which
// answers every cell by these rules and so sits above them.
class TObjectColumnTable {
 public:
  virtual ~TObjectColumnTable() = default;
  // The configuration the table shows.
  virtual TGWSetupData& GetSetupData() const = 0;
  virtual int Generation() const = 0;
  virtual uint8_t ModelType() const = 0;
  // Formula validity, compiled once per change count; a check the rules
  // made is remembered.
  virtual bool FormulaValid(ObjektFrm& formula) = 0;
  virtual void FormulaChecked(const ObjektFrm& formula, bool valid) = 0;
  // The address columns of every linked table (duplicates recoloured).
  virtual void RepaintAddressColumns() = 0;
  // Every linked table whole.
  virtual void RepaintAllLinked() = 0;
};

// One cell of an object table, as the column rules see it.
struct TObjectCell {
  TObjectColumnTable& Table;
  Objekt& Object;
  Device* Dev = nullptr;           // the object's device
  int Protocol = -1;               // its port's protocol; -1 without
  ObjektFrm* Formula = nullptr;    // the object as a formula object
  ObjektFilters* Filters = nullptr;  // the object as an io-module object
  int Row = 0;                     // its grid row, 0 when none
};

// The object kinds a field applies to (bits).
enum TObjectKinds : uint8_t {
  okDI = 1,
  okAI = 2,
  okCN = 4,
  okDO = 8,
  okAO = 16,
  okStatus = 32,  // a device's status object (object 0)
  okAll = 63,
};

// What a commit of a typed text did.
enum class TStoreResult : uint8_t {
  Refused,  // the object keeps its value
  Stored,
  Kept,  // accepted, and the object already held it
};

// The models whose objects table shows a column (bit n: model n).
inline constexpr uint16_t ModelsNone = 0;
inline constexpr uint16_t ModelsAll = 0x1FF;
constexpr uint16_t ModelBit(uint8_t model) { return static_cast<uint16_t>(1u << model); }

// The objects that carry a field: any object, or only formula objects, or
// only the objects of the io modules. On any other object the cell shows
// nothing and stores nothing.
enum class TFieldCarrier : uint8_t { Any, Formula, IoModule };

struct TObjectColumn {
  TGWObjectFields Field;
  const char* Name;     // the hint file's key, "gw_ofType"
  const char* Caption;  // the header, before a table renames it
  uint8_t Applies;      // TObjectKinds
  uint16_t ObjectsModels;
  TFieldCarrier Carrier = TFieldCarrier::Any;

  // The cell's text; an io-module or formula field of another object
  // shows nothing.
  std::string (*Text)(const TObjectCell&) = nullptr;
  // The in-place editor and its contents; null: none.
  void (*Editor)(const TObjectCell&, TEditorProps&) = nullptr;
  // Numbers: the range the editor offers and a commit accepts; the value
  // is stored by Set (false: the object has no such field). Null for
  // fields that take no number.
  TCellRange (*Range)(const TObjectCell&) = nullptr;
  bool (*Set)(TObjectCell&, double) = nullptr;
  // Texts: stores a committed text; `shown` may take the text the cell
  // shows afterwards.
  TStoreResult (*Store)(TObjectCell&, std::string_view text, std::string& shown) = nullptr;
  // A combo choice (item position, and its text); false when nothing
  // was stored.
  bool (*Choose)(TObjectCell&, std::string_view text, int index) = nullptr;
  // The editor's colour for a typed text, nothing stored; null: white.
  TGridColor (*Feedback)(const TObjectCell&, std::string_view text) = nullptr;
  // The Ctrl fill: copies the field of `source` into the cell's object;
  // false when nothing could be copied. Null: not copied.
  bool (*Copy)(TObjectCell&, Objekt& source) = nullptr;
  // The marks of a cell the field applies to (on white).
  void (*Marks)(const TObjectCell&, TCellColors&) = nullptr;
};

// Every object field in TGWObjectFields order.
std::span<const TObjectColumn> ObjectColumns();
const TObjectColumn& ObjectColumnRules(TGWObjectFields field);

// The kind of an object for TObjectColumn::Applies.
uint8_t ObjectKindOf(uint8_t type);

// The cell's object carries the column's field.
bool Carries(const TObjectColumn& column, const TObjectCell& cell);

}  // namespace setup
