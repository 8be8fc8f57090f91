// What an electricity meter sends in a readout, as the meter thread checks
// and parses it: the identification, the data block with its value lines
// and the digital-input message. Every check must stay inside the bytes
// given, whatever they hold.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/codecs/meter/meter_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace conc;
  const std::span<const uint8_t> bytes(data, size);
  (void)Check_Meter_Identification(bytes);
  (void)Parse_Meter_DI_Message(bytes);
  // A block taken in pieces, as a long one is read, is judged as the whole.
  Meter_Block_Check pieces;
  for (size_t at = 0; at < bytes.size(); at += Meter_Block_Chunk)
    pieces.Add(bytes.subspan(at, std::min(Meter_Block_Chunk, bytes.size() - at)));
  if (pieces.Whole() != Check_Meter_Block(bytes)) __builtin_trap();
  (void)Parse_Meter_Value_Lines(Meter_Whole_Lines(bytes));
  for (const auto& line : Parse_Meter_Value_Lines(bytes)) {
    if (line.Quality == 0 && line.Has_Value && !(line.Value == line.Value)) __builtin_trap();  // no NaN stored as good
  }
  return 0;
}
