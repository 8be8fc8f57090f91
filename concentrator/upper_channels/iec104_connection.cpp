/*
 * Runs the serving end of one IEC 104 connection over whatever byte transport the caller supplies.
 * Received bytes are buffered by Feed and cut into frames by Check_Receive, while Service sends
 * queued ASDUs, acknowledgements and link tests as the timers fall due. Each I-frame sent stays in
 * unacked_ until Acknowledge confirms it, and Closed returns the rest to the head of the kept
 * queue for the next connection. The kept queue has its own mutex; the connection's state has no
 * lock here, so calls on one connection must not overlap. A false return or a set Close flag asks
 * the caller to close the link.
 */
#include "concentrator/upper_channels/iec104_connection.h"

#include <algorithm>
#include <array>
#include <utility>

namespace conc {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// A time-out of 0 in the settings would close every connection at once:
// the smallest one taken is a second.
milliseconds At_Least_A_Second(uint32_t s) { return seconds(std::max<uint32_t>(s, 1)); }

}  // namespace

// W and K are raised to at least 1 as well: with K at 0 Window_Open would never let an I-frame
// out, and with W at 0 Service would send an S-frame on every call.
Iec104_Server_Timers Iec104_Server_Timers_From(const TConcentratorSettings& s) {
  Iec104_Server_Timers t;
  t.T1 = At_Least_A_Second(s.iec104_server_test_answer_timeout_104);
  t.T2 = At_Least_A_Second(s.iec104_server_max_time_before_104_s_format_answer);
  t.T3 = At_Least_A_Second(s.iec104_server_test_message_period_104);
  t.W = std::max<uint16_t>(1, s.iec104_server_max_message_count_difference_104);
  t.K = std::max<uint16_t>(1, s.iec104_server_max_unacknowledged_k);
  return t;
}

// The second octet of an ASDU holds the object count in its low seven bits; the top bit says how
// the objects are addressed and is masked off, so 0x83 counts as 3. An ASDU too short to have that
// octet counts as 0.
size_t Information_Objects(const Asdu& a) { return a.Size() < 2 ? 0 : a.Bytes()[1] & 0x7F; }

namespace {

// These ASDUs carry no changes and a zero kept part, so Note_Delivered passes over them when they
// are confirmed.
std::deque<Outgoing_Asdu> Without_Changes(const std::deque<Asdu>& asdus) {
  std::deque<Outgoing_Asdu> out;
  for (const Asdu& a : asdus) out.push_back({a, {}, 0, 0});
  return out;
}

}  // namespace

// Walks the batch backwards so that its own order survives: putting A, B in front of C pushes B,
// then A, and leaves A, B, C.
void Iec104_Kept_Asdus::Put_Front(std::deque<Outgoing_Asdu> asdus) {
  std::lock_guard lock(mutex_);
  for (auto it = asdus.rbegin(); it != asdus.rend(); ++it) asdus_.push_front(std::move(*it));
}

void Iec104_Kept_Asdus::Put_Back(std::deque<Outgoing_Asdu> asdus) {
  std::lock_guard lock(mutex_);
  for (Outgoing_Asdu& a : asdus) asdus_.push_back(std::move(a));
}

void Iec104_Kept_Asdus::Put_Front(const std::deque<Asdu>& asdus) { Put_Front(Without_Changes(asdus)); }

void Iec104_Kept_Asdus::Put_Back(const std::deque<Asdu>& asdus) { Put_Back(Without_Changes(asdus)); }

std::deque<Outgoing_Asdu> Iec104_Kept_Asdus::Take_All() {
  std::lock_guard lock(mutex_);
  return std::exchange(asdus_, {});
}

std::optional<Outgoing_Asdu> Iec104_Kept_Asdus::Take_Front() {
  std::lock_guard lock(mutex_);
  if (asdus_.empty()) return std::nullopt;
  Outgoing_Asdu a = std::move(asdus_.front());
  asdus_.pop_front();
  return a;
}

// Undoes Take_Front after a failed send. The ASDU goes back to the head, not the tail, so it is
// still sent ahead of what was queued behind it.
void Iec104_Kept_Asdus::Give_Back(Outgoing_Asdu asdu) {
  std::lock_guard lock(mutex_);
  asdus_.push_front(std::move(asdu));
}

size_t Iec104_Kept_Asdus::Size() const {
  std::lock_guard lock(mutex_);
  return asdus_.size();
}

// Adds up the changes inside the ASDUs, where Asdus_With_Changes counts the ASDUs that have some:
// two ASDUs with 3 and 0 changes give 3 here and 1 there.
size_t Iec104_Kept_Asdus::Changes() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Outgoing_Asdu& a : asdus_) n += a.Changes.size();
  return n;
}

