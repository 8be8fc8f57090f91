// The SIM chat scripts and sim<n>.conf built from a small fixture template.

#include <gtest/gtest.h>

#include <cstdio>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// Generates the chat scripts and SIM settings through TLinuxConf and compares them byte for byte
// with text assembled from Head, QosBlock and Tail. A TLinuxConf_ChatFile carries APN, PIN,
// network mode and the QoS switch. GenerateChatFile turns one into a script, while
// GenerateModemFiles handles both SIMs and returns which values it refused. The static Chat
// readers go the other way, from lines back to values. Settings files are also saved and sourced
// by a real shell, to show that it sees the same values.
const std::string Head = "QBK SIM1CHAT\r\n";
const std::string PinBlock = "# SIM PIN\r\nOK \"at+cpin=9999\"\r\nOK \"\\d\\c\"\r\n";
// Six lines from the comment to the empty OK, which come and go as one block with the QoS switch.
// Lines end in CR LF here because GetText joins them that way.
const std::string QosBlock =
    "# QoS\r\nOK \"at+cgqmin=1\"\r\nOK \"at+cgqreq=1\"\r\nOK \"at+cgeqmin=1\"\r\nOK \"at+cgeqreq=1\"\r\nOK \"\"\r\n";
// The APN stands inside double quotes in the modem command, so the chat argument around it is in
// single quotes.
std::string Tail(const std::string& apn) {
  return "OK 'at+cgdcont=1,\"IP\",\"" + apn + "\",\"0.0.0.0\",2,4'\r\nOK \"atd*99***1#\"\r\n";
}

class ChatGenerator : public testing::Test {
 protected:
  // The body runs after conf_ has been built, so the model counts for templates loaded later and
  // not for the construction of conf_.
  ChatGenerator() { setup_.OwnSettings().SetModelType(5); }
  TGWSetupCData setup_;
  // Declared after setup_, whose address it takes, so that it is built after it and destroyed
  // before it.
  TLinuxConf conf_{&setup_};
};

struct ChatCase {
  const char* name;
  TLinuxConf_ChatFile sim;
  std::string expected;
};

class ChatGeneratorCases : public ChatGenerator, public testing::WithParamInterface<ChatCase> {};

TEST_P(ChatGeneratorCases, BuildsTheScriptByteForByte) {
  TLinuxConfFile& file = *conf_.Sim1ChatFile;
  // The values are passed directly, so conf_.Sim1 plays no part here; the first SIM's file merely
  // serves as the target.
  conf_.GenerateChatFile(file, GetParam().sim);
  EXPECT_EQ(file.GetText(), GetParam().expected);
  EXPECT_TRUE(file.Changed);
}

