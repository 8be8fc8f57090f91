#pragma once
// The IEC 60870-5-104 client side of the IEC master thread: the APCI layer
// between the request builders, which build ASDUs, and the connection to
// the controlled station (a TCP connection of its own on protocol 121, the
// GPRS modem's client slot on protocol 14). It connects, starts data
// transfer, wraps each request's ASDU in an I-frame, acknowledges what the
// station sent with S-frames, tests an idle link with TESTFR, closes with
// STOPDT, and hands the ASDU of every received I-frame to the user-data
// processing. Its timers are deadlines of its own on the injectable clock:
// t1 of a test, t2 of the acknowledgement, t3 of an idle link.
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

// Receives the ASDU of each I-frame.
using Iec104_Asdu_Sink = std::function<void(const Asdu& asdu)>;

// An IEC 104 station has no link address: its controllers are loaded with
// the one-octet address 1, and its ASDUs are taken as coming from it.
inline constexpr uint32_t Iec104_Link_Address = 1;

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

// What the link itself has asked of the station and waits for. A test may
// still be unanswered when a start goes (a waiting member of a redundant
// group takes over) or the other way round: both together are a phase of
// their own.
enum class Iec104_Link_Phase : uint8_t {
  Ready,                 // nothing of the link's own awaits an answer
  Starting,              // STARTDT act sent, its confirmation awaited
  Testing,               // TESTFR act sent, its confirmation awaited (t1 runs)
  Starting_And_Testing,  // both
  Closing,               // the next send procedure closes: STOPDT act, then the connection
};

// What moves the phase on.
enum class Iec104_Link_Event : uint8_t {
  Startdt_Sent,
  Startdt_Confirmed,
  Start_Given_Up,  // unconfirmed for Startdt_Wait_Checks receive checks: asked again
  Testfr_Sent,
  Testfr_Confirmed,
  Close_Asked,  // by the thread, or for the station's numbers or its unanswered test
  Closed,       // the closing procedure ran
  Reset,        // the channel starts again
};

// Every step of the phase, in one place. A closing link waits for nothing
// else; a reset follows every close before the next connection.
constexpr Iec104_Link_Phase Next_Phase(Iec104_Link_Phase p, Iec104_Link_Event e) {
  using P = Iec104_Link_Phase;
  using E = Iec104_Link_Event;
  switch (e) {
    case E::Close_Asked: return P::Closing;
    case E::Reset: return P::Ready;
    case E::Closed: return p == P::Closing ? P::Ready : p;
    default: break;
  }
  if (p == P::Closing) return p;
  const bool starting = p == P::Starting || p == P::Starting_And_Testing;
  const bool testing = p == P::Testing || p == P::Starting_And_Testing;
  const auto phase = [](bool s, bool t) { return s ? (t ? P::Starting_And_Testing : P::Starting) : t ? P::Testing : P::Ready; };
  switch (e) {
    case E::Startdt_Sent: return phase(true, testing);
    case E::Startdt_Confirmed:
    case E::Start_Given_Up: return phase(false, testing);
    case E::Testfr_Sent: return phase(starting, true);
    case E::Testfr_Confirmed: return phase(starting, false);
    default: return p;
  }
}

// What the wait for the station's confirmation of a STARTDT act has come
// to. Decided in one place (Start_Wait_Verdict) for the send procedure and
// the receive check alike, on the link's own clock, so that the two never
// disagree on where the wait ends.
enum class Iec104_Start_Wait : uint8_t {
  Running,      // within t1 and within the receive checks
  Unconfirmed,  // t1 of the start has run out: the stations that wait for it count as on a lost link
  Given_Up,     // unconfirmed for more than Startdt_Wait_Checks receive checks: asked again
};

// `since_sent` from the STARTDT act to now, `checks` the receive checks
// that found it unconfirmed, `t1_seconds` the channel's t1. Exactly t1 or
// exactly Startdt_Wait_Checks is still within the wait. A start given up
// is unconfirmed too: asking again must not leave its stations unmarked.
constexpr Iec104_Start_Wait Start_Wait_Verdict(std::chrono::steady_clock::duration since_sent, uint16_t checks,
                                               uint32_t t1_seconds) {
  if (checks > Startdt_Wait_Checks) return Iec104_Start_Wait::Given_Up;
  if (since_sent > std::chrono::seconds(t1_seconds)) return Iec104_Start_Wait::Unconfirmed;
  return Iec104_Start_Wait::Running;
}

