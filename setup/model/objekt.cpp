/*
 * Keeps the editable data of setup objects and converts it between texts, numbers and packed
 * bytes; object type, port protocol and generation decide how a sub-type byte or port mask is
 * read. Objects of one owner share its address counter, and SetOwner, SetObjAddrUp and
 * LeaveAddrCounter keep the counter in step with the entry the object holds. Formula and filter
 * objects add their own fields and run the base step first when they reset or copy. Protocol and
 * generation come from Device and Owner, so these must be set before texts that depend on them are
 * converted.
 */
#include "setup/model/objekt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "platform/plain_text.h"
#include "setup/model/count_class.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_constants.h"

namespace setup {

using platform::TextOutcome;

namespace {

// Half units of 0..127.5, truncated toward zero.
uint8_t HalfUnits(float value) {
  if (!(value > 0)) return 0;  // also NaN
  // The cap comes before the conversion because a number beyond the range of the byte has no
  // defined result: 2.7 gives 5, 300 gives 255.
  return static_cast<uint8_t>(std::min(static_cast<double>(value), 127.5) * 2.0);
}

// Hundredths of 0..655.35, to the nearest, halves to even.
uint16_t Hundredths(float value) {
  if (!(value > 0)) return 0;  // also NaN
  const double scaled = std::nearbyint(static_cast<double>(value) * 100.0);
  return static_cast<uint16_t>(std::min(scaled, 65535.0));
}

// A sub-type byte written as a number; a number beyond a byte is no number,
// not its low eight bits.
std::optional<uint8_t> ByteOfText(std::string_view text) {
  const auto value = TryStrToInt(text);
  if (!value || *value < 0 || *value > 255) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

std::string_view FirstTwo(std::string_view text) { return text.substr(0, 2); }
std::string_view After(std::string_view text, size_t n) { return n < text.size() ? text.substr(n) : std::string_view{}; }

bool IsSpaCategoryLetter(char c) {
  return std::find(SpaCategoryLetters.begin(), SpaCategoryLetters.end(), c) != SpaCategoryLetters.end();
}

// The digit runs that directly follow an "@", as numbers; a run that does
// not fit 32 bits gives nothing.
template <typename Visit>
void ForEachReference(std::string_view formula, Visit visit) {
  for (size_t i = 0; i < formula.size(); ++i) {
    if (formula[i] != '@') continue;
    size_t end = i + 1;
    int64_t value = 0;
    bool fits = true;
    while (end < formula.size() && formula[end] >= '0' && formula[end] <= '9') {
      // Once the value is too large the adding stops, so the 64-bit value cannot overflow however
      // long the run is; the rest of the digits is still skipped.
      if (fits) {
        value = value * 10 + (formula[end] - '0');
        fits = value <= std::numeric_limits<int32_t>::max();
      }
      ++end;
    }
    if (end > i + 1 && fits) visit(static_cast<int32_t>(value));
    // The loop's own step then lands on the first character after the run, so in "@@5" the second
    // "@" is still seen and 5 is visited.
    i = end - 1;
  }
}

}  // namespace

TCountClass* TBaseObject::GetAddrCounter() const { return Owner ? Owner->GetAddrCounter() : nullptr; }

// ---------------------------------------------------------------------------

Objekt::Objekt() {
  ForbPorts.SetLimits(1, 256);
  Objekt::initDef();
}

void Objekt::SetOwner(TGWSetupCData* owner) {
  // Counted already where it stays: a list that binds an object made for
  // it changes nothing.
  if (owner == Owner && (AddrEntry || !GetAddrCounter())) return;
  // The old entry must be removed while Owner still names the old owner, as the counter is found
  // through it.
  if (AddrEntry) {
    if (TCountClass* counter = GetAddrCounter()) counter->Remove(ObjAddrUp);
  }
  AddrEntry = nullptr;
  Owner = owner;
  if (TCountClass* counter = GetAddrCounter()) AddrEntry = counter->Add(ObjAddrUp);
}

void Objekt::initDef() {
  // Leaving the counter comes first: the object is counted under its current address, which is set
  // to 0 further down.
  SetOwner(nullptr);
  Device = nullptr;
  Generation = 5;
  Mark = 0;
  ImageFlag = 0;
  Duplicate = 0;
  Invert = 0;
  ObjType = ObjTypeDI;
  FnCode = 0;
  ICode = 0;
  Index = 0;
  SubTypeUp = 0;
  SubTypeDown = 0;
  CritMin = 0;
  CritMax = 0;
  DB2 = 0;
  CallingForbidden = 0;
  AnalogGroup = 0;
  ObjAddrUp = 0;
  ObjAddrDown = 0;
  DB1 = 0;
  ChannelNr = 0;
  NoFlags = 0;
  if (!ForbPorts.IsEmpty()) ForbPorts.SetPortMask(0);
  RawMax = RawMin = ScaleMin = ScaleMax = 0;
  UniqueName.clear();
  Comment.clear();
}

void Objekt::CopyObj(const Objekt& source) {
  // An object that already has an owner keeps it; one without joins the source's owner and is
  // counted there under its old address until SetObjAddrUp moves it.
  if (!Owner) SetOwner(source.Owner);
  ImageFlag = source.ImageFlag;
  Duplicate = source.Duplicate;
  Invert = source.Invert;
  ObjType = source.ObjType;
  SubTypeUp = source.SubTypeUp;
  SubTypeDown = source.SubTypeDown;
  FnCode = source.FnCode;
  ICode = source.ICode;
  Index = source.Index;
  // The address the device uses: a disabled filter object gives 0.
  SetObjAddrUp(source.GetObjAddrUp());
  ObjAddrDown = source.ObjAddrDown;
  DB1 = source.DB1;
  DB2 = source.DB2;
  if (ForbPorts.GetText() != source.ForbPorts.GetText()) ForbPorts.SetText(source.ForbPorts.GetText());
  RawMax = source.RawMax;
  RawMin = source.RawMin;
  ScaleMin = source.ScaleMin;
  ScaleMax = source.ScaleMax;
  CritMin = source.CritMin;
  CritMax = source.CritMax;
  CallingForbidden = source.CallingForbidden;
  ChannelNr = source.ChannelNr;
  AnalogGroup = source.AnalogGroup;
  UniqueName = source.UniqueName;
  NoFlags = source.NoFlags;
  Mark = source.Mark;
  Comment = source.Comment;
}

void Objekt::SetObjAddrUp(int32_t address) {
  if (address == ObjAddrUp) return;
  if (AddrEntry) {
    // The counter needs both keys, so ObjAddrUp must still hold the old address here; the returned
    // entry replaces the one held.
    if (TCountClass* counter = GetAddrCounter()) AddrEntry = counter->ChangeKey(ObjAddrUp, address);
  }
  ObjAddrUp = address;
}

void Objekt::LeaveAddrCounter() {
  if (!AddrEntry) return;
  if (TCountClass* counter = GetAddrCounter()) counter->Remove(ObjAddrUp);
  // Owner stays set, and with no entry held a later SetOwner for the same owner counts the object
  // again.
  AddrEntry = nullptr;
}

bool Objekt::IsAddrDuplicate() const { return AddrEntry && AddrEntry->Count > 1; }

void Objekt::SetObjType(uint8_t type) {
  // Choosing the same type again must not overwrite DB1 and DB2 values that were edited since.
  if (type == ObjType) return;
  ObjType = type;
  if (type == ObjTypeCN) {
    DB1 = 0;
    DB2 = 0;
  } else {
    // These are the stored forms of 2: SetDB1 turns 2.0 into 200 hundredths, SetDB2 turns it into
    // 4 half units.
    DB1 = 200;
    DB2 = 4;
  }
}

std::string Objekt::GetObjTypeText() const {
  const std::string_view name = ObjTypeNames[ObjType];
  return name.empty() ? "-" : std::string(name);
}

void Objekt::SetObjTypeText(std::string_view text) {
  const std::string name = platform::Upper_Case(platform::Trim(text));
  for (uint8_t type : {ObjTypeDI, ObjTypeAI, ObjTypeCN, ObjTypeDO, ObjTypeAO}) {
    if (name == ObjTypeNames[type]) {
      SetObjType(type);
      return;
    }
  }
}

void Objekt::SetCritMin(float value) { CritMin = HalfUnits(value); }
void Objekt::SetCritMax(float value) { CritMax = HalfUnits(value); }
void Objekt::SetDB2(float value) { DB2 = HalfUnits(value); }
void Objekt::SetDB1(float value) { DB1 = Hundredths(value); }

void Objekt::SetSubType(uint8_t sub_type) {
  // Bits 0-2 hold the sub-type and bits 5-7 the time tag, so this setter and SetTimeTag each mask
  // out their own bits and keep the other's.
  SubTypeUp = static_cast<uint8_t>((SubTypeUp & ~0x07) | (sub_type & 0x07));
}

void Objekt::SetTimeTag(uint8_t kind) { SubTypeUp = static_cast<uint8_t>((SubTypeUp & 0x1F) | ((kind & 0x07) << 5)); }

std::string Objekt::GetAnalogKindText() const {
  const int s = GetSubType();
  if (ObjType == ObjTypeAO) {
    switch (s) {
      case 0: return "Normalized";
      case 1: return "Scaled";
      case 2: return "Float";
      default: return {};
    }
  }
  // An AI sub-type is looked up two entries further on, so its 0 reads entry 2, while other types
  // use the value as it is.
  return std::string(AnalogKindNames[ObjType == ObjTypeAI ? s + 2 : s]);
}

std::string Objekt::GetSubTypeUpText() {
  if (GetGeneration() == 6) return GetAnalogKindText();
  const std::string_view time_tag = TimeTagSuffixes[SubTypeUp >> 5];
  switch (ObjType) {
    case ObjTypeDO:
    case ObjTypeAO: return std::to_string(SubTypeUp);
    case ObjTypeDI: return std::string(DiSubTypeUpCodes[SubTypeUp & 1]) + std::string(time_tag);
    case ObjTypeAI: return std::string(AiSubTypeUpCodes[GetSubType()]) + std::string(time_tag);
    default: return "0";
  }
}

std::string Objekt::GetSubTypeUpText6() const {
  switch (ObjType) {
    case ObjTypeAO: return std::string(AoSubTypeUpCodes[GetSubType()]);
    case ObjTypeDO: return std::to_string(SubTypeUp);
    case ObjTypeDI: return std::string(DiSubTypeUpCodes[SubTypeUp & 1]);
    case ObjTypeAI: return std::string(AiSubTypeUpCodes[GetSubType()]);
    default: return "0";
  }
}

void Objekt::SetSubTypeUpText(std::string_view text) {
  const std::string upper = platform::Upper_Case(text);
  // The two-letter codes are compared as typed, the long names in upper case, so for an AO
  // "scaled" gives 1 but "sc" gives 0.
  const std::string_view code = FirstTwo(text);
  switch (ObjType) {
    case ObjTypeAO:
      if (code == "SC" || upper == "SCALED")
        SubTypeUp = 1;
      else if (code == "FP" || upper == "FLOATING POINT")
        SubTypeUp = 2;
      else
        SubTypeUp = 0;
      return;
    case ObjTypeDO:
      if (const auto value = ByteOfText(text)) SubTypeUp = *value;
      return;
    // Assigning the whole byte also clears an old time tag; breaking out instead of returning
    // leads on to the suffix test, which only DI and AI reach.
    case ObjTypeDI: SubTypeUp = code == "DB" || upper == "DOUBLE" ? 1 : 0; break;
    case ObjTypeAI:
      if (code == "FP")
        SubTypeUp = 1;
      else if (code == "SP")
        SubTypeUp = 2;
      else if (upper == "FLOATING POINT")
        SubTypeUp = 1;
      else if (upper == "STEP POSITION")
        SubTypeUp = 2;
      else
        SubTypeUp = 0;
      break;
    default: return;
  }
  // "FP STime" leaves " STime" here and gives 0x01 | 0x20 = 0x21 for an AI; a long name leaves a
  // rest that matches no suffix, so its tag stays 0.
  const std::string_view suffix = After(text, 2);
  if (suffix == " STime")
    SubTypeUp |= 0x20;
  else if (suffix == " LTime")
    SubTypeUp |= 0x40;
  else if (suffix == " NTime/STime")
    SubTypeUp |= 0x60;
  else if (suffix == " NTime/LTime")
    SubTypeUp |= 0x80;
}

int Objekt::PortProtocol() const { return Device ? Device->GetPortProtocol() : -1; }
int Objekt::PortNumber() const { return Device ? Device->PortNr : -1; }
uint8_t Objekt::OwnerModelType() const { return Owner ? Owner->GetModelType() : ModelNone; }

std::string Objekt::GetSpaCategoryText() {
  // Asking for the text can change the object: a byte that is no category letter is replaced by
  // 'I' for good.
  if (!IsSpaCategoryLetter(static_cast<char>(SubTypeDown))) SubTypeDown = 'I';
  return std::string(1, static_cast<char>(SubTypeDown));
}

std::string Objekt::GetSubTypeDownText() {
  const int p = PortProtocol();
  if (PortNumber() == InternalPortNr) {
    if (ObjType == ObjTypeDO && (SubTypeDown >> 2) == 1) return "LED";
    if (ObjType == ObjTypeAI && (OwnerModelType() == ModelQBKC || OwnerModelType() == ModelQBK0)) {
      if (SubTypeDown == 0) return "0";
      if (SubTypeDown == 3) return "temp";
      return {};
    }
  }
  if (p == ProtocolSpaBusMaster) return GetSpaCategoryText();
  if (ObjType == ObjTypeAI && (p == ProtocolModbusSlave || p == ProtocolModbusMaster)) {
    // An index outside the table is set to 0 in the object itself, not just in the text.
    if (SubTypeDown > 7) SubTypeDown = 0;
    return std::string(ModbusEncodingCodes[SubTypeDown]);
  }
  const bool iec = p == ProtocolIecSlave || p == ProtocolIecMaster || p == Protocol61850Master;
  if (ObjType == ObjTypeDI && iec) {
    if (SubTypeDown > 1) SubTypeDown = 0;
    return std::string(DiFallbackNames[SubTypeDown]);
  }
  if ((ObjType == ObjTypeDO || ObjType == ObjTypeAO) && (iec || p == ProtocolModbusMaster)) {
    // Bit 1 selects the execution suffix. For AO, bits 2 and 0 form the index, so 6 gives code 2
    // with suffix 1.
    const std::string_view execution = ExecModeSuffixes[(SubTypeDown >> 1) & 1];
    const std::string_view code = ObjType == ObjTypeDO
                                      ? DoSubTypeDownCodes[SubTypeDown & 1]
                                      : AoSubTypeDownCodes[((SubTypeDown >> 2) & 1) * 2 + (SubTypeDown & 1)];
    return std::string(code) + std::string(execution);
  }
  return std::to_string(SubTypeDown);
}

void Objekt::SetSubTypeDownText(std::string_view text) {
  const int p = PortProtocol();
  if (PortNumber() == InternalPortNr) {
    if (text == "LED") {
      SubTypeDown = 4;
      return;
    }
    if (text == "temp") {
      SubTypeDown = 3;
      return;
    }
  }
  if (p == ProtocolSpaBusMaster) {
    SubTypeDown = static_cast<uint8_t>(!text.empty() && IsSpaCategoryLetter(text[0]) ? text[0] : 'O');
    return;
  }
  if (ObjType == ObjTypeAI && p == ProtocolModbusMaster) {
    for (int i = ModbusEncodingCodes.First(); i <= ModbusEncodingCodes.Last(); ++i) {
      if (text == ModbusEncodingCodes[i]) {
        SubTypeDown = static_cast<uint8_t>(i);
        return;
      }
    }
    SubTypeDown = FirstTwo(text) == "FP" ? 1 : FirstTwo(text) == "IT" ? 2 : 0;
    return;
  }
  const bool iec = p == ProtocolIecSlave || p == ProtocolIecMaster || p == Protocol61850Master;
  if (ObjType == ObjTypeDI && iec) {
    if (text == "Fallback")
      SubTypeDown = 1;
    else if (text == "Normal")
      SubTypeDown = 0;
    else
      SubTypeDown = ByteOfText(text).value_or(0);
    return;
  }
  if ((ObjType == ObjTypeDO || ObjType == ObjTypeAO) && (iec || p == ProtocolModbusMaster)) {
    uint8_t value = 0;
    std::string_view execution;
    if (ObjType == ObjTypeDO) {
      value = FirstTwo(text) == "DB" ? 1 : 0;
      // The suffix begins after a two-letter code for DO and after a one-letter code for AO, so
      // the two must be cut at different places.
      execution = After(text, 2);
    } else {
      const char code = text.empty() ? '\0' : text[0];
      // 'F' with the second suffix ends up as 4 | 2 = 6, the value that GetSubTypeDownText splits
      // again.
      value = code == 'S' ? 1 : code == 'F' ? 4 : 0;
      execution = After(text, 1);
    }
    if (execution == ExecModeSuffixes[1]) value |= 2;
    SubTypeDown = value;
    return;
  }
  SubTypeDown = ByteOfText(text).value_or(0);
}

uint16_t Objekt::GetForbPortsMask() {
  return GetGeneration() == 5 ? ForbPorts.GetPortMask() : ForbPorts.GetPortTriple();
}

void Objekt::SetForbPortsMask(uint16_t mask) { SetForbPortsMaskFor(7, mask); }

void Objekt::SetForbPortsMaskFor(int code, uint16_t mask) {
  // Code 7 means the object's own generation, 0 forces the mask form and any other code the triple
  // form.
  const int form = code == 7 ? GetGeneration() : code == 0 ? 5 : 6;
  if (form == 5)
    ForbPorts.SetPortMask(mask);
  else
    ForbPorts.SetPortTriple(mask);
}

std::string Objekt::GetForbPortsText() {
  return GetGeneration() == 5 ? ForbPorts.GetPortMaskBits() : ForbPorts.GetDisplayText();
}

TextOutcome Objekt::SetForbPortsBits(std::string_view text) { return ForbPorts.SetPortMaskBits(text); }

uint32_t Objekt::GetComposedAddress() const {
  // For an AI with Index 2 the kind grows by 204 before it is moved above the low 16 bits, where
  // ICode and FnCode go.
  const uint32_t kind = ObjType + (ObjType == ObjTypeAI ? uint32_t{Index} * 102 : 0);
  return (kind << 16) | (uint32_t{ICode} << 8) | FnCode;
}

int Objekt::GetGeneration() {
  // The value is cached, so after the owner is dropped the generation last read still answers,
  // until initDef sets 5.
  if (Owner) Generation = Owner->GetGeneration();
  return Generation;
}

bool Objekt::IsDeviceObjectInUse() const { return Number == 0 && Device && Device->BuiltInActive; }

// ---------------------------------------------------------------------------

ObjektFrm::ObjektFrm() { InitFormulaDefaults(); }

// Shared by the constructor and initDef; the constructor needs this part alone, because the base
// constructor has already reset the rest.
void ObjektFrm::InitFormulaDefaults() {
  Module = 0;
  LedNr = 0;
  FormulaValid = 1;
  Formula.clear();
  ExecutionCount = 0;
  Delay = 0;
  DelayInMinutes = 0;
  DenyDO = 0;
  BlinkLED = 0;
  EnableFirstEvent = 0;
  CompiledLength = 0;
}

void ObjektFrm::initDef() {
  Objekt::initDef();
  InitFormulaDefaults();
}

void ObjektFrm::CopyObj(const Objekt& source) {
  Objekt::CopyObj(source);
  const auto* formula = dynamic_cast<const ObjektFrm*>(&source);
  // A source that is no formula object supplies the common fields, and the formula part stays as
  // it was.
  if (!formula) return;
  Module = formula->Module;
  LedNr = formula->LedNr;
  Formula = formula->Formula;
  ExecutionCount = formula->ExecutionCount;
  Delay = formula->Delay;
  DelayInMinutes = formula->DelayInMinutes;
  DenyDO = formula->DenyDO;
  BlinkLED = formula->BlinkLED;
  EnableFirstEvent = formula->EnableFirstEvent;
}

// Clamping before the cast matters: 256 ends as 3, where a bare cast would make it 0.
void ObjektFrm::SetExecutionCount(int count) { ExecutionCount = static_cast<uint8_t>(std::clamp(count, 0, 3)); }

void ObjektFrm::GetReferencedObjects(std::vector<int32_t>& list) const {
  // Ordered by their texts, as the formula editor has always listed them.
  std::map<std::string, int32_t> by_text;
  // The map drops repeats and sorts as text: "@9+@10+@9" appends 10 and then 9 to the list, which
  // is not cleared first.
  ForEachReference(Formula, [&](int32_t n) { by_text.emplace(std::to_string(n), n); });
  for (const auto& [text, n] : by_text) list.push_back(n);
}

bool ObjektFrm::ReferencesObject(int32_t n) const {
  bool found = false;
  // Whole numbers are compared, so object 1 is not found in "@12", where a plain text search would
  // find it.
  ForEachReference(Formula, [&](int32_t reference) { found = found || reference == n; });
  return found;
}

// ---------------------------------------------------------------------------

ObjektFilters::ObjektFilters() { InitFilterDefaults(); }

void ObjektFilters::InitFilterDefaults() {
  // Clearing comes first so that fields not named below do not keep old values.
  DIFilter = {};
  DIFilter.TolPhase = 5;
  DIFilter.BounceCnt = 5;
  DIFilter.LockDownMult = 1;
  DIFilter.InTolPhase = 5;
  DIFilter.FilBasePer = 500;
  DIFilter.CntImpCnt = 0;
  AIFilter = {};
  DOFilter.PulseLen = 1500;
  DOFilter.PulseCount = 1;
  FiltersEnabled = 1;
}

void ObjektFilters::initDef() {
  Objekt::initDef();
  InitFilterDefaults();
}

void ObjektFilters::CopyObj(const Objekt& source) {
  Objekt::CopyObj(source);
  const auto* filters = dynamic_cast<const ObjektFilters*>(&source);
  if (!filters) return;
  DIFilter.Assign(filters->DIFilter);
  DOFilter.Assign(filters->DOFilter);
  AIFilter.Assign(filters->AIFilter);
}

uint32_t ObjektFilters::GetAIFilter() const { return AIFilter.AvgPer | (uint32_t{AIFilter.ZeroZone} << 16); }

void ObjektFilters::SetAIFilter(uint32_t packed) {
  // Bits 24-31 of the packed value are ignored; 0x00050064 gives AvgPer 100 and ZeroZone 5.
  AIFilter.AvgPer = static_cast<uint16_t>(packed & 0xFFFF);
  AIFilter.ZeroZone = static_cast<uint8_t>((packed >> 16) & 0xFF);
}

void ObjektFilters::GetDIFilter(TDIFilterRecord& record) const {
  record[0] = DIFilter.TolPhase;
  record[1] = 0;
  // The 16-bit fields go low byte first: FilBasePer 500 is 0x01F4 and fills bytes 4 and 5 with
  // 0xF4 and 0x01.
  record[2] = static_cast<uint8_t>(DIFilter.InTolPhase & 0xFF);
  record[3] = static_cast<uint8_t>(DIFilter.InTolPhase >> 8);
  record[4] = static_cast<uint8_t>(DIFilter.FilBasePer & 0xFF);
  record[5] = static_cast<uint8_t>(DIFilter.FilBasePer >> 8);
  record[6] = DIFilter.LockDownMult;
  record[7] = DIFilter.BounceCnt;
  record[8] = static_cast<uint8_t>(DIFilter.CntImpCnt & 0xFF);
  record[9] = static_cast<uint8_t>(DIFilter.CntImpCnt >> 8);
}

void ObjektFilters::SetDIFilter(const TDIFilterRecord& record) {
  // Byte 1 has no field behind it: GetDIFilter writes it as 0 and it is skipped here.
  DIFilter.TolPhase = record[0];
  DIFilter.InTolPhase = static_cast<uint16_t>(record[2] | (record[3] << 8));
  DIFilter.FilBasePer = static_cast<uint16_t>(record[4] | (record[5] << 8));
  DIFilter.LockDownMult = record[6];
  DIFilter.BounceCnt = record[7];
  DIFilter.CntImpCnt = static_cast<uint16_t>(record[8] | (record[9] << 8));
}

}  // namespace setup
