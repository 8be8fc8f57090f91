// The setup.tar.xz of a configuration against the real tools: GNU tar
// lists it, 7-Zip and busybox unpack it alike, md5sum checks its list;
// archives the tools packed read back; which configuration file is read
// from which tree; archives that must be refused leave the configuration
// being edited as it was.

#include "setup/formats/setup_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "setup/formats/binary_setup_format.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_support::Shell;
using testing_support::Capture;

namespace fs = std::filesystem;

// The factories make the real format classes, which is what makes the static casts in
// ArchiveConfig's accessors valid.
TSetupDataParts ArchiveParts() {
  TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
  parts.MakeBinFormat = [] { return std::make_unique<TBINFormat>(); };
  parts.MakeTarXzFormat = [] { return std::make_unique<TTarXzFormat>(); };
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  // Unlike the other parts, the Linux one is made with its owner's address, so it is tied to one
  // configuration.
  parts.MakeLinuxConf = [](TGWSetupData& owner) -> std::unique_ptr<TLinuxConfLink> {
    return std::make_unique<TLinuxConfRootLink>(&owner);
  };
  return parts;
}

// A configuration whose archive folders lie in the test's own folder.
class ArchiveConfig : public TGWSetupData {
 public:
  // The three archive folders hang below work and end in a slash. Configurations given different
  // work folders therefore unpack and pack in different places, even within one test.
  ArchiveConfig(std::string_view product, const fs::path& work) : TGWSetupData(ArchiveParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    // Both formats point at the same list, which this object owns, so it must be filled and stay
    // in place while they load and save.
    Csv().Zones = &zones;
    Bin().Zones = &zones;
    // A fixed time keeps the CSV's text independent of the moment the test runs.
    Csv().NowText = [] { return std::string("08/01/13 11:50:07"); };
    Archive().SaveFolder = (work / "Save" / "g1").string() + "/";
    Archive().OpenFolder = (work / "Open" / "g1").string() + "/";
    Archive().WorkFolder = (work / "RW" / "g1").string() + "/";
    // Any question raised by a load or save gets the answer 1 at once, so the tests run without a
    // user.
    SetOnFileMessage([](TGWSetupData*, int, std::string_view, std::string_view, int& answer) { answer = 1; });
  }
  // The base class holds the formats by a more general type. These unchecked casts hold as long as
  // ArchiveParts makes exactly these classes; change both together.
  TCSVFormat& Csv() { return static_cast<TCSVFormat&>(*CsvFormat); }
  TBINFormat& Bin() { return static_cast<TBINFormat&>(*BinFormat); }
  TTarXzFormat& Archive() { return static_cast<TTarXzFormat&>(*TarXzFormat); }
  // LinuxConf() gives the link and not the files: it is cast to the class ArchiveParts made, and
  // Root() leads on to the Linux files.
  TLinuxConf& Linux() { return static_cast<TLinuxConfRootLink*>(LinuxConf())->Root(); }

  TTimeZoneList zones;
};

// A QB4 station: the defaults, a device of two objects bound to an IED of
// an SCL file.
class Archive : public testing::Test {
 protected:
  // The sink comes first, so errors of the setup itself land in log too. The SCL folder and file
  // must be in place before Fill, which looks the IED up by name.
  void SetUp() override {
    SetupLog().SetSink([this](std::string_view, int level, std::string_view text) {
      if (level == LogError) log += std::string(text) + "\n";
    });
    SclFolder() = dir.path().string();
    dir.Write("station.icd", "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\"><IED name=\"IED1\" desc=\"bay\">"
                             "<AccessPoint name=\"S1\"><Server/></AccessPoint></IED></SCL>");
    Fill(station);
  }
  // Both settings live outside the fixture. The sink holds this fixture's address, so it has to go
  // before the fixture does, or a later message would write into a dead string.
  void TearDown() override {
    SclFolder().clear();
    SetupLog().SetSink({});
  }

