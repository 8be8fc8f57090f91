// What an IEC upper channel sends of the process image: the information
// objects with their time tags, the spontaneous changes of the object
// event ring in ring order (with the hour markers met on the way), the
// present values after a ring overrun, and the interrogation with its
// confirmation and termination; and the clock synchronisation's
// confirmation.

#include <algorithm>
#include <cmath>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/image/upper_channel_reads.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock.h"

namespace conc {

using namespace iec_type;

namespace {

int32_t Next_Entry(int32_t i) { return i >= Object_Event_Ring_Size ? 1 : i + 1; }
// Entries from a to b going forward round the ring.
int32_t Ring_Distance(int32_t a, int32_t b) { return (b - a + Object_Event_Ring_Size) % Object_Event_Ring_Size; }
// A read slot of 0 counts as the last slot.
uint8_t Read_Slot(uint8_t s) { return s == 0 ? Value_Slots : s; }

bool Is_Hour_Marker_Entry(int32_t e) {
  return e > Hour_Marker_Entry_Base && e <= Hour_Marker_Entry_Base + Hour_Marker_Count;
}
bool Has_Cp56(uint8_t t) {
  const Iec_Element_Type* row = Iec_Type_Row(t);
  return row && row->Tag == Iec_Tag::Cp56;
}

// The type of an object's interrogation answer, by the row of its value's
// type: a control centre keeps one type per address, and an object's
// values all have the type its configuration or its first value gave it
// (the store keeps them in it). An integrated total answers as one
// whatever its values. 0 for an element that answers no interrogation.
uint8_t Interrogation_Type(const TObjectRec& o, const Iec_Element_Type& row) {
  if (o.Object_Type == TObjectType::II) return M_IT_NA_1;
  return row.Interrogated_As;
}

bool Takes_Part_In_Interrogation(const TObjectRec& o) {
  const uint8_t t = Code(o.Object_Type);
  return o.Object_Type == TObjectType::AI || (t >= 20 && t <= 29) || t == 70 || t == 71 ||
         o.Object_Type == TObjectType::II;
}

}  // namespace

bool Kept_Across_A_Stop(uint8_t cause) {
  switch (cause & 0x3F) {
    case iec_cot::Periodic: case iec_cot::Background: case iec_cot::Spontaneous: case iec_cot::Return_Remote:
    case iec_cot::Return_Local: return true;
    default: return false;
  }
}

TNvaScale Upper_Nva_Scale(const TObjectRec& o) {
  return Fed_By_Iec_Station(o.Routing) ? TNvaScale::Steps_Of_2_15 : TNvaScale::Full_Scale_32767;
}

uint8_t IecUpperSession::Slot_Cause(const TObjectRec& o, uint8_t slot) const {
  return Sent_Cause(Record(), o, o.Slot_Cause[slot]);
}

bool IecUpperSession::Append_Time_Tag(const TTimeTag& stored, bool long_tag, bool time_unsure) {
  TTimeTag t = stored;
  // A UTC channel's short tag carries the UTC instant's minutes too: in a
  // zone of half hours they are not the local ones.
  if (Sends_Utc(Record())) t = Local_Tag_To_Utc(stored, Local_Time().Year);
  if (time_unsure) Doubt_Time(t);
  std::array<uint8_t, 7> bytes{};
  Write_Cp56_Tag(t, bytes);
  const size_t n = long_tag ? 7 : 3;
  for (size_t i = 0; i < n; ++i)
    if (!Append(bytes[i])) return false;
  return true;
}

bool IecUpperSession::Write_Information_Object(const TObjectRec& o, uint8_t slot, uint8_t type, uint8_t cause,
                                               bool not_topical, bool time_unsure) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  if (!row) return false;
  // Every bit of the element is the station's and goes as it came. Our
  // marks go only into the bits the element's row gives them: variant
  // 128's "not a change" into a reserved bit 3 (none in a counter's
  // sequence number or a protection event's EI), "not topical" into NT (a
  // counter's IV); an element without quality carries neither.
  uint16_t q = o.Slot_Quality[slot];
  if (Is_Variant_128(Record())) q |= Variant_128_Quality(row->Variant_128_Bit, cause);
  if (not_topical) q |= row->Not_Topical_Bit;
  const Upper_Change c{o.Id, o.Upper_Address, type, cause, q, Upper_Nva_Scale(o), o.Values[slot], o.Times[slot]};
  if (!Append_Change(c, time_unsure)) return false;
  last_written_ = c;
  // An interrogation's answer goes with its group's cause, which no stop
  // keeps: only a change is noted.
  if (Kept_Across_A_Stop(cause)) changes_.push_back(c);
  return true;
}

