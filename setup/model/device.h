#pragma once
// One field device (a protocol peer) behind a port of the configured
// gateway: its link and ASDU addresses with their lengths, its protocol
// variant and options, its time synchronisation and interrogation
// forwarding, its IEC 61850 source and report-control settings, and the
// list of its signal objects.
//
// The device owns its objects. Its list binds each object it takes to the
// configuration and to the device, gives the upper address of each object
// it deletes back to the configuration's counter, and every insertion and
// deletion renumbers the objects from the first position that moved, so
// that a file reader appending one object at a time costs the same for the
// 4,000th object as for the first.
//
// Every device holds one registration of its comment in DeviceCommentNames
// from its making to its end.
//
// Other pieces of the setup name some fields differently: `PortIndex` is
// PortNr, `LinkAddress` is LinkAddr, `AsduAddress` is AsduAddr,
// `ASDUaddrLen` is AsduAddrLen, `ReportControls` is BrcbConf,
// `CreateFirstDataSet` is CreateFirstDataset, `NodeExpanded` is Expanded,
// `NodeRow` is GridRow.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/device_prot_sub_ver.h"
#include "setup/model/objekt.h"
#include "setup/model/owning_lists.h"

namespace setup {

class TGWSetupCData;
class Port;
struct TUniqueString;
struct XmlFileFilter;

// PortNr and BuiltInActive, which its objects read, are those of
// TObjektHolder (objekt.h).
class Device : public TObjektHolder {
 public:
  // The defaults (SetDefaults).
  Device();
  // The parts (sub-version and object list) with every field zero or
  // empty: the start of a copy.
  struct Zeroed {};
  explicit Device(Zeroed);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A device of class T (Device or the built-in SpecialDev) made from its
  // parts and Assign(source); never the defaults, never the objects.
  template <typename T = Device>
  static std::unique_ptr<T> CreateCopy(const Device& source) {
    auto device = std::make_unique<T>(Zeroed{});
    device->Assign(source);
    return device;
  }

  // Every field to its default: address texts "0", time synchronisation
  // and its forwarding off (the stored bytes 1), interval 30, CotLength 1;
  // every other field 0 or empty, no owner. The objects stay.
  void SetDefaults();
  // The owner and every setting, not the objects, GridRow, Spare, the
  // cached port and the ModBus option: the flags through
  // SetSubVersionFlags, the SCL source as the source reads it (its own or
  // its configuration's default), the cause-of-transmission length as the
  // source uses it, the comment through SetComment.
  void Assign(const Device& source);

  // The owner's port at PortNr (never null while there is an owner: an
  // unknown index gives a template port, 102 the internal port), kept as
  // the cached port; without owner the cached port, which may be null.
  Port* GetPort() const;
  // The protocol of that port; -1 without one.
  int GetPortProtocol() const override;
  // 99 without owner; on an "IEC v" port the IEC variant 0..3, on ModBus
  // 7..12, on Sarvo 13..16, each 99 when unknown; 99 on every other port.
  int GetProtocolVariant() const;
  std::string GetProtocolSubVersionText();
  // The length the device uses: CotLength without port, or on an IEC port
  // (protocol 0 or 1) with variant 101UB or 101B; else 1.
  uint8_t GetCotLength() const;

  bool GetInUse() const { return InUse != 0; }
  void SetInUse(bool on) { InUse = on ? 1 : 0; }
  bool GetMinuteTimeSync() const { return NoMinuteTimeSync == 0; }
  void SetMinuteTimeSync(bool on) { NoMinuteTimeSync = on ? 0 : 1; }
  bool GetTimeSyncForward() const { return NoTimeSyncForward == 0; }
  void SetTimeSyncForward(bool on) { NoTimeSyncForward = on ? 0 : 1; }
  int32_t GetTimeSyncInterval() const { return TimeSyncInterval; }
  void SetTimeSyncInterval(int32_t seconds) { TimeSyncInterval = seconds; }
  void SetCotLength(uint8_t length) { CotLength = length; }
  void SetNeedsConfirm(bool on) { NeedsConfirm = on ? 1 : 0; }
  uint16_t GetSubVersionFlags() const { return SubVer.Flags; }
  void SetSubVersionFlags(uint16_t flags) { SubVer.SetFlags(flags); }
  // The device's own source, or its configuration's default one; null
  // without either.
  XmlFileFilter* GetXmlFilter() const;
  void SetXmlFilter(XmlFileFilter* filter) { XmlFilter = filter; }

  // Moves the comment's registration in DeviceCommentNames to the new text.
  void SetComment(std::string_view text);
  const std::string& GetComment() const { return Comment; }

