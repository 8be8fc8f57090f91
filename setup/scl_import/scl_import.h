#pragma once
// The SCL import into the configuration being edited: one "61850 v" device
// with a port of its own for every IED that no device is bound to yet, and
// the objects of every bound device brought in line with its IED's
// signals. Objects are never deleted here: those that match no signal any
// more are marked (3) for the main window's Confirm, new ones are marked 1
// and matched ones 2.
//
// The main window's grids are frozen while the configuration changes
// (TSclGrids), so that the many change events of a large import give one
// rebuild at the end, also when something goes wrong on the way.

#include <string>
#include <string_view>
#include <vector>

#include "setup/model/scl/scl_registry.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"

namespace setup {

// The port an imported IED is polled on: "61850 v" over "Tcp/Ip Legacy".
inline constexpr uint8_t SclImportProtocol = Protocol61850Master;
inline constexpr uint8_t SclImportCommMode = 3;

// Import marks of objects.
inline constexpr uint8_t ImportMarkAdded = 1;
inline constexpr uint8_t ImportMarkMatched = 2;
inline constexpr uint8_t ImportMarkGone = 3;

// The main window's object, device, formula and port grids.
class TSclGrids {
 public:
  virtual ~TSclGrids() = default;
  virtual void BeginGridsUpdate() = 0;
  // Enables and rebuilds all four grids.
  virtual void EndGridsUpdate() = 0;
};

// The grids frozen for the guard's lifetime (none when there are none).
class TSclGridsFreeze {
 public:
  explicit TSclGridsFreeze(TSclGrids* grids) : grids_(grids) {
    if (grids_) grids_->BeginGridsUpdate();
  }
  ~TSclGridsFreeze() {
    if (grids_) grids_->EndGridsUpdate();
  }
  TSclGridsFreeze(const TSclGridsFreeze&) = delete;
  TSclGridsFreeze& operator=(const TSclGridsFreeze&) = delete;

 private:
  TSclGrids* grids_;
};

// What an import left out, and why.
struct TSclImportCounts {
  // IEDs without a device of their own: the device list is full, or the
  // port list (a device needs a port of its own).
  int IedsWithoutDevice = 0;
  int IedsWithoutPort = 0;
  // Signals without an object: their device holds MaxDeviceObjects.
  int ObjectsWithoutRoom = 0;
  // A line for each IED name that more than one IED of a file bears:
  // neither gets a device, and devices bound to that name keep their
  // objects as they are.
  std::vector<std::string> RepeatedIedNames;

  // One line for each kind left out, in the order above; none when
  // nothing was.
  std::vector<std::string> Texts() const;
};

// The line of a filter whose IED name more than one IED of its file
// bears; "" when only one does.
std::string Repeated_Ied_Name_Text(XmlFileFilter& filter);

class TSclImport {
 public:
  TSclImport(TGWSetupBaseData& data, T61850Manager& registry) : data_(data), registry_(registry) {}

  // Every filter of the registry but the default one, in creation order:
  // the devices bound to it are synchronised, and a device with its own
  // port is made first when none is. A filter whose file is missing or
  // refused, or whose IED name more than one IED of the file bears, is
  // left alone: its devices keep their objects unmarked. An IED for which
  // the configuration has no room left (256 devices or 256 ports) is
  // skipped, and the signals a full device cannot take are; all are
  // counted, logged under "61850" and answered.
  TSclImportCounts ImportAll();

  // The device's objects against its IED's signals (see above); its first
  // object is never touched. Nothing for a device without a filter, with
  // an unresolved one or with one whose IED name is repeated in its file.
  // New objects stop at MaxDeviceObjects, the signals in their order up to
  // there; the number of signals left out is answered.
  int SyncDeviceObjects(int device_index);
  // The same for a dialog: what it left out is logged under "61850" and
  // answered as the lines to show.
  std::vector<std::string> SyncOneDevice(int device_index);

  // The first device from that position on bound to the filter; -1 none.
  int FindDeviceForIED(const XmlFileFilter* filter, int from) const;
  // A device at the end, with a port of its own at the end; null when
  // either list is full (nothing is then added or changed). The port
  // number of the internal port is never a device's own: when the new
  // port would take it, a copy of the internal port fills that place (as
  // the setup files write it) and the device's port is the next.
  Device* CreateDeviceForIED(XmlFileFilter* filter);
  // The last port made into the IED's: protocol, filter, comment, mode
  // and address. Null when the port list is full.
  Port* CreatePortForIED(XmlFileFilter* filter);
  static void MarkDeviceObjects(Device& device);
  static void AddObjectFromSignal(Objekt& object, const XmlSignal& signal);
  static void UpdateObjectFromSignal(Objekt& object, const XmlSignal& signal);

 private:
  TGWSetupBaseData& data_;
  T61850Manager& registry_;
};

}  // namespace setup
