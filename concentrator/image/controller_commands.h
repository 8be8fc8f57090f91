#pragma once
// Commands to field devices and to the concentrator itself: the operator's
// control window, the controller reset, and later the upper channels, the
// upper-server link and the Sarvo slave all give them through these
// routines. What differs between callers is a parameter: the protocols a
// search accepts, the code a take-over is logged with, the main window's
// routines the internal commands call; what a caller does with a refusal
// (nothing, a negative confirmation, a refusal frame) stays with the caller.
//
// The hand-over of a command to a channel thread (docs/concurrency.md,
// rule 1) is one place per channel, its command place: every requester
// (the control window, each IEC upper channel's session, the Sarvo slave,
// the upper-server link) gives a command through Give_Command, and the
// channel's thread takes one through Take_Command, each holding the
// channel's Command_Place lock. Looking at the controller, deciding (free,
// busy, untaken, replace) and writing the whole command is one step, and
// so is the thread's take of the request with every field it reads: two
// requesters never both find a controller free, a command is never
// written over one that runs, and a device never gets one command's
// address with another's value.
//   - A command that finds the channel's command running (its busy time,
//     until the thread's final report) is refused at once: THandOver::Busy.
//   - A command the thread has not taken yet is given
//     Command_Take_Over_Grace ("Contr.op.: " in the log,
//     Log_Command_Take_Over), then a give that names the command it found
//     there withdraws that one (answered "withdrawn before it was sent")
//     and writes the new one, unless the thread took it meanwhile. Any
//     other command waiting then (a newer one) stays, and the replacement
//     is refused. A command whose requester already told its own asker it
//     was accepted (the Sarvo slave's link acknowledge, a confirmation
//     given at once) is never withdrawn for another: a give that finds it
//     waiting is refused at once.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

// ------------------------------------------------ controller search, reset

// The channel protocols of the IEC 60870-5 master.
inline constexpr std::array<TChannelProtocol, 7> Iec_Master_Protocols = {
    TChannelProtocol::Iec,        TChannelProtocol::Iec_Gprs,   TChannelProtocol::Iec_Gprs_B,
    TChannelProtocol::Iec_Gprs_4, TChannelProtocol::Iec_Bal_D,  TChannelProtocol::Iec_Tcp_Ip,
    TChannelProtocol::Iec_B_Tcp};

// The channel protocols of the Modbus master: RTU on a serial line, RTU
// frames over TCP, Modbus TCP.
inline constexpr std::array<TChannelProtocol, 3> Modbus_Protocols = {
    TChannelProtocol::Modbus, TChannelProtocol::Modbus_Nw, TChannelProtocol::Modbus_Tcp};

enum class TControllerSearch { Found, Other_Protocol, Missing };
struct TControllerPlace {
  TControllerSearch Result = TControllerSearch::Missing;
  int Channel = 0;  // 1..100 when a controller was found
  int Slot = 0;     // 1..32
};

// The first in-use controller (channels 1..100, slots 1..32) whose number
// is `number`: Found on a channel of one of `protocols`, Other_Protocol on
// any other channel (later controllers of that number are not looked at),
// Missing when no in-use controller has it. Slots not in use never match:
// a number 0 must not reach a slot that holds no controller. With
// `in_use_channels_only`, channels not in use are passed over as well (the
// controller mailbox serves only channels whose thread runs).
TControllerPlace Find_Controller_By_Number(int32_t number, std::span<const TChannelProtocol> protocols,
                                           bool in_use_channels_only = false);

// The qualifiers of a reset-process command that the window accepts: 1..5
// and 100..255 (the command byte holds no more).
bool Valid_Reset_Code(int32_t code);

enum class TResetOutcome { Stored, Bad_Code, Not_Iec_Controller, No_Such_Controller };
// Stores `code` into Command_Code of the controller of that number on a
// channel of one of `protocols` (every IEC master channel for the control
// window); its thread sends the reset-process command (type 105) and
// clears the field.
TResetOutcome Queue_Controller_Reset(int32_t number, int32_t code,
                                     std::span<const TChannelProtocol> protocols = Iec_Master_Protocols);

