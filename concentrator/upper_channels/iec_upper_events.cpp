// What an IEC upper channel sends when it may send: confirmations, the
// spontaneous changes of the object event ring, hour markers, the
// interrogation and the end of initialisation.
#include <cmath>

#include "concentrator/core/image_services.h"
#include "concentrator/iec_master/iec_elements.h"
#include "concentrator/upper_channels/iec_upper_session.h"

namespace conc {
namespace {

// Ring positions run from 1 to Object_Event_Ring_Size, and both steps wrap within that range. No
// position is 0, which leaves 0 free to mean "no scan yet" in scanned_to_.
int32_t Next_Entry(int32_t i) { return i >= Object_Event_Ring_Size ? 1 : i + 1; }
int32_t Previous_Entry(int32_t i) { return i <= 1 ? Object_Event_Ring_Size : i - 1; }
// Entries from a to b going forward round the ring.
int32_t Ring_Distance(int32_t a, int32_t b) { return (b - a + Object_Event_Ring_Size) % Object_Event_Ring_Size; }
// Value slots count from 1 as well, so the slot after Value_Slots is 1 again.
uint8_t Next_Slot(uint8_t s) { return s >= Value_Slots ? 1 : static_cast<uint8_t>(s + 1); }
// A read slot of 0 counts as the last slot.
uint8_t Read_Slot(uint8_t s) { return s == 0 ? Value_Slots : s; }

// A ring entry is either an object number from 1 to Object_Count or, above Hour_Marker_Entry_Base,
// a sign that an hour marker was made. The entry does not choose the marker: Append_Hour_Marker
// takes the next one the group has not sent.
bool Is_Hour_Marker_Entry(int32_t e) {
  return e > Hour_Marker_Entry_Base && e <= Hour_Marker_Entry_Base + Hour_Marker_Count;
}
bool Is_Measured_Type(uint8_t t) { return t == 9 || t == 10 || t == 11 || t == 13; }
bool Is_Sendable_Type(uint8_t t) {
  return (t >= 1 && t <= 6) || (t >= 9 && t <= 16) || (t >= 30 && t <= 32) || (t >= 34 && t <= 37);
}
bool Has_Cp24(uint8_t t) { return t == 2 || t == 4 || t == 6 || t == 10 || t == 12 || t == 14 || t == 16; }
bool Has_Cp56(uint8_t t) { return t >= 30 && t <= 37; }

// Reduces a monitor type to its form without a time tag, since interrogation answers carry none:
// 10 and 34 both become 9. A type outside the table comes back unchanged.
uint8_t Base_Type(uint8_t q) {
  switch (q) {
    case 1: case 2: case 30: return 1;
    case 3: case 4: case 31: return 3;
    case 5: case 6: case 32: return 5;
    case 9: case 10: case 34: return 9;
    case 11: case 12: case 35: return 11;
    case 13: case 14: case 36: return 13;
    case 15: case 16: case 37: return 15;
    default: return q;
  }
}

// The interrogation type of an object, 0 when it takes no part.
uint8_t Interrogation_Type(const TObjectRec& o, uint8_t base) {
  const uint8_t t = Code(o.Object_Type);
  if (o.Object_Type == TObjectType::AI) return base;
  // These objects go up as single points when their base type is 1 and as double points (3) for
  // any other base type.
  if ((t >= 20 && t <= 29) || t == 70 || t == 71) return base == 1 ? 1 : 3;
  if (o.Object_Type == TObjectType::II) return 15;
  return 0;
}

bool Takes_Part_In_Interrogation(const TObjectRec& o) {
  const uint8_t t = Code(o.Object_Type);
  return o.Object_Type == TObjectType::AI || (t >= 20 && t <= 29) || t == 70 || t == 71 ||
         o.Object_Type == TObjectType::II;
}

}  // namespace

// The cause returned here also steers the quality: on the 128 variant a stored cause 3 may become
// 1, and Write_Information_Object then sets bit 0x08 because the cause is no longer 3.
uint8_t IecUpperSession::Slot_Cause(const TObjectRec& o, uint8_t slot) const {
  const uint8_t cause = o.Slot_Cause[slot];
  if (Is_Variant_128(Record()) && (o.Internal_Status & 1) && cause == 3) return 1;
  return cause;
}

bool IecUpperSession::Append_Time_Tag(const TTimeTag& stored, bool long_tag) {
  TTimeTag t = stored;
  if (long_tag && Sends_Utc(Record()))
    t = Local_Tag_To_Utc(stored, Utc_Offset_Hours.load(), Local_Time().Year);
  std::array<uint8_t, 7> bytes{};
  Write_Cp56_Tag(t, bytes);
  // A CP24 tag is the first three octets of the CP56 tag (milliseconds and minute), so one
  // encoding serves both lengths. The shift to UTC is made for the long tag alone.
  const size_t n = long_tag ? 7 : 3;
  for (size_t i = 0; i < n; ++i)
    if (!Append(bytes[i])) return false;
  return true;
}

// Writes address, element and time tag as a unit, or nothing. Apart from the 128 variant, a value
// with quality bit 0x08 is turned down as a change but accepted in an interrogation. Callers must
// count an object only on true, because their count becomes the ASDU's number of objects.
bool IecUpperSession::Write_Information_Object(const TObjectRec& o, uint8_t slot, uint8_t type, uint8_t cause,
                                               bool not_topical, bool interrogation) {
  uint8_t q = static_cast<uint8_t>(o.Slot_Quality[slot]);
  if (Is_Variant_128(Record())) {
    if (cause != 3) q |= 0x08;
  } else if (!interrogation && (q & 0x08)) {
    return false;
  }
  if (not_topical) q |= Qds_Not_Topical;
  const size_t start = pos_;
  std::array<uint8_t, 8> element{};
  const size_t n = Write_Element(type, o.Values[slot], q, element);
  bool ok = n > 0 && Append_Ioa(o.Upper_Address);
  for (size_t i = 0; ok && i < n; ++i) ok = Append(element[i]);
  if (ok && Has_Cp24(type)) ok = Append_Time_Tag(o.Times[slot], false);
  if (ok && Has_Cp56(type)) ok = Append_Time_Tag(o.Times[slot], true);
  // Going back to the start drops a half-written object, so the objects already in the ASDU stay
  // readable.
  if (!ok) pos_ = start;
  return ok;
}

bool IecUpperSession::Append_Hour_Marker(const ImageLock&) {
  uint8_t& sent = Hour_Marker_Sent[group_];
  if (sent == Hour_Marker_Counter) return false;
  // Markers go out one per call, oldest first, until the group's number equals
  // Hour_Marker_Counter. After number Hour_Marker_Count comes 1.
  sent = sent >= Hour_Marker_Count ? 1 : static_cast<uint8_t>(sent + 1);
  return Append_Ioa(0) && Append_Time_Tag(Hour_Markers[sent], true);
}

void IecUpperSession::Build_Command_Confirm(const ImageLock& lock) {
  Begin_Asdu();
  Append_Ioa(echo_.Address);
  // Only a command that came with a value has these two octets between address and qualifier; the
  // confirmation must have the same layout as the command.
  if (echo_.Has_Value) Append_Le(static_cast<uint16_t>(echo_.Value), 2);
  Append(echo_.Qualifier);
  Finish_Asdu(lock, echo_.Type, echo_.Cause, 1);
}

void IecUpperSession::Clear_Gi_Marks(const ImageLock&) {
  // The marks are kept per channel, not per group, so two partner channels can each run an
  // interrogation without hiding objects from the other.
  for (int32_t n = 1; n <= Object_Count; ++n) Object_At(n).Upper_Gi_Sent[channel_] = 0;
}

void IecUpperSession::Build_Interrogation_Confirm(const ImageLock& lock, char which) {
  // Marks left from an earlier interrogation would make Build_Interrogation_Data skip those
  // objects, so they are cleared before the first data ASDU.
  if (which == 'S') Clear_Gi_Marks(lock);
  Begin_Asdu();
  Append_Ioa(0);
  Append(gi_qoi_);
  Finish_Asdu(lock, 100, which == 'S' ? 7 : 10, 1);
}

void IecUpperSession::Build_Clock_Confirm(const ImageLock& lock) {
  Begin_Asdu();
  Append_Ioa(0);
  for (uint8_t b : clock_echo_) Append(b);
  Finish_Asdu(lock, 103, 7, 1);
}

// Finds where Build_Spontaneous should start and thins out measured values on the way. It stops at
// a marker or at an object whose next unsent value is not a measured one. False means that only
// measured values are left while an interrogation runs, and they wait for it.
bool IecUpperSession::Scan_Event_Ring(const ImageLock&, int32_t& start) {
  const uint8_t g = group_;
  const int32_t r = Group_Record().Event_Read_Index;
  const int32_t w = Object_Event_Write_Index;
  // The old scan position counts only while it lies between reader and writer. In a ring of 10
  // with r = 8 and w = 3 the distance is 5; a scanned_to_ of 1 is 3 away, so the scan resumes
  // there. A position of 7 is 9 away and is ignored.
  int32_t i = r;
  // The entries up to where the last scan stopped were sent already or
  // were measured values it reduced: a value stored since then has an
  // entry of its own after that point, so the scan goes on from there.
  // Without this every answer would walk the whole backlog again.
  if (scanned_to_ != 0 && Ring_Distance(r, scanned_to_) <= Ring_Distance(r, w)) i = scanned_to_;
  while (i != w) {
    i = Next_Entry(i);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(i)];
    if (Is_Hour_Marker_Entry(e)) {
      // Stopping one entry short lets the next scan meet this marker again if it has not gone out
      // by then.
      scanned_to_ = Previous_Entry(i);
      start = r;
      return true;
    }
    if (e < 1 || e > Object_Count) continue;
    TObjectRec& o = Object_At(e);
    uint8_t& read_slot = o.Upper_Slot[g];
    if (Read_Slot(read_slot) == o.Slot) continue;
    const uint8_t first = Next_Slot(Read_Slot(read_slot));
    if (!Is_Measured_Type(o.Slot_Type[first])) {
      // Measured values queued before this entry are jumped over for now. The group's read index
      // stays behind them, so they are still found later.
      start = Previous_Entry(i);
      scanned_to_ = start;
      return true;
    }
    // Only the newest measured value of a run goes out: a control centre
    // wants the present value, not a backlog of it.
    uint8_t s = Read_Slot(read_slot);
    // Looking two slots ahead keeps the last measured value of a run. With read slot 2, newest
    // slot 5 and slots 3 to 5 measured, s ends at 4 and just slot 5 is sent. If slot 5 is not
    // measured, s ends at 3, so 4 and 5 both go.
    while (Next_Slot(s) != o.Slot && Is_Measured_Type(o.Slot_Type[Next_Slot(s)]) &&
           Is_Measured_Type(o.Slot_Type[Next_Slot(Next_Slot(s))]))
      s = Next_Slot(s);
    // This moves the read position of the whole group, so the skipped values are gone for the
    // partner channel too.
    read_slot = s;
  }
  scanned_to_ = w;
  if (gi_running_) return false;
  start = r;
  return true;
}

