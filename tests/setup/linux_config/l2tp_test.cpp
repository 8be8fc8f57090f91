// L2TP: xl2tpd.conf, chap-secrets, dialer.conf, the pppd options and the
// ppp up and down scripts written byte for byte and read back; the values
// that would break a file or reach the root scripts are left out.

#include "setup/linux_config/l2tp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "setup/linux_config/ipsec.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"
#include "tunnel_test_support.h"

namespace setup {
namespace {

using testing_tunnels::CapturedLog;
using testing_tunnels::ExpectScriptPassesShells;
using testing_tunnels::FileMode;

// Expected script texts are built as Header plus the body, so this has to match the generated
// lines down to the column spacing. It ends with an empty line, which is why the bodies in the
// tests start directly with their first command or if.
const std::string Header =
    "#!/bin/sh\n"
    "#    $1   Interface name                ppp0\n"
    "#    $2   The tty                       ttyS1\n"
    "#    $3   The link speed                38400\n"
    "#    $4   Local IP number               12.34.56.78\n"
    "#    $5   Peer  IP number               12.34.56.99\n"
    "#    $6   Optional \"ipparam\" value      foo\n"
    "\n";

// Members are destroyed in reverse order, so setup_ must stay declared before conf_, which is
// built with a pointer to it. l2tp_ is only borrowed from conf_, which owns the object.
class L2tp : public testing::Test {
 protected:
  L2tp() {
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
    l2tp_ = conf_->L2TP.get();
    // In manual mode the ppp scripts get no iptables lines, which keeps the exact script texts in
    // these tests short. The firewall test switches to automatic itself.
    conf_->FirewallFile->SetMode(FileModeManual);
  }