// The channels the configurator's reset reaches: IEC 60870-5-101 serial
// and IEC 101/104 over TCP.
inline constexpr std::array<TChannelProtocol, 2> Configurator_Reset_Protocols = {TChannelProtocol::Iec,
                                                                                 TChannelProtocol::Iec_Tcp_Ip};

// ------------------------------------------------------ the hand-over

// The time a command the thread has not taken yet is left before a new
// one replaces it.
inline constexpr std::chrono::milliseconds Command_Take_Over_Grace{3000};
// The second number of the "Contr.op.: " line, by caller.
inline constexpr int32_t Take_Over_Code_Operator = 70;
inline constexpr int32_t Take_Over_Code_Upper_Channel = 60;

// A result the channel's thread reported in Pending_Command.
constexpr bool Is_Command_Report(int16_t pending) { return pending >= Command_Done && pending <= Command_Negative; }

// Whether the channel may be given a command now: in use or a dial-up
// channel, and no command running (Command_Busy 0). A look only: the
// decision is Give_Command's.
bool Channel_Takes_Commands(const TChannelRec& channel);

// "Contr.op.: " with the waiting command's code and the caller's code.
void Log_Command_Take_Over(int16_t pending, int32_t caller_code);

// The command fields of a controller, as one hand-over writes them.
struct TControllerCommand {
  int32_t Address = 0;
  int16_t Value = 0;
  float Float = 0;
  int16_t Pending = 0;
  int32_t Qualifier = 0;
  int32_t Object_Id = 0;
  std::string Object_Name;
  int16_t Ticket = 0;  // the command's answer slot, 0 when no answer is awaited
  // Its requester has told its own asker that the command was accepted:
  // it is never withdrawn for another command.
  bool Told_Accepted = false;

  friend bool operator==(const TControllerCommand&, const TControllerCommand&) = default;
};

// What a give did.
enum class THandOver : uint8_t {
  Given,     // written whole, the request raised
  Replaced,  // the untaken command before it withdrawn, this one written
  // A command the thread has not taken waits there: nothing written. For
  // a give that replaces: another one than it found, which stays; the
  // replacement is refused.
  Untaken,
  // A command runs on the channel, or one waits untaken whose requester
  // told its asker it was accepted: refused, nothing written.
  Busy,
  Closed,    // the channel is neither in use nor a dial-up channel
};
constexpr bool Handed_Over(THandOver h) { return h == THandOver::Given || h == THandOver::Replaced; }

// The untaken command a give found waiting at the controller: which
// hand-over wrote it, and its code for the take-over's log line.
struct TUntakenCommand {
  uint32_t Hand_Over = 0;
  int16_t Pending = 0;
  friend bool operator==(const TUntakenCommand&, const TUntakenCommand&) = default;
};

// Gives `command` to `controller` of `channel` in one step: written whole
// (the fields, then Pending_Command, then Request) only when no command
// runs on the channel and none waits untaken at the controller, or, with
// `replace`, in place of the untaken command a give found there before
// (the one the take-over grace was given for), which is withdrawn
// ("failed", TCommandEnd::Withdrawn). Untaken when another command waits
// (`found` says which), Busy when the one waiting was told accepted to its
// asker. A result the thread reported before is cleared with it.
THandOver Give_Command(TChannelRec& channel, TControllerRec& controller, const TControllerCommand& command,
                       const TUntakenCommand* replace = nullptr, TUntakenCommand* found = nullptr);

// The code of the command that waits untaken at the controller, for the
// take-over's log line; 0 when none waits.
int16_t Untaken_Command(TChannelRec& channel, const TControllerRec& controller);

// ------------------------------------------------------ a command's answer
//
// Each command whose requester waits for its answer has an answer slot of
// its own (Command_Answers): the requester claims it, hands its number
// over with the command (Command_Ticket) and frees it once it has read the
// final answer. Only the thread that took the command answers it, or the
// main cycle when the command's time runs out, or a requester that
// withdrew the command before any thread took it or whose deadline for
// the answer passed. Taking, ending or timing out one command never
// touches another's answer.

