/*
 * Drives the mimic and numeric display boards as state machines that do one short step per round,
 * so the shared loop can clear its supervision byte and see a stop request between frames. A
 * wake-up flag starts a pass over the object list; the scan moves a waiting command byte into
 * Last_Board_Command under the image lock, and the output step sends it with the lock released.
 * Replies feed the shared supervision, which keeps a miss count per board and one report per line.
 * An output that stays unanswered puts its command back for a later pass. The object list must be
 * built before the scan runs, which Before_Open sees to.
 */
#include "concentrator/field_protocols/boards.h"

#include <chrono>
#include <string>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t Board_State_Unknown = 255;
// Marks a board that has missed answers but not yet reached the limit. Any_Board_Failed does not
// count this state, so it raises no report.
constexpr uint8_t Board_State_Failing = 2;
constexpr uint8_t Command_Tries = 7;
constexpr uint8_t Mimic_Command_Min = 16;

}  // namespace

// ===================================================== the board lines

Board_Line_Thread::Board_Line_Thread(Thread_Class thread_class, uint8_t port_record, Channel_Thread_Services services)
    : Channel_Thread(thread_class, Board_Port_View(port_record), std::move(services)), port_record_(port_record) {}

// Keeps refused objects in the list on purpose: the scan has to meet them to clear their command
// bytes. An object without a board number is passed over silently.
void Board_Line_Thread::Build_Object_List() {
  objects_.clear();
  // Configuration fields only: read without the lock while the threads
  // run (docs/concurrency.md, rule 4).
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (!Board_Type(o.Object_Type) || o.Board_Controller == 0) continue;
    const std::string kind(Board_Kind());
    // Must stay ahead of the narrowing cast below, which could otherwise turn a number that is too
    // large into that of another board.
    if (o.Board_Controller > Board_Controller_Count) {
      Log(kind + " number " + std::to_string(o.Board_Controller) + " of object " + std::to_string(o.Id) +
          " is not 1..32, the object is not shown");
      continue;
    }
    Board_Object b;
    b.Position = n;
    b.Board = static_cast<uint8_t>(o.Board_Controller);
    b.Output = o.Board_Output;
    if (b.Output != 0 && Output_Refused(b.Output)) {
      Log(kind + " output " + std::to_string(b.Output) + " of object " + std::to_string(o.Id) +
          " cannot be sent, the object's commands are dropped");
      b.Refused = true;
    }
    objects_.push_back(b);
  }
}

// The scan position goes back to 0 together with the new list; an old position could lie beyond
// the end of a shorter one.
void Board_Line_Thread::Before_Open() {
  Build_Object_List();
  scan_position_ = 0;
  pass_left_ = 0;
  state_ = Board_Step::Idle;
  pending_ = false;
  failures_.fill(0);
  TBoardPortRec& r = Record();
  for (uint8_t b = 1; b <= Board_Controller_Count; ++b) r.Controllers[b].Work_State = Board_State_Unknown;
  const TChannelRec& ch = Channel();
  Services().Marks->Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, false);
  Services().Marks->Set_Status_Object(ch.Status_Object, 0);
}

void Board_Line_Thread::Main_Loop() {
  state_ = Board_Step::Idle;
  while (!Terminated()) {
    Alive_Check() = 0;
    Wait_For_Comm_Event(0);  // not on a radio line, nor on the numeric boards' (class rules)
    Round();
  }
}

// Walks on from where the last call stopped, and pass_left_ bounds the walk. With 5 objects and
// position 3, a pass visits indexes 3, 4, 0, 1, 2; a command found at index 4 returns with
// position 0 and 3 objects left, and the next call goes on from there.
bool Board_Line_Thread::Take_Next_Command(Board_Object& found) {
  while (pass_left_ > 0 && !objects_.empty()) {
    const Board_Object& b = objects_[scan_position_];
    scan_position_ = (scan_position_ + 1) % objects_.size();
    --pass_left_;
    // Met by a scan: the broadcasts go to this board.
    Record().Controllers[b.Board].Used = 1;
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, b.Position);
    const uint8_t command = o.Board_Command;
    // A byte the board does not take stays in the image untouched, unlike a refused object's,
    // which is cleared below and then dropped.
    if (!Takes(b, command)) continue;
    o.Board_Command = 0;
    if (b.Refused) continue;
    // The output rounds read the command from here, not from Board_Command, so that byte is free
    // for a newer command while this one is being sent.
    o.Last_Board_Command = command;
    found = b;
    return true;
  }
  return false;
}

