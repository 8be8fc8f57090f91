#pragma once
// One signal of a device configuration: a digital input (DI), analog input
// (AI), counter (CN), digital output (DO) or analog output (AO) that a
// device delivers under a lower address and the gateway passes on under an
// upper address. Formula objects (ObjektFrm) and the objects of the
// built-in I/O modules with their input filters (ObjektFilters, ObjektLyv)
// extend it. Every grid, setup file format and import reads and writes
// these fields.
//
// The configuration counts how many objects use each upper address
// (TCountClass), so a duplicate shows the moment it appears; an object
// keeps its registration in step whenever its owner or its upper address
// changes.
//
// Setters never fail: a text that names nothing falls back as each setter
// says. Scaled values are stored in small integers: the limits and the
// second dead band in bytes of half units (truncated), the first dead band
// in hundredths (rounded, halves to even); values beyond what the byte or
// word holds are clamped.
//
// Other pieces of the setup name some fields differently: `ImportMark` is
// Mark, `Marker` is ImageFlag, `InfoNr` is ICode, `ChNr` is ChannelNr,
// `ForbidCalling` is CallingForbidden; of formula objects `RpnCode` and
// `RpnLength` are CompiledCode and CompiledLength, `Mod` is Module, `LedNo`
// and `LedDoNr` are LedNr, `EnableFirstControl` is EnableFirstEvent; of
// filter objects `Enabled` is FiltersEnabled, and the DI filter's
// `TolerantPh`, `IntolerantPh`, `BasePer`, `ChangeCnt`, `LockoutMult`,
// `ImpCnt` are TolPhase, InTolPhase, FilBasePer, BounceCnt, LockDownMult,
// CntImpCnt.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_outcome.h"
#include "setup/model/forbidden_ports.h"

namespace setup {

class TGWSetupCData;
class TCountClass;
struct TIntPair;

// The port index of the configuration's internal port, on which the
// formula device and the built-in devices sit.
inline constexpr uint8_t InternalPortNr = 102;

// The device whose list holds an object, as the object reads it: the port
// it sits on and whether it is a built-in device in use, which decide the
// texts of its lower sub-type. Device (device.h), which holds the objects
// and so sits above them, is the one kind; DeviceOf gives it whole.
class TObjektHolder {
 public:
  virtual ~TObjektHolder() = default;
  // The protocol of the port; -1 without one.
  virtual int GetPortProtocol() const = 0;

  uint8_t PortNr = 0;  // index of the port; InternalPortNr for the internal port
  // Set for every device the configuration inserts and for the built-in
  // QBK I/O device.
  uint8_t BuiltInActive = 0;
};

inline constexpr uint8_t ObjTypeDI = 0;
inline constexpr uint8_t ObjTypeAI = 1;
inline constexpr uint8_t ObjTypeCN = 2;
inline constexpr uint8_t ObjTypeDO = 100;
inline constexpr uint8_t ObjTypeAO = 101;

class TBaseObject {
 public:
  TBaseObject() = default;
  virtual ~TBaseObject() = default;
  TBaseObject(const TBaseObject&) = delete;
  TBaseObject& operator=(const TBaseObject&) = delete;

  virtual void SetOwner(TGWSetupCData* owner) { Owner = owner; }
  // The owner's upper-address counter; null without owner.
  TCountClass* GetAddrCounter() const;

  TGWSetupCData* Owner = nullptr;  // the configuration
};

class Objekt : public TBaseObject {
 public:
  // The defaults. The object must be given its owner before a counter of it
  // is gone; its destruction does not touch the counter.
  Objekt();
  // A new object of the class T: the defaults, then a copy of the source
  // when one is given.
  template <typename T>
  static std::unique_ptr<T> Create(const Objekt* source = nullptr) {
    auto object = std::make_unique<T>();
    if (source) object->CopyObj(*source);
    return object;
  }