  // An ASSERT in a helper leaves the helper only, but as SetUp calls this one, googletest then
  // skips the test body.
  void Fill(ArchiveConfig& c) {
    ASSERT_TRUE(c.Csv().LoadFromFile("defaults.csv"));
    for (int i = 0; i < c.FormulaCount(); ++i) c.GetFormulaFrm(i)->Formula = "1";
    c.General->SetFirmwareVersion(1203);
    Device& device = *c.InsertDevicesSilent(nullptr, false, -1, 1);
    // A new device brings objects of its own. Dropping them leaves the two inserted below, with
    // addresses 700 and 701, and ExpectStationBack counts exactly 2.
    device.Objects.Clear();
    device.PortNr = 0;
    device.SetComment("Bay 1");
    for (int i = 0; i < 2; ++i) c.InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetObjAddrUp(700 + i);
    // The reference is the file name, an arrow and the IED's name, so it must agree with the
    // station.icd written in SetUp.
    device.SetXmlFilter(c.Iec61850.GetFilterByReference("station.icd->IED1"));
  }
  // The path is returned even when the save fails. The failure is recorded together with the
  // collected error log, and later steps then fail on the file.
  std::string Save() {
    const std::string archive = (dir / "setup.tar.xz").string();
    EXPECT_EQ(station.Archive().SaveToFile(archive), 0) << log;
    return archive;
  }
  // The archive unpacked by GNU tar into a folder of the test.
  fs::path Untar(const std::string& archive, const std::string& name) {
    // The name may hold several folders, as in "elsewhere1/again", so the parents are created too;
    // tar's -C needs an existing folder.
    const fs::path into = dir / name;
    fs::create_directories(into);
    EXPECT_EQ(Shell("tar -xJf " + archive + " -C " + into.string()), "");
    return into;
  }
  // Counts are compared with the station and not with fixed numbers, since defaults.csv decides
  // what else is there. The bay is the last device, and the asserted count keeps the index valid.
  void ExpectStationBack(ArchiveConfig& back) {
    ASSERT_EQ(back.DeviceCount(), station.DeviceCount());
    const Device& device = *back.GetDevice(back.DeviceCount() - 1);
    EXPECT_EQ(device.GetComment(), "Bay 1");
    EXPECT_EQ(device.ObjectCount(), 2);
    EXPECT_EQ(back.PortCount(), station.PortCount());
  }

  std::string log;
  testing_support::TempDir dir;
  // Members are built in the order they are declared, so dir must stay above station, whose
  // initializer uses its path.
  ArchiveConfig station{"QB4", dir.path()};
};

