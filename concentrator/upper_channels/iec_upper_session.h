#pragma once
// What one IEC upper channel says to its control centre: the IEC 101
// slave's link layer (unbalanced, secondary station), the answers built
// from the process image (spontaneous changes, hour markers, the
// interrogation, confirmations, end of initialisation) and the intake of
// the control centre's ASDUs (interrogation and clock synchronisation).
//
// The session owns no thread and no port: the channel's thread gives it
// each received frame and sends what it leaves in the send buffer. Both
// transports share one application layer: every answer is built as an
// ASDU (Asdu()), which the serial link sends in an FT1.2 variable frame
// (Answer()) and the 104 connection in an I-frame. Fixed answers (ACK,
// NACK, no data) exist only on the serial link. On either link a refused
// request is answered with its own ASDU, the negative bit and the cause
// that says why: 44 to 47 for a type, cause, common address (on 104; a
// serial line may be shared) or object address the station does not know,
// 9 for a deactivation, else 7. The serial link acknowledges the frame
// that carried it (ACK, with ACD) and sends the refusal as class 1 data: a
// NACK would tell the master that the link is busy, and it would repeat
// the request for ever.
//
// Image data are read and written under Image_Mutex; the session takes the
// lock itself and calls the core services that lock on their own only
// after releasing it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"
#include "concentrator/upper_channels/iec104_connection.h"

namespace conc {

// An ASDU is closed as soon as its frame passes this many bytes.
inline constexpr size_t Upper_Asdu_Close_Position = 230;

enum class Upper_Transport : uint8_t { Serial_101 = 1, Tcp_104 = 2 };

// Channel variants (the channel's PROT_VER with its second letter).
bool Sends_Cp56_For_Cp24(const TUpperChannelRec& u);
bool Sends_Utc(const TUpperChannelRec& u);
bool Sets_Pc_Clock(const TUpperChannelRec& u);
// The redundancy group of an upper channel: its partner, else itself.
uint8_t Upper_Group_Of(uint8_t channel);
// The monitor type id a change stored as `type` is sent with.
uint8_t Sent_Type(const TUpperChannelRec& u, uint8_t type);
// A cause of transmission that reports a change, which an orderly stop
// keeps for the next start (periodic, background, spontaneous, return by
// a remote or a local command): never an answer to a request of the run.
bool Kept_Across_A_Stop(uint8_t cause);
// How an object's normalised values go up: a station's as the raw value
// it sent, any other source's with full scale 1.0 at 32767.
TNvaScale Upper_Nva_Scale(const TObjectRec& o);

// Answers to requests the serial link holds for its master's class 1
// polls; a request that finds as many waiting is not taken (NACK: the link
// is busy) until the master has fetched some.
inline constexpr size_t Max_Waiting_Request_Answers = 100;

// Changes queued for redundancy group `group` that it has yet to send:
// an entry of the event ring with an unsent value the group lists, or a
// present value an overrun asks for.
bool Group_Events_Unsent(const ImageLock& lock, uint8_t group);

// What a control centre's commands need from the program around the
// session.
struct Upper_Command_Hooks {
  // The main window's general interrogation of every lower channel.
  std::function<void()> Gen_Interrogation;
  // The grace an untaken command of another requester is given before a
  // command replaces it (the program's clock measures it); tests that run
  // every requester at full speed give a shorter one.
  std::chrono::milliseconds Take_Over_Grace = Command_Take_Over_Grace;
};

class IecUpperSession {
 public:
  using Log_Function = std::function<void(std::string_view text, int32_t a, int32_t b)>;

  IecUpperSession(uint8_t channel, Upper_Transport transport, Log_Function log = {});
  // The answer slots of its open commands are freed.
  ~IecUpperSession();
  IecUpperSession(const IecUpperSession&) = delete;
  IecUpperSession& operator=(const IecUpperSession&) = delete;

  uint8_t Channel() const { return channel_; }
  // The redundancy group: the channel's partner, else the channel itself.
  uint8_t Group() const { return group_; }
  Upper_Transport Transport() const { return transport_; }

  // Copies the address lengths from the channel record and resets the
  // work state; with `reopening` the channel's status is left alone.
  void Init_Channel(bool reopening = false);

