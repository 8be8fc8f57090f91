#pragma once
// Free space of the file system that holds a given folder.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Bytes available to this program on the file system of `path`; nullopt
// when it cannot be asked.
std::optional<uint64_t> Free_Disk_Bytes(const std::filesystem::path& path);

}  // namespace platform
