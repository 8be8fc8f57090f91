// The generated tunnel files against the daemons that read them: Debian's
// openvpn (2.6) as server with the generated client beside it in a private
// network namespace, xl2tpd reading xl2tpd.conf, pppd reading the options
// files, and the L2TP up script run for real on a veth end named ppp101.
// racoon and setkey are not packaged here: their files are checked byte
// for byte and by read-back in ipsec_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sys/wait.h>

#include "platform/file_io.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Gives the command's exit status, 0 to 255, so that callers can compare it with a daemon's own
// code, such as pppd's 2 or 4. A shell ended by a signal, or one that system() could not start,
// gives -1, which no exit status equals.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep blanks and $ in a path literal for sh; the path itself must hold no single
// quote.
std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Creating a network namespace needs privileges that many build machines refuse, so the tests ask
// here first and skip instead of failing.
bool NamespaceUsable() { return Shell("unshare -n true >/dev/null 2>&1") == 0; }

// Common ground of the tunnel tests: a freshly reset configuration and a temporary tree to save it
// into. conf_ is built on the address of setup_, so setup_ stays declared before it and is
// destroyed after it.
class Tunnels : public testing::Test {
 protected:
  Tunnels() {
    setup_.OwnSettings().SetModelType(5);
    conf_ = std::make_unique<TLinuxConf>(&setup_);
    conf_->Reset();
  }
  TGWSetupCData setup_;
  std::unique_ptr<TLinuxConf> conf_;
  testing_support::TempDir dir_;
};

// --------------------------------------------------------------- OpenVPN

// A CA, a server certificate marked as a server (nsCertType and
// serverAuth, which the client's ns-cert-type checks), a client
// certificate and a tls-auth key, made once for every case.
class OpenVpnKeys {
 public:
  // Runs openssl and openvpn once in the temporary directory and keeps only whether the whole
  // chain succeeded. The steps are joined with &&, so one failure leaves ok_ false.
  OpenVpnKeys() {
    const std::string d = dir_.path().string();
    // The two sections are picked by -extensions when each certificate is signed: [server] for
    // server.crt, [client] for client.crt.
    dir_.Write("ext.cnf",
               "[server]\nbasicConstraints=CA:FALSE\nnsCertType=server\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n[client]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=clientAuth\n");
    // The CA comes first because both signing steps read ca.crt and ca.key. With -nodes the keys
    // have no passphrase, so the daemons can start unattended.
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=server && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile ext.cnf -extensions server && "
        "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=client && "
        "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 "
        "-extfile ext.cnf -extensions client && "
        "openvpn --genkey secret t.key";
    // The parentheses make the redirection cover every step of the chain; without them it would
    // apply to the last command only.
    ok_ = Shell("(" + script + ") >/dev/null 2>&1") == 0;
  }
  // To be asserted before the files are used, since the constructor itself reports no failure.
  bool ok() const { return ok_; }
  std::string Read(const char* name) const { return dir_.Read(name); }
  // The server takes the files by path on its command line, while the client's settings take their
  // text through Read.
  std::filesystem::path Path(const char* name) const { return dir_ / name; }

 private:
  testing_support::TempDir dir_;
  bool ok_ = false;
};

// One client setup and the server options that fit it. The middle fields go into the generated
// client file; server_options must agree with them, because both ends need the same compression
// and fragment framing.
struct OpenVpnPeerCase {
  const char* name;
  bool pull;
  bool comp_lzo;
  int fragment;
  bool tls_auth;
  const char* server_options;
};

// Runs the same connection test for each OpenVpnPeerCase. The key material is static, so the slow
// RSA generation happens once for the suite and not once per case.
class OpenVpnPeer : public Tunnels, public testing::WithParamInterface<OpenVpnPeerCase> {
 protected:
  static void SetUpTestSuite() { keys_ = std::make_unique<OpenVpnKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }
  static std::unique_ptr<OpenVpnKeys> keys_;
};

// Storage for the static member; it stays null until SetUpTestSuite fills it.
std::unique_ptr<OpenVpnKeys> OpenVpnPeer::keys_;

