#include "concentrator/config/object_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/codecs/modbus/modbus_plans.h"
#include "concentrator/config/config_folder.h"
#include "concentrator/config/kept_time_tag.h"
#include "concentrator/config/site_rules.h"
#include "concentrator/config/table_rows.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_load_services.h"
#include "concentrator/image/source_object_types.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/log_files.h"
#include "platform/plain_text.h"

namespace conc {

using platform::ParadoxTable;

Shared<const char*> Object_Table_Open{nullptr};
std::unordered_set<int32_t> Unloaded_Controllers;

// The holder of the load's key (object_load_services.h): only this file
// fills and installs the image's objects.
class Object_Table_Loader {
 public:
  static Object_Load_Key Key() { return {}; }
};

namespace {

namespace fs = std::filesystem;

constexpr uint16_t Status_Bit_12_Mask = 0x1000;
constexpr int32_t Id_Last_Group_Status = 999999;

// The bound column of an Objektid column the loader reads; a column the
// table's description does not give the loader does not compile.
consteval size_t Field(std::string_view column) { return Read_Field(table_fields::Objektid, column); }

constexpr size_t Upper_Controller_Fields[Upper_Controller_Count + 1] = {
    0, Field("YT_KONTR_1"), Field("YT_KONTR_2"), Field("YT_KONTR_3"), Field("YT_KONTR_4"), Field("YT_KONTR_5")};

// `notes`: whether optional columns taken as missing are logged; the check
// before a load leaves that to the load.
bool Bind_Objects(TableRows& r, bool notes = true) {
  r.Bind_Described(table_fields::Objektid);
  return r.Check(notes);
}

bool Binary_Type(TObjectType t) { return Is_Binary_Type(t); }
bool Kept_Valid_Type(TObjectType t) {
  return t == TObjectType::BI_NGI || t == TObjectType::BI_RO_NG || t == TObjectType::BI_SGL_R ||
         t == TObjectType::BI_DBL_R;
}

float As_Float(const std::optional<double>& v) { return v ? static_cast<float>(*v) : 0.0f; }

// TUNNUSED holds the status word in its low 16 bits and, on a measured
// value, whose VAARTUS cannot carry a type as a binary object's does, the
// type identification of VAARTUS above them: 65536 x type. A table of an
// earlier release has 0 there: no type kept. (An integrated total's type
// is its table type.)
constexpr int Kept_Type_Shift = 16;
constexpr int64_t Tunnused_With_Type_Hi = 0xFFFFFF;

bool Keeps_Type_In_Tunnused(TObjectType t) { return Is_Analog_Type(t); }

bool Keeps_Station_Tag(const TObjectRec& o);

// On an integrated total an IEC station feeds, TUNNUSED keeps above the
// status word the sequence octet of the reading in VAARTUS (its sequence
// number, carry and adjusted bits; the invalid bit is the load's to set),
// plus one: 65536 x (octet + 1), 0 for none kept. With the reading's tag in
// MUUTUSE_AEG the station's repeat of that reading after a start matches
// the value restored, as any other event of the station's does.
constexpr uint16_t Kept_Sequence_Bits = 0x7F;
bool Keeps_Sequence_In_Tunnused(const TObjectRec& o) {
  return o.Object_Type == TObjectType::II && Keeps_Station_Tag(o);
}

// A type a measured value can have been stored with: one whose element
// feeds measured values (its row says).
bool Measured_Value_Type(uint8_t type) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  return row && row->Feeds == Feeds_Analog;
}

// The type the object's values take as its table says it: an integrated
// total; the single or double point of a BI_SGL or BI_DBL (and their hand
// set forms, and a BI_BIT_S's bit), whatever feeds it (an IEC station's decoders store its
// points so, the store keeps any other source's in it); and the
// concentrator's own objects as their writers store them. 0 where the
// table does not say.
uint8_t Table_Value_Type(const TObjectRec& o) {
  using namespace iec_type;
  if (o.Object_Type == TObjectType::II) return M_IT_NA_1;
  switch (o.Object_Type) {
    // A bit of a bitstring is a single point too.
    case TObjectType::BI_SGL: case TObjectType::BI_SGL_R: case TObjectType::BI_BIT_S: return M_SP_NA_1;
    case TObjectType::BI_DBL: case TObjectType::BI_DBL_R: return M_DP_NA_1;
    default: break;
  }
  if (o.Routing != TRoutingCode::Internal) return 0;
  if (Is_Binary_Type(o.Object_Type) || o.Object_Type == TObjectType::B_PS || o.Object_Type == TObjectType::BI_ACK)
    return Status_Object_Type(o);
  if (o.Object_Type == TObjectType::AI) return Internal_Analog_Type;
  return 0;
}

// What feeds the objects of a controller number: the protocol of its
// channel and its version (PROT_VER), of the first in-use controller of
// that number, as the decoders find it.
struct Controller_Source {
  TChannelProtocol Protocol = TChannelProtocol::None;
  int16_t Version = 0;
};
using Controller_Sources = std::unordered_map<int32_t, Controller_Source>;

Controller_Sources Sources_Of_Controllers() {
  Controller_Sources sources;
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use) sources.try_emplace(ctl.Number, Controller_Source{ch.Protocol, ctl.Prot_Ver.load()});
    }
  }
  return sources;
}

bool Is_Modbus(TChannelProtocol p) { return std::ranges::find(Modbus_Protocols, p) != Modbus_Protocols.end(); }
bool Is_Meter(TChannelProtocol p) {
  return p == TChannelProtocol::Meter_62056_21 || p == TChannelProtocol::Meter_62056_21_G ||
         p == TChannelProtocol::Meter_62056_21_T;
}

// The type the device of object `o` gives its values, where its protocol
// decides it: a Modbus bit a single point, a register by its variant's
// plan (a share of the range normalised, a number or a 32-bit value a
// short float); DNP3 binaries single points, analogs short floats; a
// Courier relay's flags and a meter's inputs single points, their values
// short floats; a Sarvo RTU's points single points, its analogs
// normalised. An IEC station, a relay and an OPC server send the type
// they choose: 0.
uint8_t Source_Value_Type(const TObjectRec& o, const Controller_Sources& sources) {
  using namespace iec_type;
  const auto found = sources.find(o.Source_Controller);
  if (found == sources.end()) return 0;
  const Controller_Source& source = found->second;
  const bool binary = Is_Binary_Type(o.Object_Type);
  const bool analog = o.Object_Type == TObjectType::AI;
  if (Is_Modbus(source.Protocol)) {
    if (Is_Modbus_Bit_Type(o.Object_Type)) return M_SP_NA_1;
    if (!analog) return 0;
    const int16_t v = source.Version;
    const bool number = v == 5 || v == 12 || !modbus::Is_Table_Variant(v);
    return number ? M_ME_NC_1 : M_ME_NA_1;
  }
  switch (source.Protocol) {
    case TChannelProtocol::Dnp:
    case TChannelProtocol::Iec_Cour:
      return binary ? M_SP_NA_1 : analog ? M_ME_NC_1 : 0;
    case TChannelProtocol::Sarvo:
      return binary ? M_SP_NA_1 : analog ? M_ME_NA_1 : 0;
    default:
      if (Is_Meter(source.Protocol)) return binary ? M_SP_NA_1 : analog ? M_ME_NC_1 : 0;
      return 0;
  }
}

// The type of the current slot: one kept with a stored value, unless the
// table types the object otherwise (the decoders store a BI_SGL's values
// as single points whatever the station sends). A type of 0 (none kept)
// leaves the one the object has.
void Set_Value_Type(TObjectRec& o, uint8_t kept) {
  if (kept == 0) return;
  const uint8_t table = Table_Value_Type(o);
  const uint8_t t = table != 0 && Type_Without_Time(kept) != table ? table : kept;
  o.Value_Type = t;
  o.Slot_Type[o.Slot] = t;
}

// MUUTUSE_AEG keeps the time tag of VAARTUS on the objects an IEC station
// feeds: their events carry the station's own tags, by which a start tells
// the station's repeat of the event the run before took and wrote back.
// Other objects' cells are left to whoever fills them.
bool Keeps_Station_Tag(const TObjectRec& o) { return Fed_By_Iec_Station(o.Routing); }

