#pragma once
// The configuration of one gateway as the configurator edits it: up to 256
// ports and 256 devices in order, each device owning its objects; the
// formula objects (the objects of an internal formula device); the five
// built-in Lyv I/O devices; the built-in QBK GPRS modem and I/O module; the
// templates that new items are copied from; the counter that shows a
// duplicated upper address the moment it appears; and the change events
// through which the front end keeps its grids in step.
//
// The file readers fill it through the silent inserts; the front end edits
// it through the others and listens. Positions are 0-based here and shown
// 1-based.
//
// What never happens:
//  - a getter answers null for an index: an index out of range gives a
//    fixed template (GetFormulaFrm and GetSpecialObject answer null);
//  - a list passes 256 ports or devices: an insert is cut to the free room;
//  - an insert changes a template: a name, a port, a communication mode or
//    limits given to new items are given to those items only;
//  - an event handler's exception leaves the configuration: it is logged
//    and the operation goes on;
//  - the first object of a device is removed by RemoveObjects.
// Port index 102 always names the internal port.
//
// Change kinds of OnChange and OnBeforeChange: 0 everything, 7 ports, 8
// devices, 9 objects of a device, 10 formula objects. Every removal first
// asks OnBeforeChange, which may refuse it. BeginUpdate/EndUpdate hold both
// back and end with one kind-0 event. NoChangeEvent (no events) and
// NoConfirm (no questions) hold for the next operation only.
//
// Templates and the factory defaults belong to the configuration (their
// owner is it) but count no upper address: only the objects of devices,
// formulas and built-in devices do.
//
// GUI thread only.
//
// Other pieces of the setup name some members differently: `LyvPanels` (or
// the Lyv IO mode flags) is LyvAdditionalInfo; `PlcProjectLines` is the
// PlcProjectText of the application's configuration, which derives from
// this one; the formula objects' count and access are FormulaCount,
// GetFormula and GetFormulaFrm in every piece. Some pieces list the
// arguments in another order: InsertDevices, InsertDevicesFrom, InsertObjects
// and InsertObjectsLike with the count before the position (and
// InsertObjectsLike's source object last), OnBeforeChange with Allow second.
// The order here is the one below: position, then count; Allow last.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/count_class.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/iec61850_manager.h"
#include "setup/model/modem_config.h"
#include "setup/model/objekt.h"
#include "setup/model/owning_lists.h"
#include "setup/model/port.h"
#include "setup/model/setup_cdata.h"

namespace setup {

class TQBKGPRSData;
class TQBKioData;
class TIntegerRange;

// Change kinds.
inline constexpr int ChangeAll = 0;
inline constexpr int ChangePorts = 7;
inline constexpr int ChangeDevices = 8;
inline constexpr int ChangeObjects = 9;
inline constexpr int ChangeFormulas = 10;

inline constexpr int MaxPorts = 256;
inline constexpr int MaxDevices = 256;
// The objects of one device that the setup files keep.
inline constexpr int MaxDeviceObjects = 4096;
// The upper addresses NewObjectTemplate hands out start above this.
inline constexpr int32_t FirstNewObjAddrUp = 65000;

class TGWSetupBaseData : public TGWSetupCData {
 public:
  using ChangeHandler = std::function<void(TGWSetupBaseData* sender, int kind, int a, int b)>;
  using BeforeChangeHandler =
      std::function<void(TGWSetupBaseData* sender, int kind, int index, int count, bool& allow)>;
  using ResetHandler = std::function<void(TGWSetupBaseData* sender)>;
  using FormulaCheckHandler =
      std::function<void(ObjektFrm* formula, std::string_view status, std::string_view message)>;

  // Every part with its defaults, the built-in QBK pair of the own
  // product settings. Neither InitTemplates nor ResetConfiguration runs:
  // the configuration that derives from this one runs both.
  TGWSetupBaseData();
  ~TGWSetupBaseData() override;

