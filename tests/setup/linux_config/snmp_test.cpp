#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "support/temp_dir.h"

extern char** environ;

namespace setup {
namespace {

class Snmp : public testing::Test {
 protected:
  Snmp() {
    setup_.OwnSettings().SetModelType(5);
    conf_.Reset();
    conf_.RegisterIpCommand("ip address add dev eth0 local 192.168.0.111/24");
  }
  TGWSetupCData setup_;
  TLinuxConf conf_{&setup_};
  TLinuxConf_SNMP& snmp() { return *conf_.SNMP; }
};

TEST_F(Snmp, FreshTemplatesReadAsDisabled) {
  snmp().Enabled = true;
  snmp().ReadFromFiles();
  EXPECT_FALSE(snmp().Enabled);
}

TEST_F(Snmp, EnabledWritesBothFilesByteForByte) {
  snmp().Enabled = true;
  snmp().AgentInterface = "eth0";
  snmp().SysLocation = "Substation 7";
  snmp().SysContact = "ops@example.org";
  snmp().Community = "C";
  snmp().TrapSinks = {"\"10.0.0.9\" \"traps\"", "\"10.0.0.5\" \"\"", "\"not-an-ip\" \"x\""};
  snmp().GenerateFiles();
  EXPECT_EQ(snmp().SnmpdDefaultsFile->GetText(),
            "SNMPDRUN=yes\r\nSNMPDOPTS='-a -V -Lsd -p /var/run/snmpd.pid 192.168.0.111'\r\n");
  EXPECT_EQ(snmp().SnmpdConfFile->GetText(),
            "master agentx\r\n\r\nsyslocation Substation 7\r\nsyscontact ops@example.org\r\n\r\n"
            "rocommunity C\r\n\r\ntrap2sink 10.0.0.9 traps\r\n");
  snmp().AgentInterface = "any";
  snmp().GenerateFiles();
  EXPECT_EQ(snmp().SnmpdDefaultsFile->Lines.back(), "SNMPDOPTS='-a -V -Lsd -p /var/run/snmpd.pid'");
}

TEST_F(Snmp, DisablingCommentsOutAndReadsBackDisabled) {
  snmp().Enabled = true;
  snmp().Community = "C";
  snmp().GenerateFiles();
  snmp().Enabled = false;
  snmp().GenerateFiles();
  EXPECT_EQ(snmp().SnmpdDefaultsFile->Lines.front(), "#SNMPDRUN=yes");
  EXPECT_EQ(snmp().SnmpdConfFile->Lines.front(), "#master agentx");
  snmp().Enabled = true;
  snmp().ReadFromFiles();
  EXPECT_FALSE(snmp().Enabled);
}

TEST_F(Snmp, ReadingTakesRwCommunityAndSkipsSinksWithoutCommunity) {
  snmp().SnmpdConfFile->SetText("syslocation Here\nrwcommunity secret\ntrap2sink 10.0.0.5\ntrap2sink \"10.0.0.6\" c2\n");
  snmp().SnmpdDefaultsFile->SetText("SNMPDRUN=yes\n");
  snmp().ReadFromFiles();
  EXPECT_TRUE(snmp().Enabled);
  EXPECT_EQ(snmp().SysLocation, "Here");
  EXPECT_EQ(snmp().Community, "secret");
  EXPECT_EQ(snmp().TrapSinks, TLines{"\"10.0.0.6\" \"c2\""});
  snmp().GenerateFiles();
  EXPECT_NE(snmp().SnmpdConfFile->GetText().find("rocommunity secret\r\n\r\n"), std::string::npos);
  EXPECT_EQ(snmp().SnmpdConfFile->GetText().find("rwcommunity"), std::string::npos);
}

// A location or contact the generator would leave out is not taken from a
// file either, so a save writes what the dialog shows and reads back the same.
TEST_F(Snmp, ReadingDropsTextsWithControlCharacters) {
  snmp().SnmpdConfFile->SetText("syslocation Bay\x01 3\nsyscontact ops@exa\x13mple.org\nrocommunity c\n");
  snmp().SnmpdDefaultsFile->SetText("SNMPDRUN=yes\n");
  snmp().ReadFromFiles();
  EXPECT_EQ(snmp().SysLocation, "");
  EXPECT_EQ(snmp().SysContact, "");
  snmp().GenerateFiles();
  const std::string written = snmp().SnmpdConfFile->GetText();
  snmp().ReadFromFiles();
  snmp().GenerateFiles();
  EXPECT_EQ(snmp().SnmpdConfFile->GetText(), written);
}

// A blank in the community would make the rest a source restriction; a
// quote or "#" would end it early. Such values are left out.
TEST_F(Snmp, UnsafeValuesAreLeftOut) {
  snmp().Enabled = true;
  snmp().AgentInterface = "eth5";  // no address
  snmp().Community = "pub lic";
  snmp().SysLocation = "line\nrocommunity open";
  snmp().GenerateFiles();
  const std::string conf = snmp().SnmpdConfFile->GetText();
  EXPECT_EQ(conf.find("community"), std::string::npos);
  EXPECT_EQ(conf.find("syslocation"), std::string::npos);
  EXPECT_EQ(snmp().SnmpdDefaultsFile->Lines.back(), "SNMPDOPTS='-a -V -Lsd -p /var/run/snmpd.pid'");
  for (const char* bad : {"", "a#b", "a\"b", "a'b", "x\ty"}) EXPECT_FALSE(IsValidSnmpCommunity(bad)) << bad;
  EXPECT_FALSE(IsValidSnmpCommunity(std::string(33, 'c')));
  EXPECT_TRUE(IsValidSnmpCommunity("Pub-1.x_y"));
}

TEST_F(Snmp, DefaultsFileIsSourcedByTheShell) {
  testing_support::TempDir dir;
  snmp().Enabled = true;
  snmp().AgentInterface = "eth0";
  snmp().GenerateFiles();
  ASSERT_TRUE(snmp().SnmpdDefaultsFile->SaveToRoot(dir.path()));
  FILE* pipe = popen(("sh -c '. \"" + (dir / "etc/default/snmpd").string() +
                      "\"; printf \"%s|%s\" \"$SNMPDRUN\" \"$SNMPDOPTS\"'")
                         .c_str(),
                     "r");
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, pipe);
  pclose(pipe);
  EXPECT_EQ(std::string(buf, n), "yes|-a -V -Lsd -p /var/run/snmpd.pid 192.168.0.111");
}

int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The generated snmpd.conf run by a real agent, asked by a real manager.
TEST_F(Snmp, RealAgentAnswersWithTheConfiguredValues) {
  testing_support::TempDir dir;
  snmp().Enabled = true;
  snmp().SysLocation = "Feeder-12";
  snmp().SysContact = "duty-engineer";
  snmp().Community = "vnk-ro";
  snmp().GenerateFiles();
  ASSERT_TRUE(snmp().SnmpdConfFile->SaveToRoot(dir.path()));
  // AgentX would need the system's socket folder; the manager side is
  // what is checked here.
  std::string text = RunCommand("grep -v agentx '" + (dir / "etc/snmp/snmpd.conf").string() + "'");
  dir.Write("agent.conf", text + "\n");
  const std::string port = std::to_string(FreeUdpPort());
  const std::string conf = (dir / "agent.conf").string();
  const std::string endpoint = "udp:127.0.0.1:" + port;
  const std::string persistent = "SNMP_PERSISTENT_DIR=" + dir.path().string();
  std::vector<std::string> args = {"snmpd", "-f", "-Lo", "-C", "-c", conf, endpoint};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = {persistent, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawnp(&pid, "snmpd", &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  const std::string get = "snmpget -v2c -t 0.2 -r 0 -Oqv 127.0.0.1:" + port + " ";
  std::string location;
  for (int attempt = 0; attempt < 50 && location.empty(); ++attempt)
    location = RunCommand(get + "-c vnk-ro 1.3.6.1.2.1.1.6.0 2>/dev/null");
  const std::string contact = RunCommand(get + "-c vnk-ro 1.3.6.1.2.1.1.4.0 2>/dev/null");
  const std::string wrong = RunCommand(get + "-c wrong 1.3.6.1.2.1.1.6.0 2>/dev/null");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(location, "\"Feeder-12\"");
  EXPECT_EQ(contact, "\"duty-engineer\"");
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace setup
