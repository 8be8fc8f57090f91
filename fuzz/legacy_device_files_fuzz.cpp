// The RTU module window's db.csv and the converter's backup copy as a site
// may leave them: any bytes, read in both code pages the setting allows. A
// file is taken whole or not at all, and what is taken writes back to a
// file that reads the same again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "legacy/devices/converter_backup_file.h"
#include "legacy/devices/rtu_module_csv.h"
#include "platform/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (uint16_t code_page : {1252, 1257}) {
    const std::optional<std::string> text = platform::Code_Page_To_Utf8(bytes, code_page);
    if (!text) continue;
    const std::vector<std::string> lines = legacy::Split_Text_Lines(*text);

    legacy::Rtu_Module_Texts module = legacy::Empty_Module_Texts();
    const legacy::Rtu_Module_Texts empty = module;
    const legacy::Csv_Import_Result r = legacy::Import_Module_Csv(lines, module);
    if (r.Status != legacy::Csv_Import_Status::Applied) {
      if (module.Common != empty.Common || module.Digital != empty.Digital || module.Analog != empty.Analog) std::abort();
    } else {
      const std::vector<std::string> written = legacy::Export_Module_Csv(module);
      if (written.size() != static_cast<size_t>(legacy::Module_Csv_Lines)) std::abort();
      legacy::Rtu_Module_Texts again = legacy::Empty_Module_Texts();
      if (legacy::Import_Module_Csv(written, again).Status != legacy::Csv_Import_Status::Applied) std::abort();
      if (legacy::Export_Module_Csv(again) != written) std::abort();
    }

    legacy::Converter_Texts converter;
    std::string error;
    if (legacy::Read_Converter_Backup_Lines(lines, converter, error)) {
      const std::vector<std::string> written = legacy::Converter_Backup_Lines(converter);
      legacy::Converter_Texts again;
      if (!legacy::Read_Converter_Backup_Lines(written, again, error)) std::abort();
      if (legacy::Converter_Backup_Lines(again) != written) std::abort();
    } else if (!converter.Objects.empty()) {
      std::abort();
    }
  }
  return 0;
}
