/*
 * Fetches the device's log archive as a chain of three processes. The request line clears the done
 * flag and asks for packing, the poll line waits on the device for that flag, and the download
 * brings the archive into the local RW folder. RequestEnded and PollEnded start the next step when
 * their own succeeded and then pass the exit on to OnExit; a failed step ends the chain.
 * SaveLogsAs works on the local copy alone.
 */
#include "setup/device_link/device_logs.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_io.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// The fixed start of both lines: into the log folder, the archive's and
// the done flag's names, the counter of the poll.
std::string LogLineStart(std::string_view root_path) {
  const std::string root(root_path);
  return "cd " + ShellQuote(root + "/var/log/") + ";n=0;f=sarvo_gw.tar.gz;fdone=" +
         ShellQuote(root + "/var/local/sarvo/done_pack_logs") + ";";
}

}  // namespace

std::string LogRequestLine(std::string_view root_path) {
  // The done flag of an earlier run has to go before the request is made, or the poll would take
  // it for the new one and end at once.
  return LogLineStart(root_path) + "rm -f $fdone;touch " +
         ShellQuote(std::string(root_path) + "/var/local/sarvo/pack_logs");
}

std::string LogPollLine(std::string_view root_path) {
  // 120 rounds of 5 seconds make the 10 minutes. With flag and archive there, sum and size are
  // echoed. Otherwise n decides: at 120 the time ran out, and "timeout" ends with 0; a smaller n,
  // say 7 with the flag set but no archive, echoes "failed" and ends with 1.
  return LogLineStart(root_path) +
         "while (test ! -e $fdone && test $n -lt 120);do test -e $f && echo FS $(du -k $f);let n+=1; sleep "
         "5;done;test -e $fdone && test -e $f&& echo md5 $(md5sum $f) && echo FS $(du -k $f)|| (test ! $n -lt 120 "
         "&& echo timeout || (echo failed; exit 1))";
}

TQBKLogs::TQBKLogs(platform::Gui_Invoker& gui, TSettings* settings) : TMainLinuxComFileRWClass(gui, settings) {
  OnDownloaded = [this](TDosThread* sender, std::string_view text, int code) { Downloaded(sender, text, code); };
}

std::string TQBKLogs::LocalLogFile() {
  EnsurePrivateDirectory(RWFolder());
  return RWFolder() + "kovrim_gw.tar.gz";
}

void TQBKLogs::StopThreads() {
  StopThread(RequestSlot);
  StopThread(PollSlot);
  TMainLinuxComFileRWClass::StopThreads();
}

void TQBKLogs::RequestLogs(std::string& echo) {
  StartLinkProcess(RequestSlot, PlinkCommand(LogRequestLine(GetRootPath())),
                   [this](TDosThread* s, std::string_view t, int c) { RequestEnded(s, t, c); }, TaskCommand, echo);
}

void TQBKLogs::RequestEnded(TDosThread* sender, std::string_view text, int exit_code) {
  if (sender->Succeeded(exit_code)) {
    std::string echo;
    PollPacking(echo);
  }
  if (OnExit) OnExit(sender, text, exit_code);
}

void TQBKLogs::PollPacking(std::string& echo) {
  StartLinkProcess(PollSlot, PlinkCommand(LogPollLine(GetRootPath())),
                   [this](TDosThread* s, std::string_view t, int c) { PollEnded(s, t, c); }, TaskLogPacking, echo);
}

void TQBKLogs::PollEnded(TDosThread* sender, std::string_view text, int exit_code) {
  // A poll that ran out of time ends with 0 too: what was packed so far
  // is fetched, and the controller reports the time-out.
  if (sender->Succeeded(exit_code)) {
    std::string echo;
    DownloadLogs(echo);
  }
  if (OnExit) OnExit(sender, text, exit_code);
}

void TQBKLogs::DownloadLogs(std::string& echo) { Download(LocalLogFile(), RemoteLogFile(), echo); }

bool TQBKLogs::SaveLogsAs(const std::string& file) {
  const std::string local = LocalLogFile();
  std::string error;
  std::ifstream in(local, std::ios::binary);
  if (!in) {
    error = "no received log archive";
  } else {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && platform::Write_File_Atomically(file, bytes, &error)) return true;
    // Still empty when the read went bad and the write was not tried.
    if (error.empty()) error = "the received archive cannot be read";
  }
  const std::string line = "Saving the logs as " + file + " failed: " + error;
  SetupLog().AddError("SSH", line);
  Log(line);
  return false;
}

}  // namespace setup
