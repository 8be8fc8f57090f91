/*
 * Checks the user, host, root path and session name of a device login, and builds the argument
 * vectors for plink, pscp, PuTTY and 7-Zip along with the shell commands to run on the device.
 * Nothing here starts a process: callers get plain vectors and strings. The builders do no
 * checking, so login values have to pass their checks first. Password and session options travel
 * as ready argument lists, empty when unused, and are spliced in before the host.
 */
#include "setup/device_link/console_tools.h"

#include <algorithm>
#include <filesystem>

#include "setup/model/ipv4_checks.h"

namespace setup {

using platform::TextOutcome;

namespace {

// Compares ASCII ranges itself, so neither the locale nor a negative char from a byte above 0x7F
// can change the answer.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The result points into the caller's text and lives no longer than it does.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text must leave here: substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void Append(TArgs& args, const TArgs& more) { args.insert(args.end(), more.begin(), more.end()); }

// The command stays one argument and comes last, because plink takes what follows the host as the
// remote command.
TArgs PlinkArgs(const std::string& plink, const TToolLogin& login, const std::string& command) {
  TArgs args{plink, "-v"};
  if (login.Batch) args.emplace_back("-batch");
  Append(args, login.Password);
  Append(args, {"-l", login.User, login.Host, command});
  return args;
}

// Stops before the source and target, which the callers append in the order their direction needs.
TArgs PscpStart(const std::string& pscp, const TToolLogin& login, std::initializer_list<const char*> extra) {
  TArgs args{pscp, "-scp", "-v"};
  if (login.Batch) args.emplace_back("-batch");
  for (const char* option : extra) args.emplace_back(option);
  Append(args, login.Session);
  Append(args, login.Password);
  Append(args, {"-l", login.User});
  return args;
}

}  // namespace

// A leading "-" could be read as an option. The empty test has to precede front().
TextOutcome CheckUser(std::string_view user) {
  if (user.empty() || user.size() > 32 || user.front() == '-' ||
      !std::all_of(user.begin(), user.end(), IsNameCharacter)) {
    return TextOutcome::Refused(
        "User name refused: 1 to 32 letters, digits, \".\", \"_\" or \"-\", not starting with \"-\"");
  }
  return TextOutcome::Accepted();
}

TextOutcome CheckHost(std::string_view host) {
  if (host.find_first_of(" \t") == std::string_view::npos && (IsValidIPv4(host) || IsValidHostName(host))) {
    return TextOutcome::Accepted();
  }
  return TextOutcome::Refused("Host refused: neither an IPv4 address nor a host name");
}

TextOutcome CheckRootPath(std::string_view root_path) {
  if (root_path.empty()) return TextOutcome::Accepted();
  bool ok = root_path.front() == '/' &&
            std::all_of(root_path.begin(), root_path.end(), [](char c) { return IsNameCharacter(c) || c == '/'; });
  // ".." as a whole component climbs out of the root.
  for (size_t start = 0; ok && start <= root_path.size();) {
    // The last component has no "/" after it; clipping npos to the size ends the loop, where npos
    // + 1 would wrap to 0 and start over. For "/a/.." the components are "", "a" and "..", and the
    // last one refuses the path; "/a..b" passes.
    const size_t end = std::min(root_path.find('/', start), root_path.size());
    if (root_path.substr(start, end - start) == "..") ok = false;
    start = end + 1;
  }
  if (ok) return TextOutcome::Accepted();
  return TextOutcome::Refused(
      "Root path refused: an absolute path of letters, digits, \".\", \"_\", \"-\" and \"/\" without \"..\"");
}

TextOutcome CheckSessionName(std::string_view session) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and count as control
  // characters.
  const bool printable =
      std::all_of(session.begin(), session.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
  if (printable && (session.empty() || session.front() != '-')) return TextOutcome::Accepted();
  return TextOutcome::Refused("Session name refused: control characters or a leading \"-\"");
}

// Nothing is special to the shell inside single quotes except the quote itself, which closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// The password only decides whether the option is needed; the command line carries the file's
// path, never the password.
TArgs PasswordOption(std::string_view password, std::string_view password_file) {
  if (Trimmed(password).empty()) return {};
  return {"-pwfile", std::string(password_file)};
}

TArgs SessionOption(std::string_view session) {
  // Trimming serves the blank test alone; the name is passed on as given.
  if (Trimmed(session).empty()) return {};
  return {"-load", std::string(session)};
}

TArgs PlinkCommandArgs(const std::string& plink, const TToolLogin& login, const std::string& command) {
  // No "-t": our end of plink is a pipe, plink forwards the end of that
  // input at once, and on a pseudo-terminal sshd answers it by hanging up
  // on the command, which then ends with SIGHUP even when it did its work.
  return PlinkArgs(plink, login, command);
}

TArgs PlinkCheckArgs(const std::string& plink, const TToolLogin& login, const std::string& command) {
  return PlinkArgs(plink, login, command);
}

TArgs PscpDownloadArgs(const std::string& pscp, const TToolLogin& login, const std::string& remote,
                       const std::string& local) {
  TArgs args = PscpStart(pscp, login, {});
  // pscp copies to its last argument, and the "host:" prefix marks the remote side.
  Append(args, {login.Host + ":" + remote, local});
  return args;
}

TArgs PscpUploadArgs(const std::string& pscp, const TToolLogin& login, const std::string& local,
                     const std::string& remote) {
  TArgs args = PscpStart(pscp, login, {});
  Append(args, {local, login.Host + ":" + remote});
  return args;
}

TArgs PscpUpgradeUploadArgs(const std::string& pscp, const TToolLogin& login, const std::string& local_folder,
                            const std::string& remote) {
  // The entries of "gwupd" are sent rather than the folder itself, so "-r" is needed for any that
  // are directories.
  TArgs args = PscpStart(pscp, login, {"-r"});
  std::vector<std::string> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(local_folder) / "gwupd", error)) {
    entries.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting keeps the argument list the same from run to
  // run.
  std::sort(entries.begin(), entries.end());
  Append(args, entries);
  args.push_back(login.Host + ":" + remote);
  return args;
}

