// Hostile octets from a control centre on an IEC 104 upper channel: the
// server connection assembles APDUs from a byte queue fed in pieces of any
// size, checks start octet, length, control field and sequence numbers,
// answers the U-format functions and hands the ASDUs of I-frames on; its
// time-outs run on a clock the input moves.
//
// Input: one octet per piece giving its length (0 moves the clock by a
// second and runs the time-outs), then that many octets.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/upper_channels/iec104_connection.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::FakeClock clock;
  platform::Install_Clock(&clock);
  conc::Iec104_Server_Timers timers;
  timers.T1 = std::chrono::seconds(3);
  timers.T2 = std::chrono::seconds(1);
  timers.T3 = std::chrono::seconds(5);
  timers.K = 4;
  size_t sent = 0;
  conc::Iec104_Connection c(timers, [&](std::span<const uint8_t> f) {
    sent += f.size();
    return true;
  });
  c.Opened();
  size_t asdus = 0;
  std::span<const uint8_t> rest(data, size);
  while (!rest.empty()) {
    const size_t n = std::min<size_t>(rest[0], rest.size() - 1);
    const auto piece = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
    if (n == 0) clock.Advance(std::chrono::seconds(1));
    c.Feed(piece);
    const auto r = c.Check_Receive(false, [&](std::span<const uint8_t> asdu) { asdus += asdu.size(); });
    if (r.Close || !c.Service(false)) {
      c.Closed();
      c.Opened();
    }
    if (c.Can_Send()) c.Send_Asdu(*conc::Asdu::Of(piece.first(std::min<size_t>(piece.size(), 249))));
  }
  platform::Install_Clock(nullptr);
  return 0;
}
