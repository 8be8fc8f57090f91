/*
 * Exercises TLinuxConfFile, which holds a configuration file's lines together with its device
 * path, and the lists that keep such files. The file tests cover splitting text into lines,
 * looking under a root folder and writing back with line breaks and permissions. The list tests
 * follow a file through a list and its master list, which must agree after each step, and check
 * the setup that TLinuxConfGeneralMain gives a new file.
 */
#include "setup/linux_config/conf_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_support::TempDir;

TEST(LinuxConfFile, PathsAndRename) {
  TLinuxConfFile file("etc\\init.d\\S39iptables", "");
  EXPECT_EQ(file.GetDevicePath(), "/etc/init.d/S39iptables");
  EXPECT_EQ(file.GetFileName(), "S39iptables");
  TLinuxConfFile key("etc\\ssl\\private\\web_server_key.pem", "");
  // Only the last part of the path is replaced; the folder stays.
  key.RenameFile("other.pem");
  EXPECT_EQ(key.Path, "etc\\ssl\\private\\other.pem");
}

TEST(LinuxConfFile, LfFileDropsEveryCarriageReturn) {
  TempDir dir;
  // The stray "\r" inside "b\rc" tells the two modes apart. By default only "\n" ends a line and
  // every "\r" is dropped, giving "bc"; after SetLineBreak(1, true) a lone "\r" ends a line too,
  // giving "b" and "c".
  dir.Write("f", "a\r\nb\rc\r\nlast");
  TLinuxConfFile file("f", "");
  ASSERT_TRUE(file.LoadFromFile(dir / "f"));
  EXPECT_EQ(file.Lines, (TLines{"a", "bc", "last"}));
  file.SetLineBreak(1, true);
  ASSERT_TRUE(file.LoadFromFile(dir / "f"));
  EXPECT_EQ(file.Lines, (TLines{"a", "b", "c", "last"}));
  EXPECT_TRUE(file.IsLineBreak(1));
  // 5 is not accepted and leaves the earlier setting of 1 in force.
  file.SetLineBreak(5, true);
  EXPECT_TRUE(file.IsLineBreak(1));
  EXPECT_FALSE(file.LoadFromFile(dir / "absent"));
  // A failed load empties the lines instead of keeping those of the previous load.
  EXPECT_TRUE(file.Lines.empty());
}

TEST(LinuxConfFile, AlternativePathLoadsAndPathStays) {
  TempDir dir;
  std::filesystem::create_directories(dir / "etc/ppp");
  dir.Write("etc/ppp/resolv.conf", "nameserver 10.0.0.1\n");
  TLinuxConfFile file("etc\\resolv.conf", "");
  // Nothing exists at the main path under this root, so the load has to fall through to the
  // alternative. Path must go on naming the main place afterwards.
  file.AddAltPath("etc\\ppp\\resolv.conf");
  ASSERT_TRUE(file.LoadFromRoot(dir.path()));
  EXPECT_EQ(file.Lines, TLines{"nameserver 10.0.0.1"});
  EXPECT_EQ(file.Path, "etc\\resolv.conf");
}

TEST(LinuxConfFile, SavedFileEndsWithTheLineBreakAndHasItsMode) {
  TempDir dir;
  TLinuxConfFile plain("etc\\deep\\plain", "");
  plain.SetText("a\r\nb");
  TLinuxConfFile secret("etc\\ppp\\peers\\sim1.conf", "");
  secret.SetSecret(true);
  secret.AssignLines({"PIN=1234"});
  // With the mask at 0 the permissions seen below come from the saving code alone. It is restored
  // before the first ASSERT, which could otherwise leave the test with the mask still open for
  // later ones.
  const mode_t old = ::umask(0);
  std::string error;
  const bool plain_ok = plain.SaveToRoot(dir.path(), &error);
  const bool secret_ok = secret.SaveToRoot(dir.path(), &error);
  ::umask(old);
  ASSERT_TRUE(plain_ok && secret_ok) << error;
  EXPECT_EQ(dir.Read("etc/deep/plain"), "a\nb\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "etc/deep/plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir / "etc/ppp/peers/sim1.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LinuxConfFile, FileSystemFailureIsAnErrorNamingThePath) {
  TempDir dir;
  // A plain file named "etc" makes creating the folder fail even for root, which a read-only
  // folder would not do.
  dir.Write("etc", "a file where a folder must be");
  TLinuxConfFile file("etc\\x\\y", "");
  file.SetText("z");
  std::string error;
  EXPECT_FALSE(file.SaveToRoot(dir.path(), &error));
  EXPECT_NE(error.find("etc"), std::string::npos);
}

TEST(LinuxConfFileList, DestroyedFileLeavesItsListAndTheMaster) {
  TLinuxConfFileList master;
  std::vector<std::string> destroyed;
  {
    // Given a master, the list enters its files there as well, so the master's count shows each
    // change made through scripts.
    TLinuxConfFileList scripts(&master);
    TLinuxConfFile* a = scripts.AddFile("a", "", nullptr);
    TLinuxConfFile* b = scripts.AddFile("b", "", nullptr);
    a->SetOnDestroyed([&](TLinuxConfFile* f) { destroyed.push_back(f->Path); });
    // This watcher throws when b is destroyed. The exception must not get out, since one that
    // leaves a destructor ends the program.
    b->SetOnDestroyed([&](TLinuxConfFile*) { throw std::runtime_error("watcher failed"); });
    EXPECT_EQ(master.Count(), 2);
    scripts.FreeFile(a);
    EXPECT_EQ(master.Count(), 1);
    EXPECT_EQ(master.GetFile(0), b);
    // Extract takes b out of both lists without destroying it, so the same pointer can be added
    // again.
    scripts.Extract(b);
    EXPECT_EQ(master.Count(), 0);
    scripts.Add(b);
    EXPECT_EQ(master.Count(), 1);
  }
  EXPECT_EQ(master.Count(), 0);
  EXPECT_EQ(destroyed, TLines{"a"});
}

TEST(LinuxConfGeneralMain, FilesTakeThePartsSetupData) {
  TLinuxConfGeneralMain part;
  TLinuxConfFile* file = part.AddFile("etc\\x", "KEY");
  EXPECT_EQ(file->OwnerList, &part.Files);
  EXPECT_EQ(file->Mode, FileModeManual);
  EXPECT_EQ(file->GetText(), "");
  // Text may come in with bare "\n"; GetText gives it back with CR LF.
  file->SetText("one\ntwo\n");
  EXPECT_EQ(file->GetText(), "one\r\ntwo\r\n");
  EXPECT_TRUE(file->Changed);
}

}  // namespace
}  // namespace setup
