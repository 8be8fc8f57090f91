#pragma once
// Text between UTF-8, which the program keeps everything in, and the 8-bit
// Windows code pages that tables and exported files use (1252 Western,
// 1257 Baltic, ...). The conversions are glibc's iconv.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a conversion into a code page does with a character the code page
// lacks: fail, or put a question mark in its place as Windows does.
enum class TUnmappable { Fail, Question_Mark };

// nullopt when the code page is unknown or the bytes are not text in it.
std::optional<std::string> Code_Page_To_Utf8(std::string_view bytes, uint16_t code_page);
// nullopt when the code page is unknown, or with Fail when a character
// cannot be written in it (invalid UTF-8 counts as such a character).
std::optional<std::string> Utf8_To_Code_Page(std::string_view utf8, uint16_t code_page,
                                             TUnmappable unmappable = TUnmappable::Fail);

}  // namespace platform