// How a command ended, for its requester's log line.
enum class TCommandEnd : uint8_t {
  None,
  Refused,          // the station refused it
  Not_Answered,     // its time ran out before the station answered
  Station_Failed,   // its station was declared failed while it waited
  Not_In_Contact,   // its station was not in contact when it was taken
  Withdrawn,        // replaced before its channel's thread took it
  Not_Carried_Out,  // confirmed, then ended negatively by the station
  Not_Sent,         // the device did not take the write
  Not_Confirmed,    // sent, and no answer of its station came: it may have been carried out
  // Its station already awaits the ends of as many commands as it may:
  // refused before it went out.
  Station_Busy,
  // The program stopped: not sent; sent and not confirmed by its station
  // (it may be carried out); confirmed, and its end not received.
  Not_Sent_At_Stop,
  Unconfirmed_At_Stop,
  End_Owed_At_Stop,
};

// A command closed ("closed", Command_Closed) that its station never
// confirmed: its control centre gets no confirmation of it. Every other
// closed command was confirmed by its station first.
constexpr bool Closed_Unconfirmed(TCommandEnd reason) { return reason == TCommandEnd::Unconfirmed_At_Stop; }

// A free answer slot, claimed; 0 when every slot is held.
int16_t Claim_Command_Answer();
// Frees the slot for the next command (its requester, after the final
// answer, or when it no longer waits).
void Release_Command_Answer(int16_t ticket);
// The answer so far: Command_Idle while none came, else 3..7.
int16_t Command_Result(int16_t ticket);
TCommandEnd Command_End_Reason(int16_t ticket);

// Done, failed, negative and closed end a command; sent waits for its end.
constexpr bool Is_Final_Answer(int16_t result) {
  return result == Command_Done || result == Command_Failed || result == Command_Negative ||
         result == Command_Closed;
}
// Answers the command: false, and nothing written, when it had its final
// answer already (an answer that comes after its time, after a failure,
// changes nothing). Ticket 0 is nobody's. An answer written wakes the
// upper channels that send (Signal_Event_Ring_Watchers), as a change does:
// its control centre gets it at once, not at its channel's next turn.
bool Answer_Command(int16_t ticket, int16_t result, TCommandEnd reason = TCommandEnd::None);

// The longest a requester waits for a command's final answer. Above the
// longest an answer may legitimately take: the take-over grace (3 s), a
// GPRS station's busy time (48 s) and the IEC master's wait for a
// termination (120 s) one after the other. A command still open after it
// has nobody left to answer it (its thread stopped, its channel taken out
// of use, its controller removed), and its answer slot would be held for
// ever.
inline constexpr std::chrono::seconds Command_Answer_Deadline{300};

// The answer so far of a command given at `given` (the program's steady
// clock) to controller `slot` of `channel`, for a requester that holds its
// ticket. Once Command_Answer_Deadline has passed without a final answer
// the command is ended for its requester: a request no thread took is
// withdrawn and answered "not answered in time" (failed); one its station
// confirmed is closed (its end not told: it may still be carried out, and
// nobody may say it was not), so that an answer coming later changes
// nothing and the requester may free the slot. A command its channel's thread runs (taken
// late, behind other controllers' commands) is left to that thread, and to
// the end of its busy time, which answers it soon: the thread may be
// sending it right now.
int16_t Awaited_Command_Result(int16_t ticket, int channel, int slot, std::chrono::steady_clock::time_point given);

// Withdraws the command of `ticket` while the thread has not taken it: it
// is never seen, and answered "failed" with `reason`. False, and nothing
// written, when the thread took it meanwhile or the controller holds
// another command.
bool Withdraw_Untaken_Command(TChannelRec& channel, TControllerRec& controller, int16_t ticket, TCommandEnd reason);
// A command answered "failed" never goes out, nor out again: every send
// buffer and repeat of it is withdrawn.
bool Command_Withdrawn(int16_t ticket);

// What is known of a command, for its requester's line.
struct TKnownEnd {
  int16_t Result = Command_Idle;
  TCommandEnd Reason = TCommandEnd::None;
  friend bool operator==(const TKnownEnd&, const TKnownEnd&) = default;
};
// What is known of the command of `ticket`, given to controller `slot` of
// `channel`, when its requester ends in order (a stop, a reconfiguration)
// with it still open, and nothing more: its final answer when one came;
// confirmed by its station, closed with its end owed (End_Owed_At_Stop);
// one no thread took yet is withdrawn now, so that it never goes out
// ("failed", Not_Sent_At_Stop); one its thread took and its station has
// not confirmed is closed unconfirmed (Unconfirmed_At_Stop): it may have
// been carried out. Only a withdrawal is written to the command's answer;
// the requester frees the slot after its line. Every requester that
// keeps open commands (the IEC upper channels, the Sarvo slave, the
// upper-server link) asks this one routine.
TKnownEnd Known_End_At_Stop(int16_t ticket, int channel, int slot);

