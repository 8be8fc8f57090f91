/*
 * Packs files into a .tar.xz archive and unpacks one, with libarchive handling the tar layer and
 * liblzma the xz layer, joined by callbacks. When packing, tar bytes pass from libarchive through
 * SinkWrite into XzSink, which compresses them and writes the file. When unpacking, libarchive
 * asks SourceRead for bytes and XzSource decompresses them on demand. Callbacks can only return
 * -1, so the real reason is kept in the sink or source and the callers look there first. Both
 * public functions work on a temporary name and rename at the end, so the tar and xz streams must
 * be finished and checked before that.
 */
#include "platform/tar_xz.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/file_io.h"

namespace platform {

namespace {

// 65536 bytes: the size of the xz buffers on both sides and of the buffers that file contents pass
// through.
constexpr size_t kChunk = size_t{64} << 10;
// What a tar writer leaves after the archive's end (its last record's
// padding: 10 KiB for GNU tar) is unpacked on to the xz stream's end; a
// stream that goes on beyond this after the tar's end has its end checked
// from the file's end instead.
constexpr uint64_t kTailReadBytes = uint64_t{1} << 20;

Tar_Xz_Result Fail(int code, std::string error) { return {code, std::move(error)}; }

// Owns a descriptor and closes it at the end of the scope, which covers the many early error
// returns. Copying is deleted because two owners would close the same number twice, and the second
// close could hit a descriptor opened in between.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// ---- packing: libarchive's tar bytes go through liblzma into the file ----

struct XzSink {
  // Borrowed: Pack_Tar_Xz owns the descriptor, since it still has to sync it after packing.
  int fd = -1;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::array<uint8_t, kChunk> out{};
  // Set when Code fails. PackInto prefers it to libarchive's text, which knows only that the
  // callback failed.
  std::string error;

