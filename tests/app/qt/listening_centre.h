#pragma once
// A scripted IEC 104 control centre for tests of the real program: it
// connects to the program's IEC 104 server, starts data transfer and from
// then on only listens, and keeps every information object it received.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "concentrator/upper_channels/scripted_iec104_client.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// One information object of an ASDU the control centre received.
struct Received_Object {
  uint8_t Type = 0;
  uint8_t Cause = 0;  // the whole octet: a negative or test bit would make it another
  uint16_t Common = 0;
  uint32_t Ioa = 0;
  Bytes Element;  // the value and its quality octet, without a time tag
  Bytes Time;     // the time tag (CP56: seven octets), if the type has one
};

// The octets of one element of `type` before its time tag, and those of
// the time tag; nullopt for a type the centre does not read.
inline std::optional<std::pair<size_t, size_t>> Element_Size(uint8_t type) {
  switch (type) {
    case 1: case 3: return std::pair<size_t, size_t>{1, 0};
    case 9: case 11: return std::pair<size_t, size_t>{3, 0};
    case 13: case 15: return std::pair<size_t, size_t>{5, 0};
    case 30: case 31: return std::pair<size_t, size_t>{1, 7};
    case 34: case 35: return std::pair<size_t, size_t>{3, 7};
    case 36: case 37: return std::pair<size_t, size_t>{5, 7};
    case 103: return std::pair<size_t, size_t>{0, 7};  // an hour marker
    default: return std::nullopt;
  }
}

// The information objects of an ASDU with a cause of two octets, a common
// address of two and object addresses of three (the upper channel's row).
inline std::vector<Received_Object> Objects_Of(const Bytes& asdu) {
  std::vector<Received_Object> out;
  if (asdu.size() < 6) return out;
  const uint8_t type = asdu[0];
  const bool sequence = (asdu[1] & 0x80) != 0;
  const size_t count = asdu[1] & 0x7F;
  const auto size = Element_Size(type);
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

// A control centre that connects, starts data transfer and from then on
// only acknowledges what it gets and answers the server's link tests: it
// never asks for anything. Every frame it sent is kept.
class Listening_Centre {
 public:
  // Connects once the server listens (it opens after the threads start)
  // and starts data transfer.
  bool Connect(uint16_t port, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!client_.Connect(port)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Send(iec104_frames::Startdt_Act)) return false;
    return Receive_Until([&] { return started_; }, limit);
  }

  // Reads, acknowledges and answers until `done` holds or `limit` passes.
  bool Receive_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      const Bytes apdu = client_.Read_Apdu(std::chrono::milliseconds(100));
      if (apdu.size() < 6) {
        if (client_.Peer_Closed()) return false;
        continue;
      }
      Take(apdu);
    }
    return true;
  }

  const std::vector<Received_Object>& Received() const { return received_; }
  const std::vector<Bytes>& Sent() const { return sent_; }

 private:
  bool Send(const Bytes& frame) {
    sent_.push_back(frame);
    return client_.Send(frame);
  }
  void Take(const Bytes& apdu) {
    const uint8_t control = apdu[2];
    if ((control & 0x01) == 0) {  // an I-frame: acknowledged at once
      receive_sequence_ = static_cast<uint16_t>((receive_sequence_ + 1) % 32768);
      const std::vector<Received_Object> objects = Objects_Of(Bytes(apdu.begin() + 6, apdu.end()));
      received_.insert(received_.end(), objects.begin(), objects.end());
      Send(iec104_frames::S_Frame(receive_sequence_));
    } else if (apdu == iec104_frames::Startdt_Con) {
      started_ = true;
    } else if (apdu == iec104_frames::Testfr_Act) {
      Send(iec104_frames::Testfr_Con);
    }
  }

  Scripted_Iec104_Client client_;
  std::vector<Received_Object> received_;
  std::vector<Bytes> sent_;
  uint16_t receive_sequence_ = 0;
  bool started_ = false;
};

}  // namespace testing_support