  // ------------------------------------------------ serial link layer
  // One received FT1.2 frame, whole (fixed or variable). True when an
  // answer is pending: a new one, or the previous one again for a
  // repeated frame.
  bool Build_Response(std::span<const uint8_t> frame);
  void Handle_Link_Request(uint8_t function);
  // A control centre whose master runs a balanced link sets the link up
  // here and then waits for the station's own frames, which an unbalanced
  // slave never sends: said once, as its first such frame comes.
  void Note_Balanced_Master(uint8_t control);

  // ------------------------------------------------ answers
  // Builds the next answer into the send buffer. On the serial link
  // nothing to send gives the fixed answer "no data" (function 9); on 104
  // nothing is built. True when something was built.
  bool Build_Event_Response(bool class_1_request = true);
  bool Has_Class1_Data();
  // While Standby: the group's reader follows the writer without sending,
  // so that becoming Active does not replay what the partner already
  // sent; the control centre's interrogation refreshes the image.
  void Keep_Pace_Without_Sending();
  // The channel stops sending (its connection stopped, closed or taken
  // over by another member of the group, its link failed, a re-init, the
  // thread's end): the objects whose present value an overrun asked for
  // and that it has not sent yet go back to the front of the group's list
  // (Upper_Lost_Objects), in order and still marked, so that the member
  // that sends next sends them.
  void Hand_Back_Lost();

  // ------------------------------------------------ intake
  // The ASDU of a variable frame or an I-frame (type id first). False when
  // the ASDU is for another station and gets no answer at all, which
  // happens only on the serial link: behind a 104 connection there is no
  // other station, and an unknown common address is refused with cause 46.
  // The request's own answer (its refusal, or a confirmation that needs
  // nothing from below) goes before any later one: on 104 it is left in
  // the send buffer, on the serial link it waits as class 1 data, first
  // of what Build_Event_Response sends.
  bool Handle_Asdu(std::span<const uint8_t> asdu);

  // ------------------------------------------------ send buffer
  // The serial link's frame (empty on 104, which sends the ASDU alone).
  std::span<const uint8_t> Answer() const;
  // The answer's ASDU (empty for a fixed answer or none).
  std::span<const uint8_t> Asdu() const { return send_length_ > 0 ? asdu_.Bytes() : std::span<const uint8_t>{}; }
  // The answer's ASDU with the changes it carries (none for a fixed answer
  // or none), taken: the session keeps no note of them.
  std::optional<Outgoing_Asdu> Take_Built();
  void Clear_Answer() { send_length_ = 0; }

  // ------------------------------------------------ the stop
  // Changes queued for the group that it has yet to send (an entry of the
  // event ring with an unsent value it lists, or a present value an
  // overrun asks for).
  bool Events_Unsent();
  // The next ASDU of what is queued for the group, built as it would go,
  // for the control centre to get after the next start (what the stop
  // keeps of it are its changes): an interrogation ends with the run, and
  // nothing waits for a clock message. None once nothing is left.
  std::optional<Outgoing_Asdu> Take_Unsent_Event();
  // Serial link: the last ASDU it answered with stands unconfirmed (the
  // master has not yet sent a request that counts after it).
  bool Answer_Unconfirmed() const { return unconfirmed_.has_value(); }
  // That ASDU, which then counts as confirmed.
  std::optional<Outgoing_Asdu> Take_Unconfirmed_Answer() { return std::exchange(unconfirmed_, std::nullopt); }
  // Serial link: the ASDUs its master confirmed, and their information
  // objects, since the session was made.
  uint64_t Confirmed_Asdus() const { return confirmed_asdus_; }
  uint64_t Confirmed_Objects() const { return confirmed_objects_; }
  // Serial link: ASDUs the group kept from its last run, which go before
  // anything else in the answers to class 1 requests (null: none).
  void Set_Kept_Answers(Iec104_Kept_Asdus* kept) { kept_ = kept; }

  // The program stops: the commands still open (their answer not given
  // in full to the control centre) leave the session, each with its line
  // of what is known of it ("IEC UP command type 46 at address 5000 from
  // channel 1 to channel 2, station 7, object 1234: confirmed, its end not
  // received before the stop"), for the thread to write. Nothing more is
  // sent for them; one no thread took is withdrawn.
  std::vector<std::string> Close_Commands_At_Stop();

