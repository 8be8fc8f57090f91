// Sarvo answers of every kind, as the master stores them once they passed
// its check: status, analog values (one byte, two bytes, a group),
// counter blocks, increments in both byte orders, the event records of a
// read and the command object of an execute, for every RTU kind, into a
// small image of the objects an RTU feeds and the Sarvo image, rings and
// event log of its address. The harness builds each frame with the
// answer length of the kind and its right sum, and the master's own
// check must take it: the fuzzer's bytes reach the handlers whole.
//
// Input: three option octets, then the data bytes of the answer.
//   0: bits 0..2 the answer, taken modulo 6 (0 status, 1 the analog
//      answer of the kind, decoded as the master decodes it, 2 a counter
//      block, 3 increments, 4 the event records of a read, 5 the command
//      object after an execute, then the quality marks of failed answers
//      and of the next good ones); bit 3 the station is another
//      concentrator (counts less significant byte first); bit 4 its events
//      keep away from the objects; bit 5 Standby; bit 6 the display boards
//      are driven
//   1: the RTU kind, an index into the kinds below
//   2: the group (0..3), the counter block (0..2), the command value, or
//      the confirmation count (1..6) of the status

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/field_protocols/sarvo_master_handlers.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace {

using namespace conc;
using namespace conc::sarvo;

constexpr int16_t Kontr = 7;
constexpr int32_t Station = 5;
constexpr int32_t Address = 3;
constexpr int32_t Kinds[] = {4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 1, 80, 81, 82, 83, 88, 90, 93, 98};

struct Image {
  Image() {
    platform::Install_Clock(&clock);
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Refresh_Local_Time();
    // One IEC upper channel, so that changes are queued for it.
    Upper_Channels[1].Number = 1;
    Upper_Channels[1].Protocol = TUpperProtocol::Iec;
    Upper_Channels[1].In_Use = 1;
    Sarvo_Address_In_Use[Address] = 1;
    int32_t id = 1;
    auto add = [&id](TObjectType type, int32_t address) {
      TObjectRec o;
      o.Id = id++;
      o.Object_Type = type;
      o.Routing = TRoutingCode::Svx_To_Iec;
      o.Source_Controller = Kontr;
      o.Source_Address = address;
      // Scales with and without a negative end, dead bands and inversions
      // in turn, so that every branch of the handlers is met.
      o.Scale_Min = address % 3 == 0 ? -100 : 0;
      o.Scale_Max = address % 5 == 0 ? 0 : 100;
      o.Deadband = address % 4 == 0 ? 0.5f : 0;
      o.Zero_Threshold = address % 7 == 0 ? 10 : 0;
      o.Inversion = static_cast<uint8_t>(address % 2);
      o.Upper_Controllers[1] = 1;
      o.Upper_Address = static_cast<uint16_t>(id);
      Objects.push_back(o);
    };
    for (int32_t a = 1; a <= 80; ++a) add(TObjectType::BI, a);
    for (int32_t a = 1; a <= 64; ++a) add(TObjectType::AI, a);
    for (int32_t a = 1; a <= 24; ++a) add(TObjectType::II, a);
    for (int32_t a = 0; a <= 17; ++a) add(TObjectType::BO_S_E, a);
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
  }
  platform::FakeClock clock{{2026, 3, 1, 2, 5, 10, 20, 0}};
};

// The frame of an answer: wire address, command, `length` - 3 data bytes
// (the fuzzer's, then zeros), sum.
std::vector<uint8_t> Frame(uint8_t command, size_t length, std::span<const uint8_t> data) {
  std::vector<uint8_t> f{Wire_Address(Station), command};
  for (size_t i = 0; i + 3 < length; ++i) f.push_back(i < data.size() ? data[i] : 0);
  f.push_back(Check_Sum(f));
  return f;
}

// The master's check: the harness's frame must pass it. A kind without
// such an answer gets none.
std::vector<uint8_t> Checked(uint8_t command, size_t length, std::span<const uint8_t> data) {
  if (length < 3) return {};
  std::vector<uint8_t> f = Frame(command, length, data);
  if (Check_Answer(true, f, length, command, Wire_Address(Station)) != Answer_Fault::None) std::abort();
  return f;
}

// The event records of a read up to an empty place, newest first.
std::vector<std::array<uint8_t, 10>> Records(std::span<const uint8_t> data) {
  std::vector<std::array<uint8_t, 10>> records;
  for (size_t at = 0; at + 10 <= data.size() && records.size() < Event_Modulus; at += 10) {
    std::array<uint8_t, 10> r{};
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 10, r.begin());
    // Each record also passes the frame check of an event answer.
    (void)Checked(Cmd_Newest_Event, Event_Answer_Length, r);
    if (Empty_Event_Place(r)) break;
    records.push_back(r);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  if (size < 3) return 0;
  const uint8_t options = data[0];
  const int32_t kind = Kinds[data[1] % std::size(Kinds)];
  const uint8_t extra = data[2];
  const std::span<const uint8_t> bytes(data + 3, size - 3);
  const Rtu_Kind_Setup setup = Kind_Setup(kind);

  Rtu rtu;
  rtu.Controller = Kontr;
  rtu.Sarvo_Address = Address;
  rtu.Kind = kind;
  rtu.Confirmations = static_cast<uint8_t>(extra % 6 + 1);
  rtu.Counts_Low_Byte_First = (options & 0x08) != 0;
  rtu.No_Event_Objects = (options & 0x10) != 0;
  Is_Active = (options & 0x20) != 0 ? 0 : 1;
  Board_Mode = (options & 0x40) != 0 ? 1 : 0;

  switch ((options & 0x07) % 6) {
    case 0: Handle_Status(rtu, Checked(Cmd_Status, setup.Status_Length, bytes)); break;
    case 1: {
      // As the master decodes the kind's analog answer.
      const auto group = static_cast<uint8_t>(extra % 4);
      switch (Analog_Decoding_Of(kind)) {
        case Analog_Decoding::One_Byte:
          Handle_Analog_Bytes(rtu, Checked(setup.Analog_Command, setup.Analog_Length, bytes));
          break;
        case Analog_Decoding::Two_Byte:
          Handle_Analog_Words(rtu, Checked(setup.Analog_Command, setup.Analog_Length, bytes));
          break;
        case Analog_Decoding::Group:
          Handle_Analog_Group(rtu, Checked(static_cast<uint8_t>(setup.Analog_Command + group), setup.Analog_Length, bytes),
                              group);
          break;
        case Analog_Decoding::None: break;
      }
      break;
    }
    case 2: {
      const auto command = static_cast<uint8_t>(Cmd_Counters_1 + extra % 3);
      Handle_Counters(rtu, Checked(command, Counter_Answer_Length, bytes), command);
      break;
    }
    case 3: Handle_Increments(rtu, Checked(Cmd_Increments, Increment_Answer_Length, bytes)); break;
    case 4: Store_Rtu_Events(rtu, Records(bytes), Local_Time()); break;
    default:
      Update_Command_Object(rtu, extra);
      for (const auto kind_of_answer : {Answer_Kind::Binary, Answer_Kind::Analog, Answer_Kind::Counter})
        for (const char letter : {'E', 'O'})
          Mark_Answer_Objects(rtu, kind_of_answer, letter, setup.Status_Length, setup.Analog_Length,
                              setup.Counter_Length, extra % 4);
      break;
  }
  return 0;
}
