#pragma once
// How the configurator is started: its command line and the kovrimzup link
// a browser hands over ("kovrimzup://user:password@host/?setup-form=ports"),
// which opens it on a device with the SSH user and address filled in.
//
// A link is outside input: any web page can hold one, and its values end on
// the SSH tools' command line. Only a host that is a dotted IPv4 address or
// a host name, a user and password that do not begin with "-" and hold no
// blank or control character, and a setup form of one word are taken;
// anything else keeps the default and is logged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// A URI cut into its parts as they stand, without percent-decoding.
class TZup_URIScheme {
 public:
  void Parse(std::string_view text);

  // The value of the query entry `name` (letter case of the name ignored);
  // empty when there is none.
  std::string QueryValue(std::string_view name) const;

  std::string Uri;
  std::string Scheme;     // before the first ":"
  std::string HierPart;   // between the scheme and the query or fragment
  std::string Authority;  // the hierarchical part up to its first "/"
  std::string Path;       // from that "/" on
  std::string UserInfo;   // the authority before its first "@"
  std::string User;       // the user information before its first ":"
  std::string Password;   // after it
  std::string Host;       // the rest of the authority before its first ":"
  std::string Port;       // after it
  std::string Query;      // between "?" and "#"
  std::vector<std::string> QueryList;  // the query cut at every "&": "name=value"
  std::string Fragment;   // after "#"
};

// The environment variable an unattended run may give the device password
// in, instead of the command line that every local user can read.
inline constexpr const char* SshPasswordVariable = "VNK_SSH_PASSWORD";

class TZup_CLIparams {
 public:
  // The arguments after the program's name. A bare argument names the
  // setup file when that file exists. The device password comes, the last
  // one winning, from `password_variable` (the environment's
  // VNK_SSH_PASSWORD), then "--ssh-pw-file" (the first line of a file only
  // its owner may read) and "--ssh-pw" in their order, then a link's.
  void Parse(const std::vector<std::string>& args, std::string_view password_variable = {});

  std::string SshIp = "192.168.0.111";
  std::string SshUser = "kovrim";
  std::string SshPassword = "Lapsund7";
  std::string SshPasswordFile;
  // Why the last --ssh-pw-file was not taken (it names no plain file of
  // this user that only the user may read, or a link, a folder, a FIFO);
  // empty when it was taken or none was given. An unattended run ends
  // with it at once: the password it would try is not the one given.
  std::string SshPasswordFileRefusal;
  std::string SetupForm;
  std::string SetupFile;
  TZup_URIScheme Uri;
  bool ReadSsh = false;
  bool ExitOnError = false;
  bool WriteSsh = false;
  std::string LogFile = "zup.log";
  std::string RootPath;
  bool Dev = false;

 private:
  void TakePasswordFile(const std::string& file);
  void ApplyUri();
};

// The password in the first line of `file` (its line end taken away); the
// file must be a plain file of this user that no one else may read or
// write. nullopt, and why in `why`, otherwise.
std::optional<std::string> ReadPasswordFile(const std::string& file, std::string& why);

// The checks a link's values pass before they are used.
bool IsSafeUriHost(std::string_view host);
bool IsSafeUriCredential(std::string_view text);
bool IsSafeSetupForm(std::string_view text);

}  // namespace setup
