#pragma once
// Decodes one monitor-direction information element for one object, of
// every type with a row (iec_element_types.h): single and double points,
// step positions, bitstrings, normalised, scaled and short floating point
// measured values, integrated totals, packed single points and the events
// of protection equipment, each with or without its time tag. The element becomes the object's
// Decoded_Value (two for a momentary object: its ON and the OFF behind it)
// in the thread's value batch; the value store takes it from there.

#include <cstdint>
#include <span>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/iec_master/received_asdu.h"

namespace conc {

// `body` holds exactly Element_Length(type) octets (after the address).
void Decode_Monitor_Element(const Asdu_Context& asdu, int32_t object, std::span<const uint8_t> body);
// The same, stored at once unless the thread holds a burst.
void Store_Monitor_Element(const Asdu_Context& asdu, int32_t object, std::span<const uint8_t> body);

// A short time tag of the ASDU's controller was completed by a guess:
// logged once for the station, so that a clock far ahead (or events that
// late) is told without a line for each event.
void Note_Short_Tag_Fit(const Asdu_Context& asdu, Short_Tag_Fit fit);

// The scaled value of a normalised measurand (-1..1) in the object's range.
double Scale_Normalised(const TObjectRec& o, double nva);
// An integrated total's count (the register's 32 bits, 0 .. 2^32 - 1),
// scaled by the object's range, brought into its counting range 0 to
// 10^Digits (Digits 0: 10^9), never below 0: ten digits keep every count.
double Counter_Value(const TObjectRec& o, double count);
// The Sarvo image's 12-bit word of a normalised value (NVA or a relay's
// MEA, as a 16-bit number) on the object's range: unsigned from 0, or
// signed around the middle.
uint32_t Normalised_Sarvo_Word(const TObjectRec& o, int32_t nva);

}  // namespace conc