  // The ASDUs of `changes` (the kept file's, resolved for this channel: its
  // object addresses and types), in order, as many changes of one type and
  // cause to an ASDU as fit; a short tag of another hour than `hour` (the
  // hour of the clock message the control centre gets first) goes with its
  // time marked invalid. Each ASDU notes the changes it carries.
  // `ends` (when given) gets, for each ASDU, the position in `changes`
  // after its last change.
  std::deque<Outgoing_Asdu> Build_Change_Asdus(std::span<const Upper_Change> changes,
                                               std::optional<int64_t> hour = std::nullopt,
                                               std::vector<size_t>* ends = nullptr);

  // Commands that found another requester's command waiting untaken at
  // their station wait its take-over grace as a state of the session, not
  // in the channel's thread: the link is answered at once, and when the
  // grace has passed (by the program's clock) each is handed over in the
  // waiting one's place or refused, its confirmation, positive or
  // negative, then due as any other answer. The thread calls this on each
  // pass; Build_Event_Response does too.
  void Serve_Command_Graces();
  // When the next grace ends (none when no command waits one): the
  // thread's wait ends no later.
  std::optional<std::chrono::steady_clock::time_point> Next_Grace_End() const;

  bool Interrogation_Running() const { return gi_running_; }
  // The control centre's commands whose answers it has not had in full.
  size_t Open_Commands() const { return open_commands_.size(); }
  // Tests hold fewer changes for their hour than a group may
  // (Held_Changes_Limit).
  void Set_Hold_Limit(size_t limit) { hold_limit_ = limit; }
  void Set_Command_Hooks(Upper_Command_Hooks hooks) { hooks_ = std::move(hooks); }
  // Where the line about the events a ring overrun took goes: it is
  // written at every log level (without it, to the session's log).
  void Set_Overrun_Log(Log_Function log) { overrun_log_ = std::move(log); }
  // Where the line of how each command ended goes (without it, to the
  // session's log): the channel's thread writes them at once, so that
  // none is lost when the program stops right after.
  void Set_Command_End_Log(Log_Function log) { command_end_log_ = std::move(log); }

 private:
  // What a command's confirmation and termination mirror of it: its type,
  // object address, value (a set point's NVA) and qualifier as received,
  // and on 104 the control centre's originator address.
  struct CommandEcho {
    uint8_t Type = 0;
    int32_t Address = 0;
    uint8_t Qualifier = 0;
    bool Has_Value = false;
    int16_t Value = 0;
    uint8_t Originator = 0;
  };
  // A command of the control centre not yet answered in full. Each has its
  // own echo: a refusal of another command, or a later command, never
  // changes what this one's answers say.
  struct Open_Command {
    CommandEcho Echo;
    // The lower channel and controller that carry it out; 0 for a command
    // confirmed without a field device.
    uint8_t Channel = 0;
    uint8_t Controller = 0;
    // Its own answer slot (Command_Answers), held until its final answer
    // has been read: no other command's answer, taking or time-out ever
    // changes it.
    int16_t Ticket = 0;
    int32_t Object_Id = 0;
    std::chrono::steady_clock::time_point Given{};  // for its answer's deadline
    bool Confirm_Pending = true;
    bool Confirm_At_Once = false;
    bool Termination_Follows = false;
    bool Waiting_Termination = false;
    // Not yet handed over: another requester's command waits untaken at the
    // station, and this one waits its grace (Serve_Command_Graces).
    struct Take_Over {
      TControllerCommand Fields;
      TUntakenCommand Found;  // the command it may replace, and only that one
      std::chrono::steady_clock::time_point Ends{};
    };
    std::optional<Take_Over> Grace;
    // Refused when its grace ended: its negative confirmation is due.
    bool Refused = false;
    // Handed over, or confirmed without a field device: its answers come.
    bool Answers_Due() const { return !Grace && !Refused; }
  };

