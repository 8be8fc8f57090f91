/*
 * Turns a device variant into the list of read requests a poll sends, and answers questions about
 * that list. Modbus_Plan_Of holds the table of blocks, and Plan_Requests expands it into requests
 * that pair wire addresses with AT_OBJ addresses. Plan_Reads, Plan_Bits_In_Registers and
 * Plan_Reads_Text work from those requests, so a changed block reaches the check and the wording
 * together. Everything is computed anew on each call and no state is kept.
 */
#include "concentrator/codecs/modbus/modbus_plans.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "concentrator/codecs/modbus/modbus_frames.h"

namespace conc::modbus {

namespace {

// A meter's record: ten registers, addressed in AT_OBJ from 30001 on.
constexpr int32_t Meter_Record_Registers = 10;
constexpr int32_t Meter_First_At_Obj = 30001;
// A bit inside a register is numbered 0 to 15 by its qualifier.
constexpr int32_t Bits_Per_Register = 16;

// Values_And_Bits counts here and in Fills_Bits, since such a register may serve either kind of
// object.
bool Fills_Values(Plan_Fill f) {
  return f == Plan_Fill::Values || f == Plan_Fill::Values_And_Bits || f == Plan_Fill::Meter_Records;
}
bool Fills_Bits(Plan_Fill f) {
  return f == Plan_Fill::Values_And_Bits || f == Plan_Fill::Bits_In_Registers || f == Plan_Fill::Coils;
}
bool Fills(Plan_Fill f, Plan_Object kind) { return kind == Plan_Object::Value ? Fills_Values(f) : Fills_Bits(f); }
bool Bits_Inside_Registers(Plan_Fill f) {
  return f == Plan_Fill::Values_And_Bits || f == Plan_Fill::Bits_In_Registers;
}

const char* Table_Name(uint8_t function) {
  switch (function) {
    case Fn_Read_Coils: return "coils";
    case Fn_Read_Holding: return "holding registers";
    default: return "input registers";
  }
}

std::string Range(int32_t first, int32_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}

// Requests of one kind whose AT_OBJ addresses continue each other, taken
// as one range of the text.
struct Read_Range {
  uint8_t Function = 0;
  Plan_Fill Fill = Plan_Fill::Values;
  int32_t Step = 1;
  int32_t First = 0, Last = 0;          // AT_OBJ
  int32_t Wire_First = 0, Wire_Last = 0;  // registers or coils
};

// Joins blocks that a plan splits into several requests. Variant 10 reads 20480 (80 registers),
// 23040 (48) and 20560 (32); the result is 20480 to 20591 and 23040 to 23087.
std::vector<Read_Range> Merged_Ranges(int16_t variant, Plan_Object kind) {
  std::vector<Read_Range> ranges;
  for (const Plan_Request& r : Plan_Requests(variant))
    if (Fills(r.Fill, kind))
      ranges.push_back({r.Function, r.Fill, r.At_Obj_Step, r.At_Obj_First, r.At_Obj_Last(), r.Wire_First,
                        r.Wire_First + r.Count - 1});
  // Each range is compared with the last merged one alone, so neighbours must be adjacent first;
  // the plan of variant 10 has them apart.
  std::ranges::sort(ranges, {}, &Read_Range::First);
  std::vector<Read_Range> merged;
  for (const Read_Range& r : ranges) {
    if (!merged.empty()) {
      Read_Range& m = merged.back();
      // Both numberings must continue. A meter's first block ends at AT_OBJ 30091 and register 99,
      // the next begins at 30101 and 100: one step of 10 further in AT_OBJ, one register further
      // on the wire.
      if (m.Function == r.Function && m.Fill == r.Fill && m.Step == r.Step && r.First == m.Last + m.Step &&
          r.Wire_First == m.Wire_Last + 1) {
        m.Last = r.Last;
        m.Wire_Last = r.Wire_Last;
        continue;
      }
    }
    merged.push_back(r);
  }
  return merged;
}

}  // namespace

Modbus_Plan Modbus_Plan_Of(int16_t variant) {
  Modbus_Plan p;
  // Appends blocks in polling order and marks the plan as polled. The plan's arrays have five
  // places and the index is not checked, so a list may hold at most five pairs.
  auto blocks = [&p](std::initializer_list<std::pair<uint16_t, uint8_t>> list) {
    for (const auto& [start, size] : list) {
      p.Block_Starts[p.Block_Count] = start;
      p.Block_Sizes[p.Block_Count] = size;
      ++p.Block_Count;
    }
    p.Polled = true;
  };
  switch (variant) {
    case 3:
      blocks({{256, 53}, {7136, 33}});
      p.Bit_Start = 2561;
      p.Bit_Count = 7;
      break;
    case 4: blocks({{1, 24}}); break;
    case 5: blocks({{76, 28}}); break;
    case 10:
      blocks({{20480, 80}, {23040, 48}, {20560, 32}});
      p.Bit_Start = 20480;
      p.Bit_Count = 255;
      break;
    case 11:
      blocks({{20480, 80}, {23040, 48}});
      p.Bit_Start = 20480;
      p.Bit_Count = 255;
      break;
    case 12: blocks({{0, 120}, {120, 120}, {240, 120}, {360, 120}, {480, 12}}); break;
    default:
      // Meters: (variant - 100) blocks of 100 registers from 0. More than
      // 255 blocks do not fit the plan: such a meter is not polled.
      if (variant > 100 && variant - 100 <= 255) {
        p.Block_Count = static_cast<uint8_t>(variant - 100);
        // One size stands for all blocks of a meter, and the starts are left at 0. Plan_Requests
        // must therefore compute each start from the block number instead of reading the arrays
        // beyond entry 0.
        p.Block_Sizes[0] = 100;
        p.Polled = true;
      }
      break;
  }
  return p;
}

bool Is_Table_Variant(int16_t v) { return v == 3 || v == 4 || v == 5 || v == 10 || v == 11 || v == 12; }

uint8_t Register_Function(int16_t v) {
  return v == 4 || v == 10 || v == 11 || v == 12 ? Fn_Read_Holding : Fn_Read_Input;
}

uint8_t Bit_Function(int16_t v) { return v == 3 ? Fn_Read_Input : Fn_Read_Coils; }

// AT_OBJ 1 of variant 4 is register 0 on the wire; the other variants use the same number for
// both.
uint16_t Wire_Address(int16_t v, uint16_t first) { return v == 4 ? static_cast<uint16_t>(first - 1) : first; }

std::vector<Plan_Request> Plan_Requests(int16_t variant) {
  const Modbus_Plan p = Modbus_Plan_Of(variant);
  std::vector<Plan_Request> requests;
  if (!p.Polled) return requests;
  for (uint16_t b = 0; b < p.Block_Count; ++b) {
    Plan_Request r;
    r.Function = Register_Function(variant);
    if (Is_Table_Variant(variant)) {
      r.Count = p.Block_Sizes[b];
      r.Wire_First = Wire_Address(variant, p.Block_Starts[b]);
      r.At_Obj_First = p.Block_Starts[b];
      r.At_Obj_Count = r.Count;
      r.Fill = variant == 12 ? Plan_Fill::Values_And_Bits : Plan_Fill::Values;
    } else {
      r.Count = p.Block_Sizes[0];
      // Block 2 of a meter starts at register 200 and AT_OBJ 30201, and its ten records end at
      // AT_OBJ 30291. The highest start, 100 * 254 = 25,400, fits 16 bits.
      r.Wire_First = static_cast<uint16_t>(p.Block_Sizes[0] * b);
      r.At_Obj_First = Meter_First_At_Obj + r.Wire_First;
      r.At_Obj_Step = Meter_Record_Registers;
      r.At_Obj_Count = r.Count / Meter_Record_Registers;
      r.Fill = Plan_Fill::Meter_Records;
    }
    requests.push_back(r);
  }
  // The bit request follows the blocks, as the list is in sending order. Variant 3 gets registers
  // 2561 to 2567 with function 4; variants 10 and 11 get coils 20480 to 20734.
  if (p.Bit_Count != 0) {
    Plan_Request r;
    r.Function = Bit_Function(variant);
    r.Wire_First = p.Bit_Start;
    r.Count = p.Bit_Count;
    r.At_Obj_First = p.Bit_Start;
    r.At_Obj_Count = p.Bit_Count;
    r.Fill = r.Function == Fn_Read_Coils ? Plan_Fill::Coils : Plan_Fill::Bits_In_Registers;
    requests.push_back(r);
  }
  return requests;
}

std::string Planned_Variants_Text() {
  std::vector<std::pair<int32_t, int32_t>> runs;
  // The counter is wider than the variant so that it can pass 32,767 and end the loop; an int16_t
  // could not.
  for (int32_t v = std::numeric_limits<int16_t>::min(); v <= std::numeric_limits<int16_t>::max(); ++v) {
    if (!Modbus_Plan_Of(static_cast<int16_t>(v)).Polled) continue;
    if (!runs.empty() && runs.back().second == v - 1)
      runs.back().second = v;
    else
      runs.emplace_back(v, v);
  }
  std::vector<std::string> parts;
  // The runs 3 to 5 and 10 to 12 are spelled out as single numbers, while 101 to 355 becomes one
  // part.
  for (const auto& [first, last] : runs) {
    // A long run reads best as its ends; a short one number by number.
    if (last - first >= 3) {
      parts.push_back(Range(first, last));
      continue;
    }
    for (int32_t v = first; v <= last; ++v) parts.push_back(std::to_string(v));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
  return text;
}

bool Plan_Reads(int16_t variant, Plan_Object kind, int32_t at_obj, int32_t qualifier) {
  for (const Plan_Request& r : Plan_Requests(variant)) {
    if (!Fills(r.Fill, kind) || at_obj < r.At_Obj_First || at_obj > r.At_Obj_Last()) continue;
    // In a meter's plan an object must sit on a record's first register: 30011 is read, 30015 is
    // not, as 14 % 10 leaves 4.
    if ((at_obj - r.At_Obj_First) % r.At_Obj_Step != 0) continue;
    // The qualifier matters just for bits inside registers; for values and coils it is ignored.
    if (kind == Plan_Object::Bit && Bits_Inside_Registers(r.Fill) && (qualifier < 0 || qualifier >= Bits_Per_Register))
      continue;
    return true;
  }
  return false;
}

bool Plan_Bits_In_Registers(int16_t variant) {
  return std::ranges::any_of(Plan_Requests(variant), [](const Plan_Request& r) { return Bits_Inside_Registers(r.Fill); });
}

// For the values of variant 101 this gives "AT_OBJ 30001 to 30091 in steps of 10 (input registers
// 0 to 99)". A variant without a plan has no ranges and gives "none".
std::string Plan_Reads_Text(int16_t variant, Plan_Object kind) {
  std::string text;
  for (const Read_Range& r : Merged_Ranges(variant, kind)) {
    std::string part = "AT_OBJ " + Range(r.First, r.Last);
    if (r.Step != 1) part += " in steps of " + std::to_string(r.Step);
    if (kind == Plan_Object::Bit && Bits_Inside_Registers(r.Fill))
      part = "bits 0 to 15 (AT_VALJ_TUUP) of " + part;
    part += std::string(" (") + Table_Name(r.Function) + " " + Range(r.Wire_First, r.Wire_Last) + ")";
    text += (text.empty() ? "" : ", ") + part;
  }
  return text.empty() ? "none" : text;
}

}  // namespace conc::modbus
