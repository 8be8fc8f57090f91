// What the upper server sends on its link, as the concentrator handles it:
// the frames the link's splitter cuts out of the bytes, each handed to the
// server's message dispatcher in turn (reads of objects and their
// registration, alarm limits, lamp orders, commands and set points to the
// controllers, fresh readings, the switch between Active and Standby) on
// the loaded image of real tables, a hold's finishing work run when the
// message asked for one, as the link runs it after the wait. Nothing may
// crash or read out of bounds; every reply is one whole server frame on
// the link the request came from.
//
// Input: one option octet, then the server's bytes. Option bits:
//   0     the bytes come on link 2, else link 1
//   1     the concentrator is in Standby (a switch to Active has work to do)
//   2     the mimic board is on (lamp commands)
//   3     a partner's mirror is configured: the switch to Active waits for
//         its events and reloads the rings
//   4     the partner's events file is busy then
//   5..6  the Modbus variant of the set points' controller (3, 4, 12, 5)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/server_dispatch.h"
#include "concentrator/upper_channels/server_messages.h"
#include "concentrator/upper_channels/server_resend.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace conc;

constexpr int16_t Modbus_Variants[4] = {3, 4, 12, 5};
constexpr int16_t Modbus_Controller = 3;

// The image of Fuzz_Image_Description(), loaded once, with a Modbus
// channel beside the tables' IEC one that takes the set points and
// commands of controller 2's objects routed to the Sarvo side (so that a
// set point reaches its scaling), and a value in every other object, as
// after its first reading (so that reads reach the limits and the
// reply's value). A message changes the objects (their registration,
// limits, board orders), the controllers (a command handed over, a group
// read asked for) and the flags the main cycle reads (Active, the board's
// wake-up and refresh, the resend and write-back requests): these are put
// back before every input, so that each input starts where the first one
// did.
struct State {
  State() {
    TChannelRec& modbus = Channels[2];
    modbus.Number = 2;
    modbus.In_Use = 1;
    modbus.Protocol = TChannelProtocol::Modbus;
    modbus.Controller_Count = 1;
    modbus.Controllers[1].Number = Modbus_Controller;
    modbus.Controllers[1].In_Use = 1;
    for (int32_t n = 1; n <= Object_Count; ++n) {
      TObjectRec& o = Objects[static_cast<size_t>(n - 1)];
      if (o.Source_Controller == 2 && o.Routing == TRoutingCode::Iec_To_Svx) {
        o.Source_Controller = Modbus_Controller;
        o.Scale_Min = -100;
        o.Scale_Max = 100;
      }
      if (n % 2 == 1) {
        o.Valid = 1;
        o.Values[o.Slot] = o.Object_Type == TObjectType::AI || o.Object_Type == TObjectType::II ? 42.5 : 1;
      }
    }
    kept_objects = Objects;
    kept_channels = {Channels[1], Channels[2]};
  }
  void Restore(uint8_t options) {
    Objects = kept_objects;
    Channels[1] = kept_channels[0];
    Channels[2] = kept_channels[1];
    Channels[2].Controllers[1].Prot_Ver = Modbus_Variants[(options >> 5) & 3];
    Settings.mirror_data_path = (options & 8) ? installation.Folder().string() + "/" : "?";
    Is_Active = (options & 2) ? 0 : 1;
    Board_Mode = (options & 4) ? 1 : 0;
    Board_Wakeup = 0;
    Board_Full_Refresh = 0;
    Server_Resend_Pending = 0;
    Objects_Write_Back_Request = 0;
    Counters_Changed = 0;
    Device_View_Refresh = 0;
  }

  fuzzing::Loaded_Installation installation;
  std::vector<TObjectRec> kept_objects;
  std::array<TChannelRec, 2> kept_channels;
};

bool Whole_Server_Frame(std::span<const uint8_t> f) {
  return f.size() >= 4 && f.size() <= Server_Frame_Max && f[0] == 0 && f.back() == 0xFF &&
         f.size() == static_cast<size_t>(f[1]) + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State& state = fuzzing::Harness_State<State>();
  if (size < 1) return 0;
  const uint8_t options = data[0];
  state.Restore(options);
  const int link = (options & 1) ? 2 : 1;
  const bool events_file_busy = (options & 16) != 0;

  Server_Dispatch_Services services;
  services.Reply = [link](int to, std::span<const uint8_t> frame) {
    if (to != link || !Whole_Server_Frame(frame)) __builtin_trap();
    return true;
  };
  services.Startup_Pending = [] { return false; };
  services.Refresh_Running = [] { return false; };
  services.Reload_Sarvo_Event_Rings = [events_file_busy] { return !events_file_busy; };
  services.Log = [](std::string_view, int32_t, int32_t) {};
  Server_Message_Dispatcher dispatcher(std::move(services));

  // The link hands each frame over as a buffer of its own size, so that a
  // read past its end is seen.
  std::vector<std::vector<uint8_t>> frames;
  ServerFrameSplitter splitter;
  std::span<const uint8_t> rest(data + 1, size - 1);
  while (!rest.empty()) {
    const size_t taken = splitter.Feed(
        rest, [&frames](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); }, [] {});
    if (taken == 0) break;
    rest = rest.subspan(taken);
  }
  for (const std::vector<uint8_t>& frame : frames) {
    if (auto hold = dispatcher.DispatchServerMessage(link, frame))
      if (hold->Then) hold->Then();
    if (dispatcher.Ring_Reload_Pending()) dispatcher.Retry_Ring_Reload();
  }
  return 0;
}
