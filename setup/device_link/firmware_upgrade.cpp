/*
 * Runs the steps of a firmware upgrade as child processes, each with its own end event, and leaves
 * the order of the steps to the caller. Extraction passes two gates: the package listing is parsed
 * and judged on the runner's thread before 7-Zip unpacks, and the resulting tree is walked when
 * the tool has ended. Both gates report through exit codes, so a refusal reaches the caller the
 * same way as a failed tool. The remote steps share the slots and login of the base class and
 * expect the caller to prepare, upload and apply in that order. Fetching results is a chain of its
 * own, one file after the other.
 */
#include "setup/device_link/firmware_upgrade.h"

#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/child_process.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_utils.h"

namespace setup {

using platform::TextOutcome;

namespace {

// The same name is spelled out again in LocalFolder, RemoteFolder and the command of
// PrepareRemote, so a change here has to be made there too.
constexpr std::string_view TopFolder = "gwupd";
// Fetched in this order by index, each end starting the next; the window shows the same two names
// from its own code.
constexpr std::array<const char*, 2> ResultFiles = {"res.txt", "err.txt"};
// A listing larger than this is no firmware package of ours.
constexpr size_t MaxListingBytes = 16 * 1024 * 1024;

// Gives the text after "key = ", as a view into `line`. For "Path = gwupd/a" and the key "Path"
// the separator is at 4 to 6 and the result starts at 7: "gwupd/a". A line of another key and a
// key with an empty value both give an empty view.
std::string_view Value(std::string_view line, std::string_view key) {
  if (line.size() < key.size() + 3 || line.substr(0, key.size()) != key || line.substr(key.size(), 3) != " = ") {
    return {};
  }
  return line.substr(key.size() + 3);
}

TextOutcome CheckEntryPath(std::string_view path) {
  if (path.empty()) return TextOutcome::Refused("an entry without a name");
  if (path.front() == '/') return TextOutcome::Refused("absolute name " + std::string(path));
  // Compares whole components, so "gwupd/../x" is refused at its second component while a name
  // like "gwupd/a..b" passes. The last component ends at path.size(), which puts `start` past the
  // end and stops the loop.
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return TextOutcome::Refused("name with \"..\": " + std::string(path));
    start = end + 1;
  }
  // The slash is part of the comparison: "gwupd2/x" starts with the folder's name, but its first
  // six characters are "gwupd2" and not "gwupd/", so it is refused.
  if (path != TopFolder && path.substr(0, TopFolder.size() + 1) != std::string(TopFolder) + "/") {
    return TextOutcome::Refused("entry outside the top folder gwupd: " + std::string(path));
  }
  return TextOutcome::Accepted();
}

// "A -rw-r--r--", "D drwxr-xr-x", "A lrwxrwxrwx"; a package made on
// Windows carries the letters only.
TextOutcome CheckEntryKind(std::string_view path, std::string_view attributes) {
  // In "A -rw-r--r--" the blank is at 1 and the type letter at 2. Without a mode part the listing
  // can't tell a link from a file, so the entry is accepted here and its kind is left to
  // CheckUnpackedTree.
  const size_t blank = attributes.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= attributes.size()) return TextOutcome::Accepted();
  const char type = attributes[blank + 1];
  if (type == '-' || type == 'd') return TextOutcome::Accepted();
  return TextOutcome::Refused((type == 'l' ? "link " : "special file ") + std::string(path));
}

// Runs `argv` to its end; its output (cut at `limit`) and exit status.
int RunToEnd(const std::vector<std::string>& argv, std::string& output, size_t limit) {
  // Blocks until the tool ends, which is why ExtractPackage calls it from the prepare step on the
  // runner's thread. The result -1 stands for a tool that did not start, did not exit normally or
  // wrote too much.
  platform::Child_Process child;
  platform::Child_Start_Options options;
  options.piped = true;
  if (!child.Start(argv, options, &output)) return -1;
  std::array<char, 8192> buffer{};
  for (;;) {
    size_t got = 0;
    const platform::Child_Read read = child.Read_Output(buffer, got);
    if (read == platform::Child_Read::End) break;
    // Past the limit the output is still read but dropped, so the child does not hang on a full
    // pipe. Whole chunks are appended, so the text may exceed the limit by less than one buffer.
    if (read == platform::Child_Read::Data && output.size() < limit) output.append(buffer.data(), got);
    if (read == platform::Child_Read::Nothing_Yet) child.Wait_For_Output(std::chrono::milliseconds(100));
  }
  const std::optional<int> status = child.Wait();
  if (!status || !WIFEXITED(*status)) return -1;
  // Output that reached the limit may be cut, and a cut listing could hide entries, so it counts
  // as a failure even when the tool exited with 0.
  return output.size() >= limit ? -1 : WEXITSTATUS(*status);
}

