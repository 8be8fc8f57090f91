// Binary workbooks (.xls) as anybody may hand them over: the bytes go to
// the helper program that reads them through FreeXL, its answer is
// decoded, and the first sheet's rows are stored cell by cell into an
// object table with a field of every kind the exchange converts. Nothing
// may crash, hang or read out of bounds here, whatever the helper does; a
// refusal says why; rows come in increasing order with cells inside the
// format's sheet.
//
// Nor in the helper: it ends with its answer (status 0) or its reason
// (status 1). A sanitizer's report in it (FreeXL reading beyond its
// buffers, which in the program gives values that are no workbook's) ends
// it with a status of its own, set in the options it inherits, and a
// signal ends it otherwise: either is a crash here, never a refusal.

#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// The helper's status after a sanitizer's report: none of its own.
constexpr int Sanitizer_Exit = 86;

// A sanitizer option list with `more` after what the run was given.
void Add_Options(const char* variable, const std::string& more) {
  const char* given = std::getenv(variable);
  const std::string options = given && *given ? std::string(given) + ":" + more : more;
  setenv(variable, options.c_str(), 1);
}

// How the helper ended: its answer or its reason, or a crash.
void Check_Helper_End(const std::optional<int>& status) {
  if (!status) return;  // not started, or ended by the reader for its time or size
  // The helper's stderr joins its answer, which the reader has taken: the
  // report is read by running the helper on the saved input.
  const std::string see = "; run " + platform::Xls_Cells_Program().string() + " INPUT 4194304 to see why\n";
  if (WIFSIGNALED(*status)) {
    std::fprintf(stderr, "vnk-xls-cells ended on signal %d%s", WTERMSIG(*status), see.c_str());
    std::abort();
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0 && WEXITSTATUS(*status) != 1) {
    std::fprintf(stderr, "vnk-xls-cells ended with status %d (%d after a sanitizer's report)%s", WEXITSTATUS(*status),
                 Sanitizer_Exit, see.c_str());
    std::abort();
  }
}

}  // namespace

// Before the first input: the helper inherits these. Its reports end it
// with Sanitizer_Exit (UBSan's too, which halts on its first), and its
// allocations fail as the program's would, not as reports.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string exit = "exitcode=" + std::to_string(Sanitizer_Exit);
  Add_Options("ASAN_OPTIONS", exit + ":allocator_may_return_null=1");
  Add_Options("UBSAN_OPTIONS", exit + ":halt_on_error=1");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decode_As_Stream(std::span<const uint8_t>(data, size));
  platform::TXlsxLimits limits;
  limits.max_part_bytes = size_t{4} << 20;
  std::string error;
  std::optional<int> helper;
  auto reader = platform::Open_Xls_Buffer(std::span<const uint8_t>(data, size), &error, limits, &helper);
  Check_Helper_End(helper);
  if (!reader) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  fuzzing::Store_Workbook_Rows(*reader, platform::xls_cells::Max_Rows, platform::xls_cells::Max_Columns);
  return 0;
}
