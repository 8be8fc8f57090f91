#pragma once
// The controlled station's end of one IEC 104 connection of an upper
// channel: the APCI layer between the socket (bytes in, whole frames out)
// and the channel's session, which reads and builds the ASDUs.
//
// It assembles APDUs from the bytes in the order they arrived (a partial
// APDU waits for the rest, nothing read is dropped), answers STARTDT,
// STOPDT and TESTFR, checks and counts the sequence numbers, acknowledges
// received I-frames after w frames or t2, tests an idle link after t3,
// and gives the connection up when a test or an I-frame stays
// unacknowledged for t1 or a stopped link stays silent for t3 + 15 s.
// At most k I-frames are unacknowledged; the ASDUs still unacknowledged
// when a connection ends are kept and sent first, in order, after the next
// STARTDT act, so nothing is lost and nothing acknowledged is repeated.
//
// One thread owns the object (the channel's thread); the clock is the
// injectable one, so tests drive every time-out.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "concentrator/codecs/iec/apci.h"
#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/image/upper_change.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace conc {

struct Iec104_Server_Timers {
  std::chrono::milliseconds T1{15000};  // test and I-frame acknowledgement
  std::chrono::milliseconds T2{1000};   // acknowledgement of received I-frames
  std::chrono::milliseconds T3{60000};  // idle time before a test
  uint16_t W = 6;
  uint16_t K = 12;
};
Iec104_Server_Timers Iec104_Server_Timers_From(const TConcentratorSettings& s);

// The information objects an ASDU holds (the number of its variable
// structure qualifier); 0 for one too short to say.
size_t Information_Objects(const Asdu& a);

// Silence after t3 that closes a connection that was never started.
inline constexpr std::chrono::seconds Stopped_Silence_Grace{15};

// An ASDU on its way to a control centre, with the changes it carries
// (none for an answer to a request, a clock message or an interrogation's
// data): what an orderly stop keeps of it is its changes, never its octets,
// so that the next start sends them to the objects they belong to.
struct Outgoing_Asdu {
  conc::Asdu Asdu;
  std::vector<Upper_Change> Changes;
  // Built at the start from part Kept_Part (1..) of the kept file: once the
  // control centre has it, that part's first Kept_Upto records are
  // delivered. 0: not from the file.
  uint16_t Kept_Part = 0;
  uint32_t Kept_Upto = 0;

  friend bool operator==(const Outgoing_Asdu&, const Outgoing_Asdu&) = default;
};

// ASDUs that a redundancy group's connections sent and that were never
// acknowledged, kept for the group's next started connection, and what the
// last run kept for it. Shared by the group's channel threads under its
// own leaf lock.
class Iec104_Kept_Asdus {
 public:
  // Told, outside the lock, when the control centre has an ASDU built from
  // the kept file (its part and the records it completes). Set before the
  // group's threads are made and cleared after they have been joined.
  using Delivered_Function = std::function<void(uint16_t part, uint32_t upto)>;

  // Puts these (oldest first) ahead of what is kept already.
  void Put_Front(std::deque<Outgoing_Asdu> asdus);
  // Puts these (oldest first) after what is kept already: what a stop
  // left unsent, behind what was sent and not acknowledged.
  void Put_Back(std::deque<Outgoing_Asdu> asdus);
  // The same for ASDUs that carry no change of their own.
  void Put_Front(const std::deque<Asdu>& asdus);
  void Put_Back(const std::deque<Asdu>& asdus);
  std::optional<Outgoing_Asdu> Take_Front();
  void Give_Back(Outgoing_Asdu asdu);  // a taken one that could not be sent
  // Everything kept, oldest first, the store left empty.
  std::deque<Outgoing_Asdu> Take_All();
  size_t Size() const;
  // The changes the kept ASDUs carry, and the ASDUs that carry any.
  size_t Changes() const;
  size_t Asdus_With_Changes() const;

  void Set_Delivered(Delivered_Function delivered) { delivered_ = std::move(delivered); }
  // The control centre has `asdu` (acknowledged, or confirmed on the
  // serial link).
  void Note_Delivered(const Outgoing_Asdu& asdu) const;

 private:
  mutable std::mutex mutex_;
  std::deque<Outgoing_Asdu> asdus_;
  Delivered_Function delivered_;
};

// What one pass over the received APDUs brought.
struct Iec104_Receive_Result {
  bool Close = false;     // the connection must be closed (logged already)
  bool Started = false;   // STARTDT act received (and confirmed)
  bool Stopped = false;   // STOPDT act received (and confirmed)
};

