// The clock messages of an IEC upper channel (the hour markers, type 103
// with cause 3) and the short time tags they date. A control centre
// completes a CP24 tag with the hour of the last clock message it got
// (IEC 60870-5-5, 6.6), in the channel's time (local or UTC): a channel
// that sends CP24 tags sends every event of an hour after that hour's
// message and before the next one's.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock.h"

namespace conc {

using namespace iec_type;

namespace {

constexpr int64_t Ms_Per_Hour = 3600000;
int64_t Floor_Mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

uint8_t Next_Marker(uint8_t m) { return m >= Hour_Marker_Count ? 1 : static_cast<uint8_t>(m + 1); }

}  // namespace

bool IecUpperSession::Sends_Short_Tags() const { return !Sends_Cp56_For_Cp24(Record()); }

// The instant its hour starts: of the UTC hour, or of the local clock hour,
// which only in the autumn's repeated hour takes the tag's summer-time bit
// (a device that never sets it is of the hour its digits name).
std::optional<int64_t> IecUpperSession::Clock_Hour_Of(const TTimeTag& t) const {
  const int near_year = Local_Time().Year;
  if (Sends_Utc(Record())) {
    const std::optional<platform::TInstant> at = Local_Tag_Instant(t, near_year);
    if (!at) return std::nullopt;
    return *at - Floor_Mod(*at, Ms_Per_Hour);
  }
  TTimeTag start = t;
  start.Minute = 0;
  start.Msec = 0;
  return Local_Tag_Instant(start, near_year);
}

std::optional<int64_t> IecUpperSession::Last_Clock_Hour(const ImageLock&) const {
  return Clock_Hour_Of(Hour_Markers[Hour_Marker_Sent[group_]]);
}

bool IecUpperSession::Marker_Unsent(const ImageLock&, uint8_t m) const {
  const uint8_t sent = Hour_Marker_Sent[group_];
  const auto ahead = [sent](uint8_t k) { return (k - sent + Hour_Marker_Count) % Hour_Marker_Count; };
  return m >= 1 && m <= Hour_Marker_Count && ahead(m) != 0 && ahead(m) <= ahead(Hour_Marker_Counter);
}

std::optional<uint8_t> IecUpperSession::Next_Clock_Message(const ImageLock& lock) const {
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  for (uint8_t m = Next_Marker(Hour_Marker_Sent[group_]); Marker_Unsent(lock, m); m = Next_Marker(m))
    if (!last || Clock_Hour_Of(Hour_Markers[m]) != last) return m;
  return std::nullopt;
}

bool IecUpperSession::Clock_Message_Due_Before(const ImageLock& lock, const TTimeTag& t) const {
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  const std::optional<int64_t> hour = Clock_Hour_Of(t);
  const std::optional<uint8_t> m = Next_Clock_Message(lock);
  if (!last || !hour || !m) return false;
  const std::optional<int64_t> message_hour = Clock_Hour_Of(Hour_Markers[*m]);
  return message_hour && *message_hour > *last && *message_hour <= *hour;
}

IecUpperSession::Entry_Taken IecUpperSession::Short_Tag_Turn(const ImageLock& lock, const TTimeTag& t,
                                                              Spontaneous_Asdu& asdu) {
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  const std::optional<int64_t> hour = Clock_Hour_Of(t);
  if (last && hour && *hour > *last && !Clock_Message_Due_Before(lock, t)) {
    const platform::TInstant now = platform::Local_To_Instant(Local_Time_Now());
    if (now < *hour) {
      // A station clock ahead of ours: its event of the next hour waits
      // for that hour's message, as its master dates its short tags into
      // that hour within the same lead. What a stop leaves goes now.
      if (!flushing_ && *hour - now <= Short_Tag_Lead_Ms) {
        asdu.Held_Hour = *hour;
        return Entry_Taken::Held;
      }
    } else {
      // Our clock is in the tag's hour, and no change made its marker yet.
      Queue_Due_Hour_Marker(lock);
    }
  }
  return Clock_Message_Due_Before(lock, t) ? Entry_Taken::Clock_Message_First : Entry_Taken::All;
}

bool IecUpperSession::Short_Tag_Unsure(const ImageLock& lock, uint8_t type, const TTimeTag& t) const {
  if (!Has_Cp24(type)) return false;
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  const std::optional<int64_t> hour = Clock_Hour_Of(t);
  return last && hour && *hour != *last;
}

IecUpperSession::Clock_Message IecUpperSession::Build_Clock_Message(const ImageLock& lock, uint8_t m, int32_t from) {
  const TTimeTag& marker = Hour_Markers[m];
  const std::optional<int64_t> hour = Clock_Hour_Of(marker);
  // The message waits only while events of the hours before it are
  // queued, and what carries no short tag does not wait for it: it goes
  // beside them.
  if (Sends_Short_Tags() && hour && Build_Events_Before(lock, from, *hour)) return Clock_Message::Events_First;
  Begin_Asdu();
  Append_Ioa(0);
  Append_Time_Tag(marker, true);
  Hour_Marker_Sent[group_] = m;
  Group_Record().Event_Overrun = 0;
  Finish_Asdu(lock, C_CS_NA_1, iec_cot::Spontaneous, 1);
  return Clock_Message::Sent;
}


// ------------------------------------------------------------ the hold

bool IecUpperSession::Holds_Object(const ImageLock&, int32_t n) const {
  const Held_Changes& h = Upper_Held_Changes[group_];
  return !h.Of_Object.empty() && h.Of_Object.contains(n);
}

bool IecUpperSession::Hold_Change(const ImageLock&, int32_t n, uint8_t slot, uint8_t type, uint8_t cause) {
  Held_Changes& h = Upper_Held_Changes[group_];
  if (h.Queue.size() >= hold_limit_) {
    hold_overflow_ = true;
    return false;
  }
  // The change as it would go now, noted without going into the ASDU.
  const size_t start = pos_;
  const size_t noted = changes_.size();
  const TObjectRec& o = Object_At(n);
  if (!Write_Information_Object(o, slot, type, cause, false, false)) return true;  // none that goes as a change
  pos_ = start;
  changes_.resize(noted);
  const std::optional<int64_t> hour = Has_Cp24(type) ? Clock_Hour_Of(o.Times[slot]) : std::nullopt;
  h.Queue.push_back({n, hour.value_or(std::numeric_limits<int64_t>::min()), last_written_});
  ++h.Of_Object[n];
  return true;
}

bool IecUpperSession::Held_Due(const ImageLock& lock) const {
  const Held_Changes& h = Upper_Held_Changes[group_];
  if (h.Queue.empty()) return false;
  if (flushing_ || hold_overflow_) return true;
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  const int64_t hour = h.Queue.front().Hour;
  return !last || hour <= *last || platform::Local_To_Instant(Local_Time()) >= hour;
}

bool IecUpperSession::Build_Held(const ImageLock& lock) {
  Held_Changes& h = Upper_Held_Changes[group_];
  if (h.Queue.empty()) return false;
  const bool all = flushing_ || hold_overflow_;
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  const auto due = [&](const Held_Change& c) { return all || !last || c.Hour <= *last; };
  if (!due(h.Queue.front())) {
    // Our clock is in their hour and no change made its marker yet: the
    // message goes, and they after it.
    if (platform::Local_To_Instant(Local_Time_Now()) >= h.Queue.front().Hour) Queue_Due_Hour_Marker(lock);
    return false;
  }
  Begin_Asdu();
  const uint8_t type = h.Queue.front().Change.Type;
  const uint8_t cause = h.Queue.front().Change.Cause;
  int count = 0;
  while (!h.Queue.empty() && !Asdu_Full()) {
    const Held_Change& c = h.Queue.front();
    if (!due(c) || c.Change.Type != type || c.Change.Cause != cause) break;
    if (Append_Change(c.Change, Short_Tag_Unsure(lock, type, c.Change.Time))) {
      if (Kept_Across_A_Stop(cause)) changes_.push_back(c.Change);
      ++count;
    }
    if (c.Kept_Part != 0) {
      kept_part_ = c.Kept_Part;
      kept_upto_ = std::max(kept_upto_, c.Kept_Upto);
    }
    const auto of = h.Of_Object.find(c.Object);
    if (of != h.Of_Object.end() && --of->second == 0) h.Of_Object.erase(of);
    if (hold_overflow_) ++held_flushed_;
    h.Queue.pop_front();
  }
  if (h.Queue.empty() && hold_overflow_) {
    hold_overflow_ = false;
    held_flushed_to_log_ += held_flushed_;
    held_flushed_ = 0;
  }
  if (count == 0) return false;
  Finish_Asdu(lock, type, cause, static_cast<uint8_t>(count));
  return true;
}

void IecUpperSession::Log_Hold_Overflow() {
  if (held_flushed_to_log_ == 0) return;
  const Log_Function& log = overrun_log_ ? overrun_log_ : log_;
  if (log)
    log("IEC UP channel " + std::to_string(Record().Number) + ": " + std::to_string(held_flushed_to_log_) +
            " changes of a station clock ahead of this one waited for the clock message of their hour, more than "
            "the " + std::to_string(hold_limit_) + " the channel holds: they went at once, their time marked invalid",
        0, 0);
  held_flushed_to_log_ = 0;
}

}  // namespace conc
