#pragma once
// The device file tree as one .tar.xz archive, packed and unpacked in this
// process: a GNU tar stream (libarchive) inside an xz stream (liblzma,
// preset 6, one thread).
//
// Archives come from devices and from files engineers pass around, so the
// unpacker checks every entry before it touches the disk: only relative
// paths without "..", only plain files and folders, bounded sizes and
// counts, and an xz stream that may not ask for more memory than the
// limit. Entries are unpacked into a fresh folder beside the target and
// moved in only when the whole archive was accepted, so a refused archive
// leaves nothing behind.
//
// The result codes are the ones the console archiver gives for the same
// outcomes, which callers and logs already know.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum Tar_Xz_Code : int {
  Tar_Xz_Ok = 0,
  Tar_Xz_Archive_Error = 2,
  Tar_Xz_Memory_Limit = 8,
};

struct Tar_Xz_Result {
  int code = Tar_Xz_Ok;
  std::string error;  // what failed, for the log; empty on success
  bool ok() const { return code == Tar_Xz_Ok; }
};

// One entry to pack: its path inside the archive ("a/b.txt", "/" between
// parts), a folder or the file at `source`, and its mode.
struct Tar_Xz_Item {
  std::string path;
  bool folder = false;
  std::filesystem::path source;  // files only
  unsigned mode = 0644;          // 0755 is what folders get by default
};

// Packs the items in their order into `archive`, written beside and
// renamed, so a failed pack keeps the previous archive. Owner 0, GNU tar
// format (long names). Every entry carries `mtime` when given; else
// folders the time of packing and files their own.
Tar_Xz_Result Pack_Tar_Xz(const std::filesystem::path& archive, const std::vector<Tar_Xz_Item>& items,
                          std::optional<std::time_t> mtime = std::nullopt);

struct Tar_Xz_Limits {
  uint64_t max_entry_bytes = uint64_t{1} << 30;
  uint64_t max_total_bytes = uint64_t{4} << 30;
  size_t max_entries = 100000;
  uint64_t xz_memory_limit = uint64_t{128} << 20;
  // The bytes the file system of a folder still takes; null: what statvfs
  // says is available to this user. nullopt when it cannot be told.
  std::function<std::optional<uint64_t>(const std::filesystem::path& folder)> free_bytes;
};

// Unpacks `archive` into `folder` (made when missing). A leading "./" of an
// entry is taken away. Absolute paths, ".." parts, links, device nodes and
// other special entries, entries or totals above the limits, an entry that
// the disk has no room for (checked before it is written) and an xz
// stream needing more memory than allowed refuse the whole archive with
// nothing written into `folder`. Refusals name the limit they met. The xz
// stream is read to its end and its checks made, so an archive cut off
// after its last entry is refused too; a stream that goes on for more
// than a mebibyte after the tar's end (no tar writer pads so far) is not
// unpacked to its end: its end (footers, indexes, the sizes against the
// file's) is checked from the file's end instead, its blocks' checks not.
Tar_Xz_Result Unpack_Tar_Xz(const std::filesystem::path& archive, const std::filesystem::path& folder,
                            const Tar_Xz_Limits& limits = {});

}  // namespace platform
