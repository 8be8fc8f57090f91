// Workbooks handed to the QB1 window's "I": the bytes are opened as a
// workbook (.xlsx by its first bytes), or, when bit 7 of the first byte is
// set, taken as the answer of the .xls reader program (its cell stream,
// read in this process: starting the program for every input would let a
// short run try only a few hundred), its rows read into object records for
// devices of every kind (the first byte's other bits pick which devices
// are ModBus and IEC 103 ones), and the records put into a register image.
// Nothing may crash or read out of bounds; every record belongs to a
// device the image has, and the image either takes them all or stays as
// it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "legacy/qb1/qb1_excel.h"
#include "platform/workbook_reader.h"
#include "platform/xls_cells_stream.h"
#include "platform/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  legacy::Qb1_Excel_Devices devices;
  devices.Count = 10 + data[0] % 19;
  for (int d = 0; d < devices.Count; ++d) {
    devices.Modbus[static_cast<size_t>(d)] = (data[0] >> (d % 8)) & 1;
    devices.Iec103[static_cast<size_t>(d)] = !devices.Modbus[static_cast<size_t>(d)] && d % 3 == 0;
  }
  platform::TXlsxLimits limits;
  limits.max_part_bytes = size_t{4} << 20;
  std::string error;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  std::unique_ptr<platform::TWorkbookReader> reader;
  if (data[0] & 0x80) {
    std::vector<uint8_t> answer(platform::xls_cells::Magic.begin(), platform::xls_cells::Magic.end());
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    reader = platform::Open_Xls_Cells_Answer(answer, &error);
  } else if (!platform::Looks_Like_Xls(bytes)) {
    // A real .xls goes to the reader program: the workbook harness tries those.
    reader = platform::Open_Workbook_Buffer(bytes, &error, limits);
  }
  if (!reader) return 0;
  legacy::ExcelDB db;
  std::vector<legacy::Qb1_Excel_Object> objects;
  std::string message;
  const auto result = db.ImportObjects(*reader, "fuzz", devices, {}, &objects, &message);
  if (result == legacy::ExcelDB::Result::Failed && message.empty()) std::abort();  // a refusal says why
  if (result != legacy::ExcelDB::Result::Done) return 0;
  for (const auto& o : objects)
    if (o.Device < 0 || o.Device >= devices.Count || o.Registers[0] != 0) std::abort();
  legacy::TQB1_class image(devices.Count);
  const std::vector<uint16_t> before = image.Registers;
  if (!legacy::Apply_Qb1_Excel_Objects(image, objects).empty() && image.Registers != before) std::abort();
  return 0;
}