  // Feeds one piece of input to the encoder and writes out whatever it yields, one buffer at a
  // time. Output may be empty for many calls, because the encoder holds data back until it has
  // enough to compress. False means the stream is broken and `error` says why.
  bool Code(const uint8_t* data, size_t size, lzma_action action) {
    strm.next_in = data;
    strm.avail_in = size;
    for (;;) {
      strm.next_out = out.data();
      strm.avail_out = out.size();
      const lzma_ret rc = lzma_code(&strm, action);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
        error = "xz packing failed (liblzma code " + std::to_string(rc) + ")";
        return false;
      }
      if (!Write_All(fd, out.data(), out.size() - strm.avail_out)) {
        error = std::string("writing the archive failed: ") + std::strerror(errno);
        return false;
      }
      if (rc == LZMA_STREAM_END) return true;
      // With LZMA_RUN the piece is done when the input is used up and the output buffer was not
      // filled. A full buffer may mean that more output is waiting, so the loop goes round again.
      // With LZMA_FINISH only LZMA_STREAM_END ends the loop.
      if (action == LZMA_RUN && strm.avail_in == 0 && strm.avail_out != 0) return true;
    }
  }
};

// libarchive's write callback: it must return the number of bytes taken, or -1 on failure. Code
// takes the whole piece or fails, so a partial count never occurs.
la_ssize_t SinkWrite(archive*, void* context, const void* buffer, size_t size) {
  auto* sink = static_cast<XzSink*>(context);
  return sink->Code(static_cast<const uint8_t*>(buffer), size, LZMA_RUN) ? static_cast<la_ssize_t>(size) : -1;
}

std::string ArchiveError(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + (text ? std::string(": ") + text : std::string());
}

// Writes the whole archive to `fd` but neither syncs nor closes it. On an error the file is left
// half written, and the caller removes it.
Tar_Xz_Result PackInto(int fd, const std::vector<Tar_Xz_Item>& items, std::optional<std::time_t> mtime) {
  XzSink sink;
  sink.fd = fd;
  if (lzma_easy_encoder(&sink.strm, 6, LZMA_CHECK_CRC64) != LZMA_OK)
    return Fail(Tar_Xz_Archive_Error, "the xz packer could not start");
  // Declared before the tar writer so that it is destroyed after it: freeing a writer that was not
  // closed may still push bytes through SinkWrite, which needs a live encoder.
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> strm_guard(&sink.strm, lzma_end);
  std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
  // No compression filter is added, so libarchive emits plain tar bytes and the xz layer is left
  // to the sink.
  if (!a || archive_write_set_format_gnutar(a.get()) != ARCHIVE_OK ||
      archive_write_open(a.get(), &sink, nullptr, SinkWrite, nullptr) != ARCHIVE_OK)
    return Fail(Tar_Xz_Archive_Error, ArchiveError(a.get(), "the tar writer could not start"));
  // Taken once, so all folders of one archive carry the same time.
  const time_t now = mtime.value_or(std::time(nullptr));
  std::vector<uint8_t> buffer(kChunk);
  for (const Tar_Xz_Item& item : items) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // Keeps the permission, set-id and sticky bits and drops file type bits, which are set apart:
    // 0100644 becomes 0644.
    archive_entry_set_perm(entry.get(), item.mode & 07777);
    Fd in;
    if (item.folder) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_mtime(entry.get(), now, 0);
    } else {
      in.fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
      // The opened descriptor is examined, not the path, so type, size and time belong to the very
      // file that is read below.
      struct stat st {};
      if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(Tar_Xz_Archive_Error, "cannot read " + item.source.string() + " for " + item.path);
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // A tar header comes before its data, so the size must be known here and cannot be corrected
      // later.
      archive_entry_set_size(entry.get(), st.st_size);
      archive_entry_set_mtime(entry.get(), mtime.value_or(st.st_mtim.tv_sec), 0);
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      return Fail(Tar_Xz_Archive_Error, sink.error.empty() ? ArchiveError(a.get(), "packing " + item.path) : sink.error);
    if (!item.folder) {
      for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(Tar_Xz_Archive_Error, "reading " + item.source.string() + " failed");
        if (n == 0) break;
        // libarchive takes no more bytes than the header declared. A file that has grown since
        // fstat therefore gives a short count here and fails the pack, instead of being stored cut
        // off.
        if (archive_write_data(a.get(), buffer.data(), static_cast<size_t>(n)) != n)
          return Fail(Tar_Xz_Archive_Error,
                      sink.error.empty() ? ArchiveError(a.get(), "packing " + item.path) : sink.error);
      }
    }
  }
  // Closing writes the tar end marker and padding through SinkWrite, so it must come before the xz
  // stream is finished.
  if (archive_write_close(a.get()) != ARCHIVE_OK)
    return Fail(Tar_Xz_Archive_Error, sink.error.empty() ? ArchiveError(a.get(), "closing the tar stream") : sink.error);
  // Flushes what the encoder still holds and writes the xz index and footer. Without it the file
  // would be a cut-off stream.
  if (!sink.Code(nullptr, 0, LZMA_FINISH)) return Fail(Tar_Xz_Archive_Error, sink.error);
  return {};
}

// ---- unpacking: liblzma with a memory limit feeds libarchive's tar reader ----

struct XzSource {
  int fd = -1;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::array<uint8_t, kChunk> in{};
  std::array<uint8_t, kChunk> out{};
  // Set when read() returns 0. From then on the decoder is called with LZMA_FINISH, which tells it
  // that no more input will come.
  bool input_done = false;
  // The decoder reached its regular end. UnpackInto also uses it to tell whether the tail was read
  // to the end.
  bool stream_done = false;
  // Stays Tar_Xz_Ok unless reading or decoding failed; it keeps a memory limit refusal apart from
  // plain damage, which libarchive's own error cannot do.
  int code = Tar_Xz_Ok;
  std::string error;
  uint64_t memory_limit = 0;
};