  // None while a reset frees every counted object: the counter is then
  // emptied whole, not one address at a time.
  TCountClass* GetAddrCounter() override { return FreeingCountedObjects ? nullptr : &ObjAddrCounter; }
  // The default source of the configuration's SCL files.
  XmlFileFilter* DefaultXmlFilter() override { return Iec61850.GetFilter(); }
  void SetPortObjectsTimeTag(const Port& port, uint8_t type) override;

  // --- Resets (virtual, in this order) ---

  // The factory defaults and the templates again; empties the lists.
  virtual void InitTemplates();
  // An empty configuration of the current model: OnReset first, the lists
  // emptied, the counter cleared, the general settings from their default
  // (keeping the setup-version handler), the five built-in Lyv devices and
  // the built-in QBK pair made again, the modem record zeroed. No change
  // event: the caller refreshes.
  virtual void ResetConfiguration();
  // Adopts the I/O module that a loaded file brought (see TSpecialPort below).
  virtual void BindIoModule();

  // --- Templates ---

  // The stored template; an index out of range gives the out-of-range one.
  Device* DeviceTemplate(int i) const;
  Objekt* ObjectTemplate(int i) const;
  Port* PortTemplate(int i) const;
  // Copies the settings (not the objects), the object, the port (when
  // given) into the slot; nothing for an index out of range.
  void SetDeviceTemplate(int i, const Device& device);
  void SetObjectTemplate(int i, const Objekt& object);
  void SetPortTemplate(int i, const Port* port);
  // Object template 0 with the next upper address above 65000 (and above
  // LastObjAddrUp), which becomes LastObjAddrUp. The template counts no
  // address; the copies made from it do.
  Objekt* NewObjectTemplate();

  // --- Access ---

  int PortCount() const { return Ports.Count(); }
  int DeviceCount() const { return Devices.Count(); }
  int FormulaCount() const { return FormulaDevice->ObjectCount(); }
  // The objects of all devices (not the formulas).
  int ObjectCount() const;
  Port* GetPort(int i) const override;
  Device* GetDevice(int i) const override;
  Objekt* GetObject(int dev, int obj) const;
  Objekt* GetFormula(int i) const;
  ObjektFrm* GetFormulaFrm(int i) const;  // null out of range
  // Object i of built-in Lyv device d (0..3); null out of range.
  Objekt* GetSpecialObject(int d, int i) const;
  // Object i of the fifth built-in device; null out of range.
  Objekt* GetSpecialDevice4Object(int i) const;
  // The first port with an odd (master) protocol code, else 102.
  int FirstMasterPort() const;
  Port* FindPortByMode(uint8_t mode) const;
  // SMS ports (protocol 26) with a phone number.
  int SmsPortCount() const;
  int WebServerPortCount() const;

  // The listening TCP ports the firewall opens, "iface;5;address;port;
  // service;" lines, sorted, once each, CR LF.
  static std::string GetServerPortList(const TGWSetupBaseData& setup_data);

  // Port mirroring: the groups of General.PortMirroring hold 1-based port
  // numbers; these take and give 0-based port indexes.
  int MirrorGroupIndex(int i) const;
  TIntegerRange* MirrorGroup(int i) const;
  int MirrorGroupFirst(int i) const;
  // The port whose settings port i follows: the first of its group, or i.
  int MirrorMasterPort(int i) const;

  // --- Editing ---

