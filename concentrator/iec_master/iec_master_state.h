#pragma once
// The work state of one IEC master thread that its request builders,
// answer check, decoders, failure supervision and main loop share. Only the
// owning thread touches it, except the fields marked Shared, which the
// main cycle and the thread set raise from the GUI thread.

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <utility>

#include "concentrator/image/process_image.h"
#include "platform/clock.h"

namespace conc {

// The steps of a controller's request sequence, numbered as Step holds
// them. Steps 1..12 are the initialisation: the link is asked for its
// status and reset, polled until the station has reported its start-up,
// its clock set and a general interrogation sent. A steady turn (no
// initialisation owed) serves step 1 as its poll.
enum class Iec_Request_Step : uint8_t {
  None = 0,                     // the sequence starts over: the next turn serves step 1
  Link_Status = 1,              // request status of link (a reset process on start-up)
  Steady_Poll = 1,              // a steady turn's poll
  Link_Reset = 2,               // reset of the remote link
  First_Poll = 3,               // class 1 poll once the reset was confirmed
  Init_Poll_1 = 4,              // class 1 poll
  Init_Poll_2 = 5,              // class 2 poll
  Init_Poll_3 = 6,              // class 1 poll
  Clock_Sync = 7,               // clock synchronisation if wanted, else a class 1 poll
  Init_Poll_4 = 8,              // class 2 poll
  Init_Poll_5 = 9,              // class 1 poll
  Init_Poll_6 = 10,             // class 2 poll
  Init_Poll_7 = 11,             // class 1 poll
  Interrogation = 12,           // general interrogation, the end of the initialisation
  Reset_Command = 26,           // reset process command from the operator
  Clock_Request = 28,           // clock synchronisation by itself
  Restart_Pause = 32,           // pause while the process restarts, then the link again
  Counter_Interrogation = 100,  // counter interrogation
  Relink_Reset = 250,           // the short re-link's reset of the link after a failure
};

constexpr uint8_t Step_Number(Iec_Request_Step step) { return static_cast<uint8_t>(step); }

// The value of Step that makes the next turn serve `step`: a turn
// increments Step before it serves it.
constexpr uint8_t Step_Before(Iec_Request_Step step) { return static_cast<uint8_t>(Step_Number(step) - 1); }

// The element of a command as its execute went out, which its station's
// termination mirrors: the SCO or DCO, or a set point's value and QOS.
struct Iec_Command_Element {
  std::array<uint8_t, 3> Octets{};
  uint8_t Length = 0;
  std::span<const uint8_t> View() const { return std::span<const uint8_t>(Octets).first(Length); }
  friend bool operator==(const Iec_Command_Element&, const Iec_Command_Element&) = default;
};

// A command the station confirmed, waiting for its termination: its type
// (45, 46, 48 ...), object address, element and answer slot, and since
// when it was confirmed (the seconds of Failure_Tick).
struct Iec_Awaited_End {
  uint8_t Type = 0;
  int32_t Address = 0;
  Iec_Command_Element Element;
  int16_t Ticket = 0;
  uint32_t Since = 0;
  // The controller's Commands_Taken when it was taken: the order of the
  // station's commands, which whole seconds cannot tell apart.
  uint32_t Taken = 0;
};
// Terminations awaited at once per station, and for how long: a station
// that sends none for a command leaves its answer closed after that time.
// A station whose places are all taken gets no further command until one
// of them ends: it is refused at once, never let in by closing another.
inline constexpr size_t Max_Awaited_Ends = 8;
inline constexpr uint32_t Termination_Wait_Seconds = 120;
// A command closed before its station ended it (its wait ran out, its
// station failed) still owes its end: it keeps a place of its own until
// that end comes, so that the end is its own and never taken for the end
// of the next command to the same object. Such a place goes long after
// any station's end could come, when the places are full (the oldest
// first), or when the station restarts or comes back after a failure
// (owed_command_ends.h).
inline constexpr size_t Max_Owed_Ends = 32;
inline constexpr uint32_t Owed_End_Seconds = 1800;

// Per controller slot 1..32.
struct Iec_Controller_State {
  uint8_t Step = 0;                  // position in the request sequence
  uint8_t Init_Pending = 0;          // the initialisation sequence is owed
  uint8_t Link_Status_Answered = 0;
  uint8_t Link_Reset_Confirmed = 0;
  uint8_t Link_Ready = 0;
  uint8_t Class1_Pending = 0;        // ACD seen; the next poll asks for class 1
  uint8_t Class1_Forced = 0;         // DFC seen; a class 1 request follows at once
  uint8_t Reinit_Request = 0;        // full initialisation when back in contact
  uint8_t Gi_Sent = 0;
  uint8_t Gi_Running = 0;
  uint8_t Gi_Due = 0;
  uint8_t Clock_Sync_Sent = 0;
  uint8_t Group15_Sent = 0;
  uint8_t Group15_Running = 0;
  uint8_t Param_Read_Sent = 0;     // parameter read interrogation sent
  uint8_t Param_Read_Running = 0;  // confirmed, termination awaited
  uint8_t Answer_Ok = 0;
  // The commands the station confirmed whose termination is still to
  // come: each is matched by its type, object address and element, so
  // that several commands to different objects of one station may be
  // open, and the oldest of them first, so that several commands to one
  // object are each ended by their own termination
  // (command_end_match.h).
  std::array<Iec_Awaited_End, Max_Awaited_Ends> Awaited_Ends{};
  // The commands closed before their termination came, in the same order
  // of matching: their late terminations are theirs, answered to nobody.
  std::array<Iec_Awaited_End, Max_Owed_Ends> Owed_Ends{};
  // Counts the commands taken for the controller: a termination also goes
  // into the controller's result field while that field is still its
  // command's, no newer command taken since.
  uint32_t Commands_Taken = 0;
  // The request in the controller's send buffer is a command's frame: a
  // command answered "failed" withdraws it, and it is never repeated.
  uint8_t Command_Frame_Held = 0;
  // A short time tag of the station was dated by a guess, and logged.
  uint8_t Short_Tag_Guess_Logged = 0;
  int32_t Gi_Wait_Count = 0;
  int32_t Clock_Wait_Count = 0;
  int32_t Failed_Turns = 0;
  uint32_t First_Fail_Tick = 0;

