// Requests of a control centre as an IEC upper channel takes them: each
// input is a run of frames (serial IEC 101) or ASDUs (104) handed to one
// session over a small image with objects of every kind the channel
// retransmits, a lower IEC controller for commands, and pending changes,
// so that link requests, interrogations, clock requests and commands all
// reach the code that answers them.
//
// Input: one option octet, then records of one length octet and that many
// bytes. Option bits:
//   0     IEC 104 (the records are ASDUs), else IEC 101 (whole FT1.2 frames)
//   1..2  ASDU address length - 1 (1 or 2 counted), IOA length 3 - bit 2
//   3..7  the channel variant: 0 plain, 6, 10, 128, or 'h' with 'k'

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/image/image_services.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock_setter.h"

namespace {

using namespace conc;

// The channel, a small image and its pending changes, set up once. An
// input changes the channel's record (its link and transfer state, where
// it reads the event ring), the objects (what was sent and is pending, a
// command's type and board order), the controller that takes commands,
// the lost objects and hour marker of the channel's group, the board's
// wake-up and the acknowledgement delay: these are put back before every
// input, so that each input starts where the first one did. The event
// ring the changes stand in is only read.
struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    folder.Use();
    TUpperChannelRec& u = Upper_Channels[1];
    u.Number = 1;
    u.In_Use = 1;
    u.Protocol = TUpperProtocol::Iec;
    u.Link_Addr = 1;
    u.Link_Addr_Len = 1;
    u.ASDU_Addr = 1;
    TChannelRec& ch = Channels[2];
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.Controllers[1].Number = 11;
    ch.Controllers[1].In_Use = 1;
    const TObjectType types[] = {TObjectType::AI, TObjectType::BI, TObjectType::BI_DBL, TObjectType::II,
                                 TObjectType::BO_D_SE, TObjectType::BO_S_E, TObjectType::AO, TObjectType::AO_BOS};
    auto lock = Lock_Image();
    int32_t ioa = 1;
    for (TObjectType t : types) {
      TObjectRec o;
      o.Id = ioa;
      o.Object_Type = t;
      o.Routing = TRoutingCode::Iec_To_Iec;
      o.Source_Controller = 11;
      o.Upper_Controllers[1] = 1;
      o.Upper_Address = ioa++;
      o.Value_Type = t == TObjectType::AI ? 13 : t == TObjectType::II ? 15 : 3;
      o.Scale_Max = 100;
      Objects.push_back(o);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    u.Event_Read_Index = Object_Event_Write_Index;
    for (int32_t n = 1; n <= Object_Count; ++n) {
      TObjectRec& o = Object_Record(n);
      bool all_full = false;
      const uint8_t s = Next_Value_Slot(lock, o, all_full);
      o.Values[s] = n * 1.5;
      o.Slot_Type[s] = static_cast<uint8_t>(o.Value_Type + 1);
      o.Slot_Cause[s] = 3;
      o.Times[s] = {1000, 1, 2, 3, 4, 24, 0};
      Mark_Object_For_Upper_Channels(lock, o);
      Queue_Change(lock, n, all_full);
    }
    kept_channel = u;
    kept_command_channel = ch;
    kept_objects = Objects;
  }

  // The option bits set the channel's transport, address lengths and
  // variant; none of them changes what the set-up queued.
  void Restore(uint8_t options) {
    TUpperChannelRec& u = Upper_Channels[1];
    u = kept_channel;
    u.Protocol = (options & 1) ? TUpperProtocol::Iec_Tcp_Ip : TUpperProtocol::Iec;
    u.ASDU_Addr_Len = (options & 2) ? 2 : 1;
    u.IOA_Len = (options & 4) ? 2 : 3;
    static constexpr uint8_t variants[][2] = {{0, 0}, {6, 0}, {10, 0}, {128, 0}, {104, 107}};
    const auto& v = variants[(options >> 3) % 5];
    u.Prot_Ver = v[0];
    u.Prot_Sub = v[1];
    Channels[2] = kept_command_channel;
    Objects = kept_objects;
    for (auto& lost : Upper_Lost_Objects) lost.clear();
    Hour_Marker_Sent.fill(0);
    Board_Wakeup = 0;
    Acknowledge_Delay_Counter = 0;
  }

  fuzzing::Scratch_Data_Folder folder;
  TUpperChannelRec kept_channel;
  TChannelRec kept_command_channel;
  std::vector<TObjectRec> kept_objects;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Image image;
  static platform::FakeClockSetter setter;
  platform::Install_Clock_Setter(&setter);
  const uint8_t options = data[0];
  image.Restore(options);
  IecUpperSession session(1, (options & 1) ? Upper_Transport::Tcp_104 : Upper_Transport::Serial_101);
  std::span<const uint8_t> rest(data + 1, size - 1);
  while (!rest.empty()) {
    const size_t n = std::min<size_t>(rest[0], rest.size() - 1);
    const auto record = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
    if (options & 1)
      session.Handle_Asdu(record);
    else
      session.Build_Response(record);
    session.Build_Event_Response(true);
  }
  platform::Install_Clock_Setter(nullptr);
  return 0;
}