// The column of the kept tags: MUUTUSE_AEG where it is a timestamp, which
// holds a local time to the millisecond (a date or a time of day holds no
// tag); -1 otherwise.
int Tag_Column(const TableRows& r) {
  const int col = r.Column(Field("MUUTUSE_AEG"));
  if (col < 0 || r.Table().Fields()[static_cast<size_t>(col)].type != platform::ParadoxFieldType::Timestamp) return -1;
  return col;
}

// The station's tag a row keeps with its value; one naming no date (as a
// slot never written) where the cell is empty or holds no such tag.
TTimeTag Kept_Tag(const TableRows& r, int row, int col) {
  const std::optional<double> kept = r.Date_Time(row, col);
  return kept ? Tag_Of_Kept_Time(*kept).value_or(TTimeTag{}) : TTimeTag{};
}

// KVALITEET keeps, on an object a device feeds, the quality word its device
// gave VAARTUS (every bit of its element: the quality octet with the bits
// the standard leaves reserved, a count's sequence octet, a step
// position's transient bit above them), so that a start gives back a
// blocked, substituted or invalid value as such. Beside it, 65536 times
// the value's bit pattern in single precision ties it to that value: an
// earlier release writes VAARTUS back and leaves the cell as it was, and
// its quality must not go with the value written then.
bool Fed_By_A_Controller(TRoutingCode r);
bool Keeps_Quality(const TObjectRec& o) {
  return Fed_By_A_Controller(o.Routing) && !Kept_Valid_Type(o.Object_Type) &&
         (Is_Binary_Type(o.Object_Type) || Is_Analog_Type(o.Object_Type) || o.Object_Type == TObjectType::II);
}
constexpr double Quality_Tie_Factor = 65536.0;
double Quality_Tie(double value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
double Kept_Quality_Cell(uint16_t quality, double value) { return quality + Quality_Tie_Factor * Quality_Tie(value); }

// The column of the kept qualities: KVALITEET where it holds a number of
// 48 bits (a Paradox number); -1 otherwise.
int Quality_Column(const TableRows& r) {
  const int col = r.Column(Field("KVALITEET"));
  if (col < 0 || r.Table().Fields()[static_cast<size_t>(col)].type != platform::ParadoxFieldType::Number) return -1;
  return col;
}

// The quality a row keeps for its `stored` value; none where the cell is
// empty, the object keeps none, or the cell goes with another value. A
// cell that is no such number is logged and taken as none.
std::optional<uint16_t> Kept_Quality(const TableRows& r, int row, int col, const TObjectRec& o,
                                     const std::optional<double>& stored) {
  if (col < 0 || !stored || !Keeps_Quality(o)) return std::nullopt;
  const std::optional<double> cell = r.Number(row, col);
  if (!cell) return std::nullopt;
  constexpr double Cell_Hi = Quality_Tie_Factor * 4294967296.0;
  if (!(*cell >= 0 && *cell < Cell_Hi) || std::trunc(*cell) != *cell) {
    r.Log_Cell(row, col, "value " + std::to_string(*cell) + " is no quality kept with a value, taken as none");
    return std::nullopt;
  }
  const double tie = std::floor(*cell / Quality_Tie_Factor);
  if (tie != Quality_Tie(*stored)) return std::nullopt;
  return static_cast<uint16_t>(*cell - tie * Quality_Tie_Factor);
}

// The stored value into the current slot, with the type kept beside it
// (VAARTUS of a binary object, else `kept_type` from TUNNUSED) and, on an
// object that keeps one, the station's tag kept with it (`kept_time`):
// the loader's and the restore's common rule.
void Apply_Value(TObjectRec& o, const std::optional<double>& stored, uint8_t kept_type, const TTimeTag& kept_time,
                 std::optional<uint8_t> kept_sequence, std::optional<uint16_t> kept_quality) {
  const size_t s = o.Slot;
  uint8_t type = kept_type;
  if (stored) {
    // The tag goes with the value it was kept with, or none with it.
    if (Keeps_Station_Tag(o)) o.Times[s] = kept_time;
    if (Binary_Type(o.Object_Type)) {
      const TBinaryValue b = Decode_Binary_Value(*stored);
      o.Values[s] = b.state;
      type = b.type;
    } else {
      o.Values[s] = *stored;
    }
  }
  Set_Value_Type(o, type);
  if (Kept_Valid_Type(o.Object_Type)) {
    // Without a stored value the object keeps what it holds: state 0 of
    // the table's type when loading, the loaded value when restoring.
    o.Slot_Quality[s] = 0;
    Make_Object_Valid(o);
    o.Changed = 1;
  } else {
    // A value not read since the start is not topical; a counter's
    // quality is its sequence octet, where 0x40 would say "adjusted", so
    // it is invalid instead. The bits its device gave it stay beside the
    // mark (a counter's reading's octet kept in TUNNUSED where KVALITEET
    // keeps none).
    uint16_t kept = 0;
    if (stored) kept = kept_quality.value_or(o.Object_Type == TObjectType::II ? kept_sequence.value_or(0) : 0);
    if (o.Routing == TRoutingCode::Internal)
      o.Changed = 1;
    else if (o.Object_Type != TObjectType::B_PS)
      o.Slot_Quality[s] = static_cast<uint16_t>(kept | Restored_Value_Mark(o.Object_Type));
  }
  o.Saved_Quality = o.Slot_Quality[s];
}

void Apply_Status(TObjectRec& o, int64_t tunnused) {
  uint16_t status = static_cast<uint16_t>(tunnused & 0xFFFF);
  o.Status_Bit_12 = (status & Status_Bit_12_Mask) ? 1 : 0;
  status = static_cast<uint16_t>(status & ~Status_Bit_12_Mask);
  o.Status = status;
  o.Prev_Status = status;
}

// TUNNUSED of a row: the whole number, whose range is the status word's,
// or with a kept type or sequence octet above it on the objects that keep
// one there.
int64_t Stored_Tunnused(const TableRows& r, int row, int col, const TObjectRec& o) {
  const bool above = Keeps_Type_In_Tunnused(o.Object_Type) || Keeps_Sequence_In_Tunnused(o);
  return r.Int(row, col, 0, above ? Tunnused_With_Type_Hi : U16_Hi);
}

// The sequence octet TUNNUSED keeps for VAARTUS; one no counter's octet
// can be is logged and taken as none.
std::optional<uint8_t> Kept_Sequence(const TableRows& r, int row, int col, const TObjectRec& o, int64_t tunnused) {
  if (!Keeps_Sequence_In_Tunnused(o)) return std::nullopt;
  const int64_t kept = tunnused >> Kept_Type_Shift;
  if (kept == 0) return std::nullopt;
  if (kept - 1 > Kept_Sequence_Bits) {
    r.Log_Cell(row, col,
               "sequence octet " + std::to_string(kept - 1) +
                   " (65536 x (octet + 1)) is no counter's sequence octet, taken as none");
    return std::nullopt;
  }
  return static_cast<uint8_t>(kept - 1);
}

// The type TUNNUSED keeps for VAARTUS; one no value of the object can
// have is logged and taken as none.
uint8_t Kept_Type(const TableRows& r, int row, int col, TObjectType object_type, int64_t tunnused) {
  if (!Keeps_Type_In_Tunnused(object_type)) return 0;
  const auto type = static_cast<uint8_t>(tunnused >> Kept_Type_Shift);
  if (type == 0 || Measured_Value_Type(type)) return type;
  r.Log_Cell(row, col,
             "type " + std::to_string(type) + " (65536 x type) is no type of a measured value, taken as none");
  return 0;
}

double Now() { return platform::To_DateTime(Local_Time()); }

// VAARTUS of a binary object holds state + 256 x type, or a number of bits
// x 65536 + 256 x type (Encode_Binary_Value); a number that cannot be one
// (not finite, below 32 bits, beyond 48) is logged and read as none.
std::optional<double> Stored_Value(const TableRows& r, int row, int col, TObjectType type) {
  constexpr double Bits_Hi = 281474976710655.0;  // 2^48 - 1
  const auto v = r.Number(row, col);
  if (v && Is_Binary_Type(type) && !(*v >= static_cast<double>(I32_Lo) && *v <= Bits_Hi)) {
    r.Log_Cell(row, col, "value " + std::to_string(*v) + " is no binary value");
    return std::nullopt;
  }
  return v;
}

// Controllers by the id of their status object, for the state rule.
using StatusControllers = std::unordered_multimap<int32_t, TControllerRec*>;
StatusControllers Controllers_By_Status_Object() {
  StatusControllers map;
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use) map.emplace(ctl.Status_Object, &ctl);
    }
  }
  return map;
}

