/*
 * Asks statvfs for the file system's figures; a failed call becomes nullopt.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<uint64_t> Free_Disk_Bytes(const std::filesystem::path& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  // f_bavail excludes root's reserve.
  return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

}  // namespace platform