bool IecUpperSession::Append_Change(const Upper_Change& c, bool time_unsure) {
  const size_t start = pos_;
  std::array<uint8_t, 8> element{};
  const size_t n = Write_Element(c.Type, c.Value, c.Quality, element, c.Scale);
  bool ok = n > 0 && Append_Ioa(c.Address);
  for (size_t i = 0; ok && i < n; ++i) ok = Append(element[i]);
  if (ok && Has_Cp24(c.Type)) ok = Append_Time_Tag(c.Time, false, time_unsure);
  if (ok && Has_Cp56(c.Type)) ok = Append_Time_Tag(c.Time, true);
  if (!ok) pos_ = start;
  return ok;
}

bool IecUpperSession::Goes_Ahead_Of_Message(const TObjectRec& o, uint8_t s, uint8_t type, int64_t hour) const {
  if (!Has_Cp24(type)) {
    // Measured values wait for a running interrogation all the same.
    return !(gi_running_ && Is_Measured_Type(o.Slot_Type[s]));
  }
  const std::optional<int64_t> of = Clock_Hour_Of(o.Times[s]);
  return of && *of < hour;
}

bool IecUpperSession::Old_Hour_Events_Queued(const ImageLock& lock, int32_t from, int64_t hour) const {
  const uint8_t g = group_;
  const int32_t w = Object_Event_Write_Index;
  // Objects whose next value needs the message: their later values wait.
  std::vector<int32_t> held;
  for (int32_t pos = from; pos != w;) {
    pos = Next_Entry(pos);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(pos)];
    if (e < 1 || e > Object_Count) continue;
    const TObjectRec& o = Object_At(e);
    if (!o.Upper_Pending[g] || !Listed(o) || std::find(held.begin(), held.end(), e) != held.end()) continue;
    const Entry_Values v = Values_Of_Entry(lock, pos);
    for (uint32_t k = 0; k < v.Count; ++k) {
      const uint8_t s = Unsent_Slot(lock, o, g, v.First + k);
      if (s == 0 || Superseded(o, s) || !Sent_As_Change(Record(), o, s)) continue;
      const uint8_t type = Sent_Type(Record(), o.Slot_Type[s]);
      if (!Goes_Ahead_Of_Message(o, s, type, hour)) {
        held.push_back(e);
        break;
      }
      if (Has_Cp24(type)) return true;
    }
  }
  return false;
}

bool IecUpperSession::Build_Events_Before(const ImageLock& lock, int32_t from, int64_t hour) {
  return Old_Hour_Events_Queued(lock, from, hour) && Build_Events_Ahead(lock, from, hour);
}

bool IecUpperSession::Build_Events_Ahead(const ImageLock& lock, int32_t from, int64_t hour) {
  const uint8_t g = group_;
  const int32_t w = Object_Event_Write_Index;
  Spontaneous_Asdu asdu;
  Begin_Asdu();
  for (int32_t pos = from; pos != w && !Asdu_Full();) {
    pos = Next_Entry(pos);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(pos)];
    if (e < 1 || e > Object_Count) continue;
    const TObjectRec& o = Object_At(e);
    if (!o.Upper_Pending[g] || !Listed(o)) continue;
    const Entry_Values v = Values_Of_Entry(lock, pos);
    for (uint32_t k = 0; k < v.Count && !Asdu_Full(); ++k) {
      const uint8_t s = Unsent_Slot(lock, o, g, v.First + k);
      if (s == 0) continue;
      // Only the object's oldest unsent value: its values go in their order.
      if (s != Read_Slot(o.Upper_Slot[g]) % Value_Slots + 1) break;
      // What no channel sends as a change is spent here as in the walk.
      if (Superseded(o, s) || !Sent_As_Change(Record(), o, s)) {
        Take_Slot(lock, e, s);
        continue;
      }
      const uint8_t type = Sent_Type(Record(), o.Slot_Type[s]);
      if (!Goes_Ahead_Of_Message(o, s, type, hour)) break;
      const uint8_t cause = Slot_Cause(o, s);
      if (asdu.Count > 0 && (type != asdu.Type || cause != asdu.Cause)) break;
      // One the channel does not send spontaneously is spent as in the walk.
      if (Write_Information_Object(o, s, type, cause, false, Short_Tag_Unsure(lock, type, o.Times[s]))) {
        asdu.Type = type;
        asdu.Cause = cause;
        ++asdu.Count;
      }
      Take_Slot(lock, e, s);
    }
  }
  if (asdu.Count == 0) return false;
  Finish_Asdu(lock, asdu.Type, asdu.Cause, static_cast<uint8_t>(asdu.Count));
  return true;
}

