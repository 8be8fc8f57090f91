// The records of a binary workbook that the .xls helper reads beside
// FreeXL (formula and error cells, the password), from whatever bytes: a
// compound document with its allocation tables and directory, or a bare
// record stream. Nothing may crash, loop or read out of bounds; a refusal
// says why; the marks rise by row and then column, one per cell, and an
// encrypted workbook carries none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/xls_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace records = platform::xls_records;
  const std::span<const uint8_t> bytes(data, size);
  std::string why;
  const auto read = records::Read_Workbook_Records(bytes, "Sheet1", &why);
  if (!read) {
    if (why.empty()) std::abort();
  } else {
    if (read->Password && !read->Marks.empty()) std::abort();
    for (size_t i = 1; i < read->Marks.size(); ++i) {
      const auto& a = read->Marks[i - 1];
      const auto& b = read->Marks[i];
      if (a.Row > b.Row || (a.Row == b.Row && a.Column >= b.Column)) std::abort();
    }
  }
  why.clear();
  if (!records::Compound_Stream(bytes, "Workbook", &why) && why.empty()) std::abort();
  // What FreeXL would read beyond its buffers: a fault always says what.
  if (const auto fault = records::Freexl_Reading_Fault(bytes); fault && fault->empty()) std::abort();
  return 0;
}
