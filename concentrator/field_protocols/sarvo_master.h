#pragma once
// The Sarvo master thread of one lower channel (protocol 2, "sarvo"): a
// step machine that walks the channel's RTUs for status, analog values,
// counters and increments, reads their event memory, carries the
// operators' and the upper masters' commands (select and execute) and
// sets their clocks. Answers go through the handlers into the Sarvo image
// and the objects; the controllers' and the channel's states show on their
// status objects and Sarvo points.
//
// The program creates one per channel and owns it:
//   auto t = std::make_unique<comm_Svx_acq>(channel, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/field_protocols/sarvo_master_handlers.h"

namespace conc {

// The steps of the Sarvo master's pass; the log names a step by its number.
enum class Sarvo_Step : int32_t {
  Start = 0,                  // a round begins (the delay is not skipped)
  Round_Again = 1,            // a round begins, the delay skip kept
  Status_Poll = 2,            // status request of the next controller
  Status_Answer = 3,          // its answer
  Analog_Poll = 4,            // analog request (one group)
  Analog_Answer = 5,          // its answer
  Counter_Poll = 6,           // counter request
  Counter_Answer = 7,         // its answer
  Increment_Request = 8,      // increment request (or the peer's clock first)
  Increment_Answer = 9,       // its answer
  Peer_Answer = 10,           // the clock read that tells a concentrator from an RTU
  Select = 16,                // a command's select (or its one frame)
  Execute = 17,               // the execute of a two-frame command
  After_Command = 18,         // the command is over: its events, its follow-up
  Reset_Overflow = 21,        // the reset of the event overflow
  Followup_Status = 32,       // the commanded controller's status
  Followup_Status_Done = 33,  // then its analogs
  Followup_Analog = 34,       // its analog request
  Followup_Analog_Done = 35,  // then back
  Followup_End = 36,          // back to the step the command interrupted
  Clock_Start = 41,           // the clock setting: the seconds
  Clock_Year = 42,            // then year, month, day, hour and minute
  Clock_Month = 43,
  Clock_Day = 44,
  Clock_Hour = 45,
  Clock_Minute = 46,
  Clock_End = 47,             // the minute acknowledged: the setting is over
  Newest_Event = 51,          // event read: the newest event
  Event_Answer = 52,          // its answer
  Older_Event = 54,           // event read: the next older event
  After_Status = 102,         // after a status poll: clock setting or events due
  After_Status_Events = 103,  // then the analog poll after a wrap, else over
  Nothing_To_Poll = 111,      // no controller to poll: the pass must not spin
  After_Analog_Cycle = 112,   // an analog cycle without counters: its events
};

constexpr int32_t Step_Number(Sarvo_Step step) { return static_cast<int32_t>(step); }

class comm_Svx_acq final : public Channel_Thread {
 public:
  comm_Svx_acq(uint8_t channel, Channel_Thread_Services services);
  ~comm_Svx_acq() override;

  // ---- the pass and its parts, public for the tests that drive a thread
  // that is not started.
  void Run_Pass();
  int32_t Step() const { return Step_Number(step_); }
  void Set_Step(Sarvo_Step step) { step_ = step; }
  const sarvo::Rtu_Kind_Setup& Setup(uint8_t k) const { return setup_[k]; }
  uint8_t Confirmations(uint8_t k) const { return options_[k].Confirmations; }
  uint8_t Failures(uint8_t k) const { return fails_[k]; }
  void Check_Channel_Failure(uint8_t k, bool at_once);
  void Controller_Good(uint8_t k);

 protected:
  void Main_Loop() override;
  void Reset_Protocol_State(bool keep) override;
  void Channel_Terminated() override;

 private:
  TControllerRec& Ctl(uint8_t k) { return Controller(k); }
  int32_t Kind(uint8_t k) const { return options_[k].Kind; }
  sarvo::Rtu Rtu_Of(uint8_t k);
  bool Speed_Above_1() const;

  // ---- exchanges
  bool Send(std::span<const uint8_t> frame, uint8_t k);
  bool Send_Request(uint8_t k, uint8_t command, uint8_t data);
  void Send_Acknowledge(uint8_t k);
  bool Read_Acknowledge(uint8_t k);
  // The answer of `length` bytes after a good acknowledge, into `into`.
  bool Read_Answer(uint8_t k, std::span<uint8_t> into, uint8_t command);

