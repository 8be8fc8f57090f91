#include "concentrator/image/value_marks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/image/value_ring.h"

namespace conc {

namespace {

// The status word's mark of a failed device.
constexpr uint16_t Status_Device_Failed = 0x0002;

// A mark's frame letter: measured values and counters 'A', binary
// objects 'D'; other objects send nothing.
char Mark_Letter(TObjectType t) {
  if (t == TObjectType::AI || t == TObjectType::II) return 'A';
  if (Is_Binary_Type(t)) return 'D';
  return 0;
}

// The quality bit that says "not topical" in the element a slot of this
// type is sent as (its row's): NT in SIQ, DIQ, QDS, SEP and QDP; in a BCR
// that bit is CA (counter adjusted), so a counter is marked invalid
// instead; a normalised value without quality has none, and its failure
// takes no slot (which would go up as its last value, fresh).
uint16_t Failure_Bit(uint8_t slot_type) {
  const Iec_Element_Type* row = Iec_Type_Row(slot_type);
  return row ? row->Not_Topical_Bit : Quality_Not_Topical;
}

void Mark_Board(const ImageLock& lock, const Mark_Policy& m, TObjectRec& o, uint16_t status, double sent) {
  if (m.Board_State && (o.Object_Type == TObjectType::AI || o.Object_Type == TObjectType::II)) {
    o.Board_Value = static_cast<float>(sent);
    Set_Board_State_From_Quality(lock, status, o);
    return;
  }
  if (!m.Board_Lamp_Off || !Board_Mode || !Is_Binary_Type(o.Object_Type)) return;
  if (status & 0x0002) {
    o.Saved_Board_Command = o.Last_Board_Command;
    o.Board_Command = 19;  // dark while its device is failed
  } else if (o.Saved_Board_Command == 64) {
    o.Board_Command = static_cast<uint8_t>(static_cast<int>(std::lround(sent)) | 0x10);
  } else {
    o.Board_Command = o.Saved_Board_Command;
  }
  if (o.Board_Command != 0) Board_Wakeup = 1;
}

// The master that feeds the controller of that number (the first in-use
// one, as a command finds it), by its channel's protocol, and the
// controller's protocol version.
Mark_Policy Mark_Policy_Of_Controller(int16_t number) {
  const TControllerPlace place = Find_Controller_By_Number(number, {});
  if (place.Result == TControllerSearch::Missing) return {};
  const TChannelRec& channel = Channels[static_cast<size_t>(place.Channel)];
  const TChannelProtocol p = channel.Protocol;
  Mark_Source source = Mark_Source::Other;
  if (std::find(Iec_Master_Protocols.begin(), Iec_Master_Protocols.end(), p) != Iec_Master_Protocols.end())
    source = Mark_Source::Iec_Master;
  else if (p == TChannelProtocol::Meter_62056_21 || p == TChannelProtocol::Meter_62056_21_G ||
           p == TChannelProtocol::Meter_62056_21_T)
    source = Mark_Source::Meter_Readout;
  else if (p == TChannelProtocol::Modbus || p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Modbus_Tcp)
    source = Mark_Source::Modbus;
  return Mark_Policy_Of(source, channel.Controllers[static_cast<size_t>(place.Slot)].Prot_Ver.load());
}

// The mark policies of a batch's objects: the marks of one batch are
// mostly those of one controller, whose channel is looked up once.
class Mark_Policies {
 public:
  const Mark_Policy& For(const TObjectRec& o) {
    if (!known_ || o.Source_Controller != controller_) {
      policy_ = Mark_Policy_Of_Controller(o.Source_Controller);
      controller_ = o.Source_Controller;
      known_ = true;
    }
    return policy_;
  }