  // A source index out of range means no source. Without a source a new
  // port is a copy of the model's port template, named "Port" and its
  // number; a new device a copy of device template 0 on the first master
  // port, named "Device" and its number, with one object whose upper
  // address is new. Each returns the last item made, null for none.
  Port* InsertPorts(int src_index, int pos, int count);
  Port* InsertPortsFrom(const Port* src, int pos, int count);
  Port* InsertPortsSilent(const Port* src, int pos, int count);
  Device* InsertDevices(int src_index, bool copy_objects, int pos, int count);
  Device* InsertDevicesFrom(const Device* src, bool copy_objects, int pos, int count);
  Device* InsertDevicesSilent(const Device* src, bool copy_objects, int pos, int count);
  // Nothing for a device index out of range (and so with no devices).
  Objekt* InsertObjects(int dev_index, const Objekt* src, int pos, int count);
  Objekt* InsertObjectsLike(int dev_index, int src_dev, int src_obj, int pos, int count);
  Objekt* InsertObjectsSilent(int dev_index, const Objekt* src, int pos, int count);
  // Without a source, copies of object template 0 with upper address 0
  // (and on a SPA-Bus port the limits coded "A").
  Objekt* InsertDeviceObjects(Device* device, const Objekt* src, int pos, int count);
  Objekt* InsertDeviceObjectsSilent(Device* device, const Objekt* src, int pos, int count);
  Objekt* InsertFormulas(int src_index, int pos, int count);
  Objekt* InsertFormulasFrom(const Objekt* src, int pos, int count);
  Objekt* InsertFormulasSilent(const Objekt* src, int pos, int count);

  // Each answers how many went: 0 when refused or when count is below 1.
  int RemovePorts(int index, int count);
  int RemoveDevices(int index, int count);
  int RemoveFormulas(int index, int count);
  int RemoveObjects(int dev_index, int index, int count);
  void ClearPorts();
  void ClearDevices();
  void ClearDevicesSilent();
  // Also zeroes the compiled formula length of the image header.
  void ClearFormulas();
  void ClearFormulasSilent();

  // --- Notification ---

  void BeginUpdate() { ++UpdateCount; }
  // The last one fires kind 0 (also when there was no BeginUpdate).
  void EndUpdate();
  void SetSilent() { NoChangeEvent = NoConfirm = true; }
  void SetNoConfirm() { NoConfirm = true; }
  void SetOnChange(ChangeHandler handler) { OnChange = std::move(handler); }
  void SetOnBeforeChange(BeforeChangeHandler handler) { OnBeforeChange = std::move(handler); }
  void SetOnReset(ResetHandler handler) { OnReset = std::move(handler); }
  void SetOnFormulaCheck(FormulaCheckHandler handler) { OnFormulaCheck = std::move(handler); }

  // --- The built-in QBK pair (TSpecialPort below) ---

  // Puts the modem's port and device into the lists for a save: models 5
  // and 6 with General.HasGprsModem only. True when something was added.
  bool AddGprsModem();
  // The same for the I/O module, when the product has a QBK I/O option.
  bool AddIoModule();
  // Adopts the modem a loaded file brought (models 5 and 6).
  void BindGprsModem();
  // After a load (models 5 and 6): binds as asked, then takes both pairs
  // out of the lists again, freeing what the file brought.
  void BindSpecials(bool bind_gprs, bool bind_io);
  void RemoveSpecials();
  // Enables every I/O module input but the second of a double-point pair.
  // True when the product has the QBK I/O.
  bool MarkIoPairs();

  // --- Fields ---

