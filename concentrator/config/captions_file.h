#pragma once
// The captions file "terms.txt": a site replaces the built-in menu
// entries, window captions, labels, buttons, grid headers and shared
// message texts by item number, one item a line:
//   - an empty line or one beginning with ';' is a comment and takes no
//     number; every other line takes the next number, from 1;
//   - a line beginning with '*' keeps the built-in text of its item;
//   - any other line sets its item to the text before its first ';'
//     (blanks included); a line without ';' sets an empty text;
//   - only the first 255 characters of a line are read.
// The file is in the configuration folder, in Windows-1257 when the
// setting charset is "baltic_charset", otherwise in Windows-1252.
//
// Items go to named targets ("window.control", "window.grid.header.N",
// ...), never to positions in a built menu, so entries that are hidden or
// not built yet cannot shift the numbers. The texts are kept in a store
// that each window reads when it is built or told the captions changed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace conc {

// Operator and configurator texts 1..29 (element 0 unused); the captions
// file may replace them at start-up.
extern std::array<std::string, 30> Message_Texts;
// Restores the built-in texts.
void Reset_Message_Texts();

// The texts the captions file and the built-in defaults set, by target.
class TCaptionStore {
 public:
  void Set(const std::string& target, std::string text) { texts_[target] = std::move(text); }
  // The text set for `target`; `fallback` (the built-in text) when none.
  std::string Get(const std::string& target, std::string_view fallback = {}) const;
  bool Has(const std::string& target) const { return texts_.count(target) != 0; }
  const std::map<std::string, std::string>& Texts() const { return texts_; }

 private:
  std::map<std::string, std::string> texts_;
};

// Highest item number with a target.
inline constexpr int Last_Caption_Item = 327;

// The targets of item `item`: empty for numbers without one. Targets of
// the shared message texts are "Message_Texts.N"; those of the RTU module
// window "rtu_modules.term.N" (N the item number).
std::vector<std::string> Caption_Targets(int item);

// The built-in headers of the string grids of the state, monitoring and
// converter windows.
void Set_Default_Captions(TCaptionStore& store);

// Sets every target of `item` to the text of `line` before its first ';'
// (an empty text without one); Message_Texts entries are set as well.
void Apply_Caption_Item(TCaptionStore& store, int item, std::string_view line);

// Set_Default_Captions, then the items of `file` read in `code_page`. A
// byte the code page does not define becomes U+FFFD and is logged with its
// line; a missing file leaves the defaults; a read error stops at its line
// and keeps the items before it. False when the file could not be opened
// or read whole.
bool Load_Captions_File(TCaptionStore& store, const std::filesystem::path& file, uint16_t code_page);

// The file and code page the settings name.
std::filesystem::path Captions_File_Path();
uint16_t Captions_Code_Page();
// 186 (Baltic) when the setting charset is "baltic_charset", else 1.
uint8_t Get_Font_Charset();

}  // namespace conc
