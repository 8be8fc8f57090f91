#pragma once
// The renewal of a controller's objects when it fails and when it answers
// again: every valid object the controller feeds is marked not topical
// (code 69) through the value store's mark, which repeats its value in a
// new slot with the new quality and passes it on to the upper server, the
// IEC upper channels and the boards as a change. When the controller
// answers again (code 79) an object keeps its mark until the controller's
// own answer (its interrogation, its data block) gives its value, which
// clears the mark as a change: the value from before the outage is not
// shown as valid in between. Only its board follows the controller back,
// and a command object is restored. It runs in the GUI thread (the IEC
// master hands it over and waits).
//
// The IEC master and the meter readout renew alike but for which objects
// (Renewal_Rules); each passes its own. How a renewed object is marked
// (time, type and scaling of the repeat) is the store's mark policy for
// the controller's channel. Which renewed objects go into the event ring
// is their routing's business, as for every value: one routed to the
// Sarvo side does not.

#include <cstdint>

#include "concentrator/image/process_image.h"

namespace conc {

inline constexpr uint8_t Renew_Not_Topical = 69;
inline constexpr uint8_t Renew_Restore = 79;

// Where the renewals of the thread classes differ.
struct Renewal_Rules {
  // gsm_without_not_topicals spares the channels of this protocol that
  // reach their stations by telephone.
  TChannelProtocol Gsm_Protocol = TChannelProtocol::Iec;
  // Every object of the controller, whatever its routing; else only the
  // objects fed by IEC (Iec_To_Svx, Iec_To_Iec).
  bool Every_Routing = false;
};

inline constexpr Renewal_Rules Iec_Renewal{};
inline constexpr Renewal_Rules Meter_Renewal{
    .Gsm_Protocol = TChannelProtocol::Meter_62056_21,
    .Every_Routing = true,
};

// `channel` is the controller's channel (its protocol and phone decide
// whether not-topical marks are wanted at all).
void Renew_Controller_Objects(uint8_t code, const TChannelRec& channel, int16_t controller_number,
                              const Renewal_Rules& rules);

}  // namespace conc
