#pragma once
// Reads the first worksheet of a binary workbook (.xls) as the older
// spreadsheet programs write it: BIFF8 of the 97 to 2003 versions and the
// BIFF5 before them in a compound document, and the bare BIFF2 to BIFF4
// streams of the oldest ones, through Debian's FreeXL library.
//
// FreeXL is not safe on every damaged workbook (a crafted one makes it
// read beyond its buffers), so it never runs in the program: the helper
// program vnk-xls-cells (platform/xls_cells_main.cpp) reads the workbook
// and hands its cells over in a checked stream (platform/
// xls_cells_stream.h). A helper that crashes, hangs past a time limit or
// answers more than the size limit is ended and named as the reason.
//
// Cells come typed as the .xlsx reader gives them (platform/xlsx_cell.h):
// texts in UTF-8 (FreeXL converts them from the workbook's code page),
// numbers, and numbers in a cell of a date or time format as a Date_Time
// in the program's day count, to the second. FreeXL does not give what a
// formula last showed nor booleans apart from numbers: a formula cell reads
// as a Formula cell (no value), a boolean as 1 or 0. Error values, and
// formulas whose result is one, read as Error cells ("#DIV/0!"), taken from
// the workbook's records (platform/xls_records.h).
//
// A workbook beyond the size limit, one FreeXL refuses, one protected by a
// password (named so), a sheet beyond the format's size and a cell FreeXL
// cannot give are error texts naming the place, never a crash.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/workbook_sheet.h"

namespace platform {

// The first sheet of the .xls workbook in `file` or `bytes`; nullptr with
// the reason in `error` (naming the file) when it cannot be read. Its rows
// are those that hold a value: the format keeps no row of blanks.
// `helper_status`, when given, takes how the helper program ended (its wait
// status as waitpid gives it; nullopt when it was not started, or ended for
// its time or its answer's size): the fuzz harness tells the helper's own
// refusal (exit status 1 with a reason) from a crash, which a sanitizer's
// report in it is too.
std::unique_ptr<TWorkbookReader> Open_Xls_File(const std::filesystem::path& file, std::string* error,
                                               const TXlsxLimits& limits = {});
std::unique_ptr<TWorkbookReader> Open_Xls_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                 const TXlsxLimits& limits = {},
                                                 std::optional<int>* helper_status = nullptr);

// The first sheet as the helper program's answer `answer` gives it (its
// cell stream from the magic text on), read with the same checks as an
// answer the helper hands over, without the helper: so the stream's
// reading is fuzzed in the harness's own process.
std::unique_ptr<TWorkbookReader> Open_Xls_Cells_Answer(std::span<const uint8_t> answer, std::string* error);

// Whether `bytes` begin as an .xls workbook does: a compound document, or
// the first record of a bare BIFF2 to BIFF4 stream.
bool Looks_Like_Xls(std::span<const uint8_t> bytes);

// The helper program: beside our own program when it lies there (a copy
// of the program), in libexec/vnk/ of our program's prefix (an
// installation), else where the build made it.
std::filesystem::path Xls_Cells_Program();

}  // namespace platform