bool Board_Line_Thread::Any_Board_Failed() const {
  const TBoardPortRec& r = Board_Ports[port_record_];
  for (uint8_t b = 1; b <= Board_Controller_Count; ++b)
    if (r.Controllers[b].Work_State == State_Failed) return true;
  return false;
}

// Boards not marked Used are left out, so the result is also true when no board is marked at all.
bool Board_Line_Thread::Every_Device_Failed() {
  const TBoardPortRec& r = Record();
  for (uint8_t b = 1; b <= Board_Controller_Count; ++b)
    if (r.Controllers[b].Used && r.Controllers[b].Work_State != State_Failed) return false;
  return true;
}

// Counts one miss and fails the board at the limit. With allowed_comm_err at 3, misses 1 and 2
// leave it in the failing state and the third marks it failed.
void Board_Line_Thread::Board_Failed_Exchange(uint8_t board) {
  if (board < 1 || board > Board_Controller_Count) return;
  auto& c = Record().Controllers[board];
  Count_Error(c.Error_Count);
  if (c.Work_State != State_Failed) c.Work_State = Board_State_Failing;
  // Held at Fail_Count_Limit so that a long silence cannot wrap the 8-bit count back to 0 and make
  // the board look healthy again.
  if (failures_[board] < Fail_Count_Limit) ++failures_[board];
  if (failures_[board] < Settings.allowed_comm_err) return;
  // Asked before this board is marked failed; afterwards Any_Board_Failed would find the board
  // itself and the first failure would go unreported.
  if (c.Work_State != State_Failed && !Any_Board_Failed()) {
    const TChannelRec& ch = Channel();
    Services().Marks->Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
    Services().Marks->Set_Status_Object(ch.Status_Object, 1);
  }
  c.Work_State = State_Failed;
  // Reached on every miss from the limit on, also for a board already failed. The state is written
  // first so that Every_Device_Failed counts this board.
  Reopen_Port();
}

void Board_Line_Thread::Board_Answered(uint8_t board) {
  if (board < 1 || board > Board_Controller_Count) return;
  Reopen_Failures = 0;
  failures_[board] = 0;
  auto& c = Record().Controllers[board];
  const uint8_t was = c.Work_State;
  if (was == State_In_Contact) return;
  // Written before the check below so that this board no longer counts as failed. If boards 3 and
  // 7 are failed, an answer from 3 leaves the report standing and one from 7 then clears it.
  c.Work_State = State_In_Contact;
  // The report follows the failed boards: it clears with the last of
  // them. A board that only missed a few answers, or answers for the
  // first time, changes nothing that was reported.
  if (was == State_Failed && !Any_Board_Failed()) {
    const TChannelRec& ch = Channel();
    Services().Marks->Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
    Services().Marks->Set_Status_Object(ch.Status_Object, 0);
  }
}

// ========================================================= mimic board

Comm_MBoard::Comm_MBoard(Channel_Thread_Services services)
    : Board_Line_Thread(Thread_Class::Comm_MBoard, 1, std::move(services)),
      double_mode_(Settings.double_signals_to_mimic_board != 0) {}

// The running thread calls this class's virtual methods, so it has to end before the derived part
// of the object is destroyed.
Comm_MBoard::~Comm_MBoard() { Stop(); }

bool Comm_MBoard::Board_Type(TObjectType type) const {
  return Is_Binary_Type(type) || type == TObjectType::B_PS;
}

bool Comm_MBoard::Output_Refused(int16_t output) const { return !Mimic_Output_Fits(output, double_mode_); }

bool Comm_MBoard::Takes(const Board_Object& object, uint8_t command) const {
  return object.Output != 0 && command >= Mimic_Command_Min;
}

void Comm_MBoard::Round() {
  switch (state_) {
    case Board_Step::Idle: Idle_Round(); break;
    case Board_Step::Output: Command_Round(); break;
    case Board_Step::Broadcast: Broadcast_Round(); break;
    default: state_ = Board_Step::Idle; break;
  }
}