// A controller whose status object was stored showing a failure (value 2)
// starts as failed.
void Apply_Controller_State(const TObjectRec& o, const StatusControllers& map) {
  if (o.Values[o.Slot] != 2) return;
  auto mark = [&](int32_t id) {
    auto [a, b] = map.equal_range(id);
    for (auto it = a; it != b; ++it) it->second->State = State_Failed;
  };
  if (o.Id >= 0) mark(o.Id);
  if (o.Upper_Address >= 0 && o.Upper_Address != o.Id) mark(o.Upper_Address);
}

bool Is_Group_Status(int32_t id) { return id >= Id_First_Group_Status && id <= Id_Last_Group_Status; }

std::optional<fs::path> Companion(const fs::path& folder, const std::string& file_name) {
  const std::string wanted = platform::Lower_Case(file_name);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (platform::Lower_Case(it->path().filename().string()) == wanted) return it->path();
  return std::nullopt;
}

// Objektid opened to write values back. Rows are found by MOOTMISE_ID,
// which has to be the first column for that (a keyed table's key always is).
std::optional<ParadoxTable> Open_Objects_For_Update() {
  std::string error;
  auto table = ParadoxTable::Open(Configuration_Folder(), "Objektid", &error);
  if (!table) {
    WriteLog(error);
    return std::nullopt;
  }
  if (table->Column("MOOTMISE_ID") != 0) {
    WriteLog("table Objektid: MOOTMISE_ID is not its first column, no row can be found by it");
    return std::nullopt;
  }
  return table;
}

// What the write-back takes of an object, copied under the image lock.
struct WrittenValues {
  int32_t Id = 0;
  int32_t Index = 0;
  TObjectType Object_Type = TObjectType::None;
  std::optional<double> Value;  // none: null (a binary object of no type yet)
  bool Keeps_Tag = false;       // MUUTUSE_AEG keeps the tag of Value (Keeps_Station_Tag)
  bool Change_Lost = false;     // a change went to no control centre (Events_Not_Kept): no tag is kept
  TTimeTag Time;                // the tag of Value
  std::optional<uint16_t> Quality;  // its device's quality of Value, where KVALITEET keeps one (Keeps_Quality)
  double Change_Count = 0;
  double Status = 0;
  double Zero_Time = 0;
  double Limits[5] = {};
};

// `long_status`: TUNNUSED is a long column, which takes the status bit 12
// and a kept type.
WrittenValues Written_Values(const TObjectRec& o, bool long_status) {
  WrittenValues v;
  v.Id = o.Id;
  v.Index = o.Index;
  v.Object_Type = o.Object_Type;
  const size_t s = o.Slot >= 1 && o.Slot <= Value_Slots ? o.Slot : 1;
  const uint8_t type = o.Slot_Type[s];
  v.Value = o.Values[s];
  v.Keeps_Tag = Keeps_Station_Tag(o);
  for (uint8_t g = 1; g <= Max_Upper_Channels && !v.Change_Lost; ++g)
    v.Change_Lost =
        Upper_Channels[g].Events_Not_Kept.load() != 0 && Upper_Channel_Retransmits(o, Upper_Channels[g].Number);
  // The value's tag is the station's newest event's while the value is
  // still that event's: a later report of the same state with no tag of
  // the station's own (an interrogation's answer, a periodic report) takes
  // the slot, but the station may yet send that event again.
  const bool stations_event = o.Has_Station_Event && o.Station_Value == o.Values[s];
  v.Time = stations_event ? o.Station_Time : o.Times[s];
  // A binary object's state goes with its type; one of no type yet has no
  // value of its own (state 0 of type 0 would read back as a single point).
  if (Is_Binary_Type(o.Object_Type))
    v.Value = type == 0 ? std::nullopt : std::optional(Encode_Binary_Value(*v.Value, type));
  // The device's bits, never a failure mark of ours, which the start sets
  // anew (as not topical).
  if (Keeps_Quality(o))
    v.Quality = stations_event ? o.Station_Quality : static_cast<uint16_t>(o.Slot_Quality[s] & ~o.Failure_Bits);
  uint32_t status = o.Status;
  if (Is_Command_Type(o.Object_Type)) {
    status = o.Active_Control_Channel;
  } else if (long_status) {
    if (o.Status_Bit_12) status |= Status_Bit_12_Mask;
    if (Keeps_Type_In_Tunnused(o.Object_Type) && Measured_Value_Type(type))
      status |= uint32_t{type} << Kept_Type_Shift;
    if (Keeps_Sequence_In_Tunnused(o) && v.Value) {
      const uint16_t octet = stations_event ? o.Station_Quality : o.Slot_Quality[s];
      status |= (static_cast<uint32_t>(octet & Kept_Sequence_Bits) + 1) << Kept_Type_Shift;
    }
  }
  v.Status = status;
  v.Change_Count = o.Change_Count;
  v.Zero_Time = o.Zero_Time;
  const float limits[5] = {o.Alarm_Min, o.Alarm_Max, o.Critical_Min, o.Critical_Max, o.Zero_Threshold};
  std::copy(std::begin(limits), std::end(limits), std::begin(v.Limits));
  return v;
}

// Lines of one kind, the first twenty each on its own, then their count,
// so that a table that lost many rows does not flood the log every hour.
// `say` writes a line: the log, or the log and stderr for a mistake the
// engineer must see.
// The row the write-back finds for an object of this id, loaded from
// `row`: the first row holding the id in MOOTMISE_ID, so a later row of
// the same id would have its values written into that first row. -1 when
// no row holds it (the write-back says so then). Without MOOTMISE_ID as
// the first column nothing is written back, and nothing collides.
int Write_Back_Row(const ParadoxTable& table, int id_column, int32_t id, int row) {
  if (id_column != 0) return row;
  return table.Find_Key(id, row);
}

// The routings whose values come from a station's controller, named in
// AT_KONTR; INTERNAL objects are the concentrator's own, RST_BI_F is the
// command senders'.
bool Fed_By_A_Controller(TRoutingCode r) {
  return Code(r) >= Code(TRoutingCode::Svx_To_Iec) && Code(r) <= Code(TRoutingCode::Mod_To_Iec);
}

// The routings whose YT_KONTR_1 is a Sarvo address, not an upper channel.
bool First_Upper_Is_Sarvo_Address(TRoutingCode r) {
  return r == TRoutingCode::Iec_To_Svx || r == TRoutingCode::Cor_To_Svx || r == TRoutingCode::Dnp_To_Svx ||
         r == TRoutingCode::Mod_To_Svx || r == TRoutingCode::Rst_Bi_F;
}

// Numbers of the other tables that object rows name and no row there
// holds: said once a number, after the load, with its first rows and how
// many rows name it, so that a thousand objects of one missing controller
// give one line.
class Missing_References {
 public:
  // `what`: "AT_KONTR 7 names no controller of Kontr".
  void Add(const std::string& what, int row, int32_t id) {
    auto [it, first] = rows_.try_emplace(what);
    if (first) order_.push_back(what);
    TRows& r = it->second;
    if (r.First.size() < First_Rows) r.First.push_back(std::to_string(row + 1) + " (MOOTMISE_ID " + std::to_string(id) + ")");
    ++r.Count;
  }
  void Report() const {
    for (const std::string& what : order_) {
      const TRows& r = rows_.at(what);
      std::string rows;
      for (const std::string& one : r.First) rows += (rows.empty() ? "" : ", ") + one;
      if (r.Count > static_cast<int>(r.First.size()))
        rows += " and " + std::to_string(r.Count - static_cast<int>(r.First.size())) + " more, " +
                std::to_string(r.Count) + " in all";
      Report_Problem("table Objektid " + std::string(r.Count == 1 ? "row " : "rows ") + rows + ": " + what);
    }
  }

 private:
  static constexpr size_t First_Rows = 3;
  struct TRows {
    std::vector<std::string> First;
    int Count = 0;
  };
  std::vector<std::string> order_;
  std::unordered_map<std::string, TRows> rows_;
};

