/*
 * Packs the flags of a line event into one error mask, spells a mask out in words, and keeps
 * recent masks in a fixed ring whose Record also rebuilds the text of the latest event.
 */
#include "concentrator/channels/comm_errors.h"

namespace conc {

uint32_t Comm_Error_Bits(const platform::Line_Events& e) {
  uint32_t bits = 0;
  if (e.Input_Full) bits |= Comm_Error_Rx_Overflow;
  if (e.Overrun) bits |= Comm_Error_Overrun;
  if (e.Parity) bits |= Comm_Error_Parity;
  if (e.Framing) bits |= Comm_Error_Framing;
  if (e.Break) bits |= Comm_Error_Break;
  return bits;
}

std::string Comm_Error_Text(uint32_t count, uint32_t bits) {
  // The table's order sets the order of the words; a bit without an entry adds nothing.
  static constexpr struct {
    uint32_t Bit;
    const char* Word;
  } words[] = {{0x10, "Break "}, {0x800, " 1? "},  {0x08, "Framing "}, {0x400, "2? "},
               {0x8000, "3? "},  {0x1000, "4? "},  {0x02, "Overrun "}, {0x200, "5? "},
               {0x01, "Inp. buffer full "}, {0x04, "Parity "}, {0x100, "Outp. buffer full "}};
  std::string text = std::to_string(count) + " ";
  for (const auto& w : words)
    if (bits & w.Bit) text += w.Word;
  return text;
}

void Comm_Error_Ring::Record(uint32_t bits, uint8_t channel, uint8_t controller) {
  entries_[next_] = {bits, channel, controller};
  // After entry 99 comes 0, so the 101st record overwrites the first, while count_ runs on.
  next_ = (next_ + 1) % Size;
  ++count_;
  text_ = Comm_Error_Text(count_, bits);
}

}  // namespace conc