// libarchive's read callback: returns the number of bytes now in `out`, 0 at the end and -1 on
// failure. The buffer is reused, so its bytes last only until the next call.
la_ssize_t SourceRead(archive*, void* context, const void** buffer) {
  auto* s = static_cast<XzSource*>(context);
  *buffer = s->out.data();
  if (s->stream_done) return 0;
  s->strm.next_out = s->out.data();
  s->strm.avail_out = s->out.size();
  // Runs until at least one byte has come out. The decoder may use up input without giving output,
  // for instance while reading headers, and returning 0 then would look like the end of the
  // archive.
  while (s->strm.avail_out == s->out.size()) {
    if (s->strm.avail_in == 0 && !s->input_done) {
      ssize_t n;
      do n = ::read(s->fd, s->in.data(), s->in.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        s->code = Tar_Xz_Archive_Error;
        s->error = std::string("reading the archive failed: ") + std::strerror(errno);
        return -1;
      }
      if (n == 0) s->input_done = true;
      s->strm.next_in = s->in.data();
      s->strm.avail_in = static_cast<size_t>(n);
    }
    // With LZMA_CONCATENATED the decoder reports the end only under LZMA_FINISH, since before that
    // another stream could still follow.
    const lzma_ret rc = lzma_code(&s->strm, s->input_done ? LZMA_FINISH : LZMA_RUN);
    // The last call may have produced bytes as well. They are returned below, and the next call
    // gives the 0 that marks the end.
    if (rc == LZMA_STREAM_END) {
      s->stream_done = true;
      break;
    }
    if (rc == LZMA_MEMLIMIT_ERROR) {
      s->code = Tar_Xz_Memory_Limit;
      s->error = "the xz stream needs " + std::to_string(lzma_memusage(&s->strm)) + " bytes of memory, more than " +
                 std::to_string(s->memory_limit) + " allowed";
      return -1;
    }
    if (rc != LZMA_OK) {
      s->code = Tar_Xz_Archive_Error;
      if (rc == LZMA_FORMAT_ERROR)
        s->error = "the file is no xz stream";
      else if (rc == LZMA_BUF_ERROR && s->input_done)
        s->error = "the xz stream is cut off: the file ends before the stream does";
      else
        s->error = "the xz stream is damaged (liblzma code " + std::to_string(rc) + ")";
      return -1;
    }
  }
  return static_cast<la_ssize_t>(s->out.size() - s->strm.avail_out);
}

