#pragma once
// Where a meter's readout lands in the process image: the value lines go
// into analog objects, the digital-input message into binary objects,
// through the value store (the meters' band rule, limits, zero threshold
// and the upward send of every stored value are its).
//
// The object's routing decides, as for every other protocol, whether a
// change enters the IEC event ring: an object routed to the Sarvo side
// names its Sarvo address where an IEC object names its upper channel, and
// stays out of the ring even when that address equals an IEC channel's
// number; any other object enters it when it names an IEC upper channel in
// use.
//
// A meter's objects are found by (controller number, address code) through
// the object index, whatever their routing, keeping the first match of a
// scan of `Objects`: a readout costs the same per line with a hundred
// thousand objects as with a thousand.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/codecs/meter/meter_frames.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_store.h"
#include "platform/clock.h"

namespace conc {

// The first object of meter `number` at `address` whose type is `type`
// (20 takes 20..29, 31 takes 31..34) and whose command qualifier is
// `qualifier` when one is given; 0 when none. `scratch` is a caller's
// buffer for a look-up before the index is built.
int32_t Find_Meter_Object(uint8_t type, int16_t number, int32_t address, std::optional<int32_t> qualifier,
                          std::vector<int32_t>& scratch);

class Meter_Store {
 public:
  // The objects' values go to `values`, each block's (and each message's)
  // in one batch.
  explicit Meter_Store(Value_Sink& values = Image_Value_Store()) : values_(values) {}

  // Stores the value lines of one accepted block of meter `number`,
  // stamped with `now`, and sends what it stored once the image is free.
  // Lines without an object, or without a value, are passed over.
  void Store_Value_Lines(int16_t number, std::span<const Meter_Value_Line> lines, const platform::TSystemTime& now);
  // The six inputs of a digital-input message: only changed values of
  // valid objects take a new slot and go up.
  void Store_Digital_Inputs(int16_t number, const std::array<uint8_t, 6>& states, const platform::TSystemTime& now);

 private:
  Value_Sink& values_;
  std::vector<int32_t> scratch_;
};

}  // namespace conc
