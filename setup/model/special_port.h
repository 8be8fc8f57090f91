#pragma once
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

#include <cstdint>
#include <memory>

#include "setup/model/device.h"
#include "setup/model/port.h"

namespace setup {

class TGWSetupBaseData;
class TGWObjektList;
class Objekt;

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
