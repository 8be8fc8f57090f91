#include "concentrator/image/value_ring.h"

#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/image/upper_channel_reads.h"

namespace conc {
namespace {

uint8_t Next_Ring_Slot(uint8_t s) { return s >= Value_Slots ? 1 : static_cast<uint8_t>(s + 1); }
int32_t Next_Event_Index(int32_t w) { return w >= Object_Event_Ring_Size ? 1 : w + 1; }
uint8_t Next_Marker(uint8_t m) { return m >= Hour_Marker_Count ? 1 : static_cast<uint8_t>(m + 1); }

bool Valid_Position(int32_t n) { return n >= 1 && n <= Object_Count; }

// Reader `channel` lost the value in `slot`, its oldest unread one, to the
// value ring. It counts as a loss by the rules of an overrun entry: only a
// change the channel would have sent. Its object needs no present value
// afterwards, since the newer values the ring still holds follow.
void Count_Lost_Value(const ImageLock&, int channel, const TObjectRec& o, uint8_t slot) {
  if (!Reads_Event_Ring(channel)) return;
  TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(channel)];
  if (!o.Upper_Pending[static_cast<size_t>(channel)] || !Upper_Channel_Retransmits(o, u.Number)) return;
  if (Superseded(o, slot) || !Sent_As_Change(u, o, slot)) return;
  ++u.Events_Lost;
}

}  // namespace

namespace {

// A server link that owes the object its values reads the ring from the
// slot after its read slot: once the ring comes round to that slot, the
// read slot moves on and the oldest value owed is given up (counted when a
// binary input's change, which the resend would have sent).
void Give_Up_Oldest_Owed(const ImageLock&, TObjectRec& o, uint8_t s) {
  for (int link = 1; link <= Server_Links; ++link) {
    const uint8_t unsent = link == 1 ? o.Unsent_Link_1 : o.Unsent_Link_2;
    uint8_t& read_slot = o.Upper_Slot[static_cast<size_t>(Max_Upper_Channels + link)];
    if (!unsent || read_slot != s) continue;
    read_slot = Next_Ring_Slot(read_slot);
    const bool binary = o.Object_Type >= TObjectType::BI && o.Object_Type <= TObjectType::BI_DBL_R;
    if (binary && Resent_As_Change(o.Slot_Cause[read_slot])) ++Server_Link_Events_Lost[static_cast<size_t>(link)];
  }
}

}  // namespace

uint8_t Next_Value_Slot(const ImageLock& lock, TObjectRec& o, bool& all_full) {
  const uint8_t s = Next_Ring_Slot(o.Slot);
  Give_Up_Oldest_Owed(lock, o, s);
  o.Slot = s;
  ++o.Value_Number;
  all_full = true;
  for (int i = 1; i <= Max_Upper_Channels; ++i) {
    if (!Is_Iec_Upper_Channel(Upper_Channels[i])) continue;
    uint8_t& read_slot = o.Upper_Slot[static_cast<size_t>(i)];
    if (read_slot == s) {
      read_slot = Next_Ring_Slot(read_slot);  // the channel loses its oldest unread value
      Count_Lost_Value(lock, i, o, read_slot);
    } else {
      all_full = false;
    }
  }
  return s;
}

namespace {

void Write_Slot(const ImageLock& lock, TObjectRec& o, uint8_t s, const Slot_Entry& e, Slot_Write write) {
  o.Values[s] = e.Value;
  o.Slot_Quality[s] = e.Quality;
  o.Slot_Cause[s] = e.Cause;
  o.Slot_Type[s] = e.Type;
  o.Times[s] = e.Time;
  if (write.Sets_Value_Type) o.Value_Type = e.Type;
  if (write.Counted) ++o.Change_Count;
  if (write.Marks_Upper_Channels) Mark_Object_For_Upper_Channels(lock, o);
}

}  // namespace

Slot_Entry Slot_Entry_Of(const TObjectRec& o, uint8_t s) {
  return {o.Values[s], o.Slot_Quality[s], o.Slot_Cause[s], o.Slot_Type[s], o.Times[s]};
}

uint8_t Write_Next_Slot(const ImageLock& lock, TObjectRec& o, const Slot_Entry& entry, Slot_Write write,
                        bool& all_full) {
  const uint8_t s = Next_Value_Slot(lock, o, all_full);
  Write_Slot(lock, o, s, entry, write);
  return s;
}

