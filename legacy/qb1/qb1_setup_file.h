#pragma once
// The QB1 setup file ("COPY"): one value per line, CR LF, in the
// program's 8-bit code page. "ver004" is written; "ver002", "ver003",
// "ver004" and the older headerless layout are read.
//
// A file is read whole into a staging image and formula list first; the
// window takes them over only when the reader reached the end of the file
// and the device counts describe a layout the image can hold, so a bad or
// truncated file never leaves a half-loaded configuration behind.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/formula/qb1_formula_table.h"
#include "legacy/formula/qb1_register_image.h"

namespace legacy {

inline constexpr const char* Qb1_Setup_Version = "ver004";
inline constexpr const char* Qb1_Setup_Too_New = "Setup file version too new!";

// The code page of the setup file and settings.txt: Baltic with the
// "baltic_charset" setting, Western otherwise.
uint16_t Qb1_File_Code_Page(std::string_view charset);

// The "ver004" lines of the image, the formula rows and the number box,
// without line ends.
std::vector<std::string> Qb1_Setup_Lines(const TQB1_class& image, const std::vector<formula_object>& formulas,
                                         const std::string& number_box);
// Writes the file whole (a failure leaves the old file as it was).
bool Save_QB1_Setup_File(const std::filesystem::path& file, const TQB1_class& image,
                         const std::vector<formula_object>& formulas, const std::string& number_box,
                         uint16_t code_page);

struct Qb1_Setup_Read {
  enum class Result : uint8_t { Read, Too_New, Failed };
  Result Outcome = Result::Failed;
  TQB1_class Image;
  // nullopt: the file carries no formula records ("ver002"); the table
  // stays as it is.
  std::optional<std::vector<formula_object>> Formulas;
  std::optional<std::string> Number_Box;
  // The last "ERROR in reading! #k" of a bad number line (reading goes on).
  std::string Error_Label;
  // Why the file was refused (for the log); empty when it was read.
  std::string Refusal;

  explicit Qb1_Setup_Read(int device_count) : Image(device_count) {}
};

// Reads the file's bytes (in `code_page`) for an image of `device_count`
// devices. Lines may end in CR LF or LF.
Qb1_Setup_Read Read_QB1_Setup(std::string_view bytes, int device_count, uint16_t code_page);

// Takes a read file over: registers, names and comments into `image`, and
// the formula rows into `formulas` when the file had them. False (nothing
// changed) unless the file was read to its end and its device counts fit.
bool Apply_QB1_Setup(Qb1_Setup_Read& read, TQB1_class& image, std::vector<formula_object>& formulas);

}  // namespace legacy