// The words of a command's end in the log: "confirmed", "carried out",
// "refused by the station", "not answered in time" ...
std::string Command_End_Text(int16_t result, TCommandEnd reason);
// The object id of a command that names no object (the Sarvo slave's
// command byte passed on to a Sarvo station as it came).
inline constexpr int32_t No_Command_Object = -1;
// The Sarvo slave's request in a lower Sarvo controller's Pending_Command:
// reset the station's event overflow.
inline constexpr int16_t Sarvo_Overflow_Reset = 255;

// Where a command goes: "to channel 3, station 21, object 4321" (the
// station's number, not its slot; no object for No_Command_Object); ""
// for a place outside the tables.
std::string Command_Place_Text(int channel, int slot, int32_t object_id);
// Where a command went and how it ended, the end of its requester's log
// line: "to channel 3, station 21, object 4321: carried out" (the
// station's number, not its slot); "" for a place outside the tables.
std::string Command_End_Line(int channel, int slot, int32_t object_id, int16_t result, TCommandEnd reason);

// ------------------------------------------- the channel thread's side

// What Command_Busy holds while the main cycle drops a command whose time
// ran out: not 0, so that the channel's thread takes no command and no
// requester writes one until the dropped command's fields are cleared and
// its answer given; and no count, so that neither the thread's end of the
// command nor a hold of its time takes it back.
inline constexpr uint8_t Command_Busy_Expiring = 255;

// What a master makes of a command it finds waiting: taken, or dropped
// and answered "failed" with `Reason`, its Pending_Command showing `Shown`
// (idle, or the result 5 where the master reports it; free for the next
// command either way).
struct TTakeRule {
  bool Take = true;
  TCommandEnd Reason = TCommandEnd::None;
  int16_t Shown = Command_Idle;
};
inline constexpr TTakeRule Take_It{};
constexpr TTakeRule Drop_It(TCommandEnd reason, int16_t shown = Command_Idle) { return {false, reason, shown}; }
// The master's rule, asked under the channel's command place for every
// command that waits (`command` as its requester wrote it): it reads the
// controller's state and the configuration, and logs nothing (the take
// hands the dropped ones back for that).
using TTakeChooser =
    std::function<TTakeRule(uint8_t slot, const TControllerRec& controller, const TControllerCommand& command)>;

// A command as the thread took it, whole.
struct TTakenCommand {
  uint8_t Slot = 0;  // 0: none
  TControllerCommand Command;
};
struct TCommandTake {
  TTakenCommand Taken;                 // Slot 0 when none was taken
  std::vector<TTakenCommand> Dropped;  // answered "failed", for the thread's log
};

// The thread's take, in one step against every requester: nothing while a
// command runs on the channel (Command_Busy) or none waits (Request).
// Every command that waits is put to `choose`: the first it takes is read
// whole and started (Start_Running_Command, `busy_seconds`), the ones it
// drops are answered "failed"; other commands it would take stay, with
// Request raised, for the thread's next turn.
TCommandTake Take_Command(TChannelRec& channel, uint8_t busy_seconds, const TTakeChooser& choose);

// Starts the command of controller `slot` that the take read: its slot and
// answer noted for the main cycle, then the busy time. Only the take (and
// a test setting a channel up) calls it, with Command_Busy 0, which only
// the channel's own thread leaves.
void Start_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, uint8_t busy_seconds);
// The thread takes its running command's busy time anew, `seconds` from
// now, in one step from a count still running: false, and the count left
// alone, when it ran out (the main cycle dropped the command and answered
// it "failed", or is doing so now). A count that ran out never comes back.
bool Hold_Running_Command(TChannelRec& channel, uint8_t seconds);
// Whether the thread may still carry its running command out, the one
// look of every master before a frame that carries the command goes out:
// its busy time held anew (Hold_Running_Command) and its answer not
// "failed". A command without an answer slot (ticket 0) is told by its
// busy time alone.
bool Running_Command_Stands(TChannelRec& channel, int16_t ticket, uint8_t seconds);
// Ends the running command, controller `slot`'s with answer `ticket`, with
// `result`: the thread takes the busy time back (`hold_seconds` while it
// writes, Hold_Running_Command), clears the note and the controller's
// command fields, reports `result` in its Pending_Command and the
// command's answer, and frees the channel last. False, and nothing
// written, when the main cycle's count ran out first and dropped the
// command.
bool End_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, int16_t result, TCommandEnd reason,
                         uint8_t hold_seconds);
