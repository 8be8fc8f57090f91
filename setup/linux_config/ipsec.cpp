/*
 * Turns the IPsec tunnels into racoon.conf, psk.txt and the ipsec-ip-up and ipsec-ip-down scripts,
 * and rebuilds the tunnels from those texts. Tunnels is the state both directions share.
 * Generating walks it and leaves out peers, keys and networks that fail their check, logging the
 * refusal. Reading empties it, joins the phase 1 and phase 2 blocks by phase id, and only then
 * adds keys, policies and route flags, because those steps look tunnels up by peer or position.
 * Root translates between interface names and networks and gives access to the L2TP server's own
 * lines.
 */
#include "setup/linux_config/ipsec.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "setup/linux_config/linux_conf_root.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/tunnel_value_checks.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view IpsecLog = "IPSEC";
// Compared exactly and in lower case; ReadRacoonConf lowers its lines before it takes a level from
// them.
constexpr std::string_view LogLevels[] = {"error", "warning", "notify", "info", "debug", "debug2"};


// The name of a table index; the default's name (logged) for an index
// no dialog can give.
template <size_t N>
const std::string& NameAt(const std::array<std::string, N>& names, uint8_t index, uint8_t fallback) {
  // The fallback itself is not checked, so a caller must pass an index inside the table.
  // GenerateRacoonConf passes 4 (aes 256) and 1 (sha1) for phase 1, 1 (3des) and 3 (hmac_sha1) for
  // phase 2.
  if (index < N) return names[index];
  SetupLog().AddErrorFmt(IpsecLog, "algorithm index %u outside its table, written as %s", index,
                         names[fallback].c_str());
  return names[fallback];
}

// The index of the last table entry that occurs in the text.
template <size_t N>
void LastNameIn(const std::array<std::string, N>& names, std::string_view text, uint8_t& index) {
  // The loop runs on after a match because one name can contain another: "3des" matches "des" at 0
  // and then "3des" at 1, and the later one must win. A name therefore has to stand after any name
  // it contains. Without a match the index keeps its value.
  for (size_t i = 0; i < N; ++i)
    if (!names[i].empty() && text.find(names[i]) != std::string_view::npos) index = static_cast<uint8_t>(i);
}

// A decimal number of a racoon directive, the default when it is none or
// does not fit.
int32_t NumberOr(const TLines& items, size_t at, int32_t fallback, int32_t max = INT32_MAX) {
  // The range check comes before stoi, which throws on text that is no number or does not fit.
  // With a max of 65535, "70000" gives the fallback.
  if (items.size() <= at || !IsIntTextInRange(items[at], 0, max)) return fallback;
  return std::stoi(items[at]);
}

// The checked local=remote pairs of a network list: the local side's
// network and each valid remote.
template <class Emit>
void ForEachCheckedPair(const TLinuxConfRoot& root, const TLines& networks, Emit&& emit) {
  // An entry reads "local=remote,remote", with an interface name on the left. "eth0=A,B" calls
  // emit twice, each time with the network of eth0. An interface without a network drops its whole
  // entry, a bad remote only itself.
  for (const std::string& entry : networks) {
    const std::string local = NameOfLine(entry);
    const std::string network = root.InterfaceNetwork(local);
    if (network.empty()) {
      RefuseTunnelValue(IpsecLog, "IPsec local network", local);
      continue;
    }
    const size_t eq = entry.find('=');
    for (const std::string& remote : SplitCommaList(eq == std::string::npos ? std::string() : entry.substr(eq + 1))) {
      if (IsValidIPv4Kind(remote, IPv4KindNetworkPrefix))
        emit(network, remote);
      else
        RefuseTunnelValue(IpsecLog, "IPsec remote network", remote);
    }
  }
}