size_t Iec104_Kept_Asdus::Asdus_With_Changes() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(asdus_.begin(), asdus_.end(), [](const Outgoing_Asdu& a) { return !a.Changes.empty(); }));
}

// Takes no lock, so the callback is not run under this queue's mutex. A kept part of 0 means there
// is nothing to report.
void Iec104_Kept_Asdus::Note_Delivered(const Outgoing_Asdu& asdu) const {
  if (asdu.Kept_Part != 0 && delivered_) delivered_(asdu.Kept_Part, asdu.Kept_Upto);
}

// With no queue given, the connection uses its own, and unsent ASDUs live only as long as this
// object. A queue passed in is not owned and must outlive the connection.
Iec104_Connection::Iec104_Connection(Iec104_Server_Timers timers, Send_Function send, Log_Function log,
                                     Iec104_Kept_Asdus* kept)
    : timers_(timers), send_(std::move(send)), log_(std::move(log)), kept_(kept ? kept : &own_kept_) {}

void Iec104_Connection::Log(std::string_view text, int32_t a, int32_t b) const {
  if (log_) log_(text, a, b);
}

// Leaves unacked_ alone, since it is Closed that empties it: an object used for another connection
// needs Closed before Opened, or old frames would be matched against numbers restarted at 0.
void Iec104_Connection::Opened() {
  open_ = true;
  started_ = false;
  input_.clear();
  v_s_ = v_r_ = ack_v_r_ = 0;
  first_unacked_receive_.reset();
  test_sent_.reset();
  last_traffic_ = Now();
}

void Iec104_Connection::Closed() {
  // What the control centre has not confirmed goes out again on the next
  // connection, before anything newer.
  std::deque<Outgoing_Asdu> left;
  for (Sent& u : unacked_) left.push_back(std::move(u.Asdu));
  unacked_.clear();
  kept_->Put_Front(std::move(left));
  open_ = false;
  started_ = false;
  input_.clear();
}

// Sets the acknowledged number equal to V(R), so no acknowledgement is owed for frames before this
// point.
void Iec104_Connection::Set_Sequence_Numbers(uint16_t v_s, uint16_t v_r) {
  v_s_ = v_s % Sequence_Modulus;
  v_r_ = ack_v_r_ = v_r % Sequence_Modulus;
}

void Iec104_Connection::Feed(std::span<const uint8_t> bytes) {
  if (open_) input_.insert(input_.end(), bytes.begin(), bytes.end());
}

// Reads the final bytes of an ending connection only for their acknowledgements: nothing is
// answered and received ASDUs are not passed on. It must run before Closed, because Feed drops
// bytes once the connection is closed and whatever is still unacknowledged then is queued to be
// sent again.
void Iec104_Connection::Take_Last_Acknowledgements(std::span<const uint8_t> bytes) {
  Feed(bytes);
  size_t used = 0;
  for (;;) {
    const std::span<const uint8_t> rest(input_.data() + used, input_.size() - used);
    const Apdu_Split split = Split_Apdu(rest);
    if (split.Result != Apdu_Check::Complete) break;
    const std::span<const uint8_t> apdu = rest.first(split.Length);
    used += split.Length;
    const auto control = Decode_Control(apdu.subspan(2, 4));
    if (!control || control->Format == Apci_Format::U) continue;
    // A frame out of sequence, or an acknowledgement of more than was
    // sent, ends what can be trusted of the rest.
    if (control->Format == Apci_Format::I && control->Send_Seq != v_r_) break;
    if (control->Format == Apci_Format::I) v_r_ = Next_Sequence(v_r_);
    if (!Acknowledge(control->Receive_Seq)) break;
  }
  input_.clear();
}

// Returns false in every case so that Service can return it directly. Whether the STOPDT act went
// out is ignored, as the connection ends either way.
bool Iec104_Connection::Give_Up(std::string_view text) {
  Log(text);
  Send_U(U_Function::Stopdt_Act);
  return false;
}

bool Iec104_Connection::Send_U(U_Function function) {
  if (!send_(Build_U_Frame(function))) return false;
  last_traffic_ = Now();
  return true;
}

// State changes only after the send succeeds, so a failed S-frame leaves the acknowledgement still
// owed.
bool Iec104_Connection::Send_S() {
  if (!send_(Build_S_Frame(v_r_))) return false;
  ack_v_r_ = v_r_;
  first_unacked_receive_.reset();
  last_traffic_ = Now();
  return true;
}