// Reports the running command's `result` (its answer, its controller's
// Pending_Command, the fields cleared) while the channel stays busy for
// `hold_seconds` more: a master whose device needs a rest after a command
// (Sarvo) or whose command leaves the channel to its count (Modbus class
// 1). False, and nothing written, when the count ran out first.
bool Report_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, int16_t result, TCommandEnd reason,
                            uint8_t hold_seconds);
// A command waiting at `controller` that its thread will not carry out
// (its station declared failed): dropped and answered "failed" with
// `reason`, its slot showing `shown`. Nothing when none waits there (a
// result stays for its requester, a running command is its thread's).
void Drop_Command_Request(TChannelRec& channel, TControllerRec& controller, TCommandEnd reason,
                          int16_t shown = Command_Idle);
// Every command waiting on the channel dropped that way (its line is down).
void Drop_Waiting_Commands(TChannelRec& channel, TCommandEnd reason);
// The main cycle's second of Command_Busy: one down while it runs. True
// when its time ran out: the count then holds Command_Busy_Expiring, and
// Expire_Running_Command must follow.
bool Count_Down_Command_Busy(TChannelRec& channel);
// The main cycle's count of Command_Busy ran out: the running command
// alone is dropped and answered "failed"; with none running, every
// command the thread has not taken on the channel is (results already
// reported stay for their requesters). The busy count goes back to 0
// last, so the command the thread takes next is never one of these.
void Expire_Running_Command(TChannelRec& channel);
// The thread gives up the command it runs (its line starts anew): dropped
// and answered "failed" as the count's end would, and the channel freed;
// the requests waiting stay. Nothing when no count runs, or when the main
// cycle's drop is under way.
void Drop_Running_Command(TChannelRec& channel);

// ------------------------------------------------- command values

// Why a command reached no controller (or not every one), for the person
// who gave it.
enum class TCommandRefusal : uint8_t {
  None,
  No_Controller,           // no in-use controller has the object's AT_KONTR
  Channel_Not_In_Use,      // neither in use nor a dial-up channel
  Channel_Busy,            // a command still runs there (Command_Busy), or took the old one meanwhile
  No_Setpoint,             // none typed, no number, or beyond what the channel takes
  No_Feedback,             // AO_BOS without a valid feedback value
  Not_A_Command_Here,      // the channel's protocol has no command for the object's type
  Configuration,           // the object's scaling, or its address beyond its octets, gives no command (logged)
  No_Command,              // an internal object that commands nothing
  No_Acknowledge_Channel,  // no channel takes the acknowledgement
};
inline constexpr std::array<TCommandRefusal, 9> Command_Refusals = {
    TCommandRefusal::No_Controller,      TCommandRefusal::Channel_Not_In_Use, TCommandRefusal::Channel_Busy,
    TCommandRefusal::No_Setpoint,        TCommandRefusal::No_Feedback,        TCommandRefusal::Not_A_Command_Here,
    TCommandRefusal::Configuration,      TCommandRefusal::No_Command,         TCommandRefusal::No_Acknowledge_Channel};
// The words a window shows for a refusal; "" for None.
const char* Refusal_Text(TCommandRefusal refusal);

// The object types the IEC master sends a command for (single and double
// commands, set points); an upper channel's command carries 0x100 beside
// the type.
constexpr bool Iec_Master_Command_Type(int16_t pending) {
  const int t = pending & 0xFF;
  return (t >= 30 && t <= 34) || t == 80 || t == 82;
}