// Builds one ASDU of a single type and cause: the first sendable value sets both, and later
// matching values join it. A marker gets an ASDU to itself. False can also follow after values
// were used up without being written.
bool IecUpperSession::Build_Spontaneous(const ImageLock& lock) {
  const uint8_t g = group_;
  TUpperChannelRec& group = Group_Record();
  int32_t start = 0;
  if (group.Event_Read_Index == Object_Event_Write_Index || !Scan_Event_Ring(lock, start)) return false;
  const int32_t w = Object_Event_Write_Index;
  // While frozen, the read index is not moved to the end of the walk, because entries behind that
  // point still hold unsent values. Values sent meanwhile are not repeated, since each object's
  // read slot has moved on.
  bool frozen = start != group.Event_Read_Index;
  uint8_t type = 0;
  uint8_t cause = 0;
  int count = 0;
  bool taken = false;
  bool marker = false;
  int32_t pos = start;
  Begin_Asdu();
  // The limit is tested before an object is added, so the last one may run past it.
  while (pos != w && pos_ <= Upper_Asdu_Close_Position) {
    const int32_t n = Next_Entry(pos);
    const int32_t e = Object_Event_Ring[static_cast<size_t>(n)];
    if (Is_Hour_Marker_Entry(e)) {
      if (type != 0) break;  // the marker starts the next ASDU
      pos = n;
      if (Append_Hour_Marker(lock)) {
        type = 103;
        cause = 3;
        marker = true;
        taken = true;
        break;
      }
      continue;
    }
    if (e == 0) {
      // The read index stays behind an empty entry, so a later call looks at it again, while this
      // walk goes on to the entries after it.
      frozen = true;
      pos = n;
      continue;
    }
    if (e >= 1 && e <= Object_Count) {
      TObjectRec& o = Object_At(e);
      uint8_t& read_slot = o.Upper_Slot[g];
      // An object can have more ring entries than unsent values, for instance after the scan
      // thinned them out. The surplus entries end here.
      if (Read_Slot(read_slot) == o.Slot) o.Upper_Pending[g] = 0;
      if (o.Upper_Pending[g] && Listed(o)) {
        // An entry names the object, not the value: what is taken is the object's oldest unsent
        // value. So an object's later value cannot overtake an earlier one.
        const uint8_t candidate = Next_Slot(Read_Slot(read_slot));
        // Types are compared as sent, not as stored, so short and long tagged values of one kind
        // can share an ASDU on a channel that sends long tags.
        const uint8_t ctype = Sent_Type(Record(), o.Slot_Type[candidate]);
        const uint8_t ccause = Slot_Cause(o, candidate);
        bool take = false;
        if (type == 0) {
          if (!Is_Sendable_Type(ctype) || ccause >= 20) {
            // Consumed without being sent.
            read_slot = candidate;
            if (candidate == o.Slot) o.Upper_Pending[g] = 0;
          } else {
            type = ctype;
            cause = ccause;
            take = true;
          }
        } else if (ctype == type && ccause == cause) {
          take = true;
        } else if (frozen) {
          break;
        } else {
          // The first mismatch pins the read index just before it, and the walk goes on; a second
          // one ends it. With types 30, 36, 30, 36 and equal causes, the first and third go now
          // and the next ASDU starts at the second.
          group.Event_Read_Index = Previous_Entry(n);
          frozen = true;
        }
        if (take) {
          // The slot moves on before the write, so a value that Write_Information_Object turns
          // down is passed over and does not hold up the ring.
          read_slot = candidate;
          if (candidate == o.Slot) o.Upper_Pending[g] = 0;
          if (Write_Information_Object(o, candidate, type, cause, false, false)) ++count;
          taken = true;
        }
      }
    }
    pos = n;
  }
  if (taken) group.Event_Overrun = 0;
  if (!frozen) group.Event_Read_Index = pos;
  if (marker) {
    Finish_Asdu(lock, 103, 3, 1);
    return true;
  }
  // With nothing written, false lets Build_Event_Response go on to its next step.
  if (count == 0) return false;
  Finish_Asdu(lock, type, cause, static_cast<uint8_t>(count));
  return true;
}