  // Adds a LAC whose host name, password and key are the same in every call, so two LACs differ
  // only in unit, address, routes and name. An empty name makes the section name come from the
  // unit, as in lns101 for unit 101.
  TLinuxConf_L2TP_LAC& AddLac(int unit, const char* lns, const char* routes = "", const char* name = "") {
    auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(&setup_);
    lac->Unit = unit;
    lac->LNSAddress = lns;
    lac->HostName = "gw1";
    lac->Password = "lac secret";
    lac->Routes = routes;
    lac->Name = name;
    lac->PresharedKey = "lackey";
    // Taken before the move, because lac is null afterwards. The object itself stays on the heap,
    // so the reference remains good while the list keeps the LAC.
    TLinuxConf_L2TP_LAC& ref = *lac;
    l2tp_->LACs.AddLAC("", std::move(lac));
    return ref;
  }
  void EnableLns() {
    TLinuxConf_L2TP_LNS& lns = *l2tp_->LNS;
    lns.Enabled = true;
    lns.LocalIP = "10.9.0.1";
    lns.IPRange = "10.9.0.10-10.9.0.20";
    lns.PresharedKey = "lnskey";
  }
  // Compares the text as it is saved under the temporary directory, not the Lines in memory, so
  // line ends and the closing newline are checked as well.
  std::string Saved(const TLinuxConfFile& file) { return testing_tunnels::SavedText(file, dir_); }
  bool Logged(std::string_view text) const { return log_.Has(text); }

  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  TLinuxConf_L2TP* l2tp_ = nullptr;
  testing_support::TempDir dir_;
  CapturedLog log_;
};

TEST_F(L2tp, LnsOnlyWithoutIpsec) {
  EnableLns();
  l2tp_->GenerateFiles();  // no configuration with ports behind it: no server ports
  // The access control line belongs to an enabled LNS: the tests that have only a LAC, or neither,
  // expect a [global] section without it.
  EXPECT_EQ(Saved(*l2tp_->XL2tpdConfFile),
            "[global]\nport = 1701\nauth file = /etc/l2tp/l2tp-secrets\naccess control = no\n\n"
            "[lns default]\nexclusive=no\nlocal ip=10.9.0.1\nassign ip=yes\nip range=10.9.0.10-10.9.0.20\n"
            "refuse pap=yes\nrequire chap=yes\ntunnel rws=256\nchallenge=no\nppp debug=no\n"
            "pppoptfile=/etc/l2tp/pppx_options\n");
  // dialer.conf holds one line for each LAC, so an LNS alone leaves it empty.
  EXPECT_TRUE(l2tp_->DialerConfFile->Lines.empty());
  TLinuxConfGeneral general;
  TLines options;
  // The expected options come from the template itself, so editing the template does not break
  // this test, but losing, adding or reordering a line while generating does.
  general.LoadTemplateLines("PPPLNSOPTIONS", options, 5);
  EXPECT_EQ(l2tp_->LNS->OptionsFile->Lines, options);
  EXPECT_EQ(l2tp_->LNS->OptionsPath, "/etc/l2tp/pppx_options");
  // Scripts: header and the general logger, no if.
  EXPECT_EQ(Saved(*l2tp_->IpUpFile), Header + "    logger \"L2TP LAC | LNS up:$1,$2,$3,$4,$5,$6\"\n");
  EXPECT_EQ(Saved(*l2tp_->IpDownFile), Header + "    logger \"L2TP LAC | LNS down:$1,$2,$3,$4,$5,$6\"\n");
}

TEST_F(L2tp, IpsecFlagWithoutLnsOrLacIsNoIpsec) {
  // The flag is only a request. UsesIPsec also needs an enabled LNS or a LAC, since without either
  // there is no peer to protect.
  l2tp_->SetUseIPsec(true);
  EXPECT_FALSE(l2tp_->UsesIPsec());
  l2tp_->GenerateFilesWith("");
  EXPECT_EQ(Saved(*l2tp_->XL2tpdConfFile), "[global]\nport = 1701\nauth file = /etc/l2tp/l2tp-secrets\n\n");
  // Only the fixed opening of racoon.conf is left, three lines counting the empty one, with no
  // remote or sainfo block and no keys.
  EXPECT_EQ(conf_->IPsec->RacoonConfFile->Lines, (TLines{"log info;", "path pre_shared_key \"/etc/racoon/psk.txt\";", ""}));
  EXPECT_TRUE(conf_->IPsec->PskFile->Lines.empty());
}

TEST_F(L2tp, OneLacUnit101WithAndWithoutIpsec) {
  AddLac(101, "10.0.0.11");
  l2tp_->GenerateFilesWith("");
  // With no name given, unit 101 supplies both the section name lns101 and the options path
  // ppp101_options, while name= repeats the host name.
  EXPECT_EQ(Saved(*l2tp_->XL2tpdConfFile),
            "[global]\nport = 1701\nauth file = /etc/l2tp/l2tp-secrets\n\n"
            "[lac lns101]\nlns=10.0.0.11\nhostname=gw1\nname=gw1\nrequire authentication=no\nrefuse pap=yes\n"
            "require chap=yes\ntunnel rws=256\nflow bit=yes\nchallenge=no\nhidden bit=no\nredial=yes\n"
            "redial timeout=10\nmax redials=5\nppp debug=no\npppoptfile=/etc/l2tp/ppp101_options\n");
  // The fields are client, server, secret and address. The secret contains a blank, so without its
  // quotes it would be read as two fields.
  EXPECT_EQ(Saved(*l2tp_->ChapSecretsFile), "gw1 * \"lac secret\" 10.0.0.11\n");
  EXPECT_EQ(Saved(*l2tp_->DialerConfFile), "ppp101 lns101\n");
  ASSERT_EQ(l2tp_->GeneratedLACs.Count(), 1);
  const TLinuxConf_L2TP_LAC& generated = *l2tp_->GeneratedLACs.GetLAC(0);
  // The same options file is known by two spellings: the key is the absolute path on the device,
  // and Path is relative with backslashes.
  EXPECT_EQ(l2tp_->GeneratedLACs.GetKey(0), "/etc/l2tp/ppp101_options");
  EXPECT_EQ(generated.OptionsFile->Path, "etc\\l2tp\\ppp101_options");
  const TLines& options = generated.OptionsFile->Lines;
  // The template already carries a unit line, so the LAC's unit has to replace it. Adding one
  // instead would give a count of two.
  EXPECT_EQ(std::count(options.begin(), options.end(), "unit 101"), 1);
  TLines list;
  conf_->ListAllInterfaces(list);
  EXPECT_NE(std::find(list.begin(), list.end(), "ppp101"), list.end());

  // Generating again on the same object also shows that the files are rebuilt and not appended to:
  // dialer.conf must still have exactly one line.
  l2tp_->SetUseIPsec(true);
  l2tp_->GenerateFilesWith("");
  // With IPsec on, the dialer line gains the LNS address as a third field.
  EXPECT_EQ(Saved(*l2tp_->DialerConfFile), "ppp101 lns101 10.0.0.11\n");
  // Index 3 follows [global], port and auth file at 0 to 2, so the saref line closes the global
  // section.
  EXPECT_EQ(l2tp_->XL2tpdConfFile->Lines[3], "ipsec saref = yes");
  EXPECT_EQ(conf_->IPsec->PskFile->Lines, (TLines{"10.0.0.11 lackey"}));
  const TLines& racoon = conf_->IPsec->RacoonConfFile->Lines;
  // The opening of racoon.conf takes indexes 0 to 2, as the test without LNS or LAC expects, so
  // the LAC's part begins at 3 with an empty line and its remote block at 4.
  EXPECT_EQ(racoon[3], "");
  EXPECT_EQ(racoon[4], "remote 10.0.0.11 {");
  EXPECT_EQ(racoon[7], "\tpeers_identifier address 10.0.0.11;");
  EXPECT_NE(std::find(racoon.begin(), racoon.end(), "sainfo anonymous {"), racoon.end());
  const std::string up = Saved(*conf_->IPsec->IpUpFile);
  // Here $2 is the local address: it is the source of the outgoing policy and the destination of
  // the incoming one. The deletes come before the adds because setkey refuses to add a policy that
  // already exists, for instance when the link comes up again without a clean down.
  EXPECT_NE(up.find("    # LAC 101\n"
                    "    /bin/echo \"deleteall $2 10.0.0.11 esp\" | /usr/sbin/setkey -c\n"
                    "    /bin/echo \"deleteall 10.0.0.11 $2 esp\" | /usr/sbin/setkey -c\n"
                    "    /bin/echo \"spddelete $2/32 10.0.0.11/32 udp -P out ipsec esp/transport//require;\" | /usr/sbin/setkey -c\n"
                    "    /bin/echo \"spddelete 10.0.0.11/32 $2/32 udp -P in ipsec esp/transport//require;\" | /usr/sbin/setkey -c\n"
                    "    /bin/echo \"spdadd $2/32 10.0.0.11/32 udp -P out ipsec esp/transport//require;\" | /usr/sbin/setkey -c\n"
                    "    /bin/echo \"spdadd 10.0.0.11/32 $2/32 udp -P in ipsec esp/transport//require;\" | /usr/sbin/setkey -c\n"
                    "\n"),
            std::string::npos)
      << up;
  // The down script removes the policies but must not add one, or traffic to the LNS would still
  // require IPsec after the link has gone.
  const std::string down = Saved(*conf_->IPsec->IpDownFile);
  EXPECT_EQ(down.find("spdadd"), std::string::npos);
  EXPECT_NE(down.find("spddelete 10.0.0.11/32 $2/32"), std::string::npos);
}

TEST_F(L2tp, TwoLacsAndAUserWithAFixedAddressChainTheConditions) {
  AddLac(101, "10.0.0.11", "10.20.0.0/16, 10.30.0.0/16");
  AddLac(102, "10.0.0.12", "", "office");
  EnableLns();
  // anna has a fixed address and so gets a branch of her own in the scripts. bert has *, which
  // gives nothing to compare $5 with, so his connections end in the else branch.
  l2tp_->LNS->Users = {"anna * \"pw\" 10.9.0.50", "bert * \"pw\" *"};
  l2tp_->LNS->UserRoutes = {"10.9.0.50=192.168.50.0/24"};
  l2tp_->GenerateFilesWith("");
  // A LAC is recognised by its interface in $1, because its unit fixes the name. An LNS user can
  // arrive on any ppp interface and is recognised by the peer address in $5. The first condition
  // opens with if and later ones with elif, and the comma list of routes becomes one ip route line
  // each, with the blank after the comma dropped.
  EXPECT_EQ(Saved(*l2tp_->IpUpFile),
            Header +
                "if [ \"$1\" = \"ppp101\" ]; then\n"
                "    logger \"L2TP LAC up: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "    /sbin/ip route add 10.20.0.0/16 via $5\n"
                "    /sbin/ip route add 10.30.0.0/16 via $5\n"
                "elif [ \"$1\" = \"ppp102\" ]; then\n"
                "    logger \"L2TP LAC up: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "elif [ \"$5\" = \"10.9.0.50\" ]; then\n"
                "    logger \"L2TP LNS up: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "    /sbin/ip route add 192.168.50.0/24 via $5\n"
                "else\n"
                "    logger \"L2TP LAC | LNS up:$1,$2,$3,$4,$5,$6\"\n"
                "fi\n");
  EXPECT_EQ(Saved(*l2tp_->IpDownFile),
            Header +
                "if [ \"$1\" = \"ppp101\" ]; then\n"
                "    logger \"L2TP LAC down: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "    /bin/echo \"d lns101\" > /etc/l2tp/l2tp-control\n"
                "    /bin/echo \"d lns101\" > /etc/l2tp/l2tp-control\n"
                "elif [ \"$1\" = \"ppp102\" ]; then\n"
                "    logger \"L2TP LAC down: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "elif [ \"$5\" = \"10.9.0.50\" ]; then\n"
                "    logger \"L2TP LNS down: if = $1,Local IP = $4,Peer IP = $5\"\n"
                "else\n"
                "    logger \"L2TP LAC | LNS down:$1,$2,$3,$4,$5,$6\"\n"
                "fi\n");
  // User lines come first, then one line per LAC. Both LACs share the client name gw1, so only the
  // address field tells their entries apart.
  EXPECT_EQ(Saved(*l2tp_->ChapSecretsFile),
            "anna * \"pw\" 10.9.0.50\nbert * \"pw\" *\ngw1 * \"lac secret\" 10.0.0.11\ngw1 * \"lac secret\" 10.0.0.12\n");
  // A LAC with a name is dialled by it: unit 102 appears as office, not lns102.
  EXPECT_EQ(Saved(*l2tp_->DialerConfFile), "ppp101 lns101\nppp102 office\n");
  TLines list;
  conf_->ListAllInterfaces(list);
  // A user with a fixed address can be chosen as an interface under the placeholder pppX(name),
  // since the real ppp number is not known beforehand. bert has no fixed address and is not
  // listed.
  EXPECT_NE(std::find(list.begin(), list.end(), "pppX(anna)"), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), "pppX(bert)"), list.end());
  for (const TLinuxConfFile* file : {l2tp_->IpUpFile, l2tp_->IpDownFile}) ExpectScriptPassesShells(*file, dir_);
}

TEST_F(L2tp, FirewallLinesOnlyWithTheAutomaticFirewall) {
  EnableLns();
  l2tp_->LNS->Users = {"anna * \"pw\" 10.9.0.50"};
  // Being a management interface is what brings the SSH rule for anna. eth0 is listed too, to show
  // that it adds nothing to the ppp scripts.
  conf_->Network->ManagementInterfaces = {"pppX(anna)", "eth0"};
  const std::string ports = "pppX(anna);5;;2404;IEC104;\r\neth0;5;;502;Modbus;\r\n";
  // The same ports are generated first in manual mode, so the iptables lines found later can only
  // come from the change of mode.
  l2tp_->GenerateFilesWith(ports);
  EXPECT_EQ(Saved(*l2tp_->IpUpFile).find("iptables"), std::string::npos);
  conf_->FirewallFile->SetMode(FileModeAutomatic);
  l2tp_->GenerateFilesWith(ports);
  const TLines& up = l2tp_->IpUpFile->Lines;
  const TLines& down = l2tp_->IpDownFile->Lines;
  // %s takes A for the up script and D for the down script. iptables deletes a rule by its full
  // specification, so both lines must agree in everything else, or the rule would outlive the
  // connection.
  const std::string ssh = "    /usr/sbin/iptables -t filter -%s INPUT -i $1 -s $5 -p tcp --dport 22 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT";
  const std::string iec = "    /usr/sbin/iptables -t filter -%s INPUT -i $1 -s $5 -p tcp --dport 2404 --sport 1024:65535 -m conntrack --ctstate NEW -j ACCEPT";
  const auto has = [](const TLines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has(up, "    # Allow services for L2TP LNS($1) - SSH"));
  EXPECT_TRUE(has(up, FormatLine(ssh.c_str(), "A")));
  EXPECT_TRUE(has(down, FormatLine(ssh.c_str(), "D")));
  EXPECT_TRUE(has(up, FormatLine(iec.c_str(), "A")));
  EXPECT_TRUE(has(down, FormatLine(iec.c_str(), "D")));
  // Port 502 is offered on eth0 only, so it must not be opened for a ppp peer.
  EXPECT_EQ(std::count_if(up.begin(), up.end(), [](const std::string& l) { return l.find("502") != std::string::npos; }), 0);
  // A service name that would leave its quotes is left out.
  l2tp_->GenerateFilesWith("pppX(anna);5;;2404;x\" -j ACCEPT;\r\n");
  // The refused entry uses port 2404 as well, so the rule's absence shows that the whole entry was
  // dropped and not just its name.
  EXPECT_FALSE(has(l2tp_->IpUpFile->Lines, FormatLine(iec.c_str(), "A")));
  EXPECT_TRUE(Logged("LNS user server port"));
}

// The files are the only carrier between the two halves. Users, IPRange and the LACs are not
// cleared before reading, so their checks also show that reading replaces what was there: two
// LACs, not four.
TEST_F(L2tp, GeneratedFilesReadBackToTheSameModel) {
  AddLac(101, "10.0.0.11", "10.20.0.0/16,10.30.0.0/16");
  AddLac(102, "10.0.0.12", "", "office");
  EnableLns();
  l2tp_->LNS->Users = {"anna * \"pw\" 10.9.0.50"};
  l2tp_->LNS->UserRoutes = {"10.9.0.50=192.168.50.0/24,192.168.51.0/24"};
  // Differs from the default 1701, so falling back to the default cannot pass for having read the
  // file.
  l2tp_->Port = 1702;
  l2tp_->SetUseIPsec(true);
  l2tp_->GenerateFilesWith("");
  // Read back into fresh values.
  l2tp_->Port = 0;
  l2tp_->SetUseIPsec(false);
  l2tp_->LNS->LocalIP.clear();
  l2tp_->LNS->PresharedKey.clear();
  l2tp_->LNS->UserRoutes.clear();
  l2tp_->ReadFromFiles();
  EXPECT_EQ(l2tp_->Port, 1702);
  EXPECT_TRUE(l2tp_->UseIPsec);
  EXPECT_EQ(l2tp_->LNS->LocalIP, "10.9.0.1");
  EXPECT_EQ(l2tp_->LNS->IPRange, "10.9.0.10-10.9.0.20");
  EXPECT_EQ(l2tp_->LNS->OptionsPath, "/etc/l2tp/pppx_options");
  EXPECT_EQ(l2tp_->LNS->Users, (TLines{"anna * \"pw\" 10.9.0.50"}));
  EXPECT_EQ(l2tp_->LNS->PresharedKey, "lnskey");
  // Routes do not appear in the expected xl2tpd.conf or chap-secrets texts. They come back from
  // the route lines in the up script, joined again with commas under the address of their branch.
  EXPECT_EQ(l2tp_->LNS->UserRoutes, (TLines{"10.9.0.50=192.168.50.0/24,192.168.51.0/24"}));
  ASSERT_EQ(l2tp_->LACs.Count(), 2);
  const TLinuxConf_L2TP_LAC& a = *l2tp_->LACs.GetLAC(0);
  const TLinuxConf_L2TP_LAC& b = *l2tp_->LACs.GetLAC(1);
  EXPECT_EQ(a.Unit, 101);
  EXPECT_EQ(a.SectionName(), "lns101");
  EXPECT_EQ(a.LNSAddress, "10.0.0.11");
  EXPECT_EQ(a.HostName, "gw1");
  EXPECT_EQ(a.Password, "lac secret");
  EXPECT_EQ(a.PresharedKey, "lackey");
  EXPECT_EQ(a.Routes, "10.20.0.0/16,10.30.0.0/16");
  EXPECT_EQ(b.Unit, 102);
  EXPECT_EQ(b.Name, "office");
  EXPECT_EQ(b.Routes, "");
  // Generating again gives the same files.
  const TLines conf = l2tp_->XL2tpdConfFile->Lines;
  const TLines up = l2tp_->IpUpFile->Lines;
  l2tp_->GenerateFilesWith("");
  EXPECT_EQ(l2tp_->XL2tpdConfFile->Lines, conf);
  EXPECT_EQ(l2tp_->IpUpFile->Lines, up);
  // Without "sainfo anonymous" the keys are not read.
  conf_->IPsec->RacoonConfFile->AssignLines({"log info;"});
  l2tp_->LNS->PresharedKey = "kept";
  l2tp_->ReadFromFiles();
  EXPECT_FALSE(l2tp_->UseIPsec);
  EXPECT_EQ(l2tp_->LNS->PresharedKey, "kept");
}

TEST_F(L2tp, MalformedHandEditsReadWithTheDefaults) {
  // port = 9 stands before any header and is ignored, and port = x is no number, so the port ends
  // at 1701. The blanks around far are trimmed, and [other] yields no LAC.
  l2tp_->XL2tpdConfFile->SetText(
      "; no header here\r\nport = 9\r\n[global]\r\nport = x\r\n[lac  far ]\r\nlns = 10.1.1.1\r\n"
      "pppoptfile = /etc/l2tp/ppp7_options\r\n[other]\r\n");
  l2tp_->ChapSecretsFile->SetText("a b\r\nx * \"p\" 10.1.1.1\r\ny * \"q\" 1.1.1.1 extra\r\nz * \"r\" *\r\n");
  l2tp_->ReadFromFiles();
  EXPECT_EQ(l2tp_->Port, 1701);
  ASSERT_EQ(l2tp_->LACs.Count(), 1);
  const TLinuxConf_L2TP_LAC& lac = *l2tp_->LACs.GetLAC(0);
  EXPECT_EQ(lac.Name, "far");
  EXPECT_EQ(lac.LNSAddress, "10.1.1.1");
  EXPECT_EQ(lac.Password, "p");
  EXPECT_EQ(lac.Unit, 101);  // no options file of its own: the template's unit
  EXPECT_EQ(l2tp_->LNS->Users, (TLines{"z * \"r\" *"}));
  // There is no [lns default] section in the text, and that section is what enables the LNS.
  EXPECT_FALSE(l2tp_->LNS->Enabled);
}

// Hand-edited user lines with another server name or an address list go
// back as they were; only an address reaches the scripts.
TEST_F(L2tp, HandEditedUserLinesAreWrittenBackUnchanged) {
  EnableLns();
  l2tp_->LNS->Users = {"anna l2tpd \"p w\" 10.9.0.0/24", "bert * \"pw\" 10.9.0.51"};
  l2tp_->GenerateFilesWith("");
  // There is no LAC here, so chap-secrets consists of the user lines alone and can be compared
  // with them directly.
  EXPECT_EQ(l2tp_->ChapSecretsFile->Lines, l2tp_->LNS->Users);
  const std::string up = l2tp_->IpUpFile->GetText();
  EXPECT_EQ(up.find("10.9.0.0/24"), std::string::npos);
  EXPECT_NE(up.find("if [ \"$5\" = \"10.9.0.51\" ]; then"), std::string::npos);
  EXPECT_TRUE(Logged("LNS user address"));
}

// chap-secrets and xl2tpd.conf keep their fields: a value that would shift
// them is left out with a log line.
struct RefusedValueCase {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores only.
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture. It runs after a LAC, the LNS
  // and one user are in place, which is why GetLAC(0) can be used unchecked.
  void (*set)(TLinuxConf_L2TP&);
  // A piece of the bad value that occurs nowhere else in the three files, or the test would fail
  // even though the value was refused.
  const char* absent;
  const char* logged;
};

// Reuses the L2tp fixture and its helpers. WithParamInterface adds only GetParam, as L2tp already
// derives from testing::Test.
class L2tpRefusedValues : public L2tp, public testing::WithParamInterface<RefusedValueCase> {};

TEST_P(L2tpRefusedValues, ValueIsLeftOutAndLogged) {
  AddLac(101, "10.0.0.11");
  EnableLns();
  l2tp_->LNS->Users = {"anna * \"pw\" 10.9.0.50"};
  GetParam().set(*l2tp_);
  l2tp_->GenerateFilesWith("");
  std::string all;
  // The three files are searched as one text, because a value may go to several of them: the LAC's
  // host name is written to both xl2tpd.conf and chap-secrets.
  for (const TLinuxConfFile* file : {l2tp_->XL2tpdConfFile, l2tp_->ChapSecretsFile, l2tp_->DialerConfFile})
    all += file->GetText();
  EXPECT_EQ(all.find(GetParam().absent), std::string::npos) << all;
  EXPECT_TRUE(Logged(GetParam().logged));
}

// Each case breaks the syntax of a file or is no usable address. A blank in the host name would
// shift the chap-secrets fields, a quote would end the secret early, the newline in the local
// address would add an auth file line of its own, and "a]" followed by "[global" would close the
// LAC header and open another section.
INSTANTIATE_TEST_SUITE_P(
    Values, L2tpRefusedValues,
    testing::Values(
        RefusedValueCase{"host_with_blank", [](TLinuxConf_L2TP& l) { l.LACs.GetLAC(0)->HostName = "gw 1"; }, "gw 1",
                         "LAC host name"},
        RefusedValueCase{"password_with_quote", [](TLinuxConf_L2TP& l) { l.LACs.GetLAC(0)->Password = "a\" b"; },
                         "a\" b", "LAC password"},
        RefusedValueCase{"lns_not_an_address", [](TLinuxConf_L2TP& l) { l.LACs.GetLAC(0)->LNSAddress = "lns.example"; },
                         "lns.example", "LNS address"},
        RefusedValueCase{"user_name_with_backslash",
                         [](TLinuxConf_L2TP& l) { l.LNS->Users = {"an\\na * \"pw\" 10.9.0.50"}; }, "an\\na",
                         "LNS user line"},
        RefusedValueCase{"user_secret_with_newline",
                         [](TLinuxConf_L2TP& l) { l.LNS->Users = {"anna * \"p\nw\" 10.9.0.50"}; }, "\"p", "LNS user line"},
        RefusedValueCase{"local_ip", [](TLinuxConf_L2TP& l) { l.LNS->LocalIP = "10.9.0.1\nauth file = /x"; },
                         "/x", "LNS local address"},
        RefusedValueCase{"range_reversed", [](TLinuxConf_L2TP& l) { l.LNS->IPRange = "10.9.0.20-10.9.0.10"; },
                         "10.9.0.20-", "LNS address range"},
        RefusedValueCase{"section_name", [](TLinuxConf_L2TP& l) { l.LACs.GetLAC(0)->Name = "a]\n[global"; }, "a]",
                         "LAC name"}),
    [](const testing::TestParamInfo<RefusedValueCase>& info) { return std::string(info.param.name); });

TEST_F(L2tp, SecretsAreSavedForTheOwnerOnly) {
  AddLac(101, "10.0.0.11");
  l2tp_->L2tpSecretsFile->AssignLines({"* * secret"});
  // IPsec is needed here so that the key file and racoon.conf are generated and their modes can be
  // checked.
  l2tp_->SetUseIPsec(true);
  l2tp_->GenerateFilesWith("");
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  const auto mode = [&](const char* path) { return FileMode(dir_ / path); };
  EXPECT_EQ(mode("etc/ppp/chap-secrets"), 0600u);
  EXPECT_EQ(mode("etc/l2tp/l2tp-secrets"), 0600u);
  EXPECT_EQ(mode("etc/racoon/psk.txt"), 0600u);
  // These files may be readable by others because they hold no secrets themselves: xl2tpd.conf and
  // racoon.conf only name the paths of the secret files.
  EXPECT_EQ(mode("etc/l2tp/xl2tpd.conf"), 0644u);
  EXPECT_EQ(mode("etc/l2tp/ppp101_options"), 0644u);
  EXPECT_EQ(mode("etc/racoon/racoon.conf"), 0644u);
  EXPECT_EQ(mode("etc/ipsec-tools.conf"), 0644u);
}

TEST_F(L2tp, ArchiveRoundTripFindsTheLacsOptionsFiles) {
  // Unit 105 differs from the template's 101, so the unit checked after loading must have come
  // from ppp105_options.
  AddLac(105, "10.0.0.11", "10.20.0.0/16");
  EnableLns();
  l2tp_->GenerateFilesWith("");
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "etc/l2tp/ppp105_options"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "etc/l2tp/pppx_options"));
  // IPsec is off, so no racoon.conf may be left in the tree. When reading, its sainfo block would
  // turn IPsec on.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "etc/racoon/racoon.conf"));
  // A second setup and configuration, so that everything checked below has passed through the
  // files on disk. setup comes first because loaded keeps a pointer to it.
  TGWSetupCData setup;
  setup.OwnSettings().SetModelType(5);
  TLinuxConf loaded(&setup);
  loaded.Reset();
  loaded.LoadFromTree(dir_.path());
  ASSERT_EQ(loaded.L2TP->LACs.Count(), 1);
  EXPECT_EQ(loaded.L2TP->LACs.GetLAC(0)->Unit, 105);
  EXPECT_EQ(loaded.L2TP->LACs.GetLAC(0)->Routes, "10.20.0.0/16");
  EXPECT_EQ(loaded.L2TP->LACs.GetLAC(0)->Password, "lac secret");
  EXPECT_TRUE(loaded.L2TP->LNS->Enabled);
  TLines list;
  loaded.ListAllInterfaces(list);
  EXPECT_NE(std::find(list.begin(), list.end(), "ppp105"), list.end());
}

TEST(L2tpSections, FindSectionsListsHeadersAndTheEnd) {
  std::vector<std::pair<size_t, std::string>> sections;
  TLinuxConf_L2TP::FindSections({"x", " [global] ", "a=1", "[lac b]", "[", "c"}, sections);
  EXPECT_EQ(sections, (std::vector<std::pair<size_t, std::string>>{{1, "[global]"}, {3, "[lac b]"}, {6, "end"}}));
  TLines out;
  TLinuxConf_L2TP::CopyLines({"a", "b", "c", "d"}, out, 2, 1);
  EXPECT_EQ(out, (TLines{"b", "c"}));
}

}  // namespace
}  // namespace setup
