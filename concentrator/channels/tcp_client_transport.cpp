/*
 * Runs one channel's TCP client connection to its station, with the differences between its users
 * held in constant rule sets. Open goes through Connect and raises Port_Open after a short pause;
 * Send writes a frame and waits for the answer's first bytes, which Receive then gathers up to an
 * exact count. A connection that breaks during either is closed through Drop, and both refuse
 * until Connect succeeds again. Two members remember what was logged, so that a bad address is not
 * reported at every attempt.
 */
#include "concentrator/channels/tcp_client_transport.h"

#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/settings/settings.h"
#include "platform/ipv4_text.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

uint32_t Iec101_Timeout(const TChannelRec&) { return Settings.ip_timeout; }

uint32_t Iec104_Timeout(const TChannelRec& ch) { return Iec104_Timer_Set(ch.Timer_Set_104).ip_timeout_104; }

// What is wrong with a channel's station address or port, in the words of
// the table that holds them: the text as it was typed, not what was left
// of it.
std::string Bad_Target_Problem(const TChannelRec& ch, const std::string& address, uint16_t port) {
  const std::string written = ch.Phone_As_Written.str();
  const std::string typed = written.empty() ? address : written;
  // The order decides which setting is blamed: a valid address with port 0 blames the port, while
  // a malformed address is blamed even if the port is 0 too.
  if (typed.empty()) return "no station address: TELEFONI_NR of table Kanal is empty";
  if (port == 0 && platform::Parse_Ipv4_Strict(address)) return "station port 0: PORT of table Kanal names none";
  return "station address '" + typed + "' (TELEFONI_NR of table Kanal) is not a dotted IPv4 address such as "
         "192.168.1.20; the channel cannot connect";
}

}  // namespace

const Tcp_Client_Rules& Iec101_Tcp_Rules() {
  // Static storage, because the transport holds its rules by reference and they must outlive it.
  static const Tcp_Client_Rules rules{"IP101", false, 0, "IP101 station address cannot be called: ", &Iec101_Timeout};
  return rules;
}

const Tcp_Client_Rules& Meter_Tcp_Rules() {
  static const Tcp_Client_Rules rules{"IP101", false, 0, "IP101 station address cannot be called: ", &Iec101_Timeout,
                                      true, false};
  return rules;
}

const Tcp_Client_Rules& Modbus_Tcp_Rules() {
  static const Tcp_Client_Rules rules{"Modbus", false, 0, "Modbus station address cannot be called: ", &Iec101_Timeout};
  return rules;
}

const Tcp_Client_Rules& Iec104_Tcp_Rules() {
  static const Tcp_Client_Rules rules{"IEC 104", true, 2404, "IEC 104 station address cannot be called: ",
                                      &Iec104_Timeout};
  return rules;
}

Tcp_Client_Transport::~Tcp_Client_Transport() = default;

void Tcp_Client_Transport::Trace(std::span<const uint8_t> bytes, char direction, uint8_t slot) {
  if (rules_.Traced) thread_.Dump_Frame(bytes, direction, slot);
}

std::chrono::milliseconds Tcp_Client_Transport::Stream_Timeout() const {
  return milliseconds(rules_.Stream_Timeout_Ms(thread_.Channel()));
}

void Tcp_Client_Transport::Log_Event(std::string_view text) {
  thread_.Log(std::string(rules_.Event_Prefix) + " " + std::string(text));
}

void Tcp_Client_Transport::Say(std::string_view what) {
  const TChannelRec& ch = thread_.Channel();
  thread_.Log(std::string(rules_.Event_Prefix) + " connection to " + ch.Phone.str() + ":" +
                  std::to_string(Target_Port()) + " (channel " + std::to_string(ch.Number) + ") " + std::string(what),
              0, 0);
}

uint16_t Tcp_Client_Transport::Target_Port() const {
  const uint16_t port = thread_.Channel().Port;
  return port == 0 ? rules_.Port_When_Zero : port;
}

