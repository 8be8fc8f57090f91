// The archive's loader on the device tree an unpacked archive leaves: the
// input cut at 0xFF bytes gives the texts of a small tree's files, in the
// order of the files a tree is read from (setup.csv, setup.xml,
// gwSetup.bin, zup.conf.txt, zup.info.txt, then every other Linux file
// of the configuration); a file without text is left out, and the input's
// size picks the product. The configuration, its Linux settings, the network
// scripts' names and the zones are read as from an opened archive, and
// whatever was read is saved again as a tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "setup/formats/binary_setup_format.h"
#include "setup/formats/csv_format.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/formats/setup_archive.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/setup_data.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) std::abort();
}

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<setup::TCSVFormat>(); };
  parts.MakeBinFormat = [] { return std::make_unique<setup::TBINFormat>(); };
  parts.MakeTarXzFormat = [] { return std::make_unique<setup::TTarXzFormat>(); };
  parts.MakeXmlConf = [] { return std::make_unique<setup::TDeviceXmlConf>(); };
  parts.MakeLinuxConf = [](setup::TGWSetupData& owner) -> std::unique_ptr<setup::TLinuxConfLink> {
    return std::make_unique<setup::TLinuxConfRootLink>(&owner);
  };
  return parts;
}

struct Harness {
  Harness() { platform::Install_Clock(&clock); }
  platform::FakeClock clock{{2025, 1, 3, 1, 12, 0, 0, 0}};
  testing_support::TempDir dir;
};

Harness& State() {
  static Harness harness;
  return harness;
}

std::vector<std::string_view> Texts(std::string_view input) {
  std::vector<std::string_view> texts;
  size_t start = 0;
  for (size_t cut; (cut = input.find('\xFF', start)) != std::string_view::npos; start = cut + 1)
    texts.push_back(input.substr(start, cut - start));
  texts.push_back(input.substr(start));
  return texts;
}

void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = State();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  setup::TTimeZoneList zones;
  for (std::string_view entry : setup::DefaultZoneEntries) zones.Add(entry);

  setup::TGWSetupData config(Parts());
  config.OwnSettings().SetCode(size % 3 == 0 ? "QB4" : size % 3 == 1 ? "Lyv-A" : "QBK-C");
  config.InitTemplates();
  config.ResetConfiguration();
  config.SetOnFileMessage([](setup::TGWSetupData*, int, std::string_view, std::string_view, int& answer) { answer = 1; });
  auto& csv = static_cast<setup::TCSVFormat&>(*config.CsvFormat);
  csv.Zones = &zones;
  static_cast<setup::TBINFormat&>(*config.BinFormat).Zones = &zones;
  auto& archive = static_cast<setup::TTarXzFormat&>(*config.TarXzFormat);
  const fs::path open = h.dir / "open";
  const fs::path save = h.dir / "save";
  fs::remove_all(open);
  archive.OpenFolder = open.string() + "/";
  archive.SaveFolder = save.string() + "/";
  setup::TLinuxConf& linux = static_cast<setup::TLinuxConfRootLink*>(config.LinuxConf())->Root();

  std::vector<fs::path> files = {open / "Zup/setup.csv", open / "usr/local/etc/sarvo/setup.xml",
                                 open / "usr/local/etc/sarvo/gwSetup.bin", open / "Zup/zup.conf.txt",
                                 open / "Zup/zup.info.txt"};
  // zup.conf.txt and zup.info.txt are Linux files too: each file once.
  for (const setup::TLinuxConfFile* file : linux.Files.Items())
    if (fs::path path = file->LocalName(open); std::find(files.begin(), files.end(), path) == files.end())
      files.push_back(std::move(path));
  const std::vector<std::string_view> texts = Texts(input);
  for (size_t i = 0; i < texts.size() && i < files.size(); ++i)
    if (!texts[i].empty()) WriteFile(files[i], texts[i]);
  fs::create_directories(open);

  archive.LoadFromTree();
  // Whatever was read is a configuration like any other: its tree is
  // written again (or refused with a reason, never half).
  if (archive.SaveToTree()) Check(fs::exists(save / "Zup/md5sum.txt"));
  Check(zones.GetCurrent() != nullptr);
  return 0;
}
