// Answers of a Modbus slave as the Modbus master checks and decodes them:
// the RTU form read by the master's own exchange on a serial line the
// slave answers on (its first three octets, then as many more as they
// announce, five in all for an exception; then CRC, function, byte count,
// address), or the Modbus TCP form checked by the codec (MBAP header, then
// the answer from its unit id on); a good answer goes through the decoders
// of the controller's variant, whose values the master's value sink
// records (every value a number, every object one of the image's), and
// the quality pass marks a small image of Modbus objects: registers,
// pairs, byte halves, bits and meter records.
//
// Input: four option octets, then the octets on the line.
//   0: bits 0..2 the variant (3, 4, 5, 10, 11, 12, 101, 102); bit 3 the
//      Modbus TCP form; bit 4 a bit read (coils, or bits in registers);
//      bit 5 the harness ends the RTU answer with the right CRC (so that
//      the fuzzer reaches the decoders through the RTU check)
//   1: the count asked for (registers or coils)
//   2, 3: the start address asked for, high byte first

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <cmath>

#include "concentrator/codecs/modbus/modbus_frames.h"
#include "concentrator/field_protocols/modbus_decoders.h"
#include "concentrator/field_protocols/modbus_master.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"
#include "fuzz/fuzz_line.h"
#include "support/no_status_marks.h"
#include "support/recording_value_sink.h"

namespace {

using namespace conc;

constexpr int16_t Variants[8] = {3, 4, 5, 10, 11, 12, 101, 102};

struct Image {
  Image() {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
    Is_Active = 0;
    int32_t id = 1;
    auto add = [&id](TObjectType type, int32_t address, int32_t qualifier) {
      TObjectRec o;
      o.Id = id++;
      o.Object_Type = type;
      o.Routing = (id & 1) ? TRoutingCode::Mod_To_Iec : TRoutingCode::Mod_To_Svx;
      o.Source_Controller = 1;
      o.Source_Address = address;
      o.Command_Qualifier = qualifier;
      o.Scale_Min = -100;
      o.Scale_Max = 100;
      o.Upper_Controllers[1] = 3;
      o.Upper_Address = static_cast<uint16_t>(id);
      Objects.push_back(o);
    };
    // Addresses in order, as real tables hold them: every kind of value at
    // the starts and ends of blocks, where a pair may reach past the block.
    for (int32_t a : {0, 1, 2, 5, 23, 24, 76, 77, 103, 119, 120, 256, 308, 2561, 20480, 20481, 20559, 20560,
                      23040, 23087, 30001, 30011, 30091, 30101}) {
      add(TObjectType::AI, a, 1);
      add(TObjectType::AI, a, 2);
      add(TObjectType::II, a, 0);
      add(TObjectType::BI, a, a % 16);
      add(TObjectType::TIME, a, 0);
    }
    Object_Count = static_cast<int32_t>(Objects.size());
    Build_Object_Index();
    // The master's serial channel: one slave, unit id 1, controller 1.
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.In_Use = 1;
    ch.Protocol = TChannelProtocol::Modbus;
    ch.Controller_Count = 1;
    TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Link_Addr = 1;
  }
};

// The master's exchange of `r` with a slave that answers `bytes`; the
// answer from the unit id on, without CRC, or empty.
std::vector<uint8_t> Master_Exchange(const modbus::Request& r, int16_t variant, std::span<const uint8_t> bytes,
                                     testing_support::Recording_Value_Sink& values) {
  static fuzzing::Inline_Gui_Invoker gui;
  static testing_support::No_Status_Marks marks;
  fuzzing::Line_Input input{bytes};
  input.Answers_After_Write = true;
  Channel_Thread_Services services;
  services.Gui = &gui;
  services.Marks = &marks;
  services.Values = &values;
  services.Wait_Scale = 0.0;
  services.Open_Line = [&input](const std::string&, platform::Open_Mode) {
    return std::make_unique<fuzzing::Fuzz_Line>(input);
  };
  Channels[1].Controllers[1].Prot_Ver = variant;
  comm_MODB_acq thread(1, services);
  thread.Open_Port();
  const auto answer = thread.Exchange(r, 1);
  std::vector<uint8_t> out(answer.begin(), answer.end());
  thread.Close_Port();
  gui.Run_Pending();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  static testing_support::Recording_Value_Sink values;
  values.Clear();
  if (size < 4) return 0;
  const uint8_t options = data[0];
  const int16_t variant = Variants[options & 7];
  const bool tcp = (options & 0x08) != 0;
  const bool bits = (options & 0x10) != 0;
  const uint16_t count = data[1];
  const auto start = static_cast<uint16_t>(data[2] << 8 | data[3]);
  const uint8_t function = bits ? (variant == 3 || variant == 12 ? modbus::Fn_Read_Input : modbus::Fn_Read_Coils)
                                : modbus::Fn_Read_Holding;
  const modbus::Request r = modbus::Read_Request(1, function, start, count);
  // The answer in a buffer of its own size: a read past its end is seen.
  std::vector<uint8_t> answer(data + 4, data + size);
  std::span<const uint8_t> good;
  if (tcp) {
    const auto m = modbus::Parse_Mbap(answer);
    if (!m || answer.size() < 7) return 0;
    const std::vector<uint8_t> from_unit(answer.begin() + 6, answer.end());
    if (modbus::Check_Tcp_Answer(from_unit, r) != modbus::Answer_Fault::None) return 0;
    answer = from_unit;
    good = answer;
  } else {
    if ((options & 0x20) != 0 && answer.size() >= modbus::Rtu_Head_Size) {
      // The CRC where the head says the answer ends, so that the fuzzer
      // reaches the decoders.
      const size_t whole = modbus::Rtu_Answer_Length(std::span(answer).first(modbus::Rtu_Head_Size), r);
      answer.resize(std::min(answer.size(), whole - 2));
      const uint16_t crc = modbus::Crc16(answer);
      answer.push_back(static_cast<uint8_t>(crc & 0xFF));
      answer.push_back(static_cast<uint8_t>(crc >> 8));
    }
    answer = Master_Exchange(r, variant, answer, values);
    if (answer.empty()) return 0;
    good = answer;
  }
  const modbus::Block b{variant, 1};
  if (bits)
    modbus::Decode_Bit_Block(b, good, start, values);
  else if (variant > 100)
    modbus::Decode_Meter_Block(b, good, start, values);
  else
    modbus::Decode_Register_Block(b, good, start, values);
  for (const Decoded_Value& v : values.Values())
    if (v.Object < 1 || v.Object > Object_Count || !std::isfinite(v.Value)) __builtin_trap();
  modbus::Mark_Block_Quality(b, (options & 0x40) ? 'E' : 'O', bits ? 'S' : 'M', count, start, 100);
  return 0;
}