// The controller numbers (Kontr.KONTR) of the loaded channels, and the
// upper channel numbers (Ylem_kanal.KANAL) of the loaded upper channels.
std::unordered_set<int32_t> Loaded_Controller_Numbers() {
  std::unordered_set<int32_t> numbers;
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) numbers.insert(ch.Controllers[static_cast<size_t>(k)].Number);
  }
  return numbers;
}
std::unordered_set<int32_t> Loaded_Upper_Channel_Numbers(bool sarvo_only = false) {
  std::unordered_set<int32_t> numbers;
  for (int u = 1; u <= Max_Upper_Channels; ++u) {
    const TUpperChannelRec& channel = Upper_Channels[static_cast<size_t>(u)];
    if (!sarvo_only || channel.Protocol == TUpperProtocol::Sarvo) numbers.insert(channel.Number);
  }
  return numbers;
}

// The variant (PROT_VER) of each controller in use on a Modbus channel that
// has a polling plan, by its number: the objects the plan never reads.
std::unordered_map<int32_t, int16_t> Polled_Modbus_Variants() {
  std::unordered_map<int32_t, int16_t> variants;
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (std::ranges::find(Modbus_Protocols, ch.Protocol) == Modbus_Protocols.end()) continue;
    for (int k = 1; k <= Controller_Slot_Count(ch); ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      const int16_t variant = ctl.Prot_Ver.load();
      // The first controller of a number is the one the decoders fill.
      if (ctl.In_Use && modbus::Modbus_Plan_Of(variant).Polled) variants.try_emplace(ctl.Number, variant);
    }
  }
  return variants;
}

}  // namespace

TBinaryValue Decode_Binary_Value(double stored) {
  TBinaryValue b;
  // Converting a number outside 64 bits (or NaN) is undefined.
  if (!(stored >= -9.0e18 && stored <= 9.0e18)) return b;
  const auto raw = static_cast<int64_t>(stored);
  b.state = static_cast<double>(raw & 0xFF);
  b.type = static_cast<uint8_t>((raw >> 8) & 0xFF);
  // A type that is none (a table of an earlier release) reads as a single
  // point; one with a time tag as the same element without it.
  b.type = b.type == 0 ? iec_type::M_SP_NA_1 : Iec_Untagged_Type(b.type);
  // The bits of an element that is a number of bits stand above the type.
  if (Is_Bits_Element(Iec_Element_Of(b.type))) b.state = static_cast<double>(raw >> 16);
  return b;
}

double Encode_Binary_Value(double state, uint8_t type) {
  if (Is_Bits_Element(Iec_Element_Of(type))) return 256.0 * type + 65536.0 * state;
  return state + 256.0 * type;
}

void Sort_Object_Array(std::vector<TObjectRec>& objects, int32_t count) {
  if (count <= 1 || static_cast<size_t>(count) > objects.size()) return;
  std::sort(objects.begin(), objects.begin() + count,
            [](const TObjectRec& a, const TObjectRec& b) { return a.Sort_Key < b.Sort_Key; });
}

