#pragma once
// A control centre on the concentrator's IEC 104 server, written from the
// protocol: it connects, starts data transfer, acknowledges every I-frame
// at once (or as its own w and t2 let it, when told to), answers the
// server's link tests and keeps every information object it received; it
// asks only for what a test tells it to (an interrogation, a command).
// Every frame it sent is kept.
//
// The server's channel rows of the tests: a cause of two octets, a common
// address of two and object addresses of three.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "scripted_iec104_client.h"
#include "support/time_scale.h"

namespace testing_support {

// One information object of an ASDU the control centre received.
struct Received_Object {
  uint8_t Type = 0;
  uint8_t Cause = 0;  // the whole octet: a negative or test bit would make it another
  uint8_t Originator = 0;
  uint16_t Common = 0;
  uint32_t Ioa = 0;
  std::vector<uint8_t> Element;  // the value and its quality octet (a command's octet), without a time tag
  std::vector<uint8_t> Time;     // the time tag (CP56: seven octets), for a type that has one
};

// The octets of one element of `type` before its time tag, and those of
// the time tag; nullopt for a type the centre does not read.
inline std::optional<std::pair<size_t, size_t>> Received_Element_Size(uint8_t type) {
  switch (type) {
    case 1: case 3: case 45: case 46: case 70: case 100: return std::pair<size_t, size_t>{1, 0};
    case 5: case 21: return std::pair<size_t, size_t>{2, 0};
    case 9: case 11: return std::pair<size_t, size_t>{3, 0};
    case 7: case 13: case 15: case 20: return std::pair<size_t, size_t>{5, 0};
    case 30: case 31: return std::pair<size_t, size_t>{1, 7};
    case 32: return std::pair<size_t, size_t>{2, 7};
    case 34: case 35: case 38: return std::pair<size_t, size_t>{3, 7};
    case 39: case 40: return std::pair<size_t, size_t>{4, 7};
    case 33: case 36: case 37: return std::pair<size_t, size_t>{5, 7};
    case 103: return std::pair<size_t, size_t>{0, 7};
    default: return std::nullopt;
  }
}

// The information objects of an ASDU.
inline std::vector<Received_Object> Objects_Of(const std::vector<uint8_t>& asdu) {
  std::vector<Received_Object> out;
  if (asdu.size() < 6) return out;
  const uint8_t type = asdu[0];
  const bool sequence = (asdu[1] & 0x80) != 0;
  const size_t count = asdu[1] & 0x7F;
  const auto size = Received_Element_Size(type);
  if (!size) return out;
  const auto [element, tag] = *size;
  size_t at = 6;
  uint32_t ioa = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!sequence || i == 0) {
      if (at + 3 > asdu.size()) return out;
      ioa = uint32_t{asdu[at]} | uint32_t{asdu[at + 1]} << 8 | uint32_t{asdu[at + 2]} << 16;
      at += 3;
    } else {
      ++ioa;
    }
    if (at + element + tag > asdu.size()) return out;
    Received_Object o;
    o.Type = type;
    o.Cause = asdu[2];
    o.Originator = asdu[3];
    o.Common = static_cast<uint16_t>(asdu[4] | asdu[5] << 8);
    o.Ioa = ioa;
    o.Element.assign(asdu.begin() + static_cast<std::ptrdiff_t>(at),
                     asdu.begin() + static_cast<std::ptrdiff_t>(at + element));
    o.Time.assign(asdu.begin() + static_cast<std::ptrdiff_t>(at + element),
                  asdu.begin() + static_cast<std::ptrdiff_t>(at + element + tag));
    at += element + tag;
    out.push_back(std::move(o));
  }
  return out;
}

class Scripted_Control_Centre {
 public:
  using Bytes = std::vector<uint8_t>;
  using Clock = std::chrono::steady_clock;

