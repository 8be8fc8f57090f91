#pragma once
// One change of an object as an IEC upper channel sends it to its control
// centre, whole: whose change it is (the object's MOOTMISE_ID, which a
// reload of the tables keeps, and where it goes in this run), what it goes
// as (type, cause and the element's quality octet, the channel's rules
// applied) and its value with the time tag the object keeps for it. The
// session notes it beside every change it builds into an ASDU, so that
// what an orderly stop keeps for the next start names its objects, and a
// held change (a station's short tag that waits for its hour) is kept as
// it is until it goes.

#include <cstdint>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/time_tag.h"

namespace conc {

struct Upper_Change {
  int32_t Object_Id = 0;  // MOOTMISE_ID
  int32_t Address = 0;    // the information object address it goes at in this run
  uint8_t Type = 0;       // the type identification it goes as
  uint8_t Cause = 0;      // the cause of transmission it goes with
  // The element's quality as it goes: its octet, and above it a step
  // position's transient bit (Vti_Transient_Quality).
  uint16_t Quality = 0;
  // How the object's normalised values go (a station's raw value, or full
  // scale at 32767); a property of the object in this run.
  TNvaScale Scale = TNvaScale::Full_Scale_32767;
  double Value = 0;
  // The tag as the object keeps it (local time, the device's own): a UTC
  // channel converts it, and a short tag's doubt is the sending's.
  TTimeTag Time;

  friend bool operator==(const Upper_Change&, const Upper_Change&) = default;
};

}  // namespace conc
