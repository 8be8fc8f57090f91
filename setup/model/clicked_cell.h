#pragma once
// The grid cell the user clicked last: what it belongs to, where it is and
// which object column it is in.

#include <cstdint>

#include "setup/model/setup_constants.h"

namespace setup {

class Port;
class Device;
class Objekt;
class ObjektFrm;

struct TClickedCell {
  setup::Port* Port = nullptr;
  setup::Device* Device = nullptr;
  setup::Objekt* Objekt = nullptr;
  int32_t Row = 0;
  int32_t Col = 0;
  TGWObjectFields FieldKind = TGWObjectFields::gw_ofEmpty;

  // Forgets the port, device, object and position; the column kind stays.
  void Clear();
  // The object when it is a formula object, else null.
  ObjektFrm* GetFormulaObject() const;
};

}  // namespace setup
