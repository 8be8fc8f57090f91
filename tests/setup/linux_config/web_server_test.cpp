/*
 * Checks the two per-port parts of the web server setup: a certificate with its key, and a folder
 * of web files. The file parts are mostly built on their own over a temporary directory and driven
 * in one order: set the port, name the source folder, reload from it, export to a root. Export
 * writes the files below var/www-<port> and adds one line per file to a map text. The certificate
 * parts come from the configuration object, are filled through Data and ApplyData, and are judged
 * by what reaches the saved tree.
 */
#include "setup/linux_config/web_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_io.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Each test gets a reset configuration and its own directory, which serves both as source folder
// and as target tree.
class Web : public testing::Test {
 protected:
  Web() {
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
  }
  // Makes the parent folders first, so a test can name a nested file directly. The assertion
  // inside leaves only this helper; the test body goes on after it.
  void Write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(platform::Write_File_Atomically(path, bytes));
  }
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  testing_support::TempDir dir_;
};

// Paths are kept with backslashes and start with the port; LocalName later turns them into a path
// of the local tree. Only the key is marked Secret.
TEST_F(Web, SetPortRenamesTheDeviceFiles) {
  TLinuxConf_WebServerSSL* part = conf_->AddWebServerSSL(8443);
  EXPECT_EQ(part->CertFile->Path, "etc\\ssl\\certs\\8443_web_server_cert.pem");
  EXPECT_EQ(part->KeyFile->Path, "etc\\ssl\\private\\8443_web_server_key.pem");
  EXPECT_TRUE(part->KeyFile->Secret);
  EXPECT_FALSE(part->CertFile->Secret);
}

// 8080 is added before 80, so a lookup that took the first part or compared only leading digits
// would fail. Port 443 has no part yet and gets one, which makes three, so index 3 is past the end
// and gives null. For the file parts, the second lookup of 81 must return the part made by the
// first.
TEST_F(Web, PortLookupFindsTheRightPartOrMakesOne) {
  conf_->AddWebServerSSL(8080);
  TLinuxConf_WebServerSSL* p80 = conf_->AddWebServerSSL(80);
  EXPECT_EQ(conf_->WebServerSSLForPort(80), p80);
  EXPECT_EQ(conf_->WebServerSSLForPort(443)->Port, 443);
  EXPECT_EQ(conf_->WebServerSSLs.size(), 3u);
  EXPECT_EQ(conf_->GetWebServerSSL(3), nullptr);
  TLinuxConf_WebServerFiles* f = conf_->WebServerFilesForPort(81);
  EXPECT_EQ(conf_->WebServerFilesForPort(81), f);
  EXPECT_EQ(conf_->GetWebServerFiles(0), f);
}

// A certificate without a key is no failure: the save returns true and simply leaves the
// certificate file out.
TEST_F(Web, PartWithoutKeyIsNotWritten) {
  TLinuxConf_WebServerSSL* part = conf_->AddWebServerSSL(443);
  part->Data.CertText = "-----BEGIN CERTIFICATE-----\n";
  part->Data.KeyText = "";
  part->Data.Port = 443;
  part->ApplyData();
  std::string map, failure;
  EXPECT_TRUE(conf_->SaveWebServerParts(dir_.path(), map, failure));
  EXPECT_FALSE(std::filesystem::exists(part->CertFile->LocalName(dir_.path())));
}

TEST_F(Web, ApplyDataWithoutFolderDropsPortAndFiles) {
  TLinuxConf_WebServerFiles part(nullptr, dir_.path().string());
  part.SetPort(80);
  // With no SourceDir set, the folder follows from the base directory and the port: port 80 gives
  // var/www-80.
  EXPECT_EQ(part.GetSourceDir(), (dir_.path() / "var" / "www-80").string());
  Write(dir_.path() / "var" / "www-80" / "a.html", "x");
  part.ReloadFromSourceDir();
  ASSERT_EQ(part.WebFiles.size(), 1u);
  part.StoreData();
  // An empty folder name in Data clears the whole part on ApplyData: the port goes from 80 to 0
  // and the loaded a.html is gone.
  part.Data.SourceDir.clear();
  part.ApplyData();
  EXPECT_EQ(part.Port, 0);
  EXPECT_TRUE(part.WebFiles.empty());
}

TEST_F(Web, ExportTakesOnlyFilesOfTheFolderAndWritesMapLines) {
  const auto source = dir_.path() / "src";
  Write(source / "index.html", "<html>\r\nhi\n</html>");
  Write(source / "img" / "logo.png", "png");
  TLinuxConf_WebServerFiles part(nullptr, dir_.path().string());
  part.SetPort(80);
  part.SourceDir = source.string();
  part.ReloadFromSourceDir();
  // img/logo.png lies in a subfolder and is not picked up, so one file remains.
  ASSERT_EQ(part.WebFiles.size(), 1u);
  const auto root = dir_.path() / "R";
  std::string map;
  ASSERT_TRUE(part.ExportToRoot(root, map));
  const auto written = root / "var" / "www-80" / "index.html";
  // A map line is the device path, "=", the local path and CR LF. The content keeps its mixed line
  // ends, as the next check shows.
  EXPECT_EQ(map, "/var/www-80/index.html=" + written.string() + "\r\n");
  EXPECT_EQ(platform::Read_File(written), "<html>\r\nhi\n</html>");
}

