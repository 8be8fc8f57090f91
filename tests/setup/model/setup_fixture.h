#pragma once
// A configuration made as the configurator makes one (templates, then an
// empty configuration of the product), a recorder of its events and of the
// setup log, and small builders of ports and devices.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_log.h"

namespace setup::testing_support {

class TestConfiguration : public TGWSetupBaseData {
 public:
  explicit TestConfiguration(std::string_view product = "QB4") {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
  }
};

// "ask kind index count" for every veto query, "change kind a b" for every
// change event, in order. The answer to queries is `allow`.
class EventRecorder {
 public:
  explicit EventRecorder(TGWSetupBaseData& data) {
    data.SetOnChange([this](TGWSetupBaseData*, int kind, int a, int b) {
      events.push_back("change " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b));
    });
    data.SetOnBeforeChange([this](TGWSetupBaseData*, int kind, int index, int count, bool& answer) {
      events.push_back("ask " + std::to_string(kind) + " " + std::to_string(index) + " " + std::to_string(count));
      answer = allow;
    });
  }

  std::vector<std::string> events;
  bool allow = true;
};

// The setup log's entries while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    SetupLog().SetSink([this](std::string_view category, int level, std::string_view text) {
      entries.push_back(std::string(category) + " " + std::to_string(level) + " " + std::string(text));
    });
  }
  ~LogRecorder() { SetupLog().SetSink(nullptr); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> entries;
};

// Appends ports of the protocols, silently.
inline void AddPorts(TGWSetupBaseData& data, std::initializer_list<int> protocols) {
  for (int protocol : protocols) data.InsertPortsSilent(nullptr, -1, 1)->SetProtocol(static_cast<uint8_t>(protocol));
}

// Appends a device on the port with `objects` objects whose lower addresses
// are 1, 2, ..., silently.
inline Device* AddDevice(TGWSetupBaseData& data, int port, int objects) {
  Device* device = data.InsertDevicesSilent(nullptr, false, -1, 1);
  device->PortNr = static_cast<uint8_t>(port);
  if (objects > 1) data.InsertDeviceObjectsSilent(device, nullptr, -1, objects - 1);
  for (int i = 0; i < device->ObjectCount(); ++i) device->Objects.Get(i)->SetObjAddrDown(i + 1);
  return device;
}

}  // namespace setup::testing_support
