// The QB1 setup file as a site may leave it: any bytes, for images of 10
// and 28 devices. A refused file changes nothing; a taken one writes back
// to a file that reads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "legacy/qb1/qb1_setup_file.h"
#include "platform/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int devices : {10, 28}) {
    legacy::Qb1_Setup_Read read = legacy::Read_QB1_Setup(bytes, devices, 1257);
    legacy::TQB1_class image(devices);
    const std::vector<uint16_t> before = image.Registers;
    std::vector<legacy::formula_object> rows;
    if (!legacy::Apply_QB1_Setup(read, image, rows)) {
      if (image.Registers != before || !rows.empty()) std::abort();
      continue;
    }
    image.ShowConfiguration(true);
    std::string text;
    for (const std::string& line : legacy::Qb1_Setup_Lines(image, rows, "1")) text += line + "\r\n";
    const std::optional<std::string> written =
        platform::Utf8_To_Code_Page(text, 1257, platform::TUnmappable::Question_Mark);
    if (!written) std::abort();
    legacy::Qb1_Setup_Read again = legacy::Read_QB1_Setup(*written, devices, 1257);
    if (again.Outcome != legacy::Qb1_Setup_Read::Result::Read) std::abort();
  }
  return 0;
}
