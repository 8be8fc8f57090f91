// Semicolon-separated files as a spreadsheet or a hand edit leaves them:
// the input is read record by record, then imported into a configuration
// table with a field of every kind the CSV exchange converts (whole
// numbers of both widths, text, float, date-time). A file the import
// accepts must survive the round trip: exported and imported again it
// gives the same file, so nothing the import stored is lost or changed by
// the next exchange.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/config/table_csv.h"
#include "fuzz/fuzz_support.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "platform/paradox_table.h"
#include "tools/make_config/config_description.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Objektid =
    "table Objektid key 1\n"
    "MOOTMISE_ID:long; TUUP:alpha8; NIMI:alpha64; MIN_MAST_V:number; MUUTUSE_AEG:timestamp; "
    "PORT:short; ELCOM_USE:alpha1\n"
    "100; AI; Pinge Šahti; -12.5; 2024-05-01 12:00:00; 3; y\n";

struct Harness {
  Harness() {
    std::string error;
    if (!tools::Write_Configuration(Objektid, installation.Folder(), &error)) std::abort();
    table = platform::ParadoxTable::Open(installation.Folder(), "Objektid", &error);
    if (!table) std::abort();
  }
  fuzzing::Scratch_Installation installation;
  std::optional<platform::ParadoxTable> table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = fuzzing::Harness_State<Harness>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader alone, on the raw bytes: every record ends, and a record's
  // start never moves backwards.
  platform::TCsvReader reader(text);
  std::vector<std::string> cells;
  size_t last_start = 0;
  while (reader.Next(cells)) {
    if (reader.Record_Start() < last_start || reader.Record_Start() > size) std::abort();
    last_start = reader.Record_Start();
  }

  const fs::path input = h.installation.Folder() / "input.csv";
  fuzzing::Scratch_Installation::Write(input, std::span(data, size));
  platform::ParadoxTable table = *h.table;
  std::string error;
  if (!conc::Import_Table_Csv(table, {}, input, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }

  const fs::path first = h.installation.Folder() / "first.csv";
  const fs::path second = h.installation.Folder() / "second.csv";
  if (!conc::Export_Table_Csv(table, {}, first, '.', &error)) std::abort();
  platform::ParadoxTable again = *h.table;
  if (!conc::Import_Table_Csv(again, {}, first, &error)) std::abort();
  if (!conc::Export_Table_Csv(again, {}, second, '.', &error)) std::abort();
  if (platform::Read_File(first) != platform::Read_File(second)) std::abort();
  return 0;
}
