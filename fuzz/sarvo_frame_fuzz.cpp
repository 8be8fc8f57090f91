// Sarvo frames as the master checks an RTU's answer and as the slave takes
// a request (with a leading acknowledge of another station skipped), and
// event records as the master compares their times.
//
// Input: one option octet, then the bytes as received.
//   0: bits 0..5 the answer length expected (0 = the acknowledge), bit 6
//      the acknowledge before the answer was good, bit 7 the harness puts
//      the right sum into the last expected byte (so the fuzzer reaches
//      the address check and the event decoding)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"

using namespace conc;
using namespace conc::sarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const size_t length = std::max<size_t>(1, options & 0x3F);
  std::vector<uint8_t> frame(data + 1, data + size);
  if ((options & 0x80) != 0 && frame.size() >= length && length >= 2)
    frame[length - 1] = Check_Sum(std::span<const uint8_t>(frame).first(length - 1));
  const uint8_t command = frame.size() > 1 ? frame[1] : 0;
  const Answer_Fault f = Check_Answer((options & 0x40) != 0, frame, length, command, 3);
  if (f == Answer_Fault::None && length == Event_Answer_Length) {
    const std::span<const uint8_t, 10> record(frame.data() + 2, 10);
    const TSarvoEventRec e = Event_From_Wire(record, 4);
    (void)Point_Of_Event(Convert_Block24_Code(e.Code), 4);
    TSarvoEventRec before = e;
    before.Minute = frame[0];
    (void)Event_Later(e, before);
  }
  // The slave's receive of the same bytes as a request.
  std::vector<uint8_t> request(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), Request_Length)));
  if (Drop_Leading_Acknowledge(request) && frame.size() > Request_Length) request.back() = frame[Request_Length];
  (void)Frame_Good(request);
  return 0;
}
