#pragma once
// The items of a good Courier answer and what they change in the process
// image: the values of the analog and binary objects mapped to the cells
// the master read, device events with the device's own time, and the
// controller's busy and events-waiting state that steers the requests.
//
// An item begins with a head octet: its upper six bits are the type, its
// lower two the length of its data (0: the next octet holds the length).
//
//   08 event group   kind K, length N, N octets of nested items
//   20 flags         32-bit word (4 octets)
//   24 unsigned      16-bit (only length 2 is decoded)
//   28 signed        16-bit two's complement (only length 2)
//   2C number        16-bit m, exponent e: s x m x 10^(e - 126), s the top bit of m
//   30 long number   32-bit m, exponent e, the same rule
//   34 float         IEEE single
//   3C time          ms (2), minute, hour, day, month, year
//   44 cell address  16-bit (inside event groups)
//   48 other value   counted as a value item, stored nowhere
//   5C status        bit 3 busy, bit 5 events waiting
//
// Whatever item carried it, a value is kept as the IEC type of its meaning,
// which the IEC upper channels send: an analog as a measured value in short
// float (13), a flag as a single point (1). An analog that reaches its band
// takes a slot of its own, so that those channels send it as a change.
//
// The n-th value item of an answer belongs to the n-th cell of the last
// cell read sent to the controller. Every item is checked against the
// answer's length before it is read: an item that runs past the end stops
// the walk (the items before it stay stored), an item shorter than its
// layout or a number that no float holds changes nothing. Each store is
// one store-and-queue under the image lock (Sarvo writes under the Sarvo
// lock inside it); the value frames go to the upper server after the lock
// is released; log lines are written outside both.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/field_protocols/courier_frames.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_store.h"
#include "concentrator/image/server_value_frame.h"

namespace conc {

// Item types.
inline constexpr uint8_t Item_Event_Group = 0x08;
inline constexpr uint8_t Item_Flags = 0x20;
inline constexpr uint8_t Item_Unsigned = 0x24;
inline constexpr uint8_t Item_Signed = 0x28;
inline constexpr uint8_t Item_Number16 = 0x2C;
inline constexpr uint8_t Item_Number32 = 0x30;
inline constexpr uint8_t Item_Float = 0x34;
inline constexpr uint8_t Item_Time = 0x3C;
inline constexpr uint8_t Item_Cell_Reference = 0x44;
inline constexpr uint8_t Item_Other_Value = 0x48;
inline constexpr uint8_t Item_Status = 0x5C;

// The event kinds below this ask for the event to be accepted.
inline constexpr uint8_t Event_Kind_Accept_Limit = 11;
// The Prot_Ver of a relay whose events carry plain flag bits.
inline constexpr int16_t Courier_Event_Version = 7;

// The routings of Courier objects.
inline constexpr std::array<TRoutingCode, 2> Courier_Routings{TRoutingCode::Cor_To_Svx, TRoutingCode::Cor_To_Iec};
bool Is_Courier_Routing(TRoutingCode r);

// Lookup classes of the objects a value item can reach.
enum class Courier_Class : uint8_t { Analog = 10, Binary = 20 };
bool In_Class(TObjectType type, Courier_Class c);

// Where the items of one answer go.
struct Courier_Answer_Target {
  Courier_Slot& Slot;         // the current controller's slot
  int16_t Controller_Number;  // of the controller that answered; -1 matches no object
  int16_t Prot_Ver;           // of the current controller
  bool& Advance;              // the master moves on to the next controller after this exchange
};

class Courier_Decoder {
 public:
  using Log_Sink = std::function<void(std::string_view)>;
  // The objects' values go to `values`.
  explicit Courier_Decoder(Log_Sink log = {}, Value_Sink& values = Image_Value_Store())
      : log_(std::move(log)), values_(values) {}

  // Walks the items of an answer; false when an item ran past the end
  // (the items before it were stored).
  bool Parse_Items(std::span<const uint8_t> items, const Courier_Answer_Target& target);

  // The first object of the controller at the cell, in table order, whose
  // type is of the class; 0 when none.
  int32_t Find_Object(int16_t controller_number, uint16_t cell, Courier_Class c);

 private:
  struct Item {
    uint8_t Type = 0;
    std::span<const uint8_t> Data;
  };
  struct Walk;  // the state of one answer's walk

  void Log(std::string_view text) const;
  void Find_Cell_Object(Walk& w, Courier_Class c);
  void Decode_Value_Item(Walk& w, const Item& item);
  void Decode_Analog(Walk& w, const Item& item);
  void Decode_Flags(Walk& w, char mode, std::span<const uint8_t> data);
  void Decode_Time(Walk& w, std::span<const uint8_t> data);
  void Decode_Status(Walk& w, std::span<const uint8_t> data);
  void Decode_Cell_Reference(Walk& w, std::span<const uint8_t> data);
  bool Decode_Event_Group(Walk& w, std::span<const uint8_t> data);
  // The raw value of a number item; nullopt (logged where it is bad input)
  // when it is not decoded.
  std::optional<double> Raw_Number(const Item& item);
  Log_Sink log_;
  Value_Sink& values_;
  std::vector<int32_t> scratch_;
};

}  // namespace conc