TEST_P(OpenVpnPeer, GeneratedClientReachesARealServer) {
  if (!NamespaceUsable()) GTEST_SKIP() << "no private network namespace here";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun here";
  // The device node can exist while creating a device is still refused, so one is really made.
  // probe0 vanishes with its namespace when the command ends.
  if (Shell("unshare -n sh -c 'ip tuntap add dev probe0 mode tun' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tun devices are refused in a private namespace here";
  ASSERT_TRUE(keys_->ok()) << "openssl or openvpn --genkey failed";
  const OpenVpnPeerCase& c = GetParam();

  // The number 3 returns in the names used below: client3.conf, the device tun3 and the log
  // openvpn.tun3.log.
  TLinuxConf_VPN& vpn = *conf_->AddVPN(3);
  vpn.Data.RemoteLine = "remote 127.0.0.1 11940";
  vpn.Data.IfconfigLine = "ifconfig 10.8.0.2 10.8.0.1";
  vpn.Data.Pull = c.pull;
  vpn.Data.CompLZO = c.comp_lzo;
  vpn.Data.Fragment = c.fragment;
  vpn.Data.CACert = keys_->Read("ca.crt");
  vpn.Data.ClientCert = keys_->Read("client.crt");
  vpn.Data.ClientKey = keys_->Read("client.key");
  vpn.Data.TLSKey = c.tls_auth ? keys_->Read("t.key") : std::string();
  // Data must be complete at this point: the files are generated from it, and SaveToTree then
  // writes them out.
  vpn.GenerateFiles();
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));

  // A copy whose device paths point into the test tree.
  const std::string tree = dir_.path().string();
  const std::string generated = dir_.Read("etc/openvpn/client3.conf");
  std::string copy = std::regex_replace(generated, std::regex("/etc/openvpn/"), tree + "/etc/openvpn/");
  // The log path loses its directory: /var/log/openvpn.tun3.log becomes openvpn.tun3.log directly
  // in the tree, where the script greps for it.
  copy = std::regex_replace(copy, std::regex("/var/log/"), tree + "/");
  dir_.Write("client3.conf", copy);

  // With --dh none the server needs no Diffie-Hellman parameter file and uses elliptic curve key
  // exchange. Verbosity 3 brings out the "link local (bound)" line that the script waits for.
  std::string server = "openvpn --dev tun99 --proto udp --port 11940 --local 127.0.0.1 --ca " +
                       Quote(keys_->Path("ca.crt")) + " --cert " + Quote(keys_->Path("server.crt")) + " --key " +
                       Quote(keys_->Path("server.key")) + " --dh none --verb 3 " + c.server_options;
  // The server takes key direction 0, so the client must use the opposite direction, 1, for the
  // packets to authenticate.
  if (c.tls_auth) server += " --tls-auth " + Quote(keys_->Path("t.key")) + " 0";
  // The client's own log says "Initialization Sequence Completed" only
  // above verb 0, so the command line raises it; the file is unchanged.
  const std::string script =
      "cd '" + tree + "'\n"
      "ip link set lo up\n" +
      server + " > server.log 2>&1 &\n"
      "SP=$!\n"
      "for i in $(seq 1 50); do grep -q 'link local (bound)' server.log && break; sleep 0.1; done\n"
      "openvpn --config client3.conf --verb 3 > client.out 2>&1 &\n"
      "CP=$!\n"
      "for i in $(seq 1 60); do grep -q 'Initialization Sequence Completed' openvpn.tun3.log && break; sleep 0.5; done\n"
      "sleep 0.5\n"
      "ip -j addr show dev tun3 > tun3.json\n"
      "kill $CP $SP\n"
      "wait\n";
  // The server gets up to 5 seconds (50 times 0.1) to bind before the client starts, and the
  // client up to 30 (60 times 0.5) to connect. The address is dumped before the kill, because tun3
  // goes away with the client. A loop that runs out does not stop the script.
  dir_.Write("run.sh", script);
  // The script ends with a plain wait, which returns 0 whatever the daemons did. This therefore
  // catches a timeout or a refused namespace; whether the tunnel came up is judged from the log
  // below.
  ASSERT_EQ(Shell("timeout 90 unshare -n sh '" + tree + "/run.sh' >/dev/null 2>&1"), 0);
  const std::string log = dir_.Read("openvpn.tun3.log");
  EXPECT_NE(log.find("Initialization Sequence Completed"), std::string::npos)
      << log << "\nserver:\n" << dir_.Read("server.log");
  const std::string tun = dir_.Read("tun3.json");
  // With pull the server hands out the address, so only the 10.8.0. prefix is certain. Without it
  // both ends must be exactly those of IfconfigLine.
  if (c.pull)
    EXPECT_NE(tun.find("\"local\":\"10.8.0."), std::string::npos) << tun;
  else
    EXPECT_NE(tun.find("\"local\":\"10.8.0.2\",\"address\":\"10.8.0.1\""), std::string::npos) << tun;
}

