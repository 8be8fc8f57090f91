#pragma once
// The firmware update: a 7-Zip package holding one folder "gwupd" is
// checked and unpacked on the PC, the device's work folders are made
// fresh, the folder's entries are uploaded into "gwupd.tmp", which is then
// moved into place as "gwupd" with the reboot flag touched; later the
// device's result files are fetched by name.
//
// The package is outside input: its listing is checked before anything is
// unpacked (only regular files and folders under one top folder "gwupd",
// no absolute names, no ".."), it is unpacked into a folder of its own
// that is emptied first, and the unpacked tree is checked again. A refused
// or failed extraction leaves no tree to upload.
//
// GUI thread only, like every link object.

#include <string>
#include <string_view>

#include "setup/device_link/linux_link.h"

namespace setup {

// Accepted when every entry of a "7zz l -slt" listing is a regular file or
// folder under the top folder "gwupd"; otherwise refused with why.
platform::TextOutcome CheckPackageListing(std::string_view listing);

class TXDevUpgrade final : public TMainLinuxComFileRWClass {
 public:
  explicit TXDevUpgrade(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
  ~TXDevUpgrade() override;

  TProcessSlot ExtractSlot;
  std::string RemoteTempFolder = "gwupd.tmp";
  std::string RemoteFolder = "gwupd";
  // The package's own folder in the RW folder (with its closing slash).
  std::string LocalBase;
  std::string PackageFile;

  void Cancel();
  // Deletes the local gwupd and gwupd_done folders; true when both are
  // gone.
  bool ClearLocalFolders();
  // Task 0. Ends with a non-zero exit code when the package is refused,
  // 7-Zip fails or the unpacked tree holds anything but files and folders.
  void ExtractPackage(std::string& echo);
  // Task 7.
  void PrepareRemote(std::string& echo);
  // Task 1: every entry of the local gwupd folder into gwupd.tmp.
  void UploadPackage(std::string& echo);
  // Task 6: gwupd.tmp becomes gwupd and the reboot flag is touched.
  void ApplyUpgrade(std::string& echo);
  // Task 3: gwupd_done/res.txt and gwupd_done/err.txt into a fresh local
  // gwupd_done folder; the end is exit code 0 when at least one arrived.
  void FetchResults(std::string& echo);

  std::string LocalFolder() const { return LocalBase + "gwupd"; }
  std::string LocalResultFolder() const { return LocalBase + "gwupd_done"; }

 private:
  void ExtractEnded(TDosThread* sender, std::string_view text, int exit_code);
  void FetchResult(size_t index);
  void ResultFetched(TDosThread* sender, std::string_view text, int exit_code, size_t index);
};

}  // namespace setup
