#pragma once
// The console tools' command lines as argument vectors (plink, pscp and
// putty of putty-tools, 7zz), the remote shell commands the device runs,
// the checks every value passes before it reaches a tool, and the tool
// texts the link reacts to.
//
// Nothing here is ever a shell string on our side: every value is one
// argument. The device side is a shell, though (plink's remote command,
// and pscp hands remote paths to it unquoted), so a value that goes there
// is either refused by the checks or single-quoted. The password never
// appears as an argument: it goes to the tool in a private file
// ("-pwfile"), so no process list and no echo shows it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_outcome.h"

namespace setup {

using TArgs = std::vector<std::string>;

// ------------------------------------------------------------- tool texts

// At the start of a line.
inline constexpr std::string_view TextLookingUpHost = "Looking up host";
inline constexpr std::string_view TextOpenedChannel = "Opened channel for session";
inline constexpr std::string_view TextSentEof = "Sent EOF message";
inline constexpr std::string_view TextDisconnected = "Disconnected: All channels closed";
inline constexpr std::string_view TextFailedToConnect = "Failed to connect";
inline constexpr std::string_view TextStoreKey = "Store key in cache";
inline constexpr std::string_view TextUpdateKey = "Update cached key";
inline constexpr std::string_view TextLoginAs = "login as:";
inline constexpr std::string_view TextPasswordPrompt = "'s password:";  // after "user@host"
// Anywhere in a line.
inline constexpr std::string_view TextNetworkError = "Network error";
inline constexpr std::string_view TextFingerprintIs = "fingerprint is:";
inline constexpr std::string_view TextSecurityBreach = "WARNING - POTENTIAL SECURITY BREACH!";
inline constexpr std::string_view TextFatalError = "FATAL ERROR:";
// putty-tools 0.78: a connection abandoned at a host-key question ends
// with exit status 0, and a refused -pw(file) password gives no prompt.
inline constexpr std::string_view TextUserAbortedHostKey = "User aborted at host key verification";
inline constexpr std::string_view TextPasswordNotAccepted = "Configured password was not accepted";
// Batch mode ("-batch"): a host-key question or a login prompt ends the
// tool with these.
inline constexpr std::string_view TextConnectionAbandoned = "Connection abandoned.";
inline constexpr std::string_view TextPromptInBatchMode = "Cannot answer interactive prompts in batch mode";
// Verbose ("-v"): where the tool connects, "Connecting to <address> port
// <port>", at the start of a line.
inline constexpr std::string_view TextConnectingTo = "Connecting to ";
// The system's reasons a connection cannot be made, in the tool's fatal
// line ("FATAL ERROR: Connection refused"; before putty-tools 0.78
// "FATAL ERROR: Network error: Connection refused"). Nothing answering at
// all is none of them: that connection may still come up.
inline constexpr std::string_view TextConnectionRefusals[] = {"Connection refused", "No route to host",
                                                               "Network is unreachable"};
// A connection the tool could not even begin (no route at all, a host
// name that does not resolve) is said without a fatal line: this line,
// then the reason on the next ("Network is unreachable", "Name or service
// not known").
inline constexpr std::string_view TextUnableToOpen = "Unable to open connection:";
// The answers to a host-key question end with this.
inline constexpr std::string_view AnswerEnd = "\r";

// ------------------------------------------------------------ value checks

// Accepted when the values may go to the tools, else refused with what is
// wrong with the first refused one. Host: a dotted IPv4 address or a host
// name without blanks. User: 1 to 32 letters, digits, ".", "_", "-", not
// starting with "-". Root path: empty, or absolute of letters, digits,
// ".", "_", "-", "/" without a ".." component.
platform::TextOutcome CheckUser(std::string_view user);
platform::TextOutcome CheckHost(std::string_view host);
platform::TextOutcome CheckRootPath(std::string_view root_path);
// A saved session name: printable, no leading "-".
platform::TextOutcome CheckSessionName(std::string_view session);

// The text in single quotes for a POSIX shell ("'" becomes "'\''").
std::string ShellQuote(std::string_view text);

// -------------------------------------------------------------- options

// {"-pwfile", file} when the password, trimmed, is not empty (the file
// then holds the untrimmed password); else nothing.
TArgs PasswordOption(std::string_view password, std::string_view password_file);
// {"-load", session} when the name, trimmed, is not empty (pscp only).
TArgs SessionOption(std::string_view session);

// The login part: {"-l", user, host} for plink and putty.
struct TToolLogin {
  std::string User;
  std::string Host;
  TArgs Password;  // PasswordOption
  TArgs Session;   // SessionOption, pscp only
  // plink and pscp in batch mode ("-batch"): a question nobody will answer
  // (a host key, a password) ends the tool at once instead of leaving it
  // waiting.
  bool Batch = false;
};

// ------------------------------------------------------------- commands

// plink for a plain remote command (without a pseudo-terminal: see the
// implementation).
TArgs PlinkCommandArgs(const std::string& plink, const TToolLogin& login, const std::string& command);
// plink without a terminal, for the MD5 check and the apply command.
TArgs PlinkCheckArgs(const std::string& plink, const TToolLogin& login, const std::string& command);
TArgs PscpDownloadArgs(const std::string& pscp, const TToolLogin& login, const std::string& remote,
                       const std::string& local);
TArgs PscpUploadArgs(const std::string& pscp, const TToolLogin& login, const std::string& local,
                     const std::string& remote);
// Every entry of `local_folder`/gwupd (the shell's "*" of a Windows tool
// is ours to expand), recursively, to `remote`.
TArgs PscpUpgradeUploadArgs(const std::string& pscp, const TToolLogin& login, const std::string& local_folder,
                            const std::string& remote);
TArgs PuttyTerminalArgs(const std::string& putty, const TToolLogin& login);
// The password change runs visibly in a terminal of its own.
TArgs PasswordChangeArgs(const std::string& plink, const TToolLogin& login);
TArgs SevenZipExtractArgs(const std::string& a7z, const std::string& archive, const std::string& folder);
TArgs SevenZipTarArgs(const std::string& a7z, const std::string& archive, const std::string& folder);
TArgs SevenZipXzArgs(const std::string& a7z, const std::string& archive, const std::string& file);

// ------------------------------------------------------ remote commands

// "md5sum ok" (exit 0) when the device's file matches, "md5sum error"
// (exit 1) on any failure of the check, "md5sum NA" (exit 0) when the
// device has no md5sum; never two of them.
std::string RemoteMd5Check(std::string_view md5, std::string_view remote_path);
// Moves "<new path>.tmp" into place and touches the flag; fails (non-zero)
// when either fails, so nothing is reported applied that was not.
std::string RemoteApply(std::string_view root_path, std::string_view new_path, std::string_view flag);
// Touches "<root>/var/local/sarvo/<flag>".
std::string RemoteTouchFlag(std::string_view root_path, std::string_view flag);
inline constexpr std::string_view RemoteLoginTest = "exit 77";

}  // namespace setup
