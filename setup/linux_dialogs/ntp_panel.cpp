/*
 * Converts between the text lines of an NTP configuration and the values a settings panel edits.
 * Loading derives both check boxes from whether their line lists are empty and picks the host and
 * stratum words out of the lines. Storing goes the other way: it rebuilds both lists from the
 * boxes and the grid, then sets the enabled flags from the result.
 */
#include "setup/linux_dialogs/ntp_panel.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/int_text.h"

namespace setup {

namespace {
TEntryGrid::TRules ServerRules() {
  TEntryGrid::TRules rules;
  rules.Columns = 1;
  rules.Header = false;
  rules.MinRowsToShrink = 1;
  return rules;
}

// Splits at spaces and tabs; a run of them yields no empty word, because only a non-empty word is
// pushed.
TLines Words(std::string_view line) {
  TLines words;
  std::string word;
  for (char c : TrimText(line)) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}
}  // namespace

TFrame_NTP_Client_Server::TFrame_NTP_Client_Server() : Servers(ServerRules()) {}

void TFrame_NTP_Client_Server::SetTimeout(int value) { Timeout = std::clamp(value, MinTimeout, MaxTimeout); }
void TFrame_NTP_Client_Server::SetStratum(int value) { Stratum = std::clamp(value, MinStratum, MaxStratum); }

void TFrame_NTP_Client_Server::LoadFrom(const TLinuxConf_NTP& ntp) {
  ClientEnabled = !ntp.ServerLines.empty();
  ServerEnabled = !ntp.LocalClockLines.empty();
  Servers.Clear();
  for (const std::string& line : ntp.ServerLines) {
    // Read as word pairs: the word after "server" is the host.
    const TLines words = Words(line);
    std::string host;
    // "server a burst iburst" gives the pairs (server, a) and (burst, iburst), so the host is a.
    for (size_t i = 0; i + 1 < words.size(); i += 2)
      if (words[i] == "server") host = words[i + 1];
    Servers.AppendEntry({host});
  }
  SetTimeout(ntp.NtpdateTimeout);
  // Without a fudge line the stratum keeps the value it had; with several, the last one counts.
  for (const std::string& line : ntp.LocalClockLines) {
    if (line.rfind("fudge 127.", 0) != 0) continue;
    const TLines words = Words(line);
    int stratum = 10;
    for (size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "stratum") stratum = StrToIntDef(words[i + 1], 10);
    SetStratum(stratum);
  }
}

void TFrame_NTP_Client_Server::StoreTo(TLinuxConf_NTP& ntp) const {
  // An unticked client box switches the client off: ntp.conf is read back
  // by its server lines, so lines left in place would switch it on again.
  ntp.ServerLines.clear();
  if (ClientEnabled)
    for (int r = 0; r < Servers.DataRowCount(); ++r)
      if (!Servers.Cell(r, 0).empty()) ntp.ServerLines.push_back("server " + Servers.Cell(r, 0) + " burst iburst");
  // A ticked box over a grid with only empty rows yields no lines and so stores 0.
  ntp.ClientEnabled = ntp.ServerLines.empty() ? 0 : 1;
  ntp.NtpdateTimeout = Timeout;
  ntp.LocalClockLines.clear();
  if (ServerEnabled) {
    ntp.LocalClockLines.push_back("server 127.127.1.0");
    ntp.LocalClockLines.push_back("fudge 127.127.1.0 stratum " + std::to_string(Stratum));
  }
  ntp.ServerEnabled = ntp.LocalClockLines.empty() ? 0 : 1;
}

}  // namespace setup
