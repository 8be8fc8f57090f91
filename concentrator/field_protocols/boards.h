#pragma once
// The threads of the control room's display boards, each on the serial
// line of its board port record (Board_Ports):
//  - Comm_MBoard (record 1) lights the lamps of up to 32 mimic boards: an
//    object of type 20..29 or 70 that names a board and an output has its
//    lamp command (the board command byte, 16 or more) sent as 4-byte
//    frames, each acknowledged by 0x55; a full refresh (0x70) and the test
//    commands go to every present board;
//  - Comm_Board_N (record 2) shows the values of analog objects (10..19)
//    on up to 32 numeric boards, coloured by their alarm state, switches
//    the boards on and off, sets their brightness, and writes the time to
//    the clock board once a minute.
// Both supervise their boards: a board that misses allowed_comm_err
// answers in a row is failed; the row of Channels the record names reports
// the first failed board on its status point and object and clears them
// with the last; with every present board failed the port is re-opened.
//
// The objects a thread serves are listed once at its start, in table
// order: a wake-up walks the list once around from where the last one
// stopped, holding Image_Mutex only for one object at a time. An object
// whose board number or output cannot be sent is logged once; its
// commands are taken and dropped.
//
// The program creates each board thread once and owns it:
//   auto t = std::make_unique<Comm_MBoard>(services);
//   t->Start();  ...  t.reset();   // stops and joins

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/field_protocols/board_frames.h"

namespace conc {

// The steps of a board line's rounds.
enum class Board_Step : int32_t {
  Idle = 0,       // look for a broadcast, a clock or an object's output due
  Output = 2,     // a mimic board's command, a numeric board's value
  Broadcast = 3,  // a frame to every board in turn
  Clock = 4,      // a numeric board's clock
};

// What the two board threads share: the port record, the list of their
// objects and its scan, and the supervision of the boards.
class Board_Line_Thread : public Channel_Thread {
 public:
  // One object of the board's list.
  struct Board_Object {
    int32_t Position = 0;  // in Objects, 1-based
    uint8_t Board = 0;     // 1..32
    int16_t Output = 0;    // mimic boards: 0 none
    bool Refused = false;  // its commands are dropped: the output cannot be sent
  };

  const std::vector<Board_Object>& Objects_Listed() const { return objects_; }
  // Consecutive unanswered frames of board 1..32.
  uint8_t Consecutive_Failures(uint8_t board) const { return failures_[board]; }

  // The scan, which the thread runs itself (public for the benchmark):
  // the list of the objects of the board types with a board 1..32, in
  // table order (made at the thread's start; logs the objects it leaves
  // out or refuses); a wake-up starts a pass over the whole list from the
  // scan position; the next object of the pass with a command waiting has
  // its command moved into Last_Board_Command (false when the pass has
  // ended).
  void Build_Object_List();
  void Start_Pass() { pass_left_ = objects_.size(); }
  bool Take_Next_Command(Board_Object& found);

 protected:
  Board_Line_Thread(Thread_Class thread_class, uint8_t port_record, Channel_Thread_Services services);

  TBoardPortRec& Record() { return Board_Ports[port_record_]; }

  // The thread's start: the object list, every board unknown (255), the
  // line's report cleared (without a Sarvo event).
  void Before_Open() override;
  bool Every_Device_Failed() override;
  // Each round clears the supervision byte, looks at the line events and
  // does one step of the board's state.
  void Main_Loop() final;
  virtual void Round() = 0;

  // Which objects the list holds, and which of their commands it takes.
  virtual bool Board_Type(TObjectType type) const = 0;
  virtual bool Output_Refused(int16_t /*output*/) const { return false; }
  // Whether a board command byte is a command this board takes.
  virtual bool Takes(const Board_Object& object, uint8_t command) const = 0;
  virtual std::string_view Board_Kind() const = 0;

  // Supervision after an unanswered and an answered frame to `board`.
  void Board_Failed_Exchange(uint8_t board);
  void Board_Answered(uint8_t board);
  bool Any_Board_Failed() const;

  // Work state of the loop (owned by the thread).
  Board_Step state_ = Board_Step::Idle;
  bool pending_ = false;
  uint8_t retry_ = 0;
  Board_Object current_{};
  uint8_t broadcast_board_ = 0;

 private:
  uint8_t port_record_;
  std::vector<Board_Object> objects_;
  size_t scan_position_ = 0;
  size_t pass_left_ = 0;
  std::array<uint8_t, Board_Controller_Count + 1> failures_{};
};

class Comm_MBoard final : public Board_Line_Thread {
 public:
  explicit Comm_MBoard(Channel_Thread_Services services);
  ~Comm_MBoard() override;

 protected:
  void Round() override;
  std::string_view Reopen_Log_Text() const override { return "Mimic board port opened anew"; }
  bool Board_Type(TObjectType type) const override;
  bool Output_Refused(int16_t output) const override;
  bool Takes(const Board_Object& object, uint8_t command) const override;
  std::string_view Board_Kind() const override { return "Mimic board"; }

 private:
  void Idle_Round();
  void Command_Round();
  void Broadcast_Round();
  bool Read_Ack();
  void Check_Channel_Failure(uint8_t board);

  bool double_mode_ = false;
  uint8_t broadcast_command_ = 0;
  // The frames of the command being sent and the next one to send.
  Mimic_Sequence sequence_{};
  uint8_t next_frame_ = 0;
};

class Comm_Board_N final : public Board_Line_Thread {
 public:
  // Takes the brightness the boards start with from num_brd_brightness
  // (50 when it is not 1..99, with a log line).
  explicit Comm_Board_N(Channel_Thread_Services services);
  ~Comm_Board_N() override;

  // The clock board's number, 0 when there is none (also when
  // time_brd_address cannot be written as two digits).
  uint8_t Clock_Board() const { return clock_board_; }

 protected:
  void Round() override;
  void Before_Open() override;
  std::string_view Reopen_Log_Text() const override { return "Numeric boards' port opened anew"; }
  bool Board_Type(TObjectType type) const override;
  bool Takes(const Board_Object& object, uint8_t command) const override;
  std::string_view Board_Kind() const override { return "Numeric board"; }

 private:
  enum class Broadcast : uint8_t { On, Off, Brightness };
  void Idle_Round();
  void Value_Round();
  void Broadcast_Round();
  void Clock_Round();
  bool Clock_Due();
  void Start_Broadcast(Broadcast kind);
  bool Send_Display(const Display_Frame& frame);
  bool Read_Answer();
  void Check_Channel_Failure(uint8_t board);

  uint8_t clock_board_ = 0;
  uint16_t shown_minute_ = 99;
  Broadcast broadcast_ = Broadcast::On;
  uint8_t brightness_ = 50;
  // The clock: its text frame, then its colour frame.
  Display_Frame clock_frame_{};
  bool clock_colour_step_ = false;
};

}  // namespace conc
