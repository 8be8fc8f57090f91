#pragma once
// Reads the first worksheet of a workbook (Office Open XML, .xlsx) that
// anybody wrote: a spreadsheet program, a script, our own writer. The zip
// container is read with libzip where it lies, every part it holds is
// checked (declared and real length within the limit, checksum) and read
// as it is unpacked, element by element, through the checked XML loader
// (platform/xml_element_stream.h): a part is never whole in memory, so a
// small workbook whose sheet unpacks to hundreds of megabytes costs no
// more than its largest row and its shared strings, both bounded
// (TXlsxLimits). The sheet is found through the workbook and its
// relationships; its rows are read as they are asked for, so a fault far
// down the sheet is found when the reading comes to it.
//
// Cells come typed (platform/xlsx_cell.h): shared strings (rich text runs
// joined), inline strings, numbers, booleans, errors, and formula cells by
// the value the spreadsheet saved with them (a formula is never worked
// out here). A number whose cell style is a date format is a Date_Time in
// the program's day count, in the 1900 or the 1904 date system as the
// workbook says. Cell references of any column (AA, XFD) are read, and
// rows and cells without references follow the one before.
//
// Anything the reader cannot take (not a zip, a part missing, too large,
// malformed, a cell reference or shared string index out of range) is an
// error text naming the part and the place, never a crash.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/workbook_sheet.h"

struct zip_source;

namespace platform {

class TXlsxReader final : public TWorkbookReader {
 public:
  static std::unique_ptr<TXlsxReader> Open_File(const std::filesystem::path& file, std::string* error,
                                                const TXlsxLimits& limits = {});
  static std::unique_ptr<TXlsxReader> Open_Buffer(std::span<const uint8_t> bytes, std::string* error,
                                                  const TXlsxLimits& limits = {});
  ~TXlsxReader() override;
  TXlsxReader(const TXlsxReader&) = delete;
  TXlsxReader& operator=(const TXlsxReader&) = delete;

  const std::string& Sheet_Name() const override;
  // A row is every row the sheet writes, also one of blank cells only.
  bool Next_Row(int& row, std::vector<TXlsxCell>& cells) override;
  const std::string& Error() const override;
  int Error_Row() const override;
  int Error_Column() const override;
  void Rewind() override;

 private:
  struct Impl;
  explicit TXlsxReader(std::unique_ptr<Impl> impl);
  // Takes `source` over, freed on failure too.
  static std::unique_ptr<TXlsxReader> Open_Zip(std::unique_ptr<Impl> impl, zip_source* source, std::string* error);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
