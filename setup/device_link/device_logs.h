#pragma once
// The device logs: the device is asked to pack its logs into one archive,
// the packing is followed until the device says it is done (or 10 minutes
// have passed), and the archive is downloaded and checked like any other
// download (a ".part" name kept only after a clean run and its check), to
// wait in the RW folder until the user saves it.
//
// GUI thread only, like every link object.

#include <string>
#include <string_view>

#include "setup/device_link/linux_link.h"

namespace setup {

// The remote lines of the log fetch for a root path (checked before
// use); device paths are single-quoted.
std::string LogRequestLine(std::string_view root_path);
std::string LogPollLine(std::string_view root_path);

class TQBKLogs final : public TMainLinuxComFileRWClass {
 public:
  explicit TQBKLogs(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
  ~TQBKLogs() override { StopThreads(); }

  // The archive also uses the inherited download and MD5 slots.
  TProcessSlot RequestSlot;
  TProcessSlot PollSlot;

  // RW folder + "kovrim_gw.tar.gz"; the RW folder is made when missing.
  std::string LocalLogFile();
  // Root path + "/var/log/sarvo_gw.tar.gz".
  std::string RemoteLogFile() const { return RootedPath("/var/log/sarvo_gw.tar.gz"); }
  std::string LocalFileName() override { return LocalLogFile(); }
  std::string RemoteFileName() const override { return RemoteLogFile(); }

  void StopThreads() override;
  void RequestLogs(std::string& echo);
  void PollPacking(std::string& echo);
  void DownloadLogs(std::string& echo);
  // Copies the received archive to `file`, replacing it whole (the save
  // dialog has confirmed overwriting); false, with a line in the SSH log,
  // when there is no archive or it cannot be written.
  bool SaveLogsAs(const std::string& file);

 private:
  void RequestEnded(TDosThread* sender, std::string_view text, int exit_code);
  void PollEnded(TDosThread* sender, std::string_view text, int exit_code);
};

}  // namespace setup
