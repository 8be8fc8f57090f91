#include "concentrator/channels/serial_transport.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <string>
#include <vector>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/serial_port_names.h"

namespace conc {

std::unique_ptr<Channel_Transport> Make_Serial_Transport(Channel_Thread& thread) {
  return std::make_unique<Serial_Transport>(thread);
}

namespace {

using std::chrono::milliseconds;

}  // namespace

uint32_t Min_Read_Interval_Ms(const platform::Serial_Settings& settings) {
  if (settings.Baud_Rate == 0) return 0;
  const uint32_t bits = 1u + settings.Data_Bits + (settings.Parity_Mode != platform::Parity::None ? 1u : 0u) + 1u;
  return (Read_Interval_Characters * bits * 1000u + settings.Baud_Rate - 1) / settings.Baud_Rate;
}

bool Serial_Settings_For(uint8_t baud_index, uint8_t parity, uint8_t data_bits, bool modem,
                         platform::Serial_Settings& settings, platform::Serial_Timeouts& timeouts) {
  const bool known = baud_index >= 1 && baud_index <= Speed_Count;
  // An unknown speed keeps the port's own; the time-outs are then those of
  // the slowest speed, which cut no answer at any speed.
  const uint8_t row = known ? baud_index : 1;
  settings.Baud_Rate = known ? Baud_Table[baud_index] : 0;
  settings.Data_Bits = data_bits;
  settings.Parity_Mode = parity == 1 ? platform::Parity::Odd : parity == 2 ? platform::Parity::Even
                                                                            : platform::Parity::None;
  const TTimeoutTable& t = modem ? Modem_Timeouts_Table : Comm_Timeouts_Table;
  timeouts.Read_Interval = std::max<uint32_t>(t.Read_Interval[row], Min_Read_Interval_Ms(settings));
  timeouts.Read_Total_Multiplier = t.Read_Total_Multiplier[row];
  timeouts.Read_Total_Constant = t.Read_Total_Constant[row];
  timeouts.Write_Total_Multiplier = t.Write_Total_Multiplier[row];
  timeouts.Write_Total_Constant = t.Write_Total_Constant[row];
  return known;
}

uint16_t Rts_Tail_Ms(uint16_t channel_delay, int16_t version, Rts_Tail_Rule rule, bool rts_keyed) {
  if (rule == Rts_Tail_Rule::None) return 0;
  if (rule == Rts_Tail_Rule::Keyed_Register_Devices) {
    const bool register_device = version == 3 || version == 4 || version == 5 || version == 10 || version == 11 ||
                                 version == 12;
    return rts_keyed && register_device ? channel_delay : 0;
  }
  if (channel_delay != 0 || rule == Rts_Tail_Rule::Line_Delay) return channel_delay;
  if (rule == Rts_Tail_Rule::Meter_Versions) return version == 11 ? 1 : version == 12 ? 0 : 4;
  if (version == 10 || version == 102 || version == 103 || version == 12) return 0;
  return version == 11 ? 1 : 4;
}

bool Needs_Radio_Suffix(bool radio_channel, int16_t version, bool suffix_for_103) {
  return radio_channel && (suffix_for_103 || (version != 102 && version != 103));
}

std::unique_ptr<platform::Serial_Line> Serial_Transport::Open_Device(platform::Open_Mode mode) {
  errno = 0;
  auto line = thread_.Services().Open_Line(platform::Serial_Device_Path(thread_.Port_Number), mode);
  if (!line) open_error_ = errno != 0 ? std::generic_category().message(errno) : "not available";
  device_missing_ = !line && Com_Device_Missing(errno);
  return line;
}

std::string Serial_Transport::Port_Name() const {
  return "COM port " + std::to_string(thread_.Port_Number) + " (" + platform::Serial_Device_Path(thread_.Port_Number) +
         ")";
}

std::string Com_Port_Source(int port, std::string_view row, bool device_missing) {
  const std::string key = "com" + std::to_string(port);
  const std::string device = platform::Serial_Device_Path(port);
  const std::string named = "PORT " + std::to_string(port) + " of " + std::string(row) + " names the port, and ";
  if (platform::Serial_Port_Mapped(port))
    return named + "the line " + key + " = " + device + " of Vnk.conf its device" +
           (device_missing ? ": mend the one that is wrong" : "");
  return named + "Vnk.conf has no line " + key + ", so its device is " + device +
         (device_missing ? ": write the number of a port this machine has into PORT, or name its device in Vnk.conf (" +
                               key + " = /dev/ttyUSB0)"
                         : "");
}

bool Com_Device_Missing(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

std::string Serial_Transport::Port_Source() const {
  const Port_Record_View& record = thread_.Port_Record();
  const std::string row = !thread_.Has_Port_Record() ? "table Kanal row " + std::to_string(thread_.Home_Channel())
                          : record.Upper_Channel != 0 ? "table Ylem_kanal row " + std::to_string(record.Upper_Channel)
                                                      : "table Kanal row " + std::to_string(record.Report_Channel);
  return Com_Port_Source(thread_.Port_Number, row, device_missing_);
}

std::string Serial_Transport::Port_Failure_Outcome() const {
  const Thread_Class_Rules& rules = thread_.Class_Parameters().Rules;
  // A thread that keeps trying clears no alive flag meanwhile: the
  // supervision finds the line hung at its second minute tick.
  if (rules.Open_Retries && rules.Unopened_Port != Unopened_Port_Marks::Logged_Always &&
      Settings.port_failure_causes_restart)
    return std::string(Com_Port_Restart_Text);
  return {};
}

void Serial_Transport::Mark_Port_Failure(bool with_log) {
  if (with_log && Settings.log_level > 1) thread_.Log("Channel shown failed, its port cannot be opened");
  Status_Marks& marks = *thread_.Services().Marks;
  TChannelRec& ch = thread_.Channel();
  // Every slot, in use or not: a controller that is configured but idle
  // shows the port failure on its status object too.
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    TControllerRec& c = ch.Controllers[k];
    c.State = State_Port_Failure;
    marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, true);
    marks.Set_Status_Object(c.Status_Object, 1);
  }
  marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
  marks.Set_Status_Object(ch.Status_Object, 1);
}