// What one command to an object asks.
struct TObjectCommand {
  bool On = false;  // ON, raise; else OFF, lower
  // The set point typed for an analog command object (AO, AO_SE); none
  // when nothing or no number was typed.
  std::optional<double> Setpoint;
};

// The fields a controller of this channel gets for the object, or why not.
enum class TCommandFit { Send, Not_This_Protocol, Refused };
struct TFittedCommand {
  TCommandFit Fit = TCommandFit::Refused;
  TCommandRefusal Refusal = TCommandRefusal::None;  // why, when Refused
  TControllerCommand Command;
};
// The command fields by the channel's protocol: Sarvo (ON in bit 7),
// Courier, the IEC family, DNP, Modbus and OPC, with the set points scaled
// and the raise/lower steps computed. Refused when a set point is missing
// or out of range, a scaling would divide by zero or give no finite
// number, or an AO_BOS object has no valid feedback value; each refusal of
// a configuration fault is logged with the object's id.
TFittedCommand Fit_Command(const TChannelRec& channel, const TControllerRec& controller, const TObjectConfig& object,
                           const TObjectCommand& command);

// The lowest and highest information object address (IEC), register
// (Modbus), point index (DNP3) or point (Sarvo) a command to `object` goes
// out at on `controller` of a channel of `protocol`, before the field
// they are sent in cuts them (an IEC station's octets of information
// object address, 3 on IEC 104): a Modbus
// set point goes to AT_OBJ - 1 (but on variants 11 and 12), a raise/lower
// step to AT_OBJ - 1 on variant 4, and variant 3 writes ON to the
// register after AT_OBJ, as DNP3 version 2 its single commands' ON; a
// Sarvo command byte is the point in 7 bits
// beside the ON bit, plus 1 below kind 80. None on other protocols.
struct TCommandWireAddresses {
  int64_t Lowest = 0;
  int64_t Highest = 0;
  int64_t Largest = 0xFFFF;  // what the field holds
};
std::optional<TCommandWireAddresses> Command_Wire_Addresses(TChannelProtocol protocol, const TControllerRec& controller,
                                                            const TObjectConfig& object);
// Whether every address a command to `object` can go out at fits the
// field it is sent in: cut to it, it would be another register or point.
bool Command_Address_Fits(TChannelProtocol protocol, const TControllerRec& controller, const TObjectConfig& object);

// A set point scaled for the channel (types 80, 82), clamped to
// -32768..32767 and rounded half to even; nullopt when it must not be sent,
// with the reason in `refusal` (a value the channel does not take, or a
// scaling that gives none). `opc_value` receives the engineering value an
// OPC channel is given.
std::optional<int16_t> Scale_Setpoint(TChannelProtocol protocol, int16_t prot_ver, const TObjectConfig& object,
                                      double value, float* opc_value = nullptr, TCommandRefusal* refusal = nullptr);

// The raise/lower step command of an AO_BOS object from its feedback value
// `feedback` (the object named by its 103_INF_NR); nullopt when it must not
// be sent.
std::optional<int16_t> Step_Setpoint(TChannelProtocol protocol, int16_t prot_ver, const TObjectConfig& object,
                                     double feedback, bool raise);

// ------------------------------------------------ the concentrator's own

// Puts a hand-set binary object (BI_NGI, BI_RO_NG, BI_SGL_R, BI_DBL_R):
// value 2.0 for ON and 1.0 for OFF into its current slot, its value type,
// on routing IEC->Svx its Sarvo point (cleared for ON), and asks for the
// write-back. An object whose Sarvo address lies outside 1..48 keeps the
// Sarvo image untouched, with a log line.
void Set_Hand_Set_Object(int32_t position, bool on);
bool Is_Hand_Set_Type(TObjectType type);

// The upper server's read of a binary object ends a board state the
// operator set by hand (Board_Manual): the current slot, of the type it
// has (a double point where it has none), becomes not topical. True when
// the board showed another value than the slot holds: its lamp goes back
// to the slot's value (an event lamp). False, and nothing changed,
// without a state set by hand.
bool End_Manual_Board_State(const ImageLock& lock, int32_t position);