void IecUpperSession::Clear_Gi_Marks(const ImageLock& lock) {
  for (int32_t n = 1; n <= Object_Count; ++n) Object_Under_Lock<TObjectUpperState>(lock, n).Upper_Gi_Sent[channel_] = 0;
}

void IecUpperSession::Build_Interrogation_Confirm(const ImageLock& lock, char which) {
  if (which == 'S') Clear_Gi_Marks(lock);
  Begin_Asdu();
  Append_Ioa(0);
  Append(gi_qoi_);
  Finish_Asdu(lock, C_IC_NA_1, which == 'S' ? 7 : 10, 1, gi_originator_, static_cast<uint32_t>(Record().ASDU_Addr));
}

void IecUpperSession::Build_Clock_Confirm(const ImageLock& lock) {
  Begin_Asdu();
  Append_Ioa(0);
  for (uint8_t b : clock_echo_) Append(b);
  const uint8_t negative = clock_refused_ ? iec_cot::Negative : 0;
  Finish_Asdu(lock, C_CS_NA_1, static_cast<uint8_t>(iec_cot::Activation_Con | negative), 1, clock_originator_,
              static_cast<uint32_t>(Record().ASDU_Addr));
}

// The group has the slot: older unsent values of the object are history
// that lost its entries, and once the present went its own way the object
// needs no more after an overrun (it stays listed until the resend comes
// to it, so that it is never listed twice).
void IecUpperSession::Take_Slot(const ImageLock& lock, int32_t n, uint8_t slot) {
  TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, n);
  upper.Upper_Slot[group_] = slot;
  if (slot != Object_At(n).Slot) return;
  upper.Upper_Pending[group_] = 0;
  upper.Upper_Lost[group_] &= Lost_Listed;
}

bool IecUpperSession::Entry_Unsent(const ImageLock& lock, const TObjectRec& o, int32_t at,
                                   bool only_events) const {
  if (!o.Upper_Pending[group_] || !Listed(o)) return false;
  const Entry_Values v = Values_Of_Entry(lock, at);
  for (uint32_t k = 0; k < v.Count; ++k) {
    const uint8_t s = Unsent_Slot(lock, o, group_, v.First + k);
    if (s != 0 && !(only_events && Is_Measured_Type(o.Slot_Type[s]))) return true;
  }
  return false;
}

bool IecUpperSession::Scan_Event_Ring(const ImageLock& lock) {
  const int32_t r = Group_Record().Event_Read_Index;
  const int32_t w = Object_Event_Write_Index;
  int32_t i = r;
  // The entries up to where the last scan got hold measured values or are
  // spent: an entry queued since then comes after that point.
  if (scanned_to_ != 0 && Ring_Distance(r, scanned_to_) <= Ring_Distance(r, w)) i = scanned_to_;
  while (i != w) {
    i = Next_Entry(i);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(i)];
    if (Is_Hour_Marker_Entry(e)) return true;
    if (e >= 1 && e <= Object_Count && Entry_Unsent(lock, Object_At(e), i, true)) return true;
    scanned_to_ = i;
  }
  return false;
}

