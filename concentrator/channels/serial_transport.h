#pragma once
// The serial line of a channel thread: the open loop with the "Start "
// greeting and the time-out tables, sends with RTS keying and the FF FF
// suffix on half-duplex radio lines, receives under the port time-outs,
// line events and error clearing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/channels/channel_transport.h"
#include "concentrator/channels/thread_class.h"
#include "platform/serial_line.h"

namespace conc {

class Channel_Thread;

// A UART hands received bytes over at its FIFO trigger (8 characters on a
// 16550) or, for the rest of a frame, 4 character times after the last one
// came: up to 11 character times pass between two hand-overs. The pause
// allowed between bytes is never shorter than this many characters.
inline constexpr uint32_t Read_Interval_Characters = 12;

// The shortest pause between received bytes, in ms, that does not cut an
// answer at these settings (0 when the speed is kept and so unknown).
uint32_t Min_Read_Interval_Ms(const platform::Serial_Settings& settings);

// The serial settings and time-outs of a channel from its speed index and
// parity. False when the speed index is outside 1..12: the port then keeps
// its own speed (Baud_Rate 0) and gets the time-outs of speed index 1.
bool Serial_Settings_For(uint8_t baud_index, uint8_t parity, uint8_t data_bits, bool modem,
                         platform::Serial_Settings& settings, platform::Serial_Timeouts& timeouts);

// What a COM port that cannot be opened is said with, after its device
// and the system's reason: the table row (`row`, "table Kanal row 2") and
// the Vnk.conf line that name the port and its device and, when the device
// is not there (`device_missing`), how to mend them. A device that is
// there but held or closed to the program's user needs no other number.
std::string Com_Port_Source(int port, std::string_view row, bool device_missing);
// Whether the error of an open (errno) says the device is not there.
bool Com_Device_Missing(int error);
// Said of a line that the thread keeps trying and so leaves hung for the
// supervision, while port_failure_causes_restart asks for the restart.
inline constexpr std::string_view Com_Port_Restart_Text =
    "; with port_failure_causes_restart = yes the supervision restarts the machine once it finds the line hung, "
    "within 2 minutes";

// The pause after the last byte left and before RTS drops, in ms.
// `rts_keyed`: the channel keys RTS itself (Rts_Handshake).
uint16_t Rts_Tail_Ms(uint16_t channel_delay, int16_t controller_version, Rts_Tail_Rule rule, bool rts_keyed = false);

// Whether a frame on a radio line gets the FF FF suffix: not after the
// frames of 102/103 controllers, unless `suffix_for_103`.
bool Needs_Radio_Suffix(bool radio_channel, int16_t controller_version, bool suffix_for_103);

class Serial_Transport final : public Channel_Transport {
 public:
  explicit Serial_Transport(Channel_Thread& thread) : thread_(thread) {}

  void Open() override;
  void Close() override;
  bool Is_Open() const override { return line_ != nullptr; }
  bool Send(std::span<const uint8_t> frame, uint8_t slot) override;
  Receive_Result Receive(std::span<uint8_t> into, uint8_t slot) override;
  void Wait_For_Comm_Event(uint8_t slot) override;
  void Purge(uint8_t flags) override;
  void Cancel() override;

  void Raise_Rts_Wait_Cts();
  void Drop_Rts_After_Send(uint8_t slot);
  void Clear_Comm_Errors() override;
  platform::Modem_Lines* Line_Controls() override { return line_ ? &line_->Lines() : nullptr; }
  void Comm_Error_Text(uint8_t slot);
  platform::Serial_Line* Line() { return line_.get(); }

 private:
  // Opens the port's device; nullptr, with the reason in open_error_, when
  // it cannot be opened.
  std::unique_ptr<platform::Serial_Line> Open_Device(platform::Open_Mode mode);
  // "COM port 1 (/dev/ttyUSB0)".
  std::string Port_Name() const;
  // Where the port's number and device are set, and how to mend them.
  std::string Port_Source() const;
  // What the line's loss does while it lasts.
  std::string Port_Failure_Outcome() const;
  void Mark_Port_Failure(bool with_log);
  // One failed round of the open loop; `marked` is kept across the rounds.
  void Port_Not_Opened(bool& marked);
  bool Apply_Comm_State(platform::Serial_Line& line);
  void Install(std::unique_ptr<platform::Serial_Line> line);
  void Drop_Rts();

  Channel_Thread& thread_;
  std::unique_ptr<platform::Serial_Line> line_;
  std::mutex line_mutex_;  // line_ swaps against Cancel from the stopping thread
  bool cancelled_ = false;
  bool rts_left_up_ = false;  // an acknowledge byte left RTS keyed
  bool rts_up_ = false;       // RTS raised by a send and not dropped yet
  // Why the last open failed (the system's error), and whether that was
  // said: once when the port first fails, once when it opens again.
  std::string open_error_;
  bool device_missing_ = false;  // the last open found no such device
  bool open_failure_said_ = false;
};

}  // namespace conc
