#pragma once
// Text between UTF-8, which the program keeps everything in, and the 8-bit
// Windows code pages that tables and exported files use (1252 Western,
// 1257 Baltic, ...). The conversions are glibc's iconv.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a conversion into a code page does with a character the code page
// lacks: fail, or put a question mark in its place as Windows does.
enum class TUnmappable { Fail, Question_Mark };

// What reading does with a byte the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D of 1252): fail, or read it as the control
// character of the same number, as Windows does, so every byte of a file
// reads and nothing is lost.
enum class TUndefinedByte { Fail, As_Control };
// Whether a text that begins with the UTF-8 byte-order mark is read as
// UTF-8 (an editor saved it so) instead of in the code page.
enum class TByteOrderMark { Code_Page, Utf8_Text };

// nullopt when the code page is unknown or, with Fail, the bytes are not
// text in it. With Utf8_Text a text behind the mark loses the mark; a byte
// there that begins no valid UTF-8 sequence is read in the code page.
std::optional<std::string> Code_Page_To_Utf8(std::string_view bytes, uint16_t code_page,
                                             TUndefinedByte undefined = TUndefinedByte::Fail,
                                             TByteOrderMark mark = TByteOrderMark::Code_Page);
// nullopt when the code page is unknown, or with Fail when a character
// cannot be written in it (invalid UTF-8 counts as such a character). With
// Question_Mark, `substituted` (when given) counts the question marks put
// in, so a writer can say that its file lost characters.
// Bytes in the encoding iconv knows by `encoding` ("ISO-8859-1",
// "UTF-16LE", ...) as UTF-8, converted slice by slice so that a large file
// costs no more than its UTF-8 text. nullopt when iconv does not know the
// name or the bytes are not text in it (a character undefined there, a
// truncated or broken sequence); `fault`, when given, then holds the
// offset of the first byte that did not convert.
std::optional<std::string> Encoding_To_Utf8(std::string_view bytes, const std::string& encoding,
                                            size_t* fault = nullptr);

// What a text's bytes are as UTF-8: Ascii (no byte above 0x7F, so the
// same text in UTF-8 and in every Windows code page), Multi_Byte (valid
// UTF-8 holding characters of more than one byte) or Not_Utf8.
enum class TUtf8Form { Ascii, Multi_Byte, Not_Utf8 };
TUtf8Form Utf8_Form(std::string_view bytes);

// Length of the UTF-8 sequence that begins with `lead`: 1 for a byte that
// begins none, so that a walk steps over a broken sequence byte by byte.
size_t Utf8_Sequence_Length(unsigned char lead);

// The UTF-8 bytes of a code point (at most 0x10FFFF) to `to`, which has
// room for four; how many. A surrogate is written as its three bytes: the
// caller decides whether it takes one.
size_t Encode_Utf8(uint32_t code, char* to);

std::optional<std::string> Utf8_To_Code_Page(std::string_view utf8, uint16_t code_page,
                                             TUnmappable unmappable = TUnmappable::Fail,
                                             size_t* substituted = nullptr);

}  // namespace platform