namespace {

// What one load of Objektid keeps beside the rows it reads.
struct Object_Load_State {
  double Now = 0;
  // The columns of the kept tags (Tag_Column) and qualities
  // (Quality_Column), found once for every row.
  int Kept_Tag_Column = -1;
  int Kept_Quality_Column = -1;
  // Without Objektid_p the internal state objects' stored values stand.
  bool Have_Prev = false;
  StatusControllers Status_Controllers;
  std::unordered_set<int32_t> Controllers;
  std::unordered_set<int32_t> Upper_Channels;
  std::unordered_set<int32_t> Sarvo_Upper_Channels;
  Missing_References Missing{};
  std::vector<std::pair<int32_t, double>> Group_Status{};
  std::unordered_map<int32_t, int16_t> Modbus_Variants{};
  CappedLog Outside_Polling_Plan{"table Objektid: Modbus objects no poll reads", Report_Problem};
  Controller_Sources Sources{};
  CappedLog Untyped{"table Objektid: measured values of no type before their first value", Report_Problem};
  CappedLog Never_Filled{"table Objektid: objects of a type their device never fills", Report_Problem};
};

// A point a control centre interrogates is sent in the first interrogation
// after a start with the type its configuration gives it, marked not
// topical until its device's first value: one of no type is left out then,
// and a device that is down at start leaves it missing. A measured value
// is said once at load, with the types its device's master sends. A
// binary point waits for its first value, which shows the type: what
// types a station's point depends on what the station sends (a single or
// double point takes TUUP BI_SGL or BI_DBL, which a bitstring or packed
// single points never reach, and a protection equipment's event answers
// no interrogation at all), so the store names it then (address_type.h).
void Note_Untyped_Point(const TObjectRec& o, int row, Object_Load_State& load) {
  // The objects of a controller the load left out, or one out of use, get
  // nothing, which its Kontr row said.
  if (o.Value_Type != 0 || Unloaded_Controllers.contains(o.Source_Controller)) return;
  if (o.Source_Controller != 0 && load.Controllers.contains(o.Source_Controller) &&
      !load.Sources.contains(o.Source_Controller))
    return;
  if (o.Object_Type != TObjectType::AI || !Retransmitted_By_Iec_Channel(o)) return;
  const auto found = load.Sources.find(o.Source_Controller);
  const Value_Source source =
      found == load.Sources.end() ? Value_Source::None : Value_Source_Of(found->second.Protocol, found->second.Version);
  std::string fix;
  switch (source) {
    // Measurands I and II normalised, the time-tagged ones as floats.
    case Value_Source::Iec103_Relay:
      fix = "give TUNNUSED 589824 (65536 x type 9) for a relay's measurands, which it sends normalised, or 851968 "
            "(65536 x type 13) for its time-tagged measurands, floats";
      break;
    // A whole number or a value of unit norm normalised, any other a float.
    case Value_Source::Opc:
      fix = "give TUNNUSED 589824 (65536 x type 9) for an item of whole numbers or of YHIK norm, or 851968 "
            "(65536 x type 13) for any other";
      break;
    default:
      fix = "give TUNNUSED 65536 x the type its device sends (589824 normalised, 720896 scaled, 851968 float)";
      break;
  }
  load.Untyped.Line("table Objektid row " + std::to_string(row + 1) + " (MOOTMISE_ID " + std::to_string(o.Id) +
                    "): TUUP " + Object_Type_Name(o.Object_Type) + " of controller " +
                    std::to_string(o.Source_Controller) +
                    " has no type for its control centre before its device's first value, and is left out of the "
                    "interrogation until then; " +
                    fix);
}

std::string Row_Name(const TObjectRec& o) { return " (MOOTMISE_ID " + std::to_string(o.Id) + ")"; }

// Where the object's values come from: controller, address, type and
// command qualifier.
void Read_Source(TObjectRec& o, const TableRows& r, int row) {
  o.Source_Controller = static_cast<int16_t>(r.Int(row, r.Column(Field("AT_KONTR")), I16_Lo, I16_Hi));
  o.Source_Address = static_cast<int32_t>(r.Int(row, r.Column(Field("AT_OBJ")), I32_Lo, I32_Hi));
  bool ai_clr = false;
  const std::string type = r.Keyword(row, Field("TUUP"), [](std::string_view text) {
    const TObjectType taken = Object_Type_From_Keyword(text);
    return taken == TObjectType::None ? std::string("the object gets no value")
                                      : "taken as " + Object_Type_Name(taken);
  }, Row_Name(o)).Text;
  o.Object_Type = Object_Type_From_Keyword(type, &ai_clr);
  o.Ai_Clr = ai_clr ? 1 : 0;
  if (const int inf_103 = r.Column(Field("103_INF_NR")); !r.Is_Null(row, inf_103)) {
    const int64_t inf = r.Int(row, inf_103, I32_Lo, I32_Hi);
    if (o.Object_Type == TObjectType::AO_BOS)
      o.Inf_Nr_103 = static_cast<int32_t>(inf);
    else
      o.Source_Address = static_cast<int32_t>(static_cast<int64_t>(o.Source_Address) + 256 * inf);
  }
  const std::string qualifier = r.Keyword(row, Field("AT_VALJ_TUUP"), [](std::string_view text) {
    return "taken as " + std::to_string(Command_Qualifier_From_Text(text)) + ", the number its digits make";
  }, Row_Name(o)).Text;
  o.Command_Qualifier = Command_Qualifier_From_Text(qualifier);
}

// Where the object goes: its upper channels and its routing.
void Read_Routing(TObjectRec& o, const TableRows& r, int row) {
  for (int k = 1; k <= Upper_Controller_Count; ++k)
    o.Upper_Controllers[static_cast<size_t>(k)] = static_cast<int16_t>(
        r.Int(row, r.Column(Upper_Controller_Fields[static_cast<size_t>(k)]), I16_Lo, I16_Hi));
  const TKeywordCell routing = r.Keyword(row, Field("KONV_TUUP"), [](std::string_view text) {
    return Routing_From_Keyword(text) == TRoutingCode::None ? std::string("the object is not routed, and gets no value")
                                                             : "taken as " + platform::Upper_Case(text.substr(0, 8));
  }, Row_Name(o));
  o.Routing = routing.Read == TKeywordCell::Kind::Empty ? TRoutingCode::None : Routing_From_Keyword(routing.Text);
}

// A value of a controller or upper channel that is not there would never
// come or never go up; 0 names no upper channel.
void Note_Missing_References(const TObjectRec& o, const TableRows& r, int row, Object_Load_State& load) {
  if (Fed_By_A_Controller(o.Routing) && !r.Is_Null(row, r.Column(Field("AT_KONTR"))) &&
      !load.Controllers.contains(o.Source_Controller) && !Unloaded_Controllers.contains(o.Source_Controller))
    load.Missing.Add("AT_KONTR " + std::to_string(o.Source_Controller) + " names no controller of Kontr", row, o.Id);
  for (int k = First_Upper_Is_Sarvo_Address(o.Routing) ? 2 : 1; k <= Upper_Controller_Count; ++k) {
    const int16_t u = o.Upper_Controllers[static_cast<size_t>(k)];
    if (u != 0 && !load.Upper_Channels.contains(u))
      load.Missing.Add("YT_KONTR_" + std::to_string(k) + " " + std::to_string(u) + " names no upper channel of Ylem_kanal",
                       row, o.Id);
  }
}

// YT_JUHT_KANAL gives the commands of an object to one upper channel (0 and
// 255 to any, 254 to the concentrator's own control). An IEC control
// centre commands only the objects its channel passes on, and a Sarvo
// master speaks through a Sarvo upper channel: a channel that is not one of
// those never commands the object, and every other is refused. Said once
// a channel named, with the object rows.
void Note_Control_Channel(const TObjectRec& o, int row, Object_Load_State& load) {
  const int c = o.Upper_Control_Channel;
  if (c == 0 || c == 254 || c == 255) return;
  const std::string named = "YT_JUHT_KANAL " + std::to_string(c);
  switch (o.Routing) {
    case TRoutingCode::Svx_To_Iec: case TRoutingCode::Iec_To_Iec: case TRoutingCode::Cor_To_Iec:
    case TRoutingCode::Dnp_To_Iec: case TRoutingCode::Mod_To_Iec:
      if ((Takes_Binary_Command(o.Object_Type) || o.Object_Type == TObjectType::AO) &&
          Control_Given_To_Another_Channel(o))
        load.Missing.Add(named + " gives the object's commands to upper channel " + std::to_string(c) +
                             ", which does not pass it on: every command to it is refused; give it an upper channel "
                             "of its YT_KONTR_1 to YT_KONTR_5, or 0 for any",
                         row, o.Id);
      break;
    case TRoutingCode::Iec_To_Svx: case TRoutingCode::Cor_To_Svx: case TRoutingCode::Dnp_To_Svx:
      if (Is_Command_Type(o.Object_Type) && o.Object_Type != TObjectType::BO_D103 && !load.Sarvo_Upper_Channels.contains(c))
        load.Missing.Add(named + " names no Sarvo upper channel of Ylem_kanal: every command to the object is "
                                 "refused; give it the Sarvo upper channel that commands it, or 0 for any",
                         row, o.Id);
      break;
    default: break;
  }
}

// A Modbus device's answers fill only the addresses its variant's polling
// plan reads: an object elsewhere would stay not topical for ever, with no
// word of why. Said with the addresses the plan reads.
void Note_Outside_Polling_Plan(const TObjectRec& o, int row, Object_Load_State& load) {
  if (o.Routing != TRoutingCode::Mod_To_Svx && o.Routing != TRoutingCode::Mod_To_Iec) return;
  const auto device = load.Modbus_Variants.find(o.Source_Controller);
  if (device == load.Modbus_Variants.end()) return;
  // The kinds the decoders look for: values at registers, bits in
  // registers or coils. Commands and set points are written, not polled.
  modbus::Plan_Object kind = modbus::Plan_Object::Value;
  std::string kind_words = "values (AI, II, TIME)";
  if (Is_Modbus_Bit_Type(o.Object_Type)) {
    kind = modbus::Plan_Object::Bit;
    kind_words = "bits (BI, BI_SGL)";
  } else if (Is_Binary_Type(o.Object_Type)) {
    return;  // no bit fills it (Note_Type_Never_Filled)
  } else if (o.Object_Type != TObjectType::AI && o.Object_Type != TObjectType::II &&
             o.Object_Type != TObjectType::TIME) {
    return;
  }
  const int16_t variant = device->second;
  if (modbus::Plan_Reads(variant, kind, o.Source_Address, o.Command_Qualifier)) return;
  const std::string reads = modbus::Plan_Reads_Text(variant, kind);
  const bool bit_in_register = kind == modbus::Plan_Object::Bit && modbus::Plan_Bits_In_Registers(variant);
  load.Outside_Polling_Plan.Line(
      "table Objektid row " + std::to_string(row + 1) + " (MOOTMISE_ID " + std::to_string(o.Id) + "): AT_OBJ " +
      std::to_string(o.Source_Address) +
      (bit_in_register ? " bit " + std::to_string(o.Command_Qualifier) : std::string()) + " of controller " +
      std::to_string(o.Source_Controller) + " is read by no request of Modbus variant " + std::to_string(variant) +
      (reads == "none" ? ", which reads no " + kind_words : ", which reads " + kind_words + " at " + reads) +
      "; the object stays not topical");
}

// What the points of a source are called, and the types that take them,
// for the line on an object of a type the source never fills.
struct Source_Words {
  const char* What;
  const char* Fix;
};
Source_Words Words_Of(Value_Source source, bool binary) {
  switch (source) {
    case Value_Source::Modbus:
      return binary ? Source_Words{"a Modbus bit", "BI or BI_SGL"} : Source_Words{"a Modbus register", "AI"};
    case Value_Source::Dnp3:
      return binary ? Source_Words{"a DNP3 binary or double-bit input",
                                   "BI_SGL (a binary input, groups 1 and 2) or BI_DBL (a double-bit input, groups 3 "
                                   "and 4)"}
                    : Source_Words{"a DNP3 analog input", "AI"};
    case Value_Source::Courier: return {"a Courier relay's value", "AI"};
    case Value_Source::Sarvo_Rtu:
      return binary ? Source_Words{"a Sarvo RTU's point", "BI"} : Source_Words{"a Sarvo RTU's value", "AI"};
    case Value_Source::Meter: return {"a meter's value", "AI"};
    case Value_Source::Opc: return {"an OPC item", binary ? "BI" : "AI"};
    case Value_Source::Iec_Station: return {"an IEC 60870-5-101 or 104 station's measured value", "AI"};
    case Value_Source::Iec103_Relay: case Value_Source::None: break;
  }
  return {"its device", "AI"};
}

// An object whose device's master never puts a value into its type stays
// not topical for ever, with no word of why: said with the types that
// take its device's points. Only where the master reads the object's
// routing at all; commands, set points and the concentrator's own objects
// are no points of a device.
void Note_Type_Never_Filled(const TObjectRec& o, int row, Object_Load_State& load) {
  const auto found = load.Sources.find(o.Source_Controller);
  if (found == load.Sources.end()) return;
  const Value_Source source = Value_Source_Of(found->second.Protocol, found->second.Version);
  if (!Source_Reads_Routing(source, o.Routing) || Source_Fills_Object(source, o)) return;
  const Source_Words words = Words_Of(source, Is_Binary_Type(o.Object_Type));
  load.Never_Filled.Line("table Objektid row " + std::to_string(row + 1) + " (MOOTMISE_ID " + std::to_string(o.Id) +
                         "): TUUP " + Object_Type_Name(o.Object_Type) + " is no type " + words.What +
                         " fills, and the object stays not topical; give it TUUP " + words.Fix);
}

// How the object is passed on: deadband, the upper channel that commands
// it, its upper address, change count, group and status; its Sarvo
// address is marked in use. Returns TUNNUSED, whose type the value takes.
int64_t Read_Passing_On(TObjectRec& o, const TableRows& r, int row) {
  o.Deadband = As_Float(r.Number(row, r.Column(Field("LOKS")))) / 100.0f;
  o.Upper_Control_Channel = static_cast<uint8_t>(r.Int(row, r.Column(Field("YT_JUHT_KANAL")), 0, U8_Hi));
  o.Active_Control_Channel = o.Upper_Control_Channel;
  const int16_t yt1 = o.Upper_Controllers[1];
  if ((o.Routing == TRoutingCode::Iec_To_Svx || o.Routing == TRoutingCode::Cor_To_Svx) && yt1 >= 1 &&
      yt1 <= Sarvo_Address_Count)
    Sarvo_Address_In_Use[static_cast<size_t>(yt1)] = 1;
  o.Upper_Address = static_cast<int32_t>(r.Int(row, r.Column(Field("YT_OBJ")), I32_Lo, I32_Hi));
  o.Change_Count = static_cast<int32_t>(r.Int(row, r.Column(Field("MUUTUSI")), I32_Lo, I32_Hi));
  o.Group_Id = static_cast<int32_t>(r.Int(row, r.Column(Field("GRUPI_ID")), I32_Lo, I32_Hi));
  const int64_t tunnused = Stored_Tunnused(r, row, r.Column(Field("TUNNUSED")), o);
  Apply_Status(o, tunnused);
  return tunnused;
}

// Unit, scale, digits, the change counter's zero time and the limits.
void Read_Scaling(TObjectRec& o, const TableRows& r, int row, double now) {
  o.Unit = r.Text(row, r.Column(Field("YHIK")));
  o.Scale_Min = As_Float(r.Number(row, r.Column(Field("MIN_MAST_V"))));
  o.Scale_Max = As_Float(r.Number(row, r.Column(Field("MAX_MAST_V"))));
  o.Digits = static_cast<uint8_t>(r.Int(row, r.Column(Field("KOHTI")), 0, U8_Hi));
  const int64_t koma = r.Int(row, r.Column(Field("KOHTI_PEALE_KOMA")), 0, U8_Hi);
  o.Decimal_Shift = static_cast<uint8_t>(koma / 10);
  o.Decimals = static_cast<uint8_t>(koma % 10);
  if (o.Decimals != 0) o.Digits = o.Digits < o.Decimals ? 10 : static_cast<uint8_t>(o.Digits - o.Decimals);
  const double zero = r.Date_Time(row, r.Column(Field("NULLIMISE_AEG"))).value_or(0);
  o.Zero_Time = zero > 0 ? zero : now;
  o.Alarm_Min = As_Float(r.Number(row, r.Column(Field("ALARMI_MIN"))));
  o.Alarm_Max = As_Float(r.Number(row, r.Column(Field("ALARMI_MAX"))));
  o.Critical_Min = As_Float(r.Number(row, r.Column(Field("KRIITIL_ALARMI_MIN"))));
  o.Critical_Max = As_Float(r.Number(row, r.Column(Field("KRIITIL_ALARMI_MAX"))));
  o.Zero_Threshold = As_Float(r.Number(row, r.Column(Field("NULLI_PIIR"))));
}

// The board output that shows the object (its board controller marked
// used), the inversion, the second id and the name.
void Read_Board_And_Names(TObjectRec& o, const TableRows& r, int row) {
  o.Board_Controller = static_cast<uint16_t>(r.Int(row, r.Column(Field("KILBI_KONTR")), 0, U16_Hi));
  if (o.Board_Controller >= 1 && o.Board_Controller <= Board_Controller_Count) {
    if (Is_Binary_Type(o.Object_Type) && Board_Ports[1].In_Use) Board_Ports[1].Controllers[o.Board_Controller].Used = 1;
    if (Is_Analog_Type(o.Object_Type) && Board_Ports[2].In_Use) Board_Ports[2].Controllers[o.Board_Controller].Used = 1;
  }
  o.Board_Output = static_cast<int16_t>(r.Int(row, r.Column(Field("KK_VALJUND")), I16_Lo, I16_Hi));
  const TKeywordCell inversion = r.Keyword(row, Field("INVERSIOON"), [](std::string_view) {
    return std::string("taken as N: its binary states are not inverted");
  }, Row_Name(o));
  o.Inversion = inversion.Read != TKeywordCell::Kind::Unknown &&
                        std::ranges::find(Yes_Words, inversion.Text) != std::end(Yes_Words)
                    ? 1
                    : 0;
  o.Dsign_Id = static_cast<int32_t>(r.Int(row, r.Column(Field("DSIGN_ID")), I32_Lo, I32_Hi));
  o.Name = r.Text(row, r.Column(Field("NIMI")));
}

// The first slot, with the value stored in the table and the type kept
// with it, else the table's type, else the type its device gives; the
// status word beside it; the tag kept in `tag_col` (Tag_Column) and the
// quality in `quality_col` (Quality_Column).
void Start_Values(TObjectRec& o, const TableRows& r, int row, int64_t tunnused, int tag_col, int quality_col,
                  const Controller_Sources& sources) {
  o.Slot = 1;
  o.Upper_Slot.fill(1);
  o.Unacknowledged = 0;
  o.Values[1] = 0;
  uint8_t t = Table_Value_Type(o);
  if (t == 0) t = Source_Value_Type(o, sources);
  o.Value_Type = t;
  o.Slot_Type[1] = t;
  const int status_col = r.Column(Field("TUNNUSED"));
  const std::optional<double> stored = Stored_Value(r, row, r.Column(Field("VAARTUS")), o.Object_Type);
  Apply_Value(o, stored, Kept_Type(r, row, status_col, o.Object_Type, tunnused), Kept_Tag(r, row, tag_col),
              Kept_Sequence(r, row, status_col, o, tunnused), Kept_Quality(r, row, quality_col, o, stored));
}

uint32_t Sort_Key_Of(const TObjectRec& o) {
  return o.Source_Address > 0
             ? static_cast<uint32_t>(o.Source_Address) * 256u + static_cast<uint32_t>(o.Command_Qualifier & 0xFF)
             : static_cast<uint32_t>(o.Command_Qualifier);
}

// The object of a row. The groups keep the order its cells were always
// read in, which is the order the cells that do not fit are logged in.
void Read_Object(TObjectRec& o, const TableRows& r, int row, Object_Load_State& load) {
  Read_Source(o, r, row);
  Read_Routing(o, r, row);
  Note_Missing_References(o, r, row, load);
  Note_Outside_Polling_Plan(o, row, load);
  Note_Type_Never_Filled(o, row, load);
  const int64_t tunnused = Read_Passing_On(o, r, row);
  Note_Control_Channel(o, row, load);
  Read_Scaling(o, r, row, load.Now);
  Read_Board_And_Names(o, r, row);
  Start_Values(o, r, row, tunnused, load.Kept_Tag_Column, load.Kept_Quality_Column, load.Sources);
  Note_Untyped_Point(o, row, load);
  if (!load.Have_Prev && Is_Group_Status(o.Id)) load.Group_Status.emplace_back(o.Id, o.Values[o.Slot]);
  Apply_Controller_State(o, load.Status_Controllers);
  o.Sort_Key = Sort_Key_Of(o);
}

// The columns the write-back writes, as the table's description has them
// (the load bound the same).
struct Write_Back_Columns {
  int Value = -1;
  int Count = -1;
  int Status = -1;
  int Zero = -1;
  int Limits[5] = {-1, -1, -1, -1, -1};
  int Time = -1;     // Tag_Column: -1 where the table keeps no tags
  int Quality = -1;  // Quality_Column: -1 where it keeps no qualities
  // The status bit 12 and a kept type go back only into a TUNNUSED of type
  // long, wherever the table has it.
  bool Long_Status = false;
};

constexpr size_t Limit_Fields[5] = {Field("ALARMI_MIN"), Field("ALARMI_MAX"), Field("KRIITIL_ALARMI_MIN"),
                                    Field("KRIITIL_ALARMI_MAX"), Field("NULLI_PIIR")};

// None where a column the write-back needs is missing (said in the log).
std::optional<Write_Back_Columns> Bind_Write_Back_Columns(const ParadoxTable& table) {
  TableRows r(table);
  const auto bind = [&r](size_t field) { return r.Bind_Described(table_fields::Objektid, field); };
  Write_Back_Columns c;
  c.Value = bind(Field("VAARTUS"));
  c.Count = bind(Field("MUUTUSI"));
  c.Status = bind(Field("TUNNUSED"));
  c.Zero = bind(Field("NULLIMISE_AEG"));
  bind(Field("MUUTUSE_AEG"));
  bind(Field("KVALITEET"));
  for (int i = 0; i < 5; ++i) c.Limits[i] = bind(Limit_Fields[i]);
  if (!r.Check()) return std::nullopt;
  c.Long_Status = table.Fields()[static_cast<size_t>(c.Status)].type == platform::ParadoxFieldType::Long;
  c.Time = Tag_Column(r);
  c.Quality = Quality_Column(r);
  return c;
}

// The objects' values into their rows of the table in hand, each into the
// row found by its id; what could not be written is counted and said.
class Write_Back_Rows {
 public:
  Write_Back_Rows(ParadoxTable& table, const Write_Back_Columns& columns)
      : table_(table), c_(columns), year_(Local_Time().Year) {}

