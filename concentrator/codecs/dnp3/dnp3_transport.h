#pragma once
// The DNP3 transport function: one header octet per link frame (FIN 0x80,
// FIR 0x40, a sequence number of 6 bits) before at most 249 octets of an
// application fragment. A request of ours always fits one segment; the
// outstation's fragments (up to 2,048 octets) are put together here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace conc::dnp3 {

inline constexpr uint8_t Transport_Fin = 0x80;
inline constexpr uint8_t Transport_Fir = 0x40;
inline constexpr uint8_t Transport_Sequence_Mask = 0x3F;
inline constexpr size_t Max_Segment_Payload = 249;
inline constexpr size_t Max_Fragment = 2048;

// A fragment of at most 249 octets as one segment (FIR and FIN set).
std::vector<uint8_t> Single_Segment(uint8_t sequence, std::span<const uint8_t> fragment);

class Transport_Reassembler {
 public:
  enum class Result : uint8_t {
    Incomplete,     // the segment was taken; more are to come
    Complete,       // Fragment() holds a whole fragment
    Out_Of_Sequence,// a segment without FIR that does not follow: the fragment so far is dropped
    No_First,       // a segment without FIR and no fragment begun: dropped
    Too_Long,       // the fragment grew beyond 2,048 octets: dropped
    Empty,          // a link frame without user data
  };

  Result Take(std::span<const uint8_t> segment);
  // The fragment after Complete; valid until the next Take.
  std::span<const uint8_t> Fragment() const { return {buffer_.data(), size_}; }
  void Reset() {
    size_ = 0;
    started_ = false;
  }

 private:
  std::array<uint8_t, Max_Fragment> buffer_{};
  size_t size_ = 0;
  bool started_ = false;
  uint8_t last_sequence_ = 0;
};

}  // namespace conc::dnp3
