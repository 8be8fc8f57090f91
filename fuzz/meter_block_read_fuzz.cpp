// Data blocks of an electricity meter as the meter thread reads and stores
// them: its data-block step reads the start, then the rest in chunks
// through the block check (a block longer than the thread's area is cut at
// its last whole line there), and the value lines of an accepted block go
// to the thread's value sink, which records them. Every record must name
// one of the meter's objects and carry a number.
//
// Input: one option octet, then the meter's bytes on the line. Option bits:
//   0     the meter's line echoes what the thread sends (version 1)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "concentrator/field_protocols/meter_readout.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_channel.h"
#include "fuzz/fuzz_line.h"

namespace {

using namespace conc;

constexpr int16_t Meter = 1;

struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 1;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Protocol = TChannelProtocol::Meter_62056_21;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = Meter;
    c.In_Use = 1;
    int32_t id = 1;
    fuzzing::Add_Meter_Line_Objects(Meter, id);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static fuzzing::Channel_Harness harness;
  if (size < 1) return 0;
  fuzzing::Line_Input input{std::span<const uint8_t>(data + 1, size - 1)};
  Channels[1].Controllers[1].Prot_Ver = (data[0] & 1) ? 1 : 0;
  Channel_Thread_Services services = harness.Services();
  services.Open_Line = [&input](const std::string&, platform::Open_Mode) {
    return std::make_unique<fuzzing::Fuzz_Line>(input);
  };
  comm_Meter_acq thread(1, 0, services);
  thread.Open_Port();
  thread.Current_Controller = 1;
  thread.Slots[1].Send_Length = 5;  // the option select an echoing line hands back first
  thread.Loop_Step = Meter_Step::Data_Block;
  thread.Run_Step();
  thread.Close_Port();
  harness.Check_Values([](int16_t source) { return source == Meter; });
  return 0;
}
