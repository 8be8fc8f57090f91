#pragma once
// A field device of a configuration as far as its objects read it: the
// protocol and index of the port it sits on and whether it is a built-in
// device in use. An object's lower sub-type text depends on these. The
// device's addresses, protocol variant and its object list build on this
// class.

#include <cstdint>

namespace setup {

// The port index of the configuration's internal port, on which the
// formula device and the built-in devices sit.
inline constexpr uint8_t InternalPortNr = 102;

class Device {
 public:
  virtual ~Device() = default;

  // The protocol code of the device's port.
  virtual int GetPortProtocol() const = 0;

  uint8_t PortNr = 0;  // index of the device's port in the configuration
  // Set for every device the configuration inserts and for the built-in
  // QBK I/O device.
  uint8_t BuiltInActive = 0;
};

}  // namespace setup
