// The .tar.xz archive against GNU tar, 7-Zip and busybox, and hostile
// archives built byte by byte here: each refused with what is wrong and
// nothing written.

#include "platform/tar_xz.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testing_support::Shell;
using testing_support::Capture;

namespace fs = std::filesystem;

// Flattens a folder into sorted lines that can be compared with ==: "usr/" for a folder,
// "usr/local/secret.key=key" for a file with its content. Sorting is needed because the order of
// directory iteration is unspecified. Modes are left out, so a test that cares about them must
// check them itself.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    if (e.is_directory()) line += "/";
    else {
      std::ifstream in(e.path(), std::ios::binary);
      line += "=" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A small device tree: folders, a long name, an empty file and a secret.
struct SampleTree {
  // Owns the source files that the items point to, so the tree must live until packing is done.
  testing_support::TempDir dir;
  std::vector<Tar_Xz_Item> items;
  SampleTree() {
    fs::create_directories(dir / "src");
    // Sources are stored under short names taken from the item count: the first file follows one
    // folder and becomes "f1". The path and mode in the archive can therefore only come from the
    // item, not from the file on disk.
    auto file = [&](const std::string& path, const std::string& content, unsigned mode) {
      const std::string name = "f" + std::to_string(items.size());
      dir.Write("src/" + name, content);
      items.push_back({path, false, dir / "src" / name, mode});
    };
    // Folders stand before their contents, and the listing test expects this same order. The name
    // of 120 letters plus ".txt" does not fit the 100 bytes of a tar header's name field, so it
    // needs a long-name form.
    items.push_back({"Zup", true, {}, 0755});
    file("Zup/setup.csv", "a;b\r\nc;d\r\n", 0644);
    items.push_back({"usr", true, {}, 0755});
    items.push_back({"usr/local", true, {}, 0755});
    file("usr/local/" + std::string(120, 'n') + ".txt", "long name", 0644);
    file("usr/local/empty", "", 0644);
    file("usr/local/secret.key", "key", 0600);
  }
};

TEST(TarXz, PackedTreeIsListedByGnuTarWithItsPathsModesAndOwner) {
  SampleTree tree;
  const fs::path archive = tree.dir / "setup.tar.xz";
  ASSERT_TRUE(Pack_Tar_Xz(archive, tree.items).ok());
  // Mode, owner, size and name of each line; the time is the packing's.
  std::vector<std::string> entries;
  // Reading by whitespace works because no path in the sample holds a space. Numeric owners keep
  // the result free of the machine's user names.
  std::istringstream listing(Capture("tar -tvJf " + archive.string() + " --numeric-owner"));
  for (std::string mode, owner, size, day, time, name; listing >> mode >> owner >> size >> day >> time >> name;)
    entries.push_back(mode + " " + owner + " " + size + " " + name);
  // Sizes are those of the contents: "a;b" and "c;d", each with CR and LF, make 10 bytes, which
  // also shows that line ends are kept.
  const std::vector<std::string> expected = {
      "drwxr-xr-x 0/0 0 Zup/",
      "-rw-r--r-- 0/0 10 Zup/setup.csv",
      "drwxr-xr-x 0/0 0 usr/",
      "drwxr-xr-x 0/0 0 usr/local/",
      "-rw-r--r-- 0/0 9 usr/local/" + std::string(120, 'n') + ".txt",
      "-rw-r--r-- 0/0 0 usr/local/empty",
      "-rw------- 0/0 3 usr/local/secret.key"};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(Shell("xz -t " + archive.string()), "");
}

struct Peer {
  const char* name;
  const char* command;  // %A archive, %D folder
};

class TarXzPeer : public ::testing::TestWithParam<Peer> {};

// Puts the paths into a command, replacing every occurrence. The search starts again from the
// front after each replacement, so a path must not itself contain its own placeholder.
std::string Fill(std::string command, const fs::path& archive, const fs::path& folder) {
  for (auto [key, value] : {std::pair{"%A", archive.string()}, std::pair{"%D", folder.string()}})
    for (size_t p; (p = command.find(key)) != std::string::npos;) command.replace(p, 2, value);
  return command;
}

// Unpacks one archive twice, with our code and with the peer, into separate folders, and compares
// the trees.
TEST_P(TarXzPeer, UnpacksOurArchiveAlike) {
  SampleTree tree;
  const fs::path archive = tree.dir / "setup.tar.xz";
  ASSERT_TRUE(Pack_Tar_Xz(archive, tree.items).ok());
  fs::create_directories(tree.dir / "ours");
  fs::create_directories(tree.dir / "peer");
  const Tar_Xz_Result ours = Unpack_Tar_Xz(archive, tree.dir / "ours");
  ASSERT_TRUE(ours.ok()) << ours.error;
  ASSERT_EQ(Shell(Fill(GetParam().command, archive, tree.dir / "peer")), "");
  EXPECT_EQ(TreeOf(tree.dir / "ours"), TreeOf(tree.dir / "peer"));
  // The tree comparison does not see modes, so the 0600 of the secret is checked here. The mask
  // leaves only the nine permission bits.
  EXPECT_EQ(fs::status(tree.dir / "ours/usr/local/secret.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// 7-Zip takes two passes, one for the xz layer and one for the tar inside, joined by a pipe. It
// runs inside the target folder because it unpacks to the current one.
INSTANTIATE_TEST_SUITE_P(
    Tools, TarXzPeer,
    ::testing::Values(Peer{"gnu_tar", "tar -xJf %A -C %D"},
                      Peer{"busybox_tar", "busybox tar -xJf %A -C %D"},
                      Peer{"seven_zip", "cd %D && 7zz x -so %A 2>/dev/null | 7zz x -si -ttar -y >/dev/null"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Maker {
  const char* name;
  const char* command;  // run in the source folder; %A the archive
};

class TarXzFromPeer : public ::testing::TestWithParam<Maker> {};

// Our own pack and unpack only serve to lay out a real source tree. The peer then packs that tree
// and our reader must restore it. The peer's archive lies beside the source folder, not in it, so
// it cannot become part of what is packed.
TEST_P(TarXzFromPeer, ReadsBackEqual) {
  SampleTree tree;
  const fs::path src = tree.dir / "tree";
  const fs::path archive = tree.dir / "peer.tar.xz";
  ASSERT_TRUE(Pack_Tar_Xz(tree.dir / "ours.tar.xz", tree.items).ok());
  ASSERT_TRUE(Unpack_Tar_Xz(tree.dir / "ours.tar.xz", src).ok());
  ASSERT_EQ(Shell("cd " + src.string() + " && " + Fill(GetParam().command, archive, src)), "");
  const Tar_Xz_Result back = Unpack_Tar_Xz(archive, tree.dir / "back");
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(TreeOf(tree.dir / "back"), TreeOf(src));
}

// GNU tar given "./" stores its paths with that prefix, which the reader must accept as staying
// inside the folder. 7-Zip writes a plain tar first, compresses it and removes it.
INSTANTIATE_TEST_SUITE_P(
    Tools, TarXzFromPeer,
    ::testing::Values(Maker{"gnu_tar_of_dot", "tar -cJf %A ./"},
                      Maker{"seven_zip_tar_then_xz",
                            "7zz a -ttar %A.tar . >/dev/null && 7zz a -txz %A %A.tar >/dev/null && rm %A.tar"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hostile archives, header by header ----

std::string Octal(uint64_t value, size_t width) {
  // Fills the digits from the right and keeps the last byte for a NUL: Octal(0644, 8) gives
  // "0000644" and the NUL. Digits that do not fit are dropped, so the caller has to keep the value
  // within width - 1 digits.
  std::string s(width - 1, '0');
  for (size_t i = width - 1; i-- > 0; value >>= 3) s[i] = static_cast<char>('0' + (value & 7));
  return s + '\0';
}

// One GNU tar header; a size above the octal field's reach in base 256.
std::string Header(const std::string& name, char type, uint64_t size, const std::string& link = "") {
  // Starts from zeros, so fields not set below stay empty. Names and link targets are cut at 100
  // bytes.
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, Octal(0644, 8).data(), 8);
  std::memcpy(h.data() + 108, Octal(0, 8).data(), 8);
  std::memcpy(h.data() + 116, Octal(0, 8).data(), 8);
  // Eleven octal digits carry 33 bits, so 2^33 is the first size that does not fit.
  if (size < (uint64_t{1} << 33)) {
    std::memcpy(h.data() + 124, Octal(size, 12).data(), 12);
  } else {
    // The high bit marks a binary number, stored with its highest byte first in bytes 128 to 135.
    // For 100 GiB, which is 25 x 2^32, only byte 131 is non-zero, with 0x19.
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  std::memcpy(h.data() + 136, Octal(0, 12).data(), 12);
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  // Seven characters and the literal's own NUL make the eight bytes of GNU's magic and version.
  std::memcpy(h.data() + 257, "ustar  ", 8);
  // The checksum is summed with its own field taken as spaces, so this comes after all the other
  // fields are set. Changing a byte of the header later would make the sum wrong.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six digits and a NUL; the eighth byte keeps its space.
  std::memcpy(h.data() + 148, Octal(sum, 7).data(), 7);
  return h;
}

std::string Data(const std::string& content) {
  std::string d = content;
  // Tar content is padded to whole blocks of 512: 600 bytes become 1024, and empty content stays
  // empty.
  d.resize((content.size() + 511) / 512 * 512, '\0');
  return d;
}

std::string Xz(const std::string& tar, uint32_t preset = 6) {
  // Reserves the worst-case size for the single-call encoder, then shrinks to what was written. A
  // higher preset asks for a larger dictionary, and so for more memory when unpacking.
  std::string out(lzma_stream_buffer_bound(tar.size()), '\0');
  size_t pos = 0;
  lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(tar.data()),
                          tar.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

// Two blocks of zeros mark the end of a tar.
const std::string kEnd(1024, '\0');

// One archive and the refusal it must meet. The tar is a function, so it is built only when its
// case runs; "says" need only be a part of the error text. The defaults let a case that needs no
// special limits give just its first three fields.
struct Hostile {
  const char* name;
  std::function<std::string()> tar;
  std::string says;
  int code = Tar_Xz_Archive_Error;
  Tar_Xz_Limits limits = {};
  uint32_t preset = 6;
  // Makes gtest print the case's name instead of the raw bytes of the struct.
  friend void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }
};

class HostileArchive : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileArchive, IsRefusedWithNothingWritten) {
  testing_support::TempDir dir;
  // Two levels deep, so that a file escaping by "../x" would land in "Open", still inside the
  // temporary folder where the scan below finds it.
  const fs::path open = dir / "Open" / "g1";
  dir.Write("bad.tar.xz", Xz(GetParam().tar(), GetParam().preset));
  const Tar_Xz_Result result = Unpack_Tar_Xz(dir / "bad.tar.xz", open, GetParam().limits);
  EXPECT_EQ(result.code, GetParam().code);
  EXPECT_NE(result.error.find(GetParam().says), std::string::npos) << result.error;
  // is_empty throws for a missing path, so the target folder has to exist after the refusal, with
  // nothing in it.
  EXPECT_TRUE(fs::is_empty(open)) << "nothing may be left in the folder";
  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path() != dir / "bad.tar.xz" && e.path() != dir / "Open" && e.path() != open) outside.push_back(e.path());
  // front() is reached only when the check fails, and then the list has at least one element.
  EXPECT_TRUE(outside.empty()) << outside.front();
}

Tar_Xz_Limits Few(size_t entries) {
  Tar_Xz_Limits l;
  l.max_entries = entries;
  return l;
}
// A disk that has only `bytes` left.
Tar_Xz_Limits Room(uint64_t bytes) {
  Tar_Xz_Limits l;
  // Answers the same number for any path. The count is captured by value because the function
  // outlives this call.
  l.free_bytes = [bytes](const fs::path&) { return std::optional<uint64_t>(bytes); };
  return l;
}
// The memory limit is 128 MiB unless a case sets its own.
Tar_Xz_Limits Small(uint64_t entry, uint64_t total, uint64_t memory = uint64_t{128} << 20) {
  Tar_Xz_Limits l;
  l.max_entry_bytes = entry;
  l.max_total_bytes = total;
  l.xz_memory_limit = memory;
  return l;
}

// Some cases put a good entry before the bad one, so entries already accepted must not remain
// either. In the total case each file has 600 bytes, below the limit of 1000, and only their sum
// of 1200 exceeds it. The 100 GiB case carries no data, so its size has to be judged from the
// header. The last case uses preset 9, whose dictionary of 64 MiB exceeds the 4 MiB allowed, while
// its size limits are wide enough not to matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    ::testing::Values(
        Hostile{"parent_path", [] { return Header("ok.txt", '0', 1) + Data("a") + Header("../x", '0', 1) + Data("x") + kEnd; },
                "leaves the folder"},
        Hostile{"parent_inside", [] { return Header("a/../../x", '0', 1) + Data("x") + kEnd; }, "leaves the folder"},
        Hostile{"absolute_path", [] { return Header("/etc/x", '0', 1) + Data("x") + kEnd; }, "absolute path"},
        Hostile{"symlink_then_file_through_it",
                [] { return Header("l", '2', 0, "/tmp") + Header("l/x", '0', 1) + Data("x") + kEnd; },
                "symbolic link"},
        Hostile{"hard_link",
                [] { return Header("a", '0', 1) + Data("a") + Header("b", '1', 0, "/etc/passwd") + kEnd; },
                "hard link"},
        Hostile{"device_node", [] { return Header("dev", '3', 0) + kEnd; }, "character device"},
        Hostile{"named_pipe", [] { return Header("fifo", '6', 0) + kEnd; }, "named pipe"},
        Hostile{"too_many_entries",
                [] {
                  std::string t;
                  for (int i = 0; i < 20; ++i) t += Header("d" + std::to_string(i) + "/", '5', 0);
                  return t + kEnd;
                },
                "more than 10 entries", Tar_Xz_Archive_Error, Few(10)},
        Hostile{"hundred_gib_size_header", [] { return Header("big", '0', uint64_t{100} << 30) + kEnd; },
                "declares 107374182400 bytes"},
        Hostile{"total_above_the_limit",
                [] { return Header("a", '0', 600) + Data(std::string(600, 'a')) + Header("b", '0', 600) + Data(std::string(600, 'b')) + kEnd; },
                "more than 1000 bytes", Tar_Xz_Archive_Error, Small(1000, 1000)},
        Hostile{"entry_above_the_limit_in_mebibytes",
                [] { return Header("big", '0', (uint64_t{64} << 20) + 1) + kEnd; }, "more than 64 MiB",
                Tar_Xz_Archive_Error, Small(uint64_t{64} << 20, uint64_t{256} << 20)},
        Hostile{"no_room_on_the_disk",
                [] { return Header("a", '0', 600) + Data(std::string(600, 'a')) + kEnd; }, "needs 600 bytes, only 100 are free",
                Tar_Xz_Archive_Error, Room(100)},
        Hostile{"xz_dictionary_above_the_memory_limit",
                [] { return Header("a", '0', 1) + Data("a") + kEnd; }, "bytes of memory", Tar_Xz_Memory_Limit,
                Small(1 << 30, uint64_t{4} << 30, 4 << 20), 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TarXz, FailedPackKeepsThePreviousArchive) {
  SampleTree tree;
  const fs::path archive = tree.dir / "setup.tar.xz";
  tree.dir.Write("setup.tar.xz", "previous");
  // The missing source comes last, after items that can be packed, so the failure is not at the
  // first entry.
  tree.items.push_back({"gone", false, tree.dir / "missing", 0644});
  const Tar_Xz_Result result = Pack_Tar_Xz(archive, tree.items);
  EXPECT_EQ(result.code, Tar_Xz_Archive_Error);
  EXPECT_EQ(tree.dir.Read("setup.tar.xz"), "previous");
  // A leftover partial file would show by ".part-" in its name.
  for (const auto& e : fs::directory_iterator(tree.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// An archive whose end was lost in transfer (the xz index and footer that
// check the whole stream, or more): refused as xz itself refuses it, with
// nothing written, even where every tar entry came through whole.
struct CutCase {
  const char* name;
  size_t cut;  // bytes taken off the end; 0: half the archive
  const char* says;
};
class CutArchive : public ::testing::TestWithParam<CutCase> {};

// Packs a good archive, writes a shortened copy and unpacks that copy. The error must say that the
// archive is cut off, not just that it is bad.
TEST_P(CutArchive, IsRefusedWithNothingWritten) {
  SampleTree tree;
  const fs::path whole = tree.dir / "whole.tar.xz";
  ASSERT_TRUE(Pack_Tar_Xz(whole, tree.items).ok());
  const std::string bytes = tree.dir.Read("whole.tar.xz");
  const size_t cut = GetParam().cut == 0 ? bytes.size() / 2 : GetParam().cut;
  // Keeps the length passed to substr below from wrapping around.
  ASSERT_LT(cut, bytes.size());
  tree.dir.Write("cut.tar.xz", bytes.substr(0, bytes.size() - cut));
  // Confirms with xz that the copy really is broken. Its complaint goes to stderr, hence the
  // redirection.
  EXPECT_NE(Shell("xz -t " + (tree.dir / "cut.tar.xz").string() + " 2>&1"), "") << "xz takes it as whole";
  const fs::path open = tree.dir / "Open";
  const Tar_Xz_Result result = Unpack_Tar_Xz(tree.dir / "cut.tar.xz", open);
  EXPECT_EQ(result.code, Tar_Xz_Archive_Error);
  EXPECT_NE(result.error.find(GetParam().says), std::string::npos) << result.error;
  EXPECT_TRUE(fs::is_empty(open)) << "nothing may be left in the folder";
}

// The xz footer has 12 bytes, so cutting 12 removes exactly the footer and cutting 24 also reaches
// into the index before it.
INSTANTIATE_TEST_SUITE_P(Cases, CutArchive,
                         ::testing::Values(CutCase{"last_byte", 1, "cut off"},
                                           CutCase{"stream_footer", 12, "cut off"},
                                           CutCase{"index_and_footer", 24, "cut off"},
                                           CutCase{"half", 0, "cut off"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An xz stream that goes on for mebibytes after the tar's end (zeros
// packed into a few KB) is not unpacked to its end, which took seconds to
// minutes for gigabytes: its end is checked from the file's end, so an
// archive cut off or damaged there is still refused, with nothing written.
struct TailCase {
  const char* name;
  // An empty function marks the intact archive, which must unpack; the others change the packed
  // bytes in place.
  std::function<void(std::string&)> damage;  // none: taken whole
  const char* says;
};
class LargeTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(LargeTail, IsTakenWithoutUnpackingItAndItsEndStillChecked) {
  testing_support::TempDir dir;
  // The tar is complete at its end blocks; the 4 MiB of zeros after them belong to the xz stream
  // but to no entry.
  std::string bytes = Xz(Header("Zup/setup.csv", '0', 5) + Data("1;2;3") + kEnd + std::string(size_t{4} << 20, '\0'));
  if (GetParam().damage) GetParam().damage(bytes);
  dir.Write("tail.tar.xz", bytes);
  const fs::path open = dir / "Open";
  const Tar_Xz_Result result = Unpack_Tar_Xz(dir / "tail.tar.xz", open);
  // The intact case ends here with its file checked; what follows holds only for damaged archives.
  if (!GetParam().damage) {
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(dir.Read("Open/Zup/setup.csv"), "1;2;3");
    return;
  }
  EXPECT_EQ(result.code, Tar_Xz_Archive_Error);
  EXPECT_NE(result.error.find(GetParam().says), std::string::npos) << result.error;
  EXPECT_TRUE(fs::is_empty(open)) << "nothing may be left in the folder";
}

// Cut and altered ends must give different messages. Byte size - 13 is the last one before the
// 12-byte footer, and size - 8 lies in the footer's record of the index size, behind its own
// CRC32. XOR with a non-zero value is sure to change the byte, whatever it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargeTail,
    ::testing::Values(TailCase{"whole", {}, ""},
                      TailCase{"last_byte_cut_off", [](std::string& b) { b.pop_back(); }, "cut off"},
                      TailCase{"index_and_footer_cut_off", [](std::string& b) { b.resize(b.size() - 24); }, "cut off"},
                      // The index's CRC32, right before the footer.
                      TailCase{"index_damaged", [](std::string& b) { b[b.size() - 13] ^= 0x5A; }, "damaged at its end"},
                      TailCase{"footer_damaged", [](std::string& b) { b[b.size() - 8] ^= 0x01; }, "damaged at its end"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain text lacks the magic bytes that open an xz stream, so the error must name that and not a
// cut or damaged end.
TEST(TarXz, DamagedStreamIsAnArchiveError) {
  testing_support::TempDir dir;
  dir.Write("x.tar.xz", "this is no xz stream at all");
  const Tar_Xz_Result result = Unpack_Tar_Xz(dir / "x.tar.xz", dir / "out");
  EXPECT_EQ(result.code, Tar_Xz_Archive_Error);
  EXPECT_NE(result.error.find("no xz stream"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace platform