  // Frame building. The data unit identifier's length: type, qualifier,
  // cause (with the originator on 104), common address.
  size_t Head_Length() const;
  // The ASDU is full once the cursor passes this.
  bool Asdu_Full() const;
  void Begin_Asdu();
  bool Append(uint8_t b);
  bool Append_Le(uint32_t v, size_t n);
  bool Append_Ioa(int32_t address);
  void Finish_Asdu(const ImageLock& lock, uint8_t type, uint8_t cause, uint8_t vsq);
  // The same with the originator and common address given.
  void Finish_Asdu(const ImageLock& lock, uint8_t type, uint8_t cause, uint8_t vsq, uint8_t originator,
                   uint32_t common_address);
  // The ASDU built (asdu_) as the answer now: on the serial link in its
  // frame, with the ACD of what is left.
  void Wrap_Answer(const ImageLock& lock);
  void Build_Fixed_Answer(Link_Answer function, bool acd);
  void Build_Fixed_Answer(const ImageLock& lock, Link_Answer function);
  void Ack();
  // A refused request: its own ASDU with `cause` and the negative bit, on
  // 104 its originator address kept, on either link as the request's
  // answer (Handle_Asdu).
  void Refuse(std::span<const uint8_t> asdu, uint8_t cause = iec_cot::Activation_Con);
  // The octets of the information objects a refusal of `asdu` mirrors:
  // those its type and qualifier announce for a request type served, the
  // objects as they came for any other type.
  size_t Mirrored_Objects_Length(std::span<const uint8_t> asdu) const;

  // Image side (lock held).
  bool Get_Acd(const ImageLock& lock);
  bool Has_Class1_Data(const ImageLock& lock);
  bool Listed(const TObjectRec& o) const;
  bool End_Of_Init_Due() const;
  void Build_End_Of_Init(const ImageLock& lock);
  bool Build_Answer(bool class_1_request);
  // Serial link: the oldest waiting answer to a request into the send
  // buffer; false when none waits.
  bool Build_Request_Answer();
  // Serial link: the next ASDU kept from the last run into the send
  // buffer; false when none is kept.
  bool Build_Kept_Answer();
  bool Kept_Waiting() const;
  // A kept ASDU with a short tag on a channel that sends them, and the
  // present hour's clock message that goes before the first of them.
  bool Carries_Short_Tags(const Outgoing_Asdu& a) const;
  bool Build_Present_Clock_Message();
  // The clock message of the hour that starts at `hour_start` (a kept
  // tag of an earlier hour goes after it, as a station's buffer empties).
  bool Build_Hour_Clock_Message(const TTimeTag& hour_start);
  // What becomes of a kept ASDU with short tags: the first of its changes
  // of one hour are left in it (the rest given back to go next); a clock
  // message may go first; changes of an hour our clock has yet to reach
  // wait in the group's hold, as a station's do. A clock message built
  // gives the ASDU back to the store.
  enum class Kept_Turn { Send, Clock_Message_Sent, Held };
  Kept_Turn Kept_Short_Tag_Turn(Outgoing_Asdu& a, std::optional<int64_t>& centre_hour);
  bool Hold_Kept_Changes(const Outgoing_Asdu& a, int64_t hour);
  std::optional<int64_t> Present_Clock_Hour() const;
  bool Build_Spontaneous(const ImageLock& lock);
  // While an interrogation runs: does the ring hold more than measured
  // values (which wait for the interrogation)?
  bool Scan_Event_Ring(const ImageLock& lock);
  // The entry at `at` names a value the group has yet to send (with
  // only_events, one other than a measured value).
  bool Entry_Unsent(const ImageLock& lock, const TObjectRec& o, int32_t at, bool only_events) const;
  void Take_Slot(const ImageLock& lock, int32_t n, uint8_t slot);
  struct Spontaneous_Asdu {
    uint8_t Type = 0;
    uint8_t Cause = 0;
    int Count = 0;
    int64_t Held_Hour = 0;  // Entry_Taken::Held: the hour whose message the value waits for
  };
  // What taking an entry came to.
  enum class Entry_Taken : uint8_t {
    All,                  // every unsent value of it went into the ASDU (or was consumed)
    Does_Not_Fit,         // a value of another type or cause, or the ASDU is full: the next ASDU starts there
    Clock_Message_First,  // a short tag of a newer hour: the clock message of that hour goes before it
    Held,                 // a short tag of an hour our clock has yet to reach: it waits for that hour's message
  };
  // The unsent values of the entry at `at` into the ASDU, in order.
  Entry_Taken Take_Entry(const ImageLock& lock, int32_t n, int32_t at, Spontaneous_Asdu& asdu);
  bool Build_Present_Of_Lost(const ImageLock& lock);
  // The changes held for their hour's clock message (Upper_Held_Changes):
  // whether object n has one there; the change of slot `slot` noted there
  // as it would go (false when the hold is full: it goes out first); the
  // next ASDU of those whose message went (all of them, their time marked
  // invalid, at a stop or once the hold overflowed); whether one is due.
  bool Holds_Object(const ImageLock& lock, int32_t n) const;
  bool Hold_Change(const ImageLock& lock, int32_t n, uint8_t slot, uint8_t type, uint8_t cause);
  bool Build_Held(const ImageLock& lock);
  bool Held_Due(const ImageLock& lock) const;
  void Log_Hold_Overflow();
  // Present values of an overrun wait to be sent (lock held).
  bool Lost_Waiting() const;
  bool Holds_Lost() const { return lost_next_ < lost_.size() || !lost_later_.empty(); }
  void Log_Lost_Events();
  bool Build_Interrogation_Data(const ImageLock& lock);
  // Marks an object of the interrogation whose value has no element as
  // done, and notes it for the log the first time this session meets it.
  void Pass_Over_Without_Element(const ImageLock& lock, int32_t n);
  // Writes what Pass_Over_Without_Element noted (outside the image lock).
  void Log_Objects_Without_Element();
  // The end lines of the commands closed under the image lock.
  void Log_Command_Ends();
  uint8_t Slot_Cause(const TObjectRec& o, uint8_t slot) const;
  // `time_unsure`: a short tag the control centre would complete with
  // another hour than its own goes with its time marked invalid. A change
  // (anything but an interrogation's answer) is noted in changes_.
  bool Write_Information_Object(const TObjectRec& o, uint8_t slot, uint8_t type, uint8_t cause, bool not_topical,
                                bool time_unsure = false);
  // The information object of `c` (its address, element and time tag).
  bool Append_Change(const Upper_Change& c, bool time_unsure);
  bool Append_Time_Tag(const TTimeTag& t, bool long_tag, bool time_unsure = false);

