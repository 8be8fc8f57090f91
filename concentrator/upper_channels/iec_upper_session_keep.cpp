// What an IEC upper channel's session does for an orderly stop: whether
// changes are still queued for its group, the ASDUs of what is left, built
// as they would have gone, for the control centre to get after the next
// start, and on the serial link the ASDUs kept from the last run, which go
// first.

#include "concentrator/upper_channels/iec_upper_session.h"

#include <algorithm>

#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/upper_channel_reads.h"
#include "platform/clock.h"

namespace conc {

bool Group_Events_Unsent(const ImageLock& lock, uint8_t group) {
  const TUpperChannelRec& u = Upper_Channels[group];
  if (u.Events_Lost != 0 || !Upper_Lost_Objects[group].empty()) return true;
  for (int32_t i = u.Event_Read_Index; i != Object_Event_Write_Index;) {
    i = i >= Object_Event_Ring_Size ? 1 : i + 1;
    const int32_t e = Object_Event_Ring[static_cast<size_t>(i)];
    if (e < 1 || e > Object_Count) continue;
    const TObjectRec& o = Object_At(e);
    if (!o.Upper_Pending[group] || !Upper_Channel_Retransmits(o, u.Number)) continue;
    const Entry_Values v = Values_Of_Entry(lock, i);
    for (uint32_t k = 0; k < v.Count; ++k)
      if (Unsent_Slot(lock, o, group, v.First + k) != 0) return true;
  }
  return false;
}

bool IecUpperSession::Events_Unsent() {
  auto lock = Lock_Image();
  const Held_Changes& h = Upper_Held_Changes[group_];
  const std::optional<int64_t> last = Last_Clock_Hour(lock);
  // What the hold keeps for an hour yet to come is not waited for: the
  // stop keeps it.
  const bool held_ready = !h.Queue.empty() && last && h.Queue.front().Hour <= *last;
  return Holds_Lost() || Group_Events_Unsent(lock, group_) || held_ready;
}

std::optional<Outgoing_Asdu> IecUpperSession::Take_Unsent_Event() {
  // The control centre interrogates anew after the start.
  gi_running_ = false;
  flushing_ = true;
  bool built = false;
  {
    auto lock = Lock_Image();
    send_length_ = 0;
    built = Build_Spontaneous(lock);
  }
  flushing_ = false;
  Log_Lost_Events();
  Log_Hold_Overflow();
  Log_Objects_Without_Element();
  std::optional<Outgoing_Asdu> taken;
  if (built) taken = Take_Built();
  send_length_ = 0;
  return taken;
}

bool IecUpperSession::Kept_Waiting() const { return kept_ != nullptr && kept_->Size() > 0; }

bool IecUpperSession::Carries_Short_Tags(const Outgoing_Asdu& a) const {
  return Sends_Short_Tags() &&
         std::any_of(a.Changes.begin(), a.Changes.end(), [](const Upper_Change& c) { return Has_Cp24(c.Type); });
}

bool IecUpperSession::Build_Present_Clock_Message() {
  auto lock = Lock_Image();
  // The present hour's marker, made now where no change made it yet; the
  // group's clock messages go on from it.
  Queue_Due_Hour_Marker(lock);
  const uint8_t m = Hour_Marker_Counter;
  Begin_Asdu();
  Append_Ioa(0);
  Append_Time_Tag(Hour_Markers[m], true);
  Hour_Marker_Sent[group_] = m;
  Finish_Asdu(lock, iec_type::C_CS_NA_1, iec_cot::Spontaneous, 1);
  return send_length_ > 0;
}

bool IecUpperSession::Build_Hour_Clock_Message(const TTimeTag& hour_start) {
  auto lock = Lock_Image();
  Begin_Asdu();
  Append_Ioa(0);
  Append_Time_Tag(hour_start, true);
  Finish_Asdu(lock, iec_type::C_CS_NA_1, iec_cot::Spontaneous, 1);
  return send_length_ > 0;
}

std::optional<int64_t> IecUpperSession::Present_Clock_Hour() const {
  return Clock_Hour_Of(Local_Time_Tag(Local_Time_Now(), 0));
}

bool IecUpperSession::Hold_Kept_Changes(const Outgoing_Asdu& a, int64_t hour) {
  auto lock = Lock_Image();
  Held_Changes& h = Upper_Held_Changes[group_];
  if (h.Queue.size() + a.Changes.size() > hold_limit_) return false;
  for (const Upper_Change& c : a.Changes) {
    const int32_t n = Find_Object_By_Id(c.Object_Id);
    h.Queue.push_back({n, hour, c, a.Kept_Part, a.Kept_Upto});
    if (n >= 1) ++h.Of_Object[n];
  }
  return true;
}

IecUpperSession::Kept_Turn IecUpperSession::Kept_Short_Tag_Turn(Outgoing_Asdu& a,
                                                               std::optional<int64_t>& centre_hour) {
  const std::optional<int64_t> hour = Clock_Hour_Of(a.Changes.front().Time);
  // One hour's changes go under one clock message: the rest goes next.
  size_t same = 1;
  while (same < a.Changes.size() && Clock_Hour_Of(a.Changes[same].Time) == hour) ++same;
  if (same < a.Changes.size()) {
    Outgoing_Asdu rest{a.Asdu, {a.Changes.begin() + static_cast<std::ptrdiff_t>(same), a.Changes.end()}, a.Kept_Part,
                       a.Kept_Upto};
    a.Changes.resize(same);
    a.Kept_Part = 0;  // the rest completes the records
    kept_->Give_Back(std::move(rest));
  }
  const std::optional<int64_t> present = Present_Clock_Hour();
  {
    auto lock = Lock_Image();
    centre_hour = kept_hour_ ? kept_hour_ : kept_clock_sent_ ? Last_Clock_Hour(lock) : std::nullopt;
  }
  const bool earlier = hour && present && *hour < *present;
  const std::optional<int64_t> wanted = earlier ? hour : present;
  if (wanted && centre_hour != wanted) {
    TTimeTag start = a.Changes.front().Time;
    start.Minute = 0;
    start.Msec = 0;
    start.Source = 0;
    kept_->Give_Back(std::move(a));
    if (earlier) {
      kept_hour_ = hour;
      Build_Hour_Clock_Message(start);
      return Kept_Turn::Clock_Message_Sent;
    }
    kept_hour_.reset();
    kept_clock_sent_ = true;
    Build_Present_Clock_Message();
    return Kept_Turn::Clock_Message_Sent;
  }
  if (hour && present && *hour > *present) {
    // An hour our clock has yet to reach (a station ahead of ours, kept
    // at a stop before its hour): after the present hour's message, held
    // for that hour's, as a station's own change is, within the same lead.
    const int64_t now = platform::Local_To_Instant(Local_Time_Now());
    if (*hour - now <= Short_Tag_Lead_Ms && Hold_Kept_Changes(a, *hour)) return Kept_Turn::Held;
  }
  centre_hour = wanted;
  return Kept_Turn::Send;
}

bool IecUpperSession::Build_Kept_Answer() {
  if (transport_ != Upper_Transport::Serial_101 || kept_ == nullptr) return false;
  const size_t head = Head_Length();
  for (;;) {
    std::optional<Outgoing_Asdu> a = kept_->Take_Front();
    // The control centre completes a short tag with the hour of the last
    // clock message it got: after kept tags of an earlier hour, under
    // that hour's message, the present hour's goes before what follows.
    if (kept_hour_ && (!a || !Carries_Short_Tags(*a) || Clock_Hour_Of(a->Changes.front().Time) != kept_hour_)) {
      if (a) kept_->Give_Back(std::move(*a));
      kept_hour_.reset();
      kept_clock_sent_ = true;
      if (Build_Present_Clock_Message()) return true;
      continue;
    }
    if (!a) return false;
    if (Carries_Short_Tags(*a)) {
      std::optional<int64_t> centre_hour;
      const Kept_Turn turn = Kept_Short_Tag_Turn(*a, centre_hour);
      // (The ASDU went back into the store, to go after the message.)
      if (turn == Kept_Turn::Clock_Message_Sent) return send_length_ > 0;
      if (turn == Kept_Turn::Held) {
        if (a->Kept_Part != 0) kept_held_part_ = a->Kept_Part;
        continue;
      }
      std::deque<Outgoing_Asdu> rebuilt = Build_Change_Asdus(a->Changes, centre_hour);
      if (rebuilt.size() == 1) a->Asdu = rebuilt.front().Asdu;
    }
    if (a->Kept_Part != 0 && a->Kept_Part == kept_held_part_) {
      // Changes of its part wait in the hold: the records this one
      // completes are noted with the last of those.
      auto lock = Lock_Image();
      for (auto it = Upper_Held_Changes[group_].Queue.rbegin(); it != Upper_Held_Changes[group_].Queue.rend(); ++it)
        if (it->Kept_Part == a->Kept_Part) {
          it->Kept_Upto = std::max(it->Kept_Upto, a->Kept_Upto);
          a->Kept_Part = 0;
          break;
        }
    }
    const std::span<const uint8_t> b = a->Asdu.Bytes();
    // The store holds only ASDUs of this link's layout (the start builds
    // them for the channel): one shorter than its head is none.
    if (b.size() <= head) continue;
    Begin_Asdu();
    for (size_t i = head; i < b.size(); ++i) Append(b[i]);
    uint32_t common_address = 0;
    for (size_t i = 0; i < asdu_len_; ++i) common_address |= static_cast<uint32_t>(b[3 + i]) << (8 * i);
    auto lock = Lock_Image();
    Finish_Asdu(lock, b[0], b[2], b[1], 0, common_address);
    changes_ = std::move(a->Changes);
    kept_part_ = a->Kept_Part;
    kept_upto_ = a->Kept_Upto;
    if (send_length_ > 0) return true;
  }
}

std::deque<Outgoing_Asdu> IecUpperSession::Build_Change_Asdus(std::span<const Upper_Change> changes,
                                                              std::optional<int64_t> hour,
                                                              std::vector<size_t>* ends) {
  std::deque<Outgoing_Asdu> out;
  size_t i = 0;
  while (i < changes.size()) {
    Begin_Asdu();
    const uint8_t type = changes[i].Type;
    const uint8_t cause = changes[i].Cause;
    while (i < changes.size() && changes[i].Type == type && changes[i].Cause == cause && !Asdu_Full()) {
      const Upper_Change& c = changes[i++];
      const bool unsure = hour && Has_Cp24(c.Type) && Clock_Hour_Of(c.Time) != hour;
      if (Append_Change(c, unsure)) changes_.push_back(c);
    }
    if (changes_.empty()) continue;
    {
      auto lock = Lock_Image();
      Finish_Asdu(lock, type, cause, static_cast<uint8_t>(changes_.size()));
    }
    if (std::optional<Outgoing_Asdu> built = Take_Built()) {
      out.push_back(std::move(*built));
      if (ends) ends->push_back(i);
    }
    send_length_ = 0;
  }
  return out;
}

}  // namespace conc