// a.txt changes on disk between two reloads, yet the text loaded first stays. Only b.txt, which
// was not loaded before, is read and takes the second place.
TEST_F(Web, ReloadKeepsTheTextOfAFileAlreadyLoaded) {
  const auto source = dir_.path() / "src";
  Write(source / "a.txt", "old");
  TLinuxConf_WebServerFiles part(nullptr, dir_.path().string());
  part.SetPort(80);
  part.SourceDir = source.string();
  part.ReloadFromSourceDir();
  Write(source / "a.txt", "new");
  Write(source / "b.txt", "b");
  part.ReloadFromSourceDir();
  ASSERT_EQ(part.WebFiles.size(), 2u);
  EXPECT_EQ(part.FindFileByName("a.txt")->Bytes, "old");
  EXPECT_EQ(part.GetFile(1)->Name, "b.txt");
}

// Binary content used to go through text lines with CR LF ends.
TEST_F(Web, BinaryWebFileIsExportedByteIdentical) {
  // The length is given because the data holds zero bytes, at which a plain literal would end. The
  // 20 bytes are the 19 written out and the literal's closing zero; the loop then adds each byte
  // value once, 276 bytes in all.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n\r\n", 20);
  for (int i = 0; i < 256; ++i) png += static_cast<char>(i);
  const auto source = dir_.path() / "src";
  Write(source / "logo.png", png);
  TLinuxConf_WebServerFiles part(nullptr, dir_.path().string());
  part.SetPort(8080);
  part.SourceDir = source.string();
  part.ReloadFromSourceDir();
  std::string map;
  ASSERT_TRUE(part.ExportToRoot(dir_.path() / "R", map));
  EXPECT_EQ(platform::Read_File(dir_.path() / "R" / "var" / "www-8080" / "logo.png"), png);
}

// A name with "=" or a line break would split the archive's map line.
TEST_F(Web, NameThatWouldSplitTheMapLineIsNotExported) {
  std::vector<std::string> log;
  SetupLog().SetSink([&](std::string_view, int, std::string_view text) { log.emplace_back(text); });
  TLinuxConf_WebServerFiles part(nullptr, dir_.path().string());
  part.SetPort(80);
  // The list is set directly, so no such names have to exist on disk.
  part.WebFiles = {{"a=b.html", "x"}, {"c\nd", "y"}, {"ok.html", "z"}};
  std::string map;
  ASSERT_TRUE(part.ExportToRoot(dir_.path() / "R", map));
  // The sink refers to the local log, so it is taken out before that vector goes away.
  SetupLog().SetSink({});
  EXPECT_EQ(map, "/var/www-80/ok.html=" + (dir_.path() / "R" / "var" / "www-80" / "ok.html").string() + "\r\n");
  // One log line for each of the two names left out; the export as a whole still succeeds.
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(Web, UserCertificateAndKeyReachTheTreeReadableByOpenssl) {
  const auto key = dir_.path() / "k.pem";
  const auto cert = dir_.path() / "c.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=gw -days 2 -keyout '" + key.string() +
                           "' -out '" + cert.string() + "' >/dev/null 2>&1";
  // Asked before the pair is made, so that a machine without openssl skips the test.
  if (std::system("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "openssl missing";
  ASSERT_EQ(std::system(make.c_str()), 0);
  TLinuxConf_WebServerSSL* part = conf_->WebServerSSLForPort(443);
  part->LoadData();
  part->Data.CertText = *platform::Read_File(cert);
  part->Data.KeyText = *platform::Read_File(key);
  part->ApplyData();
  ASSERT_TRUE(part->HasCertAndKey());
  const auto tree = dir_.path() / "tree";
  ASSERT_TRUE(conf_->SaveToTree(tree, [] { return true; }));
  const std::string cert_out = part->CertFile->LocalName(tree).string();
  const std::string key_out = part->KeyFile->LocalName(tree).string();
  EXPECT_EQ(cert_out, (tree / "etc" / "ssl" / "certs" / "443_web_server_cert.pem").string());
  EXPECT_EQ(std::system(("openssl x509 -noout -in '" + cert_out + "'").c_str()), 0);
  EXPECT_EQ(std::system(("openssl pkey -noout -in '" + key_out + "'").c_str()), 0);
  // Compares the public key inside the certificate with the one derived from the private key. They
  // are equal only if the two saved files belong together, which parsing each file alone would not
  // show.
  const std::string same = "test \"$(openssl x509 -noout -pubkey -in '" + cert_out + "')\" = \"$(openssl pkey -pubout -in '" +
                           key_out + "')\"";
  EXPECT_EQ(std::system(same.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(key_out.c_str(), &st), 0);
  // The key may be read by its owner alone, while the certificate is readable by everyone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cert_out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace setup