// Runs between commands too, because a finished command returns to Idle with pending_ still set. A
// refresh or test therefore cuts into a pass, which resumes afterwards.
void Comm_MBoard::Idle_Round() {
  if (Board_Full_Refresh.exchange(0)) {
    broadcast_board_ = 0;
    broadcast_command_ = Mimic_Full_Refresh_Command;
    state_ = Board_Step::Broadcast;
    return;
  }
  if (Mimic_Board_Test_Request.exchange(0)) {
    broadcast_board_ = 0;
    broadcast_command_ = Mimic_Board_Test_Command;
    state_ = Board_Step::Broadcast;
    return;
  }
  // The flag is consumed only between passes. A wake-up raised during a pass stays set and starts
  // another, so commands written behind the scan position are still found.
  if (!pending_ && Board_Wakeup.exchange(0)) {
    pending_ = true;
    Start_Pass();
  }
  if (pending_) {
    if (Take_Next_Command(current_)) {
      retry_ = 0;
      sequence_.Count = 0;
      state_ = Board_Step::Output;
      return;
    }
    pending_ = false;
  }
  Wait(milliseconds(500));
}

// Sends one frame per call. A Count of 0 means the frames must be built from Last_Board_Command;
// an unanswered frame leaves next_frame_ alone and is repeated by the next round.
void Comm_MBoard::Command_Round() {
  const Board_Object object = current_;
  if (sequence_.Count == 0) {
    uint8_t code = 0;
    {
      auto lock = Lock_Image();
      code = Object_At(object.Position).Last_Board_Command;
    }
    sequence_ = Mimic_Command_Frames(code, object.Board, static_cast<uint16_t>(object.Output), double_mode_);
    next_frame_ = 0;
    if (sequence_.Count == 0) {  // no lamp command: taken without a frame
      state_ = Board_Step::Idle;
      return;
    }
  }
  if (Send_Frame(sequence_.Frames[next_frame_], 0) && Read_Ack()) {
    Board_Answered(object.Board);
    // The tries are counted per frame, not per command: a sequence's second frame gets its full
    // seven again.
    retry_ = 0;
    if (++next_frame_ >= sequence_.Count) {
      sequence_.Count = 0;
      state_ = Board_Step::Idle;
    }
    return;
  }
  {
    // A newer command of the object replaces the one being tried; its
    // own frames start from the first.
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, object.Position);
    // retry_ is not reset here. A command that arrives on the third failed try has four tries
    // left.
    if (o.Board_Command >= Mimic_Command_Min) {
      o.Last_Board_Command = o.Board_Command;
      o.Board_Command = 0;
      sequence_.Count = 0;
    }
  }
  Check_Channel_Failure(object.Board);
  if (!Wait(milliseconds(6))) return;
  if (++retry_ < Command_Tries) return;
  {
    // Left for a later scan, unless a newer command came meanwhile.
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, object.Position);
    // The scan has already passed this object, so the restored command waits for the pass of a
    // later wake-up.
    if (o.Board_Command < Mimic_Command_Min) o.Board_Command = o.Last_Board_Command;
  }
  sequence_.Count = 0;
  state_ = Board_Step::Idle;
}

// Handles one board number per call, counting up before use, so boards 1..32 take 32 rounds and
// one more returns to Idle.
void Comm_MBoard::Broadcast_Round() {
  if (broadcast_board_ >= Board_Controller_Count) {
    state_ = Board_Step::Idle;
    return;
  }
  ++broadcast_board_;
  if (!Record().Controllers[broadcast_board_].Used) return;
  // Not retried, and a missing acknowledgement is no failure.
  Send_Frame(Mimic_Board_Frame(broadcast_board_, broadcast_command_, 0), 0);
  Read_Ack();
}

bool Comm_MBoard::Read_Ack() {
  if (!Wait(milliseconds(8))) return false;
  std::array<uint8_t, 1> answer{0xFF};
  const bool ok = Receive_Frame(answer, 0).Ok && answer[0] == Mimic_Ack;
  // Waited after a missing or wrong answer as well, which keeps a gap before the next frame in
  // either case.
  Wait(milliseconds(8));
  return ok;
}

void Comm_MBoard::Check_Channel_Failure(uint8_t board) {
  Clear_Line_Errors();
  // A wait that is cut short returns before the miss is counted, so the board is not charged with
  // it.
  if (!Wait(milliseconds(6)) || !Wait(milliseconds(30))) return;
  Board_Failed_Exchange(board);
}

// ====================================================== numeric boards