// GNU tar's tree is the reference and the other two are compared with it. diff -r prints nothing
// for equal trees, so empty output is the pass.
TEST_F(Archive, TreeIsListedByTarUnpackedAlikeBy7ZipAndBusyboxAndPassesMd5sum) {
  const std::string archive = Save();
  const std::string listing = Capture("tar -tvJf " + archive);
  // The leading space ties a path to the start of the name column, so an entry listed as
  // "./Zup/setup.csv" would not match. "0/0" is the numeric owner and group.
  for (const char* entry : {"-rw-r--r-- 0/0", "drwxr-xr-x 0/0", " Zup/setup.csv", " Zup/md5sum.txt",
                            " Zup/zup.conf.txt", " usr/local/etc/sarvo/gwSetup.bin", " usr/local/etc/sarvo/setup.xml",
                            " Zup/files/61850/station.icd"})
    EXPECT_NE(listing.find(entry), std::string::npos) << entry << " in\n" << listing;

  const fs::path by_tar = Untar(archive, "tar");
  const fs::path by_7zz = dir / "7zz";
  const fs::path by_busybox = dir / "busybox";
  // busybox tar needs its target folder to exist, while 7-Zip creates the one named by -o.
  fs::create_directories(by_busybox);
  // 7-Zip takes a .tar.xz apart in two steps: the first call leaves setup.tar in 7zz-tar, the
  // second unpacks that tar.
  EXPECT_EQ(Shell("7zz x -y -o" + (dir / "7zz-tar").string() + " " + archive + " >/dev/null"), "");
  EXPECT_EQ(Shell("7zz x -y -o" + by_7zz.string() + " " + (dir / "7zz-tar" / "setup.tar").string() + " >/dev/null"),
            "");
  EXPECT_EQ(Shell("busybox tar -xJf " + archive + " -C " + by_busybox.string()), "");
  EXPECT_EQ(Shell("diff -r " + by_tar.string() + " " + by_7zz.string()), "");
  EXPECT_EQ(Shell("diff -r " + by_tar.string() + " " + by_busybox.string()), "");
  // md5sum resolves the listed paths from the current folder, hence the cd into Zup. With --quiet,
  // matching files print nothing.
  EXPECT_EQ(Shell("cd " + (by_tar / "Zup").string() + " && md5sum --quiet -c md5sum.txt"), "");

  const std::string md5 = dir.Read("tar/Zup/md5sum.txt");
  // Two spaces between digest and name are md5sum's own form, and "../" leads from Zup to the root
  // of the tree.
  EXPECT_NE(md5.find("  ../usr/local/etc/sarvo/gwSetup.bin\n"), std::string::npos) << md5;
  EXPECT_NE(md5.find("  ../Zup/files/61850/station.icd\n"), std::string::npos) << md5;
  // The list cannot hold its own digest, because writing it in would change the file.
  EXPECT_EQ(md5.find("md5sum.txt"), std::string::npos);
  // The first 32 characters are the first file's digest: 128 bits as lower-case hex digits.
  for (char c : md5.substr(0, 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << md5;
  // md5sum would take a carriage return as part of the file name, so the list has bare line feeds,
  // while setup.csv keeps its CRLF ends.
  EXPECT_EQ(md5.find('\r'), std::string::npos);
  const std::string csv = dir.Read("tar/Zup/setup.csv");
  EXPECT_NE(csv.find("station.icd->IED1"), std::string::npos);
  EXPECT_NE(csv.find("\r\n"), std::string::npos);

  // A Linux file without lines is neither in the tree nor in the list.
  TLinuxConf& linux = station.Linux();
  const TLinuxConfFile* empty = nullptr;
  // Null entries are skipped and the last file without lines wins. The ASSERT below makes sure one
  // was found, as the checks after it would otherwise have nothing to look at.
  for (const TLinuxConfFile* file : {linux.Sim1ConfFile, linux.Sim2ConfFile, linux.GpsConfFile, linux.CdmaChatFile,
                                     linux.PppOptionsFile, linux.CdmaChapSecretsFile, linux.Sim2ChatNewFile})
    if (file != nullptr && file->Lines.empty()) empty = file;
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(fs::exists(empty->LocalName(by_tar)));
  // The device path starts with a slash, so ".." in front gives the spelling the list uses.
  EXPECT_EQ(md5.find(".." + empty->GetDevicePath()), std::string::npos);
}

TEST_F(Archive, ReadsBackFromTheCsvAndXmlOrFromTheImage) {
  const std::string archive = Save();
  // Kind 1 reads the CSV and the XML, kind 2 the image. Both give the same station, so the last
  // check tells them apart: setup.csv is among the found files for kind 1 alone.
  for (int kind : {1, 2}) {
    ArchiveConfig back("QB4", dir / ("back" + std::to_string(kind)));
    back.Archive().SetContentKind(kind);
    ASSERT_EQ(back.Archive().LoadFromFile(archive), 0) << kind;
    ExpectStationBack(back);
    EXPECT_EQ(back.Archive().ProductSettings.ModelType, 1);
    const auto& found = back.Archive().FoundFiles;
    // Found files are named with backslashes, although the archive's entries have forward slashes.
    EXPECT_EQ(std::find(found.begin(), found.end(), "Zup\\setup.csv") != found.end(), kind == 1);
  }
}

// Another machine: the SCL file the station was made with is not there,
// only the archive's copy of it.
TEST_F(Archive, ASclFileOnlyTheArchiveHoldsIsFoundAndKeptByTheNextSave) {
  const std::string archive = Save();
  // The bytes are read before the file goes, since the copy in the second archive is compared with
  // them.
  const std::string station_icd = dir.Read("station.icd");
  fs::remove(dir / "station.icd");
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    // Clearing per round makes the check for an empty log speak for this round's load.
    log.clear();
    const std::string name = "elsewhere" + std::to_string(kind);
    ArchiveConfig back("QB4", dir / name);
    back.Archive().SetContentKind(kind);
    ASSERT_EQ(back.Archive().LoadFromFile(archive), 0);
    const XmlFileFilter* filter = back.GetDevice(back.DeviceCount() - 1)->GetXmlFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->IedName, "IED1");
    EXPECT_FALSE(filter->IsUnresolved());
    // The filter now points at the copy unpacked below this configuration's own OpenFolder.
    EXPECT_EQ(filter->GetFullName(), (dir / name / "Open/g1/Zup/files/61850/station.icd").string());
    EXPECT_EQ(log, "");

    // With the original deleted, the unpacked copy is the SCL file this save can take.
    const std::string again = (dir / name / "again.tar.xz").string();
    ASSERT_EQ(back.Archive().SaveToFile(again), 0) << log;
    const fs::path tree = Untar(again, name + "/again");
    EXPECT_EQ(dir.Read(name + "/again/Zup/files/61850/station.icd"), station_icd);
    EXPECT_NE(dir.Read(name + "/again/Zup/md5sum.txt").find("  ../Zup/files/61850/station.icd\n"), std::string::npos);
    EXPECT_EQ(Shell("cd " + (tree / "Zup").string() + " && md5sum --quiet -c md5sum.txt"), "");
    EXPECT_NE(dir.Read(name + "/again/Zup/setup.csv").find("station.icd->IED1"), std::string::npos);
  }
}

