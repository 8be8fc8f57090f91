#pragma once
// The Sarvo slave of one upper channel (protocol 2, "sarvo"): an upper
// Sarvo master polls the concentrator as if it were RTUs at Sarvo
// addresses 1..48. Sarvo_Slave_Server builds the answers out of the Sarvo
// image (status, analog values, counters, increments, events, the clock)
// and carries selects, executes and clock settings down to the lower
// channels and the PC clock; comm_Svx_retr is the thread on the line:
// listen, acknowledge, answer, await the master's acknowledge, and hear
// the answers of other stations through.
//
// The program creates one thread per upper channel and owns it:
//   auto t = std::make_unique<comm_Svx_retr>(upper, services);
//   t->Start();  ...  t.reset();              // stops and joins

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/paced_log_lines.h"
#include "platform/clock.h"

namespace conc {

class Sarvo_Slave_Server {
 public:
  // Log lines (the thread's log call): refusals and rejected clock parts.
  using Log_Call = std::function<void(std::string_view, int32_t, int32_t)>;
  Sarvo_Slave_Server(uint8_t upper, Log_Call log);
  ~Sarvo_Slave_Server();
  Sarvo_Slave_Server(const Sarvo_Slave_Server&) = delete;
  Sarvo_Slave_Server& operator=(const Sarvo_Slave_Server&) = delete;

  // The station address a request is for (wire address + 1), and whether
  // this concentrator serves it: 1..48 and in use.
  static int32_t Address_Of(std::span<const uint8_t> request) { return request.empty() ? 0 : request[0] + 1; }
  static bool Serves(int32_t address);

  // The answer to a request of a served address, written into `answer`;
  // its length, 0 for none (only the acknowledge).
  size_t Handle_Request(std::span<const uint8_t, 4> request, std::span<uint8_t> answer);
  // A request of a served address has come and is acknowledged before it
  // is handled: a clock part in it came at this instant, however long the
  // acknowledge takes to go out.
  void Request_Arrived();
  // The master acknowledged the last answer.
  void Acknowledged();
  // The new-event counts of every address back to 0 (the channel's start).
  void Clear_New_Event_Counts();
  // Ends this channel's clock settings that wait for their other half,
  // but that of address `except`: a time of day that came alone is set
  // alone, as of the instant it came, and so is a date that cannot be a
  // day wrong at the PC's time of day; a date that could be is held for
  // its time, however late it comes. The master has moved on to another
  // request.
  void End_Clock_Settings(int32_t except = 0);
  // The master is silent: ends the settings whose half has waited `wait`
  // or longer since it became whole, as above. A master that missed an
  // acknowledge pauses before it sends the part again, and its setting
  // goes on.
  void End_Overdue_Clock_Settings(std::chrono::milliseconds wait);
  // One log line for each command given to a lower controller that has
  // ended since the last call, naming it and how it ended.
  void Tell_Ended_Commands();
  // Where those lines go; without one, to the log call of the lines.
  void Set_Command_End_Log(Log_Call log) { command_end_log_ = std::move(log); }
  // The thread ends in order (a stop, a reconfiguration): one line for
  // each command still open, with what is known of it
  // (Known_End_At_Stop), one no thread took withdrawn so that it never
  // goes out. Nothing goes to the master: the link has no word for it.
  // The lines are returned for the thread to write; the answer slots are
  // freed.
  std::vector<std::string> Close_Commands_At_Stop();

 private:
  struct Request;
  struct Answer_Data;
  // What a request does, by its command (Handle_Request's table): an
  // order is carried out and answers nothing, a read builds its answer
  // into `out`. False when no answer goes.
  bool Reset_Overflow(const Request& r, Answer_Data& out);
  bool Execute_Selected(const Request& r, Answer_Data& out);
  bool Clock_Part(const Request& r, Answer_Data& out);
  bool Answer_Event(const Request& r, Answer_Data& out);
  bool Answer_Counters(const Request& r, Answer_Data& out);
  bool Answer_Analog_Bytes(const Request& r, Answer_Data& out);
  bool Answer_Analog_Words(const Request& r, Answer_Data& out);
  bool Answer_Increments(const Request& r, Answer_Data& out);
  bool Answer_Status(const Request& r, Answer_Data& out);
  bool Answer_Select(const Request& r, Answer_Data& out);
  bool Answer_Clock(const Request& r, Answer_Data& out);