  void Write(const WrittenValues& v) {
    // The row it was loaded from, unless the table changed since.
    const int row = table_.Find_Key(v.Id, v.Index - 1);
    if (row < 0) {
      missing_rows_.Line("table Objektid: no row with MOOTMISE_ID " + std::to_string(v.Id));
      left_out_.push_back({v.Id, "no row with that MOOTMISE_ID"});
      return;
    }
    std::string nan_columns;
    const bool ok = Write_Cells(row, v, nan_columns);
    if (!nan_columns.empty())
      not_numbers_.Line("table Objektid: object " + std::to_string(v.Id) + ": " + nan_columns +
                        (nan_columns.find(',') == std::string::npos ? " is not a number" : " are not numbers") +
                        ", written as null");
    if (!ok) {
      WriteLog("table Objektid: object " + std::to_string(v.Id) + " (row " + std::to_string(row + 1) +
               ") not written back, a value its row's column does not take");
      left_out_.push_back({v.Id, "a value that row's column does not take"});
      return;
    }
    ++written_;
  }
  // The lines that were capped, with their counts.
  void Close() const {
    missing_rows_.Close();
    not_numbers_.Close();
  }
  int32_t Written() const { return written_; }
  std::vector<TWriteBack::Left_Out> Take_Left_Out() { return std::move(left_out_); }

