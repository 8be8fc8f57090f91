#pragma once
// The first worksheet of a workbook handed over by anybody, whichever of
// the two kinds it is: Office Open XML (.xlsx, platform/xlsx_reader.h) or
// the binary workbook of the older spreadsheet programs (.xls,
// platform/xls_reader.h). The kind is told by the file's first bytes, not
// by its name: a zip container is an .xlsx workbook, a compound document
// (or a bare BIFF stream of the oldest versions) an .xls one. Both give
// their rows in the same typed cells and name what they cannot read in
// the same way (platform/workbook_sheet.h), so the imports read either
// through that one interface.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/workbook_sheet.h"

namespace platform {

// The bytes of the workbook file `file`: a regular file of at most
// `max_bytes`; nullopt with the reason (naming the file) in `error`.
std::optional<std::vector<uint8_t>> Read_Workbook_File(const std::filesystem::path& file, size_t max_bytes,
                                                       std::string* error);

// The workbook in `file` or `bytes` by its kind; nullptr with the reason
// in `error` (naming the file) when it is neither kind or cannot be read.
std::unique_ptr<TWorkbookReader> Open_Workbook(const std::filesystem::path& file, std::string* error,
                                               const TXlsxLimits& limits = {});
std::unique_ptr<TWorkbookReader> Open_Workbook_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                      const TXlsxLimits& limits = {});

}  // namespace platform