// The cases trace the edits. PIN "1234" replaces 9999 in its line; an empty PIN removes comment,
// command and pause together. The mode line goes between the PIN and QoS blocks. An empty APN
// empties the whole script even when a PIN is given, and the file still counts as changed.
INSTANTIATE_TEST_SUITE_P(
    Sims, ChatGeneratorCases,
    testing::Values(
        ChatCase{"pin_replaced_qos_kept_mode_22",
                 {"my.apn", "1234", 22, true},
                 Head + "# SIM PIN\r\nOK \"at+cpin=1234\"\r\nOK \"\\d\\c\"\r\nOK \"at+ws46=22\"\r\n" + QosBlock +
                     Tail("my.apn")},
        ChatCase{"no_pin_removes_three_lines_qos_off_removes_six",
                 {"my.apn", "", 25, false},
                 Head + "OK \"at+ws46=25\"\r\n" + Tail("my.apn")},
        ChatCase{"mode_12", {"a", "5678", 12, false}, Head + "# SIM PIN\r\nOK \"at+cpin=5678\"\r\nOK \"\\d\\c\"\r\nOK \"at+ws46=12\"\r\n" + Tail("a")},
        ChatCase{"empty_apn_empties_the_file", {"", "1234", 22, true}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Here no comment line stands above the PIN line, so the three-line block does not exist as such.
// The old PIN stays, only the APN is exchanged, and no mode line is added although mode 25 was
// asked for.
TEST_F(ChatGenerator, PinOnTheFirstLineIsKeptWithoutSimPin) {
  TLinuxConfFile file("etc\\ppp\\peers\\x", "PINFIRSTCHAT");
  // The file was not created through conf_, so the test gives it the setup data itself.
  file.SetupData = &setup_;
  conf_.GenerateChatFile(file, {"new.apn", "", 25, false});
  EXPECT_EQ(file.GetText(), "OK \"at+cpin=9999\"\r\nOK 'at+cgdcont=1,\"IP\",\"new.apn\",\"0.0.0.0\",2,4'\r\n");
}

TEST_F(ChatGenerator, ReadersFindTheTemplateValues) {
  conf_.Sim1ChatFile->LoadTemplate();
  const TLines& lines = conf_.Sim1ChatFile->Lines;
  EXPECT_EQ(TLinuxConf::ChatAPN(lines), "fixture.apn");
  EXPECT_EQ(TLinuxConf::ChatPIN(lines), "9999");
  EXPECT_EQ(TLinuxConf::ChatNetworkMode(lines), 25);
  EXPECT_TRUE(TLinuxConf::ChatHasQoS(lines));
  // Upper case is accepted. An unknown mode such as 7 reads as 25, as does a script without a mode
  // line, so 25 alone does not prove that such a line exists.
  EXPECT_EQ(TLinuxConf::ChatNetworkMode({"OK \"AT+WS46=22\""}), 22);
  EXPECT_EQ(TLinuxConf::ChatNetworkMode({"OK \"at+ws46=7\""}), 25);
  EXPECT_EQ(TLinuxConf::ChatNetworkMode({}), 25);
}

// Saves the file, sources it with sh in its own folder and prints the three variables with "|"
// between them. The "./" is needed because the dot command looks a name without a slash up in
// PATH. A carriage return left in the file would show up at the end of a value.
std::string Source(const testing_support::TempDir& dir, const TLinuxConfFile& file) {
  std::string error;
  EXPECT_TRUE(file.SaveToRoot(dir.path(), &error)) << error;
  const std::string command = "cd '" + (dir.path() / "etc/ppp/peers").string() +
                              "' && sh -c '. ./" + file.GetFileName() +
                              "; printf \"%s|%s|%s\" \"$APN\" \"$PIN\" \"$NETWORK\"'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST_F(ChatGenerator, SimConfIsReadBackByTheShell) {
  testing_support::TempDir dir;
  conf_.Sim1 = {"my.apn", "1234", 22, true};
  conf_.Sim2 = {"other-apn_2", "", 12, false};
  EXPECT_FALSE(conf_.GenerateModemFiles().Any());
  EXPECT_EQ(conf_.Sim1ConfFile->GetText(), "APN=my.apn\r\nPIN=1234\r\nNETWORK=22\r\n");
  // Without a PIN the line is commented out instead of dropped, so PIN stays unset and the shell
  // prints "other-apn_2||12".
  EXPECT_EQ(conf_.Sim2ConfFile->GetText(), "APN=other-apn_2\r\n#PIN=0000\r\nNETWORK=12\r\n");
  EXPECT_EQ(Source(dir, *conf_.Sim1ConfFile), "my.apn|1234|22");
  EXPECT_EQ(Source(dir, *conf_.Sim2ConfFile), "other-apn_2||12");
}

TEST_F(ChatGenerator, EmptyApnsGiveEmptyChatAndSimFiles) {
  conf_.Sim1 = {"", "", 25, false};
  conf_.Sim2 = {"", "", 25, false};
  conf_.GenerateModemFiles();
  for (const TLinuxConfFile* file : {conf_.Sim1ChatFile, conf_.Sim2ChatFile, conf_.Sim1ChatNewFile,
                                     conf_.Sim2ChatNewFile, conf_.Sim1ConfFile, conf_.Sim2ConfFile})
    EXPECT_TRUE(file->Lines.empty()) << file->Path;
}

struct RefusedCase {
  const char* name;
  TLinuxConf_ChatFile sim;
  // Whether a refusal is expected for the APN; the next field says the same for the PIN.
  bool apn;
  bool pin;
};

class RefusedSimValues : public ChatGenerator, public testing::WithParamInterface<RefusedCase> {};

// A value the device's shell or chat(8) would misread leaves the SIM's
// files as they were, says which field, and the other SIM goes on.
TEST_P(RefusedSimValues, LeaveTheEarlierFilesUnchanged) {
  // A first run with good values gives the three texts that must survive the refused run below.
  conf_.Sim1 = {"good.apn", "1234", 25, true};
  conf_.Sim2 = {"second", "", 25, true};
  conf_.GenerateModemFiles();
  const std::string chat = conf_.Sim1ChatFile->GetText();
  const std::string chat_new = conf_.Sim1ChatNewFile->GetText();
  const std::string sim_conf = conf_.Sim1ConfFile->GetText();
  std::vector<std::string> log;
  // The sink holds a reference to the local vector, so it is taken off right after the call; a
  // later message would otherwise write into a destroyed object.
  SetupLog().SetSink([&](std::string_view, int, std::string_view text) { log.emplace_back(text); });
  conf_.Sim1 = GetParam().sim;
  conf_.Sim2 = {"changed", "", 25, true};
  const TModemRefusals refused = conf_.GenerateModemFiles();
  SetupLog().SetSink({});
  EXPECT_EQ(refused.Sim1Apn, GetParam().apn);
  EXPECT_EQ(refused.Sim1Pin, GetParam().pin);
  EXPECT_FALSE(refused.Sim2Apn || refused.Sim2Pin);
  EXPECT_EQ(conf_.Sim1ChatFile->GetText(), chat);
  EXPECT_EQ(conf_.Sim1ChatNewFile->GetText(), chat_new);
  EXPECT_EQ(conf_.Sim1ConfFile->GetText(), sim_conf);
  // The second SIM got a valid new APN in the same call, so its file must change although the
  // first SIM was refused.
  EXPECT_EQ(conf_.Sim2ConfFile->Lines.front(), "APN=changed");
  EXPECT_FALSE(log.empty());
}

// Each case breaks one field and keeps the other acceptable, so just one flag may be set. An empty
// PIN is no refusal, whereas a PIN of three digits or with a letter is.
INSTANTIATE_TEST_SUITE_P(Values, RefusedSimValues,
                         testing::Values(RefusedCase{"quote", {"a\"b", "", 25, true}, true, false},
                                         RefusedCase{"command", {"$(id)", "", 25, true}, true, false},
                                         RefusedCase{"blank", {"my apn", "", 25, true}, true, false},
                                         RefusedCase{"letters_in_pin", {"ok.apn", "12a4", 25, true}, false, true},
                                         RefusedCase{"short_pin", {"ok.apn", "123", 25, true}, false, true},
                                         RefusedCase{"long_apn", {std::string(101, 'a'), "", 25, true}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
