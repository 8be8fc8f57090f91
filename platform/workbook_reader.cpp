/*
 * Sends a workbook to the .xls or the .xlsx reader after a look at its first bytes, and loads a
 * workbook file whole under a size limit. A file and a buffer go through the same test,
 * Looks_Like_Xls; whatever fails it goes to the .xlsx reader.
 */
#include "platform/workbook_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

#include "platform/file_io.h"
#include "platform/xls_reader.h"
#include "platform/xlsx_reader.h"

namespace platform {

std::optional<std::vector<uint8_t>> Read_Workbook_File(const std::filesystem::path& file, size_t max_bytes,
                                                       std::string* error) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = file.string() + ": no such workbook file";
    return std::nullopt;
  }
  // Tested before the read, so that an oversized file is refused without being loaded; one of
  // exactly `max_bytes` passes.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    *error = file.string() + ": the workbook is larger than " + std::to_string(max_bytes) + " bytes";
    return std::nullopt;
  }
  auto bytes = Read_File_Bytes(file);
  if (!bytes) *error = file.string() + ": the file cannot be read";
  return bytes;
}

std::unique_ptr<TWorkbookReader> Open_Workbook(const std::filesystem::path& file, std::string* error,
                                               const TXlsxLimits& limits) {
  std::array<uint8_t, 8> head{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  // Only the bytes really read are shown to the test: a file of 5 bytes gives a span of 5, one
  // that cannot be opened a span of 0, which goes on to the .xlsx reader.
  if (Looks_Like_Xls(std::span<const uint8_t>(head.data(), static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)))))
    return Open_Xls_File(file, error, limits);
  return TXlsxReader::Open_File(file, error, limits);
}

std::unique_ptr<TWorkbookReader> Open_Workbook_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                      const TXlsxLimits& limits) {
  if (Looks_Like_Xls(bytes)) return Open_Xls_Buffer(bytes, error, limits);
  return TXlsxReader::Open_Buffer(bytes, error, limits);
}

}  // namespace platform