bool Iec104_Connection::Send_I(const Outgoing_Asdu& asdu) {
  std::array<uint8_t, Apdu_Max_Length + 2> frame{};
  const size_t length = Wrap_In_I_Frame(asdu.Asdu, v_s_, v_r_, frame);
  if (length == 0) {
    Log("IEC 104 server: an ASDU of " + std::to_string(asdu.Asdu.Size()) + " octets is too long for an APDU, not sent");
    return true;  // dropped: it could never be sent, and must not block the rest
  }
  if (!send_(std::span(frame.data(), length))) return false;
  const auto now = Now();
  // The copy kept here is what Closed puts back if no confirmation comes. The frame also carried
  // V(R), so it settles the acknowledgement owed and the t2 wait ends with it.
  unacked_.push_back({v_s_, now, asdu});
  v_s_ = Next_Sequence(v_s_);
  ack_v_r_ = v_r_;
  first_unacked_receive_.reset();
  last_traffic_ = now;
  return true;
}

bool Iec104_Connection::Acknowledge(uint16_t n_r) {
  // N(R) confirms every I-frame before it: it must lie between the oldest
  // unacknowledged N(S) and V(S), counted across the wrap.
  const uint16_t oldest = unacked_.empty() ? v_s_ : unacked_.front().N_S;
  // With a modulus of 32768 and frames 32766, 32767, 0 and 1 outstanding, N(R) = 1 gives 3 and
  // confirms the first three. N(R) = 3 gives 5, more than the four outstanding, and is refused.
  // Repeating the last N(R) gives 0 and changes nothing.
  const auto confirmed = static_cast<uint16_t>((n_r + Sequence_Modulus - oldest) % Sequence_Modulus);
  if (confirmed > unacked_.size()) return false;
  for (size_t i = 0; i < confirmed; ++i) {
    ++acknowledged_asdus_;
    acknowledged_objects_ += Information_Objects(unacked_[i].Asdu.Asdu);
    kept_->Note_Delivered(unacked_[i].Asdu);
  }
  unacked_.erase(unacked_.begin(), unacked_.begin() + confirmed);
  return true;
}