// Detection fills ProductSettings, where QB4 reads as model type 1. The QB2 configuration keeps
// its own type 0 and gets no devices.
TEST_F(Archive, ProductIsDetectedFromTheTreeWithoutLoading) {
  const std::string archive = Save();
  ArchiveConfig other("QB2", dir / "other");
  other.Archive().DetectProduct(archive);
  EXPECT_EQ(other.Archive().ProductSettings.ModelType, 1);
  EXPECT_EQ(other.GetModelType(), 0);
  EXPECT_EQ(other.DeviceCount(), 0);
}

TEST_F(Archive, TreesPackedByTheToolsReadBackAndAMissingXmlFallsBackToTheImage) {
  const fs::path tree = Untar(Save(), "tree");
  // GNU tar of "./", the entries with a leading "./".
  const std::string by_tar = (dir / "by-tar.tar.xz").string();
  ASSERT_EQ(Shell("tar -cJf " + by_tar + " -C " + tree.string() + " ."), "");
  // 7-Zip's two steps.
  const std::string by_7zz = (dir / "by-7zz.tar.xz").string();
  ASSERT_EQ(Shell("cd " + tree.string() + " && 7zz a -ttar " + (dir / "setup.tar").string() + " * -r >/dev/null"), "");
  ASSERT_EQ(Shell("7zz a -txz " + by_7zz + " " + (dir / "setup.tar").string() + " >/dev/null"), "");
  for (const std::string& archive : {by_tar, by_7zz}) {
    ArchiveConfig back("QB4", dir / "back");
    back.Archive().SetContentKind(1);
    ASSERT_EQ(back.Archive().LoadFromFile(archive), 0) << archive;
    ExpectStationBack(back);
  }

  fs::remove(tree / "usr/local/etc/sarvo/setup.xml");
  const std::string no_xml = (dir / "no-xml.tar.xz").string();
  ASSERT_EQ(Shell("tar -cJf " + no_xml + " -C " + tree.string() + " ."), "");
  // This is the folder the loops above unpacked into, so anything left there must not stand in for
  // the missing XML.
  ArchiveConfig back("QB4", dir / "back");
  back.Archive().SetContentKind(1);
  // The load still returns 0: the image takes the XML's place, and the gap shows in MissingFiles
  // only.
  ASSERT_EQ(back.Archive().LoadFromFile(no_xml), 0);
  ExpectStationBack(back);
  const auto& missing = back.Archive().MissingFiles;
  EXPECT_NE(std::find(missing.begin(), missing.end(), "usr\\local\\etc\\sarvo\\setup.xml"), missing.end());
}

TEST_F(Archive, OldCsvWithoutImageGivesTheModelsDefaults) {
  const fs::path tree = Untar(Save(), "tree");
  // Without the image there is nothing to fall back on when the CSV is too old.
  fs::remove(tree / "usr/local/etc/sarvo/gwSetup.bin");
  std::string csv = dir.Read("tree/Zup/setup.csv");
  // The assertion stops the test if the CSV's version is no longer 41, as it would then run on an
  // unchanged file. Both texts have four characters, so nothing else moves.
  const size_t version = csv.find(",41,");
  ASSERT_NE(version, std::string::npos);
  csv.replace(version, 4, ",36,");
  dir.Write("tree/Zup/setup.csv", csv);
  const std::string archive = (dir / "old.tar.xz").string();
  ASSERT_EQ(Shell("tar -cJf " + archive + " -C " + tree.string() + " ."), "");
  ArchiveConfig back("QB4", dir / "back");
  back.Archive().SetContentKind(1);
  // An old CSV is no error: the load returns 0 and leaves a configuration without devices.
  ASSERT_EQ(back.Archive().LoadFromFile(archive), 0);
  EXPECT_EQ(back.DeviceCount(), 0);
}

