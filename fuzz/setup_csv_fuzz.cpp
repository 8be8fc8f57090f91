// The setup CSV reader on any bytes as a file holds them: decoding, the
// header check, every section's rows. Whatever loads must write and read
// back to the same lines (the file is ours from then on), and nothing may
// read outside a cell or a list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "setup/formats/csv_format.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/setup_data.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<setup::TCSVFormat>(); };
  return parts;
}

struct Config {
  explicit Config(setup::TTimeZoneList& zones) : data(Parts()) {
    data.OwnSettings().SetCode("QB4");
    data.InitTemplates();
    data.ResetConfiguration();
    csv().Zones = &zones;
    csv().NowText = [] { return std::string("01/01/25 00:00:00"); };
    csv().ProgramVersion = "1.0.0.0";
    // Newer versions are read as the user who presses OK would.
    data.SetOnFileMessage([](setup::TGWSetupData*, int, std::string_view, std::string_view, int& answer) {
      answer = 1;
    });
  }
  setup::TCSVFormat& csv() { return static_cast<setup::TCSVFormat&>(*data.CsvFormat); }
  setup::TGWSetupData data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  setup::TTimeZoneList zones;
  for (std::string_view entry : setup::DefaultZoneEntries) zones.Add(entry);
  Config first(zones);
  const std::vector<std::string> lines = setup::TCSVFormat::DecodeFileLines(bytes);
  if (!first.csv().LoadFromLines(lines)) return 0;
  std::vector<std::string> written;
  if (!first.csv().SaveToLines(written, false)) return 0;
  Config second(zones);
  Check(second.csv().LoadFromLines(written));
  std::vector<std::string> again;
  Check(second.csv().SaveToLines(again, false));
  // A value read from an old or hand-made file may be normalised once
  // (the gateway fall-back, rounded dead bands); after that it is stable.
  Config third(zones);
  Check(third.csv().LoadFromLines(again));
  std::vector<std::string> third_lines;
  Check(third.csv().SaveToLines(third_lines, false));
  Check(third_lines == again);
  return 0;
}
