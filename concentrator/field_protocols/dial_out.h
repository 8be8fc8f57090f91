#pragma once
// The dial-out line: a Hayes modem on a serial line of its own
// (Dial_Out_Port) that calls the number other parts of the concentrator
// put into Dial_Out_Numbers entry 1 (the control window, the upper
// server's and upper channels' commands, the dial-up steps with
// offline_dial_out).
//
// Idle, every 500 ms the thread empties the receiver and hangs up a call
// the far side left up (carrier seen: DTR dropped). A number waiting is
// taken and cleared in one step; the thread raises DTR, sends "ATD",
// the number, CR LF, waits up to 751 x 100 ms for the modem's first
// answer byte, reports the call on the Sarvo point (with an event) and
// status object of connection of the Channels row whose Phone dials the
// number (row 1 when none is), and drops DTR. The answer itself is not
// looked at: any byte counts as a call.
//
// A number that is no dial string (Valid_Dial_String: 1..15 characters
// of the Hayes dial set) is refused with a log line and neither dialled
// nor reported. A dial command that could not be sent and a modem that
// stays silent are logged and not reported.

#include <cstdint>
#include <string>

#include "concentrator/channels/channel_thread.h"

namespace conc {

// The modem's first answer byte is waited for this many steps of 100 ms.
inline constexpr int Dial_Answer_Steps = 751;

class Comm_D_Out final : public Channel_Thread {
 public:
  explicit Comm_D_Out(Channel_Thread_Services services);
  ~Comm_D_Out() override;

  // The row of Channels a call to `number` is reported on.
  static uint8_t Report_Row(const std::string& number);

 protected:
  void Main_Loop() override;

 private:
  void Idle_Round();
  void Dial_Round();
  // DTR down and the call over.
  void End_Call(platform::Modem_Lines* lines);

  int state_ = 0;
  bool dtr_failure_logged_ = false;
};

}  // namespace conc
