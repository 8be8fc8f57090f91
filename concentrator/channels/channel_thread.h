#pragma once
// The frame shared by the channel threads (IEC master, meter readout and
// the other classes that reuse the transport, the display boards and the
// dial-out line on their port records): the owned worker thread,
// the work state of the channel it serves, logging through the GUI thread,
// the channel reset, the poll order, the frame trace, and the dispatch of
// open, send and receive to the channel's transport.
//
// The creator owns the object: Start() runs the thread, Stop() (or the
// destructor) asks it to stop and joins it. Every pause inside the thread
// is Wait(), which returns at once on a stop request; a running read or
// write on the line is cancelled too. A derived class calls Stop() in its
// own destructor, so that its Main_Loop never runs on a half-destroyed
// object. Execute runs Main_Loop and then Channel_Terminated; a loop does
// not call Channel_Terminated itself.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "concentrator/channels/channel_transport.h"
#include "concentrator/channels/poll_schedule.h"
#include "concentrator/channels/slot_work.h"
#include "concentrator/channels/thread_class.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_store.h"
#include "platform/gui_invoker.h"
#include "platform/interruptible_wait.h"
#include "platform/serial_line.h"

namespace conc {

class Channel_Thread;

// The status services of the image that a port failure and a channel reset
// use (Sarvo status points and status objects). The image services provide
// the production implementation; tests record the calls.
class Status_Marks {
 public:
  virtual ~Status_Marks() = default;
  virtual void Set_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) = 0;
  virtual void Clear_Sarvo_Point(uint8_t sarvo_address, uint8_t point, bool log) = 0;
  virtual void Set_Status_Object(int32_t object_id, uint8_t value) = 0;
};

struct Channel_Thread_Services {
  platform::Gui_Invoker* Gui = nullptr;    // required
  Status_Marks* Marks = nullptr;           // required
  // Where the thread's decoded values go; nullptr: the process image's
  // value store. Decoder tests record them here.
  Value_Sink* Values = nullptr;
  // Opens the serial device of a port; tests attach fake modem lines here.
  std::function<std::unique_ptr<platform::Serial_Line>(const std::string& path, platform::Open_Mode mode)>
      Open_Line = [](const std::string& path, platform::Open_Mode mode) {
        return platform::Open_Serial_Line(path, mode);
      };
  // Creates the network links (TCP, GPRS, IEC 104); nullptr when the kind
  // is not available in this build.
  std::function<std::unique_ptr<Channel_Transport>(Transport_Kind, Channel_Thread&)> Make_Transport;
  // Runs in the GUI thread with each trace line while the trace view is on.
  std::function<void(const std::string&)> Trace_View;
  // Every pause of the thread is multiplied by this (tests shorten them).
  double Wait_Scale = 1.0;
  // Runs in the thread before each of its pauses, with the unscaled length
  // (tests follow what the thread waits for).
  std::function<void(std::chrono::milliseconds)> Wait_Observer;
};

// The line of a thread that owns a port record (a display board, the
// dial-out line) instead of a lower channel. The configuration fields are
// copied when the thread is made (they change only while no thread runs);
// In_Use and Alive_Check are the record's own bytes.
struct Port_Record_View {
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;
  uint8_t Radio = 0;
  uint16_t Delay = 0;
  uint8_t Report_Channel = 0;  // the Channels row whose status point and object report the line
  uint8_t Upper_Channel = 0;   // an upper channel's line: its Upper_Channels row (Ylem_kanal row)
  uint8_t Gate_Owner = 0;      // its owner id of Write_Pause
  Shared<uint8_t>* In_Use = nullptr;
  Shared<uint8_t>* Alive_Check = nullptr;
};
// Board_Ports[1] (mimic) or [2] (numeric), reported on the record's row.
Port_Record_View Board_Port_View(uint8_t board);
// Dial_Out_Port, reported on row `report_channel`.
Port_Record_View Dial_Out_Port_View(uint8_t report_channel);
// Upper channel `upper` (1..20): its line, its supervision byte, and
// `running` as the flag the thread clears at its end. Its Write_Pause
// owner is 100 + upper, never a lower channel's number.
Port_Record_View Upper_Port_View(uint8_t upper, Shared<uint8_t>* running);

// The settings a serial line is opened and keyed with.
struct Line_Settings {
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;
  uint8_t Radio = 0;
  uint16_t Delay = 0;
};

// The most a drain of the receiver takes before the thread goes on: a
// line that chatters without a pause must not hold it.
// A channel as the log names it: its number and comment, "channel 2
// (Substation B)". A comment that only switches the frame trace on names
// nothing.
std::string Channel_Name(const TChannelRec& ch);

inline constexpr size_t Drain_Max_Bytes = 512;
inline constexpr std::chrono::milliseconds Drain_Max_Time{1000};

