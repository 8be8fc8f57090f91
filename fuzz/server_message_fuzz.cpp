// What the upper server sends, cut at arbitrary read boundaries: the first
// input byte chooses the read size. Every frame handed on must be a whole
// frame of at most 30 bytes, start with 00, end with FF and match its
// length byte; decoding it may never read past its end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "concentrator/upper_channels/server_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0] % 31) + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  conc::ServerFrameSplitter splitter;
  const auto check = [](std::span<const uint8_t> f) {
    if (f.size() > conc::Server_Frame_Max || f.size() < 4 || f[0] != 0 || f.back() != 0xFF ||
        f.size() != static_cast<size_t>(f[1]) + 4)
      std::abort();
    (void)conc::Decode_Server_Request(f);
  };
  while (!rest.empty()) {
    const size_t n = rest.size() < piece ? rest.size() : piece;
    splitter.Feed(rest.first(n), check, [] {});
    rest = rest.subspan(n);
  }
  return 0;
}
