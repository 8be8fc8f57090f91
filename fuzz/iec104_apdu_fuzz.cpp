// Hostile octets from an IEC 104 station through the client link's
// receive: the resynchronisation on the start octet, the length checks,
// the control field with its sequence numbers, the U-format functions and
// the hand-over of I-frames to the ASDU decoders.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/core/process_image.h"
#include "concentrator/core/settings.h"
#include "concentrator/iec_master/iec104_link.h"
#include "support/iec104_recording.h"

namespace {

using namespace conc;

struct Harness {
  testing_support::Iec104_Channel_Harness channel;
  testing_support::Iec104_Recording recording;
  conc::Iec104_Link* link = nullptr;

  Harness() {
    Reset_Process_Image();
    // Protocol 14: the link opens without a connection of its own.
    channel.Open(TChannelProtocol::Iec_Gprs_4, 0);
    link = channel.link;
    link->Read_From(&recording);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  h.link->State() = Iec104_Link_State{};
  h.recording.Replay(std::span<const uint8_t>(data, size));
  // Every check takes at least one read; a bounded number of them empties
  // any input.
  for (size_t k = 0; k <= size && !h.recording.Done(); ++k) h.link->Check_104_Receive();
  return 0;
}