  // Connects once the server listens (it may open after the program's
  // threads start) and starts data transfer, within `limit` (scaled).
  bool Connect(uint16_t port, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + Scaled(limit);
    while (!client_.Connect(port)) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Send(iec104_frames::Startdt_Act)) return false;
    return Receive_Until([&] { return started_; }, limit);
  }

  // From now it acknowledges as a centre with its own w and t2 does: once
  // `w` I-frames wait, or `t2` (scaled) after the first of them came.
  void Acknowledge_After(uint16_t w, std::chrono::milliseconds t2) {
    ack_w_ = w;
    ack_t2_ = Scaled(t2);
  }
  // Gives up the connection.
  void Close() { client_.Close(); }

  // An ASDU of the centre (type .. last element) in an I-frame.
  bool Send_Asdu(const Bytes& asdu) {
    const bool sent = Send(iec104_frames::I_Frame(send_sequence_, receive_sequence_, asdu));
    send_sequence_ = static_cast<uint16_t>((send_sequence_ + 1) % 32768);
    return sent;
  }
  // A station interrogation (QOI 20) of the common address.
  bool Interrogate(uint16_t common) {
    return Send_Asdu({100, 1, 6, 0, static_cast<uint8_t>(common), static_cast<uint8_t>(common >> 8), 0, 0, 0, 20});
  }
  // A command of `type` (45, 46) at `ioa` with its command octet, from
  // `originator`.
  bool Command(uint8_t type, uint16_t common, uint32_t ioa, uint8_t octet, uint8_t originator = 0) {
    return Send_Asdu({type, 1, 6, originator, static_cast<uint8_t>(common), static_cast<uint8_t>(common >> 8),
                      static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8), static_cast<uint8_t>(ioa >> 16),
                      octet});
  }

  // Reads, acknowledges and answers until `done` holds or `limit` (scaled)
  // passes.
  bool Receive_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + Scaled(limit);
    while (!done()) {
      if (Clock::now() > end) return false;
      if (unacknowledged_ > 0 && Clock::now() - first_unacknowledged_ >= ack_t2_) Acknowledge();
      const Bytes apdu = client_.Read_Apdu(std::chrono::milliseconds(100));
      if (apdu.size() < 6) {
        if (client_.Peer_Closed()) return false;
        continue;
      }
      Take(apdu);
    }
    return true;
  }
  // Reads on for `d`, whatever comes.
  void Receive_For(std::chrono::milliseconds d) { Receive_Until([] { return false; }, d); }

  const std::vector<Received_Object>& Received() const { return received_; }
  // How many of them (the first ones) its acknowledgements confirmed.
  size_t Acknowledged() const { return acknowledged_; }
  const std::vector<Bytes>& Sent() const { return sent_; }
  // The objects received since `from` of this address (and type, when
  // given).
  std::vector<Received_Object> Received_At(uint32_t ioa, size_t from = 0, uint8_t type = 0) const {
    std::vector<Received_Object> out;
    for (size_t i = from; i < received_.size(); ++i)
      if (received_[i].Ioa == ioa && (type == 0 || received_[i].Type == type)) out.push_back(received_[i]);
    return out;
  }
  // The element that came last for an address with this cause (the whole
  // octet) since `from`; empty when none did.
  std::vector<uint8_t> Last_Element(uint32_t ioa, uint8_t cause, size_t from = 0) const {
    std::vector<uint8_t> last;
    for (const Received_Object& o : Received_At(ioa, from))
      if (o.Cause == cause) last = o.Element;
    return last;
  }
  // The answers to commands of `type` since `from`, in order: each one's
  // address, cause (the whole octet) and command octet.
  using Command_Answer = std::tuple<uint32_t, uint8_t, uint8_t>;
  std::vector<Command_Answer> Command_Answers(uint8_t type, size_t from = 0) const {
    std::vector<Command_Answer> out;
    for (size_t i = from; i < received_.size(); ++i)
      if (received_[i].Type == type)
        out.emplace_back(received_[i].Ioa, received_[i].Cause,
                         received_[i].Element.empty() ? 0 : received_[i].Element.back());
    return out;
  }
  // An object of this type and cause came.
  bool Got(uint8_t type, uint8_t cause) const {
    for (const Received_Object& o : received_)
      if (o.Type == type && o.Cause == cause) return true;
    return false;
  }
  // What the centre got, for a failure's message.
  std::string Received_Text() const {
    std::ostringstream out;
    for (const Received_Object& o : received_) {
      out << "type " << int(o.Type) << " cause " << int(o.Cause) << " common " << o.Common << " IOA " << o.Ioa << ":";
      for (uint8_t b : o.Element) out << ' ' << std::hex << int(b) << std::dec;
      out << "\n";
    }
    return out.str();
  }

 private:
  bool Send(const Bytes& frame) {
    sent_.push_back(frame);
    return client_.Send(frame);
  }
  void Take(const Bytes& apdu) {
    const uint8_t control = apdu[2];
    if ((control & 0x01) == 0) {  // an I-frame: acknowledged at once, or after w of them or t2
      receive_sequence_ = static_cast<uint16_t>((receive_sequence_ + 1) % 32768);
      const std::vector<Received_Object> objects = Objects_Of(Bytes(apdu.begin() + 6, apdu.end()));
      received_.insert(received_.end(), objects.begin(), objects.end());
      if (unacknowledged_++ == 0) first_unacknowledged_ = Clock::now();
      if (unacknowledged_ >= ack_w_) Acknowledge();
    } else if (apdu == iec104_frames::Startdt_Con) {
      started_ = true;
    } else if (apdu == iec104_frames::Testfr_Act) {
      Send(iec104_frames::Testfr_Con);
    }
  }

  void Acknowledge() {
    Send(iec104_frames::S_Frame(receive_sequence_));
    unacknowledged_ = 0;
    acknowledged_ = received_.size();
  }

  Scripted_Iec104_Client client_;
  uint16_t ack_w_ = 1;
  std::chrono::nanoseconds ack_t2_{0};
  uint16_t unacknowledged_ = 0;
  Clock::time_point first_unacknowledged_{};
  std::vector<Received_Object> received_;
  size_t acknowledged_ = 0;
  std::vector<Bytes> sent_;
  uint16_t send_sequence_ = 0;
  uint16_t receive_sequence_ = 0;
  bool started_ = false;
};

}  // namespace testing_support
