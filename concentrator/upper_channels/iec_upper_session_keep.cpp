// What an IEC upper channel's session does for an orderly stop: whether
// changes are still queued for its group, the ASDUs of what is left, built
// as they would have gone, for the control centre to get after the next
// start, and on the serial link the ASDUs kept from the last run, which go
// first.

#include "concentrator/upper_channels/iec_upper_session.h"

#include <algorithm>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/upper_channel_reads.h"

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

bool IecUpperSession::Build_Kept_Answer() {
  if (transport_ != Upper_Transport::Serial_101 || kept_ == nullptr) return false;
  const size_t head = Head_Length();
  while (std::optional<Outgoing_Asdu> a = kept_->Take_Front()) {
    if (Carries_Short_Tags(*a)) {
      // The control centre completes a short tag with the hour of the last
      // clock message it got: the present hour's goes before what was
      // kept (never the stopped run's), and a kept tag of another hour
      // goes with its time marked invalid.
      if (!kept_clock_sent_) {
        kept_->Give_Back(std::move(*a));
        kept_clock_sent_ = true;
        if (Build_Present_Clock_Message()) return true;
        continue;
      }
      std::optional<int64_t> hour;
      {
        auto lock = Lock_Image();
        hour = Last_Clock_Hour(lock);
      }
      std::deque<Outgoing_Asdu> rebuilt = Build_Change_Asdus(a->Changes, hour);
      if (rebuilt.size() == 1) a->Asdu = rebuilt.front().Asdu;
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
  return false;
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
