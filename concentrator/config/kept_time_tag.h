#pragma once
// The time tag of an object's last value as the object table keeps it
// beside the value (MUUTUSE_AEG): the local time the station's own clock
// gave the event, in a Paradox timestamp.
//
// A timestamp holds the local time to the millisecond and nothing else:
// not the station's summer-time bit, not its invalid bit, not a doubt this
// concentrator cast on the tag. A tag is kept only where the timestamp
// gives it back whole: a valid tag of the station's clock whose summer-time
// bit is what the time zone's rules say at that local time. In the autumn's
// repeated hour, where only that bit tells the two passes apart, a kept
// time names the first pass: a tag of the first pass is kept, one of the
// second is not. Any other tag (invalid, doubtful, this concentrator's own
// stamp, one of a station on standard time all summer) is kept as none,
// and a start matches nothing against it: an invalid tag never becomes a
// valid one.

#include <optional>

#include "concentrator/codecs/iec/time_tag.h"
#include "platform/clock.h"

namespace conc {

// The timestamp that keeps tag `t` (its century the one nearest
// `near_year`, the local clock's year); none where it would not give the
// tag back whole.
std::optional<platform::TDateTime> Kept_Time_Tag(const TTimeTag& t, int near_year);

// The station's tag a kept timestamp gives back (in the autumn's repeated
// hour, of its first pass); none for a local time no clock of the zone
// shows (the spring's gap) or that no tag can hold.
std::optional<TTimeTag> Tag_Of_Kept_Time(platform::TDateTime kept);

}  // namespace conc