TLines SplitBlanks(std::string_view text) {
  TLines words;
  size_t start = 0;
  while (start < text.size()) {
    size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    // A run of blanks gives no empty words, which keeps the word count in ReadPolicies right.
    if (blank > start) words.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

void AppendToValue(TLines& lines, const std::string& name, const std::string& value) {
  // Keeps one line per name: adding B to "eth0=A" gives "eth0=A,B". A value already in the list is
  // added again.
  const std::string old = ValueOfName(lines, name);
  SetNameValue(lines, name, old.empty() ? value : old + "," + value);
}

// A racoon.conf block line's items, the first ";" ending one.
TLines BlockItems(const std::string& raw) {
  TLines items;
  SplitQuoted(LowerText(TrimText(raw)), items);
  std::string joined;
  // Joining the items with line breaks lets the ";" become one more break, so "60;" yields a clean
  // "60" that NumberOr can read. Text behind the ";" becomes items of its own.
  for (size_t k = 0; k < items.size(); ++k) joined += (k ? "\n" : "") + items[k];
  const size_t semi = joined.find(';');
  if (semi != std::string::npos) joined.replace(semi, 1, "\n");
  return SplitLines(joined);
}

// The block opening at line `index`: each line after the first with more
// than one item given to `directive` (the line, its items, the line up to
// its first ";"); `index` ends on the closing line.
template <class Directive>
void ForEachBlockDirective(const TLines& lines, size_t& index, Directive&& directive) {
  TLines block;
  // The heading has to carry the "{", otherwise ExtractBlock returns just that line and no
  // directive is found. Lines of a nested block such as "proposal {" arrive in the same flat
  // sequence.
  TLinuxConf_IPsec::ExtractBlock(lines, block, index);
  for (size_t b = 1; b < block.size(); ++b) {
    const std::string text = LowerText(TrimText(block[b]));
    const TLines v = BlockItems(block[b]);
    if (v.size() > 1) directive(text, v, text.substr(0, text.find(';')));
  }
}

}  // namespace

// ----------------------------------------------------------------- item

void TLinuxConf_IPsec_Item::Assign(const TLinuxConf_IPsec_Item& other) {
  // The whole item is overwritten, so the two values that must stay this item's own are saved
  // first and put back afterwards.
  const std::string local = SALocal;
  const std::string remote = SARemote;
  *this = other;
  SALocal = local;
  SARemote = remote;
}

// The networks are left alone: JoinPhases gathers them separately from each phase 2 block.
void TLinuxConf_IPsec_Item::CopyPhase2(const TLinuxConf_IPsec_Item& other) {
  Phase2Encryption = other.Phase2Encryption;
  Phase2Authentication = other.Phase2Authentication;
  PFSGroup = other.PFSGroup;
  Phase2Lifetime = other.Phase2Lifetime;
}

std::string TLinuxConf_IPsec_Item::PolicyRemotesFor(std::string_view name) const {
  // Takes both forms of a name: "ipsec0:eth0" and "eth0" look up the same entry.
  return ValueOfName(PolicyNetworks, TLinuxConf_IPsec::StripTunnelPrefix(name));
}

TLinuxConf_IPsec_Item* TLinuxConf_IPsec_List::GetItem(int index) const {
  // Null for an index outside the list; FindTunnelByInterface relies on it for tunnel numbers that
  // do not exist.
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TLinuxConf_IPsec_Item* TLinuxConf_IPsec_List::AddCopy(const TLinuxConf_IPsec_Item& item) {
  // The list owns the copy through a pointer, so the returned address stays good when the list
  // grows, until the item itself is freed.
  items_.push_back(std::make_unique<TLinuxConf_IPsec_Item>(item));
  return items_.back().get();
}

// ----------------------------------------------------------------- part

TLinuxConf_IPsec::TLinuxConf_IPsec(TGWSetupCData* setup_data, TLinuxConfRoot& root)
    : TLinuxConfGeneralMain(setup_data), Root(&root) {
  InitAlgorithmNames();
  RacoonConfFile = AddFile("etc\\racoon\\racoon.conf", "");
  PskFile = AddFile("etc\\racoon\\psk.txt", "");
  IpUpFile = AddFile("etc\\racoon\\ipsec-ip-up", "");
  IpDownFile = AddFile("etc\\racoon\\ipsec-ip-down", "");
  IpsecToolsConfFile = AddFile("etc\\ipsec-tools.conf", "IPSECTOOLSCONF");
  // racoon refuses a key file others can read.
  PskFile->SetSecret(true);
  // Comes after the AddFile calls because Reset reloads the templates of the files.
  Reset();
}

void TLinuxConf_IPsec::InitAlgorithmNames() {
  // Items store positions in these tables, so reordering one changes the meaning of stored indexes
  // and of the fallbacks in GenerateRacoonConf. The texts serve both for writing and for searching
  // on reading, and "des" has to stay ahead of "3des" for LastNameIn.
  EncryptionNames = {"des", "3des", "blowfish", "aes 128", "aes 256", "aes 512"};
  HashNames = {"md5", "sha1", "sha256", "sha384", "sha512"};
  AuthenticationNames = {"des", "3des", "hmac_md5", "hmac_sha1", "hmac_sha256", "hmac_sha384", "hmac_sha512"};
}

void TLinuxConf_IPsec::Reset() {
  Files.ReloadTemplates();
  LogLevel = "info";
  Tunnels.FreeItems();
}

void TLinuxConf_IPsec::SetLogLevel(std::string_view level) {
  // A blank level means "info"; any other text is kept unchecked until GenerateRacoonConf tests
  // it.
  LogLevel = TrimText(level).empty() ? std::string("info") : std::string(level);
}

bool TLinuxConf_IPsec::IsValidLogLevel(std::string_view level) {
  return std::find(std::begin(LogLevels), std::end(LogLevels), level) != std::end(LogLevels);
}

bool TLinuxConf_IPsec::IsEnabled() const {
  // Counts tunnels only. IPsec used by the L2TP server is asked for separately in GenerateFiles.
  return std::any_of(Tunnels.begin(), Tunnels.end(), [](const auto& t) { return t->Enabled; });
}

void TLinuxConf_IPsec::GenerateFiles() {
  // Can be null, so each use is guarded.
  const TIPsecL2tpBlocks* l2tp = Root ? Root->L2tpBlocks() : nullptr;
  // 1.
  TLines psk;
  for (const auto& t : Tunnels) {
    if (!t->Enabled) continue;
    if (!IsValidIPv4(t->RemotePeer)) continue;  // refused with its racoon block below
    // A bad key costs the tunnel its psk.txt line only; its racoon block and policies are still
    // written. The refusal names the peer, which keeps the key out of the log.
    if (IsValidPresharedKey(t->PresharedKey))
      psk.push_back(t->RemotePeer + " " + t->PresharedKey);
    else
      RefuseTunnelValue(IpsecLog, "IPsec pre-shared key of peer", t->RemotePeer);
  }
  if (l2tp) l2tp->AddPskLines(psk);
  PskFile->AssignLines(psk);
  // 2.
  GenerateRacoonConf();
  // 3 to 6.
  GenerateScripts();
  // 7.
  if (IsEnabled() || (l2tp && l2tp->UsesIPsec())) ReloadTemplate(*IpsecToolsConfFile);
}

void TLinuxConf_IPsec::GenerateRacoonConf() {
  // The level becomes part of a directive, so an unknown one is replaced, in the member as well as
  // in the file.
  if (!IsValidLogLevel(LogLevel)) {
    RefuseTunnelValue(IpsecLog, "racoon log level (written as info)", LogLevel);
    LogLevel = "info";
  }
  TLines r{FormatLine("log %s;", LogLevel), "path pre_shared_key \"/etc/racoon/psk.txt\";", ""};
  if (const TIPsecL2tpBlocks* l2tp = Root ? Root->L2tpBlocks() : nullptr) l2tp->AddRacoonBlocks(r);
  int p = 0;
  for (const auto& item : Tunnels) {
    // Counted before any tunnel is skipped, so the number is the tunnel's position from 1. If the
    // first is disabled, the second still gets "ph1id 2", and its sainfo blocks get "remoteid 2";
    // that shared number is what ties the two phases together.
    ++p;
    const TLinuxConf_IPsec_Item& t = *item;
    if (!t.Enabled) continue;
    // "remote %s {" takes an address only: a brace or ";" would add a
    // directive racoon runs as root.
    if (!IsValidIPv4(t.RemotePeer)) {
      RefuseTunnelValue(IpsecLog, "IPsec peer", t.RemotePeer);
      continue;
    }
    const char* peer = t.RemotePeer.c_str();
    r.insert(r.end(), {FormatLine("remote %s {", peer), FormatLine("    ph1id %d;", p), "",
                       "    exchange_mode main;", "", "    my_identifier address;",
                       FormatLine("    peers_identifier address %s;", peer), "    verify_identifier on;", "",
                       "    initial_contact on;", "    passive off;", "", "    proposal_check obey;", "",
                       "    nat_traversal on;", ""});
    // Leaving the lines out is how "off" is recorded: ReadRemoteBlock switches detection on when
    // it meets any of them.
    if (t.DPDEnabled)
      r.insert(r.end(), {FormatLine("    dpd_delay %d;", t.DPDDelay), FormatLine("    dpd_retry %d;", t.DPDRetry),
                         FormatLine("    dpd_maxfail %d;", t.DPDMaxFail), ""});
    r.insert(r.end(), {"    script \"/etc/racoon/phase1_tun\" phase1_up;", "    script \"/etc/racoon/phase1_tun\" phase1_down;",
                       "    script \"/etc/racoon/phase1_tun\" phase1_dead;", "", "    proposal {",
                       FormatLine("        lifetime time %d sec;", t.Phase1Lifetime),
                       FormatLine("        encryption_algorithm %s;", NameAt(EncryptionNames, t.Phase1Encryption, 4)),
                       FormatLine("        hash_algorithm %s;", NameAt(HashNames, t.Phase1Hash, 1)),
                       FormatLine("        dh_group %d;", t.Phase1DHGroup), "        authentication_method pre_shared_key;",
                       "    }", "}", ""});
    // Writes one sainfo block per network pair, not per tunnel. "eth0=A,B" gives two blocks with
    // the same remoteid and the same phase 2 settings, which JoinPhases merges again.
    ForEachCheckedPair(*Root, t.SANetworks, [&](const std::string& local, const std::string& remote) {
      r.insert(r.end(),
               {FormatLine("sainfo address %s any address %s any {", local, remote), FormatLine("    remoteid %d;", p),
                FormatLine("    pfs_group %d;", t.PFSGroup), FormatLine("    lifetime time %d sec;", t.Phase2Lifetime),
                FormatLine("    encryption_algorithm %s;", NameAt(EncryptionNames, t.Phase2Encryption, 1)),
                FormatLine("    authentication_algorithm %s;", NameAt(AuthenticationNames, t.Phase2Authentication, 3)),
                "    compression_algorithm deflate;", "}", ""});
    });
  }
  RacoonConfFile->AssignLines(r);
}

void TLinuxConf_IPsec::GenerateScripts() {
  std::string wan = Root ? Root->NetworkPart().WanInterface : std::string();
  // The name goes into a quoted shell test. A refused one is written as an empty text, so a call
  // with a real interface name does not enter the body.
  if (!IsValidInterfaceName(wan)) {
    RefuseTunnelValue(IpsecLog, "WAN interface of the IPsec scripts", wan);
    wan.clear();
  }
  TLines up{"#!/bin/sh",
            "# This script is called with the following arguments:",
            "#    Arg  Name                          Example",
            "#    $1   WAN Interface name            ppp0",
            "#    $2   WAN IP                        12.34.56.78;",
            "",
            FormatLine("if [ \"$1\" = \"%s\" ]; then", wan)};
  // Copied while both scripts are still the same, so they share the header and the opening "if".
  // Everything added from here on stands inside it until the closing "fi".
  TLines down = up;
  up.push_back("    logger \"ipsec-ip-up: config for $1:$2\"");
  down.push_back("    logger \"ipsec-ip-down: config for $1:$2\"");
  if (const TIPsecL2tpBlocks* l2tp = Root ? Root->L2tpBlocks() : nullptr) {
    l2tp->AddIPsecUpLines(up);
    l2tp->AddIPsecDownLines(down);
  }
  for (const auto& item : Tunnels) {
    const TLinuxConf_IPsec_Item& t = *item;
    // Skipped without a log line, since GenerateFiles has already run GenerateRacoonConf, which
    // logs a refused peer.
    if (!t.Enabled || !IsValidIPv4(t.RemotePeer)) continue;
    const char* p = t.RemotePeer.c_str();
    ForEachCheckedPair(*Root, t.PolicyNetworks, [&](const std::string& local, const std::string& remote) {
      const char* n = local.c_str();
      const char* rk = remote.c_str();
      const std::string comment = FormatLine("    # IPsec policy for peer %s from local %s to remote %s", p, n, rk);
      // $2, the WAN address, is left for the shell to fill in when the script runs. For local A,
      // remote B and peer P the outgoing policy runs from A to B through "$2-P", the incoming one
      // from B to A through "P-$2".
      const std::string del_out = FormatLine(
          "    /bin/echo \"spddelete %s %s any -P out ipsec esp/tunnel/$2-%s/unique;\" | /usr/sbin/setkey -c", n, rk, p);
      const std::string del_in = FormatLine(
          "    /bin/echo \"spddelete %s %s any -P in ipsec esp/tunnel/%s-$2/unique;\" | /usr/sbin/setkey -c", rk, n, p);
      // The up script deletes before it adds, so running it again replaces the policies instead of
      // meeting its own earlier entries. The down script only deletes.
      for (TLines* script : {&up, &down}) script->insert(script->end(), {comment, del_out, del_in});
      up.push_back(FormatLine(
          "    /bin/echo \"spdadd %s %s any -P out ipsec esp/tunnel/$2-%s/unique;\" | /usr/sbin/setkey -c", n, rk, p));
      up.push_back(FormatLine(
          "    /bin/echo \"spdadd %s %s any -P in ipsec esp/tunnel/%s-$2/unique;\" | /usr/sbin/setkey -c", rk, n, p));
      up.push_back("");
      down.push_back("");
    });
  }
  up.push_back("fi");
  down.push_back("fi");
  IpUpFile->AssignLines(up);
  IpDownFile->AssignLines(down);
}

// -------------------------------------------------------------- reading

void TLinuxConf_IPsec::ExtractBlock(const TLines& lines, TLines& out, size_t& index) {
  // On return index stands on the closing line, and the caller's loop steps past it. For "remote P
  // {", "proposal {", "}", "}" the depth goes 1, 2, 1, 0 and the fourth line ends the block.
  // Braces are counted as plain characters, in comments and quotes too.
  out.clear();
  int depth = 0;
  for (; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    out.push_back(line);
    depth += static_cast<int>(std::count(line.begin(), line.end(), '{')) -
             static_cast<int>(std::count(line.begin(), line.end(), '}'));
    if (depth < 1) return;
  }
  if (index > 0) --index;  // an unclosed block ends at the last line
}

void TLinuxConf_IPsec::ReadFromFiles() {
  // The L2TP peers' blocks are not tunnels of their own.
  Tunnels.FreeItems();
  // Headings naming one of these are passed over in ReadRacoonConf; the L2TP peers join the list
  // only while that server uses IPsec.
  TLines excluded{"anonymous"};
  const TIPsecL2tpBlocks* l2tp = Root ? Root->L2tpBlocks() : nullptr;
  if (l2tp && l2tp->UsesIPsec()) l2tp->AddLacPeers(excluded);
  // Holds when racoon.conf has no log line.
  LogLevel = "info";

  std::vector<TLinuxConf_IPsec_Item> remotes;
  std::vector<TLinuxConf_IPsec_Item> sainfos;
  ReadRacoonConf(excluded, remotes, sainfos);
  JoinPhases(remotes, sainfos);
  ReadPresharedKeys();
  ReadPolicies();
  ReadAddRoutesForSelf(nullptr);
}

// The log level, and the phase 1 ("remote") and phase 2 ("sainfo") blocks
// of racoon.conf.
void TLinuxConf_IPsec::ReadRacoonConf(const TLines& excluded, std::vector<TLinuxConf_IPsec_Item>& remotes,
                                      std::vector<TLinuxConf_IPsec_Item>& sainfos) {
  const TLines& lines = RacoonConfFile->Lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = LowerText(TrimText(lines[i]));
    if (line.rfind("log ", 0) == 0) {
      TLines items;
      // The ";" goes first, so "log debug;" gives the level "debug" and not "debug;".
      SplitQuoted(ReplaceAll(line, ";", ""), items);
      if (items.size() > 1) SetLogLevel(items[1]);
    } else if (line.rfind("sainfo ", 0) == 0) {
      TLinuxConf_IPsec_Item& item = sainfos.emplace_back();
      TLines items;
      SplitQuoted(line, items);
      // The heading "sainfo address A any address B any {" has A at item 2 and B at item 5; a
      // shorter form has no networks to take from those places.
      if (items.size() <= 6) continue;
      ReadSainfoBlock(lines, i, items, item);
    } else if (line.rfind("remote ", 0) == 0) {
      TLinuxConf_IPsec_Item& item = remotes.emplace_back();
      // Detection counts as off until the block shows one of its directives.
      item.DPDEnabled = false;
      TLines items;
      SplitQuoted(line, items);
      // Whole addresses: a peer inside an LNS address is a tunnel of its own.
      if (items.size() <= 1 || std::find(excluded.begin(), excluded.end(), items[1]) != excluded.end()) continue;
      item.Enabled = true;
      // The id when the block names none. ReadSainfoBlock starts from 1 as well, so a file without
      // ids still joins its two phases.
      item.PhaseId = 1;
      item.RemotePeer = items[1];
      ReadRemoteBlock(lines, i, item);
    }
  }
}

// A phase 2 block: its networks from the heading's items, its settings
// from the block.
void TLinuxConf_IPsec::ReadSainfoBlock(const TLines& lines, size_t& index, const TLines& head,
                                       TLinuxConf_IPsec_Item& item) {
  // Undoes the translation made on writing: the file holds a network, the item an interface name.
  item.SALocal = Root ? Root->InterfaceOfNetwork(head[2]) : head[2];
  item.SARemote = head[5];
  item.PhaseId = 1;
  // An algorithm line without a known name leaves the item's index untouched, while a bad number
  // falls back to the default given here.
  ForEachBlockDirective(lines, index, [&](const std::string& text, const TLines& v, const std::string& upto) {
    if (text.rfind("remoteid", 0) == 0) item.PhaseId = NumberOr(v, 1, 1);
    if (text.rfind("pfs_group", 0) == 0)
      item.PFSGroup = static_cast<uint8_t>(NumberOr(v, 1, 5, 255));
    else if (text.rfind("lifetime", 0) == 0)
      item.Phase2Lifetime = NumberOr(v, 2, 120);
    else if (text.rfind("encryption_algorithm", 0) == 0)
      LastNameIn(EncryptionNames, upto, item.Phase2Encryption);
    else if (text.rfind("authentication_algorithm", 0) == 0)
      LastNameIn(AuthenticationNames, upto, item.Phase2Authentication);
  });
}

// A phase 1 block's settings; any dead peer detection setting enables it.
void TLinuxConf_IPsec::ReadRemoteBlock(const TLines& lines, size_t& index, TLinuxConf_IPsec_Item& item) {
  ForEachBlockDirective(lines, index, [&](const std::string& text, const TLines& v, const std::string& upto) {
    if (text.rfind("ph1id", 0) == 0) item.PhaseId = NumberOr(v, 1, 1);
    if (text.rfind("dh_group", 0) == 0) {
      // The limit of 255 makes the cast to one byte lossless: 300 gives the default 5, where a
      // bare cast would give 44.
      item.Phase1DHGroup = static_cast<uint8_t>(NumberOr(v, 1, 5, 255));
    } else if (text.rfind("lifetime", 0) == 0) {
      // In "lifetime time 3600 sec;" the number is item 2, behind the word "time"; the other
      // numeric directives have it at item 1.
      item.Phase1Lifetime = NumberOr(v, 2, 120);
    } else if (text.rfind("encryption_algorithm", 0) == 0) {
      LastNameIn(EncryptionNames, upto, item.Phase1Encryption);
    } else if (text.rfind("hash_algorithm", 0) == 0) {
      LastNameIn(HashNames, upto, item.Phase1Hash);
    } else if (text.rfind("dpd_delay", 0) == 0) {
      item.DPDEnabled = true;
      item.DPDDelay = static_cast<uint16_t>(NumberOr(v, 1, 60, 65535));
    } else if (text.rfind("dpd_retry", 0) == 0) {
      item.DPDEnabled = true;
      item.DPDRetry = static_cast<uint16_t>(NumberOr(v, 1, 5, 65535));
    } else if (text.rfind("dpd_maxfail", 0) == 0) {
      item.DPDEnabled = true;
      item.DPDMaxFail = static_cast<uint16_t>(NumberOr(v, 1, 5, 65535));
    }
  });
}

// A tunnel per phase 1 block, with the phase 2 settings and networks of
// the blocks of its phase id.
void TLinuxConf_IPsec::JoinPhases(std::vector<TLinuxConf_IPsec_Item>& remotes,
                                  const std::vector<TLinuxConf_IPsec_Item>& sainfos) {
  for (TLinuxConf_IPsec_Item& remote : remotes) {
    // An id of 0 passes NumberOr, so a block with "ph1id 0" is dropped here.
    if (remote.PhaseId <= 0) continue;
    remote.SANetworks.clear();
    for (const TLinuxConf_IPsec_Item& sainfo : sainfos) {
      if (sainfo.PhaseId != remote.PhaseId) continue;
      // Settings are overwritten and networks collected: with several matching blocks the last
      // one's algorithms, group and lifetime hold, while eth0 to A and eth0 to B add up to
      // "eth0=A,B". A remote without a matching block still becomes a tunnel, with no SA networks.
      remote.CopyPhase2(sainfo);
      AppendToValue(remote.SANetworks, sainfo.SALocal, sainfo.SARemote);
    }
    // The list takes a copy, so this has to follow the joining.
    Tunnels.AddCopy(remote);
  }
}

// Each enabled tunnel's key from psk.txt: the last line of its peer.
void TLinuxConf_IPsec::ReadPresharedKeys() {
  for (const auto& t : Tunnels) {
    if (!t->Enabled) continue;
    // A tunnel whose peer has no line ends up without a key rather than with an old one.
    t->PresharedKey.clear();
    for (const std::string& raw : PskFile->Lines) {
      // For an empty or all-blank line the search gives npos, and substr would throw; min turns
      // that into the line's length and so into an empty text.
      const std::string text = raw.substr(std::min(raw.size(), raw.find_first_not_of(" \t")));
      const size_t blank = text.find(' ');
      // Everything behind the first blank is the key, so blanks inside it are kept.
      if (blank != std::string::npos && text.substr(0, blank) == t->RemotePeer) t->PresharedKey = text.substr(blank + 1);
    }
  }
}

// Each enabled tunnel's policy networks from the outgoing "spdadd" lines
// of ipsec-ip-up: local network, remote network and peer.
void TLinuxConf_IPsec::ReadPolicies() {
  std::map<std::string, TLines> policies;  // peer: local=remote lines
  for (const std::string& raw : IpUpFile->Lines) {
    // The outgoing line is enough, as the incoming one holds the same pair mirrored. "spddelete"
    // lines do not match.
    if (raw.find("spdadd ") == std::string::npos || raw.find(" out ") == std::string::npos) continue;
    std::string local, remote, peer;
    int k = 0;
    for (const std::string& word : SplitBlanks(TrimText(raw))) {
      // Only words with a dot count, which passes over the command, "any" and the setkey path. In
      // a line written by GenerateScripts three remain: local network, remote network and the
      // esp/tunnel word with the peer.
      if (word.find('.') == std::string::npos) continue;
      if (IsValidIPv4Kind(word, IPv4KindAddress | IPv4KindAddressPrefix | IPv4KindNetworkPrefix)) {
        if (k == 0) local = Root ? Root->InterfaceOfNetwork(word) : word;
        if (k == 1) remote = word;
        if (k == 2) peer = word;
      } else if (k == 2) {
        // esp/tunnel/$2-<peer>/unique: the whole address between "-" and "/".
        for (const auto& t : Tunnels)
          if (word.find("-" + t->RemotePeer + "/") != std::string::npos) {
            peer = t->RemotePeer;
            break;
          }
      }
      ++k;
    }
    // Another number of dotted words, or a peer no tunnel has in its esp word, means the line is
    // ignored.
    if (k == 3 && !peer.empty()) policies[peer].push_back(local + "=" + remote);
  }
  for (const auto& t : Tunnels) {
    if (!t->Enabled) continue;
    // Indexing the map gives an empty list for a peer without lines. Tunnels with the same peer
    // all receive its pairs.
    for (const std::string& pair : policies[t->RemotePeer]) {
      const size_t eq = pair.find('=');
      AppendToValue(t->PolicyNetworks, pair.substr(0, eq), pair.substr(eq + 1));
    }
  }
}

void TLinuxConf_IPsec::ReadAddRoutesForSelf(const TLines* lines) {
  // Without lines of its own the call falls back to the root's; ReadFromFiles uses it that way.
  if (!lines && Root) lines = &Root->ZupConfLines();
  if (!lines) return;
  for (int i = 0; i < Tunnels.Count(); ++i) {
    TLinuxConf_IPsec_Item& t = *Tunnels.GetItem(i);
    // The key counts from 0, unlike ph1id: the third tunnel reads "IPsec.2.AddRoutesForSelf". The
    // list must therefore be complete and in its final order before this runs.
    if (t.Enabled) t.AddRoutesForSelf = ZupFlagValue(ValueOfName(*lines, FormatLine("IPsec.%d.AddRoutesForSelf", i)));
  }
}

void TLinuxConf_IPsec::ListTunnelInterfaces(TLines& list) const {
  for (int i = 0; i < Tunnels.Count(); ++i) {
    const TLinuxConf_IPsec_Item& t = *Tunnels.GetItem(i);
    if (!t.Enabled) continue;
    // One name per policy entry, such as "ipsec0:eth0"; a tunnel without policies adds none.
    // FindTunnelByInterface and StripTunnelPrefix take these names apart again.
    for (const std::string& entry : t.PolicyNetworks) list.push_back(FormatLine("ipsec%d:%s", i, NameOfLine(entry)));
  }
}

TLinuxConf_IPsec_Item* TLinuxConf_IPsec::FindTunnelByInterface(std::string_view name) const {
  if (name.substr(0, 5) != "ipsec") return nullptr;
  const std::string_view rest = name.substr(5);
  // Without a colon the whole rest is the number, so "ipsec2" and "ipsec2:eth0" both give the item
  // at index 2.
  const std::string_view number = rest.substr(0, rest.find(':'));
  // Keeps stoi from throwing on a name such as "ipsecX"; a number beyond the list gives null from
  // GetItem.
  if (!IsIntTextInRange(number, 0, INT32_MAX)) return nullptr;
  return Tunnels.GetItem(std::stoi(std::string(number)));
}

std::string TLinuxConf_IPsec::StripTunnelPrefix(std::string_view name) {
  if (name.substr(0, 5) != "ipsec") return std::string(name);
  // Cuts at the first colon only, so "ipsec2:eth0:1" gives "eth0:1". A name without the prefix or
  // without a colon comes back unchanged.
  const size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

void TLinuxConf_IPsec::AddSelfRoutes(std::string_view interface, TLines& list) const {
  if (!Root) return;
  // A network may stand in both the SA and the policy list, so the lines are gathered here first
  // and repeats dropped. Lines already in the caller's list are not compared.
  TLines collected;
  for (const auto& t : Tunnels) {
    if (!t->AddRoutesForSelf) continue;
    for (const TLines* networks : {&t->SANetworks, &t->PolicyNetworks}) {
      for (const std::string& entry : *networks) {
        const std::string local = NameOfLine(entry);
        // The base name decides whether the entry belongs to this interface, but the address below
        // is looked up with the full local name.
        if (TLinuxConfRoot::BaseInterfaceName(local) != interface) continue;
        const std::string address = Root->InterfaceAddress(local);
        // An interface without a usable address gives no route, and no log line either.
        if (!IsValidIPv4(address)) continue;
        const size_t eq = entry.find('=');
        for (const std::string& remote : SplitCommaList(eq == std::string::npos ? std::string() : entry.substr(eq + 1))) {
          if (!IsValidIPv4Kind(remote, IPv4KindNetworkPrefix)) {
            RefuseTunnelValue(IpsecLog, "IPsec remote network of a route for self", remote);
            continue;
          }
          // The src address makes the device's own packets leave with its address on the local
          // interface, so that they can match a policy that selects by the local network.
          const std::string line = FormatLine("ip route add to %s via %s src %s", remote, address, address);
          if (std::find(collected.begin(), collected.end(), line) == collected.end()) collected.push_back(line);
        }
      }
    }
  }
  list.insert(list.end(), collected.begin(), collected.end());
}

}  // namespace setup
