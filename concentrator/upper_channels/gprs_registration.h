#pragma once
// The texts a GPRS modem sends before it carries frames, and the trace
// line of what a modem connection carried. Both are pure, so that the
// registration can be tested and fuzzed without sockets.
//
// A modem that is not known by its address registers with a text: "CONNECT"
// and, two characters later (the modem's CR LF), its identifier of up to
// six digits; or "CONNECT" alone, the identifier following in the next
// packet.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace conc {

struct Gprs_Registration {
  enum class Kind : uint8_t {
    Id_Pending,  // "CONNECT" came, the identifier is still to come
    Identifier,  // an identifier text was found (Identifier 0: not a number)
    None,        // no "CONNECT" and no identifier pending
  };
  Kind What = Kind::None;
  int32_t Identifier = 0;
};

// Register_GPRS_Client's reading of one received text. `id_pending`: the
// previous text was "CONNECT" without its identifier.
Gprs_Registration Read_Gprs_Registration(std::span<const uint8_t> text, bool id_pending);

// A text of decimal digits only (at least one) read as a number that fits
// 32 bits signed; anything else is no number. "012345" is 12345.
std::optional<int32_t> Gprs_Decimal_Number(std::string_view text);

// One trace line: h:m:s.ms (no leading zeros), the direction mark, the
// registration id, the mark again, then every byte as two upper-case hex
// digits and a blank.
std::string Gprs_Trace_Line(const platform::TSystemTime& time, std::string_view mark, int32_t id,
                            std::span<const uint8_t> bytes);

inline constexpr std::string_view Gprs_Mark_In = " <- ";
inline constexpr std::string_view Gprs_Mark_Out = " -> ";

}  // namespace conc
