/*
 * Resets the clicked cell's pointers and position, and finds a formula object by run-time type.
 */
#include "setup/model/clicked_cell.h"

#include "setup/model/objekt.h"

namespace setup {

void TClickedCell::Clear() {
  Port = nullptr;
  Device = nullptr;
  Objekt = nullptr;
  Row = 0;
  Col = 0;
}

ObjektFrm* TClickedCell::GetFormulaObject() const { return dynamic_cast<ObjektFrm*>(Objekt); }

}  // namespace setup