  // The counter first, so that it outlives every object counted in it.
  TCountClass ObjAddrCounter;
  bool FreeingCountedObjects = false;
  int32_t UpdateCount = 0;
  // [0] new devices, [1] answered for a device index out of range.
  std::array<std::unique_ptr<Device>, 2> DeviceTemplates;
  // [0] new device objects, [1] new formula objects, [2] the built-in
  // devices' objects, [3] answered for an object index out of range.
  std::array<std::unique_ptr<Objekt>, 4> ObjectTemplates;
  // [0] new ports, [1]..[5] by port kind ([2] web server, [3] ModBus TCP,
  // [4] IEC 104 server and the QBK items, [5] the TCP/IP form of [4]), [6]
  // answered for a port index out of range.
  std::array<std::unique_ptr<Port>, 7> PortTemplates;
  std::unique_ptr<Objekt> DefaultObject;
  std::unique_ptr<ObjektFrm> DefaultFormula;
  std::unique_ptr<Port> DefaultPort;
  std::unique_ptr<TGeneralConf> DefaultGeneral;
  T61850Manager Iec61850;  // a reset keeps it
  std::unique_ptr<TGeneralConf> General;
  // The internal device whose objects are the formula objects (port 102).
  std::unique_ptr<Device> FormulaDevice;
  // The port answered for index 102.
  std::unique_ptr<Port> InternalPort;
  TGWPortList Ports;
  TGWDeviceList Devices;
  // The five built-in Lyv I/O devices: four of 20 objects, one of 11.
  TGWDeviceList SpecialDevices;
  // The 20 objects of built-in device 0, then the 11 of device 4.
  TGWObjektLyvList LyvObjects;
  // Up to 8 inputs, then up to 3 outputs of the QBK I/O module.
  TGWObjektLyvList IoModuleObjects;
  std::unique_ptr<TQBKGPRSData> GprsModem;
  std::unique_ptr<TQBKioData> IoModule;
  int32_t LastObjAddrUp = 0;
  bool NoChangeEvent = false;
  bool NoConfirm = false;
  ChangeHandler OnChange;
  BeforeChangeHandler OnBeforeChange;
  ResetHandler OnReset;
  FormulaCheckHandler OnFormulaCheck;
  // The Lyv LED and button panels: flags 0..3 fitted, 4..7 their negations.
  std::array<uint8_t, 8> LyvAdditionalInfo{};
  TModemConfig ModemConfig;

 protected:
  // Whether handlers may be called: not while updating, nor for a set
  // one-shot flag.
  bool CanNotify(bool flag) const { return UpdateCount <= 0 && !flag; }
  // Asks OnBeforeChange; true unless it refused.
  bool ConfirmChange(int kind, int index, int count);
  void DoChange(int kind, int a, int b);
  void Changed(int kind, int a, int b);
  void DoReset();
  void ClearSilentFlags() { NoChangeEvent = NoConfirm = false; }

 private:
  friend class TSpecialPort;

  // Sets NoChangeEvent for one call and clears it after, also when the
  // call throws.
  class SilentCall;

  void PortListNotify(Port* port, TListAction action);
  void DeviceListNotify(Device* device, TListAction action);
  void RenumberPorts(int from);
  void RenumberDevices(int from);
  Device* MakeLyvDevice(int objects);
  bool HasQbkModel() const;
};

// "iface=ports" lines of the configuration's TCP/IP ports, 1-based port
// numbers as a range text: the interface map of the device's Linux
// configuration.
std::string PortInterfaceMap(const TGWSetupBaseData& setup_data);

// ---------------------------------------------------------------------------
// The built-in GPRS modem and I/O module of the QBK models. A device's
// files write each of them as an ordinary port with one device; the
// configurator keeps them out of the port and device lists, so that nobody
// deletes or renumbers them. A TSpecialPort holds one such pair, its own
// port and its own device:
//
//  - for a save the pair goes into the lists (Add) and comes out after it
//    (Remove);
//  - after a load the port and device the file brought are recognised, the
//    pair adopts them (Bind, SetActivePort), their objects are copied onto
//    its own, and Remove frees what the file brought.
//
// Outside those two moments the pair is out of the lists, its device on
// the internal port 102.
//
// The I/O module's own device holds the status object "QBKIO status" at 0,
// then the inputs, the outputs and the extras:
//
//   IoKind     inputs  outputs  extras   outputs' lower addresses
//   5          8       0        1 (AI)   -
//   6          8       3        0        101, 102, 103
//   7          16      6        0        101..106
//   4, other   8       3        0        11, 13, 15 (4) or 101..103
//
// A loaded module output binds back onto the output its lower address
// names (101 is output 0), so a configuration saved from the defaults
// loads onto the same outputs.
//
// The pairs and the configuration are one piece: the configuration owns
// and rebuilds its pairs and tells them of every port or device its lists
// free, and a pair goes into and out of the configuration's lists and is
// built from its templates.

inline constexpr uint8_t SpecialKindPlain = 255;
inline constexpr uint8_t SpecialKindGprsModem = 5;
inline constexpr uint8_t SpecialKindIoModule = 6;

class TSpecialPort {
 public:
  // The own port a copy of port template 0, the own device of device
  // template 0, both owned by the configuration and active.
  explicit TSpecialPort(TGWSetupBaseData& setup_data);
  virtual ~TSpecialPort();
  TSpecialPort(const TSpecialPort&) = delete;
  TSpecialPort& operator=(const TSpecialPort&) = delete;

