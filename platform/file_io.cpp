#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The drive that holds the installation: its paths are the drive root's.
constexpr char Installation_Drive = 'C';

std::mutex g_root_mutex;
std::filesystem::path g_drive_root = ".";

bool Fail(std::string* error, const std::string& what, const std::filesystem::path& path) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool Write_All(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// What a file that replaces `path` keeps of the file there: its rights,
// within the read and write rights `allowed`, and its group (a table the
// engineer gave the group of its readers stays theirs). nullopt when there
// is none (a new file's rights and group are left to its creation and the
// umask). Set-id bits are never carried over to a file made anew.
struct TKept {
  mode_t Rights = 0;
  gid_t Group = 0;
};

std::optional<TKept> Kept_Of(const std::filesystem::path& path, mode_t allowed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return TKept{static_cast<mode_t>(st.st_mode & 0777 & ~(0666 & ~allowed)), st.st_gid};
}

// Gives the open replacement `fd` what it keeps: the group first, where
// this user may give it (the owner and a member of the group, or root; a
// group it may not give is left as the file was made), then the rights,
// which a change of group must not widen. False when the rights cannot
// be set.
bool Keep(int fd, const TKept& kept) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_gid != kept.Group && ::fchown(fd, static_cast<uid_t>(-1), kept.Group) != 0) {
    // EPERM: not a group of this user's.
  }
  return ::fchmod(fd, kept.Rights) == 0;
}

bool Rename_Into_Place(const std::filesystem::path& temp, const std::filesystem::path& path, std::string* error) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Fail(error, "cannot rename onto", path);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

int Create_Replacement(const std::filesystem::path& path, std::filesystem::path& temp, std::string* error,
                       unsigned mode) {
  temp = path;
  temp += ".tmp";
  // A temporary left by a crash may carry wider rights than asked: start
  // afresh, and create exclusively so the file is ours from the start, with
  // no more rights than it ends with (the umask can only narrow them).
  ::unlink(temp.c_str());
  const std::optional<TKept> kept = Kept_Of(path, static_cast<mode_t>(mode & 0666));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        kept ? kept->Rights : static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    Fail(error, "cannot create", temp);
    return -1;
  }
  if (kept && !Keep(fd, *kept)) {
    Fail(error, "cannot set the rights of", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  return fd;
}

bool Write_File_Atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           std::string* error, unsigned mode) {
  std::filesystem::path temp;
  const int fd = Create_Replacement(path, temp, error, mode);
  if (fd < 0) return false;
  if (!Write_All(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    Fail(error, "cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    Fail(error, "cannot close", temp);
    ::unlink(temp.c_str());
    return false;
  }
  return Rename_Into_Place(temp, path, error);
}

bool Write_File_Atomically(const std::filesystem::path& path, std::string_view text, std::string* error,
                           unsigned mode) {
  return Write_File_Atomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error, mode);
}

bool Move_Into_Place(const std::filesystem::path& temp, const std::filesystem::path& path, std::string* error) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, "cannot open", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (const std::optional<TKept> kept = Kept_Of(path, 0666); kept && !Keep(fd, *kept)) {
    Fail(error, "cannot set the rights of", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::fsync(fd) != 0) {
    Fail(error, "cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  ::close(fd);
  return Rename_Into_Place(temp, path, error);
}

bool Append_To_File(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(error, "cannot open", path);
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    Fail(error, "cannot measure", path);
    ::close(fd);
    return false;
  }
  if (!Write_All(fd, bytes.data(), bytes.size()) || ::fdatasync(fd) != 0) {
    Fail(error, "cannot write", path);
    // Whatever part of the bytes reached the file is taken back.
    if (::ftruncate(fd, before.st_size) != 0 && error) *error += " (and cannot cut it back)";
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) return Fail(error, "cannot close", path);
  return true;
}

namespace {

// Room for the whole file and one byte more, so that a file of tens of
// megabytes (a large object table) is read in one piece, at the speed of a
// copy; a file that grows meanwhile is read on to its end.
template <class Buffer>
std::optional<Buffer> Read_Whole_File(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  Buffer out(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, 0);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string> Read_File(const std::filesystem::path& path) { return Read_Whole_File<std::string>(path); }

std::optional<std::vector<uint8_t>> Read_File_Bytes(const std::filesystem::path& path) {
  return Read_Whole_File<std::vector<uint8_t>>(path);
}

void Set_Drive_Root(const std::filesystem::path& root) {
  std::lock_guard lock(g_root_mutex);
  g_drive_root = root.empty() ? std::filesystem::path(".") : root;
}

std::filesystem::path Drive_Root() {
  std::lock_guard lock(g_root_mutex);
  return g_drive_root;
}

std::optional<std::string> Try_Map_Windows_Path(std::string_view path, std::string* error) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    if (error) *error = "a network path";
    return std::nullopt;
  }
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  const bool has_drive = out.size() >= 2 && out[1] == ':' &&
                         ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  const bool rooted_without_drive = !path.empty() && path[0] == '\\';
  if (!has_drive && !rooted_without_drive) return out;
  std::string root = Drive_Root().string();
  if (root.empty()) root = ".";
  if (root.back() != '/') root += '/';
  std::string_view rest(out);
  if (has_drive) {
    // Drive letters ignore case, as they do under Windows: "m:" and "M:"
    // are one drive and so one folder.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (letter != Installation_Drive) root += std::string("drive_") + letter + '/';
    rest.remove_prefix(2);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return root + std::string(rest);
}

std::string Map_Windows_Path(std::string_view path) {
  auto mapped = Try_Map_Windows_Path(path);
  assert(mapped && "a fixed path of the program is a network path");
  return mapped.value_or(std::string());
}

}  // namespace platform
