/*
 * Holds the QB1 configuration as one flat register array with a parallel list of object names, and
 * translates between stored codes and list items. Objects take eight registers each and lie device
 * after device, so changing one device's count shifts all that follows. ShowConfiguration checks
 * the layout, adds missing status objects, refreshes the copies in Devices and PortProtocol from
 * the registers, and then has the formulas rebuilt. ShowObjects passes addresses to the duplicate
 * detector before the view draws. The detector numbers objects across all devices, and its flags
 * are current only after a check.
 */
#include "legacy/formula/qb1_register_image.h"

#include <algorithm>
#include <bit>

namespace legacy {

// ------------------------------------------------------- codes and texts

namespace {

// The position in this list is the item number, not the stored code: the codes 8 and 10 have no
// item, so the last two entries belong to codes 9 and 11.
constexpr const char* kPortProtocols[] = {
    "IEC 60870-5-101; up", "IEC 60870-5-101; down", "IEC 60870-5-103; up", "IEC 60870-5-103; down",
    "ModBus; up",          "ModBus; down",          "DNP 3.0;up",          "DNP 3.0; down",
    "Sarvo; down",         "EVS-EN 62056-21:2003; down"};
constexpr const char* kBauds[] = {"default (9600)", "200", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400"};
constexpr const char* kParities[] = {"NONE", "ODD", "EVEN"};
constexpr const char* kModes[] = {"NO CONTROL", "CTS RTS CTRL", "RINGREQ RTS CTRL", "RS 485", "GSM modem"};
constexpr const char* kObjectTypes[] = {"DI", "AI16", "AI32FLOAT", "DO", "CNT", "DI_DOUBLE", "DO_INVERT", "DI_SINGLE"};

// Mode items per port: ports 1 and 3 have the three common ones.
int Mode_Item_Count(int port) { return port == 4 ? 5 : (port == 2 ? 4 : 3); }

}  // namespace

std::span<const char* const> Port_Protocol_Items() { return kPortProtocols; }

// Code 9 gives item 8 and code 11 gives item 9; 8, 10 and anything above 11 or below 0 give no
// item. Port_Protocol_Code is the inverse, so change both together with the list.
std::optional<int> Port_Protocol_Item(int code) {
  if (code >= 0 && code <= 7) return code;
  if (code == 9) return 8;
  if (code == 11) return 9;
  return std::nullopt;
}

int Port_Protocol_Code(int item) {
  if (item >= 0 && item <= 7) return item;
  if (item == 8) return 9;
  if (item == 9) return 11;
  return -1;
}

std::span<const char* const> Baud_Items() { return kBauds; }
std::span<const char* const> Parity_Items() { return kParities; }

// Ports count from 1. The longer lists only append to the shorter ones, so an item number means
// the same mode on every port.
std::vector<std::string> Mode_Items(int port) {
  return {std::begin(kModes), std::begin(kModes) + Mode_Item_Count(port)};
}

std::optional<int> Mode_Item(int port, uint16_t code) {
  const int count = Mode_Item_Count(port);
  // A port that offers RS 485 shows a stored 3 as RS 485 too.
  if (code == Mode_Rs485 || (code == 3 && count > 3)) return 3;
  if (code == Mode_Gsm_Modem && count > 4) return 4;
  if (code <= 2) return code;
  return std::nullopt;
}

// Takes any integer: -1 (nothing selected) becomes mode 0, and an item above 4 becomes mode 2.
uint16_t Mode_Code(int item) {
  if (item == 3) return Mode_Rs485;
  if (item == 4) return Mode_Gsm_Modem;
  return static_cast<uint16_t>(std::clamp(item, 0, 2));
}

std::span<const char* const> Object_Type_Items() { return kObjectTypes; }

// Item 6, DO_INVERT, is never returned: it shares code 3 with DO, so the type code alone cannot
// tell the two apart and a stored 3 always shows as item 3.
std::optional<int> Object_Type_Item(int code) {
  if (code >= 0 && code <= 4) return code;
  if (code == 6) return 5;
  if (code == 9) return 7;
  return std::nullopt;
}

int Object_Type_Code(int item) {
  if (item >= 0 && item <= 4) return item;
  if (item == 5) return 6;
  if (item == Object_Type_Do_Invert_Item) return 3;
  if (item == 7) return 9;
  return -1;
}

// By the type list these are DI, DO, DI_DOUBLE and DI_SINGLE.
bool Is_Two_State_Type(int code) { return code == 0 || code == 3 || code == 6 || code == 9; }

// --------------------------------------------------- duplicate detector

namespace {

// Marks both objects of every pair with equal keys, as the pairwise scan
// did, through one pass over an open-addressed table of first holders.
// The table's storage is the caller's, kept from one check to the next.
template <class KeyOf, class Mark>
void Mark_Equal_Keys(size_t count, KeyOf key_of, Mark mark, std::vector<uint64_t>& keys,
                     std::vector<uint32_t>& first_plus_one) {
  // Fewer than two objects cannot form a pair. The return also keeps the shift below 64, since a
  // table of one slot would shift a 64-bit value by 64, which is undefined.
  if (count < 2) return;
  // At least twice as many slots as keys, so probing always meets an empty slot and the loop below
  // ends. Three objects give 8 slots and a shift of 61, which keeps the top three bits of the
  // product as the slot number.
  const size_t size = std::bit_ceil(count * 2);
  const int shift = 64 - std::countr_zero(size);
  // Old keys may stay in the storage, because a slot's key is read only after its entry in
  // first_plus_one was set in this pass.
  keys.resize(size);
  first_plus_one.assign(size, 0);  // 0: empty
  for (size_t i = 0; i < count; ++i) {
    const uint64_t key = key_of(i);
    size_t at = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
    while (true) {
      if (first_plus_one[at] == 0) {
        keys[at] = key;
        first_plus_one[at] = static_cast<uint32_t>(i + 1);
        break;
      }
      if (keys[at] == key) {
        // A slot keeps its first holder, and each later equal key marks that holder and itself.
        // With keys 5, 7, 5, 5, object 2 marks 0 and 2, object 3 marks 0 and 3, so the whole group
        // ends up marked.
        mark(first_plus_one[at] - 1);
        mark(i);
        break;
      }
      // Linear probing; the mask wraps from the last slot to slot 0 because the size is a power of
      // two.
      at = (at + 1) & (size - 1);
    }
  }
}

constexpr int32_t kMaxDupObjects = QB1_Max_Devices * QB1_Max_Device_Objects;

}  // namespace

// Only the count changes here. The address tables follow at the next check, and until then global
// indices are computed from the new counts over the old tables.
void DupClass::SetDeviceCount(int device, int32_t count) {
  if (device < 0 || device >= QB1_Max_Devices) return;
  device_counts_[static_cast<size_t>(device)] = std::clamp(count, 0, QB1_Max_Device_Objects);
}

void DupClass::SetDeviceIec103(int device, bool iec103) {
  if (device < 0 || device >= QB1_Max_Devices) return;
  device_iec103_[static_cast<size_t>(device)] = iec103 ? 1 : 0;
}

// The table grows on demand, so addresses may arrive in any order. Flags are not touched: CheckAll
// must run once all addresses are in.
void DupClass::SetUpperAddress(int32_t object, int32_t address) {
  if (object < 0 || object >= kMaxDupObjects) return;
  if (static_cast<size_t>(object) >= upper_.size()) upper_.resize(static_cast<size_t>(object) + 1);
  upper_[static_cast<size_t>(object)].Address = address;
}

void DupClass::SetLowerAddress(int32_t object, int32_t address, int32_t type) {
  if (object < 0 || object >= kMaxDupObjects) return;
  if (static_cast<size_t>(object) >= lower_.size()) lower_.resize(static_cast<size_t>(object) + 1);
  lower_[static_cast<size_t>(object)].Address = address;
  lower_[static_cast<size_t>(object)].Type = type;
}

int32_t DupClass::Object_Count() const {
  int32_t total = 0;
  for (int32_t c : device_counts_) total += c;
  return total;
}

// Cuts entries left over from a larger layout and adds default ones for objects whose address was
// never set, so both tables match the sum of the counts exactly.
void DupClass::Fit_Tables() {
  const auto total = static_cast<size_t>(Object_Count());
  upper_.resize(total);
  lower_.resize(total);
}

// Upper addresses must differ over all devices, lower addresses only within one device; hence the
// plain address as key here and the device in the key in CheckLower.
void DupClass::CheckAll() {
  Fit_Tables();
  for (Upper& u : upper_) u.Duplicate = 0;
  Mark_Equal_Keys(
      upper_.size(), [this](size_t i) { return static_cast<uint64_t>(static_cast<uint32_t>(upper_[i].Address)); },
      [this](size_t i) { upper_[i].Duplicate = 1; }, hash_keys_, hash_first_);
  CheckLower();
}

void DupClass::CheckLower() {
  Fit_Tables();
  for (Lower& l : lower_) l.Duplicate = 0;
  // One table for all devices: the device is part of the key.
  lower_keys_.resize(lower_.size());
  // g runs over all objects in device order while k counts within one device. Address 5 on device
  // 1 becomes key 0x100000005, and the same address on device 0 is key 5, so they do not collide.
  // The stored type is not part of the key.
  size_t g = 0;
  for (size_t d = 0; d < device_counts_.size(); ++d)
    for (int32_t k = 0; k < device_counts_[d]; ++k, ++g)
      lower_keys_[g] = (static_cast<uint64_t>(d) << 32) | static_cast<uint32_t>(lower_[g].Address);
  Mark_Equal_Keys(
      lower_keys_.size(), [this](size_t i) { return lower_keys_[i]; }, [this](size_t i) { lower_[i].Duplicate = 1; },
      hash_keys_, hash_first_);
}

// Device -1 means the index is already global. Otherwise the counts of the earlier devices are
// added: with counts 3 and 2, device 1 index 1 is object 4. Gives -1 for a position outside the
// device or beyond either table.
int32_t DupClass::Global_Index(int device, int32_t index) const {
  int32_t g = index;
  if (device != -1) {
    if (device < 0 || device >= QB1_Max_Devices || index < 0 || index >= device_counts_[static_cast<size_t>(device)])
      return -1;
    g = index;
    for (int d = 0; d < device; ++d) g += device_counts_[static_cast<size_t>(d)];
  }
  if (g < 0 || static_cast<size_t>(g) >= upper_.size() || static_cast<size_t>(g) >= lower_.size()) return -1;
  return g;
}

// Each device owns the range from first up to first + count. A device without objects owns
// nothing: with counts 3, 0, 2, object 3 belongs to device 2.
int DupClass::Device_Of(int32_t object) const {
  int32_t first = 0;
  for (int d = 0; d < QB1_Max_Devices; ++d) {
    const int32_t count = device_counts_[static_cast<size_t>(d)];
    if (object >= first && object < first + count) return d;
    first += count;
  }
  return -1;
}

// Adjusts the flags for one changed address without a full check. It relies on the flags being
// right beforehand, so CheckAll must have run on the current layout.
void DupClass::UpdateUpper(int device, int32_t index, int32_t address) {
  const int32_t g = Global_Index(device, index);
  if (g < 0) return;
  const auto self = static_cast<size_t>(g);
  const int32_t old = upper_[self].Address;
  upper_[self].Address = address;
  // The old partner is no duplicate any more when it is the only one left.
  size_t holder = 0;
  int holders = 0;
  for (size_t j = 0; j < upper_.size(); ++j)
    if (j != self && upper_[j].Address == old) {
      holder = j;
      ++holders;
    }
  // With two or more other holders of the old address they are still duplicates of each other and
  // keep their flags. If the address did not really change, the flag cleared here is set again by
  // the loop below, so the clearing has to come first.
  if (holders == 1) upper_[holder].Duplicate = 0;
  upper_[self].Duplicate = 0;
  for (size_t j = 0; j < upper_.size(); ++j)
    if (j != self && upper_[j].Address == address) {
      upper_[self].Duplicate = 1;
      upper_[j].Duplicate = 1;
      // One match is enough: if several others hold the new address, they already marked each
      // other.
      break;
    }
}

void DupClass::UpdateLower(int device, int32_t index, int32_t type, int32_t address) {
  // A global index is turned into a device and an index within it; an index that belongs to no
  // device is ignored.
  if (device == -1) {
    const int d = Device_Of(index);
    if (d < 0) return;
    int32_t first = 0;
    for (int k = 0; k < d; ++k) first += device_counts_[static_cast<size_t>(k)];
    device = d;
    index -= first;
  }
  const int32_t g = Global_Index(device, index);
  if (g < 0) return;
  // DI_DOUBLE counts as a DO here, as the device has always compared them.
  lower_[static_cast<size_t>(g)].Type = type == 6 ? 3 : type;
  lower_[static_cast<size_t>(g)].Address = address;
  // Lower flags are rebuilt for all devices rather than patched as in UpdateUpper.
  CheckLower();
}

bool DupClass::IsUpperDuplicate(int device, int32_t index) const {
  const int32_t g = Global_Index(device, index);
  return g >= 0 && upper_[static_cast<size_t>(g)].Duplicate != 0;
}

bool DupClass::IsLowerDuplicate(int device, int32_t index) const {
  const int32_t g = Global_Index(device, index);
  return g >= 0 && lower_[static_cast<size_t>(g)].Duplicate != 0;
}

TQB1Colour DupClass::LowerAddressColour(int device, int32_t index) const {
  const int32_t g = Global_Index(device, index);
  if (g < 0) return TQB1Colour::White;
  const int d = Device_Of(g);
  int32_t first = 0;
  for (int k = 0; k < d; ++k) first += device_counts_[static_cast<size_t>(k)];
  // Silver wins over yellow: the first object of a device, its status object, and all objects of
  // an IEC 103 device stay silver even when their address is flagged as duplicate.
  if (g == first || (d >= 0 && device_iec103_[static_cast<size_t>(d)])) return TQB1Colour::Silver;
  return lower_[static_cast<size_t>(g)].Duplicate ? TQB1Colour::Yellow : TQB1Colour::White;
}

// ------------------------------------------------------------- the image

namespace {

// Takes the change flags of writes whose caller does not care about them; its value is never read.
uint8_t g_ignored_flag = 0;

}  // namespace

// Each device starts with one object, its status object. The count is set to 0 first so that
// SetDeviceObjectCount sees a growth from 0 to 1 and really inserts the eight registers and the
// name.
TQB1_class::TQB1_class(int device_count, Log_Sink log)
    : device_count_(std::clamp(device_count, 10, QB1_Max_Devices)), log_(std::move(log)) {
  for (int d = 0; d < device_count_; ++d) {
    Devices[static_cast<size_t>(d)].ObjectCount = 0;
    SetDeviceObjectCount(d, 1, -1);
  }
}

// The pointers are kept, not owned, and each may be null: all uses test them first. Whatever is
// attached must stay alive until another call replaces it.
void TQB1_class::Attach(TQB1View* view, TQB1ErrorSink* errors, TQB1FormulaArea* formulas) {
  view_ = view;
  errors_ = errors;
  formulas_ = formulas;
}

void TQB1_class::Log(std::string_view text) const {
  if (log_) log_(text);
}

bool TQB1_class::Grow_To(int32_t index) {
  if (index < 0 || index >= QB1_Register_Bound) return false;
  if (static_cast<size_t>(index) >= Registers.size()) Registers.resize(static_cast<size_t>(index) + 1, 0);
  return true;
}

// Only the bits in the mask change: 0x1234 written with 0xAB00 under mask 0xFF00 becomes 0xAB34.
// The flags are set on a real change and never cleared, so a caller can collect them over several
// writes. False means the index was refused.
bool TQB1_class::SetRegister(int32_t index, uint16_t value, uint16_t mask, uint8_t& changed1, uint8_t& changed2) {
  if (index < 0) {
    Log("QB1 image: register " + std::to_string(index) + " refused");
    return false;
  }
  if (index >= QB1_Register_Bound) {
    // A damaged read could send thousands of these: one line is enough.
    if (!bound_logged_)
      Log("QB1 image: register " + std::to_string(index) + " refused, the image ends at register " +
          std::to_string(QB1_Register_Bound - 1));
    bound_logged_ = true;
    return false;
  }
  Grow_To(index);
  uint16_t& reg = Registers[static_cast<size_t>(index)];
  const auto updated = static_cast<uint16_t>((reg & ~mask) | (value & mask));
  if (updated != reg) {
    changed1 = 1;
    changed2 = 1;
    reg = updated;
  }
  return true;
}

// Reading may grow the image with zeros up to the index; PeekRegister reads without that. An index
// past the bound gives 0 with no log line.
uint16_t TQB1_class::GetRegister(int32_t index) {
  if (index < 0) {
    Log("QB1 image: register " + std::to_string(index) + " refused");
    return 0;
  }
  if (!Grow_To(index)) return 0;
  return Registers[static_cast<size_t>(index)];
}

uint16_t TQB1_class::PeekRegister(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= Registers.size()) return 0;
  return Registers[static_cast<size_t>(index)];
}

std::string TQB1_class::GetRegisterText(int32_t index) { return std::to_string(GetRegister(index)); }

bool TQB1_class::SetObjectName(int32_t index, const std::string& name, uint8_t& changed1, uint8_t& changed2) {
  if (index < 0 || index >= QB1_Name_Bound) {
    Log("QB1 image: object name " + std::to_string(index) + " refused");
    return false;
  }
  if (static_cast<size_t>(index) >= ObjectNames.size()) ObjectNames.resize(static_cast<size_t>(index) + 1);
  std::string& stored = ObjectNames[static_cast<size_t>(index)];
  if (stored != name) {
    changed1 = 1;
    changed2 = 1;
    stored = name;
  }
  return true;
}

// As with GetRegister, reading a name that is not there yet extends the list with empty names.
std::string TQB1_class::GetObjectName(int32_t index) {
  if (index < 0) {
    Log("QB1 image: object name " + std::to_string(index) + " refused");
    return {};
  }
  if (index >= QB1_Name_Bound) return {};
  if (static_cast<size_t>(index) >= ObjectNames.size()) ObjectNames.resize(static_cast<size_t>(index) + 1);
  return ObjectNames[static_cast<size_t>(index)];
}

// The device records in Devices keep their old counts, so they disagree with the emptied image
// until ShowConfiguration copies them again. The message about the image's end may be logged once
// more.
void TQB1_class::Clear() {
  Registers.clear();
  ObjectNames.clear();
  bound_logged_ = false;
}

int32_t TQB1_class::TotalObjectCount() const {
  int32_t total = 0;
  for (int d = 0; d < device_count_; ++d) total += Devices[static_cast<size_t>(d)].ObjectCount;
  return total;
}

// Sums the counts of the devices before this one; for a device number at or past the device count
// that is the total of all.
int32_t TQB1_class::Device_First_Object(int device) const {
  int32_t first = 0;
  for (int d = 0; d < std::min(device, device_count_); ++d) first += Devices[static_cast<size_t>(d)].ObjectCount;
  return first;
}

// Everything from this register on moves up by count. An image shorter than the position is padded
// with zeros first, since inserting past the end of a vector is undefined.
void TQB1_class::Insert_Registers(int32_t at, int32_t count) {
  if (static_cast<size_t>(at) > Registers.size()) Registers.resize(static_cast<size_t>(at), 0);
  Registers.insert(Registers.begin() + at, static_cast<size_t>(count), 0);
  if (Registers.size() > static_cast<size_t>(QB1_Register_Bound)) {
    Log("QB1 image: " + std::to_string(Registers.size() - QB1_Register_Bound) +
        " registers pushed past the end of the image and dropped");
    Registers.resize(QB1_Register_Bound);
  }
}

// Must go along with each Insert_Registers for objects, one name per eight registers, or names
// would slip to other objects.
void TQB1_class::Insert_Names(int32_t at, int32_t count) {
  if (static_cast<size_t>(at) > ObjectNames.size()) ObjectNames.resize(static_cast<size_t>(at));
  ObjectNames.insert(ObjectNames.begin() + at, static_cast<size_t>(count), std::string());
  if (ObjectNames.size() > static_cast<size_t>(QB1_Name_Bound)) ObjectNames.resize(QB1_Name_Bound);
}

// Grows or shrinks one device in place. Growth inserts empty objects before the position;
// shrinking removes the objects that end just before it. Returns the register of the first
// inserted object, and -1 otherwise: on refusal, on shrinking and on an unchanged count.
int32_t TQB1_class::SetDeviceObjectCount(int device, int32_t count, int32_t position) {
  if (device < 0 || device >= device_count_ || count < 0 || count > QB1_Max_Device_Objects) {
    Log("QB1 image: object count " + std::to_string(count) + " of device " + std::to_string(device + 1) + " refused");
    return -1;
  }
  const int32_t old = Devices[static_cast<size_t>(device)].ObjectCount;
  const int32_t before = Device_First_Object(device);
  // k is a global object number. Position -1 is the end of the device; any other counts from the
  // first object of all when CurrentDevice is -1, and from this device's first object when one
  // device is selected.
  const int32_t k = position == -1 ? before + old : (CurrentDevice == -1 ? position : before + position);
  // The objects inserted or removed must be the device's own, and the
  // object area must stay inside the image.
  const int32_t removed = std::max(old - count, 0);
  const bool fits = count <= old || First_Object_Register() + 8 * (TotalObjectCount() + count - old) <= QB1_Register_Bound;
  // When shrinking by two, k must be at least two past the device's start, or the previous device
  // would lose objects. Refusal comes before any change, so the image and the counts stay as they
  // were.
  if (k < before + removed || k > before + old || !fits) {
    Log("QB1 image: object count " + std::to_string(count) + " of device " + std::to_string(device + 1) +
        " at position " + std::to_string(position) + " refused");
    return -1;
  }
  Devices[static_cast<size_t>(device)].ObjectCount = count;
  SetRegister(qb1reg::Device_Record(device) + qb1reg::Device_Object_Count, static_cast<uint16_t>(count), 0xFFFF,
              g_ignored_flag, g_ignored_flag);
  const int32_t at = First_Object_Register() + 8 * k;
  if (count > old) {
    Insert_Registers(at, 8 * (count - old));
    Insert_Names(k, count - old);
    return at;
  }
  if (removed > 0) {
    // The register vector may be shorter than the layout, so both ends are clamped to what exists.
    // Going from 3 objects to 2 at the end of a device that starts at object 4 gives k = 7, and
    // registers 48 to 55 of the object area, those of object 6, are erased.
    const auto end = std::min(static_cast<size_t>(at), Registers.size());
    const auto start = std::min(static_cast<size_t>(at - 8 * removed), end);
    Registers.erase(Registers.begin() + static_cast<ptrdiff_t>(start), Registers.begin() + static_cast<ptrdiff_t>(end));
    const auto name_end = std::min(static_cast<size_t>(k), ObjectNames.size());
    const auto name_start = std::min(static_cast<size_t>(k - removed), name_end);
    ObjectNames.erase(ObjectNames.begin() + static_cast<ptrdiff_t>(name_start),
                      ObjectNames.begin() + static_cast<ptrdiff_t>(name_end));
  }
  return -1;
}

void TQB1_class::EnsureStatusObjects() {
  // The layout is the count registers': after a read or a load the device
  // records may not yet be copied.
  int32_t first = 0;
  // The running first already includes objects inserted for earlier devices. With counts 2, 0, 3
  // the new object goes in as number 2, and the third device then starts at 3.
  for (int d = 0; d < device_count_; ++d) {
    const int32_t count_register = qb1reg::Device_Record(d) + qb1reg::Device_Object_Count;
    int32_t count = GetRegister(count_register);
    if (count == 0) {
      if (First_Object_Register() + 8 * (first + 1) > QB1_Register_Bound) {
        Log("QB1 image: no room for the status object of device " + std::to_string(d + 1));
        continue;
      }
      Insert_Names(first, 1);
      Insert_Registers(First_Object_Register() + 8 * first, 8);
      SetRegister(count_register, 1, 0xFFFF, g_ignored_flag, g_ignored_flag);
      Devices[static_cast<size_t>(d)].ObjectCount = 1;
      count = 1;
    }
    first += count;
  }
}

// Rewrites type and lower address of each device's first object. It finds them through Devices, so
// the counts there must already match the registers.
void TQB1_class::PresetStatusObjects() {
  for (int d = 0; d < device_count_; ++d) {
    // A device without objects has no status object: its first record
    // would be the next device's, or the formula area.
    if (Devices[static_cast<size_t>(d)].ObjectCount <= 0) continue;
    const int32_t r = First_Object_Register() + 8 * Device_First_Object(d);
    SetRegister(r + qb1reg::Object_Type, 0, qb1reg::Object_Type_Mask, g_ignored_flag, g_ignored_flag);
    SetRegister(r + qb1reg::Object_Lower_Address, Status_Lower_Low, 0xFFFF, g_ignored_flag, g_ignored_flag);
    // Only the high byte belongs to the lower address; the low byte holds the top bits of the
    // upper address and must survive.
    SetRegister(r + qb1reg::Object_Address_High, Status_Lower_High, 0xFF00, g_ignored_flag, g_ignored_flag);
  }
}

// Copies as many records as both devices have, status object included. Counts and object names
// stay as they are.
void TQB1_class::CopyDeviceObjects(int source, int destination) {
  if (source == destination || source < 0 || destination < 0 || source >= device_count_ ||
      destination >= device_count_)
    return;
  const int32_t n = std::min(Devices[static_cast<size_t>(source)].ObjectCount,
                             Devices[static_cast<size_t>(destination)].ObjectCount);
  if (n <= 0) return;
  const int32_t from = First_Object_Register() + 8 * Device_First_Object(source);
  const int32_t to = First_Object_Register() + 8 * Device_First_Object(destination);
  // The destination must exist before std::copy writes to it. The source need not: PeekRegister
  // gives 0 past the end of the image.
  if (!Grow_To(to + 8 * n - 1)) return;
  std::vector<uint16_t> records(static_cast<size_t>(8 * n));
  for (int32_t i = 0; i < 8 * n; ++i) records[static_cast<size_t>(i)] = PeekRegister(from + i);
  std::copy(records.begin(), records.end(), Registers.begin() + to);
}

// Devices store the port from 0 to 3, while the port blocks count from 1. Gives -1 for an unknown
// device or port, which the two protocol tests below treat as no match.
int TQB1_class::Port_Protocol_Of(int device) const {
  if (device < 0 || device >= device_count_) return -1;
  const int32_t port = Devices[static_cast<size_t>(device)].Port;
  if (port < 0 || port > 3) return -1;
  return PortProtocol[static_cast<size_t>(port)];
}

bool TQB1_class::Is_Iec103_Device(int device) const {
  const int protocol = Port_Protocol_Of(device);
  return protocol == 2 || protocol == 3;
}

bool TQB1_class::Is_Modbus_Device(int device) const {
  const int protocol = Port_Protocol_Of(device);
  return protocol == 4 || protocol == 5;
}

void TQB1_class::CheckDuplicates() {
  // Counts go in for every possible device, absent ones as 0, because Object_Count below and the
  // global numbering are built from them.
  for (int d = 0; d < QB1_Max_Devices; ++d) {
    const bool present = d < device_count_;
    Duplicates.SetDeviceCount(d, present ? Devices[static_cast<size_t>(d)].ObjectCount : 0);
    Duplicates.SetDeviceIec103(d, present && Is_Iec103_Device(d));
  }
  const int32_t total = Duplicates.Object_Count();
  for (int32_t g = 0; g < total; ++g) {
    const int32_t r = First_Object_Register() + 8 * g;
    const uint16_t high = PeekRegister(r + qb1reg::Object_Address_High);
    // Both addresses have 24 bits and share one register for their top bytes, the low byte for the
    // upper address. With 0x0201 there, 0x0005 gives upper address 0x010005 and 0x0007 gives lower
    // address 0x020007.
    Duplicates.SetUpperAddress(g, ((high & 0xFF) << 16) | PeekRegister(r + qb1reg::Object_Upper_Address));
    Duplicates.SetLowerAddress(g, ((high >> 8) << 16) | PeekRegister(r + qb1reg::Object_Lower_Address),
                               PeekRegister(r + qb1reg::Object_Type) & qb1reg::Object_Type_Mask);
  }
  Duplicates.CheckAll();
}

// Judges the given device by the given count and the others by their count registers, so a new
// count can be tried before it is applied. Nothing is changed.
platform::TextOutcome TQB1_class::Check_Layout(int device, int32_t count) const {
  int32_t total = 0;
  for (int d = 0; d < device_count_; ++d) {
    const int32_t c =
        d == device ? count : PeekRegister(qb1reg::Device_Record(d) + qb1reg::Device_Object_Count);
    const std::string name = "Device " + std::to_string(d + 1) + ": " + std::to_string(c) + " objects";
    // Object rows are 11 bits wide in formulas: object 2048 would be taken
    // for the status object.
    if (c < 0 || c > QB1_Max_Device_Objects)
      return platform::TextOutcome::Refused(name + ", a device holds at most " +
                                            std::to_string(QB1_Max_Device_Objects));
    total += std::max(c, 1);  // a device without objects gets its status object
    // Tested after each device, so the message names the first one that no longer fits.
    if (First_Object_Register() + 8 * total > QB1_Register_Bound)
      return platform::TextOutcome::Refused(name + " do not fit the register image");
  }
  return platform::TextOutcome::Accepted();
}

namespace {

// A layout the image cannot hold, found before anything is inserted.
class TQB1LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

void TQB1_class::ShowConfiguration(bool keepFormulaTexts) {
  try {
    // Must precede EnsureStatusObjects, which inserts registers: a refused layout leaves the image
    // untouched.
    if (const platform::TextOutcome layout = Check_Layout(); !layout) throw TQB1LayoutError(layout.Message);
    // May set count registers from 0 to 1, so it has to run before the counts are copied into
    // Devices below.
    EnsureStatusObjects();
    if (view_) view_->Show_General_Block();
    // The derived copies first, so that what the window draws reads them
    // up to date.
    for (int p = 1; p <= 4; ++p) {
      PortProtocol[static_cast<size_t>(p - 1)] = GetRegister(qb1reg::Port_Block(p) + qb1reg::Port_Protocol) & 0xFF;
      if (view_) view_->Show_Port_Block(p);
    }
    for (int d = 0; d < device_count_; ++d) {
      TQB1DeviceRec& rec = Devices[static_cast<size_t>(d)];
      rec.ObjectCount = GetRegister(qb1reg::Device_Record(d) + qb1reg::Device_Object_Count);
      rec.Port = GetRegister(qb1reg::Device_Record(d) + qb1reg::Device_Port);
      if (view_) view_->Show_Device_Record(d);
    }
    // Needs the counts copied in the loop above, and comes before the tables are coloured.
    PresetStatusObjects();
    if (view_) view_->Colour_Tables();
    // Last, because it can throw ReadException1 after rebuilding its rows; by then the rest of the
    // window is already shown. With keepFormulaTexts the rows stay as they are.
    if (!keepFormulaTexts && formulas_) formulas_->LoadFromRegisters();
  } catch (const ReadException1&) {
    if (errors_) errors_->Show_Error_Label("ERROR 001");
  } catch (const std::exception& e) {
    // Errors end here in either case; without an error sink they pass silently.
    if (errors_) {
      errors_->Show_Error_Label("ERROR 002");
      errors_->Message_Box("Error 002", e.what());
    }
  }
}

// Device -1 shows the objects of all devices. An unknown device shows no rows and leaves
// CurrentDevice alone, which matters because SetDeviceObjectCount reads positions according to it.
int32_t TQB1_class::ShowObjects(int device, int32_t selectRow) {
  // Before the view is called, so that the colours it asks for come from current flags.
  CheckDuplicates();
  int32_t first = 0, rows = 0;
  if (device == -1) {
    rows = TotalObjectCount();
  } else if (device >= 0 && device < device_count_) {
    first = Device_First_Object(device);
    rows = Devices[static_cast<size_t>(device)].ObjectCount;
  }
  if (device >= -1 && device < device_count_) CurrentDevice = device;
  ObjectsShown = rows > 0 ? 1 : 0;
  if (view_) view_->Show_Object_Rows(device, first, rows, selectRow);
  return rows;
}

}  // namespace legacy
