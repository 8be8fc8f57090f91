#include "concentrator/image/sarvo_debounce.h"

#include <array>
#include <limits>

#include "concentrator/image/shared_value.h"

namespace conc {

namespace {

// By controller number, the whole range a controller's number can take
// (the table's KONTR is any 16-bit number): 64 KB, looked up without a
// search.
constexpr size_t Controller_Numbers = size_t{std::numeric_limits<uint16_t>::max()} + 1;
std::array<Shared<uint8_t>, Controller_Numbers> Confirmations_By_Controller{};

Shared<uint8_t>& Count_Of(int16_t controller) {
  return Confirmations_By_Controller[static_cast<uint16_t>(controller)];
}

}  // namespace

uint8_t Sarvo_Confirmations(int16_t controller) { return Count_Of(controller).load(); }

void Publish_Sarvo_Confirmations(int16_t controller, uint8_t polls) { Count_Of(controller).store(polls); }

void Clear_Sarvo_Confirmations() {
  for (auto& count : Confirmations_By_Controller) count.store(0);
}

}  // namespace conc
