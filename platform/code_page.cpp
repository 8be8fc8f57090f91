#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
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

std::optional<std::string> Convert(const std::string& to, const std::string& from, std::string_view in,
                                   TUnmappable unmappable) {
  iconv_t cd = Descriptor(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    if (unmappable == TUnmappable::Fail || (errno != EILSEQ && errno != EINVAL) || dst_left == 0) return std::nullopt;
    const size_t skip = std::min(Sequence_Length(static_cast<unsigned char>(*src)), src_left);
    src += skip;
    src_left -= skip;
    *dst++ = '?';
    --dst_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

std::optional<std::string> Code_Page_To_Utf8(std::string_view bytes, uint16_t code_page) {
  return Convert("UTF-8", Name_Of(code_page), bytes, TUnmappable::Fail);
}

std::optional<std::string> Utf8_To_Code_Page(std::string_view utf8, uint16_t code_page, TUnmappable unmappable) {
  return Convert(Name_Of(code_page), "UTF-8", utf8, unmappable);
}

}  // namespace platform
