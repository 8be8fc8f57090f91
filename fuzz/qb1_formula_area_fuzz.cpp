// The formula area of a QB1 register image as a device read delivers it:
// the input's 16-bit words are registers 9 and 10, one device count
// register and the formula area. The image is shown as after a read, the
// rows are rebuilt, and compiled back into the image.
//
// Words, little-endian: formula count, instruction total, device index,
// its object count register, then the area from the first formula
// register on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "legacy/formula/qb1_formula_table.h"
#include "legacy/formula/qb1_formula_fixture.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Sink : legacy::TQB1ErrorSink {
  void Show_Error_Label(const std::string&) override {}
  void Message_Box(const std::string&, const std::string&) override {}
};

struct Harness {
  const legacy::TQB1_class fresh = legacy::qb1_test::Formula_Image();
  legacy::rpn_class_type parser;
  Sink sink;
};

uint16_t Word(const uint8_t* data, size_t size, size_t i) {
  return 2 * i + 1 < size ? static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  legacy::TQB1_class image = h.fresh;
  legacy::formula_class table(h.parser);
  image.Attach(nullptr, &h.sink, &table);
  table.Attach(&image, nullptr);
  uint8_t ignored = 0;
  const int32_t first = table.FirstFormulaRegister();
  image.SetRegister(9, Word(data, size, 0), 0xFFFF, ignored, ignored);
  image.SetRegister(10, Word(data, size, 1), 0xFFFF, ignored, ignored);
  const int device = Word(data, size, 2) % 12;  // 10 and 11: no device
  const uint16_t count = Word(data, size, 3);
  for (size_t i = 4; 2 * i + 1 < size; ++i)
    image.SetRegister(first + static_cast<int32_t>(i - 4), Word(data, size, i), 0xFFFF, ignored, ignored);
  if (device < 10 && count != 0xFFFF)
    image.SetRegister(legacy::qb1reg::Device_Record(device), count, 0xFFFF, ignored, ignored);

  image.ShowConfiguration(false);
  Check(table.Count() <= legacy::QB1_Max_Formulas);
  for (const legacy::formula_object& f : table.Rows) Check(f.Formula.size() < 20000);
  Check(image.Register_Count() <= legacy::QB1_Register_Bound);
  const int32_t end = table.CompileToRegisters();
  Check(end >= table.FirstFormulaRegister());
  return 0;
}
