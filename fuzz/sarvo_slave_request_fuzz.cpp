// Requests of an upper Sarvo master as the Sarvo slave answers them out of
// the Sarvo image: any command, data byte and address (also beyond the 48
// the image holds), any order of selects, executes, event reads and clock
// parts. The answers must fit their buffer and the image's indexes must
// stay in range.
//
// Input: one option octet, then requests of 4 octets.
//   0: bits 0..1 the emulated kind (1, 7, 9, other); bit 2 the harness
//      puts the right sum into each request

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/upper_channels/sarvo_slave.h"
#include "platform/clock_setter.h"

using namespace conc;

namespace {

struct Image {
  Image() {
    Reset_Process_Image();
    static platform::FakeClockSetter setter;
    platform::Install_Clock_Setter(&setter);
    Upper_Channels[1].Number = 1;
    Upper_Channels[1].Sarvo_Address = 2;
    for (int a = 1; a <= Sarvo_Address_Count; a += 2) {
      Sarvo_Address_In_Use[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Ready[static_cast<size_t>(a)] = 1;
      Sarvo_Address_Blocked[static_cast<size_t>(a)] = 0;
      Add_Sarvo_Event(static_cast<uint8_t>(a), 3, false);
    }
    Channels[1].Protocol = TChannelProtocol::Sarvo;
    Channels[1].In_Use = 1;
    Channels[1].Controllers[1].In_Use = 1;
    Channels[1].Controllers[1].Retr_Addr = 5;
    Channels[1].Controllers[1].Active_Control_Channel = 255;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  if (size < 1) return 0;
  static constexpr uint8_t Kinds[4] = {1, 7, 9, 5};
  Upper_Channels[1].Prot_Ver = Kinds[data[0] & 3];
  Sarvo_Slave_Server server(1, nullptr);
  std::array<uint8_t, sarvo::Max_Answer_Length> answer{};
  for (size_t i = 1; i + 4 <= size; i += 4) {
    std::array<uint8_t, 4> r{data[i], data[i + 1], data[i + 2], data[i + 3]};
    if ((data[0] & 4) != 0) r[3] = sarvo::Check_Sum(std::span<const uint8_t>(r).first(3));
    if (!sarvo::Frame_Good(r)) continue;
    const size_t n = server.Handle_Request(r, answer);
    if (n > answer.size()) __builtin_trap();
    if (n != 0 && !sarvo::Frame_Good(std::span<const uint8_t>(answer).first(n))) __builtin_trap();
    server.Acknowledged();
    Channels[1].Request = 0;
    Channels[1].Controllers[1].Pending_Command = 0;
  }
  return 0;
}
