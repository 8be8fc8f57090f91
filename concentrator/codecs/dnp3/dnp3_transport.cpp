/*
 * Builds outgoing one-segment fragments and joins received segments into one buffer. Take carries
 * its state from call to call, and a fragment is whole once a segment with FIN has been accepted.
 */
#include "concentrator/codecs/dnp3/dnp3_transport.h"

#include <algorithm>

namespace conc::dnp3 {

std::vector<uint8_t> Single_Segment(uint8_t sequence, std::span<const uint8_t> fragment) {
  fragment = fragment.first(std::min(fragment.size(), Max_Segment_Payload));
  std::vector<uint8_t> out;
  out.reserve(fragment.size() + 1);
  out.push_back(static_cast<uint8_t>(Transport_Fir | Transport_Fin | (sequence & Transport_Sequence_Mask)));
  out.insert(out.end(), fragment.begin(), fragment.end());
  return out;
}

Transport_Reassembler::Result Transport_Reassembler::Take(std::span<const uint8_t> segment) {
  if (segment.empty()) return Result::Empty;
  const uint8_t head = segment[0];
  const auto payload = segment.subspan(1);
  const uint8_t sequence = head & Transport_Sequence_Mask;
  if (head & Transport_Fir) {
    // A first segment starts over, whatever was begun before it.
    size_ = 0;
    started_ = true;
  } else if (!started_) {
    return Result::No_First;
  } else if (sequence != ((last_sequence_ + 1) & Transport_Sequence_Mask)) {
    // The expected number is the last one plus one in 6 bits, so 63 is followed by 0; a repeated
    // segment also ends here.
    Reset();
    return Result::Out_Of_Sequence;
  }
  // size_ never exceeds Max_Fragment, so the subtraction cannot wrap: with 2,000 octets held, 48
  // more fit and 49 do not.
  if (payload.size() > Max_Fragment - size_) {
    Reset();
    return Result::Too_Long;
  }
  std::copy(payload.begin(), payload.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
  size_ += payload.size();
  last_sequence_ = sequence;
  if (head & Transport_Fin) {
    // size_ stays, so that Fragment() can still be read.
    started_ = false;
    return Result::Complete;
  }
  return Result::Incomplete;
}

}  // namespace conc::dnp3
