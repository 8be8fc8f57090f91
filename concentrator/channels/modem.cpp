/*
 * Drives a Hayes modem on a channel thread's serial port: it sets the modem up, dials, answers
 * calls, watches the carrier and hangs up. Start_Up comes first and leaves the line down; after
 * that Dial_Up or Check_Incoming_Call makes a connection, both through Take_Carrier and then
 * Select_Channel, which prepares the channel for polling. Hang_Up is the common way back, used by
 * failed calls and by Check_Carrier when the carrier is lost. Two flags carry the state between
 * the calls: connected_ says that the control line was raised, established_ that a carrier was
 * found and a channel selected.
 */
#include "concentrator/channels/modem.h"

#include <algorithm>
#include <array>
#include <thread>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/serial_transport.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t Hang_Up_Requested = 3;
constexpr uint8_t Call_Up = 6;

// One setting picks the whole pair of signals: RTS out with CTS in, or else DTR out with DCD in.
// Line_Up, Line_Down and both carrier checks must ask the same question, or the thread would drive
// one pair and watch the other.
bool Rts_Line() { return Settings.offline_control == 1; }

// Short reads while the modem's text is read: a read returns with what
// is there instead of waiting the port's frame time-outs, which are
// restored afterwards.
class Quick_Reads {
 public:
  // The cast is unchecked, so a thread that uses the modem must have a Serial_Transport or none at
  // all. Without a line nothing is changed, and Byte reports that nothing is there.
  explicit Quick_Reads(Channel_Thread& thread) : thread_(thread) {
    auto* serial = static_cast<Serial_Transport*>(thread.Serial());
    line_ = serial ? serial->Line() : nullptr;
    if (line_) line_->Set_Timeouts({0, 0, 1, 0, 0});
  }
  ~Quick_Reads() {
    if (!line_) return;
    platform::Serial_Settings settings;
    platform::Serial_Timeouts timeouts;
    // The time-outs are worked out anew from the thread's line settings at this moment, not from
    // values saved in the constructor. Of the two results only the time-outs are applied.
    const Line_Settings l = thread_.Line();
    Serial_Settings_For(l.Baud_Index, l.Parity, thread_.Class_Parameters().Data_Bits, thread_.Is_Modem_Thread() != 0,
                        settings, timeouts);
    line_->Set_Timeouts(timeouts);
  }
  Quick_Reads(const Quick_Reads&) = delete;
  Quick_Reads& operator=(const Quick_Reads&) = delete;
  // One byte if one is there.
  std::optional<uint8_t> Byte() {
    if (!line_) return std::nullopt;
    std::array<uint8_t, 1> b{};
    if (line_->Read(b) != 1) return std::nullopt;
    return b[0];
  }

 private:
  Channel_Thread& thread_;
  platform::Serial_Line* line_ = nullptr;
};

// The cap keeps the loops over slots 1 to Count_Of inside the controller array even when the
// configured count is larger.
uint8_t Count_Of(const TChannelRec& ch) { return std::min<uint8_t>(ch.Controller_Count, Max_Controllers); }

}  // namespace

// The order matters at both ends. The first command switches on the caller's number, which
// Check_Incoming_Call reads, and it is the one still sent when the full initialization is off.
// AT&W stores the settings made before it, so a new command belongs above it.
const std::array<std::string_view, 12> Gsm_Init_Commands = {
    "AT+CLIP=1", "AT&C1", "AT&D2", "ATE0", "AT+IPR=9600", "AT+IFC=0,0",
    "AT+ICF=3,3", "AT", "ATX3", "AT&S1", "ATS7=60", "AT&W",
};

bool Is_Port_Telephone_Channel(const TChannelRec& channel, uint16_t port) {
  return (channel.In_Use || channel.Modem_Channel) && !channel.Phone.empty() && channel.Port == port;
}

