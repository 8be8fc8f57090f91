// What a Hayes modem says on the line of a dial-up port, as the modem code
// of its channel thread reads it: an incoming call ("RING", or a caller id
// in quotes whose number picks the calling channel of the port), and the
// modem's answer to a dial in text mode. Nothing may crash or read out of
// bounds; a caller is always one of the port's telephone channels.
//
// Input: one option octet, then the modem's bytes on the line. Option bits:
//   0     the channel answers calls by "RING" (Modem_Ring_Mode)
//   1     the thread dials channel 2 first, in text mode (Modem_Dial_Mode)
//   2..3  how many incoming calls are looked for (1 + the value)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/modem.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_line.h"
#include "support/no_status_marks.h"

namespace {

using namespace conc;

constexpr uint16_t Port = 3;

// The port's thread as the modem sees it; the harness runs the modem's
// steps itself.
class Modem_Port_Thread final : public Channel_Thread {
 public:
  Modem_Port_Thread(uint8_t channel, Channel_Thread_Services services)
      : Channel_Thread(Thread_Class::comm_Meter_acq, channel, 1, std::move(services)) {}
  ~Modem_Port_Thread() override { Stop(); }

 protected:
  void Main_Loop() override {}
};

// The port's three telephone channels, set up once. The modem writes only
// their records (the call state, the controllers' states, the hang-up
// request): these are put back before every input, so that each input
// starts where the first one did.
struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    const char* const phones[] = {"5551234", "+3725559876", "0"};
    for (uint8_t n = 1; n <= 3; ++n) {
      TChannelRec& ch = Channels[n];
      ch.Number = n;
      ch.In_Use = 1;
      ch.Protocol = TChannelProtocol::Meter_62056_21;
      ch.Port = Port;
      ch.Phone = phones[n - 1];
      ch.Controller_Count = 1;
      ch.Controllers[1].Number = n;
      ch.Controllers[1].In_Use = 1;
      kept[n] = ch;
    }
  }
  void Restore(uint8_t options) {
    for (uint8_t n = 1; n <= 3; ++n) {
      Channels[n] = kept[n];
      Channels[n].Modem_Ring_Mode = options & 1;
      Channels[n].Modem_Dial_Mode = (options >> 1) & 1;
    }
  }
  std::array<TChannelRec, 4> kept;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static fuzzing::Inline_Gui_Invoker gui;
  static testing_support::No_Status_Marks marks;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  image.Restore(options);
  fuzzing::Line_Input input{std::span<const uint8_t>(data + 1, size - 1)};
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  services.Wait_Scale = 0.0;
  services.Open_Line = [&input](const std::string&, platform::Open_Mode) {
    return std::make_unique<fuzzing::Fuzz_Line>(input);
  };
  Modem_Port_Thread thread(1, services);
  thread.Open_Port();
  Hayes_Modem modem(thread, Meter_Modem_Rules());
  if (options & 2) (void)modem.Dial_Up(2);
  const int calls = 1 + ((options >> 2) & 3);
  for (int i = 0; i < calls && input.position < input.bytes.size(); ++i) {
    if (modem.Check_Incoming_Call()) {
      const uint8_t caller = modem.Caller_Channel();
      if (caller < 1 || caller > 3) __builtin_trap();
      modem.Hang_Up();
    }
  }
  thread.Close_Port();
  gui.Run_Pending();
  return 0;
}
