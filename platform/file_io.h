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
// Who may read and write the file: a file that is replaced keeps its own
// rights (a table the engineer made 0600 stays 0600) and its group, where
// this user may give the file that group (its member, or root); a new one gets `mode`
// less the umask, as any file a program makes (the service's UMask=0027
// gives 0640). `mode`'s read and write rights also bound a replaced file's,
// so a secret written with 0600 loses any rights for others an older copy
// had. The file never has more rights than these, not even while it is
// written.
bool Write_File_Atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           std::string* error = nullptr, unsigned mode = 0666);
bool Write_File_Atomically(const std::filesystem::path& path, std::string_view text,
                           std::string* error = nullptr, unsigned mode = 0666);

// The first step of a whole-file write for a writer that streams its bytes
// (a table too large to hold twice): makes `path` with ".tmp" appended
// afresh, with the rights the file will end with as above, and returns it
// open for writing; -1 when it cannot be made, `error` saying why. The
// writer writes and closes it, then finishes with Move_Into_Place.
int Create_Replacement(const std::filesystem::path& path, std::filesystem::path& temp, std::string* error = nullptr,
                       unsigned mode = 0666);

// The last step of a whole-file write for writers that make the file
// themselves (a library writing to a path): flushes `temp` to disk, renames
// it over `path` and makes the rename durable; a file that is replaced
// keeps its own rights and group, as above. On failure `temp` is removed, the old
// file is left as it was and `error` says what failed.
bool Move_Into_Place(const std::filesystem::path& temp, const std::filesystem::path& path,
                     std::string* error = nullptr);

// Appends `bytes` to the end of `path`, creating it when it does not exist
// (with the rights the umask leaves), and flushes them to disk. All or nothing: a write that stops part-way (a
// full disk) is cut back to the old end, so a caller that tries again later
// never leaves a torn or doubled record. On failure `error` (when given)
// says what failed.
bool Append_To_File(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error = nullptr);

// Writes all of `size` bytes to an open descriptor, going on after short
// writes and interruptions; false (errno set) on an error.
bool Write_All(int fd, const uint8_t* data, size_t size);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> Read_File(const std::filesystem::path& path);
// The same as bytes, for decoders that take the buffer over.
std::optional<std::vector<uint8_t>> Read_File_Bytes(const std::filesystem::path& path);

// Windows drive paths are taken relative to the drive root, by default the
// working folder, so that one folder holds a whole installation and several
// installations can sit side by side. The installation's own drive C: is
// the drive root itself ("C:\G_Data\" is <root>/G_Data/); every other
// drive letter is a folder of its own in it ("M:\G_Data\" is
// <root>/drive_M/G_Data/), which may be a link to where that disk or share
// is mounted.
void Set_Drive_Root(const std::filesystem::path& root);
std::filesystem::path Drive_Root();

// Maps a path written the Windows way onto this machine: '\' becomes '/';
// a leading drive ("C:", "m:") becomes the drive root or its drive folder;
// a path rooted without a drive ("\G_Data\") lies on the installation's
// drive, as it would under Windows. Everything else, letter case included,
// is kept: a path that begins with '/' is already one of this machine's and
// a relative path stays relative. A network path ("\\server\share\...")
// names no folder here and gives nullopt, with `error` (when given) saying
// so: a share is reached through the folder it is mounted on.
std::optional<std::string> Try_Map_Windows_Path(std::string_view path, std::string* error = nullptr);

// The same for the program's own fixed paths ("C:\Svx_Gateway_config"),
// which are never network paths.
std::string Map_Windows_Path(std::string_view path);

}  // namespace platform
