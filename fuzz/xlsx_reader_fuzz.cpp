// Workbooks (.xlsx) as anybody may hand them over: the bytes are opened as
// a zip container, the first sheet found through the workbook, and every
// row read and stored cell by cell into an object table with a field of
// every kind the exchange converts. Nothing may crash, hang or read out of
// bounds; rows must come in increasing order with cells inside the sheet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/xlsx_reader.h"
#include "workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::TXlsxLimits limits;
  limits.max_part_bytes = size_t{4} << 20;
  std::string error;
  auto reader = platform::TXlsxReader::Open_Buffer(std::span<const uint8_t>(data, size), &error, limits);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  fuzzing::Store_Workbook_Rows(*reader, 1048576, 16384);
  return 0;
}
