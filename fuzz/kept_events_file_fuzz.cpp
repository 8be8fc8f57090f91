// Kept_upper_events.dat as a start reads it back into the upper channels'
// stores: the changes an orderly stop could not deliver, per control centre,
// each naming its object, with the checks of the head and of each part.
// Channel 1 is an IEC 101 channel in use, channel 2 an IEC 104 one, with an
// object each that a record may name (ids 1 and 2), so that a whole part
// reaches a store built in either layout; the stores are emptied, and the
// files a start leaves or sets aside removed, after every input.

#include <cstddef>
#include <cstdint>
#include <span>

#include <filesystem>
#include <system_error>

#include "concentrator/image/object_record.h"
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
    for (uint8_t c : {1, 2}) {
      conc::TObjectRec o;
      o.Id = c;
      o.Object_Type = conc::TObjectType::AI;
      o.Routing = conc::TRoutingCode::Iec_To_Iec;
      o.Upper_Controllers[1] = c;
      o.Upper_Address = 100 + c;
      o.Value_Type = 13;
      conc::Objects.push_back(o);
    }
    conc::Object_Count = static_cast<int32_t>(conc::Objects.size());
  }
  conc::Iec104_Server Server{conc::Iec104_Server_Services{}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& state = fuzzing::Harness_State<Channels_In_Use>();
  const auto file = state.Folder() / conc::Kept_Events_File_Name;
  fuzzing::Scratch_Installation::Write(file, std::span<const uint8_t>(data, size));
  conc::Kept_Events_File kept;
  kept.Load(state.Server, state.Folder());
  for (uint8_t g = 1; g <= conc::Max_Upper_Channels; ++g) state.Server.Kept_Asdus(g).Take_All();
  // A file a start leaves in place or sets aside would meet the next input.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state.Folder(), ec))
    if (entry.path().filename().string().starts_with(conc::Kept_Events_File_Name))
      std::filesystem::remove_all(entry.path(), ec);
  return 0;
}
