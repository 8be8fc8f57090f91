#pragma once
// Data attached to the program file. This build attaches none: the holder
// always stays empty, and the settings' attachment text with it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class TExeAttachment {
 public:
  // The file name is taken and not read.
  explicit TExeAttachment(std::string_view file_name) { (void)file_name; }

  std::vector<uint8_t> Bytes;
};

// The bytes as a text of the same length.
inline std::string ExeAttachmentBytesToStr(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace setup
