// Kept_upper_events.dat as a start reads it back into the upper channels'
// stores: the changes an orderly stop could not deliver, per group with
// the layout they were built for. Group 1 is an IEC 101 channel in use,
// group 2 an IEC 104 one, so that a record of either layout reaches the
// store; the stores are emptied after every input.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/image/process_image.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/kept_events_file.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Channels_In_Use : fuzzing::Scratch_Installation {
  Channels_In_Use() {
    conc::Reset_Process_Image();
    for (uint8_t g : {1, 2}) {
      conc::TUpperChannelRec& u = conc::Upper_Channels[g];
      u.Number = g;
      u.In_Use = 1;
      u.Protocol = conc::TUpperProtocol::Iec;
      u.ASDU_Addr = 7;
      u.ASDU_Addr_Len = 2;
      u.IOA_Len = 3;
    }
    conc::Upper_Channels[2].Protocol = conc::TUpperProtocol::Iec_Tcp_Ip;
    conc::Upper_Channels[2].Prot_Ver = 104;
  }
  conc::Iec104_Server Server{conc::Iec104_Server_Services{}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& state = fuzzing::Harness_State<Channels_In_Use>();
  const auto file = state.Folder() / conc::Kept_Events_File_Name;
  fuzzing::Scratch_Installation::Write(file, std::span<const uint8_t>(data, size));
  conc::Load_Kept_Events(state.Server, file);
  for (uint8_t g = 1; g <= conc::Max_Upper_Channels; ++g) state.Server.Kept_Asdus(g).Take_All();
  return 0;
}