// Handles every complete frame in the buffer and leaves a partial one for the next Feed. When
// suppressed, I-frames are still checked, numbered and used for their acknowledgements, but their
// ASDUs are not handed on.
Iec104_Receive_Result Iec104_Connection::Check_Receive(bool suppressed, const Asdu_Function& on_asdu) {
  Iec104_Receive_Result result;
  size_t used = 0;
  while (!result.Close) {
    const std::span<const uint8_t> rest(input_.data() + used, input_.size() - used);
    const Apdu_Split split = Split_Apdu(rest);
    if (split.Result == Apdu_Check::Incomplete) break;
    if (split.Result == Apdu_Check::Bad_Start) {
      Give_Up("IEC 104 server: APDU without start octet 68, connection closed");
      result.Close = true;
      break;
    }
    if (split.Result == Apdu_Check::Bad_Length) {
      Give_Up("IEC 104 server: APDU length outside 4..253, connection closed");
      result.Close = true;
      break;
    }
    const std::span<const uint8_t> apdu = rest.first(split.Length);
    used += split.Length;
    const auto control = Decode_Control(apdu.subspan(2, 4));
    if (!control) break;  // cannot happen: L >= 4
    const auto now = Now();
    if (control->Format == Apci_Format::U) {
      if (apdu.size() != Apci_Length) {
        Give_Up("IEC 104 server: U-format frame with an ASDU, connection closed");
        result.Close = true;
        break;
      }
      switch (control->U_Octet) {
        case U_Octet(U_Function::Startdt_Act):
          // The numbers run on across STOPDT and STARTDT on one connection;
          // a new connection starts them at 0.
          started_ = true;
          last_traffic_ = now;
          result.Started = true;
          if (!Send_U(U_Function::Startdt_Con)) result.Close = true;
          break;
        case U_Octet(U_Function::Stopdt_Act):
          // Acknowledge what arrived before confirming the stop.
          if (v_r_ != ack_v_r_ && !suppressed && !Send_S()) result.Close = true;
          // Stops new I-frames through Window_Open, yet those already sent stay in unacked_; their
          // acknowledgements are still accepted and t1 still runs for them.
          started_ = false;
          result.Stopped = true;
          if (!Send_U(U_Function::Stopdt_Con)) result.Close = true;
          break;
        case U_Octet(U_Function::Stopdt_Con):
          Log("IEC 104 server: the control centre confirmed the end of data transfer (STOPDT con), connection "
              "closed");
          started_ = false;
          result.Close = true;
          break;
        case U_Octet(U_Function::Testfr_Act):
          last_traffic_ = now;
          if (!Send_U(U_Function::Testfr_Con)) result.Close = true;
          break;
        case U_Octet(U_Function::Testfr_Con):
          last_traffic_ = now;
          test_sent_.reset();
          break;
        default:
          break;  // STARTDT con and the like: nothing for this end to do
      }
      continue;
    }
    last_traffic_ = now;
    if (control->Format == Apci_Format::I) {
      if (control->Send_Seq != v_r_) {
        Give_Up("IEC 104 server: the control centre's I-frame has send sequence number " +
                std::to_string(control->Send_Seq) + " where " + std::to_string(v_r_) +
                " was due; STOPDT act sent, connection closed");
        result.Close = true;
        break;
      }
      v_r_ = Next_Sequence(v_r_);
      // Set only for the first frame not yet acknowledged, so t2 runs from the oldest one and a
      // steady stream cannot keep postponing the answer.
      if (!first_unacked_receive_) first_unacked_receive_ = now;
    }
    if (!Acknowledge(control->Receive_Seq)) {
      Give_Up("IEC 104 server: the control centre acknowledges frames up to " +
              std::to_string(control->Receive_Seq) + ", more than were sent; STOPDT act sent, connection closed");
      result.Close = true;
      break;
    }
    if (control->Format == Apci_Format::I && !suppressed) {
      if (!started_) {
        Log("IEC 104 server: an I-frame before STARTDT act ignored");
      } else if (on_asdu) {
        // The span points into input_, so the callback must copy what it wants to keep and must
        // not call Feed, which could move the buffer. Acknowledge has already run, so a reply sent
        // from here sees the freed window.
        on_asdu(apdu.subspan(Apci_Length));
      }
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(std::min(used, input_.size())));
  return result;
}

// The periodic step; false means the caller must close. Time-outs are checked before anything is
// sent, so no queued ASDU is spent on a link already given up.
bool Iec104_Connection::Service(bool suppressed) {
  if (!open_) return true;
  const auto now = Now();
  if (test_sent_ && now - *test_sent_ >= timers_.T1) {
    test_sent_.reset();
    return Give_Up("IEC 104 server: the control centre did not answer the link test (TESTFR act) within t1, " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timers_.T1).count()) +
                   " s; STOPDT act sent, connection closed");
  }
  // Frames are stored in sending order, so the front one is the oldest and checking it alone is
  // enough.
  if (!unacked_.empty() && now - unacked_.front().At >= timers_.T1) {
    return Give_Up("IEC 104 server: an I-frame not acknowledged within t1, " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timers_.T1).count()) +
                   " s; STOPDT act sent, connection closed");
  }
  if (!started_) {
    if (now - last_traffic_ > timers_.T3 + Stopped_Silence_Grace) {
      Log("IEC 104 server: the control centre has been silent longer than t3 without starting data transfer, "
          "connection closed");
      return false;
    }
    return true;
  }
  if (!suppressed) {
    while (Window_Open()) {
      auto asdu = kept_->Take_Front();
      if (!asdu) break;
      if (!Send_I(*asdu)) {
        kept_->Give_Back(std::move(*asdu));
        return false;
      }
    }
    // Counted after the sending loop on purpose: an I-frame sent there already acknowledged
    // everything received, and then no S-frame is needed. Across the wrap, V(R) = 2 with 32766
    // acknowledged gives 4.
    const auto received = static_cast<uint16_t>((v_r_ + Sequence_Modulus - ack_v_r_) % Sequence_Modulus);
    if (received >= timers_.W || (received > 0 && first_unacked_receive_ && now - *first_unacked_receive_ >= timers_.T2)) {
      if (!Send_S()) return false;
    }
  }
  if (!test_sent_ && now - last_traffic_ >= timers_.T3) {
    if (!Send_U(U_Function::Testfr_Act)) return false;
    test_sent_ = now;
  }
  return true;
}

bool Iec104_Connection::Window_Open() const { return open_ && started_ && !holding_ && unacked_.size() < timers_.K; }

// A non-empty kept queue blocks direct sending, so a new ASDU cannot overtake older ones waiting
// there.
bool Iec104_Connection::Can_Send() const { return Window_Open() && kept_->Size() == 0; }

// Checks neither the window nor the queue; the caller asks Can_Send first.
bool Iec104_Connection::Send_Asdu(const Outgoing_Asdu& asdu) { return Send_I(asdu); }

std::optional<std::chrono::steady_clock::time_point> Iec104_Connection::Next_Deadline() const {
  if (!open_) return std::nullopt;
  // The extra millisecond matches the strict comparison in Service: waking exactly at the limit
  // would find the connection not yet overdue.
  auto due = last_traffic_ + (started_ ? timers_.T3 : timers_.T3 + Stopped_Silence_Grace + milliseconds(1));
  if (test_sent_) due = std::min(due, *test_sent_ + timers_.T1);
  if (!unacked_.empty()) due = std::min(due, unacked_.front().At + timers_.T1);
  if (first_unacked_receive_) due = std::min(due, *first_unacked_receive_ + timers_.T2);
  return due;
}

}  // namespace conc