  // A half of a clock setting (the date or the time of day) once its
  // three parts came, waiting for the other half: its parts as they were
  // then (a part of the next setting may come before the other half), and
  // when it became whole, on the monotonic clock and on the PC's, so that
  // it is set as of that instant however long it waited, and the two
  // halves are joined by the time between them.
  struct Clock_Half {
    bool Whole = false;
    std::array<uint8_t, 3> Parts{};  // year, month, day or hour, minute, second, BCD
    std::chrono::steady_clock::time_point At{};
    platform::TSystemTime Pc_At{};
  };
  // This channel's master's clock setting at one address, as its parts
  // come. Each upper channel has its own: a master's parts never mix with
  // another's, and another master's requests neither end nor reset it.
  struct Clock_Assembly {
    std::array<uint8_t, 6> Parts{};  // year, month, day, hour, minute, second as sent, BCD
    uint8_t Half_Parts = 0;          // bit i: part i came towards a half not yet whole
    uint8_t Came = 0;                // bit i: part i came since the last reset
    Clock_Half Date;
    Clock_Half Time;
  };
  struct Clock_Setting;
  // When the request being handled came, on the PC's clock and the
  // monotonic one.
  struct Arrival {
    platform::TSystemTime Pc{};
    std::chrono::steady_clock::time_point Steady{};
  };
  std::optional<Arrival> arrived_;  // noted by Request_Arrived, taken by Handle_Request
  Arrival handled_;                 // the request being handled
  // The whole halves of an address's setting, taken.
  static Clock_Setting Take_Whole_Halves(Clock_Assembly& c);
  // Sets what an address's setting has whole, its other half no longer
  // awaited: a time of day alone, a date alone only where it cannot be a
  // day wrong (Date_Alone_Is_Sure); a date that could be waits on for its
  // time.
  void Settle_Clock(int32_t a);
  void Reset_Clock_Parts(int32_t a);
  void Set_Clock(int32_t a, const Clock_Setting& s);
  void Mark_Clock_Setting(int32_t a);
  bool Select_Target_Free(int32_t a, uint8_t selected);
  void Execute(int32_t a, uint8_t selected);
  int32_t Command_Object(int32_t a, uint8_t n) const;
  bool Lower_Controller_Free(const TObjectRec& o, TControllerPlace* place) const;
  // Gives a command to a lower controller, told in the log when refused.
  void Hand_Over(int32_t a, uint8_t n, TChannelRec& ch, TControllerRec& ctl, TControllerCommand command, int channel,
                 int slot);
  // "Sarvo Up command at address 5, point 7 from channel 2 to channel 3,
  // station 21, object 4321: refused, <why>".
  void Log_Refusal(int32_t a, uint8_t n, int channel, int slot, int32_t object_id, std::string_view why) const;
  void Take_Control(bool take);
  void Log(std::string_view text, int32_t a, int32_t b) const {
    if (log_) log_(text, a, b);
  }
  TUpperChannelRec& Record() const { return Upper_Channels[upper_]; }
  int32_t Kind() const { return Record().Prot_Ver; }

  uint8_t upper_;
  Log_Call log_;
  Log_Call command_end_log_;
  // The commands given to lower controllers whose end is still to be told.
  struct Open_Command {
    int16_t Ticket = 0;
    int32_t Address = 0;
    uint8_t Point = 0;
    int Channel = 0;
    int Slot = 0;
    int32_t Object_Id = 0;
    std::chrono::steady_clock::time_point Given{};  // for its answer's deadline
  };
  std::vector<Open_Command> open_commands_;
  // "Sarvo Up command at address 5, point 7 from channel 2 to channel 3,
  // station 21, object 4321: carried out".
  std::string Command_Line(const Open_Command& c, const TKnownEnd& end) const;
  std::array<uint16_t, Sarvo_Address_Count + 1> read_pointer_{};
  std::array<int32_t, Sarvo_Address_Count + 1> noted_count_{};
  int32_t last_address_ = 0;
  uint8_t last_command_ = 0;
  std::array<Clock_Assembly, Sarvo_Address_Count + 1> clock_{};
  // The clock part of the request before this one, while no other request
  // came between: the master sends a part whose acknowledge it missed
  // again unchanged, and that repeat changes nothing.
  struct Previous_Part {
    int32_t Address = 0;  // 0: the previous request was no clock part
    uint8_t Command = 0;
    uint8_t Data = 0;
  };
  Previous_Part previous_part_{};
};

// Receive failures that make about 8 s of silence at a speed index (4-byte
// reads); 8 when the speed's read time-outs are both 0.
uint32_t Sarvo_Slave_Failure_Limit(uint8_t baud_index);

// How long a whole date or time of day waits through the master's silence
// for the other half of its setting, at a speed index. A Sarvo master
// sends the parts one by one, each awaiting its acknowledge; after a bad
// one it waits 400 ms and sends the part again, three times at most. After
// a half is whole four parts may still come (its last one again, whose
// acknowledge the master missed, and the other half's three), each after
// as many retries, each retry after a read's time-out.
std::chrono::milliseconds Sarvo_Clock_Half_Wait(uint8_t baud_index);

class comm_Svx_retr final : public Channel_Thread {
 public:
  comm_Svx_retr(uint8_t upper, Channel_Thread_Services services);
  ~comm_Svx_retr() override;

  uint8_t Upper() const { return upper_; }

 protected:
  void Main_Loop() override;
  void Channel_Terminated() override;

 private:
  void Init_Upper_Channel();
  bool Receive_Request(std::span<uint8_t, 4> into);
  void Listen_Through(std::span<const uint8_t, 4> request);
  void Upper_Good();
  void Failed_Receive();
  void Log_Line(std::string_view text, int32_t a, int32_t b);
  TUpperChannelRec& Record() { return Upper_Channels[upper_]; }

  uint8_t upper_;
  // The lines of how its commands ended, written by the thread at its pace.
  Paced_Log_Lines command_ends_;
  Sarvo_Slave_Server server_;
  uint8_t state_ = State_Not_Yet_In_Contact;
  uint32_t failed_ = 0;
  uint32_t limit_ = 8;
};

}  // namespace conc