  // Clock messages (the hour markers, type 103 with cause 3) and short
  // time tags. A control centre completes a CP24 tag with the hour of the
  // last clock message it got (IEC 60870-5-5, 6.6), in the channel's time
  // (local or UTC): a channel that sends CP24 tags sends every event of an
  // hour after that hour's message and before the next one's.
  //
  // The hour of a tag in the channel's time (the instant it starts), which
  // orders hours; none for a tag that names no date.
  std::optional<int64_t> Clock_Hour_Of(const TTimeTag& t) const;
  // The hour of the last clock message the group sent (or passed over);
  // none before the first.
  std::optional<int64_t> Last_Clock_Hour(const ImageLock& lock) const;
  // Marker m was made and the group has neither sent nor passed it.
  bool Marker_Unsent(const ImageLock& lock, uint8_t m) const;
  // The next marker the group is to send, past those of its last
  // message's hour (made for the other time, local or UTC).
  std::optional<uint8_t> Next_Clock_Message(const ImageLock& lock) const;
  // The channel sends CP24 tags: its clock messages wait for the old
  // hour's events.
  bool Sends_Short_Tags() const;
  // The monitor types that carry a CP24 tag (their rows say).
  static bool Has_Cp24(uint8_t t) {
    const Iec_Element_Type* row = Iec_Type_Row(t);
    return row && row->Tag == Iec_Tag::Cp24;
  }
  // A short tag of this type and time would be completed with another hour
  // than its own.
  bool Short_Tag_Unsure(const ImageLock& lock, uint8_t type, const TTimeTag& t) const;
  // A clock message not yet sent tells the hour of tag `t`, or one between
  // the last message's and it: that message goes before the tag.
  bool Clock_Message_Due_Before(const ImageLock& lock, const TTimeTag& t) const;
  // When a short tag of another hour than the last message's may go: now
  // (with its time marked invalid), after the message of its hour, or,
  // where our clock has yet to reach that hour (a station clock ahead of
  // ours, within the lead the master allows it), held until the message is
  // made. The marker of an hour our clock has reached without a change to
  // make it is made here.
  Entry_Taken Short_Tag_Turn(const ImageLock& lock, const TTimeTag& t, Spontaneous_Asdu& asdu);
  // Marker m's message: Events_First when an ASDU of what is queued from
  // the entry after `from` on was built to go ahead of it, while events of
  // the hours before it are queued; Sent when the message itself was
  // built.
  enum class Clock_Message : uint8_t { Events_First, Sent };
  Clock_Message Build_Clock_Message(const ImageLock& lock, uint8_t m, int32_t from);
  // Values queued from the entry after `from` on may go ahead of the clock
  // message of `hour` when they carry no short tag or one of an hour
  // before it; a value that needs the message holds its object's later
  // values behind it. Whether an event of an hour before `hour` is among
  // those that may go ahead.
  bool Old_Hour_Events_Queued(const ImageLock& lock, int32_t from, int64_t hour) const;
  // While one is, what may go ahead of the message, in ring order and
  // each object's values in theirs, into one ASDU of the first one's type
  // and cause; false when nothing was built.
  bool Build_Events_Before(const ImageLock& lock, int32_t from, int64_t hour);
  // The same whether or not events of the hours before it are queued.
  bool Build_Events_Ahead(const ImageLock& lock, int32_t from, int64_t hour);
  // Value `s` of object `o`, sent as `type`, may go ahead of the clock
  // message of `hour`.
  bool Goes_Ahead_Of_Message(const TObjectRec& o, uint8_t s, uint8_t type, int64_t hour) const;
  void Build_Interrogation_Confirm(const ImageLock& lock, char which);
  void Build_Clock_Confirm(const ImageLock& lock);
  void Clear_Gi_Marks(const ImageLock& lock);

