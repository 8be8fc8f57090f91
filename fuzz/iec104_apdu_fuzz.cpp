// Hostile octets from an IEC 104 station through the client link's
// receive: the resynchronisation on the start octet, the length checks,
// the control field with its sequence numbers, the U-format functions and
// the hand-over of I-frames to the ASDU decoders, which store into a
// loaded image.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_support.h"
#include "support/iec104_recording.h"

namespace {

using namespace conc;

struct Harness {
  // The loaded image's controller 1 at version 104: its objects at the
  // addresses 1.. and 101.. take what the I-frames carry.
  fuzzing::Loaded_Installation installation;
  std::vector<TObjectRec> loaded_objects = Objects;
  testing_support::Iec104_Channel_Harness channel;
  testing_support::Iec104_Recording recording;
  conc::Iec104_Link* link = nullptr;

  Harness() {
    // Protocol 14: the link opens without a connection of its own.
    channel.Open(TChannelProtocol::Iec_Gprs_4, 0);
    link = channel.link;
    link->Read_From(&recording);
    opened_channel = Channels[1];
  }
  TChannelRec opened_channel;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = fuzzing::Harness_State<Harness>();
  // Every input starts from the loaded image and a fresh link.
  {
    const ImageLock lock = Lock_Image();
    Objects = h.loaded_objects;
  }
  Channels[1] = h.opened_channel;
  h.link->State() = Iec104_Link_State{};
  h.recording.Replay(std::span<const uint8_t>(data, size));
  // Every check takes at least one read; a bounded number of them empties
  // any input.
  for (size_t k = 0; k <= size && !h.recording.Done(); ++k) h.link->Check_104_Receive();
  return 0;
}
