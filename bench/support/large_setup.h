#pragma once
// A large configuration of the configurator, filled the way the setup file
// readers fill one: ports, then for each device the device and its objects
// appended one at a time through the silent inserts, each object's fields
// set after it is made. Upper addresses run through the whole
// configuration in file order, lower addresses through each device, with
// a time tag and a comment every tenth object.

#include <cstdint>
#include <string>

#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"

namespace bench_support {

// A configuration as the configurator makes one for a product: templates,
// then an empty configuration.
class SetupConfiguration : public setup::TGWSetupBaseData {
 public:
  explicit SetupConfiguration(const char* product = "QB4") {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
  }
};

inline constexpr int Large_Setup_Ports = 256;

// `ports` ports, alternately IEC masters and slaves, and `devices` devices
// of `objects_per_device` objects each on the master ports.
inline void Fill_Like_A_Reader(setup::TGWSetupBaseData& data, int devices, int objects_per_device,
                               int ports = Large_Setup_Ports) {
  for (int p = 0; p < ports; ++p) {
    setup::Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(static_cast<uint8_t>(p % 2 == 0 ? setup::ProtocolIecMaster : setup::ProtocolIecSlave));
    port.Baud = 6;
  }
  int32_t upper = 1;
  for (int d = 0; d < devices; ++d) {
    setup::Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>((2 * d) % (ports > 0 ? ports : 1));
    device.SetLinkAddress(static_cast<uint8_t>(d + 1));
    device.SetAsduAddress(static_cast<uint16_t>(d + 1));
    device.SetInUse(true);
    for (int o = 0; o < objects_per_device; ++o) {
      setup::Objekt& object =
          o == 0 ? *device.Objects.Get(0) : *data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
      object.SetObjType(o % 4 == 3 ? setup::ObjTypeAI : setup::ObjTypeDI);
      object.SetObjAddrUp(upper++);
      object.SetObjAddrDown(o + 1);
      if (o % 10 == 0) {
        object.SetTimeTag(2);
        object.SetComment("Bay " + std::to_string(o / 10));
      }
    }
  }
}

// A real station at the largest size the setup files hold: 16 master ports
// and two upper ports (one IEC 104 server on TCP), `devices` devices of
// `objects_per_device` objects spread over the master ports, every object
// commented in 20 characters, one object in ten with forbidden ports, and
// `formulas` formula objects. The file formats' benchmarks (setup CSV,
// binary image, device XML) all use it.
inline void Fill_Large_Station(setup::TGWSetupBaseData& data, int devices, int objects_per_device,
                               int formulas = 64) {
  constexpr int master_ports = 16;
  for (int p = 0; p < master_ports + 2; ++p) {
    setup::Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
    const bool upper = p >= master_ports;
    port.SetProtocol(static_cast<uint8_t>(upper ? setup::ProtocolIecSlave : setup::ProtocolIecMaster));
    port.IsUpper = upper ? 1 : 0;
    port.Baud = 6;
    port.SetComment("Line " + std::to_string(p + 1));
    if (p == master_ports + 1) {
      port.SetCommMode(3);
      port.TcpIp.SetIpText("10.1.0.1");
      port.TcpIp.SetTcpPort(2404);
    }
  }
  int32_t upper = 1;
  for (int d = 0; d < devices; ++d) {
    setup::Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>(d % master_ports);
    device.SetLinkAddress(static_cast<uint8_t>(d + 1));
    device.SetAsduAddress(static_cast<uint16_t>(d + 1));
    device.SetInUse(true);
    device.SetComment("Bay " + std::to_string(d + 1));
    device.AsduAddrLen = 2;
    device.ObjAddrLen = 2;
    for (int o = 0; o < objects_per_device; ++o) {
      setup::Objekt& object =
          o == 0 && device.ObjectCount() > 0 ? *device.Objects.Get(0)
                                             : *data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
      object.SetObjType(o % 4 == 3 ? setup::ObjTypeAI : setup::ObjTypeDI);
      object.SetObjAddrUp(upper++);
      object.SetObjAddrDown(o + 1);
      object.Index = 1;
      std::string comment = "Signal " + std::to_string(d) + "/" + std::to_string(o);
      comment.resize(20, '.');
      object.SetComment(comment);
      if (o % 10 == 0) object.ForbPorts.SetText("17,18");
      if (o % 4 == 3) {
        object.RawMax = 4095;
        object.ScaleMax = 250.5f;
      }
    }
  }
  for (int f = 0; f < formulas; ++f) {
    setup::Objekt& formula = *data.InsertFormulasSilent(nullptr, -1, 1);
    formula.SetObjAddrUp(upper++);
    formula.SetComment("Formula " + std::to_string(f));
  }
}

// The configurator's object tables at their largest: 4 master ports (IEC,
// ModBus, SPA-Bus, IEC 61850), `devices` devices of `objects_per_device`
// objects cycling through every type, a lower address used twice in
// every 50 objects, commented objects and `formulas` formulas that refer
// to other objects' upper addresses.
inline void Fill_Grid_Station(setup::TGWSetupBaseData& data, int devices, int objects_per_device,
                              int formulas = 256) {
  const uint8_t protocols[] = {setup::ProtocolIecMaster, setup::ProtocolModbusMaster, setup::ProtocolSpaBusMaster,
                               setup::Protocol61850Master};
  for (uint8_t protocol : protocols) data.InsertPortsSilent(nullptr, -1, 1)->SetProtocol(protocol);
  const uint8_t types[] = {setup::ObjTypeDI, setup::ObjTypeAI, setup::ObjTypeCN, setup::ObjTypeDO, setup::ObjTypeAO};
  int32_t upper = 1;
  for (int d = 0; d < devices; ++d) {
    setup::Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>(d % 4);
    device.ObjAddrLen = 3;
    device.SetInUse(true);
    for (int o = 0; o < objects_per_device; ++o) {
      setup::Objekt& object =
          o == 0 && device.ObjectCount() > 0 ? *device.Objects.Get(0)
                                             : *data.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
      object.SetObjType(types[o % 5]);
      object.SetObjAddrUp(upper++);
      object.SetObjAddrDown(o % 50 == 49 ? o : o + 1);
      object.SetUniqueName("LD0/GGIO" + std::to_string(o % 100) + ".Ind" + std::to_string(o));
      object.SetComment("Bay " + std::to_string(d) + " signal " + std::to_string(o));
      object.RawMax = 4095;
      object.ScaleMax = 250.5f;
      if (o % 10 == 0) object.ForbPorts.SetText("2,3");
    }
  }
  for (int f = 0; f < formulas; ++f) {
    setup::Objekt& formula = *data.InsertFormulasSilent(nullptr, -1, 1);
    formula.SetObjAddrUp(upper++);
    if (auto* frm = dynamic_cast<setup::ObjektFrm*>(&formula)) frm->Formula = "@" + std::to_string(f + 1) + " + @2";
  }
}

}  // namespace bench_support