// The entry's path as it will be made inside the folder: "./" taken away,
// trailing "/" dropped; empty for the archive's own root entry. nullopt
// (with the reason) for a path that could reach outside.
bool CleanEntryPath(std::string_view raw, std::string& clean, std::string& why) {
  if (raw.empty()) {
    why = "an entry has no name";
    return false;
  }
  if (raw.front() == '/') {
    why = "absolute path \"" + std::string(raw) + "\"";
    return false;
  }
  clean.clear();
  size_t pos = 0;
  // Splits at "/" and joins the parts worth keeping: "./a//b/" has the parts ".", "a", "", "b" and
  // "", and gives "a/b". After a trailing "/" pos equals the size, which still yields a valid
  // empty part.
  while (pos <= raw.size()) {
    const size_t slash = raw.find('/', pos);
    const std::string_view part = raw.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Compares the whole part, so a name such as "a..b" passes. A ".." is refused wherever it
    // stands, even in "a/../b", which would stay inside.
    if (part == "..") {
      why = "path \"" + std::string(raw) + "\" leaves the folder";
      return false;
    }
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

// A size as a person reads a limit: "64 MiB" when it is whole mebibytes.
std::string SizeText(uint64_t bytes) {
  // 1073741824 bytes read "1024 MiB", while 1500000 is no whole number of mebibytes and stays
  // "1500000 bytes".
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Counts the blocks open to ordinary users, not those reserved for root, in units of f_frsize:
// 1000 blocks of 4096 give 4096000 bytes. When statvfs fails the answer is nullopt, and UnpackInto
// then goes on without the room check.
std::optional<uint64_t> AvailableBytes(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Names a refused type for the error text; regular files and folders never get here.
std::string EntryKind(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "symbolic link";
    case AE_IFCHR:
      return "character device";
    case AE_IFBLK:
      return "block device";
    case AE_IFIFO:
      return "named pipe";
    case AE_IFSOCK:
      return "socket";
    default:
      return "special entry";
  }
}

// The end of the xz stream (every stream of the file) checked from the
// file's end: each stream's footer, index and padding, and the sizes they
// give against the file's size, as `xz --list` reads them, without
// unpacking the blocks. A file cut short or with damage there is refused;
// the blocks' own checks are not made.
Tar_Xz_Result CheckXzEnd(int fd, uint64_t memory_limit) {
  // The decoder below works back from the file's size, so only a regular file, whose size is known
  // and which can be read at any offset, will do.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(Tar_Xz_Archive_Error, "the xz stream goes on far after the tar archive's end, and its end cannot be "
                                      "checked: the archive is no plain file");
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma_file_info_decoder(&strm, &index, memory_limit, static_cast<uint64_t>(st.st_size)) != LZMA_OK)
    return Fail(Tar_Xz_Archive_Error, "the xz stream's end cannot be checked");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> strm_guard(&strm, lzma_end);
  std::array<uint8_t, kChunk> in{};
  // The offset is kept here and used with pread, so it does not matter where SourceRead left the
  // descriptor's own position.
  uint64_t at = 0;
  bool end_of_file = false;
  for (;;) {
    if (strm.avail_in == 0 && !end_of_file) {
      ssize_t n;
      do n = ::pread(fd, in.data(), in.size(), static_cast<off_t>(at));
      while (n < 0 && errno == EINTR);
      if (n < 0) return Fail(Tar_Xz_Archive_Error, std::string("reading the archive failed: ") + std::strerror(errno));
      end_of_file = n == 0;
      at += static_cast<uint64_t>(n);
      strm.next_in = in.data();
      strm.avail_in = static_cast<size_t>(n);
    }
    const lzma_ret rc = lzma_code(&strm, end_of_file ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_STREAM_END) break;
    // The decoder asks to continue elsewhere in the file, as it does to reach footers and indexes.
    // The buffered input belongs to the old place and is dropped, and the end-of-file mark is
    // cleared because bytes may follow at the new one.
    if (rc == LZMA_SEEK_NEEDED) {
      at = strm.seek_pos;
      strm.avail_in = 0;
      end_of_file = false;
      continue;
    }
    if (rc == LZMA_MEMLIMIT_ERROR)
      return Fail(Tar_Xz_Memory_Limit, "the xz stream's index needs " + std::to_string(lzma_memusage(&strm)) +
                                           " bytes of memory, more than " + std::to_string(memory_limit) + " allowed");
    if (rc != LZMA_OK)
      return Fail(Tar_Xz_Archive_Error, "the xz stream is cut off or damaged at its end (liblzma code " +
                                            std::to_string(rc) + ")");
  }
  // The decoder hands over the index only on LZMA_STREAM_END, and lzma_end does not free it. Only
  // the fact that it could be built matters, so it is released unread.
  lzma_index_end(index, nullptr);
  return {};
}

// Unpacks into `staging`, a fresh folder, and checks each entry before writing it. It returns at
// the first refusal and leaves what was already written for the caller to remove.
Tar_Xz_Result UnpackInto(int archive_fd, const std::filesystem::path& staging, const Tar_Xz_Limits& limits) {
  XzSource source;
  source.fd = archive_fd;
  source.memory_limit = limits.xz_memory_limit;
  // LZMA_CONCATENATED accepts several xz streams placed one after another in a file and decodes
  // them as one.
  if (lzma_stream_decoder(&source.strm, limits.xz_memory_limit, LZMA_CONCATENATED) != LZMA_OK)
    return Fail(Tar_Xz_Archive_Error, "the xz unpacker could not start");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> strm_guard(&source.strm, lzma_end);
  std::unique_ptr<archive, ArchiveReadFree> a(archive_read_new());
  // Only the tar format is enabled, so any other kind of archive inside the xz stream is refused.
  // Opening can already pull bytes through SourceRead, hence the look at source.code first.
  if (!a || archive_read_support_format_tar(a.get()) != ARCHIVE_OK ||
      archive_read_open(a.get(), &source, nullptr, SourceRead, nullptr) != ARCHIVE_OK) {
    if (source.code != Tar_Xz_Ok) return Fail(source.code, source.error);
    return Fail(Tar_Xz_Archive_Error, ArchiveError(a.get(), "the archive cannot be read"));
  }
  size_t entries = 0;
  uint64_t total = 0;
  std::vector<char> buffer(kChunk);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, which then goes through the checks below like the
    // others.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      if (source.code != Tar_Xz_Ok) return Fail(source.code, source.error);
      return Fail(Tar_Xz_Archive_Error, ArchiveError(a.get(), "the archive is damaged"));
    }
    // Counts folders and the root entry too. With a limit of 3 the fourth header is refused.
    if (++entries > limits.max_entries)
      return Fail(Tar_Xz_Archive_Error, "the archive holds more than " + std::to_string(limits.max_entries) + " entries");
    const char* raw = archive_entry_pathname(entry);
    std::string path;
    std::string why;
    if (!raw || !CleanEntryPath(raw, path, why)) return Fail(Tar_Xz_Archive_Error, "refused: " + why);
    // A hard link is marked by its own field and may still report the regular file type, so the
    // type test below would not be enough.
    if (archive_entry_hardlink(entry))
      return Fail(Tar_Xz_Archive_Error, "refused: \"" + path + "\" is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return Fail(Tar_Xz_Archive_Error, "refused: \"" + path + "\" is a " + EntryKind(type));
    if (path.empty()) continue;  // the archive's own "./"
    const std::filesystem::path target = staging / path;
    std::error_code ec;
    if (type == AE_IFDIR) {
      // Makes missing parents as well, and a folder that already exists is no error, so an archive
      // may list a folder after its files.
      std::filesystem::create_directories(target, ec);
      if (ec) return Fail(Tar_Xz_Archive_Error, "cannot make folder \"" + path + "\": " + ec.message());
      continue;
    }
    const la_int64_t size = archive_entry_size(entry);
    // The sign is tested first, because a negative size cast to unsigned would turn into a huge
    // number.
    if (size < 0 || static_cast<uint64_t>(size) > limits.max_entry_bytes)
      return Fail(Tar_Xz_Archive_Error, "refused: \"" + path + "\" declares " + std::to_string(size) +
                                            " bytes, more than " + SizeText(limits.max_entry_bytes));
    // Adds up declared sizes before any data is written. With the default 4 GiB, four entries of 1
    // GiB just fit and one more byte is refused.
    total += static_cast<uint64_t>(size);
    if (total > limits.max_total_bytes)
      return Fail(Tar_Xz_Archive_Error, "refused: the entries hold more than " + SizeText(limits.max_total_bytes));
    // Known before a byte is written: an entry the disk cannot take would
    // fill it for everyone else first.
    const std::optional<uint64_t> room = limits.free_bytes ? limits.free_bytes(staging) : AvailableBytes(staging);
    if (room && static_cast<uint64_t>(size) > *room)
      return Fail(Tar_Xz_Archive_Error, "refused: \"" + path + "\" needs " + std::to_string(size) + " bytes, only " +
                                            std::to_string(*room) + " are free");
    // An archive need not list a file's folders before the file, or at all.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Fail(Tar_Xz_Archive_Error, "cannot make the folder of \"" + path + "\": " + ec.message());
    // Only plain files and folders are ever made here, so no link can
    // redirect the write; O_NOFOLLOW keeps it so.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0)
      return Fail(Tar_Xz_Archive_Error, "cannot write \"" + path + "\": " + std::strerror(errno));
    // The file stays 0600 while its data arrives and gets the entry's mode only afterwards. The
    // mask 0777 there drops set-id and sticky bits, so an archive cannot bring in a set-id
    // program.
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (source.code != Tar_Xz_Ok) return Fail(source.code, source.error);
        return Fail(Tar_Xz_Archive_Error, ArchiveError(a.get(), "the data of \"" + path + "\" is damaged"));
      }
      if (!Write_All(out.fd, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n)))
        return Fail(Tar_Xz_Archive_Error, "cannot write \"" + path + "\": " + std::strerror(errno));
    }
    ::fchmod(out.fd, archive_entry_perm(entry) & 0777);
  }
  // The tar stream ends before the xz stream does: the xz index and footer,
  // which check the whole stream, still follow. Read to their end, or an
  // archive cut off there would unpack as whole. What a tar writer leaves
  // there is read through, and the stream's check with it; a stream that
  // goes on far beyond (gigabytes of zeros in a few hundred KB) is not
  // unpacked to its end, which took seconds to minutes: its end is checked
  // from the file's end.
  const void* rest = nullptr;
  uint64_t tail = 0;
  // With full 64 KiB chunks, 16 of them make exactly 1 MiB, which still passes the test; a 17th is
  // read and ends the loop with stream_done unset. Usual padding ends long before that.
  for (la_ssize_t n; tail <= kTailReadBytes && (n = SourceRead(a.get(), &source, &rest)) > 0;)
    tail += static_cast<uint64_t>(n);
  if (source.code != Tar_Xz_Ok) return Fail(source.code, source.error);
  // Reached without an error only when the tail was longer than the bound.
  if (!source.stream_done) return CheckXzEnd(archive_fd, limits.xz_memory_limit);
  return {};
}

}  // namespace

