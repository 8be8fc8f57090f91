// Answers of a Modbus slave as the Modbus master checks and decodes them:
// the RTU form (read as the master reads it: its first three octets, then
// as many more as they announce, five in all for an exception; then CRC,
// function, byte count, address) or the Modbus TCP form (MBAP header, then
// the answer from its unit id on), and a good answer goes through the
// decoders of the controller's variant into a small image of Modbus
// objects: registers, pairs, byte halves, bits and meter records.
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

#include "concentrator/codecs/modbus/modbus_frames.h"
#include "concentrator/field_protocols/modbus_decoders.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"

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
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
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
    // What the master reads of the line: the head, then the rest of the
    // length it announces; octets after it stay unread.
    const size_t whole = answer.size() >= modbus::Rtu_Head_Size
                             ? modbus::Rtu_Answer_Length(std::span(answer).first(modbus::Rtu_Head_Size), r)
                             : answer.size();
    if ((options & 0x20) != 0) {
      answer.resize(std::min(answer.size(), whole - 2));
      const uint16_t crc = modbus::Crc16(answer);
      answer.push_back(static_cast<uint8_t>(crc & 0xFF));
      answer.push_back(static_cast<uint8_t>(crc >> 8));
    } else {
      answer.resize(std::min(answer.size(), whole));
    }
    if (modbus::Check_Rtu_Answer(answer, r) != modbus::Answer_Fault::None) return 0;
    good = std::span<const uint8_t>(answer).first(answer.size() - 2);
  }
  const modbus::Block b{variant, 1};
  if (bits)
    modbus::Decode_Bit_Block(b, good, start);
  else if (variant > 100)
    modbus::Decode_Meter_Block(b, good, start);
  else
    modbus::Decode_Register_Block(b, good, start);
  modbus::Mark_Block_Quality(b, (options & 0x40) ? 'E' : 'O', bits ? 'S' : 'M', count, start, 100);
  return 0;
}