  // The station said it started again (an IEC 101/104 end of
  // initialisation, a 103 relay naming itself after a restart): what it
  // would have sent meanwhile is lost, and one interrogation is owed. The
  // interrogation of this master's own set-up, when it has yet to go out,
  // is that one (General_Interrogation takes what is owed).
  void Restart_Announced() { Gi_Due = 1; }
};

// Seconds a command may take before the main cycle drops it (a modem
// link takes longer to confirm).
inline constexpr uint8_t Command_Busy_Seconds = 16;
inline constexpr uint8_t Gprs_Command_Busy_Seconds = 48;

// The command in progress as the thread took it: its controller's command
// fields, read before the command's busy time starts (docs/concurrency.md,
// rule 1). The thread builds and matches from this copy, so that the main
// cycle may drop the fields when the busy time runs out while the thread
// is still at it.
struct Iec_Taken_Command {
  int32_t Address = 0;
  int32_t Value = 0;
  int32_t Qualifier = 0;
  uint8_t Object_Type = 0;  // of the commanded object (the low octet of Pending_Command)
  int16_t Ticket = 0;       // its answer slot
};

struct Iec_Master_State {
  std::array<Iec_Controller_State, Max_Controllers + 1> Ctl{};  // 1..32
  // Raised for every slot by the main cycle at the full hour.
  std::array<Shared<uint8_t>, Max_Controllers + 1> Clock_Request{};
  // General interrogations asked for by the GUI thread (menu, internal
  // command, the main cycle's periodic interrogation); the thread turns
  // each into the controller's own Gi_Due.
  std::array<Shared<uint8_t>, Max_Controllers + 1> Gi_Request{};
  // The thread set asks for a re-initialisation of every controller.
  Shared<uint8_t> Reinit_Channel;

  // Command in progress.
  uint8_t Command_Controller = 0;
  uint8_t Command_Stage = 0;       // 0 none, 1 select due, 2 execute due
  uint8_t Command_Stage_Sent = 0;
  uint8_t Last_Command_Controller = 0;
  uint8_t Last_Command_Type = 0;
  uint8_t Last_Command_Qualifier = 0;
  // The element of the last command frame, the one its end must mirror.
  Iec_Command_Element Last_Command_Element;
  // The command in progress went out to its station (its execute, a
  // relay's general command): a failure declared before the station
  // answered no longer tells whether the station carried it out.
  uint8_t Execute_Sent = 0;
  // The return information identifier of the last general command to a
  // relay: each gets its own, and only the acknowledgement that carries it
  // answers that command.
  uint8_t Last_Command_Rii = 0;
  Iec_Taken_Command Command;
  platform::TSystemTime Command_Time{};
  uint16_t Stay_Turns = 0;

