// The carried templates checked by the tools that will run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "platform/file_io.h"
#include "setup/linux_config/linux_conf.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Loads the templates carried by TLinuxConfGeneral and puts them to the programs that read them,
// or checks their lines directly. SaveTemplate writes a template into a temporary folder and
// returns its path for the shells, shellcheck and dnsmasq; the openvpn test writes its own changed
// copy. Template returns the bare lines for the structural tests, and Directives strips them to
// what a daemon would read. The parameterized suites take a template key and the properties
// expected of it from a table. No state is shared between tests. The tools must be installed,
// because a program that cannot be started fails its test just as a bad template does.
std::string SaveTemplate(const testing_support::TempDir& dir, int model, const char* key) {
  TLinuxConfGeneral general;
  // Key and model together make the file name, for example "S40NETWORK_2", so the models of one
  // key can be saved in the same folder without overwriting each other.
  TLinuxConfFile file(std::string(key) + "_" + std::to_string(model), key);
  general.LoadTemplateLines(key, file.Lines, model);
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
  // in a function that returns a string.
  EXPECT_FALSE(file.Lines.empty()) << key;
  EXPECT_TRUE(file.SaveToRoot(dir.path()));
  return (dir / file.Path).string();
}

TEST(CarriedTemplates, ShellScriptsPassDashBashAndShellcheck) {
  testing_support::TempDir dir;
  // The number is the model handed to LoadTemplateLines. A key is listed again for each model
  // whose text is to be checked, as S40NETWORK is for 0 to 3.
  const std::pair<int, const char*> scripts[] = {{0, "S39IPTABLES"}, {3, "S39IPTABLES"}, {0, "S39IPTABLES_OFF"},
                                                 {0, "S40NETWORK"},  {1, "S40NETWORK"},  {2, "S40NETWORK"},
                                                 {3, "S40NETWORK"},  {0, "NETWORKETHX"}};
  for (const auto& [model, key] : scripts) {
    const std::string path = SaveTemplate(dir, model, key);
    // The blank at the end of each command separates it from the quoted path. Output is thrown
    // away, so a failure tells tool, key and model; run the tool by hand on the template to see
    // its complaint.
    for (const std::string check : {"dash -n ", "bash -n ", "shellcheck -s sh "})
      EXPECT_EQ(std::system((check + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << check << key << model;
  }
}

TEST(CarriedTemplates, DnsmasqAcceptsEveryFamilysConfiguration) {
  testing_support::TempDir dir;
  for (int model : {0, 1, 2, 3}) {
    const std::string path = SaveTemplate(dir, model, "DNSCONF");
    // With --test dnsmasq only checks the syntax of the file and exits, so no server is started
    // and no port is taken.
    EXPECT_EQ(std::system(("dnsmasq --test --conf-file='" + path + "' >/dev/null 2>&1").c_str()), 0) << model;
  }
}

TEST(CarriedTemplates, ChatScriptsHaveTheBlocksWhereTheGeneratorLooks) {
  for (int model : {0, 1, 3}) {
    TLinuxConfGeneral general;
    TLines lines;
    general.LoadTemplateLines("SIM1CHAT", lines, model);
    // Both indexes start at 0, which therefore also stands for "not found". The loop has no break,
    // so the last matching line wins.
    size_t pin = 0, qos = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("cpin=0000") != std::string::npos) pin = i;
      if (lines[i].find("at+cgqmin=") != std::string::npos) qos = i;
    }
    // Must stop the test here: with pin at 0 the next line's pin - 1 would wrap around to the
    // largest size_t and read far outside the vector.
    ASSERT_GT(pin, 0u);
    EXPECT_EQ(lines[pin - 1].front(), '#');
    EXPECT_EQ(lines[qos - 1].front(), '#');
    // Offsets count from the at+cgqmin line. The QoS block runs from the comment at qos - 1 to the
    // empty OK at qos + 4, six lines in all, and qos + 5 is the first line that must survive when
    // the block is taken out.
    EXPECT_NE(lines[qos + 3].find("at+cgeqreq="), std::string::npos);
    EXPECT_EQ(lines[qos + 4], "OK \"\"");  // the last OK of the block
    EXPECT_NE(lines[qos + 5].find("at+cgatt=1"), std::string::npos);
    EXPECT_EQ(TLinuxConf::ChatAPN(lines), "internet");
    EXPECT_EQ(TLinuxConf::ChatPIN(lines), "0000");
    EXPECT_EQ(TLinuxConf::ChatNetworkMode(lines), 25);
  }
  TLinuxConfGeneral general;
  TLines vuz;
  general.LoadTemplateLines("VUZ53SIM1CHAT", vuz, 0);
  // This template carries a PIN but no QoS block, so the offset checks of the loop above cannot be
  // applied to it.
  EXPECT_FALSE(TLinuxConf::ChatHasQoS(vuz));
  EXPECT_EQ(TLinuxConf::ChatPIN(vuz), "0000");
}

TLines Template(const char* key, int model) {
  TLinuxConfGeneral general;
  TLines lines;
  general.LoadTemplateLines(key, lines, model);
  return lines;
}

// The active lines: what the daemon reads, without comments and blanks.
TLines Directives(const TLines& lines) {
  TLines out;
  for (const std::string& line : lines) {
    // npos means an empty line or one of blanks and tabs, and has to be tested before line[first]
    // is read. Lines are kept with their indentation, so a caller that looks at the first
    // character must trim them itself.
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') out.push_back(line);
  }
  return out;
}

// The tunnel templates' families: QBK carries every key, the OpenVPN
// client also has a QB4 and a Lyv-A copy without the TLS time-out; every
// other model falls back to the QBK copy.
struct TunnelTemplateCase {
  const char* key;
  // True when models 1, 3 and 4 must differ from model 0; false when models 0 to 8 must all give
  // the same lines.
  bool own_qb4_and_lyva;
};

class TunnelTemplateFamilies : public testing::TestWithParam<TunnelTemplateCase> {};

// Model 0 is the yardstick for models 0 to 8. For VPNCLIENTCONF model 4 must differ from it and
// model 5 must equal it; for IPSECTOOLSCONF both must equal it.
TEST_P(TunnelTemplateFamilies, EveryModelGetsItsFamilysCopyOrTheQbkOne) {
  const TunnelTemplateCase& c = GetParam();
  const TLines qbk = Template(c.key, 0);
  // Without this a key that loads nothing would pass, since empty lines equal empty lines for
  // every model.
  ASSERT_FALSE(Directives(qbk).empty()) << c.key;
  for (int model = 0; model <= 8; ++model) {
    const bool own = c.own_qb4_and_lyva && (model == 1 || model == 3 || model == 4);
    const TLines lines = Template(c.key, model);
    if (own) {
      // Only the difference from model 0 is checked, not whether the copies of models 1, 3 and 4
      // differ among themselves.
      EXPECT_NE(lines, qbk) << c.key << " model " << model;
      EXPECT_FALSE(Directives(lines).empty()) << c.key << " model " << model;
    } else {
      EXPECT_EQ(lines, qbk) << c.key << " model " << model;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, TunnelTemplateFamilies,
                         testing::Values(TunnelTemplateCase{"VPNCLIENTCONF", true},
                                         TunnelTemplateCase{"IPSECTOOLSCONF", false},
                                         TunnelTemplateCase{"RACOONCONF_LAC", false},
                                         TunnelTemplateCase{"RACOONCONF_LNS", false},
                                         TunnelTemplateCase{"RACOONCONF_SAINFO", false},
                                         TunnelTemplateCase{"XL2TPDLACCONF", false},
                                         TunnelTemplateCase{"XL2TPDLNSCONF", false},
                                         TunnelTemplateCase{"PPPLACOPTIONS", false},
                                         TunnelTemplateCase{"PPPLNSOPTIONS", false}));

// openvpn parses the whole configuration before it touches a key file, so a
// run that stops at the first key file has accepted every directive. The
// device paths are moved into a scratch folder so the run writes nothing
// outside it and never reaches the network.
TEST(CarriedTemplates, OpenvpnAcceptsEveryFamilysClientConfiguration) {
  for (int model : {0, 1, 3}) {
    testing_support::TempDir dir;
    const std::string scratch = dir.path().string() + "/";
    std::string text;
    for (const std::string& line : Template("VPNCLIENTCONF", model)) {
      // Both device folders collapse into the one scratch folder: /etc/openvpn/tun0/t.key becomes
      // tun0/t.key under it. That file is never created, and this is what ends the run at the key.
      std::string moved = std::regex_replace(line, std::regex("/var/log/|/etc/openvpn/"), scratch);
      text += moved + "\n";
    }
    ASSERT_TRUE(platform::Write_File_Atomically(dir / "client.conf", text));
    // --dev null comes after --config and so overrides the template's device, which keeps openvpn
    // from opening a tunnel. The time limit ends a run that does not stop by itself.
    const std::string command = "timeout 20 openvpn --config '" + scratch + "client.conf' --dev null >'" + scratch +
                                "out.txt' 2>&1";
    // The exit status is ignored on purpose: the run is meant to fail at the absent key file, and
    // only its messages tell why it stopped.
    std::system(command.c_str());
    // A log directive sends messages to a file instead of the console, so both places are read and
    // joined. Either may be absent, which counts as empty text.
    const std::string output =
        platform::Read_File(dir / "out.txt").value_or("") + platform::Read_File(dir / "openvpn.tun0.log").value_or("");
    EXPECT_EQ(output.find("Options error"), std::string::npos) << model << "\n" << output;
    // The check above would also pass on empty output. This one proves that openvpn got through
    // the options and reached the key file.
    EXPECT_NE(output.find("Cannot pre-load keyfile (" + scratch + "tun0/t.key)"), std::string::npos)
        << model << "\n" << output;
  }
}

TEST(CarriedTemplates, OpenvpnClientNamesEveryTunnelFileAfterTun0) {
  for (int model : {0, 1, 3}) {
    const TLines lines = Directives(Template("VPNCLIENTCONF", model));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dev tun0"), lines.end()) << model;
    // A slash is taken as the mark of a path. Directives without one, such as a port or a cipher,
    // are not held to the tunnel name.
    for (const std::string& line : lines)
      if (line.find('/') != std::string::npos) {
        EXPECT_NE(line.find("tun0"), std::string::npos) << line;
      }
    const bool qbk = model == 0;
    // Presence is compared with a bool, so the line is required for model 0 and forbidden for
    // models 1 and 3.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "tls-timeout 20") != lines.end(), qbk) << model;
  }
}

TEST(CarriedTemplates, IpsecToolsTemplateIsTheFourLineSetkeyScript) {
  // Compares the raw lines, not Directives, because the interpreter line starts with "#" and would
  // be dropped along with the blank second line.
  EXPECT_EQ(Template("IPSECTOOLSCONF", 0), (TLines{"#!/usr/sbin/setkey -f", "", "flush;", "spdflush;"}));
}

// The L2TP daemon sections: a header line the generator replaces, then
// name=value lines whose names the generator sets.
struct L2tpSectionCase {
  const char* key;
  const char* header;
  // Names are compared up to the first "=", so they may hold a blank inside, as "local ip" does.
  std::vector<std::string> names_set_by_generator;
};

class L2tpSectionTemplates : public testing::TestWithParam<L2tpSectionCase> {};

TEST_P(L2tpSectionTemplates, HeaderThenNameValueLinesWithTheGeneratedNames) {
  const L2tpSectionCase& c = GetParam();
  const TLines lines = Template(c.key, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), c.header);
  std::vector<std::string> names;
  // Starts at 1 to pass over the header. From there on a blank line or a comment without "=" fails
  // the test, and so does a line that starts with "=".
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    ASSERT_NE(eq, std::string::npos) << lines[i];
    ASSERT_GT(eq, 0u) << lines[i];
    names.push_back(lines[i].substr(0, eq));
  }
  // Exactly one occurrence is asked for, so a doubled name fails like an absent one. A blank
  // before "=" would become part of the name and give a count of 0.
  for (const std::string& name : c.names_set_by_generator)
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << c.key << " " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Sections, L2tpSectionTemplates,
    testing::Values(L2tpSectionCase{"XL2TPDLACCONF", "[lac Remote_Hostname_Username]", {"lns", "hostname", "name", "pppoptfile"}},
                    L2tpSectionCase{"XL2TPDLNSCONF", "[lns default]", {"local ip", "ip range", "pppoptfile"}}));

// racoon blocks: braces balance, every statement inside ends with ";", and
// the LAC block names its peer only through the placeholder.
struct RacoonBlockCase {
  const char* key;
  const char* opening;
  // Occurrences in the whole block, the opening line included: of the 2 in RACOONCONF_LAC one
  // stands in "remote LNS-AADRESS {".
  int placeholders;
};

class RacoonBlockTemplates : public testing::TestWithParam<RacoonBlockCase> {};

TEST_P(RacoonBlockTemplates, BalancedBlockOfStatements) {
  const RacoonBlockCase& c = GetParam();
  const TLines lines = Directives(Template(c.key, 0));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), c.opening);
  int depth = 0, placeholders = 0;
  for (const std::string& line : lines) {
    // Cannot fail to find a character, because Directives kept only lines that have one. Only the
    // front is trimmed, so a blank after ";" fails the check below.
    const std::string trimmed = line.substr(line.find_first_not_of(" \t"));
    if (trimmed.back() == '{')
      ++depth;
    else if (trimmed == "}")
      --depth;
    else
      EXPECT_EQ(trimmed.back(), ';') << line;
    // Checked after every line, since a "}" that comes before its "{" would still leave a total
    // depth of 0 at the end.
    EXPECT_GE(depth, 0) << line;
    // The search goes on one character after each hit, so several placeholders on one line are all
    // counted.
    for (size_t at = line.find("LNS-AADRESS"); at != std::string::npos; at = line.find("LNS-AADRESS", at + 1))
      ++placeholders;
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(lines.back(), "}");
  EXPECT_EQ(placeholders, c.placeholders);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RacoonBlockTemplates,
                         testing::Values(RacoonBlockCase{"RACOONCONF_LAC", "remote LNS-AADRESS {", 2},
                                         RacoonBlockCase{"RACOONCONF_LNS", "remote anonymous {", 0},
                                         RacoonBlockCase{"RACOONCONF_SAINFO", "sainfo anonymous {", 0}));

// pppd option files: one option per line, its name a word, the link named
// by ipparam last as the connect scripts expect it.
struct PppOptionsCase {
  const char* key;
  const char* ipparam;
};

class PppOptionTemplates : public testing::TestWithParam<PppOptionsCase> {};

TEST_P(PppOptionTemplates, OneOptionPerLineEndingWithIpparam) {
  const PppOptionsCase& c = GetParam();
  const TLines lines = Directives(Template(c.key, 0));
  ASSERT_FALSE(lines.empty());
  // An optional minus, a lower-case name and at most one argument without blanks. regex_match has
  // to cover the whole line: ipparam "LAC" passes, while an indented line or a second argument
  // does not.
  const std::regex option("-?[a-z][a-z0-9-]*( [^ ]+)?");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, option)) << line;
  // The double quotes are part of the template text, so the expected line is ipparam "LAC" with
  // its quotes.
  EXPECT_EQ(lines.back(), std::string("ipparam \"") + c.ipparam + "\"");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "noauth"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hide-password"), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Files, PppOptionTemplates,
                         testing::Values(PppOptionsCase{"PPPLACOPTIONS", "LAC"}, PppOptionsCase{"PPPLNSOPTIONS", "LNS"}));

}  // namespace
}  // namespace setup