class Iec104_Connection {
 public:
  // Hands one whole frame to the socket; false when it could not be
  // queued (the connection is then given up).
  using Send_Function = std::function<bool(std::span<const uint8_t> apdu)>;
  using Log_Function = std::function<void(std::string_view text, int32_t a, int32_t b)>;
  using Asdu_Function = std::function<void(std::span<const uint8_t> asdu)>;

  // `kept` (may be null: the connection keeps its own) is the redundancy
  // group's store of unacknowledged ASDUs; it outlives the connection.
  Iec104_Connection(Iec104_Server_Timers timers, Send_Function send, Log_Function log = {},
                    Iec104_Kept_Asdus* kept = nullptr);

  // A new connection is bound: sequence numbers 0, data transfer stopped,
  // the input emptied. ASDUs kept from the last connection stay queued.
  void Opened();
  // The connection has ended: unacknowledged ASDUs are kept for the next.
  void Closed();
  // The last bytes of a connection that has ended, read before its end
  // was seen: the acknowledgements of their S- and I-frames count (what
  // the centre confirmed is delivered); nothing in them is acted on or
  // answered, since no answer can reach the centre. Before Closed.
  void Take_Last_Acknowledgements(std::span<const uint8_t> bytes);
  bool Is_Open() const { return open_; }

  // Input in the order it arrived.
  void Feed(std::span<const uint8_t> bytes);
  // Handles every complete APDU of the input. ASDUs of I-frames go to
  // `on_asdu` unless `suppressed` (another connection of the redundancy
  // group has started): they are then counted but not acted on.
  Iec104_Receive_Result Check_Receive(bool suppressed, const Asdu_Function& on_asdu);
  // Acknowledgements, tests and time-outs. False when the connection must
  // be closed (logged already, STOPDT act sent where due).
  bool Service(bool suppressed);

  bool Started() const { return started_; }
  // An orderly stop's last seconds: no new I-frame goes (the kept ones
  // neither), so that the control centre acknowledges what it got.
  void Hold_New_Frames() { holding_ = true; }
  bool Holding() const { return holding_; }
  // An ASDU may be sent now: started, below k, the kept ASDUs sent first.
  bool Can_Send() const;
  // Sends an ASDU as an I-frame (only when Can_Send); false when it could
  // not be handed over and the connection must be closed.
  bool Send_Asdu(const Outgoing_Asdu& asdu);
  bool Send_Asdu(const Asdu& asdu) { return Send_Asdu(Outgoing_Asdu{asdu, {}, 0, 0}); }
  // The time the next time-out falls due (for the thread's wait).
  std::optional<std::chrono::steady_clock::time_point> Next_Deadline() const;

  std::chrono::milliseconds T1() const { return timers_.T1; }
  uint16_t V_S() const { return v_s_; }
  uint16_t V_R() const { return v_r_; }
  size_t Unacknowledged() const { return unacked_.size(); }
  // What the control centres acknowledged on this end's connections since
  // it was made: I-frames, and the information objects their ASDUs held.
  uint64_t Acknowledged_Asdus() const { return acknowledged_asdus_; }
  uint64_t Acknowledged_Objects() const { return acknowledged_objects_; }
  size_t Kept() const { return kept_->Size(); }
  // Tests start a connection's numbers near the wrap.
  void Set_Sequence_Numbers(uint16_t v_s, uint16_t v_r);

 private:
  struct Sent {
    uint16_t N_S;
    std::chrono::steady_clock::time_point At;
    Outgoing_Asdu Asdu;
  };
  bool Window_Open() const;
  bool Send_I(const Outgoing_Asdu& asdu);
  bool Send_S();
  bool Send_U(U_Function function);
  bool Acknowledge(uint16_t n_r);
  // Sends STOPDT act and reports the connection for closing.
  bool Give_Up(std::string_view text);
  void Log(std::string_view text, int32_t a = 0, int32_t b = 0) const;
  std::chrono::steady_clock::time_point Now() const { return platform::Current_Clock().Now_Steady(); }

  Iec104_Server_Timers timers_;
  Send_Function send_;
  Log_Function log_;
  bool open_ = false;
  bool started_ = false;
  bool holding_ = false;
  std::vector<uint8_t> input_;
  uint16_t v_s_ = 0;
  uint16_t v_r_ = 0;
  uint16_t ack_v_r_ = 0;  // V(R) last sent in an I- or S-frame
  std::optional<std::chrono::steady_clock::time_point> first_unacked_receive_;
  std::chrono::steady_clock::time_point last_traffic_{};
  std::optional<std::chrono::steady_clock::time_point> test_sent_;
  std::deque<Sent> unacked_;
  uint64_t acknowledged_asdus_ = 0;
  uint64_t acknowledged_objects_ = 0;
  Iec104_Kept_Asdus own_kept_;
  Iec104_Kept_Asdus* kept_;  // from an earlier connection of the group, sent first
};

}  // namespace conc