  // The next controller from `position` that `polled` accepts; false (and
  // position 0) after a second wrap without one.
  bool Advance(uint8_t& position, bool (comm_Svx_acq::*polled)(uint8_t) const, bool* wrapped);
  bool Has_Status(uint8_t k) const;
  bool Has_Counters(uint8_t k) const;
  // A good answer: the controller good and its objects' mark taken off;
  // a bad one: its objects marked and the failure counted.
  void Answer_Outcome(uint8_t k, bool good, sarvo::Answer_Kind kind, int group);

  // ---- steps
  // The step the pass is at, by its number.
  void Run_Step();
  void Start_Round();
  void Reset_Overflow();
  void Followup_Status();
  void Followup_Analog();
  void After_Status_Events();
  void Nothing_To_Poll();
  void Events_After_Analog_Cycle();
  void Take_Request();
  void Status_Poll();
  void Status_Answer();
  void Analog_Poll();
  void Analog_Answer();
  void Counter_Poll();
  void Counter_Answer();
  void Increment_Request();
  void Peer_Answer();
  void Increment_Answer();
  void After_Status();
  void After_Analog_Cycle();
  bool Start_Event_Read(uint8_t k, bool with_17, bool speed_condition, Sarvo_Step return_step);
  void Event_Request(uint8_t command);
  void Event_Answer();
  void Event_Read_Ends(bool store, bool all_but_last);
  void Select();
  void Two_Frame_Execute();
  // The station acknowledged the select (the command confirmed) or the
  // execute (carried out); nothing when it did not.
  void Select_Acknowledged(bool acknowledged);
  void Execute_Acknowledged(bool acknowledged);
  void After_Command();
  void Clock_Start();
  void Clock_Step();
  void Standby_Pass();

  std::array<sarvo::Rtu_Kind_Setup, Max_Controllers + 1> setup_{};
  std::array<sarvo::Kind_Options, Max_Controllers + 1> options_{};
  std::array<uint8_t, Max_Controllers + 1> fails_{};
  std::array<uint8_t, Max_Controllers + 1> analog_cycles_{};
  std::array<uint8_t, Max_Controllers + 1> events_read_{};
  std::array<uint8_t, Max_Controllers + 1> clock_retries_{};
  // What answers at a station: an RTU, or another concentrator's Sarvo
  // slave (which alone answers the clock read, and sends its increment
  // counts less significant byte first). Asked before the first increment
  // read of a station in contact, a few times at most.
  enum class Peer : uint8_t { Unknown, Rtu, Concentrator };
  std::array<Peer, Max_Controllers + 1> peer_{};
  std::array<uint8_t, Max_Controllers + 1> peer_probes_{};
  std::array<uint8_t, sarvo::Max_Answer_Length + 2> answer_{};
  bool grace_ = false;
  bool restart_ = false;
  bool wrapped_ = false;
  bool followup_ = false;
  bool skip_delay_ = false;
  bool ack_good_ = false;
  bool was_standby_ = false;
  bool clock_tried_ = false;  // the clock of this status poll's controller was tried
  Sarvo_Step step_ = Sarvo_Step::Start;
  Sarvo_Step command_return_ = Sarvo_Step::Start;
  Sarvo_Step return_step_ = Sarvo_Step::Start;
  Sarvo_Step resume_step_ = Sarvo_Step::Newest_Event;
  uint8_t status_pos_ = 0;
  uint8_t analog_pos_ = 0;
  uint8_t counter_pos_ = 0;
  uint8_t k_ = 0;
  uint8_t group_counter_ = 0;
  uint8_t group_count_ = 0;
  uint8_t counter_command_ = sarvo::Cmd_Counters_1;
  // Event read.
  bool event_running_ = false;
  uint8_t event_k_ = 0;
  std::vector<std::array<uint8_t, 10>> events_;  // newest first, as read
  uint8_t previous_sequence_ = 255;
  uint8_t visit_answers_ = 0;
  uint8_t event_failures_ = 0;
  // Command.
  uint8_t command_k_ = 0;
  uint8_t command_value_ = 0;
  int16_t command_ticket_ = 0;  // the command's answer slot
  // How the command ends, as far as its station has acknowledged it.
  int16_t command_result_ = Command_Failed;
  // Clock.
  uint8_t clock_k_ = 0;
  platform::TSystemTime clock_time_{};
  uint8_t clock_second_ = 0;
};

}  // namespace conc