class Channel_Thread {
 public:
  Channel_Thread(Thread_Class thread_class, uint8_t channel, uint8_t modem, Channel_Thread_Services services);
  // A thread on a port record; Channel() is the row that reports its line.
  Channel_Thread(Thread_Class thread_class, const Port_Record_View& port, Channel_Thread_Services services);
  virtual ~Channel_Thread();
  Channel_Thread(const Channel_Thread&) = delete;
  Channel_Thread& operator=(const Channel_Thread&) = delete;

  // ---- life
  void Start();
  // Asks the thread to stop and joins it; safe to call more than once.
  void Stop();
  // Asks the thread to stop (a running read or write on its line is
  // cancelled), without waiting for it.
  void Request_Stop() { stop_.request_stop(); }
  // Its run has ended (or never began).
  bool Ended() const { return !thread_.joinable() || run_ended_.load(std::memory_order_acquire); }
  // Started, not asked to stop, and its run has not ended on its own.
  bool Running() const;
  bool Terminated() const { return stop_.stop_requested(); }
  std::stop_token Stop_Token() const { return stop_.get_token(); }

  // ---- frame services for the protocol loops
  const Thread_Class_Parameters& Class_Parameters() const { return params_; }
  Thread_Class Class() const { return class_; }
  uint8_t Home_Channel() const { return home_channel_; }
  uint8_t Partner_Channel() const { return partner_channel_; }
  uint8_t Current_Channel() const { return current_channel_; }
  void Set_Current_Channel(uint8_t channel) { current_channel_ = channel; }
  TChannelRec& Channel() { return Channels[current_channel_]; }
  TControllerRec& Controller(uint8_t slot) { return Channel().Controllers[slot]; }
  uint8_t Is_Modem_Thread() const { return modem_; }
  // The line's settings: the channel's, or the port record's.
  Line_Settings Line() const;
  bool Has_Port_Record() const { return port_record_.Alive_Check != nullptr; }
  const Port_Record_View& Port_Record() const { return port_record_; }
  // Who this thread is to Write_Pause.
  uint8_t Gate_Owner() const { return Has_Port_Record() ? port_record_.Gate_Owner : home_channel_; }
  // The supervision byte the thread clears while it works.
  Shared<uint8_t>& Alive_Check() {
    return Has_Port_Record() ? *port_record_.Alive_Check : Channels[home_channel_].Alive_Check;
  }
  // The protocol version the line rules of a frame of `slot` follow (0 on
  // a port record, which has no controllers).
  int16_t Slot_Version(uint8_t slot);

  // Logs through the GUI thread, unless the thread is stopping or the
  // class writes no log lines.
  void Log(std::string_view text, int32_t a, int32_t b);
  // The same with the line named after it in words: "<text>; channel 2
  // (Substation B), COM port 7" (Line_Words).
  void Log(std::string_view text);
  // The line the thread serves, as the log names it: the current channel
  // (Channel_Name) and its COM port, its station's address and port, or
  // its GPRS modem; a port record's COM port.
  std::string Line_Words();
  // A line every class writes, whatever its rules say of its other lines
  // (a station lost or back): in their order where they go through the
  // GUI thread, at once where they do not or none are written.
  void Log_Always(std::string_view text);
  // A line the engineer must see whatever the log level and the class's
  // log rules (a port that cannot be opened): the log and stderr. Written
  // at once from this thread (the log serialises its writers), named by
  // the line it concerns: "Channel 3", the port record's row, or "Upper
  // channel 2".
  void Report(std::string_view text);
  // A port that cannot be opened loses every station of the line: the
  // transport says each lost once (false: said already), and the
  // protocol says it back at its first answer (Take_Port_Lost_Said), as
  // a station lost by its own silence is. Cleared by the asking.
  bool Note_Port_Lost(uint8_t slot);
  bool Take_Port_Lost_Said(uint8_t slot);
  // Pauses `d` (scaled); false when the thread is asked to stop.
  bool Wait(std::chrono::milliseconds d);
  // A pause or time-out of the thread as Wait scales it.
  std::chrono::milliseconds Scaled(std::chrono::milliseconds d) const;
  // The pause of a serial send while another thread re-opens its port
  // (Write_Pause), as the thread's class rules say: none, as long as the
  // re-open runs, or a bounded one, after which the gate is taken from a
  // re-open taken to hang. False when the thread is asked to stop.
  bool Wait_While_Ports_Reopen();
  // Ends the current or next Wait early (the transport's signal).
  void Signal() { delay_.Signal(); }