IecUpperSession::Entry_Taken IecUpperSession::Take_Entry(const ImageLock& lock, int32_t n, int32_t at,
                                                          Spontaneous_Asdu& asdu) {
  const TObjectRec& o = Object_At(n);
  const Entry_Values v = Values_Of_Entry(lock, at);
  for (uint32_t k = 0; k < v.Count; ++k) {
    const uint8_t s = Unsent_Slot(lock, o, group_, v.First + k);
    if (s == 0) continue;
    // Types without an element and causes of interrogations are consumed
    // without being sent.
    if (!Superseded(o, s) && Sent_As_Change(Record(), o, s)) {
      const uint8_t type = Sent_Type(Record(), o.Slot_Type[s]);
      const uint8_t cause = Slot_Cause(o, s);
      // A short tag of an hour after the last clock message's goes after
      // the message of its hour, once one is made (a station clock ahead
      // of ours may report it before): it waits in the group's hold, and
      // the object's later changes wait behind it.
      const bool time_unsure = Short_Tag_Unsure(lock, type, o.Times[s]);
      bool hold = !flushing_ && Holds_Object(lock, n);
      if (!hold && time_unsure) {
        const Entry_Taken turn = Short_Tag_Turn(lock, o.Times[s], asdu);
        if (turn == Entry_Taken::Held)
          hold = true;
        else if (turn != Entry_Taken::All)
          return turn;
      }
      if (hold) {
        // A full hold goes out first; the entry waits for it.
        if (!Hold_Change(lock, n, s, type, cause)) return Entry_Taken::Does_Not_Fit;
        Take_Slot(lock, n, s);
        continue;
      }
      if (asdu.Count > 0 && (type != asdu.Type || cause != asdu.Cause || Asdu_Full()))
        return Entry_Taken::Does_Not_Fit;
      // An hour other than the last message's still (the event came after
      // the message of a later hour, or before the message of its own was
      // made): a control centre would date it another hour, so its time
      // goes as invalid.
      if (Write_Information_Object(o, s, type, cause, false, time_unsure)) {
        asdu.Type = type;
        asdu.Cause = cause;
        ++asdu.Count;
      }
    }
    Take_Slot(lock, n, s);
  }
  return Entry_Taken::All;
}

bool IecUpperSession::Build_Spontaneous(const ImageLock& lock) {
  const uint8_t g = group_;
  TUpperChannelRec& group = Group_Record();
  // What waited for its hour's clock message goes right after it, before
  // anything the ring took later.
  if (Build_Held(lock)) return true;
  const int32_t w = Object_Event_Write_Index;
  if (group.Event_Read_Index == w) return Build_Present_Of_Lost(lock);
  // Measured values wait for a running interrogation; anything else goes
  // first, and with it everything queued before it.
  if (gi_running_ && !Scan_Event_Ring(lock)) return false;
  Spontaneous_Asdu asdu;
  int32_t pos = group.Event_Read_Index;
  Begin_Asdu();
  // Each entry sends the values it queued, in ring order: a value that
  // does not fit the ASDU starts the next one.
  // The clock message of marker m before the entry after `pos`: the old
  // hour's events first, or the message.
  const auto clock_message = [&](uint8_t m, int32_t at, int32_t after) {
    const Clock_Message built = Build_Clock_Message(lock, m, at);
    group.Event_Read_Index = built == Clock_Message::Sent ? after : at;
    return true;
  };
  while (pos != w && !Asdu_Full()) {
    const int32_t n = Next_Entry(pos);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(n)];
    if (Is_Hour_Marker_Entry(e)) {
      const auto m = static_cast<uint8_t>(e - Hour_Marker_Entry_Base);
      if (Marker_Unsent(lock, m)) {
        // A marker of the hour the last message told (made for the other
        // time, local or UTC, in a zone of half hours) says nothing new.
        if (Last_Clock_Hour(lock) && Clock_Hour_Of(Hour_Markers[m]) == Last_Clock_Hour(lock)) {
          Hour_Marker_Sent[g] = m;
        } else {
          if (asdu.Count != 0) break;
          return clock_message(m, pos, n);
        }
      }
      pos = n;
      continue;
    }
    if (e >= 1 && e <= Object_Count) {
      const TObjectRec& o = Object_At(e);
      if (Read_Slot(o.Upper_Slot[g]) == o.Slot) Object_Under_Lock<TObjectUpperState>(lock, e).Upper_Pending[g] = 0;
      if (o.Upper_Pending[g] && Listed(o)) {
        const Entry_Taken taken = Take_Entry(lock, e, n, asdu);
        if (taken == Entry_Taken::Does_Not_Fit) break;
        if (taken == Entry_Taken::Clock_Message_First) {
          if (asdu.Count != 0) break;
          return clock_message(*Next_Clock_Message(lock), pos, pos);
        }
      }
    }
    pos = n;
  }
  group.Event_Read_Index = pos;
  if (asdu.Count == 0) return pos == w && Build_Present_Of_Lost(lock);
  group.Event_Overrun = 0;
  Finish_Asdu(lock, asdu.Type, asdu.Cause, static_cast<uint8_t>(asdu.Count));
  return true;
}

