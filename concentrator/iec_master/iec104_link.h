#pragma once
// The IEC 60870-5-104 client side of the IEC master thread: the APCI layer
// between the request builders, which build IEC 101 user-data frames, and
// the connection to the controlled station (a TCP connection of its own on
// protocol 121, the GPRS modem's client slot on protocol 14). It connects,
// starts data transfer, turns each request into an I-frame, acknowledges
// what the station sent with S-frames, tests an idle link with TESTFR,
// closes with STOPDT, and hands every received ASDU to the user-data
// processing as an IEC 101 user-data frame of link address 1.
//
// The link is a transport of the thread (Transport_Kind::Iec_104) and is
// used by that thread only; its state belongs to the thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/channels/channel_transport.h"
#include "concentrator/codecs/iec/apci.h"
#include "concentrator/settings/settings.h"
#include "platform/tcp_client.h"

namespace conc {

class Channel_Thread;
class Tcp_Client_Transport;
class Gprs_Transport;

// Receives the user data of an I-frame: the octet before the ASDU set to
// link address 1, then the ASDU.
using Iec104_User_Data_Sink = std::function<void(std::span<const uint8_t> user_data)>;

// Where the link reads the station's octets from, when not from its own
// connection: a recording, a benchmark.
class Iec104_Octet_Source {
 public:
  virtual ~Iec104_Octet_Source() = default;
  // Up to into.size() octets, waiting at most `wait` for the first; the
  // count, or -1 when the connection broke (`error` says how).
  virtual int Read(std::span<uint8_t> into, std::chrono::milliseconds wait, std::string& error) = 0;
  // Octets can be read at once.
  virtual bool More_Waiting() = 0;
};

inline constexpr size_t Iec104_Parse_Buffer_Size = 5000;
// A STARTDT act left unconfirmed for this many receive checks is sent again.
inline constexpr uint16_t Startdt_Wait_Checks = 5000;
// An acknowledgement N(R) this far ahead of V(S) is taken for one from
// before a wrap of the sequence numbers, not for frames never sent.
inline constexpr uint16_t Unsent_Ack_Window = 32718;

// The link state; the thread's own (tests read and set it).
struct Iec104_Link_State {
  uint16_t V_S = 0;        // N(S) of the next I-frame
  uint16_t V_R = 0;        // N(S) expected next from the station
  uint16_t Ack_V_R = 0;    // the V(R) last sent in an I- or S-frame
  uint16_t Last_N_S = 0;
  uint16_t Last_N_R = 0;
  uint8_t Startdt_Act_Received = 0;
  uint8_t Testfr_Act_Received = 0;
  uint8_t Close_Requested = 0;
  uint8_t Stopdt_Act_Received = 0;
  uint8_t Test_Answered = 1;
  uint8_t Startdt_Act_Sent = 0;
  uint16_t Startdt_Wait_Count = 0;
  uint16_t Pending = 0;  // octets of a partly received APDU in the parse buffer
  std::array<uint8_t, Iec104_Parse_Buffer_Size> Parse_Buffer{};
};

// An acknowledgement of frames this link never sent: N(R) beyond V(S),
// and not so far beyond that it is an old one from before the wrap.
constexpr bool Acknowledges_Unsent(uint16_t n_r, uint16_t v_s) {
  return n_r > v_s && static_cast<uint16_t>(n_r - v_s) < Unsent_Ack_Window;
}

class Iec104_Link final : public Channel_Transport {
 public:
  Iec104_Link(Channel_Thread& thread, Iec104_User_Data_Sink sink);
  ~Iec104_Link() override;

  // Loads the channel's timer set; on TCP connects (Connect_104).
  void Open() override;
  // The closing procedure: STOPDT act, then the connection is closed.
  void Close() override;
  bool Is_Open() const override { return opened_; }
  bool Link_Up() const override { return Connected(); }
  // The send procedure: what the station asked for, STARTDT, the closing,
  // acknowledgements and tests, and the I-frame of an IEC 101 user-data
  // frame (68 L L 68 C A ASDU CS 16, link address of one octet).
  bool Send(std::span<const uint8_t> frame, uint8_t slot) override;
  // I-frames are handed over as they are read; nothing to receive here.
  Receive_Result Receive(std::span<uint8_t>, uint8_t) override { return {}; }
  void Cancel() override;