  // The text as entered, and its decimal value (0 when it is none) in the
  // byte, or in 16 bits for the ASDU address.
  void SetLinkAddressText(std::string_view text);
  void SetAsduAddressText(std::string_view text);
  void SetLinkAddress(uint8_t address);
  void SetAsduAddress(uint16_t address);

  int ObjectCount() const { return Objects.Count(); }
  // Objects of the type, over the whole list.
  int CountObjectsOfKind(uint8_t type) const;
  // Objects from position 1 on that the device sends (upper address not 0).
  int CountAddressedObjects() const;

  // n copies of the template, of class Objekt, ObjektFrm or ObjektLyv, at
  // pos (a position outside the list appends), renumbered; the last one
  // made, null for n below 1.
  Objekt* InsertObjects(const Objekt* source, int pos, int n);
  Objekt* InsertFormulaObjects(const Objekt* source, int pos, int n);
  Objekt* InsertLyvObjects(const Objekt* source, int pos, int n);
  // Deletes up to n objects from pos, never one in front of min_pos, and
  // answers how many went. Nothing goes while the device has no more than
  // min_pos objects or n is below 1; a pos outside the list is the last
  // object, one below min_pos is min_pos.
  int DeleteObjects(int pos, int n, int min_pos);
  // The position and count DeleteObjects takes for these arguments; n
  // becomes 0 when nothing would go.
  void ClampDeletion(int& pos, int& n, int min_pos) const;

  // The first object whose upper address (as the device uses it) is addr,
  // for addr of 0 or more; false and null when none.
  bool FindObject(int32_t addr, Objekt*& obj) const;
  // FindObject's answer; obj is the object only when it is a Lyv object,
  // else null.
  bool FindLyvObject(int32_t addr, ObjektLyv*& obj) const;

  // Marks the objects from position 1 on that share their key with another
  // one: on the meter and IEC 61850 masters (protocols 9 and 13) the
  // unique name, elsewhere the lower address. Empty names and address 0
  // never count; the first object is left as it is.
  void MarkDuplicates();
  void MarkDuplicateUniqueNames();
  void MarkDuplicateDownAddresses();

  mutable Port* PortCache = nullptr;  // the port GetPort found last
  std::string LinkAddrText;
  std::string AsduAddrText;
  uint8_t NeedsConfirm = 0;  // object changes wait for the window's Confirm
  TDeviceProtSubVer SubVer;
  uint8_t InUse = 0;
  std::string Comment;
  TUniqueString* CommentEntry = nullptr;  // in DeviceCommentNames
  uint8_t CotLength = 0;                  // as set; GetCotLength is what the device uses
  uint8_t NoMinuteTimeSync = 0;           // inverted: 1 is off
  uint8_t NoTimeSyncForward = 0;          // inverted: 1 is off
  int32_t TimeSyncInterval = 0;           // seconds
  TGWSetupCData* Owner = nullptr;  // the configuration whose lists hold the device
  int32_t Number = 0;  // position in the configuration's list
  uint16_t AsduAddr = 0;
  uint8_t LinkAddr = 0;
  uint8_t AsduAddrLen = 0;  // 1..2 bytes
  uint8_t ObjAddrLen = 0;   // 1..3 bytes
  uint8_t ResetEventHours = 0;
  uint8_t TakeoverValid = 0;
  int32_t SignalBlockingAddr = 0;
  // The object count the last binary image gave this device: its objects
  // are read one record at a time up to it.
  uint16_t ImageObjectCount = 0;
  uint8_t GIForwarding = 0;
  int32_t GridRow = 0;                 // kept by the object grid
  uint8_t Expanded = 0;                // the device's group is open in the object grid
  XmlFileFilter* XmlFilter = nullptr;  // not owned
  std::string BrcbConf;                // report control block lines, in pairs
  uint8_t CreateFirstDataset = 0;
  uint8_t Spare = 0;
  TGWObjektList Objects;

 private:
  template <typename T>
  Objekt* InsertCopies(const Objekt* source, int pos, int n);
  void ObjectListChanged(Objekt* object, TListAction action);
  // Number := position, from `from` to the end.
  void RenumberFrom(int from);
};

// The built-in device of a QBK modem or I/O module; the configuration's
// lists never free it (its TSpecialPort does).
class SpecialDev : public Device {
 public:
  using Device::Device;
};

// The device whose list holds the object; null for none.
inline Device* DeviceOf(const Objekt& object) { return dynamic_cast<Device*>(object.GetDevice()); }

}  // namespace setup