// After an overrun, once the group has caught up with the writer: every
// object that lost a change the group would have sent goes once more with
// its present value, its own time tag and quality, and the cause of the
// change it stands for (a value from an interrogation is no spontaneous
// change). The objects come from the writer's list in the order they lost
// their changes; one answer takes those of the first one's type and cause
// and leaves the others for a later pass, so each answer costs what it
// sends and passes over.
bool IecUpperSession::Build_Present_Of_Lost(const ImageLock& lock) {
  TUpperChannelRec& group = Group_Record();
  const uint8_t g = group_;
  std::vector<int32_t>& listed = Upper_Lost_Objects[g];
  if (group.Events_Lost != 0 || !listed.empty()) {
    lost_to_log_ += group.Events_Lost;
    group.Events_Lost = 0;
    lost_.erase(lost_.begin(), lost_.begin() + static_cast<std::ptrdiff_t>(lost_next_));
    lost_next_ = 0;
    lost_.insert(lost_.end(), listed.begin(), listed.end());
    listed.clear();
  }
  Begin_Asdu();
  uint8_t type = 0;
  uint8_t cause = 0;
  int count = 0;
  while (!Asdu_Full()) {
    if (lost_next_ == lost_.size()) {
      // What this pass left waits for the next answer.
      if (count > 0 || lost_later_.empty()) break;
      lost_.swap(lost_later_);
      lost_later_.clear();
      lost_next_ = 0;
    }
    const int32_t n = lost_[lost_next_++];
    if (n < 1 || n > Object_Count) continue;
    const TObjectRec& o = Object_At(n);
    uint8_t& mark = Object_Under_Lock<TObjectUpperState>(lock, n).Upper_Lost[g];
    if ((mark & Lost_Change) == 0) {
      mark = 0;  // taken since with a newer value
      continue;
    }
    const uint8_t t = Sent_Type(Record(), o.Slot_Type[o.Slot]);
    const uint8_t c = Sent_Cause(Record(), o, mark & Lost_Cause);
    if (count > 0 && (t != type || c != cause)) {
      lost_later_.push_back(n);
      continue;
    }
    // What it holds now goes as it is, marked as the slot is; one that no
    // mark can call stale (its station failed since) is not sent.
    if (Listed(o) && Is_Sendable_Type(t) && !Held_Value_Unmarkable(o, t) &&
        Write_Information_Object(o, o.Slot, t, c, false, Short_Tag_Unsure(lock, t, o.Times[o.Slot]))) {
      type = t;
      cause = c;
      ++count;
    }
    Take_Slot(lock, n, o.Slot);
    mark = 0;
  }
  if (count == 0) return false;
  Finish_Asdu(lock, type, cause, static_cast<uint8_t>(count));
  return true;
}

bool IecUpperSession::Lost_Waiting() const {
  return Holds_Lost() || Group_Record().Events_Lost != 0 || !Upper_Lost_Objects[group_].empty();
}

void IecUpperSession::Hand_Back_Lost() {
  if (!Holds_Lost()) {
    lost_.clear();
    lost_next_ = 0;
    return;
  }
  {
    auto lock = Lock_Image();
    // Those an answer passed over lost their changes before the ones it
    // had yet to come to. An object whose mark was cleared meanwhile (a
    // Standby member keeping pace) left the group's list with it.
    std::vector<int32_t> back;
    const auto keep = [&](int32_t n) {
      if (n >= 1 && n <= Object_Count && (Object_At(n).Upper_Lost[group_] & Lost_Listed) != 0) back.push_back(n);
    };
    for (int32_t n : lost_later_) keep(n);
    for (size_t i = lost_next_; i < lost_.size(); ++i) keep(lost_[i]);
    std::vector<int32_t>& listed = Upper_Lost_Objects[group_];
    listed.insert(listed.begin(), back.begin(), back.end());
    lost_.clear();
    lost_later_.clear();
    lost_next_ = 0;
  }
  // The member that sends now may be asleep with nothing else to send.
  Signal_Event_Ring_Watchers();
}

