#pragma once
// The device file tree as one setup.tar.xz: the configuration files (the
// binary image, the setup CSV, the device XML, the SCL files) and the
// device's Linux files, each at its path on the device, with the md5 list
// the device checks them by. Written into the save folder and packed, or
// unpacked into the open folder and read.
//
// Packing and unpacking run in this process (platform/tar_xz.h): every
// entry of an archive from a device or a file is checked before anything
// touches the disk, no shared intermediate tar is needed, the xz stream
// gets a memory limit, and no console child is waited for. The results
// keep the console archiver's codes (0, 2 archive error, 8 memory limit)
// and -1 for a tree that was not written or not loaded.
//
// Other pieces name this class TTarXzFileFormat on TTarXzFormat; here the
// configuration owns it through the model's TTarXzFileFormat base, and
// this class is installed behind it (InstallSetupArchiveFormat). GUI
// thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/setup_data_parts.h"

namespace setup {

class TCSVFormat;
class TLinuxConf;
class TLinuxConfFile;

class TTarXzFormat : public TTarXzFileFormat {
 public:
  TTarXzFormat();
  ~TTarXzFormat() override;

  int SaveToFile(const std::string& archive) override;
  int LoadFromFile(const std::string& archive) override;
  void DetectProduct(const std::string& archive) override;
  int SaveWorkFile() override;
  // The tree in SaveFolder (its former content deleted first).
  bool SaveToTree() override;
  // The configuration reset and read from the tree in OpenFolder.
  bool LoadFromTree() override;
  // ProductSettings from the tree in OpenFolder; nothing else changes.
  void DetectProductFromTree();

  bool SaveSetupTree();
  bool LoadSetupTree();
  // Found or missing in OpenFolder, listed accordingly.
  bool ReadTreeFile(TLinuxConfFile& file);
  // The TCP/IP ports take address and prefix from the Linux interface
  // they name (models with the device Linux configuration).
  void ApplyPortInterfaces();
  // "%s  ..%s" lines (lower-case MD5, the device path) of every file of
  // the save tree but the list itself, LF ends.
  bool WriteMd5List();

  // <work root>Save/g<pid>/ and <work root>Open/g<pid>/.
  std::string SaveFolder;
  std::string OpenFolder;
  // "device path=local path" of each setup file written (the Linux files
  // are found in the tree itself).
  std::vector<std::string> WrittenFiles;
  // Each begins with the local date and time of the last read.
  std::vector<std::string> FoundFiles;
  std::vector<std::string> MissingFiles;
  std::unique_ptr<TLinuxConfFile> Md5File;
  std::unique_ptr<TLinuxConfFile> CsvFile;
  std::unique_ptr<TLinuxConfFile> XmlFile;

 private:
  TLinuxConf* Linux() const;
  bool WriteSetupFiles();
  bool CopySclFiles();
  void StampLists();
  bool LoadConfiguration();
  std::string ImagePath(const std::string& root) const;
  // The installed CSV format when it is the real one, else a local one
  // bound to the configuration.
  TCSVFormat& Csv();
  std::unique_ptr<TCSVFormat> OwnCsv_;
};

// The factory of every configuration made from now on makes this format.
void InstallSetupArchiveFormat();

}  // namespace setup
