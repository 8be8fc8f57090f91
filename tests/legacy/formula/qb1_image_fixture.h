#pragma once
// Small QB1 register images for the tests: devices with given object
// counts, objects with given addresses and types, and a view and an error
// sink that record what the image asked of the window.

#include <cstdint>
#include <string>
#include <vector>

#include "legacy/formula/qb1_register_image.h"

namespace legacy::qb1_test {

inline void Set(TQB1_class& image, int32_t index, uint16_t value, uint16_t mask = 0xFFFF) {
  uint8_t ignored1 = 0, ignored2 = 0;
  image.SetRegister(index, value, mask, ignored1, ignored2);
}

// The first register of object `row` of `device`.
inline int32_t Record(const TQB1_class& image, int device, int32_t row) {
  return image.First_Object_Register() + 8 * (image.Device_First_Object(device) + row);
}

// Devices 0.. with these object counts (status objects included), the
// rest keeping one; N devices in all.
inline TQB1_class Image_With(const std::vector<int32_t>& counts, int n = 10) {
  TQB1_class image(n);
  for (size_t d = 0; d < counts.size(); ++d) image.SetDeviceObjectCount(static_cast<int>(d), counts[d], -1);
  return image;
}

inline void Set_Upper(TQB1_class& image, int device, int32_t row, int32_t upper) {
  const int32_t r = Record(image, device, row);
  Set(image, r + qb1reg::Object_Upper_Address, static_cast<uint16_t>(upper & 0xFFFF));
  Set(image, r + qb1reg::Object_Address_High, static_cast<uint16_t>((upper >> 16) & 0xFF), 0x00FF);
}

inline void Set_Lower(TQB1_class& image, int device, int32_t row, int32_t lower) {
  const int32_t r = Record(image, device, row);
  Set(image, r + qb1reg::Object_Lower_Address, static_cast<uint16_t>(lower & 0xFFFF));
  Set(image, r + qb1reg::Object_Address_High, static_cast<uint16_t>(((lower >> 16) & 0xFF) << 8), 0xFF00);
}

inline void Set_Type(TQB1_class& image, int device, int32_t row, int type) {
  Set(image, Record(image, device, row) + qb1reg::Object_Type, static_cast<uint16_t>(type), 0x00FF);
}

// An object with an upper address and a type code (AI16 unless told).
inline void Set_Object(TQB1_class& image, int device, int32_t row, int32_t upper, int type = 1) {
  Set_Upper(image, device, row, upper);
  Set_Type(image, device, row, type);
}

struct RecordingView : TQB1View {
  std::vector<std::string> calls;
  void Show_General_Block() override { calls.push_back("general"); }
  void Show_Port_Block(int port) override { calls.push_back("port " + std::to_string(port)); }
  void Show_Device_Record(int device) override { calls.push_back("device " + std::to_string(device)); }
  void Colour_Tables() override { calls.push_back("colours"); }
  void Show_Object_Rows(int device, int32_t first, int32_t rows, int32_t select) override {
    calls.push_back("objects " + std::to_string(device) + " " + std::to_string(first) + " " + std::to_string(rows) +
                    " " + std::to_string(select));
  }
};

struct RecordingErrors : TQB1ErrorSink {
  std::vector<std::string> labels;
  std::vector<std::string> boxes;  // caption | text
  void Show_Error_Label(const std::string& text) override { labels.push_back(text); }
  void Message_Box(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + " | " + text);
  }
};

}  // namespace legacy::qb1_test
