#include "setup/model/controller_reset.h"

#include <utility>

namespace setup {

namespace {

// GUI thread only, like every caller of QueueControllerReset.
TControllerResetHandler& Handler() {
  static TControllerResetHandler handler;
  return handler;
}

}  // namespace

void SetControllerResetHandler(TControllerResetHandler handler) { Handler() = std::move(handler); }

bool QueueControllerReset(int32_t code, int32_t controller_number) {
  if (code < 1 || code > 5) return false;
  const TControllerResetHandler& handler = Handler();
  return handler ? handler(static_cast<uint8_t>(code), controller_number) : false;
}

}  // namespace setup
