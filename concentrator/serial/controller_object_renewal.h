#pragma once
// The renewal of a controller's objects when it fails and when it answers
// again: every valid object the controller feeds gets a new value slot that
// repeats its last value, marked not topical (code 69) or restored to the
// quality it had (code 79), and is passed on to the upper server, the IEC
// upper channels and the boards. It runs in the GUI thread (the IEC master
// hands it over and waits); each object is one store under the image lock.

#include <cstdint>

#include "concentrator/core/process_image.h"

namespace conc {

inline constexpr uint8_t Renew_Not_Topical = 69;
inline constexpr uint8_t Renew_Restore = 79;

// `channel` is the controller's channel (its protocol and phone decide
// whether not-topical marks are wanted at all).
void Renew_Controller_Objects(uint8_t code, const TChannelRec& channel, int16_t controller_number);

// The type identification of a value repeated without its time tag.
uint8_t Type_Without_Time(uint8_t type);

}  // namespace conc
