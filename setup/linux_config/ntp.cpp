// ntp.conf and default/ntpd from the NTP settings, and back.

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

// Turns the NTP settings into ntp.conf and default/ntpd, and reads the two files back into the
// same settings. Generation first filters the server lines by host. The passing lines go into
// ntp.conf and their hosts into the NTPSERVERS value, so both files name the same servers.
// ntp.conf is written whole, while default/ntpd is edited name by name and keeps its other lines.
// Reading has no stored on/off flags to go by and derives both from the kinds of lines found in
// ntp.conf.
constexpr std::string_view NtpLog = "NTP";

// The second blank-separated word of a "server" line: the host.
std::string ServerHost(std::string_view line) {
  TLines words;
  SplitQuoted(line, words);
  return words.size() > 1 ? words[1] : std::string();
}

bool IsValidServerHost(std::string_view host) { return IsValidIPv4(host) || IsValidHostName(host); }

// What an ntpdate option word may hold when it reaches the shell-sourced
// default/ntpd.
bool IsSafeOptionWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".-_:/=").find(c) != std::string_view::npos;
  });
}

}  // namespace

void TLinuxConf::GenerateNtpFiles() {
  TLines servers;  // the lines whose host passes
  TLines hosts;
  for (const std::string& line : NTP.ServerLines) {
    const std::string host = ServerHost(line);
    // The check covers the host word alone; what follows it on the line is copied to ntp.conf
    // unchanged.
    if (!IsValidServerHost(host)) {
      SetupLog().AddWarningFmt(NtpLog, "time server left out (no address or host name): %s", line.c_str());
      continue;
    }
    servers.push_back(line);
    hosts.push_back(host);
  }

  TLines conf = {"# /etc/ntp.conf, configuration for ntpd",
                 "",
                 "# Restrictions after the secure NTP configuration of the NTP pool project",
                 "# by default act only as a basic NTP client",
                 "restrict -4 default nomodify nopeer noquery notrap",
                 "restrict -6 default nomodify nopeer noquery notrap",
                 "# allow NTP messages from the loopback address, useful for debugging",
                 "restrict 127.0.0.1",
                 "restrict ::1",
                 ""};
  if (!NTP.LocalClockLines.empty()) {
    conf.push_back("# Provide services from local clock to LAN");
    conf.insert(conf.end(), NTP.LocalClockLines.begin(), NTP.LocalClockLines.end());
    conf.push_back("");
  }
  if (!servers.empty()) {
    conf.push_back("# Sync with server");
    conf.insert(conf.end(), servers.begin(), servers.end());
    conf.push_back("");
  }
  conf.push_back("driftfile /etc/ntp.drift");
  NtpConfFile->SetText(JoinLinesCrLf(conf));

  // A client without one server left would have ntpdate fail at every
  // boot, and ntp.conf would read back as client off.
  const bool client = NTP.ClientEnabled && !hosts.empty();
  if (NTP.ClientEnabled && !client)
    SetupLog().AddWarning(NtpLog, "time client written off: no valid time server");
  // A copy is edited and set back in one go, so settings in the file that are not named here
  // survive.
  TLines defaults = NtpdDefaultsFile->Lines;
  // The value is a pair of quotes and not an empty text, because SetNameValue deletes the line
  // when the value is empty.
  SetNameValue(defaults, "NTPSERVERS", "\"\"");
  if (client) {
    std::string joined;
    for (const std::string& host : hosts) joined += (joined.empty() ? "" : " ") + host;
    SetNameValue(defaults, "NTPSERVERS", "\"" + joined + "\"");
    SetNameValue(defaults, "NTPDATE", "yes");
  } else {
    SetNameValue(defaults, "NTPDATE", "no");
  }
  // With a time-out of 5 and the options "-u -b" the line becomes NTPDATE_OPTS="-t 5 -u -b". The
  // quotes keep the blanks within one shell value.
  std::string options = "-t " + std::to_string(NTP.NtpdateTimeout);
  for (const std::string& word : SplitQuotedUnquoted(NTP.NtpdateOptions)) {
    // The time-out is written first; another "-t" among the options would be
    // read back as the time-out and change the file on every save.
    if (!IsSafeOptionWord(word) || word == "-t") {
      SetupLog().AddWarningFmt(NtpLog, "ntpdate option left out: %s", word.c_str());
      continue;
    }
    options += " " + word;
  }
  SetNameValue(defaults, "NTPDATE_OPTS", "\"" + options + "\"");
  // The same daemon serves the LAN and follows the time servers, so either role switches it on.
  SetNameValue(defaults, "NTPD", NTP.ServerEnabled || client ? "yes" : "no");
  NtpdDefaultsFile->SetText(JoinLinesCrLf(defaults));
  // The hosts file's "ntp_local_server" line follows ServerEnabled.
  Network->GenerateHosts();
}

void TLinuxConf::ReadNtp() {
  const TLines& conf = NtpConfFile->Lines;
  // An empty ntp.conf leaves the clock lines, server lines and both flags as they are.
  if (!conf.empty()) {
    NTP.LocalClockLines.clear();
    NTP.ServerLines.clear();
    for (const std::string& line : conf) {
      if (line.rfind("server ", 0) == 0) {
        (line.rfind("server 127.", 0) == 0 ? NTP.LocalClockLines : NTP.ServerLines).push_back(line);
      } else if (line.rfind("fudge ", 0) == 0) {
        NTP.LocalClockLines.push_back(line);
      }
    }
    NTP.ServerEnabled = NTP.LocalClockLines.empty() ? 0 : 1;
    NTP.ClientEnabled = NTP.ServerLines.empty() ? 0 : 1;
  }
  std::string options = ValueOfName(NtpdDefaultsFile->Lines, "NTPDATE_OPTS");
  if (options.empty()) return;
  // The quotes must go before the split, because SplitQuoted would otherwise keep the whole quoted
  // text as one word and "-t" would not be found.
  if (options.front() == '"') options.erase(0, 1);
  if (!options.empty() && options.back() == '"') options.pop_back();
  TLines words;
  SplitQuoted(options, words);
  NTP.NtpdateOptions.clear();
  // The default holds when there is no "-t", or when it is the last word and has no value.
  NTP.NtpdateTimeout = 5;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "-t") {
      // The text gets a leading blank, which the split in GenerateNtpFiles ignores.
      NTP.NtpdateOptions += " " + words[i];
      continue;
    }
    if (i + 1 < words.size()) {
      ++i;
      const std::string& value = words[i];
      // Nine digits at most keep std::stoi within the range of a 32-bit int: 999999999 still fits.
      // Anything else gives 5 instead of an exception.
      const bool digits = !value.empty() && value.size() <= 9 &&
                          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      NTP.NtpdateTimeout = digits ? std::stoi(value) : 5;
    }
  }
}

}  // namespace setup