// Each case changes one thing against pull_off. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenVpnPeer,
    testing::Values(OpenVpnPeerCase{"pull_off", false, false, 0, true, "--tls-server --ifconfig 10.8.0.1 10.8.0.2"},
                    OpenVpnPeerCase{"pull_on", true, false, 0, true, "--server 10.8.0.0 255.255.255.0 --topology subnet"},
                    OpenVpnPeerCase{"comp_lzo", false, true, 0, true,
                                    "--tls-server --ifconfig 10.8.0.1 10.8.0.2 --comp-lzo"},
                    OpenVpnPeerCase{"fragment_1300", false, false, 1300, true,
                                    "--tls-server --ifconfig 10.8.0.1 10.8.0.2 --fragment 1300 --mssfix"},
                    OpenVpnPeerCase{"without_tls_auth", false, false, 0, false,
                                    "--tls-server --ifconfig 10.8.0.1 10.8.0.2"}),
    [](const testing::TestParamInfo<OpenVpnPeerCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ L2TP

// An LNS with users and two LACs, one of them over IPsec.
void FillL2tp(TLinuxConf& conf, TGWSetupCData& setup) {
  TLinuxConf_L2TP& l2tp = *conf.L2TP;
  // The units name the options files, ppp101_options and ppp102_options. Only unit 101 has routes,
  // which is what the up script test relies on.
  for (const int unit : {101, 102}) {
    auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(&setup);
    lac->Unit = unit;
    lac->LNSAddress = unit == 101 ? "10.0.0.11" : "10.0.0.12";
    lac->HostName = "gw1";
    lac->Password = "lac secret";
    lac->Routes = unit == 101 ? "10.20.0.0/16,10.30.0.0/16" : "";
    lac->PresharedKey = "lackey";
    // Ownership passes to the list here, so the fields are filled in before this call.
    l2tp.LACs.AddLAC("", std::move(lac));
  }
  l2tp.LNS->Enabled = true;
  l2tp.LNS->LocalIP = "10.9.0.1";
  l2tp.LNS->IPRange = "10.9.0.10-10.9.0.20";
  l2tp.LNS->Users = {"anna * \"pw\" 10.9.0.50", "bert * \"pw\" *"};
  l2tp.LNS->PresharedKey = "lnskey";
  // Set before the files are generated, so that they are made with IPsec in use.
  l2tp.SetUseIPsec(true);
  l2tp.GenerateFilesWith("");
}

TEST_F(Tunnels, Xl2tpdReadsTheGeneratedConfiguration) {
  if (!NamespaceUsable()) GTEST_SKIP() << "no private network namespace here";
  if (Shell("test -x /usr/sbin/xl2tpd") != 0) GTEST_SKIP() << "xl2tpd is not installed";
  FillL2tp(*conf_, setup_);
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  const std::string tree = dir_.path().string();
  // -D keeps xl2tpd in the foreground, so $! is the daemon that kill must reach. The pid and
  // control files are given relative paths to keep them inside the tree.
  dir_.Write("run.sh",
             "cd '" + tree + "'\nip link set lo up\n"
             "/usr/sbin/xl2tpd -D -c etc/l2tp/xl2tpd.conf -p xl2tpd.pid -C xl2tpd.control > xl2tpd.out 2>&1 &\n"
             "P=$!\n"
             "for i in $(seq 1 50); do grep -q 'Listening on IP address' xl2tpd.out && break; sleep 0.1; done\n"
             "kill $P\nwait\n");
  ASSERT_EQ(Shell("timeout 30 unshare -n sh '" + tree + "/run.sh' >/dev/null 2>&1"), 0);
  const std::string out = dir_.Read("xl2tpd.out");
  // This line proves that the daemon got as far as opening its socket; the two checks after it
  // then look for complaints about the configuration in the same output.
  EXPECT_NE(out.find("Listening on IP address"), std::string::npos) << out;
  EXPECT_EQ(out.find("parse_config"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unable to load config file"), std::string::npos) << out;
}

// pppd parses every option before it needs the ppp device: exit 2 is an
// option error; without /dev/ppp it stops with 4 after parsing.
TEST_F(Tunnels, PppdParsesTheGeneratedOptionsFiles) {
  if (Shell("test -x /usr/sbin/pppd") != 0) GTEST_SKIP() << "pppd is not installed";
  FillL2tp(*conf_, setup_);
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  for (const char* file : {"etc/l2tp/ppp101_options", "etc/l2tp/ppp102_options", "etc/l2tp/pppx_options"}) {
    ASSERT_TRUE(std::filesystem::exists(dir_ / file)) << file;
    // dryrun makes pppd stop once the options are parsed, and notty spares it a terminal device.
    const int rc = Shell("/usr/sbin/pppd file " + Quote(dir_ / file) + " notty dryrun < /dev/null > /dev/null 2>&1");
    EXPECT_NE(rc, 2) << file;
    EXPECT_TRUE(rc == 0 || rc == 4) << file << " exit " << rc;
  }
  // The check tells an option error when there is one.
  dir_.Write("bad_options", "unit 101\nnosuchoption\n");
  // A control for the loop above: if this pppd did not answer an unknown option with 2, the
  // earlier checks would prove little.
  EXPECT_EQ(Shell("/usr/sbin/pppd file " + Quote(dir_ / "bad_options") + " notty dryrun < /dev/null > /dev/null 2>&1"), 2);
}

// pppd runs l2tp-ip-up as root with the interface, tty, speed, local and
// peer address and ipparam: exactly the LAC's routes appear via the peer.
TEST_F(Tunnels, L2tpUpScriptAddsTheLacsRoutesForReal) {
  if (!NamespaceUsable()) GTEST_SKIP() << "no private network namespace here";
  FillL2tp(*conf_, setup_);
  ASSERT_TRUE(conf_->SaveToTree(dir_.path(), nullptr));
  const std::string tree = dir_.path().string();
  dir_.Write("run.sh",
             "cd '" + tree + "'\nip link set lo up\n"
             "ip link add ppp101 type veth peer name peer101\n"
             "ip address add 10.9.0.1/24 dev ppp101\n"
             "ip link set peer101 up\nip link set ppp101 up\n"
             "sh etc/ppp/l2tp-ip-up ppp101 ttyS1 38400 10.9.0.1 10.9.0.2 LAC > up.out 2>&1\n"
             "ip -j route show proto boot > routes.json\n");
  // The status is that of the last ip command, so a failing up script shows only in the route
  // list, with its output attached.
  ASSERT_EQ(Shell("timeout 30 unshare -n sh '" + tree + "/run.sh' >/dev/null 2>&1"), 0) << dir_.Read("up.out");
  // Comparing the whole text also fails on a route too many, not just on a missing one.
  EXPECT_EQ(dir_.Read("routes.json"),
            "[{\"dst\":\"10.20.0.0/16\",\"gateway\":\"10.9.0.2\",\"dev\":\"ppp101\",\"flags\":[]},"
            "{\"dst\":\"10.30.0.0/16\",\"gateway\":\"10.9.0.2\",\"dev\":\"ppp101\",\"flags\":[]}]\n")
      << dir_.Read("up.out");
}

}  // namespace
}  // namespace setup
