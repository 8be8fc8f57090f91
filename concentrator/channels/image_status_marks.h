#pragma once
// What a channel thread marks in the process image when its line or its
// controllers fail and recover: Sarvo status points and status objects
// (Image_Status_Marks, what a running program gives every channel
// thread), the communication-error count of a controller, and the marks
// on the objects of a failed controller. One place for every protocol
// thread, whichever protocol it speaks.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_marks.h"

namespace conc {

class Image_Status_Marks final : public Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) override;
  void Clear_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) override;
  void Set_Status_Object(int32_t object_id, uint8_t value) override;
};

// An error count + 1 (0 after 65,533) in one atomic step, so that a reset
// of the counters by the GUI thread is never undone; marks the counters
// for saving and returns the new count.
uint16_t Count_Error(Shared<uint16_t>& count);
// A controller's Error_Count so counted, shown on its error-count object.
void Count_Comm_Error(TControllerRec& c);

// The IEC master and the meter readout: renews the controller's objects
// (69 not topical, 79 restored; controller_object_renewal.h) by the
// class's `rules` in the GUI thread and waits for it; gives up when the
// thread is asked to stop.
struct Renewal_Rules;
void Mark_Controller_Objects(Channel_Thread& thread, uint8_t code, uint8_t slot, const Renewal_Rules& rules);

// The other protocol threads mark the objects of a failed controller
// through the value store (Decoded_Mark): a valid object's value is
// repeated into a new slot with the failure bit (NT, IV for a counter) and
// the status word's two low bits 2 (the controller failed), which the upper
// channels send as a change and the upper server hears; the recovery takes
// both back the same way.

// Every object of the controller whose routing is one of `routings` (the
// routings of the asking protocol), in one store. Runs in the calling
// thread.
void Mark_Controller_Objects(Validity_Mark mark, int16_t controller_number, std::span<const TRoutingCode> routings);
inline void Mark_Controller_Objects(Validity_Mark mark, int16_t controller_number,
                                    std::initializer_list<TRoutingCode> routings) {
  Mark_Controller_Objects(mark, controller_number, std::span<const TRoutingCode>(routings.begin(), routings.size()));
}

// Whether a controller slot of the channel is failed (state 1).
bool Any_Controller_Failed(const TChannelRec& ch);

// Where a protocol thread's count of a controller's consecutive failed
// exchanges stops: the count is a byte compared with allowed_comm_err (a
// byte too), so it holds at the limit instead of wrapping round to 0,
// which would make a long-failed controller look fresh.
inline constexpr uint8_t Fail_Count_Limit = 254;

// The words that name a controller in the log: its number and comment,
// its channel's number and comment: "controller 2 (Feeder 5) of channel 1
// (Substation A)". A comment that only switches the frame trace on names
// nothing.
std::string Station_Name(const TChannelRec& ch, const TControllerRec& c);
// The same with the controller's link address, for the lines of a line
// that several stations share: "controller 2 (Feeder 5) of channel 1
// (Substation A), link address 6".
std::string Station_Name_At_Link(const TChannelRec& ch, const TControllerRec& c);
// A controller declared failed ("Station lost: ...") and one heard again
// after its failure ("Station back: ..."): one line each, whatever the
// log level and the protocol.
void Log_Station_Lost(Channel_Thread& thread, const TControllerRec& c);
void Log_Station_Back(Channel_Thread& thread, const TControllerRec& c);

// A controller of a protocol thread at its failure limit, not failed yet:
// its error count, its Sarvo point and status object (a Sarvo event with
// `log`), the channel's when it is the channel's first failed controller,
// the log's line, and its objects of `routings` marked
// (Validity_Mark::Failed) unless they are already. A thread that marks
// its objects itself (block by block) gives no routings, and the
// controller's fault bits stay its own. A command that waits untaken for
// the controller is answered "failed". The caller then sets its state to
// 1.
void Show_Controller_Failed(Channel_Thread& thread, TControllerRec& c, bool log,
                            std::span<const TRoutingCode> routings);
// A controller heard again: when it was not in contact, its point and
// object cleared and its state 0, and the channel's when no controller is
// failed any more; the log's line when it was failed; objects marked by
// its failure restored (none without routings, as above).
void Show_Controller_In_Contact(Channel_Thread& thread, TControllerRec& c, bool log,
                                std::span<const TRoutingCode> routings);

}  // namespace conc