// Each call builds one ASDU of one object type and monitor type, or the end confirmation once the
// cursor is past the last object.
bool IecUpperSession::Build_Interrogation_Data(const ImageLock& lock) {
  if (gi_cursor_ > Object_Count) {
    gi_running_ = false;
    Build_Interrogation_Confirm(lock, 'E');
    return true;
  }
  const uint8_t number = Group_Record().Number;
  Begin_Asdu();
  uint8_t object_type = 0;
  uint8_t asdu_type = 0;
  int count = 0;
  // Remembers the first object that did not match. With objects AI, II, AI that all fit, the first
  // call sends 1 and 3 and sets the cursor to 2; the second sends 2, skips 3 by its mark and
  // leaves the cursor at 4; the third ends the interrogation.
  int32_t next_cursor = 0;
  int32_t n = gi_cursor_;
  for (; n <= Object_Count && pos_ <= Upper_Asdu_Close_Position; ++n) {
    TObjectRec& o = Object_At(n);
    if (o.Upper_Gi_Sent[channel_]) continue;
    const uint8_t base = Base_Type(o.Value_Type);
    const bool listed = Upper_Channel_Retransmits(o, number);
    // An object that this channel does not send, or that takes no part in
    // interrogations, must never hold the cursor: the pass would stall.
    if (!listed || !Takes_Part_In_Interrogation(o)) continue;
    if (asdu_type == 0) {
      object_type = Code(o.Object_Type);
      asdu_type = Interrogation_Type(o, base);
    }
    if (Code(o.Object_Type) == object_type && Interrogation_Type(o, base) == asdu_type) {
      // An object whose value has no element is passed over, never retried.
      o.Upper_Gi_Sent[channel_] = 1;
      // Sends the present slot and leaves the group's read slot alone, so queued changes still go
      // out as events. An object that is not valid goes with the not-topical bit.
      if (Write_Information_Object(o, o.Slot, asdu_type, gi_qoi_, o.Valid == 0, true)) ++count;
    } else if (next_cursor == 0) {
      next_cursor = n;
    }
  }
  gi_cursor_ = next_cursor != 0 ? next_cursor : n;
  if (count == 0) {
    gi_running_ = false;
    Build_Interrogation_Confirm(lock, 'E');
    return true;
  }
  Finish_Asdu(lock, asdu_type, gi_qoi_, static_cast<uint8_t>(count));
  return true;
}

