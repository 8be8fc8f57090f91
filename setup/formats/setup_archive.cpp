/*
 * Writes the configuration out as a device file tree and packs it, and unpacks such an archive to
 * read the configuration back. A save runs from SaveToFile through SaveToTree to SaveSetupTree,
 * where WrittenFiles collects "device path=local path" lines that WriteMd5List turns into the sum
 * list before packing. A load unpacks into OpenFolder, then takes the settings from the binary
 * image or from the CSV and XML pair, and the Linux files after that. DetectProduct reads the same
 * folder but sets only ProductSettings. Both folders are scratch space: saving and unpacking begin
 * by deleting what the previous run left there.
 */
#include "setup/formats/setup_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/file_io.h"
#include "platform/tar_xz.h"
#include "setup/formats/csv_format.h"
#include "setup/linux_config/conf_file.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/text_blocks.h"
#include "setup/model/app_settings.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// Relative paths are kept with backslashes and converted on use: "Zup\setup.csv" becomes
// "/Zup/setup.csv" in DevicePath and a path under the given root in Local.
constexpr std::string_view kImagePath = "usr\\local\\etc\\sarvo\\gwSetup.bin";
constexpr std::string_view kSclFolder = "Zup\\files\\61850";
// LoadConfiguration takes a CSV from a tree only above this version: 36 falls back to the binary
// image, 37 is read.
constexpr int kNewestCsvWithoutTree = 36;

