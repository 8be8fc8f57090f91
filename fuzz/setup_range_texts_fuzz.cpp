// Range and forbidden-port texts as setup files and dialogs give them: any
// bytes go in, and what comes out must be the normal form of ascending,
// disjoint, non-adjacent runs within the limits, read back unchanged. The
// first byte picks the limits the callers use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/model/forbidden_ports.h"
#include "setup/model/integer_range.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckNormal(const setup::TIntegerRange& range) {
  for (size_t i = 0; i < range.RunCount(); ++i) {
    Check(range.Lo(i) <= range.Hi(i));
    Check(range.Lo(i) >= range.AllMin() && range.Hi(i) <= range.AllMax());
    if (i > 0) Check(int64_t{range.Lo(i)} >= int64_t{range.Hi(i - 1)} + 2);
  }
  Check(range.IsEmpty() == (range.Max() < range.Min()));
  setup::TIntegerRange again;
  again.SetLimits(range.AllMin(), range.AllMax());
  again.SetText(range.GetText());
  Check(again.GetText() == range.GetText());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr int32_t kLimits[][2] = {{0, 2147483646}, {1, 256}, {1, 10}, {1, 9999}};
  const auto& limits = kLimits[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  setup::TIntegerRange range;
  range.SetLimits(limits[0], limits[1]);
  range.SetText(text);
  CheckNormal(range);
  if (range.Count() > 0) Check(range.ValueAt(range.Count() - 1) == range.Max());
  range.Complement(1, 100);
  CheckNormal(range);
  range.KeepFirst(data[0]);
  CheckNormal(range);

  setup::TIntegerRangeList list(text);
  setup::TIntegerRangeList again(list.GetText());
  Check(again.GetText() == list.GetText());

  setup::TIntegerRangeForbiddenPorts ports;
  ports.SetLimits(1, 256);
  ports.SetPlusText(text);
  CheckNormal(ports);
  const uint16_t triple = ports.GetPortTriple();
  Check(((triple & 0x8000) != 0) == ports.IsAll());
  setup::TIntegerRangeForbiddenPorts unpacked;
  unpacked.SetLimits(1, 256);
  unpacked.SetPlusText(ports.GetPlusText());
  Check(unpacked.GetText() == ports.GetText());
  ports.SetPortMaskBits(text);
  CheckNormal(ports);
  return 0;
}