void Serial_Transport::Port_Not_Opened(bool& marked) {
  // The port may stay away for long (an unplugged adapter): the other
  // channels must not pause their sends for this re-open meanwhile.
  Write_Pause.Give_Back(thread_.Gate_Owner());
  // Whatever the log level and the class's marks: a device that is not
  // there (a mistyped comN line, an unplugged adapter) is said with its
  // path and the system's error, once until it opens again.
  const Unopened_Port_Marks rule = thread_.Class_Parameters().Rules.Unopened_Port;
  if (!open_failure_said_) {
    thread_.Report(Port_Name() + " cannot be opened: " + open_error_ + "; " + Port_Source() +
                   Port_Failure_Outcome());
    open_failure_said_ = true;
    // A class that polls meanwhile fails its stations by their unanswered
    // requests, each said as it fails; the others poll nothing while the
    // port stays away.
    if (!thread_.Has_Port_Record() &&
        (thread_.Class_Parameters().Rules.Open_Retries || rule != Unopened_Port_Marks::None)) {
      const TChannelRec& ch = thread_.Channel();
      for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k)
        if (ch.Controllers[k].In_Use && thread_.Note_Port_Lost(k)) Log_Station_Lost(thread_, ch.Controllers[k]);
    }
  }
  if (rule == Unopened_Port_Marks::Logged_Always) {
    if (!marked) {
      thread_.Log("Channel shown failed, its port cannot be opened");
      Mark_Port_Failure(false);
    }
    marked = true;
    Channels[thread_.Home_Channel()].Alive_Check = 0;
    return;
  }
  if (Settings.port_failure_causes_restart || rule == Unopened_Port_Marks::None) return;
  // Marked once while the port stays away: the marks do not change from
  // one round to the next, and each round would write a Sarvo event and a
  // status-object change per controller, pushing the real events out of
  // the Sarvo rings and the value histories.
  const bool logged = rule == Unopened_Port_Marks::Logged;
  if (!marked) Mark_Port_Failure(logged);
  marked = true;
  if (logged) thread_.Alive_Check() = 0;
}

bool Serial_Transport::Apply_Comm_State(platform::Serial_Line& line) {
  const Line_Settings ch = thread_.Line();
  platform::Serial_Settings settings;
  platform::Serial_Timeouts timeouts;
  if (!Serial_Settings_For(ch.Baud_Index, ch.Parity, thread_.Class_Parameters().Data_Bits,
                           thread_.Is_Modem_Thread() != 0, settings, timeouts))
    thread_.Log("Speed (KIIRUS) not one of the known speeds: the port keeps the speed it has");
  // Raw mode and time-outs whatever the speed: a line left cooked would
  // change the frames' bytes, echo the device's answers back to it and
  // never end a read.
  const bool ok = line.Configure(settings);
  line.Set_Timeouts(timeouts);
  // RTS rises with the open; a class that keys it only around its own
  // sends takes it down before the line is used.
  if (thread_.Class_Parameters().Rules.Rts_Off_After_Setup) line.Lines().Set_Rts(false);
  thread_.Wait(milliseconds(100));
  return ok;
}