  // Disturbance orders of a 103 device: the order asked for and the slot
  // of the relay that announced it (only that relay gets the order).
  uint8_t Dr_Request = 0;
  uint8_t Dr_Order_Kind = 0;       // 1..4
  uint8_t Dr_Function_Type = 0;
  uint8_t Dr_Slot = 0;

  // Parameter transfer carried by this thread.
  uint8_t Transfer_Controller = 0;
  int32_t Transfer_Cursor = 0;     // next word to write (1-based); 0 or below: no write
  int16_t Read_Mode = 0;           // 0 none, 1..3 read of group 16, 15, 14 pending
  int32_t Transfer_Confirmed = 0;  // a parameter frame of this thread was echoed
  int32_t Mailbox_Filler_Ioa = -1; // the address of a 0 sent when no word was left
  uint8_t Read_Overflow = 0;       // a mailbox read got a word beyond its buffer

  // The station's own interrogation (balanced lines).
  uint8_t Station_Gi_Stage = 0;
  uint8_t Station_Gi_Qualifier = 0;
  uint8_t Reply_Pending = 0;

  // Failure supervision.
  uint8_t Failure_Allowance = 0;
  uint8_t Port_Reopened = 0;
  // The loss of the channel's network link was counted against every
  // controller behind it (Check_Link_Failure); the turns of its other
  // controllers count it no more until the link is tried again.
  uint8_t Link_Loss_Counted = 0;
  // The log said the controller was lost; it says once that it is back.
  // Kept through the channel's initialisations (a reconnection is one),
  // and through the states the link's start gives every controller.
  std::array<uint8_t, Max_Controllers + 1> Lost_Said{};
  // The link and common addresses of user data no controller has, each
  // said once for the line, whichever controller's turn it came in: a
  // station of a wrong address answers every poll the same way. Said
  // again once a controller of that link comes back from a failure.
  std::set<std::pair<uint32_t, uint32_t>> Unknown_Addresses_Said;

  // Features this build does not carry are logged once per thread.
  enum Seam : uint8_t { Seam_Transport = 2, Seam_Modem = 8 };
  uint8_t Seams_Logged = 0;
  bool Log_Once(Seam seam) {
    if (Seams_Logged & seam) return false;
    Seams_Logged |= seam;
    return true;
  }

  // Channel initialisation: every controller's request state is cleared and
  // a clock synchronisation is wanted from each.
  // The link is set up anew. The command in progress outlives it: its
  // station's answer, the station's declared failure or its time end it,
  // and its frame, gone with the send buffers, is not sent again. The
  // confirmed commands still wait for their terminations, and the closed
  // ones still owe theirs.
  void Reset() {
    std::array<std::array<Iec_Awaited_End, Max_Awaited_Ends>, Max_Controllers + 1> ends{};
    std::array<std::array<Iec_Awaited_End, Max_Owed_Ends>, Max_Controllers + 1> owed{};
    std::array<uint32_t, Max_Controllers + 1> taken{};
    for (size_t k = 0; k < Ctl.size(); ++k) {
      ends[k] = Ctl[k].Awaited_Ends;
      owed[k] = Ctl[k].Owed_Ends;
      taken[k] = Ctl[k].Commands_Taken;
    }
    Ctl = {};
    for (size_t k = 0; k < Ctl.size(); ++k) {
      Ctl[k].Awaited_Ends = ends[k];
      Ctl[k].Owed_Ends = owed[k];
      Ctl[k].Commands_Taken = taken[k];
    }
    for (auto& c : Clock_Request) c = 1;
    Stay_Turns = 0;
    Station_Gi_Stage = 0;
    Reply_Pending = 0;
    Failure_Allowance = 0;
    Link_Loss_Counted = 0;
    Dr_Request = 0;
    Dr_Slot = 0;
    Transfer_Controller = 0;
    Transfer_Cursor = 0;
    Read_Mode = 0;
    Transfer_Confirmed = 0;
    Mailbox_Filler_Ioa = -1;
    Read_Overflow = 0;
  }
};

}  // namespace conc
