#pragma once
// MD5 digests as the device link compares them with the device's md5sum:
// 32 hexadecimal digits in capitals.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Md5_Hex(std::string_view bytes);

// The digest of a file's bytes, read in pieces so that a large archive
// never sits in memory whole. nullopt when the file cannot be opened or
// read, with `error` (when given) saying why.
std::optional<std::string> File_Md5_Hex(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace platform