void Drop_Commands_While_Down(TChannelRec& channel) {
  if (channel.Request.load() == 0) return;
  // Only the commands not taken: a result waiting for its requester stays,
  // and each dropped command's requester hears so.
  Drop_Waiting_Commands(channel, TCommandEnd::Not_In_Contact);
}

// The 12 must stay equal to the length of Gsm_Init_Commands, since Start_Up uses this count as its
// index limit.
int Gsm_Init_Command_Count() { return Settings.gsm_initialization == 0 ? 1 : 12; }

const Modem_Rules& Iec_Modem_Rules() {
  // Both rule sets wait 90 s for a carrier: 150 rounds of 600 ms here, 900 rounds of 100 ms for
  // the meters. The shorter round notices a carrier or a disconnect request sooner.
  static const Modem_Rules rules{150, milliseconds(600), true};
  return rules;
}
const Modem_Rules& Meter_Modem_Rules() {
  static const Modem_Rules rules{900, milliseconds(100), false};
  return rules;
}

// ------------------------------------------------------------ the line

bool Hayes_Modem::Line_Up() {
  platform::Modem_Lines* lines = thread_.Line_Controls();
  if (!lines) return false;
  return Rts_Line() ? lines->Set_Rts(true) : lines->Set_Dtr(true);
}

bool Hayes_Modem::Line_Down() {
  platform::Modem_Lines* lines = thread_.Line_Controls();
  if (!lines) return false;
  return Rts_Line() ? lines->Set_Rts(false) : lines->Set_Dtr(false);
}

bool Hayes_Modem::Carrier() {
  platform::Modem_Lines* lines = thread_.Line_Controls();
  if (!lines) return false;
  // A status that cannot be read counts as no carrier.
  const auto status = lines->Status();
  if (!status) return false;
  return Rts_Line() ? status->Cts : status->Dcd;
}

void Hayes_Modem::Send_Text(std::string_view text) {
  auto& buffer = thread_.Send_Buffers[Modem_Command_Slot];
  // Text longer than the slot's send buffer is cut to the buffer's size.
  const size_t n = std::min(text.size(), buffer.size());
  std::copy_n(text.begin(), n, buffer.begin());
  thread_.Send_Frame(std::span<const uint8_t>(buffer.data(), n), Modem_Command_Slot);
}

std::string Hayes_Modem::Read_Text(size_t max, milliseconds budget) {
  Quick_Reads reads(thread_);
  std::string text;
  const auto end = platform::Current_Clock().Now_Steady() + thread_.Scaled(budget);
  // The budget is looked at only when no byte is waiting. With a budget of 0 the call therefore
  // still takes what has already arrived and then returns at once, while max bounds the reading
  // when the modem keeps sending.
  while (text.size() < max && !thread_.Terminated()) {
    if (auto b = reads.Byte()) {
      text.push_back(static_cast<char>(*b));
      continue;
    }
    if (platform::Current_Clock().Now_Steady() >= end) break;
    thread_.Wait(milliseconds(10));
  }
  return text;
}

void Hayes_Modem::Drain() {
  // Bounded: a station that talks at once must not hold the thread here.
  Quick_Reads reads(thread_);
  thread_.Drain_Input();
}

// ------------------------------------------------------------ start-up