// Routing 240 (acknowledge object): the first in-use channel of one of
// `protocols` decides; while Acknowledge_Delay_Counter runs nothing is
// acknowledged. False when no channel qualifies.
bool Acknowledge_By_Command(std::span<const TChannelProtocol> protocols);
inline constexpr std::array<TChannelProtocol, 6> Operator_Acknowledge_Protocols = {
    TChannelProtocol::Iec, TChannelProtocol::Iec_Cour, TChannelProtocol::Iec_Gprs,
    TChannelProtocol::Iec_Gprs_B, TChannelProtocol::Iec_Gprs_4, TChannelProtocol::Iec_Bal_D};

// How a connect command to a dial-up channel is carried out; the callers
// differ only here.
// Which channels call through the dial-out line when offline_dial_out is
// on: those with the dial mode byte (Modem_Dial_Mode), or, for the upper
// server's command, those whose number begins with '*'.
enum class TDialOutChoice { Dial_Mode, Star_Number };
// What leaves a connect command without effect: the channel itself dials
// or holds a call, or (the IEC upper channels) any channel on the same
// serial port does, since the modem of that port is taken.
enum class TCallBusyCheck { This_Channel, Same_Port };
struct TConnectionRules {
  TDialOutChoice Dial_Out = TDialOutChoice::Dial_Mode;
  TCallBusyCheck Busy = TCallBusyCheck::This_Channel;
};

// Connects (ON) or hangs up (OFF) the dial-up channel `channel` (1..100):
// ON asks for a connection, through the dial-out line with offline_dial_out
// on a channel `rules` lets call there, unless a call stands (`rules`);
// OFF asks for the hang-up. A number that is no dial string is not dialled,
// with a log line.
void Connect_Channel(int channel, bool on, const TConnectionRules& rules = {});

// The connection object of a dial-up channel: Connect_Channel on the first
// channel whose Call_Command_Object is `id` (never 0). False when no
// channel has that object.
bool Connection_Control(int32_t id, bool on, const TConnectionRules& rules = {});

// The connection object at `position` shows the connection last ordered
// (an upper channel's connect or hang-up): 1 for ON, else 0, in its
// current slot with quality 6, one change more.
void Show_Connection_Order(int32_t position, bool on);

// The object's value type names the command a lower master sends for it:
// the type id of an upper channel's command, 45 or 48 for the operator's.
void Set_Command_Type(int32_t position, uint8_t type);

// Every fault-location object (AI_CLR) back to 0, sent on the server links.
void Clear_all_103_Failure_location_measurements();

// The main window's routines that internal commands run.
struct TInternalCommandHooks {
  std::function<void()> Gen_Interrogation;  // general interrogation of every channel
};

// ----------------------------------------------- the operator's command

// Where a command to an object's controllers goes on: the next controller
// to look at, and whether the untaken command found there (Found) may now
// be replaced (its grace has passed).
struct TCommandCursor {
  int Channel = 1;
  int Slot = 1;
  bool Take_Over = false;
  TUntakenCommand Found{};
  friend bool operator==(const TCommandCursor&, const TCommandCursor&) = default;
};

enum class TCommandStep {
  Finished,            // every matching controller looked at
  Stopped,             // a guard ended the action (busy or unusable channel, refused value)
  Awaiting_Take_Over,  // an untaken command waits its grace; Resume says where
};
struct TCommandRun {
  TCommandStep Step = TCommandStep::Finished;
  TCommandCursor Resume;
  int Commanded = 0;  // controllers given the command in this run
  // Why the action stopped, or why it found nothing to command; None when
  // every matching controller, or the concentrator itself, took it.
  TCommandRefusal Refusal = TCommandRefusal::None;
};

// The control window's command to the object at `position`: the internal
// command objects, the acknowledge objects, the hand-set objects, and
// every in-use controller whose number is the object's AT_KONTR (a
// controller held by two channels is commanded on both), from `from` on.
// An IEC master channel is not given a command for a type it has no
// command for (a binary input, a step set point): its thread would drop it
// unseen.
TCommandRun Command_Object(int32_t position, const TObjectCommand& command, const TInternalCommandHooks& hooks,
                           TCommandCursor from = {}, int32_t take_over_code = Take_Over_Code_Operator);

// The control window's object: the first object with this id (not
// negative) of a type that takes commands (20..29, 31..35, 80, 81); 0 when
// none.
int32_t Find_Command_Object(int32_t id);

}  // namespace conc