  // Unregisters from the old owner's counter and registers with the new
  // one's.
  void SetOwner(TGWSetupCData* owner) override;
  // The upper address the device uses.
  virtual int32_t GetObjAddrUp() const { return ObjAddrUp; }
  // Every field to its default: no owner (and so unregistered), no device,
  // generation 5, every number 0, type DI, no forbidden port, empty texts.
  // Number, OldId and the spare fields keep their values.
  virtual void initDef();
  // Takes the source's owner when it has none; then every field but the
  // device, Number, OldId, Generation and the spare fields.
  virtual void CopyObj(const Objekt& source);

  // Moves this object's use in the counter from the old address to the new
  // one; an object not yet registered only stores it.
  void SetObjAddrUp(int32_t address);
  // Gives this object's use of its upper address back to the counter and
  // counts no more, keeping the owner: a template hands its address to the
  // copies made from it, which count it; the template itself is no object
  // of the configuration. Setting the owner again counts again.
  void LeaveAddrCounter();
  // Another object of the configuration uses the same upper address.
  bool IsAddrDuplicate() const;
  const TIntPair* GetAddrEntry() const { return AddrEntry; }

  void SetComment(std::string_view text) { Comment = text; }
  const std::string& GetComment() const { return Comment; }
  void SetUniqueName(std::string_view text) { UniqueName = text; }
  const std::string& GetUniqueName() const { return UniqueName; }
  void SetDevice(TObjektHolder* device) { Device = device; }
  TObjektHolder* GetDevice() const { return Device; }
  void SetMark(uint8_t mark) { Mark = mark; }
  uint8_t GetMark() const { return Mark; }
  void SetSubTypeUp(uint8_t value) { SubTypeUp = value; }
  uint8_t GetSubTypeUp() const { return SubTypeUp; }
  void SetObjAddrDown(int32_t address) { ObjAddrDown = address; }
  int32_t GetObjAddrDown() const { return ObjAddrDown; }

  uint8_t GetObjType() const { return ObjType; }
  // A new type resets the dead bands: counters 0 and 0, every other type
  // 2.00 and 2.0. The same type changes nothing.
  void SetObjType(uint8_t type);
  // "DI", "AI", "CN", "DO", "AO", else "-".
  std::string GetObjTypeText() const;
  // One of the five names, trimmed, in any letter case; any other text
  // changes nothing.
  void SetObjTypeText(std::string_view text);

  float GetCritMin() const { return CritMin / 2.0f; }
  float GetCritMax() const { return CritMax / 2.0f; }
  float GetDB2() const { return DB2 / 2.0f; }
  float GetDB1() const { return DB1 / 100.0f; }
  // Half units truncated toward zero, clamped to 0..127.5; NaN stores 0.
  void SetCritMin(float value);
  void SetCritMax(float value);
  void SetDB2(float value);
  // Hundredths rounded to the nearest (halves to even), clamped to
  // 0..655.35; NaN stores 0.
  void SetDB1(float value);

  // Bits 0-2 of the upper sub-type.
  uint8_t GetSubType() const { return SubTypeUp & 0x07; }
  void SetSubType(uint8_t sub_type);
  // Bits 5-7 of the upper sub-type: the time-tag kind.
  void SetTimeTag(uint8_t kind);

  // The grids' text of the analog kind: DI "Single", "Double"; AI
  // "Normalized", "Floating Point", "Step Position"; AO "Normalized",
  // "Scaled", "Float"; empty for a value no table names.
  std::string GetAnalogKindText() const;
  // The grids' text, and the CSV writer's in generation 5.
  std::string GetSubTypeUpText();
  // The CSV writer's text in generation 6: the code without time tag.
  std::string GetSubTypeUpText6() const;
  // Sets the whole upper sub-type from a code, a name and a time-tag
  // suffix ("FP LTime"); a DO takes a number 0..255 and keeps its value for
  // any other text; a counter keeps its value.
  void SetSubTypeUpText(std::string_view text);

  // The lower sub-type as the device's port protocol reads it: on the
  // formula device "LED" and "temp", on SPA-Bus the data category letter,
  // on ModBus the encoding, on IEC the DI fallback and the command codes
  // with their execution, elsewhere the number.
  std::string GetSubTypeDownText();
  void SetSubTypeDownText(std::string_view text);
  // The SPA-Bus data category letter; a value that is none reads "I" and
  // is stored as "I".
  std::string GetSpaCategoryText();