void IecUpperSession::Keep_Pace_Without_Sending() {
  auto lock = Lock_Image();
  const uint8_t g = group_;
  Group_Record().Event_Read_Index = Object_Event_Write_Index;
  Group_Record().Event_Overrun = 0;
  // The remembered position lies behind the new read index, so the next scan has to start afresh.
  scanned_to_ = 0;
  Hour_Marker_Sent[g] = Hour_Marker_Counter;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    TObjectRec& o = Object_At(n);
    // Read slot, pending flag and read index move together under one lock; a change stored
    // afterwards is the first one the group will see as unsent.
    o.Upper_Slot[g] = o.Slot;
    o.Upper_Pending[g] = 0;
  }
}

// The order of the steps is the priority: the first one with something to say fills the send
// buffer and ends the call. The image lock is held throughout, so the answer reflects one state of
// the image.
bool IecUpperSession::Build_Event_Response(bool class_1_request) {
  auto lock = Lock_Image();
  send_length_ = 0;
  if (Opc_Update_Busy.load() != 0) {
    Build_Fixed_Answer(9, false);
    return transport_ == Upper_Transport::Serial_101;
  }
  // 1. A command waiting for its termination, or one that failed before
  // it was confirmed.
  if (command_channel_ >= 1 && command_channel_ <= Max_Channels && command_controller_ >= 1 &&
      command_controller_ <= Max_Controllers) {
    TChannelRec& ch = Channels[command_channel_];
    TControllerRec& ctl = ch.Controllers[command_controller_];
    // Read once, so that the tests below all judge the same result even if it changes meanwhile.
    const int16_t result = ctl.Pending_Command.load();
    const bool negative = result == Command_Failed || result == Command_Negative;
    uint8_t cause = 0;
    if (waiting_termination_) {
      if (result == Command_Done) cause = 10;
      // 71 is cause 7 and 74 is cause 10, each with the negative bit 0x40 added.
      if (result == Command_Failed) cause = 71;
      if (result == Command_Negative) cause = 74;
      if (result == Command_Idle) waiting_termination_ = false;
    } else if (confirm_pending_ && !confirm_at_once_ && (negative || result == Command_Idle)) {
      // Failed, refused or dropped below before it was reported sent: left
      // pending, its ACD would make the master poll class 1 for ever.
      cause = 71;
    } else if (negative) {
      // No confirmation or termination is waiting for this result, so it is just cleared.
      ctl.Pending_Command = Command_Idle;
    }
    if (cause != 0) {
      echo_.Cause = cause;
      Build_Command_Confirm(lock);
      echo_.Address = 0;
      // The controller's command state and the session's flags are reset together; a flag left set
      // would make step 3 confirm a finished command again.
      ctl.Pending_Command = Command_Idle;
      ctl.Command_Address = 0;
      ch.Command_Busy = 0;
      waiting_termination_ = confirm_pending_ = confirm_at_once_ = termination_follows_ = false;
      return true;
    }
  }
  // 2. Interrogation confirmation.
  if (gi_running_ && gi_cursor_ == 0) {
    Build_Interrogation_Confirm(lock, 'S');
    // Cursor 0 stands for an interrogation not yet confirmed. Moving it to 1 prevents a second
    // confirmation and lets step 6 begin at the first object.
    gi_cursor_ = 1;
    return true;
  }
  // 3. Command confirmation.
  if (confirm_pending_) {
    bool reported = false;
    if (command_channel_ >= 1 && command_channel_ <= Max_Channels && command_controller_ >= 1 &&
        command_controller_ <= Max_Controllers) {
      const int16_t r = Channels[command_channel_].Controllers[command_controller_].Pending_Command.load();
      reported = r == Command_Done || r == Command_Sent;
    }
    if (confirm_at_once_ || reported) {
      confirm_pending_ = confirm_at_once_ = false;
      Build_Command_Confirm(lock);
      // The wait starts only once the confirmation is built, so the termination cannot come first.
      // A command already done is confirmed in this call and terminated with cause 10 in a later
      // one.
      if (termination_follows_) waiting_termination_ = true;
      termination_follows_ = false;
      return true;
    }
  }
  // 4. Clock confirmation.
  if (clock_confirm_pending_) {
    clock_confirm_pending_ = false;
    Build_Clock_Confirm(lock);
    return true;
  }
  // 5. Spontaneous data and hour markers.
  if (Build_Spontaneous(lock)) return true;
  // 6. Interrogation.
  if (gi_running_) return Build_Interrogation_Data(lock);
  // 7. End of initialisation.
  if (End_Of_Init_Due()) {
    Build_End_Of_Init(lock);
    return true;
  }
  // 8. Nothing: "no data" on the serial link.
  if (transport_ != Upper_Transport::Serial_101) return false;
  // A class 1 request that reaches this point found nothing in the steps above, so the ACD bit is
  // given as false.
  if (class_1_request)
    Build_Fixed_Answer(9, false);
  else
    Build_Fixed_Answer(lock, 9);
  return true;
}

}  // namespace conc
