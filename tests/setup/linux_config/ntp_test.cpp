/*
 * Checks how the NTP settings become ntp.conf and the defaults file that a shell sources, and how
 * both are read back. Each test fills the NTP model directly or by reading given text, generates,
 * and compares whole files or single values. Several then read and generate once more, since a
 * file that changes on a second save would show that the two directions disagree. Hosts and
 * options that do not belong in a shell file are dropped in generation.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// The head of ntp.conf, the same for every setting tested here; the variable sections follow it.
// The lines end in CR LF, which is how GetText joins them.
const std::string Fixed =
    "# /etc/ntp.conf, configuration for ntpd\r\n\r\n"
    "# Restrictions after the secure NTP configuration of the NTP pool project\r\n"
    "# by default act only as a basic NTP client\r\n"
    "restrict -4 default nomodify nopeer noquery notrap\r\nrestrict -6 default nomodify nopeer noquery notrap\r\n"
    "# allow NTP messages from the loopback address, useful for debugging\r\n"
    "restrict 127.0.0.1\r\nrestrict ::1\r\n\r\n";

class Ntp : public testing::Test {
 protected:
  // conf_ is built before the model type is set, so it is the Reset that brings in model 5. setup_
  // has to stay declared before conf_, whose initialiser takes its address.
  Ntp() {
    setup_.OwnSettings().SetModelType(5);
    conf_.Reset();
  }
  TGWSetupCData setup_;
  TLinuxConf conf_{&setup_};
};

TEST_F(Ntp, TwoServersClientOnly) {
  // Drops whatever the reset filled in. The time-out of 5 checked below is the default of an empty
  // NTP model.
  conf_.NTP = {};
  conf_.NTP.ServerLines = {"server 10.0.0.1 burst iburst", "server 10.0.0.2 burst iburst"};
  conf_.NTP.ClientEnabled = 1;
  conf_.GenerateNtpFiles();
  EXPECT_EQ(conf_.NtpConfFile->GetText(), Fixed +
                                              "# Sync with server\r\nserver 10.0.0.1 burst iburst\r\n"
                                              "server 10.0.0.2 burst iburst\r\n\r\ndriftfile /etc/ntp.drift\r\n");
  const TLines& d = conf_.NtpdDefaultsFile->Lines;
  // Only the host of each server line goes here, without burst and iburst. The quotes belong to
  // the value, because the shell would otherwise split it at the blank.
  EXPECT_EQ(ValueOfName(d, "NTPSERVERS"), "\"10.0.0.1 10.0.0.2\"");
  EXPECT_EQ(ValueOfName(d, "NTPDATE"), "yes");
  EXPECT_EQ(ValueOfName(d, "NTPDATE_OPTS"), "\"-t 5\"");
  EXPECT_EQ(ValueOfName(d, "NTPD"), "yes");
  EXPECT_EQ(d.front().front(), '#');  // comments stay

  testing_support::TempDir dir;
  ASSERT_TRUE(conf_.NtpdDefaultsFile->SaveToRoot(dir.path()));
  // A real shell sources the saved file: the quotes have to vanish, and a carriage return left
  // behind a value would show in the output.
  FILE* pipe = popen(("sh -c '. \"" + (dir / "etc/default/ntpd").string() +
                      "\"; printf \"%s|%s\" \"$NTPSERVERS\" \"$NTPDATE_OPTS\"'")
                         .c_str(),
                     "r");
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, pipe);
  pclose(pipe);
  EXPECT_EQ(std::string(buf, n), "10.0.0.1 10.0.0.2|-t 5");
}

TEST_F(Ntp, BothOffAndLocalClockOnly) {
  conf_.NTP = {};
  conf_.GenerateNtpFiles();
  // With no lines to write, a section is left out together with its heading.
  EXPECT_EQ(conf_.NtpConfFile->GetText(), Fixed + "driftfile /etc/ntp.drift\r\n");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPSERVERS"), "\"\"");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPDATE"), "no");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPD"), "no");
  conf_.NTP.LocalClockLines = {"server 127.127.1.0", "fudge 127.127.1.0 stratum 10"};
  conf_.NTP.ServerEnabled = 1;
  conf_.GenerateNtpFiles();
  EXPECT_EQ(conf_.NtpConfFile->GetText(), Fixed +
                                              "# Provide services from local clock to LAN\r\nserver 127.127.1.0\r\n"
                                              "fudge 127.127.1.0 stratum 10\r\n\r\ndriftfile /etc/ntp.drift\r\n");
}

TEST_F(Ntp, ReadBackRules) {
  conf_.NtpConfFile->SetText("server 127.0.0.1\nserver 10.1.1.1 iburst\n server 10.9.9.9\nfudge 127.0.0.1 stratum 5\n");
  conf_.NtpdDefaultsFile->SetText("NTPDATE_OPTS=\"-t 3 -u\"\n");
  conf_.ReadNtp();
  EXPECT_EQ(conf_.NTP.LocalClockLines, (TLines{"server 127.0.0.1", "fudge 127.0.0.1 stratum 5"}));
  EXPECT_EQ(conf_.NTP.ServerLines, TLines{"server 10.1.1.1 iburst"});
  EXPECT_EQ(conf_.NTP.NtpdateTimeout, 3);
  // -t 3 is taken out as the time-out and the rest is kept with its leading blank, so putting "-t
  // 3" in front again gives the same string.
  EXPECT_EQ(conf_.NTP.NtpdateOptions, " -u");
  conf_.GenerateNtpFiles();
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPDATE_OPTS"), "\"-t 3 -u\"");
  const TLinuxConf_NTP before = conf_.NTP;
  // An empty ntp.conf leaves the model as it was; it does not clear the servers or turn the client
  // off.
  conf_.NtpConfFile->SetText("");
  conf_.ReadNtp();
  EXPECT_EQ(conf_.NTP.ServerLines, before.ServerLines);
  EXPECT_EQ(conf_.NTP.ClientEnabled, before.ClientEnabled);
}

// A quoted "-t" among the options would be written bare and read back as
// the time-out: it is left out, so a second save writes the same file.
TEST_F(Ntp, AQuotedTimeOutFlagAmongTheOptionsIsLeftOut) {
  conf_.NtpdDefaultsFile->SetText("NTPDATE_OPTS=\"-t 5 -u \"-t\"\"\n");
  conf_.ReadNtp();
  conf_.GenerateNtpFiles();
  const std::string first = conf_.NtpdDefaultsFile->GetText();
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPDATE_OPTS"), "\"-t 5 -u\"");
  conf_.ReadNtp();
  conf_.GenerateNtpFiles();
  EXPECT_EQ(conf_.NtpdDefaultsFile->GetText(), first);
}

// What the shell sources carries no host or option that could run code.
TEST_F(Ntp, UnsafeHostsAndOptionsAreLeftOut) {
  conf_.NTP = {};
  // The first line is left out of both files as a whole, the second keeps its host.
  conf_.NTP.ServerLines = {"server $(reboot) burst", "server ntp.example.org burst iburst"};
  conf_.NTP.ClientEnabled = 1;
  // The options are judged word by word: ;reboot goes, while -u and -p=2 stay in their order.
  conf_.NTP.NtpdateOptions = " -u ;reboot -p=2";
  conf_.GenerateNtpFiles();
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPSERVERS"), "\"ntp.example.org\"");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPDATE_OPTS"), "\"-t 5 -u -p=2\"");
  EXPECT_EQ(conf_.NtpConfFile->GetText().find("reboot"), std::string::npos);
}

// With every server left out, the device must not be told to synchronise
// from nobody, and what is written reads back as written.
TEST_F(Ntp, ClientWithoutAnyValidServerIsWrittenOff) {
  conf_.NtpConfFile->SetText("server 188.\307.0.1\n");
  conf_.ReadNtp();
  // Reading turns the client on because a server line is there, without judging the host. The odd
  // byte is refused only in generation, which then finds no server left and writes both switches
  // as no.
  ASSERT_EQ(conf_.NTP.ClientEnabled, 1);
  conf_.GenerateNtpFiles();
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPSERVERS"), "\"\"");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPDATE"), "no");
  EXPECT_EQ(ValueOfName(conf_.NtpdDefaultsFile->Lines, "NTPD"), "no");
  const std::string conf_text = conf_.NtpConfFile->GetText();
  const std::string defaults_text = conf_.NtpdDefaultsFile->GetText();
  // The second round starts from an ntp.conf without a server line and has to arrive at the same
  // two files.
  conf_.ReadNtp();
  conf_.GenerateNtpFiles();
  EXPECT_EQ(conf_.NtpConfFile->GetText(), conf_text);
  EXPECT_EQ(conf_.NtpdDefaultsFile->GetText(), defaults_text);
}

}  // namespace
}  // namespace setup