void Hayes_Modem::Start_Up() {
  Status_Marks& marks = *thread_.Services().Marks;
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    // Several channels can share this port, so every one with a telephone number is put to "not
    // connected", not just the thread's current one.
    if (ch.Port != thread_.Port_Number || ch.Phone.empty()) continue;
    marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Connected_Point, false);
    marks.Set_Status_Object(ch.Connected_Object, 0);
    marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, false);
    marks.Set_Status_Object(ch.Status_Object, 1);
    for (uint8_t k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& c = ch.Controllers[k];
      // The state is reset before the In_Use check, so unused slots are reset too, while points
      // and objects are written only for the used ones.
      c.State = State_Not_Yet_In_Contact;
      if (!c.In_Use) continue;
      marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, false);
      marks.Set_Status_Object(c.Status_Object, 1);
      marks.Set_Status_Object(c.Failure_Object, 0);
    }
    // A command left running by the line's last connection is dropped,
    // never a count stored over the main cycle's drop.
    Drop_Running_Command(ch);
  }
  // The control line is up only while the commands go out and is lowered again below. Each flag
  // follows a line change that succeeded, so after a failed Line_Down connected_ stays true.
  if (Line_Up()) connected_ = true;
  for (int i = 0; i < Gsm_Init_Command_Count(); ++i) {
    Send_Text(std::string(Gsm_Init_Commands[static_cast<size_t>(i)].substr(0, 20)) + "\r\n");
    thread_.Wait(milliseconds(200));
  }
  thread_.Wait(milliseconds(300));
  if (Line_Down()) {
    connected_ = false;
    established_ = false;
  }
  thread_.Current_Controller = thread_.First_Used_Controller();
}

// ------------------------------------------------------------- hang-up

void Hayes_Modem::Hang_Up() {
  TChannelRec& ch = thread_.Channel();
  Status_Marks& marks = *thread_.Services().Marks;
  thread_.Current_Controller = thread_.First_Used_Controller();
  // Check_Incoming_Call takes one off this count when a later call is connected.
  ch.Modem_Hangup_Request = 1;
  if (Line_Down()) {
    connected_ = false;
    established_ = false;
  }
  // Only "disconnect asked" and "line up" go back to idle: an operator's
  // connect request written meanwhile stays.
  for (uint8_t from : {Hang_Up_Requested, Call_Up}) {
    // A fresh copy is needed in each round, because a failed exchange overwrites expected with the
    // state it found.
    uint8_t expected = from;
    ch.Modem_Call_State.compare_exchange(expected, 0);
  }
  // The Hayes escape "+++" is recognized only with silence before and after it and goes without a
  // line end. The modem thus gets 2 s of quiet before it and 3.2 s after it, and only then ATH,
  // which it would otherwise pass on as data.
  thread_.Wait(milliseconds(2000));
  Send_Text("+++");
  thread_.Wait(milliseconds(200));
  thread_.Wait(milliseconds(3000));
  Send_Text("ATH\r\n");
  thread_.Wait(milliseconds(200));
  thread_.Wait(milliseconds(1000));
  for (uint8_t k = 1; k <= Count_Of(ch); ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use) continue;
    c.State = State_Not_Yet_In_Contact;
    // Select_Channel clears Polled at the start of a connection, so this picks the controllers
    // whose Polled is still 0 at its end.
    if (!c.Polled) marks.Set_Status_Object(c.Failure_Object, 1);
    marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, true);
    marks.Set_Status_Object(c.Status_Object, 1);
  }
  marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Connected_Point, true);
  marks.Set_Status_Object(ch.Connected_Object, 0);
  marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, true);
  marks.Set_Status_Object(ch.Status_Object, 1);
}

void Hayes_Modem::Select_Channel(uint8_t channel) {
  // The channel must be switched first, since Init_Channel and Channel() below work on the
  // thread's current channel.
  thread_.Set_Current_Channel(channel);
  thread_.Init_Channel(false);
  TChannelRec& ch = thread_.Channel();
  // A negative time becomes 0; converted directly, -1 would turn into 4294967295.
  ch.Max_Time_Left = static_cast<uint32_t>(std::max<int32_t>(ch.Max_Time, 0));
  for (uint8_t k = 1; k <= Count_Of(ch); ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (c.In_Use) {
      c.Failed_Polls = 0;
      c.Polled = 0;
    }
    thread_.Slots[k].Fcb = 0;
  }
}

void Hayes_Modem::Show_Connected(uint8_t channel) {
  const TChannelRec& ch = Channels[channel];
  Status_Marks& marks = *thread_.Services().Marks;
  marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Connected_Point, true);
  marks.Set_Status_Object(ch.Connected_Object, 1);
}

