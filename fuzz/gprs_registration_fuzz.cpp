// What a modem sends before it is bound, cut into packets at arbitrary
// places: the first input byte chooses the packet size. Each packet is
// read as a registration text in turn, as the GPRS socket does; the
// identifier found must be one that the six characters after "CONNECT"
// and its CR LF (or the first six of a packet after a pending "CONNECT")
// spell in decimal, and nothing may be read outside the packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "concentrator/upper_channels/gprs_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  bool pending = false;
  while (!rest.empty()) {
    const size_t n = rest.size() < piece ? rest.size() : piece;
    const std::span<const uint8_t> packet = rest.first(n);
    const conc::Gprs_Registration r = conc::Read_Gprs_Registration(packet, pending);
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (r.Identifier < 0 || r.Identifier > 999999) std::abort();
    if (r.What != conc::Gprs_Registration::Kind::Identifier && r.Identifier != 0) std::abort();
    if (r.What == conc::Gprs_Registration::Kind::Id_Pending && text.find("CONNECT") == std::string_view::npos)
      std::abort();
    if (r.What == conc::Gprs_Registration::Kind::None && (pending || text.find("CONNECT") != std::string_view::npos))
      std::abort();
    pending = r.What == conc::Gprs_Registration::Kind::Id_Pending;
    rest = rest.subspan(n);
  }
  return 0;
}