constexpr bool Awaits_Start(Iec104_Link_Phase p) {
  return p == Iec104_Link_Phase::Starting || p == Iec104_Link_Phase::Starting_And_Testing;
}
constexpr bool Awaits_Test(Iec104_Link_Phase p) {
  return p == Iec104_Link_Phase::Testing || p == Iec104_Link_Phase::Starting_And_Testing;
}

// The link state; the thread's own (tests read and set it).
struct Iec104_Link_State {
  uint16_t V_S = 0;        // N(S) of the next I-frame
  uint16_t V_R = 0;        // N(S) expected next from the station
  uint16_t Ack_V_R = 0;    // the V(R) last sent in an I- or S-frame
  // V(R) after the last I-frame whose ASDU was handed on (not one that
  // came while the link closes): what an orderly close acknowledges.
  uint16_t Taken_V_R = 0;
  uint16_t Last_N_S = 0;
  uint16_t Last_N_R = 0;
  Iec104_Link_Phase Phase = Iec104_Link_Phase::Ready;
  // The station's acts this end has yet to confirm, a set of the
  // confirmations (U_Function): one burst may bring several, so they are
  // no phase of the link's.
  uint8_t Owed = 0;
  uint16_t Startdt_Wait_Count = 0;
  uint16_t Pending = 0;  // octets of a partly received APDU in the parse buffer
  // The last S-frame went, or t2 ran out, or the link or channel started
  // again: t2 runs from here.
  std::chrono::steady_clock::time_point Acknowledged_At{};
  std::array<uint8_t, Iec104_Parse_Buffer_Size> Parse_Buffer{};

  void Step(Iec104_Link_Event e) { Phase = Next_Phase(Phase, e); }
  bool Owes(U_Function confirmation) const { return (Owed & static_cast<uint8_t>(confirmation)) != 0; }
  void Owe(U_Function confirmation) { Owed = static_cast<uint8_t>(Owed | static_cast<uint8_t>(confirmation)); }
  void Confirmed(U_Function confirmation) { Owed = static_cast<uint8_t>(Owed & ~static_cast<uint8_t>(confirmation)); }
};

// An acknowledgement of frames this link never sent: N(R) beyond V(S),
// and not so far beyond that it is an old one from before the wrap.
constexpr bool Acknowledges_Unsent(uint16_t n_r, uint16_t v_s) {
  return n_r > v_s && static_cast<uint16_t>(n_r - v_s) < Unsent_Ack_Window;
}

class Iec104_Link final : public Channel_Transport {
 public:
  Iec104_Link(Channel_Thread& thread, Iec104_Asdu_Sink sink);
  ~Iec104_Link() override;

  // Loads the channel's timer set; on TCP connects (Connect_104).
  void Open() override;
  // The closing procedure: every I-frame taken acknowledged, STOPDT act,
  // then the connection is closed.
  void Close() override;
  bool Is_Open() const override { return opened_; }
  bool Link_Up() const override { return Connected(); }
  // The send procedure: what the station asked for, STARTDT, the closing,
  // acknowledgements and tests, and the I-frame of a request: `frame` is
  // the ASDU the request builders left bare for this link (Place_Asdu);
  // empty when nothing is asked.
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
  // The modem's connection of a GPRS channel is gone: the link is lost, as
  // a broken TCP connection is (every in-use controller "link down" when
  // the current one was in contact or not yet), and the modem's next
  // connection is a new one (its start, the sequence numbers from 0).
  void Modem_Link_Lost();
  // The channel's work went to a partner of its redundancy group: a link
  // whose data transfer still runs stops it in order (STOPDT act, then
  // the connection closes; a GPRS modem calls again), so that the station
  // never feeds a waiting member and the working one at once. A waiting
  // member's link is connected again without a start.
  void Stop_Working();
  // Reads and handles what the station sent: every APDU already received,
  // acknowledged by the w rule as it goes.
  void Check_104_Receive();
  // Waits up to `d` for the station's octets, not at all while some wait;
  // false when the thread is asked to stop. On a TCP connection the station
  // has left quiet for Quiet_Checks receive checks, `d` is Quiet_Pause at
  // the least: the octets still end the wait at once, and a hundred quiet
  // channels do not wake a hundred times a second each.
  bool Wait_For_Input(std::chrono::milliseconds d);
  // What the channel reset starts again: the phase, the STARTDT act owed,
  // t2, and t3 of a working link.
  void Reset_Flags();
  // Reads from `source` instead of the connection (nullptr: the connection
  // again); the source outlives its use.
  void Read_From(Iec104_Octet_Source* source) { source_ = source; }

