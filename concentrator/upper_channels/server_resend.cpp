#include "concentrator/upper_channels/server_resend.h"

#include <utility>
#include <vector>

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/settings.h"

namespace conc {

std::atomic<uint8_t> Server_Resend_Pending{0};

namespace {

constexpr size_t Read_Slot_Entry(int link) { return static_cast<size_t>(Max_Upper_Channels + link); }
uint8_t& Unsent_Flag(TObjectUpperState& o, int link) { return link == Server_Link_1 ? o.Unsent_Link_1 : o.Unsent_Link_2; }
bool Second_Server_Configured() { return Settings.second_server_ip != "0.0.0.0"; }

bool Is_Binary_Input(TObjectType t) { return t >= TObjectType::BI && t <= TObjectType::BI_DBL_R; }

char Letter_Of(TObjectType t) {
  if (t == TObjectType::AI || t == TObjectType::II) return 'A';
  if (Is_Binary_Input(t)) return 'D';
  if (t >= TObjectType::BO_S_SE && t <= TObjectType::BO_D_E) return 'C';
  return 0;
}

uint8_t Next_Slot(uint8_t s) { return s >= Value_Slots ? 1 : static_cast<uint8_t>(s + 1); }

// The frame of one stored slot; empty for a type the server does not take.
// Its status word is the object's with `status_bits` added; the frame
// leaves it as the object's status word.
TServerFrame Stored_Slot_Frame(const ImageLock& lock, int32_t object, uint8_t slot, uint16_t status_bits = 0) {
  const TObjectRec& o = Object_At(object);
  const char letter = Letter_Of(o.Object_Type);
  if (letter == 0) return {};
  const uint8_t s = slot >= 1 && slot <= Value_Slots ? slot : o.Slot;
  const auto status = static_cast<uint16_t>(o.Status | status_bits);
  TServerFrame f = Build_Value_Frame(lock, letter, status, object, true, static_cast<float>(o.Values[s]), s,
                                     o.Object_Type != TObjectType::AI);
  // A failed device's present value is not topical whichever bit its
  // element carries (a normalised value without quality has none).
  const bool failed = s == o.Slot && o.Failure_Marked;
  if (f.Length != 0 && ((o.Slot_Quality[s] & Quality_Not_Topical) || failed)) {
    // Build_Value_Frame adds the bit only for values handed over finished.
    const size_t at = f.Length == Float_Frame_Length ? 13 : 11;
    f.Bytes[at + 1] = static_cast<uint8_t>(f.Bytes[at + 1] | (Status_Not_Topical >> 8));
  }
  return f;
}

bool Link_Wanted(int link) { return link == Server_Link_1 || (link == Server_Link_2 && Second_Server_Configured()); }

}  // namespace

bool Send_Object_To_Server(uint8_t slot, int32_t object, int link) {
  if (!Link_Wanted(link)) return false;
  bool sent = false;
  Hold_Server_Link(link, [&](const Held_Link_Send& send) {
    TServerFrame frame;
    {
      auto lock = Lock_Image();
      if (object < 1 || object > Object_Count) return;
      frame = Stored_Slot_Frame(lock, object, slot);
    }
    if (frame.Length == 0) return;
    sent = send(frame.View(), frame.Sent());
    if (!sent) {
      auto lock = Lock_Image();
      if (object <= Object_Count) Unsent_Flag(Object_Under_Lock<TObjectUpperState>(lock, object), link) = 1;
      Server_Resend_Pending = 1;
    }
  });
  return sent;
}

void Resend_Unsent_Object(int32_t object, int link) {
  if (!Link_Wanted(link)) return;
  Hold_Server_Link(link, [&](const Held_Link_Send& send) {
    std::vector<TServerFrame> frames;
    std::vector<uint8_t> slots;
    {
      auto lock = Lock_Image();
      if (object < 1 || object > Object_Count) return;
      const TObjectRec& o = Object_At(object);
      if (!o.Valid) {
        Server_Resend_Pending = 1;
        return;
      }
      TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, object);
      Unsent_Flag(upper, link) = 0;
      const uint8_t read_slot = upper.Upper_Slot[Read_Slot_Entry(link)];
      if (!Is_Binary_Input(o.Object_Type) || read_slot == o.Slot) {
        frames.push_back(Stored_Slot_Frame(lock, object, o.Slot));
        slots.push_back(o.Slot);
      } else {
        for (uint8_t s = Next_Slot(read_slot);; s = Next_Slot(s)) {
          if (Resent_As_Change(o.Slot_Cause[s])) {
            // A change the device stamped goes as a spontaneous one.
            const uint16_t bits = o.Times[s].Source == Time_Source_Device ? Status_Spontaneous : 0;
            frames.push_back(Stored_Slot_Frame(lock, object, s, bits));
            slots.push_back(s);
          }
          if (s == o.Slot) break;
        }
      }
    }
    // Standby builds nothing: Build_Value_Frame cleared the flags.
    size_t sent = 0;
    for (; sent < frames.size(); ++sent) {
      if (frames[sent].Length == 0) continue;
      if (!send(frames[sent].View(), frames[sent].Sent())) break;
    }
    auto lock = Lock_Image();
    if (object > Object_Count) return;
    TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, object);
    if (sent < frames.size() && frames[sent].Length != 0) {
      // The rest stays owed: the next resend starts after the last slot
      // that went out.
      Unsent_Flag(upper, link) = 1;
      upper.Upper_Slot[Read_Slot_Entry(link)] = sent == 0 ? upper.Upper_Slot[Read_Slot_Entry(link)] : slots[sent - 1];
    } else if (Is_Active.load() != 0) {
      upper.Upper_Slot[Read_Slot_Entry(link)] = Object_At(object).Slot;
    }
    if (upper.Unsent_Link_1 || upper.Unsent_Link_2) Server_Resend_Pending = 1;
  });
}

