#pragma once
// The thread of one IEC upper channel (class comm_IEC_retr). On a serial
// port it is the IEC 101 slave of its control centre: it reads each
// request, lets the session build the answer and sends it, and supervises
// the link (8 s without a valid request marks it failed, and a link that
// stays silent gets its port re-opened). While this concentrator is
// Standby the channel is mute.
//
// The creator owns the object: Start() runs the thread, Stop() (or the
// destructor) asks it to stop, cancels a running read or write and joins.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/comm_errors.h"
#include "concentrator/settings/paced_log_lines.h"
#include "concentrator/upper_channels/iec104_connection.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/interruptible_wait.h"
#include "platform/serial_line.h"

namespace conc {

struct Iec_Upper_Services {
  Status_Marks* Marks = nullptr;  // required
  std::function<std::unique_ptr<platform::Serial_Line>(const std::string& path, platform::Open_Mode mode)>
      Open_Line = [](const std::string& path, platform::Open_Mode mode) {
        return platform::Open_Serial_Line(path, mode);
      };
  // Log lines, written only while log_level is not 0 (the events a ring
  // overrun took at every level); the program posts them to the GUI
  // thread.
  std::function<void(std::string_view text, int32_t a, int32_t b)> Log;
  // The main window's general interrogation, for the control centre's
  // command on the interrogation object.
  std::function<void()> Gen_Interrogation;
  // The 104 server socket that binds control centres to 104 channels;
  // without it a 104 channel idles.
  Iec104_Server* Server = nullptr;
  // Every pause and read time-out of the thread is multiplied by this
  // (tests shorten them; the failure count stays that of the speed).
  double Wait_Scale = 1.0;
  // How long a 104 channel lets the event ring fill after a pass that sent
  // every change there was before it looks again (neither a change nor the
  // control centre's input ends it; a stop does).
  std::chrono::microseconds Event_Gather{500};
};

// Link states of the thread.
inline constexpr uint8_t Upper_Link_Unknown = 255;
inline constexpr uint8_t Upper_Link_Good = 0;
inline constexpr uint8_t Upper_Link_Failed = 1;

// The number of read failures that fit into 8 seconds at a speed index:
// each five-byte read waits 5 x multiplier + constant, at least 1 ms so
// that a table of zero time-outs gives a finite limit.
uint32_t Upper_Failure_Threshold(uint8_t baud_index);

// The steps of the IEC 101 slave's loop.
enum class Iec_Upper_Step : int32_t {
  Start = 0,          // a short pause, then the requests
  Send_Answer = 2,    // the answer to the request just served
  Serve_Request = 3,  // read and serve the control centre's next request
};

class comm_IEC_retr {
 public:
  comm_IEC_retr(uint8_t channel, Iec_Upper_Services services);
  ~comm_IEC_retr();
  comm_IEC_retr(const comm_IEC_retr&) = delete;
  comm_IEC_retr& operator=(const comm_IEC_retr&) = delete;

  void Start();
  // Asks the thread to stop and joins it.
  void Stop();
  // Asks the thread to stop, without waiting: a call on its line that
  // does not return holds neither the asker nor the line's lock.
  void Request_Stop();
  // Its run has ended (or never began).
  bool Ended() const { return !running_.load(); }
  // The orderly stop, once acquisition has ended: the thread goes on
  // until its control centre has what is queued for it (a 104 centre's
  // acknowledgements, at its own pace within t1, a serial master's next
  // poll), or no centre takes it here, or `by` has passed; what is left it
  // keeps in its group's store for the next start, says in the log what
  // went and what it kept, and ends. Returns at once.
  void Deliver_Then_Stop(std::chrono::steady_clock::time_point by);
  bool Running() const { return running_.load(); }
  uint8_t Link_State() const { return link_state_.load(); }
  // 1 serial IEC 101, 2 IEC 104, 0 nothing opened.
  uint8_t Transport_Mode() const { return mode_.load(); }

  // ---- the steps, public for a harness that drives a thread that is
  // not started.
  void Open_Port();
  void Close_Port();
  // Reads one request of the control centre from the serial line (the
  // frame's head, then the rest its length or link address calls for)
  // and answers it.
  void Serve_Request();

