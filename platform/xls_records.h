#pragma once
// What FreeXL does not tell of a binary workbook (.xls), read from the
// workbook's own records: which cells of a sheet hold a formula, an error
// value or a boolean, which of its cells are merged, and whether the
// workbook is encrypted by a password.
// FreeXL gives a formula cell as an empty one and an error value and a
// boolean as a number, and opens an encrypted workbook as no workbook at
// all; an import must refuse the first ones by name, never store them as
// empty fields, and take TRUE and FALSE as what they are, not as 1 and 0.
//
// The workbook stream ("Workbook" of BIFF8, "Book" of BIFF5) is taken from
// the compound document that holds it; the bare BIFF2 to BIFF4 files of
// the oldest versions are that stream themselves. Every length, sector
// number and offset is checked before it is used: a damaged file is a
// reason, never a read beyond the bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xlsx_cell.h"

namespace platform::xls_records {

enum class TMarkKind : uint8_t {
  Formula,  // a formula whose result is no error
  Error,    // an error value, or a formula whose result is one
  Boolean,  // TRUE or FALSE typed into the cell
};

struct TCellMark {
  uint32_t Row = 0;     // 0 for the first row
  uint16_t Column = 0;  // 0 for A
  TMarkKind Kind = TMarkKind::Formula;
  uint8_t Error_Code = 0;  // of an Error: the format's code (7 for #DIV/0!)
  bool Value = false;      // of a Boolean

  friend bool operator==(const TCellMark&, const TCellMark&) = default;
};

struct TWorkbookRecords {
  // The workbook is encrypted (an .xls workbook, or an .xlsx one, which
  // encrypted is a compound document too); nothing else was read.
  bool Password = false;
  // The marked cells of the sheet, by row and then column, one per cell.
  std::vector<TCellMark> Marks;
  // The sheet's merged ranges (BIFF8's MERGEDCELLS) in the order of its
  // records, rows from 1 and columns from 0 as the readers count them.
  // FreeXL gives a merged range's first cell alone, as the workbook holds
  // it; the others read as blank where the spreadsheet shows the first
  // one's value.
  std::vector<TCellRange> Merges;
};

// The records of `file` (the whole .xls file) for the sheet named
// `first_sheet` (UTF-8, as FreeXL names the first sheet); a workbook whose
// sheets bear other names gives the sheet of its first sheet record.
// nullopt with the reason in `why` when the records cannot be walked.
std::optional<TWorkbookRecords> Read_Workbook_Records(std::span<const uint8_t> file, std::string_view first_sheet,
                                                      std::string* why);

// The stream named `name` (case does not count) among the entries of the
// compound document's root storage; nullopt with the reason in `why` when
// the document is damaged or has no such stream.
std::optional<std::vector<uint8_t>> Compound_Stream(std::span<const uint8_t> file, std::string_view name,
                                                    std::string* why);

// Why FreeXL would read outside its own buffers, or other bytes than the
// workbook stream, on `file` (the whole .xls file); nullopt when it reads
// the workbook within them. FreeXL takes several of the file's fields as
// they stand where this walker checks them:
// - the directory: it looks only at the entries of the directory's first
//   sector, reads each name by the length its entry gives (up to 64 bytes
//   hold it), and takes the first entry named exactly "Workbook" or "Book"
//   and the last "Root Entry" before it;
// - the mini stream: it takes every workbook stream of the small-stream
//   limit's size or less from the mini stream, reads it from the mini
//   stream's first byte on, whichever mini sectors the stream's own chain
//   names, and bounds the reading by the workbook's size, not by the mini
//   stream's (the root entry's size);
// - the shared texts (SST and its CONTINUE records): it skips each text's
//   rich-text runs and extended data by their count and size without a
//   look at the record's end, into the next record, and reads the rest of
//   a UTF-16 text split between records without one either;
// - the texts of LABEL and FORMAT records: it reads as many characters as
//   their count says, whatever the record holds.
// Any of these taken from a damaged or crafted workbook makes it read
// beyond its buffers: such a workbook is refused before FreeXL sees it.
std::optional<std::string> Freexl_Reading_Fault(std::span<const uint8_t> file);

// "#DIV/0!" for 7, ... as a spreadsheet shows the error; "#ERROR n" for a
// code the format does not define.
std::string Error_Text(uint8_t code);

}  // namespace platform::xls_records