// Accepted when the unpacked tree holds only regular files and folders;
// otherwise refused with why.
TextOutcome CheckUnpackedTree(const std::string& folder) {
  std::error_code error;
  // The iterator does not descend into linked folders by default, and symlink_status below looks
  // at the link itself, so a link is judged as a link and not as its target.
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::filesystem::file_status status = it->symlink_status(error);
    if (error) break;
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
      return TextOutcome::Refused("not a file or folder: " + it->path().string());
    }
  }
  // An iterator that fails becomes the end iterator. Without this test an unreadable folder would
  // look like an empty, acceptable one.
  if (error) return TextOutcome::Refused("unpacked tree unreadable: " + error.message());
  return TextOutcome::Accepted();
}

bool RemoveTree(const std::string& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  // A folder that was not there to begin with counts as removed, because remove_all reports no
  // error for it. `error` is tested first since symlink_status then overwrites it.
  return !error && !std::filesystem::exists(std::filesystem::symlink_status(folder, error));
}

}  // namespace

TextOutcome CheckPackageListing(std::string_view listing) {
  // The part before the dashed line describes the archive itself and has a "Path = " line with the
  // package's own name, which must not be judged as an entry.
  const size_t entries = listing.find("\n----------");
  if (entries == std::string_view::npos) return TextOutcome::Refused("no 7-Zip archive");
  bool top_folder = false;
  std::string path;
  bool in_entry = false;
  TextOutcome checked = TextOutcome::Accepted();
  // Judges the entry collected so far. Once one is refused the rest are skipped, so the message
  // names the first offender.
  const auto end_entry = [&](std::string_view attributes) {
    if (!checked) return;
    checked = CheckEntryPath(path);
    if (checked) checked = CheckEntryKind(path, attributes);
    // The prefix is enough here, as CheckEntryPath has already let through only "gwupd" and
    // "gwupd/...". The flag therefore stays false just when a listing has no entries at all.
    if (checked && path.substr(0, TopFolder.size()) == TopFolder) top_folder = true;
  };
  // `start` rests on a newline at the top of each pass and is moved past it there. A dashed line
  // with nothing after it gives npos and no pass.
  size_t start = listing.find('\n', entries + 1);
  while (start != std::string_view::npos && start < listing.size()) {
    ++start;
    size_t stop = listing.find('\n', start);
    std::string_view line = listing.substr(start, (stop == std::string_view::npos ? listing.size() : stop) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 7) == "Path = ") {
      // An entry may come without an Attributes line. The next Path line, or the end of the
      // listing, then closes it with empty attributes, so its name is still checked.
      if (in_entry) end_entry({});
      path = std::string(Value(line, "Path"));
      in_entry = true;
    } else if (in_entry && line.substr(0, 13) == "Attributes = ") {
      end_entry(Value(line, "Attributes"));
      in_entry = false;
    }
    start = stop;
  }
  if (in_entry) end_entry({});
  if (!checked) return checked;
  if (!top_folder) return TextOutcome::Refused("no top folder gwupd");
  return TextOutcome::Accepted();
}

// The base is built first, so RWFolder() is already set when LocalBase is derived from it.
TXDevUpgrade::TXDevUpgrade(platform::Gui_Invoker& gui, TSettings* settings)
    : TMainLinuxComFileRWClass(gui, settings), LocalBase(RWFolder() + "firmware/") {}

// Has to happen here: the runners' handlers call methods of this class, and ExtractSlot is gone by
// the time the base destructor runs.
TXDevUpgrade::~TXDevUpgrade() { Cancel(); }

void TXDevUpgrade::Cancel() {
  // StopThreads knows the four slots of the base class only.
  StopThread(ExtractSlot);
  StopThreads();
}

bool TXDevUpgrade::ClearLocalFolders() {
  // Both removals run before the results are combined, so a failure of the first does not skip the
  // second.
  const bool folder = RemoveTree(LocalFolder());
  const bool results = RemoveTree(LocalResultFolder());
  return folder && results;
}

void TXDevUpgrade::ExtractPackage(std::string& echo) {
  TextOutcome ready = TextOutcome::Accepted();
  // Nothing of an earlier package may stay beside the new one.
  if (!RemoveTree(LocalBase) || !EnsurePrivateDirectory(LocalBase))
    ready = TextOutcome::Refused("Cannot empty " + LocalBase);
  if (ready && !std::filesystem::is_regular_file(PackageFile))
    ready = TextOutcome::Refused("No package " + PackageFile);
  // Copies for the prepare step, which runs on the runner's thread and so must not read members
  // that the GUI thread may change.
  const std::string a7z = Settings()->A7zPath;
  const std::string package = PackageFile;
  StartProcess(
      ExtractSlot, SevenZipExtractArgs(a7z, package, LocalBase), OwnOutput(),
      [this](TDosThread* s, std::string_view t, int c) { ExtractEnded(s, t, c); }, TaskTool, 0, echo,
      std::move(ready), [a7z, package](TArgs&) -> TextOutcome {
        std::string listing;
        if (RunToEnd({a7z, "l", "-slt", package}, listing, MaxListingBytes) != 0) {
          return TextOutcome::Refused("Package refused: no 7-Zip archive");
        }
        const TextOutcome checked = CheckPackageListing(listing);
        return checked ? checked : TextOutcome::Refused("Package refused: " + checked.Message);
      });
}

