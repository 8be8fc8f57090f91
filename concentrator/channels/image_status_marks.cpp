/*
 * Shows in the process image and in the log that a controller has failed or answers again.
 * Show_Controller_Failed and Show_Controller_In_Contact are a pair: each handles the controller's
 * own point and object and then the channel's, which are set with the first failed controller and
 * cleared once none is failed. Bit 0 of a controller's fault bits remembers that its objects are
 * marked, so that they are marked once per failure and restored once. The failed state is written
 * by the caller afterwards, the in-contact state here, and the channel checks depend on that
 * order.
 */
#include "concentrator/channels/image_status_marks.h"

#include <algorithm>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/channels/frame_trace.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"

namespace conc {

// The conc:: is needed: inside the class the bare name means this method, which would then call
// itself without end.
void Image_Status_Marks::Set_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) {
  conc::Set_Sarvo_Point(sarvo_address, point, log);
}

void Image_Status_Marks::Clear_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) {
  conc::Clear_Sarvo_Point(sarvo_address, point, log);
}

void Image_Status_Marks::Set_Status_Object(int32_t object_id, uint8_t value) {
  conc::Set_Status_Object(object_id, value);
}

uint16_t Count_Error(Shared<uint16_t>& count) {
  // One step from the value read to the value written: the operator's reset
  // in the GUI thread may come at any moment and must not be undone.
  uint16_t old = count.load();
  uint16_t e = 0;
  do {
    // A count of 65532 becomes 65533, and 65533 becomes 0. The next round relies on a failed
    // exchange having put the present count into old.
    e = old >= 65533 ? 0 : static_cast<uint16_t>(old + 1);
  } while (!count.compare_exchange(old, e));
  Counters_Changed = 1;
  return e;
}

void Count_Comm_Error(TControllerRec& c) {
  const uint16_t e = Count_Error(c.Error_Count);
  // The count is shown on the object numbered right after the status object.
  Set_Internal_Analog_Value(c.Status_Object + 1, e);
}

void Mark_Controller_Objects(Channel_Thread& thread, uint8_t code, uint8_t slot, const Renewal_Rules& rules) {
  const TChannelRec* channel = &thread.Channel();
  const int16_t number = thread.Controller(slot).Number;
  const Renewal_Rules* r = &rules;
  // The number is copied, but the channel and the rules go over as addresses, so both must stay
  // alive until the GUI thread has run the call.
  thread.Services().Gui->Call([=] { Renew_Controller_Objects(code, *channel, number, *r); }, thread.Stop_Token());
}

void Mark_Controller_Objects(Validity_Mark mark, int16_t controller_number, std::span<const TRoutingCode> routings) {
  std::vector<Decoded_Mark> marks;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Source_Controller != controller_number) continue;
    if (std::find(routings.begin(), routings.end(), o.Routing) == routings.end()) continue;
    Decoded_Mark m;
    m.Object = n;
    m.Mark = mark;
    marks.push_back(std::move(m));
  }
  Store_Marks(marks);
}

bool Any_Controller_Failed(const TChannelRec& ch) {
  for (int j = 1; j <= Controller_Slot_Count(ch); ++j)
    if (ch.Controllers[static_cast<size_t>(j)].State.load() == State_Failed) return true;
  return false;
}

std::string Station_Name(const TChannelRec& ch, const TControllerRec& c) {
  auto named = [](std::string_view comment) {
    return comment.empty() || Trace_Wanted(comment) ? std::string() : " (" + std::string(comment) + ")";
  };
  return "controller " + std::to_string(c.Number) + named(c.Comment) + " of " + Channel_Name(ch);
}

std::string Station_Name_At_Link(const TChannelRec& ch, const TControllerRec& c) {
  return Station_Name(ch, c) + ", link address " + std::to_string(c.Link_Addr);
}

void Log_Station_Lost(Channel_Thread& thread, const TControllerRec& c) {
  thread.Log_Always("Station lost: " + Station_Name(thread.Channel(), c));
}

void Log_Station_Back(Channel_Thread& thread, const TControllerRec& c) {
  thread.Log_Always("Station back: " + Station_Name(thread.Channel(), c));
}

void Show_Controller_Failed(Channel_Thread& thread, TControllerRec& c, bool log,
                            std::span<const TRoutingCode> routings) {
  Status_Marks& marks = *thread.Services().Marks;
  TChannelRec& ch = thread.Channel();
  Count_Comm_Error(c);
  marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
  marks.Set_Status_Object(c.Status_Object, 1);
  // This asks about the other controllers, which works only while c itself is not yet in the
  // failed state. If the caller set the state first, c would be found here and the channel's point
  // would not be set.
  if (!Any_Controller_Failed(ch)) {
    marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
    marks.Set_Status_Object(ch.Status_Object, 1);
  }
  Log_Station_Lost(thread, c);
  // A command that waits for the failed station is answered "failed" now,
  // and never sent afterwards.
  Drop_Command_Request(ch, c, TCommandEnd::Station_Failed);
  // Bit 0 is set after the marking and keeps a second call from marking again; the other bits
  // stay, so 4 becomes 5.
  if (!routings.empty() && (c.Fault_Bits.load() & 1) == 0) {
    Mark_Controller_Objects(Validity_Mark::Failed, c.Number, routings);
    c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
  }
}

void Show_Controller_In_Contact(Channel_Thread& thread, TControllerRec& c, bool log,
                                std::span<const TRoutingCode> routings) {
  Status_Marks& marks = *thread.Services().Marks;
  TChannelRec& ch = thread.Channel();
  const uint8_t st = c.State.load();
  if (st != State_In_Contact) {
    marks.Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
    marks.Set_Status_Object(c.Status_Object, 0);
    // The state must change before the check below, or a controller that had failed would still
    // count as failed and keep the channel's point set.
    c.State = State_In_Contact;
    if (!Any_Controller_Failed(ch)) {
      marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
      marks.Set_Status_Object(ch.Status_Object, 0);
    }
    uint8_t slot = 0;
    // The slot number is found by comparing addresses, so c must be a reference into this
    // channel's own array, not a copy; for a copy the slot stays 0.
    for (uint8_t k = 1; k <= Max_Controllers && slot == 0; ++k)
      if (&ch.Controllers[k] == &c) slot = k;
    // Take_Port_Lost_Said stands first so that it is called whatever the old state was; with the
    // two sides swapped, a failed controller would skip it.
    if (thread.Take_Port_Lost_Said(slot) || st == State_Failed) Log_Station_Back(thread, c);
  }
  // This stands outside the state check, so marked objects are restored even when the controller
  // already counts as in contact.
  if (!routings.empty() && (c.Fault_Bits.load() & 1)) {
    Mark_Controller_Objects(Validity_Mark::Restored, c.Number, routings);
    c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~1);
  }
}

}  // namespace conc