 private:
  // A value that is no number cannot be stored: it is written as null and
  // its column named in `nan_columns`, and the other values go on. False
  // where a column does not take a value.
  bool Write_Cells(int row, const WrittenValues& v, std::string& nan_columns) {
    bool ok = true;
    auto put = [&](int col, double value, size_t field) {
      if (!std::isfinite(value)) {
        table_.Set_Null(row, col);
        const std::string_view column = table_fields::Objektid[field].Column;
        nan_columns += nan_columns.empty() ? std::string(column) : ", " + std::string(column);
      } else if (!(col == c_.Zero ? table_.Set_Date_Time(row, col, value) : table_.Set_Number(row, col, value))) {
        ok = false;
      }
    };
    if (v.Value)
      put(c_.Value, *v.Value, Field("VAARTUS"));
    else
      table_.Set_Null(row, c_.Value);
    put(c_.Count, v.Change_Count, Field("MUUTUSI"));
    put(c_.Status, v.Status, Field("TUNNUSED"));
    put(c_.Zero, v.Zero_Time, Field("NULLIMISE_AEG"));
    if (v.Object_Type == TObjectType::AI)
      for (int i = 0; i < 5; ++i) put(c_.Limits[i], v.Limits[i], Limit_Fields[i]);
    const bool value = v.Value && std::isfinite(*v.Value);
    if (c_.Time >= 0 && v.Keeps_Tag) {
      // The station's tag of the value, or none where the value has none the
      // column holds whole: a tag left from an earlier value never pairs with
      // this one. None either where a change of the object's went to no
      // control centre and was not kept for one: the station's repeat of it
      // after the start goes up then.
      const std::optional<double> kept = value && !v.Change_Lost ? Kept_Time_Tag(v.Time, year_) : std::nullopt;
      if (!kept)
        table_.Set_Null(row, c_.Time);
      else if (!table_.Set_Date_Time(row, c_.Time, *kept))
        ok = false;
    }
    if (c_.Quality >= 0 && v.Quality) {
      // With the value it goes with, or none: a quality left from an
      // earlier value never pairs with this one.
      if (!value)
        table_.Set_Null(row, c_.Quality);
      else if (!table_.Set_Number(row, c_.Quality, Kept_Quality_Cell(*v.Quality, *v.Value)))
        ok = false;
    }
    return ok;
  }

  ParadoxTable& table_;
  const Write_Back_Columns c_;
  const int year_;
  CappedLog missing_rows_{"table Objektid: objects without a row"};
  CappedLog not_numbers_{"table Objektid: objects with values that are not numbers"};
  std::vector<TWriteBack::Left_Out> left_out_;
  int32_t written_ = 0;
};

}  // namespace

bool Check_Object_Table(const ParadoxTable& table) {
  TableRows r(table);
  return Bind_Objects(r, false);
}

bool LoadObjectTable(const ParadoxTable& table, const std::function<void()>& yield) {
  TableRows r(table);
  if (!Bind_Objects(r)) return false;
  const int tag_col = Tag_Column(r);
  if (const int col = r.Column(Field("MUUTUSE_AEG")); col >= 0 && tag_col < 0)
    WriteLog("table Objektid: column MUUTUSE_AEG has type " +
             std::string(platform::Field_Type_Name(table.Fields()[static_cast<size_t>(col)].type)) +
             ", which holds no time of the millisecond: the last values' time tags are not kept");
  const int quality_col = Quality_Column(r);
  if (const int col = r.Column(Field("KVALITEET")); col >= 0 && quality_col < 0)
    WriteLog("table Objektid: column KVALITEET has type " +
             std::string(platform::Field_Type_Name(table.Fields()[static_cast<size_t>(col)].type)) +
             ", which holds no number of 48 bits: the last values' qualities are not kept");
  Object_Load_State load{.Now = Now(),
                         .Kept_Tag_Column = tag_col,
                         .Kept_Quality_Column = quality_col,
                         .Have_Prev = ParadoxTable::Exists(Configuration_Folder(), "Objektid_p"),
                         .Status_Controllers = Controllers_By_Status_Object(),
                         .Controllers = Loaded_Controller_Numbers(),
                         .Upper_Channels = Loaded_Upper_Channel_Numbers(),
                         .Sarvo_Upper_Channels = Loaded_Upper_Channel_Numbers(true),
                         .Modbus_Variants = Polled_Modbus_Variants(),
                         .Sources = Sources_Of_Controllers()};
  const int rows = table.Row_Count();
  std::vector<TObjectRec> objects(static_cast<size_t>(rows) + 1);
  CappedLog shared_ids("table Objektid: rows left out for a MOOTMISE_ID of an earlier row", Report_Problem);
  const int id_column = r.Column(Field("MOOTMISE_ID"));
  int32_t count = 0;
  for (int row = 0; row < rows; ++row) {
    if (yield && row > 0 && row % 101 == 0) yield();
    TObjectRec& o = objects[static_cast<size_t>(count)];
    o.Index = row + 1;
    o.Id = static_cast<int32_t>(r.Int(row, id_column, I32_Lo, I32_Hi));
    // A table without a primary index may hold an id twice. The later row
    // stays out of the image: it keeps its stored values, and the write-back
    // never puts its object's values into the earlier row.
    if (const int owner = Write_Back_Row(table, id_column, o.Id, row); owner >= 0 && owner != row) {
      shared_ids.Line("table Objektid row " + std::to_string(row + 1) + ": MOOTMISE_ID " + std::to_string(o.Id) +
                      " is that of row " + std::to_string(owner + 1) +
                      " too; the row is left out, so that the values written back stay in their own rows");
      o = TObjectRec{};  // the next row's object
      continue;
    }
    ++count;
    Read_Object(o, r, row, load);
  }
  shared_ids.Close();
  load.Missing.Report();
  load.Outside_Polling_Plan.Close();
  load.Never_Filled.Close();
  load.Untyped.Close();
  Apply_Site_Rules(TRuleStage::Objects, {.Objects = std::span(objects).first(static_cast<size_t>(count))});
  objects.resize(static_cast<size_t>(count) + 1);
  Sort_Object_Array(objects, count);
  Objects_Have_Elcom_Column = table.Column("ELCOM_USE") >= 0 ? 1 : 0;
  Install_Objects(Object_Table_Loader::Key(), std::move(objects), count);
  // Internal state objects: rerun their commands or clear them, once the
  // whole array can be searched.
  for (const auto& [id, value] : load.Group_Status) Restore_Group_Status(id, value);
  return true;
}