  void Init_Channel(bool keep);
  // Reduces each controller's Prot_Ver to its version, keeping the repeat
  // and no-FCB/FCV options in the slots (IEC master only).
  void Decode_Controller_Options();
  uint8_t First_Used_Controller() const { return conc::First_Used_Controller(Channels[current_channel_]); }
  uint8_t Next_Controller_To_Poll(uint8_t current);
  bool Is_Poll_Due(uint8_t slot);
  // Traces one frame when the controller's comment asks for it.
  void Dump_Frame(std::span<const uint8_t> data, char direction, uint8_t slot);

  // ---- transport
  void Open_Port();
  bool Reopen_Port();
  void Close_Port();
  bool Send_Frame(std::span<const uint8_t> frame, uint8_t slot);
  Receive_Result Receive_Frame(std::span<uint8_t> into, uint8_t slot);
  void Wait_For_Comm_Event(uint8_t slot);
  void Purge(uint8_t flags);
  // Reads and drops what the receiver holds, a byte at a time until a read
  // brings none, at most Drain_Max_Bytes or Drain_Max_Time, and not beyond
  // a stop request. Returns the bytes dropped.
  size_t Drain_Input();
  // After an unanswered frame: the break and the line errors cleared,
  // both buffers emptied.
  void Clear_Line_Errors();
  // The modem lines of the open serial line; nullptr while none is open.
  platform::Modem_Lines* Line_Controls();
  // A failed exchange of `slot` (no, garbled or foreign answer). The frame
  // counts it in the slot; the failure supervision of a protocol loop
  // overrides this to mark controllers and channels.
  virtual void Exchange_Failed(uint8_t slot);
  // One more 50 ms round of a GPRS receive spent waiting on `slot`: the
  // protocol counts it against the confirmations it waits for.
  virtual void Count_Request_Waits(uint8_t /*slot*/) {}
  Channel_Transport* Serial() { return transports_[static_cast<size_t>(Transport_Kind::Serial)].get(); }
  Channel_Transport* Transport(Transport_Kind kind) { return transports_[static_cast<size_t>(kind)].get(); }
  const Channel_Thread_Services& Services() const { return services_; }
  // The thread's decoded values on their way to its value sink.
  Value_Batch& Values() { return values_; }

  // ---- work state (owned by the thread)
  uint8_t Current_Controller = 0;
  uint8_t Port_Open = 0;
  uint8_t Reopening = 0;  // the port is being re-opened: controller states are kept
  uint8_t Cot_Length = 1;
  uint16_t Port_Number = 0;
  uint32_t Reopen_Failures = 0;  // consecutive re-open requests
  uint32_t Reopen_Total = 0;
  uint32_t Failed_Exchanges = 0;  // since the thread started
  Slot_Table Slots{};
  std::array<std::array<uint8_t, Frame_Buffer_Size>, Max_Controllers + 1> Send_Buffers{};
  std::array<uint8_t, Frame_Buffer_Size> Receive_Buffer{};
  std::array<platform::TSystemTime, Max_Controllers + 1> Slot_Dates{};

 protected:
  // ---- hooks of the protocol loops
  // The loop itself; runs until Terminated().
  virtual void Main_Loop() = 0;
  // The end of the thread: closes the port, and an IEC master logs its
  // end (log level 2 and above).
  virtual void Channel_Terminated();
  // Before the first open (the failure supervision clears its flag here).
  virtual void Before_Open() {}
  // The protocol's own per-channel and per-slot flags, at Init_Channel.
  virtual void Reset_Protocol_State(bool /*keep*/) {}
  // The modem start-up after a serial open on a modem thread.
  virtual void Modem_Start_Up() {}
  // Reopen_Port goes ahead only when this holds: by default every in-use
  // controller of the channel has failed.
  virtual bool Every_Device_Failed();
  // The line Reopen_Port writes (log level 3 and above).
  virtual std::string_view Reopen_Log_Text() const { return "Port opened anew after every station failed"; }

 private:
  void Execute(std::stop_token stop);
  void Open_Port_Record();
  Transport_Kind Kind_For_Frame(uint8_t slot);
  Channel_Transport* Make(Transport_Kind kind);

  Thread_Class class_;
  const Thread_Class_Parameters& params_;
  uint8_t home_channel_;
  uint8_t partner_channel_;
  uint8_t current_channel_;
  uint8_t modem_;
  Channel_Thread_Services services_;
  Value_Batch values_;
  Port_Record_View port_record_;
  platform::Interruptible_Delay delay_;
  std::stop_source stop_;
  std::atomic<bool> run_ended_{false};
  std::array<std::unique_ptr<Channel_Transport>, 5> transports_{};
  std::array<bool, Max_Controllers + 1> port_lost_said_{};  // the thread's own
  std::mutex transports_mutex_;  // the stop callback cancels while the thread swaps transports
  std::jthread thread_;
};

}  // namespace conc
