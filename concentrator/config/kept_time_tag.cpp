#include "concentrator/config/kept_time_tag.h"

#include <limits>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/image/image_building_blocks.h"

namespace conc {

std::optional<platform::TDateTime> Kept_Time_Tag(const TTimeTag& t, int near_year) {
  if (t.Source != Time_Source_Device) return std::nullopt;
  const std::optional<platform::TSystemTime> local = Local_Tag_Time(t, near_year);
  if (!local) return std::nullopt;  // no date or time of day
  const platform::TDateTime kept = platform::To_DateTime(*local);
  // The timestamp's reading must be the tag itself, its summer-time bit
  // included: else the restored tag would match what the station never sent.
  const std::optional<TTimeTag> back = Tag_Of_Kept_Time(kept);
  if (!back || *back != t) return std::nullopt;
  return kept;
}

std::optional<TTimeTag> Tag_Of_Kept_Time(platform::TDateTime kept) {
  platform::TSystemTime local = platform::From_DateTime(kept);
  if (!platform::Local_Time_Exists(local)) return std::nullopt;
  // A time of the autumn's repeated hour is kept only for its first pass
  // (see Kept_Time_Tag), so the cell names that one: the pass nearest the
  // earliest instant there is.
  const platform::TInstant at = platform::Local_To_Instant(
      platform::Nearest_Pass(local, std::numeric_limits<platform::TInstant>::min() / 2));
  local.Summer_Time = platform::Instant_To_Local(at).Summer_Time;
  return Local_Time_Tag(local, Time_Source_Device);
}

}  // namespace conc