void Serial_Transport::Install(std::unique_ptr<platform::Serial_Line> line) {
  std::lock_guard lock(line_mutex_);
  line_ = std::move(line);
  rts_up_ = false;
  if (cancelled_ && line_) line_->Cancel();
}

void Serial_Transport::Open() {
  const Thread_Class_Rules& rules = thread_.Class_Parameters().Rules;
  bool marked = false;
  // A failed round: false when the class does not try again.
  auto try_again = [&] {
    Port_Not_Opened(marked);
    if (!rules.Open_Retries) return false;
    thread_.Wait(milliseconds(600));
    return true;
  };
  for (;;) {
    // Every round looks for a stop request first: a port that never opens
    // must not keep a stopping thread alive.
    if (thread_.Terminated()) return;
    if (rules.Greeting != Open_Greeting::None) {
      auto first = Open_Device(rules.Greeting == Open_Greeting::Write_Only ? platform::Open_Mode::Write_Only
                                                                           : platform::Open_Mode::Read_Write);
      if (!first) {
        if (!try_again()) return;
        continue;
      }
      Apply_Comm_State(*first);
      // The greeting tells a listening device (and a line monitor) that
      // the concentrator took the line.
      static constexpr uint8_t Start_Text[] = {'S', 't', 'a', 'r', 't', ' '};
      first->Write(Start_Text);
      thread_.Wait(milliseconds(10));
    }
    auto line = Open_Device(platform::Open_Mode::Read_Write);
    if (!line) {
      // Lost between the two opens: the port is not usable, so it counts
      // as a port that cannot be opened.
      if (!try_again()) return;
      continue;
    }
    Apply_Comm_State(*line);
    Install(std::move(line));
    if (open_failure_said_) thread_.Report(Port_Name() + " opened again");
    open_failure_said_ = false;
    return;
  }
}

void Serial_Transport::Close() {
  if (!line_) return;
  line_->Purge(platform::Purge_All);
  thread_.Wait(milliseconds(100));
  Install(nullptr);
}

void Serial_Transport::Cancel() {
  std::lock_guard lock(line_mutex_);
  cancelled_ = true;
  if (line_) line_->Cancel();
}

void Serial_Transport::Purge(uint8_t flags) {
  if (line_) line_->Purge(flags);
}

void Serial_Transport::Raise_Rts_Wait_Cts() {
  if (thread_.Is_Modem_Thread() || !line_) return;
  const Thread_Class_Rules& rules = thread_.Class_Parameters().Rules;
  const uint16_t delay = thread_.Line().Delay;
  if (rules.Keyed_Line_Skips_Cts && rts_up_ && delay != 0) return;
  platform::Modem_Lines& lines = line_->Lines();
  const auto before = lines.Status();
  if (rules.Pre_Key_Wait_Ms != 0) {
    if (before && before->Cts) return;
    if (!thread_.Wait(milliseconds(rules.Pre_Key_Wait_Ms))) return;
  }
  lines.Set_Rts(true);
  rts_up_ = true;
  if (rules.Cts_Only_When_Keyed && !thread_.Channel().Rts_Handshake) return;
  if (rules.Delay_Replaces_Cts && delay != 0) {
    thread_.Wait(milliseconds(delay));
    return;
  }
  if (rules.Delay_Before_Cts && delay != 0 && !thread_.Wait(milliseconds(delay))) return;
  for (int round = 0; round < rules.Cts_Rounds; ++round) {
    if (!thread_.Wait(milliseconds(rules.Cts_Round_Ms))) return;
    const auto status = lines.Status();
    if (status && status->Cts) return;
  }
  // No CTS: the frame goes out all the same.
}