void TXDevUpgrade::ExtractEnded(TDosThread* sender, std::string_view text, int exit_code) {
  int code = exit_code;
  if (sender->Succeeded(exit_code)) {
    TextOutcome unpacked = CheckUnpackedTree(LocalBase);
    // An empty tree, or one with other folders only, passes CheckUnpackedTree, so the folder
    // itself is looked for separately.
    if (unpacked && !std::filesystem::is_directory(std::filesystem::symlink_status(LocalFolder()))) {
      unpacked = TextOutcome::Refused("no folder gwupd unpacked");
    }
    if (!unpacked) {
      Log("Package refused: " + unpacked.Message);
      code = 1;
    }
  } else if (code == 0) {
    // The tool exited with 0 but its run is still judged failed; listeners that look at the code
    // alone must not take it for a success.
    code = 1;
  }
  // Half a tree is never uploaded.
  if (code != 0) RemoveTree(LocalBase);
  OnProcessExit(sender, text, code);
}

void TXDevUpgrade::PrepareRemote(std::string& echo) {
  // Borrows Md5Slot, so StopThreads covers this step too. With ";" between the commands mkdir runs
  // whatever rm returned, and the exit code is that of mkdir.
  StartLinkProcess(Md5Slot, PlinkCommand("rm -Rf gwupd gwupd_done gwupd.tmp ; mkdir gwupd.tmp"), OwnExit(),
                   TaskCommand, echo);
}

void TXDevUpgrade::UploadPackage(std::string& echo) {
  TextOutcome ready = CheckConnection();
  std::error_code error;
  // On a missing folder is_empty returns false and sets `error`, which the next line turns into a
  // refusal of its own. When the connection was refused the folder is not looked at and `error`
  // stays clear.
  if (ready && std::filesystem::is_empty(LocalFolder(), error)) ready = TextOutcome::Refused("Nothing to upload");
  if (ready && error) ready = TextOutcome::Refused("No unpacked package: " + error.message());
  TArgs args = PscpUpgradeUploadArgs(PscpPath(), Login(true), LocalBase, RemoteTempFolder);
  StartProcess(UploadSlot, std::move(args), OwnOutput(), OwnExit(), TaskUpload, 0, echo, std::move(ready));
}

void TXDevUpgrade::ApplyUpgrade(std::string& echo) { ApplyRemote(RemoteFolder, "reboot", echo); }

void TXDevUpgrade::FetchResults(std::string& echo) {
  // Emptied first, because ResultFetched judges success by the files it finds here; one left from
  // an earlier fetch would count.
  RemoveTree(LocalResultFolder());
  EnsurePrivateDirectory(LocalResultFolder());
  FetchResult(0);
  // FetchResult keeps its echo to itself, so the text is taken from the runner. It shows the
  // command for the first file only.
  echo = DownloadSlot ? DownloadSlot->CommandLineText() : std::string();
}

void TXDevUpgrade::FetchResult(size_t index) {
  // By name, into a name of ours: the device chooses no local names.
  const std::string name = ResultFiles[index];
  TArgs args = PscpDownloadArgs(PscpPath(), Login(true), "gwupd_done/" + name, LocalResultFolder() + "/" + name);
  std::string echo;
  StartLinkProcess(DownloadSlot, std::move(args),
                   [this, index](TDosThread* s, std::string_view t, int c) { ResultFetched(s, t, c, index); },
                   TaskDownload, echo);
}

void TXDevUpgrade::ResultFetched(TDosThread* sender, std::string_view text, int exit_code, size_t index) {
  // Ends the chain at once. Other failures go on to the next file, since the device may have just
  // one of them: with res.txt missing and err.txt received the end is still 0.
  if (exit_code == -1) {
    OnProcessExit(sender, text, exit_code);
    return;
  }
  if (index + 1 < ResultFiles.size()) {
    // Reuses DownloadSlot from inside its own exit event. StopThread notices that and retires the
    // old runner instead of waiting for it.
    FetchResult(index + 1);
    return;
  }
  bool any = false;
  for (const char* name : ResultFiles) any = any || std::filesystem::is_regular_file(LocalResultFolder() + "/" + name);
  // The code of the last copy is replaced by what actually arrived, so a missing err.txt does not
  // hide a received res.txt.
  OnProcessExit(sender, text, any ? 0 : 1);
}

}  // namespace setup