// "/" and the relative path with slashes: where the device keeps a file.
std::string DevicePath(std::string_view relative) {
  std::string path = "/" + std::string(relative);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The slashes matter because a backslash is an ordinary file name character on Linux, so the whole
// text would become one name. `relative` must not begin with a slash, or the join would drop
// `root`.
fs::path Local(const std::string& root, std::string_view relative) {
  fs::path path(root);
  std::string rest(relative);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return path / rest;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string NowStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

void ArchiveError(std::string_view what) { SetupLog().AddError("Setup", std::string(what)); }

// A device's file tree is a few megabytes: these bounds leave it ample
// room and keep a hostile archive from filling the disk from the window's
// thread (a 137 KB archive once unpacked to 900 MiB).
platform::Tar_Xz_Limits DeviceTreeLimits() {
  // Shifting by 20 counts in MiB: 64 << 20 is 67108864 bytes for one entry, and the whole archive
  // may reach 256 MiB.
  platform::Tar_Xz_Limits limits;
  limits.max_entry_bytes = uint64_t{64} << 20;
  limits.max_total_bytes = uint64_t{256} << 20;
  return limits;
}

// Every folder and file under `root` as archive entries, folders before
// what they hold, in name order; a file keeps its permission bits (0600
// for the Linux configuration's secret files).
std::vector<platform::Tar_Xz_Item> TreeItems(const fs::path& root) {
  std::vector<fs::path> paths;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing. An error ends the
  // walk, and the entries found so far are returned.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    paths.push_back(it->path());
  // Paths compare component by component, so "a" sorts before "a/b". Directory iteration has no
  // fixed order, so the sort also makes the packed result repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<platform::Tar_Xz_Item> items;
  for (const fs::path& path : paths) {
    platform::Tar_Xz_Item item;
    item.path = path.lexically_relative(root).generic_string();
    item.folder = fs::is_directory(path, ec);
    if (item.folder) {
      item.mode = 0755;
    } else {
      struct stat st {};
      item.source = path;
      // Only two file modes come out: a file with no group or other bits gets 0600, any other gets
      // 0644. So 0640 becomes 0644, 0700 becomes 0600, and a failed stat gives 0644.
      item.mode = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) == 0 ? 0600 : 0644;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// ProcessTag keeps the folders of two running programs apart, which matters because each folder is
// deleted whole before it is used again.
TTarXzFormat::TTarXzFormat()
    : SaveFolder(GetWorkFolder() + "Save/" + ProcessTag + "/"),
      OpenFolder(GetWorkFolder() + "Open/" + ProcessTag + "/"),
      Md5File(std::make_unique<TLinuxConfFile>("Zup\\md5sum.txt", "")),
      CsvFile(std::make_unique<TLinuxConfFile>("Zup\\setup.csv", "")),
      XmlFile(std::make_unique<TLinuxConfFile>("usr\\local\\etc\\sarvo\\setup.xml", "")) {
  // With 2, reading uses the binary image alone; with another value the CSV and XML are tried
  // first.
  ContentKind = 2;
  CsvFile->SetLineBreak(1, true);
  XmlFile->SetLineBreak(1, true);
  // Both hold the web server's login, like the binary image beside them.
  XmlFile->SetSecret(true);
}

TTarXzFormat::~TTarXzFormat() = default;

// Null means there is no Linux configuration to work with, and the callers then carry on with the
// setup files alone. The returned object belongs to the configuration.
TLinuxConf* TTarXzFormat::Linux() const {
  if (SetupData == nullptr) return nullptr;
  auto* link = dynamic_cast<TLinuxConfRootLink*>(SetupData->LinuxConf());
  return link != nullptr ? &link->Root() : nullptr;
}

// SetupData must be set. The local format is created once but bound again on every use, so it
// follows the configuration current at that moment.
TCSVFormat& TTarXzFormat::Csv() {
  if (auto* csv = dynamic_cast<TCSVFormat*>(SetupData->CsvFormat.get())) return *csv;
  if (!OwnCsv_) OwnCsv_ = std::make_unique<TCSVFormat>();
  SetupData->BindFormat(*OwnCsv_);
  return *OwnCsv_;
}

std::string TTarXzFormat::ImagePath(const std::string& root) const { return Local(root, kImagePath).string(); }

// ---------------------------------------------------------------------------
// Writing

bool TTarXzFormat::SaveToTree() {
  // The null check belongs here because WriteSetupFiles and the steps below it dereference
  // SetupData without asking.
  return RunSave([&] { return SetupData != nullptr && SaveSetupTree(); });
}

bool TTarXzFormat::SaveSetupTree() {
  std::string error;
  // WriteMd5List and the packer both walk the whole folder, so a file left from an earlier save
  // would end up in the list and in the archive.
  if (fs::exists(SaveFolder)) DeleteDirectoryTree(SaveFolder, true);
  if (!EnsureDirectory(SaveFolder, &error)) {
    ArchiveError("Cannot make the archive's save folder " + SaveFolder + ": " + error);
    return false;
  }
  WrittenFiles.clear();
  TLinuxConf* linux = Linux();
  bool written = false;
  if (linux != nullptr) {
    linux->WriteZupConf();
    // WriteSetupFiles goes in as a callback, so the Linux configuration decides at which point of
    // its own writing the setup files are made.
    written = linux->SaveToTree(SaveFolder, [this] { return WriteSetupFiles(); }, &error);
    // These lines join WrittenFiles and so need the same "device=local" shape; WriteMd5List
    // ignores a line without an equals sign.
    for (std::string& line : SplitLines(linux->WebServerFileMap))
      if (!line.empty()) WrittenFiles.push_back(std::move(line));
  } else {
    written = WriteSetupFiles();
    if (!written) error = "the setup files were not written";
  }
  if (!written) {
    ArchiveError("The archive tree was not written: " + error);
    return false;
  }
  // This has to be the last write into the tree, because the sums are taken from the bytes on
  // disk.
  const bool listed = WriteMd5List();
  WrittenFiles.clear();
  return listed;
}

// The order of image, CSV, XML and SCL files is also their order in WrittenFiles and so in the md5
// list. The first failure ends the work and leaves a partial tree, which is not packed.
bool TTarXzFormat::WriteSetupFiles() {
  TGWSetupData& d = *SetupData;
  std::string error;
  const fs::path image = ImagePath(SaveFolder);
  if (!EnsureDirectory(image.parent_path().string(), &error)) {
    ArchiveError("Cannot make " + image.parent_path().string() + ": " + error);
    return false;
  }
  if (!d.BinFormat->SaveToFile(image.string(), 4, true)) return false;
  WrittenFiles.push_back(DevicePath(kImagePath) + "=" + image.string());

  std::vector<std::string> lines;
  if (!Csv().SaveToLines(lines, true)) return false;
  size_t substituted = 0;
  // The CSV is written with mode 0600, and TreeItems carries that mode on into the archive.
  const fs::path csv = CsvFile->LocalName(SaveFolder);
  // Without a Linux configuration nothing else has made the Zup folder.
  if (!EnsureDirectory(csv.parent_path().string(), &error) ||
      !platform::Write_File_Atomically(csv, TCSVFormat::EncodeFileLines(lines, &substituted), &error, 0600)) {
    ArchiveError(error);
    return false;
  }
  WrittenFiles.push_back(CsvFile->GetDevicePath() + "=" + csv.string());

  XmlFile->SetText(d.XmlConf->GetXmlText());
  // A false result with an empty error text does not count as a failure; WriteMd5List treats its
  // own file the same way.
  if (!XmlFile->SaveToRoot(SaveFolder, &error) && !error.empty()) {
    ArchiveError(error);
    return false;
  }
  WrittenFiles.push_back(XmlFile->GetDevicePath() + "=" + XmlFile->LocalName(SaveFolder).string());
  return CopySclFiles();
}

// The copies lie flat in one folder under their bare file names. Having no SCL files is a success.
bool TTarXzFormat::CopySclFiles() {
  T61850Manager& scl = SetupData->Iec61850;
  const fs::path folder = Local(SaveFolder, kSclFolder);
  std::string error;
  std::set<std::string> copied;
  // Position 0 is the registry's placeholder, which names no file.
  for (int i = 1; i < scl.FileCount(); ++i) {
    const ::setup::XmlFile* file = scl.GetFile(i);
    if (file == nullptr) continue;
    const std::string full = file->GetFullName();
    std::error_code ec;
    // A registered file that is not on disk is passed over without a message, and the save goes
    // on.
    if (full.empty() || !fs::is_regular_file(full, ec)) continue;
    const std::string name = fs::path(full).filename().string();
    // Two files of one name would land on one path in the tree.
    if (!copied.insert(name).second) {
      SetupLog().AddWarning("Setup", "The SCL file " + full + " is not put into the archive: a file named " + name +
                                         " is there already");
      continue;
    }
    // The size is 1 only right after the first accepted name, so the folder is made once, and not
    // at all when there is nothing to copy.
    if (copied.size() == 1 && !EnsureDirectory(folder.string(), &error)) {
      ArchiveError("Cannot make " + folder.string() + ": " + error);
      return false;
    }
    // With copy_options::none a target that already exists is an error and is not overwritten.
    if (!fs::copy_file(full, folder / name, fs::copy_options::none, ec)) {
      ArchiveError("Cannot copy " + full + " into the archive tree: " + ec.message());
      return false;
    }
    WrittenFiles.push_back(DevicePath(std::string(kSclFolder) + "\\" + name) + "=" + (folder / name).string());
  }
  return true;
}

bool TTarXzFormat::WriteMd5List() {
  const fs::path list = Md5File->LocalName(SaveFolder);
  // The recorded files first, in their order, then every other file of the
  // tree in name order.
  std::vector<std::pair<std::string, fs::path>> entries;
  // Keyed by canonical path, so a file that is both recorded and met in the walk is summed once,
  // under its recorded device path.
  std::set<fs::path> seen;
  for (const std::string& line : WrittenFiles) {
    // The split is at the first equals sign, so a local path may contain one but a device path may
    // not.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const fs::path local = line.substr(eq + 1);
    if (seen.insert(fs::weakly_canonical(local)).second) entries.emplace_back(line.substr(0, eq), local);
  }
  for (const platform::Tar_Xz_Item& item : TreeItems(SaveFolder)) {
    // The list is left out because it cannot contain its own sum.
    if (item.folder || item.source == list) continue;
    if (seen.insert(fs::weakly_canonical(item.source)).second) entries.emplace_back("/" + item.path, item.source);
  }
  Md5File->Lines.clear();
  for (const auto& [device, local] : entries) {
    std::error_code ec;
    if (!fs::is_regular_file(local, ec)) continue;
    std::string error;
    const auto md5 = FileMD5Hex(local.string(), &error);
    if (!md5) {
      ArchiveError("Cannot sum " + local.string() + ": " + error);
      return false;
    }
    // The list lies in Zup, so ".." in front of "/Zup/setup.csv" gives "../Zup/setup.csv", which
    // resolves from that folder.
    Md5File->Lines.push_back(Lower(*md5) + "  .." + device);
  }
  std::string error;
  if (!Md5File->SaveToRoot(SaveFolder, &error) && !error.empty()) {
    ArchiveError(error);
    return false;
  }
  return true;
}

int TTarXzFormat::SaveToFile(const std::string& archive) {
  if (!SaveToTree()) return -1;
  // Every entry stamped with the save's one time: the same configuration
  // packs to the same bytes.
  const platform::Tar_Xz_Result packed = platform::Pack_Tar_Xz(
      archive, TreeItems(SaveFolder), platform::To_Time_T(SetupData->StampClock().Now_Local()));
  if (!packed.ok()) ArchiveError("Packing " + archive + " failed: " + packed.error);
  return packed.code;
}

int TTarXzFormat::SaveWorkFile() {
  std::string error;
  if (!EnsureDirectory(WorkFolder, &error)) {
    ArchiveError("Cannot make the work folder " + WorkFolder + ": " + error);
    return -1;
  }
  return SaveToFile(WorkFileName);
}

// ---------------------------------------------------------------------------
// Reading

int TTarXzFormat::LoadFromFile(const std::string& archive) {
  // Without this, a file from the previous archive that the new one lacks would be read as part of
  // the new one.
  if (fs::exists(OpenFolder)) DeleteDirectoryTree(OpenFolder, true);
  const platform::Tar_Xz_Result unpacked = platform::Unpack_Tar_Xz(archive, OpenFolder, DeviceTreeLimits());
  // This return comes before LoadFromTree resets anything, so a failed unpacking leaves the
  // current configuration as it was.
  if (!unpacked.ok()) {
    ArchiveError("Unpacking " + archive + " failed: " + unpacked.error);
    return unpacked.code;
  }
  return LoadFromTree() ? 0 : -1;
}

// There is no result value: the caller reads ProductSettings, whose code stays set from "" when
// unpacking fails.
void TTarXzFormat::DetectProduct(const std::string& archive) {
  ProductSettings.SetCode("");
  if (fs::exists(OpenFolder)) DeleteDirectoryTree(OpenFolder, true);
  const platform::Tar_Xz_Result unpacked = platform::Unpack_Tar_Xz(archive, OpenFolder, DeviceTreeLimits());
  if (!unpacked.ok()) {
    ArchiveError("Unpacking " + archive + " failed: " + unpacked.error);
    return;
  }
  DetectProductFromTree();
}

bool TTarXzFormat::LoadFromTree() {
  return RunLoad([&] {
    if (SetupData == nullptr) return false;
    // The reset precedes the reading, so a load that fails afterwards does not bring the former
    // configuration back.
    SetupData->ResetConfiguration();
    return LoadSetupTree();
  });
}

void TTarXzFormat::StampLists() {
  // assign also drops the paths of the previous run, so file names start at index 1.
  FoundFiles.assign(1, NowStamp());
  MissingFiles.assign(1, NowStamp());
}

// Only files read through here are listed; the binary image is loaded directly and appears in
// neither list.
bool TTarXzFormat::ReadTreeFile(TLinuxConfFile& file) {
  const bool found = file.LoadFromRoot(OpenFolder);
  (found ? FoundFiles : MissingFiles).push_back(file.Path);
  return found;
}

bool TTarXzFormat::LoadConfiguration() {
  TGWSetupData& d = *SetupData;
  const std::string image = ImagePath(OpenFolder);
  const bool has_image = fs::is_regular_file(image);
  if (ContentKind == 2) return has_image && d.BinFormat->LoadFromFile(image);
  // Both files are read before either result is tested, so each one is listed as found or missing
  // even when the other is absent.
  const bool csv_found = ReadTreeFile(*CsvFile);
  const bool xml_found = ReadTreeFile(*XmlFile);
  if (csv_found && xml_found) {
    // The file is read a second time as raw bytes, because DecodeFileLines needs the undecoded
    // content and not the lines ReadTreeFile made.
    const auto bytes = platform::Read_File(CsvFile->LocalName(OpenFolder));
    const std::vector<std::string> lines = TCSVFormat::DecodeFileLines(bytes.value_or(""));
    TCSVFormat& csv = Csv();
    // The header is read first so that the version can turn the file down before LoadFromLines
    // touches the configuration.
    if (csv.ReadHeaderFromLines(lines) && csv.FileVersion > kNewestCsvWithoutTree && csv.LoadFromLines(lines)) {
      TKovrimXMLConf_v1& xml = *d.XmlConf;
      // The CSV has been loaded by now and its settings stand: an empty XML gives a new document,
      // and an unreadable one is only logged.
      if (XmlFile->Lines.empty()) {
        xml.NewDocument();
      } else {
        std::string error;
        if (xml.LoadXmlFromLines(XmlFile->Lines, &error))
          xml.MergeIntoSetup();
        else
          ArchiveError("The archive's setup.xml cannot be read: " + error);
      }
      return true;
    }
  }
  return has_image && d.BinFormat->LoadFromFile(image);
}

bool TTarXzFormat::LoadSetupTree() {
  StampLists();
  if (!fs::is_directory(OpenFolder)) return false;
  TGWSetupData& d = *SetupData;
  // The old search folders go first, and the new ones point into the unpacked tree before the
  // configuration is read.
  d.Iec61850.ClearSearchFolders();
  d.Iec61850.AddSearchFolder(Local(OpenFolder, "Zup\\files").string());
  d.Iec61850.AddSearchFolder(Local(OpenFolder, kSclFolder).string());
  // A tree without a usable configuration still loads, with the default templates; only a missing
  // folder makes the result false.
  if (!LoadConfiguration()) d.LoadTemplatesFromDefaults();
  if (TLinuxConf* linux = Linux()) {
    ReadTreeFile(*linux->ZupInfoFile);
    ReadTreeFile(*linux->ZupConfFile);
    // The model named in the tree is set before the remaining Linux files are read. An empty value
    // keeps the code already there.
    const std::string model = ValueOfName(linux->ZupConfFile->Lines, "SetupDevice");
    if (!model.empty()) ProductSettings.SetCode(model);
    linux->LoadFromTree(OpenFolder);
  }
  // This comes last because it needs both the ports and the interfaces that LoadFromTree has read.
  ApplyPortInterfaces();
  return true;
}

void TTarXzFormat::ApplyPortInterfaces() {
  TGWSetupData& d = *SetupData;
  TLinuxConf* linux = Linux();
  if (linux == nullptr || !d.ProductSettings().HasFeature(TProductFeature::pfLinuxConfig)) return;
  for (int i = 0; i < d.PortCount(); ++i) {
    Port& port = *d.GetPort(i);
    if (port.CommMode < 3 || port.CommMode > 5 || port.InterfaceName.empty()) continue;
    TIPv4_Network network;
    linux->GetInterfaceNetwork(port.InterfaceName, network);
    port.TcpIp.SetNetmaskBits(static_cast<uint8_t>(std::popcount(network.Mask)));
    port.TcpIp.SetIpText(network.AddressText);
  }
}

// The sources are asked in turn, Zup configuration, CSV header, then XML, and each later one
// replaces the code set before it.
void TTarXzFormat::DetectProductFromTree() {
  ProductSettings.SetCode("");
  StampLists();
  if (!fs::is_directory(OpenFolder)) return;
  if (TLinuxConf* linux = Linux()) {
    // Local file objects are used here and below so that the configuration's own copies keep their
    // content.
    TLinuxConfFile zup(linux->ZupConfFile->Path, "");
    if (ReadTreeFile(zup)) {
      const std::string model = ValueOfName(zup.Lines, "SetupDevice");
      if (!model.empty()) ProductSettings.SetCode(model);
    }
  }
  // For other models the answer from the Zup configuration is final and the setup files are not
  // opened.
  if (ProductSettings.ModelType != 7 && ProductSettings.ModelType != 8) return;
  const std::string image = ImagePath(OpenFolder);
  // If the image is absent or its XML does not load, the code found so far stays.
  const auto from_image = [&] {
    if (!fs::is_regular_file(image) || SetupData == nullptr) return;
    TBINFileFormat& bin = *SetupData->BinFormat;
    if (bin.LoadSetupXmlFromFile(image)) ProductSettings.SetCode(bin.ProductSettings.GetCodeText());
  };
  if (ContentKind == 2) return from_image();
  TLinuxConfFile csv_file(CsvFile->Path, "");
  TLinuxConfFile xml_file(XmlFile->Path, "");
  // Unlike in LoadConfiguration, a missing CSV ends the test at once, so the XML is then not
  // listed at all.
  if (!ReadTreeFile(csv_file) || !ReadTreeFile(xml_file) || SetupData == nullptr) return from_image();
  TCSVFormat& csv = Csv();
  const auto bytes = platform::Read_File(csv_file.LocalName(OpenFolder));
  if (csv.ReadHeaderFromLines(TCSVFormat::DecodeFileLines(bytes.value_or(""))))
    ProductSettings.SetCode(csv.ProductSettings.GetCodeText());
  // The test is repeated because the CSV header may just have changed the model.
  if (ProductSettings.ModelType != 7 && ProductSettings.ModelType != 8) return;
  TKovrimXMLConf_v1& xml = *SetupData->XmlConf;
  if (xml.LoadXmlLines(xml_file.Lines)) ProductSettings.SetCode(xml.ProductSettings.GetCodeText());
}

// The installed parts are fetched, one factory is replaced and the set is put back, so the other
// parts stay as they were.
void InstallSetupArchiveFormat() {
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeTarXzFormat = [] { return std::make_unique<TTarXzFormat>(); };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