  Iec104_Link_State& State() { return state_; }
  const TIec104Timers& Timers() const { return timers_; }

 private:
  // "IEC 104 connection to 192.168.1.20:2404 (channel 1)": how the log
  // names the link.
  std::string Connection_Name();
  bool Gprs() const;
  Gprs_Transport* Gprs_Link() const;
  // Writes the APDU; with look_for_answer it then waits up to 10 ms for
  // the station's data.
  bool Send_To_Socket(std::span<const uint8_t> apdu, bool acknowledges, bool look_for_answer = true);
  // A request's ASDU goes out behind an APCI with V(S) and V(R).
  bool Send_104_I_Frame(std::span<const uint8_t> asdu);
  bool Send_104_S_Frame(bool look_for_answer = true);
  // The w rule: enough I-frames received since the last acknowledgement,
  // or V(R) wrapped past it.
  bool Acknowledgement_Due() const;
  bool Readable() const;
  bool Send_104_U_Frame(U_Function function);
  // Every I-frame whose ASDU was taken is acknowledged (an S-frame), when
  // some are not yet: on a stopping GPRS thread through the GUI thread
  // once this thread has ended.
  void Acknowledge_Taken();
  // A new connection starts with nothing read or owed: sequence numbers
  // from 0, its start of data transfer still to come.
  void Begin_Connection();
  void Close_Connection(std::string_view log_text);
  // Every in-use controller gets `state`.
  void Set_All_States(uint8_t state);
  // The one supervision of an awaited STARTDT act, for the send procedure
  // and the receive check (which counts itself as one more check): acts
  // on Start_Wait_Verdict.
  void Supervise_Start(bool receive_check);
  // This end asks for the start of data transfer itself: the concentrator
  // is Active, the channel the working member of its group, and the link
  // not closing. Only then are its stations held to the start's t1.
  bool Asks_For_Start() const;
  // The STARTDT act went unconfirmed: the controllers waiting for it are
  // link down.
  void Start_Unconfirmed();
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
  void Handle_Apdu(std::span<const uint8_t> apdu);
  void Handle_U(uint8_t control);
  // The home channel waits as a member of a redundant group.
  bool Standby() const;
  static std::chrono::steady_clock::time_point Now();
  // t3 (and t1 of a test) runs from now.
  void Restart_Idle();
  // Longer than `seconds` since the station was last heard from.
  bool Idle_Past(uint32_t seconds) const;
  // t2 runs from now.
  void Restart_Ack_Wait();
  // Longer than `seconds` since t2 last started.
  bool Ack_Wait_Past(uint32_t seconds) const;
  // A TCP connection (no modem, no test source): its waits end on octets.
  bool Plain_Tcp() const;
  bool Quiet() const;

  Channel_Thread& thread_;
  Iec104_Asdu_Sink sink_;
  std::unique_ptr<Tcp_Client_Transport> tcp_;
  Iec104_Octet_Source* source_ = nullptr;
  TIec104Timers timers_;
  Iec104_Link_State state_;
  // The last frame received from the station, or the test or start the
  // link sent since: t3 and the test's t1 run from it (the injectable
  // clock, so tests drive them).
  std::chrono::steady_clock::time_point heard_at_{};
  // When the STARTDT act awaited went out: t1 of the start runs from it.
  std::chrono::steady_clock::time_point start_sent_at_{};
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
