// Binary workbooks (.xls) as anybody may hand them over: the bytes go to
// the helper program that reads them through FreeXL, its answer is
// decoded, and the first sheet's rows are stored cell by cell into an
// object table with a field of every kind the exchange converts. Nothing
// may crash, hang or read out of bounds here, whatever the helper does; a
// refusal says why; rows come in increasing order with cells inside the
// format's sheet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/xls_cells_stream.h"
#include "platform/xls_reader.h"
#include "workbook_fuzz.h"

namespace {

// The same bytes as a helper's answer: every record decodes to one that
// keeps the stream's rules, or to Bad, and the position only moves on.
void Decode_As_Stream(std::span<const uint8_t> bytes) {
  namespace cells = platform::xls_cells;
  size_t position = 0;
  for (;;) {
    const size_t before = position;
    const cells::TDecoded d = cells::Decode(bytes, position);
    if (d.Kind == cells::TRecord::Bad) {
      if (position != before) std::abort();
      return;
    }
    if (position <= before || position > bytes.size()) std::abort();
    if (d.Kind == cells::TRecord::Row &&
        (d.Row < 1 || d.Row > cells::Max_Rows || d.Cells.size() > static_cast<size_t>(cells::Max_Columns)))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decode_As_Stream(std::span<const uint8_t>(data, size));
  platform::TXlsxLimits limits;
  limits.max_part_bytes = size_t{4} << 20;
  std::string error;
  auto reader = platform::Open_Xls_Buffer(std::span<const uint8_t>(data, size), &error, limits);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  fuzzing::Store_Workbook_Rows(*reader, platform::xls_cells::Max_Rows, platform::xls_cells::Max_Columns);
  return 0;
}
