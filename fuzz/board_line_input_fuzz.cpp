// What reaches the board and dial-out lines from outside: a numeric
// board's answer as the numeric-board thread checks it, and a number to
// dial as the dial-out thread checks it before it builds the dial command
// (numbers come from operators, upper channels and the upper server).
//
// Input: one option octet, then the bytes. Option bit 0: 0 the bytes are a
// board's answer, 1 they are a number to dial.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/field_protocols/board_frames.h"
#include "concentrator/image/process_image.h"

namespace {

using namespace conc;

void Check_Answer(std::span<const uint8_t> bytes) {
  const Display_Answer a = Check_Display_Answer(bytes);
  if (a == Display_Answer::Not_Answered) return;
  // Only 'O' 0xFF, or 'O' 'O' with its third byte still to come or 0xFF.
  if (bytes.size() < 2 || bytes[0] != 'O') __builtin_trap();
  if (a == Display_Answer::Answered && bytes[1] != 0xFF && !(bytes.size() >= 3 && bytes[1] == 'O' && bytes[2] == 0xFF))
    __builtin_trap();
  if (a == Display_Answer::Third_Byte_Follows && (bytes.size() != 2 || bytes[1] != 'O')) __builtin_trap();
}

void Check_Number(std::string_view number) {
  const std::optional<std::string> dial = Dial_String(number);
  if (Valid_Dial_String(number) != dial.has_value()) __builtin_trap();
  if (!dial) return;
  // What the modem is given (the number without its separators) must fit
  // the dial text with its CR LF and hold nothing that ends the dial
  // command.
  if (dial->empty() || dial->size() > Dial_String_Length) __builtin_trap();
  for (char c : *dial)
    if (static_cast<unsigned char>(c) < 0x20 || c == ';' || c == ' ' || static_cast<unsigned char>(c) >= 0x7F)
      __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  if ((data[0] & 1) == 0)
    Check_Answer(bytes);
  else
    Check_Number(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return 0;
}