TArgs PuttyTerminalArgs(const std::string& putty, const TToolLogin& login) {
  TArgs args{putty};
  Append(args, login.Password);
  Append(args, {"-l", login.User, login.Host});
  return args;
}

TArgs PasswordChangeArgs(const std::string& plink, const TToolLogin& login) {
  // passwd prompts for its input, so this call needs a terminal window and, through "-t", a
  // pseudo-terminal on the device.
  TArgs args{"x-terminal-emulator", "-e", plink, "-t"};
  Append(args, login.Password);
  Append(args, {"-l", login.User, login.Host, "passwd || echo Press any key to exit && read"});
  return args;
}

TArgs SevenZipExtractArgs(const std::string& a7z, const std::string& archive, const std::string& folder) {
  // "-aoa" overwrites existing files without asking, and "-o" takes its folder with no space
  // between.
  return {a7z, "x", archive, "-aoa", "-o" + folder};
}

TArgs SevenZipTarArgs(const std::string& a7z, const std::string& archive, const std::string& folder) {
  // 7-Zip expands the wildcard itself.
  return {a7z, "a", "-ttar", archive, folder + "*", "-r"};
}

// The xz format holds a single file, so a folder has to be packed as a tar first.
TArgs SevenZipXzArgs(const std::string& a7z, const std::string& archive, const std::string& file) {
  return {a7z, "a", "-txz", archive, file};
}

// Both "md5sum ok" and "md5sum NA" end with status 0, so only the printed text tells a verified
// file from an unchecked one.
std::string RemoteMd5Check(std::string_view md5, std::string_view remote_path) {
  // One answer per run: the error branch ends the script, so no "md5sum
  // NA" can follow an "md5sum error".
  return "if type md5sum >/dev/null 2>&1; then if echo " + ShellQuote(std::string(md5) + " *" + std::string(remote_path)) +
         " | md5sum -c; then echo md5sum ok; else echo md5sum error; exit 1; fi; else echo \"md5sum NA\"; fi";
}

// Expects the upload at new_path plus ".tmp". The "&&" chain sets the flag only once the file has
// its final name, so a failed move leaves no flag. An empty root gives a flag path starting at
// "/var".
std::string RemoteApply(std::string_view root_path, std::string_view new_path, std::string_view flag) {
  return "mv " + ShellQuote(std::string(new_path) + ".tmp") + " " + ShellQuote(new_path) + " && touch " +
         ShellQuote(std::string(root_path) + "/var/local/sarvo/" + std::string(flag)) + " && sleep 1";
}

std::string RemoteTouchFlag(std::string_view root_path, std::string_view flag) {
  return "touch " + ShellQuote(std::string(root_path) + "/var/local/sarvo/" + std::string(flag));
}

}  // namespace setup