// ---------------------------------------------------------------- dial

Dial_Result Hayes_Modem::Dial_Up(uint8_t channel) {
  thread_.Set_Current_Channel(channel);
  TChannelRec& ch = thread_.Channel();
  // Only a dial string goes after "ATD": anything else in the table would
  // end the command and give the modem another one.
  const auto dial = Dial_String(ch.Phone.str());
  if (!dial) {
    WriteLog("Modem phone number (TELEFONI_NR) is no dial string, not dialled; " + thread_.Line_Words());
    return Dial_Result::Failed;
  }
  const std::string& phone = *dial;
  if (Settings.offline_dial_out) {
    // The dial-out line makes the call; a number is handed over only
    // while it is idle, so that the number it is dialling stays whole.
    ch.Modem_Call_State = 0;
    // The idle check must come before the Put. When the line is busy, the caller gets
    // Dial_Out_Busy and the number is not queued.
    if (Dial_Out_Port.Call_In_Progress.load() != 0) return Dial_Result::Dial_Out_Busy;
    Dial_Out_Numbers.Put(1, phone);
    return Dial_Result::Handed_Over;
  }
  if (!Line_Up()) return Dial_Result::Failed;
  connected_ = true;
  thread_.Wait(milliseconds(1000));
  Send_Text("ATD" + phone + "\r\n");
  // Connected is shown as soon as the number is dialled, before any carrier; Hang_Up takes it back
  // when the call fails.
  Show_Connected(channel);

  // In this mode the call itself is the purpose, not a data connection. Any text from the modem
  // within 750 rounds of 100 ms, about 75 s, ends the call and counts as Up, although the line is
  // already hung up and established_ stays false.
  if (ch.Modem_Dial_Mode != 0) {
    established_ = false;
    Quick_Reads reads(thread_);
    for (int round = 0; round < 750 && !thread_.Terminated(); ++round) {
      thread_.Wait(milliseconds(100));
      if (auto b = reads.Byte()) {
        std::string text(1, static_cast<char>(*b));
        while (auto more = reads.Byte()) text.push_back(static_cast<char>(*more));
        caller_text_ = text;
        Hang_Up();
        return Dial_Result::Up;
      }
    }
    // The modem said nothing at all: no call was made.
    Hang_Up();
    return Dial_Result::Failed;
  }

  if (!Take_Carrier(rules_.Carrier_Rounds, rules_.Carrier_Round, true)) return Dial_Result::Failed;
  Select_Channel(channel);
  established_ = true;
  return Dial_Result::Up;
}

bool Hayes_Modem::Take_Carrier(int rounds, milliseconds round, bool disconnect_stops) {
  TChannelRec& ch = thread_.Channel();
  bool carrier = false;
  for (int r = 0; r < rounds && !thread_.Terminated() && !carrier; ++r) {
    thread_.Wait(round);
    thread_.Alive_Check() = 0;
    // Leaving the loop here keeps carrier false, so the request ends in Hang_Up below, which also
    // puts the call state back to 0.
    if (disconnect_stops && ch.Modem_Call_State.load() == Hang_Up_Requested) break;
    carrier = Carrier();
  }
  if (!carrier) {
    Hang_Up();
    return false;
  }
  Drain();
  // The carrier is read once more because it may have dropped while the input was drained.
  return Carrier();
}

// ------------------------------------------------------- incoming calls

void Hayes_Modem::Answer_Call() {
  // The modem's command slot is current only while ATA goes out. The caller's channel must be set
  // before First_Used_Controller is asked, so that the answer belongs to that channel; caller_
  // must be valid by then.
  thread_.Current_Controller = Modem_Command_Slot;
  Send_Text("ATA\r\n");
  thread_.Wait(milliseconds(200));
  if (Line_Up()) connected_ = true;
  thread_.Set_Current_Channel(caller_);
  thread_.Current_Controller = thread_.First_Used_Controller();
}

