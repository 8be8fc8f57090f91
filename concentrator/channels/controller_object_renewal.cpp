/*
 * Gathers the marks for one controller's objects in a single pass and hands them to the value
 * store as one batch, unless the settings rule out renewal for the channel.
 */
#include "concentrator/channels/controller_object_renewal.h"

#include "concentrator/image/value_marks.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

bool Renewal_Wanted(const TChannelRec& channel, const Renewal_Rules& rules) {
  // Checked before the code is looked at, so these settings stop the restore as well as the
  // failure mark.
  if (Object_Count == 0 || Settings.without_not_topicals) return false;
  if (Settings.gsm_without_not_topicals && channel.Protocol == rules.Gsm_Protocol && !channel.Phone.empty())
    return false;
  return true;
}

bool Renewed(const TObjectRec& o, const Renewal_Rules& rules) {
  return rules.Every_Routing || o.Routing == TRoutingCode::Iec_To_Svx || o.Routing == TRoutingCode::Iec_To_Iec;
}

}  // namespace

void Renew_Controller_Objects(uint8_t code, const TChannelRec& channel, int16_t controller_number,
                              const Renewal_Rules& rules) {
  if (!Renewal_Wanted(channel, rules)) return;
  std::vector<Decoded_Mark> marks;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Source_Controller != controller_number || !Renewed(o, rules)) continue;
    // Only 69 marks as failed; any other code, not just 79, restores.
    marks.push_back({n, code == Renew_Not_Topical ? Validity_Mark::Failed : Validity_Mark::Restored});
  }
  Store_Marks(marks);
}

}  // namespace conc
