#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace platform {

namespace {

// Open conversion descriptors, cached per thread and direction: opening
// one costs more than converting a short text.
iconv_t Descriptor(const std::string& to, const std::string& from) {
  struct Cache {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~Cache() {
      for (auto& [key, cd] : open)
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  thread_local Cache cache;
  auto key = std::make_pair(to, from);
  auto it = cache.open.find(key);
  if (it == cache.open.end()) it = cache.open.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
  return it->second;
}

std::string Name_Of(uint16_t code_page) { return "CP" + std::to_string(code_page); }

// Length of the UTF-8 sequence that begins with `lead` (1 for a byte that
// begins none, so that a broken sequence is stepped over one byte at a time).
size_t Sequence_Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Length of the valid UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when none begins there.
size_t Valid_Sequence_Length(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  const size_t n = Sequence_Length(lead);
  if (n == 1 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  const unsigned char second = at(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second >= 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second >= 0x90) return 0;
  return n;
}

// Whether `utf8` begins with a C1 control (U+0080..U+009F) whose byte the
// 8-bit `code_page` (an iconv name) does not define.
bool Undefined_Control(const std::string& code_page, const char* utf8) {
  if (code_page == "UTF-8" || static_cast<unsigned char>(utf8[0]) != 0xC2) return false;
  const auto second = static_cast<unsigned char>(utf8[1]);
  if (second < 0x80 || second > 0x9F) return false;
  iconv_t cd = Descriptor("UTF-8", code_page);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char byte = static_cast<char>(second);
  char* in = &byte;
  size_t in_left = 1;
  char out[8];
  char* o = out;
  size_t out_left = sizeof out;
  return iconv(cd, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1);
}

// How a conversion steps over what it cannot convert: not at all, with a
// question mark in the code page, or (reading) with the byte's own number
// as a code point.
enum class TSkip { Fail, Question_Mark, Byte_As_Code_Point };

std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view in,
                                   TSkip skip_with, size_t* skipped = nullptr) {
  iconv_t cd = Descriptor(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    if (errno == EILSEQ && dst_left > 0 && src_left >= 2 && Undefined_Control(to, src)) {
      // The control read from a byte the code page leaves undefined goes
      // back to that byte, so such a file is written as it was read.
      *dst++ = static_cast<char>(0x80 | (static_cast<unsigned char>(src[1]) & 0x3F));
      --dst_left;
      src += 2;
      src_left -= 2;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (skip_with == TSkip::Fail || (errno != EILSEQ && errno != EINVAL) || dst_left < 2) return std::nullopt;
    if (skip_with == TSkip::Byte_As_Code_Point) {
      // An 8-bit code page: one byte, U+0080..U+00FF in two UTF-8 bytes.
      const auto byte = static_cast<unsigned char>(*src);
      ++src;
      --src_left;
      if (byte < 0x80) {
        *dst++ = static_cast<char>(byte);
        --dst_left;
      } else {
        *dst++ = static_cast<char>(0xC0 | (byte >> 6));
        *dst++ = static_cast<char>(0x80 | (byte & 0x3F));
        dst_left -= 2;
      }
    } else {
      const size_t skip = std::min(Sequence_Length(static_cast<unsigned char>(*src)), src_left);
      src += skip;
      src_left -= skip;
      *dst++ = '?';
      --dst_left;
    }
    if (skipped != nullptr) ++*skipped;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dst_left);
  return out;
}

// The Windows 8-bit code pages keep ASCII as it is, and neither they nor
// UTF-8 use a byte below 0x80 inside a longer character: only the runs of
// higher bytes need converting, which keeps a large, mostly ASCII file
// quick.
bool Ascii_Compatible(uint16_t code_page) { return code_page == 874 || (code_page >= 1250 && code_page <= 1258); }

// The end of the ASCII run from `i`: eight bytes at a time while none of
// them has its high bit set (a large file is mostly such runs).
size_t Ascii_Run_End(std::string_view in, size_t i) {
  constexpr uint64_t High_Bits = 0x8080808080808080u;
  for (; i + 8 <= in.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, in.data() + i, sizeof word);
    if (word & High_Bits) break;
  }
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  return i;
}

std::optional<std::string> Convert_High_Runs(const std::string& to, const std::string& from, std::string_view in,
                                             TSkip skip_with, size_t* skipped) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  size_t i = 0;
  while (i < in.size()) {
    size_t end = Ascii_Run_End(in, i);
    out.append(in.substr(i, end - i));
    i = end;
    while (end < in.size() && static_cast<unsigned char>(in[end]) >= 0x80) ++end;
    if (end == i) continue;
    const auto converted = Convert(to, from, in.substr(i, end - i), skip_with, skipped);
    if (!converted) return std::nullopt;
    out += *converted;
    i = end;
  }
  return out;
}

std::optional<std::string> Convert_Page(const std::string& to, const std::string& from, uint16_t code_page,
                                        std::string_view in, TSkip skip_with, size_t* skipped = nullptr) {
  if (Ascii_Compatible(code_page)) {
    // An unknown name still fails as a whole, as for any other page.
    if (Descriptor(to, from) == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return Convert_High_Runs(to, from, in, skip_with, skipped);
  }
  return Convert(to, from, in, skip_with, skipped);
}

}  // namespace

std::optional<std::string> Code_Page_To_Utf8(std::string_view bytes, uint16_t code_page, TUndefinedByte undefined,
                                             TByteOrderMark mark) {
  const TSkip skip = undefined == TUndefinedByte::Fail ? TSkip::Fail : TSkip::Byte_As_Code_Point;
  constexpr std::string_view Utf8_Mark = "\xEF\xBB\xBF";
  if (mark == TByteOrderMark::Code_Page || !bytes.starts_with(Utf8_Mark))
    return Convert_Page("UTF-8", Name_Of(code_page), code_page, bytes, skip);
  bytes.remove_prefix(Utf8_Mark.size());
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = Valid_Sequence_Length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // A stray byte in a file marked UTF-8 is most likely the code page's.
    const auto one = Convert("UTF-8", Name_Of(code_page), bytes.substr(i, 1), skip);
    if (!one) return std::nullopt;
    out += *one;
    ++i;
  }
  return out;
}

std::optional<std::string> Encoding_To_Utf8(std::string_view bytes, const std::string& encoding, size_t* fault) {
  iconv_t cd = Descriptor("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  char slice[65536];
  char* src = const_cast<char*>(bytes.data());
  size_t src_left = bytes.size();
  while (src_left > 0) {
    char* dst = slice;
    size_t dst_left = sizeof slice;
    const size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(slice, static_cast<size_t>(dst - slice));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      if (fault != nullptr) *fault = static_cast<size_t>(src - bytes.data());
      return std::nullopt;
    }
  }
  return out;
}

size_t Encode_Utf8(uint32_t code, char* to) {
  auto byte = [](uint32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  if (code < 0x80) {
    to[0] = byte(code);
    return 1;
  }
  if (code < 0x800) {
    to[0] = byte(0xC0 | (code >> 6));
    to[1] = byte(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    to[0] = byte(0xE0 | (code >> 12));
    to[1] = byte(0x80 | ((code >> 6) & 0x3F));
    to[2] = byte(0x80 | (code & 0x3F));
    return 3;
  }
  to[0] = byte(0xF0 | (code >> 18));
  to[1] = byte(0x80 | ((code >> 12) & 0x3F));
  to[2] = byte(0x80 | ((code >> 6) & 0x3F));
  to[3] = byte(0x80 | (code & 0x3F));
  return 4;
}

TUtf8Form Utf8_Form(std::string_view bytes) {
  bool multi_byte = false;
  for (size_t i = Ascii_Run_End(bytes, 0); i < bytes.size(); i = Ascii_Run_End(bytes, i)) {
    const size_t n = Valid_Sequence_Length(bytes, i);
    if (n == 0) return TUtf8Form::Not_Utf8;
    multi_byte = true;
    i += n;
  }
  return multi_byte ? TUtf8Form::Multi_Byte : TUtf8Form::Ascii;
}

std::optional<std::string> Utf8_To_Code_Page(std::string_view utf8, uint16_t code_page, TUnmappable unmappable,
                                             size_t* substituted) {
  return Convert_Page(Name_Of(code_page), "UTF-8", code_page, utf8,
                      unmappable == TUnmappable::Fail ? TSkip::Fail : TSkip::Question_Mark, substituted);
}

size_t Utf8_Sequence_Length(unsigned char lead) { return Sequence_Length(lead); }

}  // namespace platform