 private:
  bool known_ = false;
  int16_t controller_ = 0;
  Mark_Policy policy_;
};

Store_Result Store_Mark_One(const ImageLock& lock, const Decoded_Mark& mark, Mark_Policies& policies,
                            Store_Batch& batch) {
  TObjectRec& o = Object_Record(mark.Object);
  const Mark_Policy& m = policies.For(o);
  if (m.Valid_Only && o.Valid == 0) return Store_Result::Refused;
  const bool failed = mark.Mark == Validity_Mark::Failed;
  if (failed && o.Failure_Marked) return Store_Result::Not_New;  // it says so already
  // An interrogation that ran when the device failed is over: its answer
  // for the object, when the device answers again, is newer than any
  // spontaneous value of that interrogation.
  if (failed) o.Spontaneous_During_Gi = 0;
  if (!failed && m.Keeps_Mark_Until_Value && o.Failure_Marked && !Is_Command_Type(o.Object_Type)) {
    // Its device is back, its value not yet: only the board follows the
    // device; the slot, the status word and the upper side keep the mark.
    const auto restored = static_cast<uint16_t>(o.Status & ~(0x0003 | Status_Below_Zero_Threshold));
    Mark_Board(lock, m, o, restored, Mark_Value(m, o, o.Slot));
    return Store_Result::Not_New;
  }
  const uint8_t old = o.Slot;
  const uint16_t q = o.Slot_Quality[old];
  uint16_t quality = q;
  if (failed) {
    o.Failure_Marked = 1;
    o.Failure_Bits = static_cast<uint16_t>(Failure_Bit(o.Slot_Type[old]) & ~q);
    quality = static_cast<uint16_t>(q | o.Failure_Bits);
  } else {
    quality = static_cast<uint16_t>(q & ~o.Failure_Bits);
    o.Failure_Marked = 0;
    o.Failure_Bits = 0;
  }

  // The slot and the cause are the marks' row of the store's policy: a
  // valid object's change of quality is a change like any other, in a new
  // slot; an object without a value yet is only marked.
  const Store_Policy row = Policy_Of(o, Element_Kind::Validity_Mark);
  const bool new_slot = Mark_Is_New(row, o.Valid != 0, q, quality);
  uint8_t s = old;
  Slot_Entry entry = Slot_Entry_Of(o, old);
  entry.Quality = quality;
  if (new_slot) {
    if (!m.Keeps_Slot_Type) entry.Type = Type_Without_Time(entry.Type);
    entry.Cause = Slot_Cause(row, entry.Cause, false, quality);
    if (!m.Commands_Keep_Time || !Is_Command_Type(o.Object_Type))
      entry.Time = Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
    bool all_full = false;
    s = Write_Next_Slot(lock, o, entry, {.Counted = row.Count != Count_Rule::Never}, all_full);
    if (!Routed_To_Sarvo(o.Routing)) {
      batch.Queued = true;
      Queue_Change_Quietly(lock, mark.Object, all_full);
    }
  } else {
    Write_Current_Slot(lock, o, entry, Slot_Correction);
  }

  // The status word: low bits 2 while the device is failed.
  uint16_t status = static_cast<uint16_t>(o.Status & ~(0x0003 | Status_Below_Zero_Threshold));
  if (failed) status |= Status_Device_Failed;
  double sent = Mark_Value(m, o, s);
  if (o.Object_Type == TObjectType::AI && Below_Zero_Threshold(o, sent)) {
    sent = 0;
    status |= Status_Below_Zero_Threshold;
  }
  // The server's status word says not topical for a failed device
  // whichever bit the element carries.
  const uint16_t frame_status = failed ? static_cast<uint16_t>(status | Status_Not_Topical) : status;
  if (const char letter = Mark_Letter(o.Object_Type); letter != 0)
    batch.Frames.push_back(Build_Value_Frame(lock, letter, frame_status, mark.Object, m.Send_Object_Time,
                                             static_cast<float>(sent), s, true));
  Mark_Board(lock, m, o, status, sent);
  o.Status = status;
  o.Changed = 1;
  return new_slot ? Store_Result::Stored : Store_Result::Not_New;
}

}  // namespace

void Store_Marks(std::span<const Decoded_Mark> marks, std::span<Store_Result> results) {
  std::vector<TServerFrame> frames;
  frames.reserve(marks.size());
  Store_Batch batch{frames};
  {
    auto lock = Lock_Image();
    Mark_Policies policies;
    for (size_t i = 0; i < marks.size(); ++i) {
      Store_Result r = Store_Result::Refused;
      if (marks[i].Object >= 1 && marks[i].Object <= Object_Count)
        r = Store_Mark_One(lock, marks[i], policies, batch);
      if (i < results.size()) results[i] = r;
    }
  }
  if (batch.Queued) Signal_Event_Ring_Watchers();
  Deliver_Value_Frames(frames);
}

}  // namespace conc
