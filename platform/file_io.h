#pragma once
// File services: whole-file replacement that never leaves a half-written
// file behind, and the mapping of the Windows-style paths that settings and
// configuration tables carry onto this machine's file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so that readers see either the old or the new file,
// never a mix. On failure the old file is left as it was and `error` (when
// given) says what failed.
bool Write_File_Atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           std::string* error = nullptr);
bool Write_File_Atomically(const std::filesystem::path& path, std::string_view text,
                           std::string* error = nullptr);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> Read_File(const std::filesystem::path& path);
// The same as bytes, for decoders that take the buffer over.
std::optional<std::vector<uint8_t>> Read_File_Bytes(const std::filesystem::path& path);

// Windows drive paths ("C:\G_Data\") are taken relative to the drive root,
// by default the working folder, so that one folder holds a whole
// installation and several installations can sit side by side.
void Set_Drive_Root(const std::filesystem::path& root);
std::filesystem::path Drive_Root();

// Maps a path written the Windows way onto this machine: '\' becomes '/',
// a leading drive ("C:") is replaced by the drive root; everything else,
// letter case included, is kept. Paths without a drive are returned with
// only their separators changed.
std::string Map_Windows_Path(std::string_view path);

}  // namespace platform
