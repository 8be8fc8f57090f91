/*
 * Reads the program's arguments, a password file and a link into one set of start parameters.
 * TZup_CLIparams::Parse starts from defaults and the password of the environment, goes through the
 * words in order, and applies the link last, so a link's user, password, host and form replace
 * those given as options. The link is first split into its parts without judgement; ApplyUri then
 * checks each part it takes and logs the ones it refuses.
 */
#include "setup/model/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/plain_text.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr size_t npos = std::string::npos;

bool HasBlankOrControl(std::string_view text) {
  for (char c : text) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would count
    // as a control character.
    const auto code = static_cast<unsigned char>(c);
    if (code <= 0x20 || code == 0x7F) return true;
  }
  return false;
}

}  // namespace

void TZup_URIScheme::Parse(std::string_view text) {
  *this = TZup_URIScheme();
  Uri = std::string(text);
  if (text.empty()) return;

  std::string w(text);
  if (const size_t sep = w.find("://"); sep != npos) w.replace(sep, 3, ":");

  const size_t colon = w.find(':');
  Scheme = colon == npos ? std::string() : w.substr(0, colon);

  const size_t question = w.find('?');
  const size_t hash = w.find('#');
  if (question != npos) {
    // A "#" before the "?" makes the "?" part of the fragment: in "s:h#f?x" the end lies before
    // the question mark and Query stays empty.
    const size_t end = hash == npos ? w.size() : hash;
    if (end > question) Query = w.substr(question + 1, end - question - 1);
  }
  if (hash != npos) Fragment = w.substr(hash + 1);

  if (!Query.empty()) {
    size_t start = 0;
    while (true) {
      const size_t amp = Query.find('&', start);
      QueryList.push_back(Query.substr(start, amp == npos ? npos : amp - start));
      if (amp == npos) break;
      start = amp + 1;
    }
  }

  const size_t hier_start = colon == npos ? 0 : colon + 1;
  const size_t hier_end = std::min({question, hash, w.size()});
  if (hier_end > hier_start) HierPart = w.substr(hier_start, hier_end - hier_start);

  const size_t slash = HierPart.find('/');
  Authority = HierPart.substr(0, slash);
  if (slash != npos) Path = HierPart.substr(slash);

  std::string host_port = Authority;
  if (const size_t at = Authority.find('@'); at != npos) {
    UserInfo = Authority.substr(0, at);
    host_port = Authority.substr(at + 1);
  }
  // The first colon parts the two, so a password may hold colons itself: "u:a:b" gives u and a:b.
  const size_t user_colon = UserInfo.find(':');
  User = UserInfo.substr(0, user_colon);
  if (user_colon != npos) Password = UserInfo.substr(user_colon + 1);
  const size_t port_colon = host_port.find(':');
  Host = host_port.substr(0, port_colon);
  if (port_colon != npos) Port = host_port.substr(port_colon + 1);
}

// Names are compared without regard to case, values keep theirs, and the first match wins. An
// absent name and an empty value both give an empty text.
std::string TZup_URIScheme::QueryValue(std::string_view name) const {
  const std::string wanted = platform::Lower_Case(name);
  for (const std::string& entry : QueryList) {
    const size_t eq = entry.find('=');
    if (eq == npos) continue;
    if (platform::Lower_Case(std::string_view(entry).substr(0, eq)) == wanted) return entry.substr(eq + 1);
  }
  return {};
}

bool IsSafeUriHost(std::string_view host) {
  if (HasBlankOrControl(host)) return false;
  return IsValidIPv4(host) || IsValidHostName(host);
}

// A leading "-" is refused because a command-line tool may read such a text as an option.
bool IsSafeUriCredential(std::string_view text) {
  return !text.empty() && text.front() != '-' && !HasBlankOrControl(text);
}

bool IsSafeSetupForm(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!word) return false;
  }
  return true;
}