// The temporary file lies in the archive's own folder, so the rename stays within one file system
// and swaps the name in a single step.
Tar_Xz_Result Pack_Tar_Xz(const std::filesystem::path& archive, const std::vector<Tar_Xz_Item>& items,
                          std::optional<std::time_t> mtime) {
  std::string pattern = archive.string() + ".part-XXXXXX";
  Fd fd(::mkstemp(pattern.data()));
  if (fd.fd < 0)
    return Fail(Tar_Xz_Archive_Error, "cannot write beside " + archive.string() + ": " + std::strerror(errno));
  ::fchmod(fd.fd, 0644);
  Tar_Xz_Result result = PackInto(fd.fd, items, mtime);
  // Synced before the rename, so that after a crash the archive's name does not stand for data
  // that never reached the disk.
  if (result.ok() && ::fsync(fd.fd) != 0)
    result = Fail(Tar_Xz_Archive_Error, std::string("writing the archive failed: ") + std::strerror(errno));
  if (result.ok() && std::rename(pattern.c_str(), archive.c_str()) != 0)
    result = Fail(Tar_Xz_Archive_Error, "cannot replace " + archive.string() + ": " + std::strerror(errno));
  if (!result.ok()) ::unlink(pattern.c_str());
  return result;
}

Tar_Xz_Result Unpack_Tar_Xz(const std::filesystem::path& archive, const std::filesystem::path& folder,
                            const Tar_Xz_Limits& limits) {
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Fail(Tar_Xz_Archive_Error, "cannot open " + archive.string() + ": " + std::strerror(errno));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail(Tar_Xz_Archive_Error, "cannot make " + folder.string() + ": " + ec.message());
  // The staging folder lies inside the target folder, so its entries can be renamed into place
  // without copying.
  std::string pattern = (folder / ".unpack-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return Fail(Tar_Xz_Archive_Error, "cannot unpack into " + folder.string() + ": " + std::strerror(errno));
  const std::filesystem::path staging = pattern;
  Tar_Xz_Result result = UnpackInto(in.fd, staging, limits);
  if (result.ok()) {
    // Moves top-level entries only; what lies below goes with them. An existing folder of the same
    // name is replaced as a whole, not merged: an archive holding "cfg/a" removes an old "cfg/b".
    // It must be removed first, because rename cannot replace a folder that has contents.
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
      const std::filesystem::path target = folder / entry.path().filename();
      std::filesystem::remove_all(target, ec);
      std::filesystem::rename(entry.path(), target, ec);
      if (ec) {
        result = Fail(Tar_Xz_Archive_Error, "cannot move " + target.string() + " in place: " + ec.message());
        break;
      }
    }
  }
  // Runs after success and failure alike, and its own error does not change the result.
  std::filesystem::remove_all(staging, ec);
  return result;
}

}  // namespace platform