bool Hayes_Modem::Find_Caller_Channel(bool by_number) {
  if (by_number) {
    caller_ = 0;
    for (int n = 1; n <= Max_Channels; ++n) {
      const TChannelRec& ch = Channels[static_cast<size_t>(n)];
      // Only the channels of this modem's port can be calling on it.
      if (Is_Port_Telephone_Channel(ch, thread_.Port_Number) && ch.Phone.str() == caller_text_) {
        caller_ = static_cast<uint8_t>(n);
        break;
      }
    }
    if (caller_ == 0) return false;
  } else {
    caller_ = thread_.Current_Channel();
  }
  Answer_Call();
  return true;
}

bool Hayes_Modem::Check_Incoming_Call() {
  if (rules_.Incoming_Waits_For_Reopen && thread_.Reopening) return false;
  // The first byte is taken from the port for good and decides the rest: R is followed by the
  // other three letters of RING, a quotation mark by the caller's number.
  std::string first = Read_Text(1, milliseconds(0));
  if (first.empty()) return false;
  bool by_number = false;
  if (first[0] == 'R') {
    if (!thread_.Channel().Modem_Ring_Mode) return false;
    if (Read_Text(3, milliseconds(200)) != "ING") return false;
    caller_text_ = "RING";
  } else if (first[0] == '"') {
    by_number = true;
    const std::string rest = Read_Text(12, milliseconds(200));
    caller_text_.clear();
    // The number ends at the first character that is neither a digit nor +, so +123",145 gives
    // +123.
    for (char c : rest) {
      if (!((c >= '0' && c <= '9') || c == '+')) break;
      caller_text_.push_back(c);
    }
    // A caller id without a number is nobody's.
    if (caller_text_.empty()) {
      Hang_Up();
      return false;
    }
  } else {
    return false;
  }
  if (!Find_Caller_Channel(by_number)) {
    Hang_Up();
    return false;
  }
  Show_Connected(caller_);
  // The caller's carrier gets 250 rounds of 100 ms, 25 s, and a disconnect request does not cut
  // this wait short.
  if (!Take_Carrier(250, milliseconds(100), false)) return false;
  Select_Channel(caller_);
  TChannelRec& ch = thread_.Channel();
  // The check for 0 keeps the count from going below it.
  if (ch.Modem_Hangup_Request.load() != 0) ch.Modem_Hangup_Request -= 1;
  established_ = true;
  return true;
}

// -------------------------------------------------------------- carrier

bool Hayes_Modem::Check_Carrier() {
  platform::Modem_Lines* lines = thread_.Line_Controls();
  if (!lines) return false;
  const auto status = lines->Status();
  if (!status) return false;
  if (Rts_Line() ? status->Cts : status->Dcd) return true;
  // Without a raised line a missing carrier is the normal idle state, and there is nothing to hang
  // up.
  if (!connected_) return false;
  const uint8_t k = thread_.Current_Controller;
  if (k >= 1 && k <= Max_Controllers) {
    TControllerRec& c = thread_.Controller(k);
    // This must come before Hang_Up, which moves Current_Controller and resets the states. Bit 0
    // keeps objects that are already marked from being marked a second time.
    if (c.State.load() != State_Failed && (c.Fault_Bits.load() & 1) == 0) {
      // Only the IEC master watches the carrier: its renewal.
      Mark_Controller_Objects(thread_, Renew_Not_Topical, k, Iec_Renewal);
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
    }
  }
  Hang_Up();
  return false;
}

void Hayes_Modem::Drive_Line_At_End() {
  // The thread is stopping, so its waits end at once: these two are plain
  // pauses, short and bounded.
  const auto pause = thread_.Scaled(milliseconds(500));
  // The line is raised first so that lowering it is a real change from on to off even if it was
  // down already; AT&D2 makes the modem hang up on such a drop of DTR.
  Line_Up();
  std::this_thread::sleep_for(pause);
  Line_Down();
  std::this_thread::sleep_for(pause);
}

}  // namespace conc
