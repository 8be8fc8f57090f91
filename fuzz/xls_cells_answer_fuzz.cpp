// The answer of the .xls reader program (the cell stream it writes after
// its magic text), read in this process as the program's own reader reads
// it: the head with the sheet's name, then row by row, each cell typed,
// and the rows stored cell by cell into an object table with a field of
// every kind the exchange converts. The workbook harness starts the real
// reader program for every input, which makes a short run try only a few
// hundred; here the same stream is read thousands of times a second.
// Nothing may crash or read out of bounds; a refusal says why; rows come
// in increasing order with cells inside the format's sheet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/xls_cells_stream.h"
#include "platform/xls_reader.h"
#include "workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cells = platform::xls_cells;
  // The magic text is the program's: the input is what follows it.
  std::vector<uint8_t> answer(cells::Magic.begin(), cells::Magic.end());
  answer.insert(answer.end(), data, data + size);
  std::string error;
  auto reader = platform::Open_Xls_Cells_Answer(answer, &error);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  fuzzing::Store_Workbook_Rows(*reader, cells::Max_Rows, cells::Max_Columns);
  return 0;
}