  // Intake.
  bool Take_Request(std::span<const uint8_t> asdu);
  void Confirm_Taken_Request();
  void Handle_Interrogation(std::span<const uint8_t> asdu, uint8_t qoi);
  void Clock_Sync_From_Scada(std::span<const uint8_t> asdu, std::span<const uint8_t, 7> cp56);
  void Request_Sarvo_Clock_Sync();
  // Commands (45, 46, 48): the ASDU's one object (Take_Request refuses
  // more), accepted and routed or refused.
  void Handle_Commands(std::span<const uint8_t> asdu, uint8_t type, size_t count, bool sequence,
                       std::span<const uint8_t> objects);
  int32_t Find_Command_Object(int32_t address) const;
  // False when the command was refused (the answer is built then) or was
  // a select, either of which ends the walk.
  bool Accept_Command(std::span<const uint8_t> asdu, uint8_t type, int32_t position, int32_t ioa,
                      std::span<const uint8_t> element, bool last);
  // The handlers of one accepted command, by where it goes (Accept_Command's
  // table); false when it was refused.
  struct Command;
  bool Press_Acknowledge_Button(const Command& c);
  bool Execute_Internal(const Command& c);
  bool Reset_Alarms(const Command& c);
  bool Send_To_Controller(const Command& c);
  bool Refuse_Command(const Command& c, std::string_view why);
  // "IEC UP command type 45 at address 5000 from channel 1<place>: <refusal>".
  void Log_Command_Refusal(uint8_t type, int32_t address, std::string_view place, std::string_view refusal) const;
  // The originator address of a request on 104, to which its answers go
  // back (its confirmation, termination and interrogated objects); 0 on
  // 101, whose cause of transmission has no room for it.
  uint8_t Originator_Of(std::span<const uint8_t> asdu) const;
  // Confirmed without waiting on a field device.
  void Confirm_At_Once(const Command& c);
  void Take_Control();
  void Release_Control();
  // The commands' answers: confirmations and terminations.
  void Build_Command_Confirm(const ImageLock& lock, const CommandEcho& echo, uint8_t cause);
  // The device's result of the command, from its own answer slot; "not
  // answered in time" once its deadline passed without a final one.
  int16_t Result_Of(const Open_Command& c);
  // The command is answered in full: its line in the log (which command,
  // to which channel, station and object, and how it ended), its answer
  // slot freed, and it leaves the open commands.
  void Close_Command(std::vector<Open_Command>::iterator it, int16_t result);
  // Every open command, answered or not (the session starts anew).
  void Forget_Open_Commands();
  // The first open command whose device ended it (a termination, a
  // negative answer) into the send buffer; false when none did.
  bool Build_Command_End(const ImageLock& lock);
  // The first confirmation due (at once, or reported sent or done by the
  // device); false when none is.
  bool Build_Command_Confirmation(const ImageLock& lock);
  // The open command whose confirmation is given at once, if any.
  Open_Command* First_Confirmed_At_Once();

  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;
  TUpperChannelRec& Record() const { return Upper_Channels[channel_]; }
  TUpperChannelRec& Group_Record() const { return Upper_Channels[group_]; }