Comm_Board_N::Comm_Board_N(Channel_Thread_Services services)
    : Board_Line_Thread(Thread_Class::Comm_Board_N, 2, std::move(services)) {
  const uint16_t brightness = Settings.num_brd_brightness;
  if (brightness >= 1 && brightness <= 99) {
    Num_Board_Brightness = brightness;
  } else {
    Log("num_brd_brightness " + std::to_string(brightness) + " is not 1..99, the numeric boards get 50");
    Num_Board_Brightness = 50;
  }
  const uint16_t clock = Settings.time_brd_address;
  // 0 passes without a log line and means no clock board; a number that is too large leaves
  // clock_board_ at its initial 0.
  if (clock <= Display_Board_Max)
    clock_board_ = static_cast<uint8_t>(clock);
  else
    Log("time_brd_address " + std::to_string(clock) + " cannot be written as two digits, no clock board");
}

Comm_Board_N::~Comm_Board_N() { Stop(); }

bool Comm_Board_N::Board_Type(TObjectType type) const { return Is_Analog_Type(type); }

bool Comm_Board_N::Takes(const Board_Object&, uint8_t command) const { return command != 0; }

void Comm_Board_N::Before_Open() {
  Board_Line_Thread::Before_Open();
  shown_minute_ = 99;  // the first round shows the time
}

void Comm_Board_N::Round() {
  switch (state_) {
    case Board_Step::Idle: Idle_Round(); break;
    case Board_Step::Output: Value_Round(); break;
    case Board_Step::Broadcast: Broadcast_Round(); break;
    case Board_Step::Clock: Clock_Round(); break;
    default: state_ = Board_Step::Idle; break;
  }
}

// Broadcasts start only between passes, while the clock is also looked at between two objects, so
// a long pass does not hold up the time.
void Comm_Board_N::Idle_Round() {
  if (!pending_) {
    if (Num_Board_On_Request.exchange(0)) {
      // When both requests are waiting, On wins and the Off is discarded rather than sent after
      // it.
      Num_Board_Off_Request = 0;
      return Start_Broadcast(Broadcast::On);
    }
    if (Num_Board_Off_Request.exchange(0)) return Start_Broadcast(Broadcast::Off);
    if (Num_Board_Brightness_Request.exchange(0)) return Start_Broadcast(Broadcast::Brightness);
  }
  if (Clock_Due()) {
    retry_ = 0;
    clock_colour_step_ = false;
    state_ = Board_Step::Clock;
    return;
  }
  if (!pending_ && Num_Board_Wakeup.exchange(0)) {
    pending_ = true;
    Start_Pass();
  }
  if (pending_) {
    if (Take_Next_Command(current_)) {
      retry_ = 0;
      state_ = Board_Step::Output;
      return;
    }
    pending_ = false;
  }
  Wait(milliseconds(500));
}

bool Comm_Board_N::Clock_Due() {
  if (clock_board_ == 0) return false;
  Refresh_Local_Time();
  const platform::TSystemTime now = Local_Time();
  if (now.Minute == shown_minute_) return false;
  // Noted before anything is sent: a clock that does not answer is given up until the minute
  // changes, not started again at once.
  shown_minute_ = now.Minute;
  clock_frame_ = Display_Text_Frame(clock_board_, Display_Clock_Text(now.Hour, now.Minute));
  return true;
}

void Comm_Board_N::Start_Broadcast(Broadcast kind) {
  broadcast_ = kind;
  broadcast_board_ = 0;
  if (kind == Broadcast::Brightness) {
    const uint16_t b = Num_Board_Brightness;
    // Copied once so that all boards of this broadcast get the same value even if the shared one
    // changes meanwhile. It is checked again because it may have changed since the constructor set
    // it.
    brightness_ = static_cast<uint8_t>(b >= 1 && b <= 99 ? b : 50);
  }
  state_ = Board_Step::Broadcast;
}

void Comm_Board_N::Broadcast_Round() {
  // Boards 1..32, and a clock board above them once after them.
  uint8_t next = 0;
  if (broadcast_board_ < Board_Controller_Count)
    next = static_cast<uint8_t>(broadcast_board_ + 1);
  else if (clock_board_ > Board_Controller_Count && broadcast_board_ < clock_board_)
    next = clock_board_;
  if (next == 0) {
    state_ = Board_Step::Idle;
    return;
  }
  broadcast_board_ = next;
  // The range test comes first because a clock board above 32 has no entry in Controllers. With
  // clock board 40, the step goes from 32 to 40, and the next call finds nothing left.
  const bool present = next <= Board_Controller_Count && Record().Controllers[next].Used;
  if (!present && next != clock_board_) return;
  // Answers are read and not counted.
  switch (broadcast_) {
    case Broadcast::On: Send_Display(Display_On_Frame(next)); break;
    case Broadcast::Off: Send_Display(Display_Off_Frame(next)); break;
    case Broadcast::Brightness: Send_Display(Display_Brightness_Frame(next, brightness_)); break;
  }
  Read_Answer();
}