  // The forbidden ports as a word: the 10-bit port mask in generation 5,
  // the packed three-port form in generation 6.
  uint16_t GetForbPortsMask();
  void SetForbPortsMask(uint16_t mask);
  // By a form code: 7 the object's own generation, 0 the generation-5
  // mask, any other the generation-6 packed form.
  void SetForbPortsMaskFor(int code, uint16_t mask);
  // Generation 5 the ten-character bit text, generation 6 the display text.
  std::string GetForbPortsText();
  platform::TextOutcome SetForbPortsBits(std::string_view text);
  // A bit text, a text holding "all", or a range text.
  void SetForbPortsAnyText(std::string_view text) { ForbPorts.SetAnyText(text); }
  // Port i + 1 is forbidden.
  bool IsPortForbidden(int i) const { return ForbPorts.Contains(int64_t{i} + 1); }

  // The lower address of an IEC 60870-5-103 object: FnCode in bits 0-7,
  // ICode in bits 8-15, and in bits 16-31 the type, plus Index * 102 for an
  // analog input so that type and index never meet.
  uint32_t GetComposedAddress() const;
  // The owner's generation, refreshed on every read while the object has
  // an owner.
  int GetGeneration();
  // The first object of a built-in device that is in use.
  bool IsDeviceObjectInUse() const;

  // 0 none; 1 added, 2 updated, 3 not found again by an SCL import; 4
  // passed to the PLC program.
  uint8_t Mark = 0;
  TIntPair* AddrEntry = nullptr;  // this object's entry in the counter
  TIntegerRangeForbiddenPorts ForbPorts;  // limits 1..256
  int32_t Generation = 5;
  TObjektHolder* Device = nullptr;  // the device whose list holds the object
  uint8_t ImageFlag = 0;            // bit 15 of the binary image's object word
  uint8_t Duplicate = 0;            // set by the device's duplicate marking
  uint8_t Invert = 0;
  uint8_t ObjType = ObjTypeDI;
  uint8_t FnCode = 0;
  uint8_t ICode = 0;
  uint8_t Index = 0;
  uint8_t SubTypeUp = 0;    // bits 0-2 sub-type, bits 5-7 time-tag kind
  uint8_t SubTypeDown = 0;  // its meaning depends on the port protocol
  uint8_t CritMin = 0;      // half units
  uint8_t CritMax = 0;      // half units
  uint8_t DB2 = 0;          // half units
  uint8_t CallingForbidden = 0;
  uint8_t AnalogGroup = 0;  // 0 none, 1..3 G1..G3
  int32_t ObjAddrUp = 0;
  int32_t ObjAddrDown = 0;  // of a formula object, its DO address
  uint16_t DB1 = 0;         // hundredths
  uint8_t ChannelNr = 0;    // SPA-Bus
  float RawMax = 0;
  float RawMin = 0;
  float ScaleMin = 0;
  float ScaleMax = 0;
  std::string UniqueName;  // the IEC 61850 reference
  std::string Comment;
  uint8_t NoFlags = 0;
  int32_t Spare1 = 0;
  int32_t Spare2 = 0;
  int32_t Number = 0;  // position in its list, from 0
  int32_t Spare3 = 0;
  int32_t OldId = 0;  // read from the device XML, written back when not negative

 private:
  // The protocol code of the device's port, -1 without device.
  int PortProtocol() const;
  int PortNumber() const;
  uint8_t OwnerModelType() const;
};

// One entry of a compiled formula, as the binary device image stores it.
struct TCompiledEntry {
  uint8_t FormulaNr = 0;
  uint8_t Opcode = 0;
  uint8_t OperandKind = 0;  // 0: the operand is an object's upper address
  uint8_t Unused = 0;       // not written
  int32_t Operand = 0;
};
static_assert(sizeof(TCompiledEntry) == 8);

inline constexpr int CompiledCodeCapacity = 4096;

class ObjektFrm : public Objekt {
 public:
  ObjektFrm();

