// What a control centre sends on the serial line of an IEC 101 upper
// channel, as the channel's thread reads it: the frame's head (five
// octets), then the rest its length or link address calls for, the frame
// checks, and the session's answer to what passed them. Nothing may crash
// or read out of bounds whatever comes on the line; the thread goes on
// reading requests while the line has octets.
//
// Input: one option octet, then the octets on the line. Option bits:
//   0..1  the link address length (0 counts as 1; 3 as 2)
//   2     two octets of common address, else one

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_thread.h"
#include "fuzz/fuzz_line.h"
#include "platform/clock_setter.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

// One IEC 101 upper channel and four objects it sends, set up once. An
// input changes the channel's record (its link and transfer state, where
// it reads the event ring), the objects (what was sent, a command's board
// order, the control channel), the lost objects and hour marker of its
// group and the board's wake-up: these are put back before every input,
// so that each input starts where the first one did.
struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 1;
    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec;
    u.Port = 4;
    u.Baud_Index = 8;
    u.Link_Addr = 1;
    u.ASDU_Addr = 1;
    u.IOA_Len = 3;
    for (int32_t n = 1; n <= 4; ++n) {
      TObjectRec o;
      o.Id = n;
      o.Object_Type = n % 2 ? TObjectType::BI : TObjectType::AI;
      o.Routing = TRoutingCode::Iec_To_Iec;
      o.Upper_Controllers[1] = 1;
      o.Upper_Address = n;
      o.Valid = 1;
      o.Value_Type = n % 2 ? 1 : 13;
      o.Slot_Type[1] = o.Value_Type;
      Objects.push_back(o);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    kept_channel = u;
    kept_objects = Objects;
  }
  void Restore(uint8_t options) {
    TUpperChannelRec& u = Upper_Channels[1];
    u = kept_channel;
    u.Link_Addr_Len = static_cast<uint8_t>(std::clamp(options & 3, 1, 2));
    u.ASDU_Addr_Len = (options & 4) ? 2 : 1;
    Objects = kept_objects;
    for (auto& lost : Upper_Lost_Objects) lost.clear();
    Hour_Marker_Sent.fill(0);
    Board_Wakeup = 0;
  }
  TUpperChannelRec kept_channel;
  std::vector<TObjectRec> kept_objects;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static testing_support::No_Status_Marks marks;
  static platform::FakeClockSetter setter;
  if (size < 1) return 0;
  platform::Install_Clock_Setter(&setter);
  image.Restore(data[0]);
  fuzzing::Line_Input input{std::span<const uint8_t>(data + 1, size - 1)};
  Iec_Upper_Services services;
  services.Marks = &marks;
  services.Wait_Scale = 0.0;
  services.Open_Line = [&input](const std::string&, platform::Open_Mode) {
    return std::make_unique<fuzzing::Fuzz_Line>(input);
  };
  {
    comm_IEC_retr thread(1, services);
    thread.Open_Port();
    for (int request = 0; request < 32 && input.position < input.bytes.size(); ++request) thread.Serve_Request();
    thread.Close_Port();
  }
  platform::Install_Clock_Setter(nullptr);
  return 0;
}
