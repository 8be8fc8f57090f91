#include "concentrator/field_protocols/dial_out.h"

#include <array>
#include <chrono>
#include <span>

namespace conc {

namespace {

using std::chrono::milliseconds;

constexpr int State_Idle = 0;
constexpr int State_Dial = 102;

// A number as it may be written to the log: control characters shown as
// '?', and not longer than a dial text could ever be.
std::string Loggable(const std::string& number) {
  std::string out = number.substr(0, 40);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

Comm_D_Out::Comm_D_Out(Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::Comm_D_Out, Dial_Out_Port_View(1), std::move(services)) {}

Comm_D_Out::~Comm_D_Out() { Stop(); }

uint8_t Comm_D_Out::Report_Row(const std::string& number) {
  // Phone is configuration: read without a lock while the threads run. It
  // is compared as dialled, its separators dropped, as the number was.
  for (int c = 1; c <= Max_Channels; ++c)
    if (Dial_String(Channels[static_cast<size_t>(c)].Phone.str()) == number) return static_cast<uint8_t>(c);
  return 1;
}

void Comm_D_Out::Main_Loop() {
  state_ = State_Idle;
  while (!Terminated()) {
    Alive_Check() = 0;
    Wait_For_Comm_Event(0);
    if (state_ == State_Dial)
      Dial_Round();
    else
      Idle_Round();
  }
}

void Comm_D_Out::Idle_Round() {
  if (!Wait(milliseconds(500))) return;
  Drain_Input();
  platform::Modem_Lines* lines = Line_Controls();
  if (lines) {
    const auto status = lines->Status();
    if (status && status->Dcd) {
      // A call the far side left up: hang it up.
      lines->Set_Dtr(false);
      if (!Wait(milliseconds(300))) return;
      Drain_Input();
      Dial_Out_Port.Call_In_Progress = 0;
    }
  }
  if (!Dial_Out_Numbers.Waiting(1).empty()) {
    Dial_Out_Port.Call_In_Progress = 1;
    state_ = State_Dial;
  }
}

void Comm_D_Out::Dial_Round() {
  state_ = State_Idle;
  platform::Modem_Lines* lines = Line_Controls();
  if (!lines || !lines->Set_Dtr(true)) {
    // The number stays in the request and is tried again.
    if (!dtr_failure_logged_) Log("Dial-out modem: DTR cannot be raised, the number waits");
    dtr_failure_logged_ = true;
    Dial_Out_Port.Call_In_Progress = 0;
    return;
  }
  dtr_failure_logged_ = false;
  Drain_Input();
  const std::string number = Dial_Out_Numbers.Take(1);
  // The request takes dial strings only; checked again here, where a
  // number becomes a modem command.
  if (!Valid_Dial_String(number)) {
    Log("Dial-out number refused, not 1..15 characters of + (first) 0-9 * # , A B C D P T W @ ! "
        "and separators: " + Loggable(number));
    End_Call(lines);
    return;
  }
  const std::string text = "ATD" + number + "\r\n";
  const std::span<const uint8_t> command(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!Send_Frame(command, 0)) {
    if (!Terminated()) Log("Dial-out command not sent, the call is not reported: " + Loggable(number));
    End_Call(lines);
    return;
  }
  bool answered = false;
  for (int step = 0; step < Dial_Answer_Steps && !answered; ++step) {
    if (!Wait(milliseconds(100))) break;
    std::array<uint8_t, 1> byte{};
    answered = Receive_Frame(byte, 0).Ok;
  }
  Drain_Input();
  if (answered) {
    const TChannelRec& row = Channels[Report_Row(number)];
    Services().Marks->Set_Sarvo_Point(row.Sarvo_Address, row.Connected_Point, true);
    Services().Marks->Set_Status_Object(row.Connected_Object, 1);
  } else if (!Terminated()) {
    Log("Dial-out modem gave no answer, the call is not reported: " + Loggable(number));
  }
  End_Call(lines);
}

void Comm_D_Out::End_Call(platform::Modem_Lines* lines) {
  if (lines) lines->Set_Dtr(false);
  Dial_Out_Port.Call_In_Progress = 0;
}

}  // namespace conc