void IecUpperSession::Log_Lost_Events() {
  if (lost_to_log_ == 0) return;
  const Log_Function& log = overrun_log_ ? overrun_log_ : log_;
  // Which centre, what it lost and what stands in for it, in words: an
  // engineer reads this line at a start before any centre connected as
  // well as after a centre that fell behind.
  const TUpperChannelRec& u = Record();
  std::string line = "Event ring overrun: " + std::to_string(lost_to_log_) +
                     (lost_to_log_ == 1 ? " change" : " changes") + " for the control centre of IEC UP channel " +
                     std::to_string(u.Number);
  if (!u.Comment.empty()) line += " (" + u.Comment.str() + ")";
  line += std::string(lost_to_log_ == 1 ? " was" : " were") +
          " dropped before it took them, the event ring or a point's ring of 20 values being full; it gets the "
          "present value of each point instead, and its interrogation gives the present state";
  if (log) log(line, 0, 0);
  lost_to_log_ = 0;
}

// An object whose value type has no IEC element (a device's own value
// code) is passed over: the interrogation goes on with the objects after
// it, and the log names the object once.
void IecUpperSession::Pass_Over_Without_Element(const ImageLock& lock, int32_t n) {
  Object_Under_Lock<TObjectUpperState>(lock, n).Upper_Gi_Sent[channel_] = 1;
  const TObjectRec& o = Object_At(n);
  if (without_element_logged_.insert(o.Id).second) without_element_to_log_.push_back({o.Id, o.Value_Type});
}

void IecUpperSession::Log_Objects_Without_Element() {
  for (const Object_Without_Element& w : without_element_to_log_)
    Log("Interrogation passes over object " + std::to_string(w.Id) + ", whose value type " + std::to_string(w.Type) +
        " has no IEC element; upper channel " + std::to_string(Record().Number));
  without_element_to_log_.clear();
}

// One answer holds objects of one object type and one IEC type, from the
// cursor on; the first object of another kind is where the next answer
// starts. Only a walk past the last object ends the interrogation: a pass
// that found nothing to write (every object it met was passed over, or
// none of its type could be written) goes on from where it stopped.
bool IecUpperSession::Build_Interrogation_Data(const ImageLock& lock) {
  const uint8_t number = Group_Record().Number;
  while (gi_cursor_ >= 1 && gi_cursor_ <= Object_Count) {
    Begin_Asdu();
    uint8_t object_type = 0;
    uint8_t asdu_type = 0;
    int count = 0;
    int32_t next_cursor = 0;
    int32_t n = gi_cursor_;
    for (; n <= Object_Count && !Asdu_Full(); ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Upper_Gi_Sent[channel_]) continue;
      // An object that this channel does not send, or that takes no part in
      // interrogations, must never hold the cursor: the pass would stall.
      if (!Upper_Channel_Retransmits(o, number) || !Takes_Part_In_Interrogation(o)) continue;
      if (o.Value_Type == 0) continue;  // of no known type yet: its first value brings it
      const Iec_Element_Type* row = Iec_Type_Row(o.Value_Type);
      if (!row) {
        Pass_Over_Without_Element(lock, n);
        continue;
      }
      const uint8_t type = Interrogation_Type(o, *row);
      if (type == 0) continue;  // an event of protection equipment: only what happened goes up
      // An element without quality cannot say "not topical": before its
      // station's first value since the start, and while its station's
      // failure mark stands, the control centre would take what the object
      // holds (0, the last run's value, the value from before the outage)
      // for the station's. It is left out until the station has spoken.
      if (Held_Value_Unmarkable(o, type)) continue;
      if (asdu_type == 0) {
        object_type = Code(o.Object_Type);
        asdu_type = type;
      }
      if (Code(o.Object_Type) == object_type && type == asdu_type) {
        // Sent or not, it is never retried in this interrogation.
        Object_Under_Lock<TObjectUpperState>(lock, n).Upper_Gi_Sent[channel_] = 1;
        if (Write_Information_Object(o, o.Slot, asdu_type, gi_qoi_, Held_Value_Stale(o)))
          ++count;
        else
          Pass_Over_Without_Element(lock, n);
      } else if (next_cursor == 0) {
        next_cursor = n;
      }
    }
    // Every pass moves the cursor on: past what it visited, or to the first
    // object it left, which lies after the first one it took.
    gi_cursor_ = next_cursor != 0 ? next_cursor : n;
    if (count > 0) {
      Finish_Asdu(lock, asdu_type, gi_qoi_, static_cast<uint8_t>(count), gi_originator_,
                  static_cast<uint32_t>(Record().ASDU_Addr));
      return true;
    }
  }
  gi_running_ = false;
  Build_Interrogation_Confirm(lock, 'E');
  return true;
}

}  // namespace conc