void Write_Current_Slot(const ImageLock& lock, TObjectRec& o, const Slot_Entry& entry, Slot_Write write) {
  Write_Slot(lock, o, o.Slot, entry, write);
}

void Mark_Object_For_Upper_Channels(const ImageLock&, TObjectRec& o) {
  for (int i = 1; i <= Max_Upper_Channels; ++i)
    if (Is_Iec_Upper_Channel(Upper_Channels[i])) o.Upper_Pending[static_cast<size_t>(i)] = 1;
}

void Remove_Hour_Marker(const ImageLock&, uint8_t marker) {
  const int32_t entry = marker + Hour_Marker_Entry_Base;
  const int32_t w = Object_Event_Write_Index;
  for (int32_t i = w + 1; i <= Object_Event_Ring_Size; ++i)
    if (Object_Event_Ring[static_cast<size_t>(i)] == entry) {
      Object_Event_Ring[static_cast<size_t>(i)] = Withdrawn_Hour_Marker;
      return;
    }
  for (int32_t i = 1; i <= w; ++i)
    if (Object_Event_Ring[static_cast<size_t>(i)] == entry) {
      Object_Event_Ring[static_cast<size_t>(i)] = Withdrawn_Hour_Marker;
      return;
    }
}

namespace {

// The writer takes the oldest unread entry from reader `channel`. What it
// loses are the changes of that entry the channel would have sent and has
// not taken yet: they are counted, and their object is marked for its
// present value, with the cause of the newest of them. Interrogation
// answers, values the channel took through a later entry and values a
// newer measured value supersedes are no loss. The entry's values are
// gone for the reader either way: its read slot moves past them, so that
// the value ring, when it drops them later, does not count them again.
void Lose_Oldest_Entry(const ImageLock& lock, int channel, TUpperChannelRec& u, int32_t oldest) {
  const int32_t e = Object_Event_Ring[static_cast<size_t>(oldest)];
  if (!Valid_Position(e)) return;
  TObjectRec& o = Object_Record(e);
  const auto g = static_cast<uint8_t>(channel);
  if (!o.Upper_Pending[g] || !Upper_Channel_Retransmits(o, u.Number)) return;
  const Entry_Values v = Values_Of_Entry(lock, oldest);
  uint32_t lost = 0;
  uint8_t cause = 0;
  uint8_t last = 0;
  for (uint32_t k = 0; k < v.Count; ++k) {
    const uint8_t s = Unsent_Slot(lock, o, g, v.First + k);
    if (s == 0) continue;
    last = s;
    if (Superseded(o, s) || !Sent_As_Change(u, o, s)) continue;
    ++lost;
    cause = o.Slot_Cause[s];
  }
  if (last != 0) o.Upper_Slot[g] = last;
  if (lost == 0) return;
  u.Events_Lost += lost;
  uint8_t& mark = o.Upper_Lost[g];
  if ((mark & Lost_Listed) == 0) Upper_Lost_Objects[g].push_back(e);
  mark = static_cast<uint8_t>(Lost_Change | Lost_Listed | (cause & Lost_Cause));
}

}  // namespace

bool Put_Object_Event(const ImageLock& lock, int32_t entry, bool is_object, bool all_full) {
  TObjectRec* object = nullptr;
  if (is_object) {
    if (!Valid_Position(entry)) return false;
    object = &Object_Record(entry);
    if (!Retransmitted_By_Iec_Channel(*object)) return false;
  }
  const int32_t w = Next_Event_Index(Object_Event_Write_Index);
  Object_Event_Ring[static_cast<size_t>(w)] = 0;
  Object_Event_Write_Index = w;
  bool overtook = false;
  for (int i = 1; i <= Max_Upper_Channels; ++i) {
    if (!Reads_Event_Ring(i)) continue;
    TUpperChannelRec& u = Upper_Channels[i];
    if (u.Event_Read_Index == w) {
      // The writer caught up with this reader: it loses its oldest entry.
      overtook = true;
      Event_Ring_Overrun = 1;
      u.Event_Overrun = 1;
      if (object) {
        if (!all_full) ++object->Overrun_Count;
        Doubt_Time(object->Times[object->Slot]);
      }
      u.Event_Read_Index = Next_Event_Index(u.Event_Read_Index);
      Lose_Oldest_Entry(lock, i, u, u.Event_Read_Index);
    } else {
      u.Event_Overrun = 0;
    }
  }
  Object_Event_Ring[static_cast<size_t>(w)] = entry;
  const uint32_t number = object ? object->Value_Number : 0;
  Object_Event_Values[static_cast<size_t>(w)] = {number, number};
  return overtook;
}