namespace {

// How many advances of the object's ring lie between `slot` and the
// newest slot.
uint32_t Slots_Behind(const TObjectRec& o, uint8_t slot) {
  return static_cast<uint32_t>((o.Slot - static_cast<int>(slot) + Value_Slots) % Value_Slots);
}

// One value the server had not acknowledged; true when it goes again.
bool Owe_Again(const ImageLock& lock, int link, const TSentValue& v) {
  const TObjectRec& o = Object_At(v.Object);
  TObjectUpperState& upper = Object_Under_Lock<TObjectUpperState>(lock, v.Object);
  uint8_t& unsent = Unsent_Flag(upper, link);
  uint8_t& read_slot = upper.Upper_Slot[Read_Slot_Entry(link)];
  const bool owed_before = unsent != 0;
  // Whatever else, the object's newest value goes again.
  unsent = 1;
  if (!v.Event || !Is_Binary_Input(o.Object_Type)) return true;
  // The resend walks the ring from the slot after the read slot to the
  // newest: the change goes again while its slot still holds it and a
  // read slot before it is not the newest slot itself.
  const uint32_t age = o.Value_Number - v.Value_Number;
  if (age + 1 >= static_cast<uint32_t>(Value_Slots) || Slot_Of_Value(lock, o, v.Value_Number) != v.Slot)
    return false;
  const uint8_t before = v.Slot == 1 ? static_cast<uint8_t>(Value_Slots) : static_cast<uint8_t>(v.Slot - 1);
  if (!owed_before || read_slot == o.Slot || Slots_Behind(o, before) > Slots_Behind(o, read_slot)) read_slot = before;
  return true;
}

}  // namespace

TOwed_Again Owe_Unacknowledged_Values(int link, const TUnacknowledged_Values& owed) {
  TOwed_Again r;
  r.Lost = owed.Events_Given_Up;
  if (owed.Values.empty()) return r;
  {
    auto lock = Lock_Image();
    for (const TSentValue& v : owed.Values) {
      if (v.Object < 1 || v.Object > Object_Count) continue;
      if (Owe_Again(lock, link, v))
        ++r.Again;
      else
        ++r.Lost;
    }
  }
  Server_Resend_Pending = 1;
  return r;
}

uint32_t Take_Server_Link_Events_Lost(int link) {
  if (link != Server_Link_1 && link != Server_Link_2) return 0;
  auto lock = Lock_Image();
  return std::exchange(Server_Link_Events_Lost[static_cast<size_t>(link)], 0u);
}

void send_the_meantime_www_messages() {
  if (!Server_Resend_Pending.exchange(0)) return;
  const bool link_1 = Server_Link_Connected(Server_Link_1);
  const bool link_2 = Server_Link_Connected(Server_Link_2);
  std::vector<std::pair<int32_t, uint8_t>> owed;  // object, links (bit 0: 1, bit 1: 2)
  int32_t count = 0;
  {
    auto lock = Lock_Image();
    count = Object_Count;
  }
  for (int32_t first = 1; first <= count; first += Resend_Scan_Slice) {
    owed.clear();
    {
      // Two byte tests per object; the slice keeps the hold short.
      auto lock = Lock_Image();
      const int32_t last = std::min(first + Resend_Scan_Slice - 1, Object_Count);
      for (int32_t n = first; n <= last; ++n) {
        const TObjectRec& o = Object_At(n);
        const uint8_t links = static_cast<uint8_t>((o.Unsent_Link_1 && link_1 ? 1 : 0) | (o.Unsent_Link_2 && link_2 ? 2 : 0));
        if (links) owed.emplace_back(n, links);
      }
    }
    for (const auto& [n, links] : owed) {
      if (links & 1) Resend_Unsent_Object(n, Server_Link_1);
      if (links & 2) Resend_Unsent_Object(n, Server_Link_2);
    }
  }
}

}  // namespace conc
