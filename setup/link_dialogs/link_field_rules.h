#pragma once
// The field rules the port network and older-device dialogs share: how an
// address field is coloured while typing, which address the system's
// parser accepts on OK, and how the mask-bits and TCP port fields correct
// themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "setup/model/unique_strings.h"  // WithoutBlanks

namespace setup {

inline constexpr const char* IllegalIpAddressText = "Illegal IP Address!";
inline constexpr const char* IllegalPortText = "Illegal port number!";
inline constexpr const char* ErrorCaption = "Error";

// The text without blanks and tabs at either end.
std::string_view Trimmed(std::string_view text);
// Coloured valid: exactly three dots, blanks removed, and the system's
// parser accepts it (the all-ones address is its refusal).
bool AddressFieldLooksValid(std::string_view text);
// Accepted on OK: the system's parser reads the text without blanks, and
// it is not 255.255.255.255. "10.1" passes (the parser reads 10.0.0.1).
bool SystemParserAccepts(std::string_view text);

// The up-down of a mask-bits field: text that is no number gives 0, a
// number outside 0..32 gives 24.
int MaskBitsOfText(std::string_view text);
// A TCP port field: the trimmed text as a number; 0 or less, or no
// number, gives "1", above 65534 "65534"; a valid number keeps its text.
std::string CorrectedTcpPortText(std::string_view text);
// The port the corrected field holds.
uint16_t TcpPortOfText(std::string_view text);
// A number field with a limit: the text is rewritten with the limit when
// its value passes it; text that is no number stays as it is.
std::string LimitedNumberText(std::string_view text, int limit);

// Keys of the digit fields; Backspace is '\b'.
bool IsDigitKey(char key);
bool IsPhoneKey(char key);
// A whole number of decimal digits only, 0..2^31-1.
std::optional<int32_t> DigitsNumber(std::string_view text);

}  // namespace setup
