#include "concentrator/app/program_wiring.h"

namespace conc {

TCoreServices Real_Core_Services() {
  TCoreServices s;
  return s;
}

TThreadFactory Real_Thread_Factory() {
  return [](TThreadKind, uint8_t, bool) -> std::unique_ptr<TWorkerThread> { return nullptr; };
}

}  // namespace conc