// Opens the file once and checks what was opened, so the file checked is the file read. The result
// is the first line without its line end, with blanks kept. On refusal `why` gets a phrase that
// reads on from the file's name.
std::optional<std::string> ReadPasswordFile(const std::string& file, std::string& why) {
  // Not blocking: opening a FIFO for reading waits for a writer, and the
  // program would hang before any of its time limits runs. The fstat below
  // refuses every file that is not a plain one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = errno == ELOOP ? std::string("is a symbolic link; name the file itself")
                         : "cannot be opened: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  const bool checked = ::fstat(fd, &st) == 0;
  std::string text;
  if (checked && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_size <= 4096) {
    char buffer[4097];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= 4096) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!checked || !S_ISREG(st.st_mode)) {
    why = "is no plain file";
    return std::nullopt;
  }
  // The mask 077 picks the rights of group and others: 0640 leaves 040 and is refused, 0600 leaves
  // 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = "may be read or changed by others (mode " + std::string(mode) + "); make it the user's own, mode 0600";
    return std::nullopt;
  }
  if (text.size() > 4096) {
    why = "is longer than 4096 bytes";
    return std::nullopt;
  }
  const size_t end = text.find_first_of("\r\n");
  return text.substr(0, end);
}

void TZup_CLIparams::Parse(const std::vector<std::string>& args, std::string_view password_variable) {
  *this = TZup_CLIparams();
  if (!password_variable.empty()) SshPassword = std::string(password_variable);
  // The option still waiting for its value. A word with "--" cannot be a value: in "--ssh-user
  // --dev ann" the flag drops the waiting option, and ann is then tried as a setup file. An
  // unknown option also takes the next word, which is ignored.
  std::string pending;
  for (const std::string& arg : args) {
    if (arg.starts_with("--")) {
      pending.clear();
      if (arg == "--read-ssh") ReadSsh = true;
      else if (arg == "--write-ssh") WriteSsh = true;
      else if (arg == "--exit-on-error") ExitOnError = true;
      else if (arg == "--dev") Dev = true;
      else pending = arg;
      continue;
    }
    if (pending == "--ssh-user") SshUser = arg;
    else if (pending == "--ssh-pw") SshPassword = arg;
    else if (pending == "--ssh-pw-file") TakePasswordFile(arg);
    else if (pending == "--ssh-ip") SshIp = arg;
    else if (pending == "--setup-form") SetupForm = arg;
    else if (pending == "--setup-file") SetupFile = arg;
    else if (pending == "--root-path") RootPath = arg;
    else if (pending == "--log-file") LogFile = arg;
    else if (pending == "--uri") Uri.Parse(arg);
    else if (pending.empty() && SetupFile.empty()) {
      // A bare word counts only when it names an existing file and no setup file has been given; a
      // later --setup-file still replaces it.
      std::error_code ec;
      if (std::filesystem::is_regular_file(arg, ec)) SetupFile = arg;
    }
    pending.clear();
  }
  ApplyUri();
}

// A refused file leaves SshPassword at its earlier value. Clearing the refusal first lets a later
// good file undo an earlier one's.
void TZup_CLIparams::TakePasswordFile(const std::string& file) {
  SshPasswordFile = file;
  SshPasswordFileRefusal.clear();
  std::string why;
  if (const std::optional<std::string> password = ReadPasswordFile(file, why)) {
    SshPassword = *password;
  } else {
    // The password stays out of the log; the file's name and fault go in.
    SshPasswordFileRefusal = "The password file \"" + file + "\" " + why;
    SetupLog().AddWarning("CommandLine", SshPasswordFileRefusal + "; it is not used");
  }
}

void TZup_CLIparams::ApplyUri() {
  // The scheme must match exactly, small letters included. Each part is then judged by itself: an
  // empty or refused one keeps the earlier value, and the others are still taken.
  if (Uri.Uri.empty() || Uri.Scheme != "kovrimzup") return;
  TMJvLogFile& log = SetupLog();
  if (!Uri.User.empty()) {
    if (IsSafeUriCredential(Uri.User)) SshUser = Uri.User;
    else log.AddWarning("CommandLine", "The link's user is not a plain name; the user stays \"" + SshUser + "\"");
  }
  if (!Uri.Password.empty()) {
    // The refused password itself stays out of the log.
    if (IsSafeUriCredential(Uri.Password)) SshPassword = Uri.Password;
    else log.AddWarning("CommandLine", "The link's password begins with \"-\" or holds a blank or control "
                                       "character; the password stays as it was");
  }
  if (!Uri.Host.empty()) {
    if (IsSafeUriHost(Uri.Host)) SshIp = Uri.Host;
    else log.AddWarning("CommandLine", "The link's host is not an IPv4 address or host name; the address stays \"" +
                                           SshIp + "\"");
  }
  const std::string form = Uri.QueryValue("setup-form");
  if (!form.empty()) {
    if (IsSafeSetupForm(form)) SetupForm = form;
    else log.AddWarning("CommandLine", "The link's setup form is not one word; it is not used");
  }
}

}  // namespace setup