bool Tcp_Client_Transport::Connect(platform::Tcp_Error& error) {
  Drop();
  TChannelRec& ch = thread_.Channel();
  const std::string address = ch.Phone.str();
  if (!client_.Connect(address, Target_Port(), thread_.Scaled(Tcp_Connect_Timeout), error)) {
    if (error.Code == platform::Tcp_Bad_Address) {
      // A setting, not a passing fault: said once, with the channel and
      // port, whatever the log level; every attempt still counts.
      if (!bad_target_logged_) {
        thread_.Log(std::string(rules_.Bad_Target_Text) + error.Message);
        thread_.Report(Bad_Target_Problem(ch, address, Target_Port()));
      }
      bad_target_logged_ = true;
    } else if (error.Code != platform::Tcp_Cancelled) {
      if (!rules_.Events_In_Words) {
        // The number alone leaves the engineer to look it up.
        Log_Event("Socket error: " + platform::Error_Number_Text(error.Code));
      } else if (error.Code != failure_said_) {
        // A station that stays away is said once, not at every call.
        Say("failed: " + error.Message);
        // Only the last code is remembered: failures 111, 111, 113, 111 in a row give three lines.
        failure_said_ = error.Code;
      }
    }
    return false;
  }
  if (rules_.Events_In_Words)
    Say("made");
  else
    Log_Event("Socket connected");
  // Lets the same error be said again after this connection is lost. bad_target_logged_ is not
  // cleared, so its line comes once per transport object.
  failure_said_ = 0;
  Channels[thread_.Home_Channel()].Connect_Attempts = 0;
  return true;
}

void Tcp_Client_Transport::Drop() {
  // Lets Connect and Close call Drop without asking first; only a standing connection logs its
  // end.
  if (!client_.Connected()) return;
  client_.Close();
  if (rules_.Events_In_Words) {
    Say("closed");
    return;
  }
  Log_Event("Socket disconnected");
  if (Settings.log_level > 1) Log_Event("Free SocketStream");
}

size_t Tcp_Client_Transport::Write(std::span<const uint8_t> bytes, platform::Tcp_Error& error) {
  return client_.Write_All(bytes, Stream_Timeout(), error);
}

void Tcp_Client_Transport::Open() {
  thread_.Port_Open = 0;
  platform::Tcp_Error error;
  if (!Connect(error)) {
    if (error.Code != platform::Tcp_Bad_Address && Settings.log_level > 1)
      thread_.Log(std::string(rules_.Event_Prefix) + " connection failed: " + error.Message);
    return;
  }
  // Port_Open stays 0 through both pauses, and a Wait that returns false ends Open there.
  if (!thread_.Wait(milliseconds(100)) || !thread_.Wait(milliseconds(100))) return;
  thread_.Port_Open = 1;
}

bool Tcp_Client_Transport::Send(std::span<const uint8_t> frame, uint8_t slot) {
  // A frame that cannot go out is reported, never taken for sent.
  if (!client_.Connected()) return false;
  platform::Tcp_Error error;
  const size_t written = Write(frame, error);
  Trace(frame.first(written), 'S', slot);
  if (written != frame.size()) {
    // Part of the frame may already be on the stream, and the next frame would be read as its
    // remainder, so the connection is given up.
    if (error.Code != platform::Tcp_Cancelled) Drop();
    return false;
  }
  // The answer's first bytes: the receive that follows then finds them.
  client_.Wait_For_Data(Stream_Timeout());
  // The outcome of the wait is not looked at: true means the frame was written, and a missing
  // answer shows in Receive.
  return true;
}

Receive_Result Tcp_Client_Transport::Receive(std::span<uint8_t> into, uint8_t slot, uint32_t timeout_factor) {
  Receive_Result r;
  if (!client_.Connected()) return r;
  const auto timeout = Stream_Timeout() * timeout_factor;
  size_t got = 0;
  // The time-out covers each wait, not the whole read: with 1000 ms, 10 bytes arriving singly 900
  // ms apart take about 9 s and still succeed. An empty buffer skips the loop and succeeds with 0
  // bytes.
  while (got < into.size()) {
    if (client_.Wait_For_Data(timeout) != platform::Tcp_Wait::Data) {
      Trace(into.first(got), 'R', slot);
      // Ok is not set here, so the caller has to go by Received.
      if (rules_.Keeps_Short_Reads) r.Received = got;
      return r;  // too short
    }
    const platform::Tcp_Read read = client_.Read(into.subspan(got));
    if (read.Count > 0) thread_.Slots[slot].One_Round = 0;
    got += read.Count;
    if (read.Closed) {
      Trace(into.first(got), 'R', slot);
      // A close without an error code keeps what came before it: 6 of 10 bytes give Received 6,
      // without Ok. With an error code Received is 0.
      const bool peer_closed = read.Error.Code == 0;
      // Either way the connection is over: the main loop connects anew.
      Drop();
      r.Received = peer_closed ? got : 0;
      return r;
    }
  }
  Trace(into.first(got), 'R', slot);
  r.Received = got;
  r.Ok = true;
  return r;
}

}  // namespace conc
