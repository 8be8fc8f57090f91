#pragma once
// What the CSV format tests share: a configuration's parts with the CSV
// format installed.

#include <memory>

#include "setup/formats/csv_format.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

inline TSetupDataParts CsvParts() {
  TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
  return parts;
}

}  // namespace setup