namespace {

// The UTC hour changed between two local times of one clock hour. A zone
// whose offset is not whole hours (Kolkata, Adelaide, Newfoundland, Nepal)
// changes the UTC hour inside a local hour; offsets are whole minutes, so
// within one minute of the clock it cannot change.
bool Utc_Hour_Changed(const platform::TSystemTime& before, const platform::TSystemTime& now) {
  if (before.Minute == now.Minute) return false;
  constexpr int64_t Ms_Per_Hour = 3600000;
  const auto hour = [](const platform::TSystemTime& t) {
    const platform::TInstant at = platform::Local_To_Instant(t);
    return (at >= 0 ? at : at - (Ms_Per_Hour - 1)) / Ms_Per_Hour;
  };
  return hour(before) != hour(now);
}

// A marker for every hour of the clock, the repeated hour of the autumn
// and an hour a step of whole days reached included, and for every hour
// of UTC, which a UTC channel's clock message follows, made as the ring is
// first written in it. Each channel sends the markers of its own hours (a
// local channel in Kolkata those at the full local hour, a UTC one those
// at the half).
bool Queue_Hour_Marker_If_Due(const ImageLock& lock, bool all_full) {
  const platform::TSystemTime now = Local_Time();
  bool overtook = false;
  if (!platform::Same_Clock_Hour(Previous_Event_Time, now) || Utc_Hour_Changed(Previous_Event_Time, now)) {
    const uint8_t m = Next_Marker(Hour_Marker_Counter);
    Hour_Marker_Counter = m;
    for (int i = 1; i <= Max_Upper_Channels; ++i) {
      if (!Is_Iec_Upper_Channel(Upper_Channels[i])) continue;
      uint8_t& sent = Hour_Marker_Sent[static_cast<size_t>(i)];
      if (sent == m) {
        sent = Next_Marker(m);
        Remove_Hour_Marker(lock, m);
      }
    }
    Hour_Markers[m] = Local_Time_Tag(now, 0);
    overtook = Put_Object_Event(lock, m + Hour_Marker_Entry_Base, false, all_full);
  }
  Previous_Event_Time = now;
  return overtook;
}

bool Queue_Object_Event_Quietly(const ImageLock& lock, int32_t index, bool all_full) {
  const bool overtook = Queue_Hour_Marker_If_Due(lock, all_full);
  return Put_Object_Event(lock, index, true, all_full) || overtook;
}

}  // namespace

bool Queue_Due_Hour_Marker(const ImageLock& lock) { return Queue_Hour_Marker_If_Due(lock, false); }

bool Queue_Object_Event(const ImageLock& lock, int32_t index, bool all_full) {
  const bool overtaken = Queue_Object_Event_Quietly(lock, index, all_full);
  Signal_Event_Ring_Watchers();
  return overtaken;
}

bool Renew_Newest_Entry(const ImageLock&, int32_t index, bool all_full) {
  const auto newest = static_cast<size_t>(Object_Event_Write_Index);
  if (!all_full || Object_Event_Ring[newest] != index) return false;
  // No reader that sends the object took that entry yet (it would have
  // room for the value then), and nothing was queued after it: the values
  // stored since come right after the one it queued.
  Object_Event_Values[newest].Last = Object_At(index).Value_Number;
  return true;
}

bool Queue_Change(const ImageLock& lock, int32_t index, bool all_full) {
  if (Renew_Newest_Entry(lock, index, all_full)) return false;
  return Queue_Object_Event(lock, index, all_full);
}

bool Queue_Change_Quietly(const ImageLock& lock, int32_t index, bool all_full) {
  if (Renew_Newest_Entry(lock, index, all_full)) return false;
  return Queue_Object_Event_Quietly(lock, index, all_full);
}

}  // namespace conc
