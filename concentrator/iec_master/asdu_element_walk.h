#pragma once
// The bounded walk over the information elements of one received ASDU,
// shared by the monitor and the confirmation paths.

#include <algorithm>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "concentrator/iec_master/received_asdu.h"
#include "platform/byte_reader.h"

namespace conc {

// Calls `element(address, body)` for each whole element, with the body of
// Element_Length(type) octets.
template <class Element>
Asdu_Decode_Result Walk_Elements(const Asdu_Context& asdu, Element element) {
  Asdu_Decode_Result result;
  const auto length = Element_Length(asdu.Header.Type);
  if (!length) {
    // Without its layout no element can be told from the next: reading on
    // would store every later element from the wrong bytes.
    result.Outcome = Asdu_Outcome::Unknown_Type;
    return result;
  }
  const size_t ioa_len = std::min<size_t>(asdu.Thread.Slots[asdu.Slot].IOA_Len, 3);
  platform::ByteReader r(asdu.Elements);
  uint32_t address = 0;
  for (unsigned i = 0; i < asdu.Header.Count; ++i) {
    if (!asdu.Header.Sq || i == 0) {
      const auto a = r.Little_Endian(ioa_len);
      if (!a) {
        result.Outcome = Asdu_Outcome::Truncated;
        return result;
      }
      address = *a;
    } else {
      ++address;
    }
    const auto body = r.Take(*length);
    if (!body) {
      result.Outcome = Asdu_Outcome::Truncated;
      return result;
    }
    element(address, *body);
    ++result.Elements;
  }
  if (!r.At_End()) result.Outcome = Asdu_Outcome::Extra_Bytes;
  return result;
}

}  // namespace conc