// Reads the value afresh on every call, so a repeat shows the current value, not the one that
// failed. Formatting and sending happen outside the lock.
void Comm_Board_N::Value_Round() {
  const Board_Object object = current_;
  bool valid = false;
  double value = 0;
  uint8_t last = 0;
  {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(object.Position);
    valid = o.Valid != 0;
    value = o.Board_Value;
    last = o.Last_Board_Command;
  }
  bool unprintable = !valid;
  const std::string text = valid ? Display_Value_Text(value, unprintable) : std::string(Display_Invalid);
  if (unprintable) {
    // Sets bit 0 for an invalid or unprintable value, so a command of 4 becomes 5. It is stored as
    // well as used for the colour, so a command put back later carries it.
    last |= 1;
    auto lock = Lock_Image();
    Object_Under_Lock<TObjectBoardState>(lock, object.Position).Last_Board_Command = last;
  }
  if (Send_Display(Display_Text_Frame(object.Board, text)) && Read_Answer()) {
    Board_Answered(object.Board);
    // The colour is not tried again.
    if (!(Send_Display(Display_Colour_Frame(object.Board, Display_Colour(last))) && Read_Answer()))
      Wait(milliseconds(100));
    ++retry_;
    state_ = Board_Step::Idle;
    return;
  }
  {
    // A newer state of the object replaces the one being shown.
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, object.Position);
    if (o.Board_Command != 0) {
      o.Last_Board_Command = o.Board_Command;
      o.Board_Command = 0;
    }
  }
  Check_Channel_Failure(object.Board);
  if (!Wait(milliseconds(50))) return;
  if (++retry_ < Command_Tries) return;
  {
    auto lock = Lock_Image();
    TObjectBoardState& o = Object_Under_Lock<TObjectBoardState>(lock, object.Position);
    if (o.Board_Command == 0) o.Board_Command = o.Last_Board_Command;
  }
  state_ = Board_Step::Idle;
}

// Sends the text, then the colour in the same round once the text is answered. Misses are not
// reported to the supervision; only an answer is.
void Comm_Board_N::Clock_Round() {
  const uint8_t board = clock_board_;
  if (!clock_colour_step_) {
    if (!(Send_Display(clock_frame_) && Read_Answer())) {
      Wait(milliseconds(10));
      // The text gets eight tries, with retry_ at 0 to 7. The colour goes on with the same count:
      // after three failed texts it has five tries left.
      if (retry_ > 6) {
        retry_ = 0;
        state_ = Board_Step::Idle;
      } else {
        ++retry_;
      }
      return;
    }
    // The clock board has an entry of its own only among boards 1..32.
    if (board <= Board_Controller_Count) Board_Answered(board);
    clock_colour_step_ = true;
  }
  // A colour frame that is not answered is sent again, as itself.
  const uint32_t colour = static_cast<uint32_t>(Settings.time_color) & 0xFFFFFF;
  if (Send_Display(Display_Colour_Frame(board, colour)) && Read_Answer()) {
    state_ = Board_Step::Idle;
    return;
  }
  if (retry_ <= 6) {
    Wait(milliseconds(100));
    ++retry_;
    return;
  }
  state_ = Board_Step::Idle;
}

bool Comm_Board_N::Send_Display(const Display_Frame& frame) { return Send_Frame(frame.Sent(), 0); }

// Reads two bytes first, since they decide whether a third is to be expected; the complete answer
// is then checked again.
bool Comm_Board_N::Read_Answer() {
  std::array<uint8_t, 3> answer{};
  const std::span<uint8_t> all(answer);
  if (!Receive_Frame(all.first(2), 0).Ok) return false;
  switch (Check_Display_Answer(all.first(2))) {
    case Display_Answer::Answered: return true;
    case Display_Answer::Third_Byte_Follows:
      return Receive_Frame(all.subspan(2, 1), 0).Ok && Check_Display_Answer(all) == Display_Answer::Answered;
    case Display_Answer::Not_Answered: break;
  }
  return false;
}

void Comm_Board_N::Check_Channel_Failure(uint8_t board) {
  Clear_Line_Errors();
  if (!Wait(milliseconds(50))) return;
  Board_Failed_Exchange(board);
}

}  // namespace conc