  // (Re)creates the TCP connection (protocol 121).
  void Connect_104();
  // The connection stands: the socket on TCP, the modem's link on GPRS.
  bool Connected() const;
  // Frees the socket without the closing procedure (a declared failure,
  // the switch to Standby); the main loop connects anew.
  void Drop_Connection();
  // Reads and handles what the station sent: every APDU already received,
  // acknowledged by the w rule as it goes.
  void Check_104_Receive();
  // Waits up to `d` for the station's octets, not at all while some wait;
  // false when the thread is asked to stop. On a TCP connection the station
  // has left quiet for Quiet_Checks receive checks, `d` is Quiet_Pause at
  // the least: the octets still end the wait at once, and a hundred quiet
  // channels do not wake a hundred times a second each.
  bool Wait_For_Input(std::chrono::milliseconds d);
  // The flags the channel reset clears.
  void Reset_Flags();
  // Reads from `source` instead of the connection (nullptr: the connection
  // again); the source outlives its use.
  void Read_From(Iec104_Octet_Source* source) { source_ = source; }

  Iec104_Link_State& State() { return state_; }
  const TIec104Timers& Timers() const { return timers_; }

 private:
  bool Gprs() const;
  Gprs_Transport* Gprs_Link() const;
  // Writes the APDU; with look_for_answer it then waits up to 10 ms for
  // the station's data.
  bool Send_To_Socket(std::span<const uint8_t> apdu, bool acknowledges, bool look_for_answer = true);
  bool Send_104_I_Frame(std::span<const uint8_t> frame);
  bool Send_104_S_Frame(bool look_for_answer = true);
  // The w rule: enough I-frames received since the last acknowledgement,
  // or V(R) wrapped past it.
  bool Acknowledgement_Due() const;
  bool Readable() const;
  bool Send_104_U_Frame(U_Function function);
  void Close_Connection(std::string_view log_text);
  // Every in-use controller gets `state`.
  void Set_All_States(uint8_t state);
  // A lost link: every in-use controller is "link down" when the current
  // one was answering or not yet in contact (or only answering).
  void Link_Down_States(bool also_unknown = true);
  void Socket_Error(std::string_view log_text, std::string_view message);
  // Reads up to into.size() octets; `wait` ms for the first. The count, or
  // -1 after a socket error (then `message` says which).
  int Read_Octets(std::span<uint8_t> into, std::chrono::milliseconds wait, std::string& message);
  bool More_Waiting();
  // How many octets the next read may take into the parse buffer.
  size_t Read_Size() const;
  // Handles every whole APDU in the parse buffer, drops the octets that
  // start none, and keeps a partial one at its front.
  void Take_Whole_Apdus();
  void Handle_Apdu(std::span<uint8_t> apdu);
  void Handle_U(uint8_t control);
  // The home channel waits as a member of a redundant group.
  bool Standby() const;
  static std::chrono::steady_clock::time_point Now();
  // t3 (and t1 of a test) runs from now.
  void Restart_Idle();
  // Longer than `seconds` since the station was last heard from.
  bool Idle_Past(uint32_t seconds) const;
  // A TCP connection (no modem, no test source): its waits end on octets.
  bool Plain_Tcp() const;
  bool Quiet() const;

  Channel_Thread& thread_;
  Iec104_User_Data_Sink sink_;
  std::unique_ptr<Tcp_Client_Transport> tcp_;
  Iec104_Octet_Source* source_ = nullptr;
  TIec104Timers timers_;
  Iec104_Link_State state_;
  // The last frame received from the station, or the test or start the
  // link sent since: t3 and the test's t1 run from it (the injectable
  // clock, so tests drive them).
  std::chrono::steady_clock::time_point heard_at_{};
  bool opened_ = false;
  // A wait of the turn ended on octets that no receive check took yet (on
  // TCP the wait read them into the parse buffer): the next wait of the
  // turn has nothing to wait for.
  bool octets_waiting_ = false;
  // The wait's read left the socket empty: the receive check takes what it
  // read without asking the socket again.
  bool read_dry_ = false;
  // The wait's read found the connection closed: the receive check says so.
  std::optional<platform::Tcp_Read> closed_read_;
  // Receive checks in a row that found nothing.
  uint32_t quiet_checks_ = 0;
};

inline constexpr uint32_t Quiet_Checks = 16;
inline constexpr std::chrono::milliseconds Quiet_Pause{50};

}  // namespace conc
