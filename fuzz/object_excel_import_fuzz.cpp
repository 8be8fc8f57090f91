// The object table's workbook import (TExcelDB::Import_Table) as anybody
// may hand a workbook over: the input is the .xlsx file (an .xls one goes
// to its helper program, which the xls_reader harness drives), imported
// into an object table of the full layout, once adding to it and once
// replacing it. The header's faults (a name of no field, blanks or letter
// case, a field twice, a blank before a name, a replacing header without a
// field), merged cells, ids and cells of every kind reach the import's
// checks here. Nothing may crash or read out of bounds; a refusal says why
// in the import's words (its first line one of its messages) and leaves
// the table as it was; an import that is done never loses a row it added
// to.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/config/object_excel.h"
#include "fuzz/fuzz_support.h"
#include "platform/paradox_table.h"
#include "platform/xls_reader.h"
#include "support/config_tables_fixture.h"
#include "support/temp_dir.h"
#include "tools/make_config/config_description.h"

namespace {

// An object table of every field with a few objects, made once in the
// harness's folder.
platform::ParadoxTable Make_Table(const std::filesystem::path& folder) {
  using testing_support::Row;
  const std::string description = testing_support::Table_Section(
      "Objektid key 1", testing_support::Objektid_Columns,
      {Row{{"MOOTMISE_ID", "100"}, {"TUUP", "AI"}, {"NIMI", "Pinge"}, {"MUUTUSE_AEG", "2024-05-01 12:00:05"}},
       Row{{"MOOTMISE_ID", "101"}, {"TUUP", "BI"}, {"NIMI", "Lüliti"}, {"INVERSIOON", "J"}}});
  std::string error;
  if (!tools::Write_Configuration(description, folder, &error)) {
    std::fprintf(stderr, "object table not made: %s\n", error.c_str());
    std::abort();
  }
  auto opened = platform::ParadoxTable::Open(folder, "Objektid", &error);
  if (!opened) std::abort();
  return std::move(*opened);
}

struct Harness {
  testing_support::TempDir dir;
  platform::ParadoxTable table = Make_Table(dir.path());
};

bool Is_Import_Message(std::string_view first_line) {
  if (first_line == "Vale Faili nimi" || first_line == conc::Sheet_Unreadable || first_line == "Table Objektid not saved")
    return true;
  return first_line.starts_with("cell[") && first_line.ends_with("] in bad format");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // A helper program for every input would make the run a thousand times
  // slower: the .xls path has its own harness.
  if (platform::Looks_Like_Xls(bytes)) return 0;
  Harness& h = fuzzing::Harness_State<Harness>();
  const std::filesystem::path file = h.dir / "in.xlsx";
  fuzzing::Scratch_Installation::Write(file, bytes);
  for (const bool replace : {false, true}) {
    platform::ParadoxTable table = h.table;
    std::string message;
    conc::TExcelDB db(table, ',');
    const conc::TExcelDB::TResult result = db.Import_Table(file, replace, {}, &message);
    if (result == conc::TExcelDB::TResult::Cancelled) std::abort();  // nobody cancels
    if (result == conc::TExcelDB::TResult::Failed) {
      if (!Is_Import_Message(std::string_view(message).substr(0, message.find('\n')))) std::abort();
      if (message.find('\n') == std::string::npos) std::abort();  // the reason follows
      if (table.Row_Count() != h.table.Row_Count()) std::abort();
    } else if (!replace && table.Row_Count() < h.table.Row_Count()) {
      std::abort();
    } else if (table.Row_Count() == 0) {
      std::abort();  // a workbook without objects replaces nothing
    }
  }
  return 0;
}