TEST_F(Archive, RefusedArchiveLeavesTheConfigurationAndNothingOutsideTheOpenFolder) {
  const std::string archive = (dir / "hostile.tar.xz").string();
  // Python's tarfile writes the member name as given, "../" included.
  ASSERT_EQ(Shell("python3 -c \"import tarfile,io; t=tarfile.open('" + archive +
                  "','w:xz'); i=tarfile.TarInfo('../escaped.txt'); d=b'x'; i.size=1; t.addfile(i,io.BytesIO(d)); "
                  "t.close()\""),
            "");
  const int devices = station.DeviceCount();
  EXPECT_EQ(station.Archive().LoadFromFile(archive), 2);
  EXPECT_EQ(station.DeviceCount(), devices);
  // From OpenFolder, which is Open/g1, the entry would land in Open/escaped.txt.
  EXPECT_FALSE(fs::exists(dir / "Open" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
}

// A device tree is a few megabytes: an archive whose entry claims more
// than 64 MiB (a few hundred bytes packed) is refused before anything is
// unpacked, the limit named, and the configuration stays.
TEST_F(Archive, AnEntryBeyondADeviceTreesSizeIsRefusedWithTheLimitNamed) {
  const std::string archive = (dir / "bomb.tar.xz").string();
  // The claimed size is 67108865 bytes, one more than 64 MiB. Only 4096 zero bytes follow the
  // header, so the refusal has to come from the size field and not from the data.
  ASSERT_EQ(Shell("python3 -c \"import tarfile,lzma; i=tarfile.TarInfo('Zup/setup.csv'); i.size=(64<<20)+1; "
                  "open('" + archive + "','wb').write(lzma.compress(i.tobuf(tarfile.GNU_FORMAT)+bytes(4096)))\""),
            "");
  const int devices = station.DeviceCount();
  log.clear();
  EXPECT_EQ(station.Archive().LoadFromFile(archive), 2);
  EXPECT_EQ(station.DeviceCount(), devices);
  EXPECT_NE(log.find("more than 64 MiB"), std::string::npos) << log;
  // is_empty throws for a folder that does not exist, so OpenFolder must be there after the
  // refusal, with nothing in it.
  EXPECT_TRUE(fs::is_empty(station.Archive().OpenFolder)) << "nothing may be unpacked";
}

// The setup files carry the web server's login: they are packed for their
// owner only, as is every other file of the tree that holds the login.
TEST_F(Archive, FilesHoldingTheWebLoginArePackedForTheOwnerOnly) {
  Port& web = *station.GetPort(1);  // a port without devices: the device's own web server
  web.SetProtocol(14);
  web.IsUpper = 1;
  web.User = "admin";
  web.Password = "Web-Secret-7";
  station.General->DisableGwXmlGeneration = 0;
  station.PrepareObjectAddresses();  // the device XML, as before every save
  const std::string archive = Save();
  const std::string listing = Capture("tar -tvJf " + archive);
  // The space before and the newline after each path make it match a whole name at the end of its
  // line.
  for (const char* path : {" Zup/setup.csv\n", " usr/local/etc/sarvo/setup.xml\n", " usr/local/etc/sarvo/gwSetup.bin\n"}) {
    const size_t at = listing.find(path);
    ASSERT_NE(at, std::string::npos) << path << " in\n" << listing;
    // On the first line rfind finds nothing and returns npos; adding 1 wraps to 0, the start of
    // the listing. The ten characters from there are the type and the nine permission letters.
    const size_t line = listing.rfind('\n', at) + 1;
    EXPECT_EQ(listing.substr(line, 10), "-rw-------") << listing.substr(line, at - line + std::strlen(path));
  }
  const fs::path tree = Untar(archive, "tar");
  int holding = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    // Read takes names relative to the test's folder, so the iterator's full path is cut down
    // first.
    if (dir.Read(fs::relative(entry.path(), dir.path()).string()).find("Web-Secret-7") == std::string::npos) continue;
    ++holding;
    // The mask leaves the nine read, write and execute bits, which must equal 0600.
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  // Without this count the loop would also pass if no file held the password.
  EXPECT_GT(holding, 0) << "the login is in none of the files";
}

TEST_F(Archive, AFailedPackKeepsThePreviousArchive) {
  const std::string archive = Save();
  const std::string before = dir.Read("setup.tar.xz");
  // The image cannot be written: the tree fails before anything is packed.
  for (int i = 0; i < 256; ++i) station.InsertPortsSilent(nullptr, -1, 1);
  // The save aims at the same path as the first one, so a failed attempt must return -1 before it
  // touches that file.
  EXPECT_EQ(station.Archive().SaveToFile(archive), -1);
  EXPECT_EQ(dir.Read("setup.tar.xz"), before);
}

}  // namespace
}  // namespace setup