  // The base defaults, then FormulaValid 1 and every formula field 0 or
  // empty.
  void initDef() override;
  // The base copy, then, from a formula object, the formula settings; not
  // FormulaValid and not the compiled code.
  void CopyObj(const Objekt& source) override;

  bool GetBlinkLED() const { return BlinkLED != 0; }
  void SetBlinkLED(bool on) { BlinkLED = on ? 1 : 0; }
  uint8_t GetExecutionCount() const { return ExecutionCount; }
  // Above 3 stores 3 (infinity).
  void SetExecutionCount(int count);
  bool GetDelayInMinutes() const { return DelayInMinutes == 1; }
  void SetDelayInMinutes(bool minutes) { DelayInMinutes = minutes ? 1 : 0; }

  // The object numbers the formula refers to ("@12"), once each, appended
  // in the order of their texts (10 before 2). A number that does not fit
  // 32 bits refers to nothing.
  void GetReferencedObjects(std::vector<int32_t>& list) const;
  // Some "@" of the formula is followed by exactly the digits of n.
  bool ReferencesObject(int32_t n) const;

  uint8_t Module = 0;  // of the alarm LED, FormulaModuleNames
  uint8_t LedNr = 0;   // LED or DO number
  uint8_t FormulaValid = 1;
  std::string Formula;  // objects referred to as @n
  uint8_t ExecutionCount = 0;  // 0..3: "-", "1", "5", "Infinity"
  uint8_t Delay = 0;           // tenths of a second, or minutes
  uint8_t DelayInMinutes = 0;
  int32_t DenyDO = 0;
  uint8_t BlinkLED = 0;
  uint8_t EnableFirstEvent = 0;
  uint16_t CompiledLength = 0;
  std::array<TCompiledEntry, CompiledCodeCapacity> CompiledCode{};

 private:
  void InitFormulaDefaults();
};

struct FilterDIClass {
  uint16_t InTolPhase = 0;
  uint16_t FilBasePer = 0;
  uint16_t CntImpCnt = 0;
  uint8_t TolPhase = 0;
  uint8_t BounceCnt = 0;
  uint8_t LockDownMult = 0;

  void Assign(const FilterDIClass& source) { *this = source; }
  friend bool operator==(const FilterDIClass&, const FilterDIClass&) = default;
};

struct FilterAIClass {
  uint16_t AvgPer = 0;
  uint8_t ZeroZone = 0;

  void Assign(const FilterAIClass& source) { *this = source; }
};

struct FilterDOClass {
  uint16_t PulseLen = 0;  // ms
  uint16_t PulseCount = 0;

  void Assign(const FilterDOClass& source) { *this = source; }
};

// The 10-byte DI filter record of the binary image: TolPhase, a spare
// byte, InTolPhase, FilBasePer, LockDownMult, BounceCnt, CntImpCnt, the
// words little-endian.
using TDIFilterRecord = std::array<uint8_t, 10>;

class ObjektFilters : public Objekt {
 public:
  ObjektFilters();

  // The base defaults, then the filter defaults and the filters enabled.
  void initDef() override;
  // The base copy, then, from a filter object, its filters; not whether
  // they are enabled.
  void CopyObj(const Objekt& source) override;
  // 0 while the filters are disabled: the device does not use the object.
  int32_t GetObjAddrUp() const override { return FiltersEnabled ? ObjAddrUp : 0; }

  // Bits 0-15 AvgPer, bits 16-23 ZeroZone, bits 24-31 zero.
  uint32_t GetAIFilter() const;
  void SetAIFilter(uint32_t packed);
  // The spare byte is written 0 and not read.
  void GetDIFilter(TDIFilterRecord& record) const;
  void SetDIFilter(const TDIFilterRecord& record);
  uint16_t GetPulseLength() const { return DOFilter.PulseLen; }
  void SetPulseLength(uint16_t ms) { DOFilter.PulseLen = ms; }

  FilterAIClass AIFilter;
  FilterDIClass DIFilter;
  FilterDOClass DOFilter;
  uint8_t FiltersEnabled = 1;

 private:
  void InitFilterDefaults();
};

// The objects of the Lyv I/O modules; the type alone tells them apart.
class ObjektLyv : public ObjektFilters {};

}  // namespace setup