 private:
  void Execute(std::stop_token stop);
  // The orderly stop's steps: whether the control centre has what was
  // queued for it (or none takes it here, or the time is up), and what is
  // left into the group's store.
  bool Delivered();
  void Keep_Undelivered();
  // Each command of its control centre still open at the thread's end, in
  // the log with what is known of it.
  void Log_Commands_Left_Open();
  // This channel sends its group's data now: its 104 connection has data
  // transfer started and no other member took over, or its serial master
  // polls it.
  bool Sending() const;
  // Another member of the group does.
  bool Group_Member_Sends() const;
  Iec104_Kept_Asdus& Kept_Store();
  bool Reopen_Port();
  void Main_Loop();
  // One pass of the IEC 104 connection driver; the wait until the next.
  // Its steps, in order:
  std::chrono::milliseconds Serve_104();
  // The control centre's input of this pass, from the connection bound to
  // the channel now (a new one, or none, ends the old one's transfer).
  void Take_Input_104();
  // No control centre is bound: the channel is failed; the wait.
  std::chrono::milliseconds Without_Client();
  // The input's frames served: its ASDUs answered, a STARTDT taking the
  // group over, a STOPDT ending the transfer. `suppressed`: another
  // member of the group sends. False when the connection was closed.
  bool Receive_104(bool& suppressed);
  void Take_Over_Group();
  // The session's answer, if any, to the queue of answers to send.
  void Take_Answer();
  // The answers built, then each next answer of the session, while the
  // window lets them go; false when a send failed and the connection was
  // closed. Notes how the pass ended.
  bool Send_Answers_And_Events();
  // Until the connection's next deadline, at most the poll.
  std::chrono::milliseconds Next_104_Wait() const;
  void Close_104_Client(std::string_view text);
  // A 104 channel sends while its connection has data transfer started,
  // no other member of its group took over and this concentrator is
  // Active. Only then does it watch the event ring: a channel without a
  // control centre is not woken by every store. Starting watches before
  // the pass reads the ring, so that nothing stored meanwhile waits;
  // stopping hands back what an overrun left to send (Hand_Back_Lost).
  void Start_Sending();
  void Stop_Sending();
  bool Send_104(std::span<const uint8_t> frame);
  bool Read_Exactly(std::span<uint8_t> into);
  bool Send_Frame(std::span<const uint8_t> frame);
  void Check_Channel_Failure();
  void Update_Controller_State();
  void Init_Channel(bool reopening);
  void Make_Session(Upper_Transport transport);
  void Purge(uint8_t flags);
  void Channel_Terminated();
  bool Wait(std::chrono::milliseconds d);
  std::chrono::milliseconds Scaled(std::chrono::milliseconds d) const;  // by Wait_Scale
  void Log(std::string_view text, int32_t a, int32_t b);
  // The line with the upper channel named after it: "<text>; upper channel 2".
  std::string Of_Channel(std::string_view text) const;
  TUpperChannelRec& Record() { return Upper_Channels[channel_]; }

  uint8_t channel_;
  Iec_Upper_Services services_;
  std::unique_ptr<IecUpperSession> session_;
  std::unique_ptr<Iec104_Connection> link104_;
  platform::Tcp_Connection_Id client_ = 0;  // the bound 104 connection
  std::vector<uint8_t> input104_;
  std::deque<Outgoing_Asdu> answers104_;  // ASDUs built, waiting for the window
  std::unique_ptr<platform::Serial_Line> line_;
  Comm_Error_Ring comm_errors_;  // the line's errors, kept for the engineer
  std::mutex line_mutex_;  // line_ swaps against the cancel of a stop
  std::atomic<bool> cancelled_{false};
  std::atomic<uint8_t> mode_{0};
  std::atomic<uint8_t> link_state_{Upper_Link_Unknown};
  std::atomic<bool> running_{false};
  bool usable_ = false;
  bool open_failure_said_ = false;  // the port that cannot be opened was said, until it opens
  bool reopened_ = false;
  bool reopening_ = false;
  bool was_active_ = true;
  bool watching_ = false;  // the 104 channel is a watcher of the event ring
  // The orderly stop: asked for, its end (the steady clock's count), and
  // what the control centre had acknowledged when it began.
  std::atomic<bool> delivering_{false};
  std::atomic<std::chrono::steady_clock::rep> deliver_by_{0};
  bool delivery_begun_ = false;
  uint64_t acknowledged_before_ = 0;
  uint64_t acknowledged_objects_before_ = 0;
  // The group's store where no 104 server keeps one.
  Iec104_Kept_Asdus own_kept_;
  // The lines of how its commands ended, written by the thread at its pace.
  Paced_Log_Lines command_ends_;
  uint32_t failed_exchanges_ = 0;
  uint32_t threshold_ = 1;
  uint32_t reopen_count_ = 0;
  Iec_Upper_Step step_ = Iec_Upper_Step::Start;
  platform::Interruptible_Delay delay_;
  platform::Interruptible_Delay gather_delay_;  // nobody signals it: only a stop ends its wait
  platform::Interruptible_Delay input_delay_;   // the control centre's input only
  // How the last pass of a 104 channel ended.
  enum class Pass_End : uint8_t {
    Nothing_Sent,
    Sent_All,     // every change there was
    Window_Full,  // changes left for the control centre's acknowledgements
  };
  Pass_End pass_end_ = Pass_End::Nothing_Sent;
  std::stop_source stop_;
  std::jthread thread_;
};

}  // namespace conc