void Serial_Transport::Drop_Rts_After_Send(uint8_t slot) {
  if (thread_.Is_Modem_Thread() || !line_) return;
  const Thread_Class_Rules& rules = thread_.Class_Parameters().Rules;
  const uint16_t delay = thread_.Line().Delay;
  if (rules.Delay_Before_Tx_Empty && delay != 0) thread_.Wait(milliseconds(delay));
  platform::Line_Events events;
  bool idle = false;
  // RTS keys the radio: it stays up until the last stop bit has left the
  // UART, not only the driver's queue.
  for (int round = 0; round < rules.Tx_Empty_Rounds && !idle; ++round) {
    if (round > 0 && !thread_.Wait(milliseconds(rules.Tx_Empty_Round_Ms))) break;
    const platform::Line_Events e = line_->Take_Line_Events();
    events.Break |= e.Break;
    events.Error |= e.Error;
    idle = line_->Transmitter_Idle();
  }
  if (events.Break) Clear_Comm_Errors();
  if (events.Error) Comm_Error_Text(slot);
  // Whatever did not leave in time is dropped before the radio goes
  // quiet. (An idle transmitter has nothing to drop; on a pseudo-terminal
  // the purge would even take the bytes the peer has not read yet.)
  if (!idle) line_->Purge(platform::Purge_Tx_Abort | platform::Purge_Tx_Clear);
  // What the receiver heard of the own transmission is no answer.
  if (rules.Purge_Before_Tail) {
    line_->Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
    thread_.Wait(milliseconds(1));
  }
  const uint16_t tail =
      Rts_Tail_Ms(delay, thread_.Slot_Version(slot), rules.Rts_Tail, thread_.Channel().Rts_Handshake != 0);
  if (tail != 0) thread_.Wait(milliseconds(tail));
  Drop_Rts();
  if (rules.Purge_Receive_After_Send) line_->Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
  if (rules.Settle_After_Rts_Drop_Ms != 0) thread_.Wait(milliseconds(rules.Settle_After_Rts_Drop_Ms));
}

void Serial_Transport::Drop_Rts() {
  line_->Lines().Set_Rts(false);
  rts_up_ = false;
}

bool Serial_Transport::Send(std::span<const uint8_t> frame, uint8_t slot) {
  if (!line_) return false;
  const bool radio = thread_.Line().Radio != 0;
  const bool lone_byte = thread_.Class_Parameters().Rules.Lone_Byte_Keeps_Rts && frame.size() == 1;
  // RTS left up by an acknowledge keys the next frame as it stands, unless
  // the line has no Delay to wait.
  const bool keyed = rts_left_up_ && thread_.Line().Delay != 0;
  if (radio && !keyed) Raise_Rts_Wait_Cts();
  rts_left_up_ = false;
  // Another thread re-opening its port: wait a while, then go on.
  if (!thread_.Wait_While_Ports_Reopen()) return false;
  std::vector<uint8_t> out(frame.begin(), frame.end());
  const bool suffix_for_103 = thread_.Class_Parameters().Rules.Radio_Suffix_For_103;
  const bool suffix = radio && thread_.Class_Parameters().Rules.Radio_Suffix;
  if (!lone_byte && Needs_Radio_Suffix(suffix, thread_.Slot_Version(slot), suffix_for_103)) {
    out.push_back(0xFF);
    out.push_back(0xFF);
  }
  const size_t written = line_->Write(out);
  thread_.Dump_Frame(std::span<const uint8_t>(out).first(written), 'S', slot);
  const bool ok = written == out.size();
  if (radio) {
    if (ok && lone_byte)
      rts_left_up_ = true;
    else if (ok)
      Drop_Rts_After_Send(slot);
    else if (!thread_.Is_Modem_Thread())
      Drop_Rts();
  }
  return ok;
}

Receive_Result Serial_Transport::Receive(std::span<uint8_t> into, uint8_t slot) {
  Receive_Result r;
  if (!line_) return r;
  r.Received = line_->Read(into);
  if (r.Received < into.size()) r.Received += line_->Read(into.subspan(r.Received));
  thread_.Dump_Frame(into.first(r.Received), 'R', slot);
  r.Ok = r.Received >= into.size();
  return r;
}

void Serial_Transport::Wait_For_Comm_Event(uint8_t slot) {
  if (!line_) return;
  const platform::Line_Events e = line_->Take_Line_Events();
  const uint8_t mask = thread_.Class_Parameters().Event_Mask;
  if (e.Break && (mask & EV_BREAK)) Clear_Comm_Errors();
  if (e.Error && (mask & EV_ERR)) Comm_Error_Text(slot);
}

void Serial_Transport::Clear_Comm_Errors() {
  if (!line_) return;
  line_->Clear_Break();
  line_->Take_Line_Events();
  line_->Purge(platform::Purge_All);
}

void Serial_Transport::Comm_Error_Text(uint8_t /*slot*/) { Clear_Comm_Errors(); }

}  // namespace conc