  // The own device's objects.
  TGWObjektList& Objects() const { return OwnDevice->Objects; }

  // Appends the own port and the own device where they are missing and
  // puts the device on the port's position. Refused, with a log line and
  // nothing added, when a list is full or the port would land on 102 or
  // beyond a byte. True when something was added.
  bool Add();
  // Takes the active pair out of the lists, frees an adopted port and
  // device, and falls back to the own pair on port 102.
  void Remove();
  // Adopts a loaded device and copies its objects onto the own ones:
  // digital inputs onto the own inputs from object 0, then digital outputs
  // onto the own outputs; what does not fit is left. Nothing for null or
  // the own device.
  virtual void Bind(Device* device);
  // Adopts a loaded port; nothing for null or the own port.
  void SetActivePort(Port* port);

  TGWSetupBaseData* Owner;
  std::unique_ptr<SpecialPrt> OwnPort;
  Port* ActivePort = nullptr;
  std::unique_ptr<SpecialDev> OwnDevice;
  Device* ActiveDevice = nullptr;
  uint8_t Kind = SpecialKindPlain;

 protected:
  // The own port becomes a copy of the port template, the own device takes
  // the settings of device template 0 and loses its objects; both owned by
  // the configuration, out of the lists and active again.
  void RebuildOwnPair(int port_template);

 private:
  friend class TGWSetupBaseData;
  // An adopted item that a list freed is forgotten, so that nothing is
  // freed twice or read after.
  void ItemGone(const Port* port);
  void ItemGone(const Device* device);
};

class TQBKGPRSData : public TSpecialPort {
 public:
  explicit TQBKGPRSData(TGWSetupBaseData& setup_data);

  // Port template 4 as a "GPRS modem" port (protocol 17), the device on
  // port 102 with the one status object "GPRS modem status".
  void BuildDefaults();
};

class TQBKioData : public TSpecialPort {
 public:
  explicit TQBKioData(TGWSetupBaseData& setup_data);

  // The serial IEC master port "QBKIO" and its device at link and ASDU
  // address 77, with the status object, inputs, outputs and extras of the
  // product's IoKind (table above).
  void BuildDefaults();

  // Null for an index below 0 or not below the count.
  Objekt* GetInput(int i) const;
  Objekt* GetOutput(int i) const;
  Objekt* GetExtra(int i) const;
  // Copies the object onto the input or output; nothing out of range.
  void SetInput(int i, const Objekt& object);
  void SetOutput(int i, const Objekt& object);

  // Adopts a loaded module device: its object 0 onto the status object,
  // a DI at lower address 1..InputCount onto that input, a DO at 101 up to
  // 100 + OutputCount onto that output, anything else onto the next extra
  // while extras remain.
  void Bind(Device* device) override;

  int32_t FirstOutput = 0;  // object index of the first output
  int32_t FirstExtra = 0;   // object index of the first extra object
  int32_t InputCount = 0;
  int32_t OutputCount = 0;
  int32_t ExtraCount = 0;
};

}  // namespace setup