  uint8_t channel_;
  uint8_t group_;
  Upper_Transport transport_;
  Log_Function log_;
  uint8_t link_len_ = 1;
  uint8_t asdu_len_ = 2;
  uint8_t ioa_len_ = 3;

  // The answer: its ASDU, built in place on either link, and on the serial
  // link the frame that carries it or a fixed answer.
  conc::Asdu asdu_;
  std::array<uint8_t, Ft12_Max_Frame> send_{};
  size_t send_length_ = 0;  // an answer waits: the serial frame's length, on 104 the ASDU's
  // The next byte of the ASDU being built.
  size_t pos_ = 0;

  // The changes the ASDU being built carries, and the kept file's part
  // and records it completes (Outgoing_Asdu).
  std::vector<Upper_Change> changes_;
  uint16_t kept_part_ = 0;
  uint32_t kept_upto_ = 0;
  bool kept_clock_sent_ = false;  // the present hour's clock message before the kept short tags
  // The hour of the earlier hour's clock message sent last before kept
  // tags of that hour: the present hour's goes before what follows them.
  std::optional<int64_t> kept_hour_;
  // The kept file's part whose changes wait in the hold: its later ASDUs
  // complete its records only with the last of those (records are noted
  // delivered in order).
  uint16_t kept_held_part_ = 0;
  Upper_Change last_written_;     // the change Write_Information_Object wrote last
  // The hold overflowed: what it holds goes out before anything else, and
  // how many went so, for the log.
  size_t hold_limit_ = Held_Changes_Limit;
  bool hold_overflow_ = false;
  uint64_t held_flushed_ = 0;
  uint64_t held_flushed_to_log_ = 0;

  bool fcb_known_ = false;
  bool last_fcb_ = false;
  bool balanced_master_said_ = false;
  // Serial link: the answers to requests taken (refusals, confirmations
  // that needed nothing from below), in the order of the requests, for the
  // master's class 1 polls. They carry no change.
  std::deque<conc::Asdu> request_answers_;
  std::optional<Outgoing_Asdu> unconfirmed_;
  uint64_t confirmed_asdus_ = 0;
  uint64_t confirmed_objects_ = 0;
  Iec104_Kept_Asdus* kept_ = nullptr;
  // Building what is left at a stop: nothing waits for a clock message.
  bool flushing_ = false;

  int32_t scanned_to_ = 0;  // the ring entry the last scan got to (0: none)
  // The objects whose present value an overrun asks for, in the order
  // they lost their changes (those before lost_next_ are done), and those
  // an answer of another type or cause left for a later pass.
  std::vector<int32_t> lost_;
  size_t lost_next_ = 0;
  std::vector<int32_t> lost_later_;
  uint32_t lost_to_log_ = 0;
  Log_Function overrun_log_;
  Log_Function command_end_log_;
  bool gi_running_ = false;
  int32_t gi_cursor_ = 0;
  uint8_t gi_qoi_ = 20;
  uint8_t gi_originator_ = 0;  // the interrogation's originator address (104)
  // The objects without an element that interrogations passed over: each
  // is logged once while the session lives (by its id), those noted under
  // the image lock wait in without_element_to_log_.
  struct Object_Without_Element {
    int32_t Id = 0;
    uint8_t Type = 0;
  };
  std::unordered_set<int32_t> without_element_logged_;
  std::vector<Object_Without_Element> without_element_to_log_;

  // Oldest first: their answers go in the order their devices give them.
  std::vector<Open_Command> open_commands_;
  std::vector<std::string> command_ends_;  // to be logged once the image lock is released
  bool clock_confirm_pending_ = false;
  bool clock_refused_ = false;  // the clock was not set: the confirmation is negative
  std::array<uint8_t, 7> clock_echo_{};
  uint8_t clock_originator_ = 0;  // the synchronisation's originator address (104)
  Upper_Command_Hooks hooks_;
};

}  // namespace conc