void Read_prev_object_values() {
  const fs::path folder = Configuration_Folder();
  if (!ParadoxTable::Exists(folder, "Objektid_p")) return;
  std::string error;
  auto table = ParadoxTable::Open(folder, "Objektid_p", &error);
  if (!table) {
    // Kept for inspection; nothing of it is taken.
    WriteLog(error);
    return;
  }
  // The columns the restore reads, as the object table's description has
  // them: the copy may hold only these.
  TableRows r(*table);
  const int id_col = r.Bind_Described(table_fields::Objektid, Field("MOOTMISE_ID"));
  const int value_col = r.Bind_Described(table_fields::Objektid, Field("VAARTUS"));
  const int count_col = r.Bind_Described(table_fields::Objektid, Field("MUUTUSI"));
  const int status_col = r.Bind_Described(table_fields::Objektid, Field("TUNNUSED"));
  const int zero_col = r.Bind_Described(table_fields::Objektid, Field("NULLIMISE_AEG"));
  r.Bind_Described(table_fields::Objektid, Field("MUUTUSE_AEG"));
  r.Bind_Described(table_fields::Objektid, Field("KVALITEET"));
  if (!r.Check()) return;
  const int time_col = Tag_Column(r);
  const int quality_col = Quality_Column(r);

  std::unordered_map<int32_t, int32_t> first_by_id;
  for (int32_t n = Object_Count; n >= 1; --n) first_by_id[Object_At(n).Id] = n;
  const StatusControllers status_controllers = Controllers_By_Status_Object();
  const double now = Now();
  std::vector<std::pair<int32_t, double>> group_status;
  // Runs while no channel thread exists; the cells are read (and any bad
  // value logged) before an object is touched.
  for (int row = 0; row < r.Rows(); ++row) {
    if (r.Is_Null(row, id_col)) continue;
    // An id out of range (logged) names no object, not object 0.
    constexpr int64_t No_Id = INT64_MIN;
    const int64_t id = r.Int(row, id_col, I32_Lo, I32_Hi, No_Id);
    if (id == No_Id) continue;
    const auto found = first_by_id.find(static_cast<int32_t>(id));
    if (found == first_by_id.end()) continue;
    // Installed, but no thread reads it yet: the loader's own record.
    TObjectRec& o = Object_For_Load(Object_Table_Loader::Key(), found->second);
    const auto value = Stored_Value(r, row, value_col, o.Object_Type);
    const auto count = static_cast<int32_t>(r.Int(row, count_col, I32_Lo, I32_Hi));
    const int64_t status = Stored_Tunnused(r, row, status_col, o);
    const uint8_t kept_type = Kept_Type(r, row, status_col, o.Object_Type, status);
    const double zero = r.Date_Time(row, zero_col).value_or(0);
    Apply_Value(o, value, kept_type, Kept_Tag(r, row, time_col), Kept_Sequence(r, row, status_col, o, status),
                Kept_Quality(r, row, quality_col, o, value));
    {
      auto lock = Lock_Image();
      o.Change_Count = count;
      Apply_Status(o, status);
      o.Zero_Time = zero > 0 ? zero : now;
    }
    if (Is_Group_Status(o.Id)) group_status.emplace_back(o.Id, o.Values[o.Slot]);
    Apply_Controller_State(o, status_controllers);
  }
  for (const auto& [id, value] : group_status) Restore_Group_Status(id, value);
  table.reset();
  for (const char* ext : {".db", ".px", ".val", ".X2A", ".XG0", ".Y2A", ".YG0"}) {
    if (const auto file = Companion(folder, std::string("Objektid_p") + ext)) {
      std::error_code ec;
      fs::remove(*file, ec);
    }
  }
}

TWriteBack Write_Back_Objects(const std::function<void()>& yield) {
  TWriteBack done;
  {
    auto lock = Lock_Image();
    done.Objects = Object_Count;
  }
  if (const char* holder = Object_Table_Open) {
    // The values stay in memory only: the caller's failure line points here.
    WriteLog(std::string("table Objektid: object values not written back: ") + holder + " holds the table");
    return done;
  }
  auto table = Open_Objects_For_Update();
  if (!table) return done;
  const std::optional<Write_Back_Columns> columns = Bind_Write_Back_Columns(*table);
  if (!columns) return done;
  Write_Back_Rows rows(*table, *columns);
  for (int32_t n = 1; n <= done.Objects; ++n) {
    if (yield && n % 11 == 0) yield();
    WrittenValues v;
    int32_t count_now = 0;
    {
      auto lock = Lock_Image();
      count_now = Object_Count;
      if (n <= count_now) v = Written_Values(Object_At(n), columns->Long_Status);
    }
    if (n > count_now) {
      // Only a load replaces the list, and every load waits for the
      // write-back to end. Should the list shrink under it all the same, a
      // new table may have come with the load: the copy in hand, saved, would
      // put the old one back. Nothing is saved, and the log says why.
      WriteLog("table Objektid: object values not written back: the object list shrank from " +
               std::to_string(done.Objects) + " to " + std::to_string(count_now) +
               " objects while they were written, the table may have been replaced");
      rows.Close();
      return done;
    }
    rows.Write(v);
  }
  rows.Close();
  std::string error;
  if (!table->Save(&error)) {
    // The values of the run are lost unless somebody hears of it.
    Report_Problem("Object values not written back: " + error);
    return done;
  }
  done.Saved = true;
  done.Written = rows.Written();
  done.Not_Written = rows.Take_Left_Out();
  return done;
}

std::string Written_Part(const TWriteBack& done) {
  std::string text = std::to_string(done.Written) + " of " + std::to_string(done.Objects) +
                     " objects' last values written back";
  if (done.Not_Written.empty()) return text;
  // The objects left out, in their order, those of one reason together.
  constexpr size_t Named = 10;
  std::vector<std::pair<std::string_view, std::vector<int32_t>>> by_why;
  for (const TWriteBack::Left_Out& l : done.Not_Written) {
    auto it = std::ranges::find_if(by_why, [&](const auto& g) { return g.first == l.Why; });
    if (it == by_why.end()) it = by_why.insert(by_why.end(), {l.Why, {}});
    it->second.push_back(l.Id);
  }
  text += done.Not_Written.size() == 1 ? ", NOT those of object " : ", NOT those of objects ";
  for (size_t g = 0; g < by_why.size(); ++g) {
    const auto& [why, ids] = by_why[g];
    if (g > 0) text += g + 1 == by_why.size() ? " and " : ", ";
    for (size_t i = 0; i < ids.size() && i < Named; ++i) text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
    if (ids.size() > Named) text += " and " + std::to_string(ids.size() - Named) + " more";
    text += " (" + std::string(why) + ")";
  }
  return text;
}

std::vector<TChangeCounterReset> Zero_Change_Counters(const std::function<bool(int32_t index)>& marked) {
  std::vector<TChangeCounterReset> done;
  if (Object_Table_Open) return done;
  std::optional<ParadoxTable> table;
  int zero_col = -1, count_col = -1;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    int32_t index = 0, id = 0;
    {
      auto lock = Lock_Image();
      index = Object_At(n).Index;
      id = Object_At(n).Id;
    }
    if (!marked(index)) continue;
    if (!table) {
      table = Open_Objects_For_Update();
      if (!table) return done;
      zero_col = table->Column("NULLIMISE_AEG");
      count_col = table->Column("MUUTUSI");
    }
    const int row = table->Find_Key(id);
    if (row < 0) {
      WriteLog("table Objektid: no row with MOOTMISE_ID " + std::to_string(id));
      continue;
    }
    const double now = Now();
    Zero_Change_Count(n, now);
    if (zero_col >= 0) table->Set_Date_Time(row, zero_col, now);
    if (count_col >= 0) table->Set_Number(row, count_col, 0);
    done.push_back({index, now});
  }
  if (table && !done.empty()) {
    std::string error;
    if (!table->Save(&error)) WriteLog(error);
  }
  return done;
}

}  // namespace conc
