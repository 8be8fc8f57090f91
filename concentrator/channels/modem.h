#pragma once
// The Hayes modem of a dial-up port: several lower channels that reach
// their stations by telephone share one modem on one serial port, and the
// one thread of that port (its modem flag set) dials them, answers their
// calls, watches the carrier and hangs up. Only one channel of the port is
// the thread's current channel at a time.
//
// The modem line is DTR (carrier read from DCD), or RTS (carrier from CTS)
// with offline_control "boca_dtr_dcd". Commands go out from the send
// buffer of slot 32. The modem's own text is read with short reads, so
// every limit here (150 x 600 ms for the carrier after a dial, 750 x 100
// ms for a text answer, 250 x 100 ms for the carrier after an answered
// call) holds in wall time, whatever time-outs the port has for frames.
//
// All of it runs in the port's thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "concentrator/image/process_image.h"

namespace conc {

class Channel_Thread;

// The modem commands sent when a modem port is opened, in order.
extern const std::array<std::string_view, 12> Gsm_Init_Commands;

// How many of Gsm_Init_Commands gsm_initialization
// asks for: all for "siemens", only the first for "none".
int Gsm_Init_Command_Count();

// Where the thread classes differ.
struct Modem_Rules {
  int Carrier_Rounds;                        // rounds waited for the carrier after a dial ...
  std::chrono::milliseconds Carrier_Round;   // ... this long each
  bool Incoming_Waits_For_Reopen;            // no incoming call is looked at during a port re-open
};
const Modem_Rules& Iec_Modem_Rules();    // 150 x 600 ms
const Modem_Rules& Meter_Modem_Rules();  // 900 x 100 ms

// A telephone channel of the modem port `port`: in use or served by the
// port's modem thread, with a number.
bool Is_Port_Telephone_Channel(const TChannelRec& channel, uint16_t port);
// Commands that come while no call stands are dropped.
void Drop_Commands_While_Down(TChannelRec& channel);

// What became of a call asked of Dial_Up.
enum class Dial_Result : uint8_t {
  Failed,         // no call: the line did not come up, no carrier, no answer
  Up,             // the call stands (carrier mode) or the modem answered (text mode)
  Handed_Over,    // offline_dial_out: the dial-out line makes the call; no failure here
  Dial_Out_Busy,  // offline_dial_out: the dial-out line is in a call; ask again later
};

class Hayes_Modem {
 public:
  Hayes_Modem(Channel_Thread& thread, const Modem_Rules& rules) : thread_(thread), rules_(rules) {}

  // After the port opened: the port's telephone channels reset, the
  // initialisation commands, the line left down.
  void Start_Up();
  // Ends the call of the current channel and marks its controllers
  // unknown and the channel not connected.
  void Hang_Up();
  // Makes `channel` the current one with fresh work state.
  void Select_Channel(uint8_t channel);
  // Calls `channel`: Up when the call stands (carrier mode) or the modem
  // answered in text (text mode, hung up at once). With offline_dial_out
  // the number goes to the dial-out line instead, and no call is made here.
  Dial_Result Dial_Up(uint8_t channel);
  // Looks for a RING or a caller id and answers; true when a call was
  // taken and the caller's channel is now current.
  bool Check_Incoming_Call();
  // Before a poll: true while the carrier stands; a carrier lost during a
  // call marks the current controller's objects not topical and hangs up.
  bool Check_Carrier();
  // At the thread's end: the modem line up and down once more.
  void Drive_Line_At_End();

  // The carrier stands (false also when the line status cannot be read).
  bool Carrier();

  bool Connected() const { return connected_; }
  bool Call_Established() const { return established_; }
  uint8_t Caller_Channel() const { return caller_; }
  // The caller text of the last incoming call ("RING" or the digits).
  const std::string& Caller_Text() const { return caller_text_; }

 private:
  bool Line_Up();    // the dial escape
  bool Line_Down();  // the hang-up escape
  void Send_Text(std::string_view text);
  // Reads up to `max` bytes of the modem's text that come within `budget`.
  std::string Read_Text(size_t max, std::chrono::milliseconds budget);
  void Drain();
  // Waits up to `rounds` x `round` for the carrier (a disconnect request
  // ends the wait when `disconnect_stops`); without it hangs up. Then the
  // modem's text is dropped; true when the carrier still stands.
  bool Take_Carrier(int rounds, std::chrono::milliseconds round, bool disconnect_stops);
  void Answer_Call();
  bool Find_Caller_Channel(bool by_number);
  void Show_Connected(uint8_t channel);

  Channel_Thread& thread_;
  const Modem_Rules& rules_;
  bool connected_ = false;
  bool established_ = false;
  uint8_t caller_ = 0;
  std::string caller_text_;
};

}  // namespace conc
