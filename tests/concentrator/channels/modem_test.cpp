// The Hayes modem operations of a dial-up port against a scripted modem on
// a pseudo-terminal, with fake modem lines for DTR, RTS and the carrier.

#include "concentrator/channels/modem.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "concentrator/image/controller_commands.h"
#include "support/scripted_hayes_modem.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

constexpr int32_t Connected_Object = 700;

class ModemTest : public ChannelThreadTest {
 protected:
  void SetUp() override {
    ChannelThreadTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Phone = "5551234";
    ch.Modem_Channel = 1;
    ch.Connected_Point = 7;
    ch.Connected_Object = Connected_Object;
    ch.Max_Time = 60;
    Channels[1].Controllers[1].Failure_Object = 801;
    Channels[1].Controllers[2].Failure_Object = 802;
  }
  void TearDown() override {
    thread.reset();
    modem.reset();
    Settings.offline_control = 0;
    Dial_Out_Numbers.Clear();
    ChannelThreadTest::TearDown();
  }
  // The scripted modem: it takes commands while the modem line is up and
  // raises the carrier line of the fake lines on a call.
  void Start_Modem() {
    const bool rts = Settings.offline_control == 1;
    auto l = lines;
    modem = std::make_unique<testing_support::Scripted_Hayes_Modem>(
        pty.Master_Fd(), [l, rts] { return rts ? l->Rts() : l->Dtr(); },
        [l, rts](bool on) { rts ? l->Set_Cts(on) : l->Set_Dcd(on); });
    modem->Commands_Need_Dtr(false);
    modem->Start();
  }
  // The modem's text of an incoming call.
  void Play_Incoming(const std::string& text) {
    incoming += text;
    modem->Play_Incoming(text);
  }
  // For a thread that looks for a call a counted few times, before its
  // first look: the looks' scaled waits make a small part of a second in
  // all, and the modem's text may reach the line well after the thread
  // starts on a loaded machine. Looks that ran out before it came would
  // take nothing, and a call refused would be no different from one never
  // heard.
  bool Incoming_On_Line() const {
    return Eventually([&] { return pty.Waiting_For_Program() >= incoming.size(); });
  }
  // The bytes the modem got, as text.
  std::string Sent() const {
    const auto r = modem->Received();
    return {r.begin(), r.end()};
  }
  // The hang-up's escape and command came after the line went down.
  bool Hung_Up() const {
    return Eventually([&] {
      const std::string s = Sent();
      const size_t escape = s.rfind("+++");
      return !lines->Dtr() && escape != std::string::npos && s.find("ATH\r\n", escape) != std::string::npos;
    });
  }
  // Runs `work` in a modem thread of channel 1 and waits for it; the
  // thread has ended when this returns.
  void Run(std::function<void(Test_Thread&, Hayes_Modem&)> work, Wait_Log* waits = nullptr) {
    std::atomic<bool> done{false};
    auto services = Services();
    if (waits) waits->Attach(services);
    thread = std::make_unique<Test_Thread>(Thread_Class::comm_IEC_acq, 1, 1, services);
    thread->Loop = [&](Test_Thread& t) {
      Hayes_Modem m(t, Iec_Modem_Rules());
      work(t, m);
      done = true;
    };
    thread->Start();
    const bool finished = Eventually([&] { return done.load(); }, 60s);
    thread->Stop();
    ASSERT_TRUE(finished);
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& c : modem->Commands()) out.push_back(c.Text);
    return out;
  }
  bool Dialled() const {
    for (const auto& c : Commands())
      if (c.rfind("ATD", 0) == 0) return true;
    return false;
  }
  std::unique_ptr<testing_support::Scripted_Hayes_Modem> modem;
  std::string incoming;  // the call's text played so far
};

struct Init_Case {
  const char* Name;
  uint16_t Gsm_Initialization;
  std::vector<std::string> Commands;
};
class ModemStartUp : public ModemTest, public testing::WithParamInterface<Init_Case> {};
TEST_P(ModemStartUp, SendsTheChosenCommandsWhileTheLineIsUp) {
  Settings.gsm_initialization = GetParam().Gsm_Initialization;
  Start_Modem();
  Run([&](Test_Thread&, Hayes_Modem& m) {
    m.Start_Up();
    // The modem may still be reading the last of them: the port's close
    // when the thread ends purges the line, and on a pseudo-terminal that
    // drops bytes still on their way to the modem. The thread waits.
    Eventually([&] { return Commands().size() >= GetParam().Commands.size(); });
  });
  EXPECT_EQ(Commands(), GetParam().Commands);
  // DTR rises before the first command and drops after the last.
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.front().Line, 'D');
  EXPECT_TRUE(changes.front().On);
  EXPECT_EQ(changes.back().Line, 'D');
  EXPECT_FALSE(changes.back().On);
  for (const auto& c : modem->Commands()) EXPECT_GT(c.At, changes.front().At) << c.Text;
  // The marks of a telephone channel at start: not connected, failed.
  EXPECT_TRUE(marks.Has('C', 40, 7));
  EXPECT_TRUE(marks.Has('O', Connected_Object, 0));
  EXPECT_TRUE(marks.Has('O', 801, 0));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
}
INSTANTIATE_TEST_SUITE_P(
    , ModemStartUp,
    testing::Values(Init_Case{"siemens", 1,
                              {"AT+CLIP=1", "AT&C1", "AT&D2", "ATE0", "AT+IPR=9600", "AT+IFC=0,0", "AT+ICF=3,3", "AT",
                               "ATX3", "AT&S1", "ATS7=60", "AT&W"}},
                    Init_Case{"none", 0, {"AT+CLIP=1"}}),
    [](const auto& i) { return std::string(i.param.Name); });

// A command the line's last connection left running is dropped and
// answered at the start-up, and the channel is free for the next one.
TEST_F(ModemTest, AStartUpDropsTheCommandTheLastConnectionLeftRunning) {
  Settings.gsm_initialization = 0;
  TChannelRec& ch = Channels[1];
  const int16_t ticket = Claim_Command_Answer();
  ch.Controllers[1].Pending_Command = Command_Sent;
  Start_Running_Command(ch, 1, ticket, 16);
  Start_Modem();
  Run([&](Test_Thread&, Hayes_Modem& m) {
    m.Start_Up();
    Eventually([&] { return !Commands().empty(); });
  });
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  EXPECT_EQ(ch.Controllers[1].Pending_Command.load(), Command_Idle);
  EXPECT_EQ(ch.Command_Busy.load(), 0);
  Release_Command_Answer(ticket);
}

TEST_F(ModemTest, BocaSwitchesRtsAndReadsTheCarrierFromCts) {
  Settings.offline_control = 1;
  Start_Modem();
  modem->Answer_Dial("CONNECT 9600", 50ms);
  bool up = false, carrier_after = true;
  Run([&](Test_Thread&, Hayes_Modem& m) {
    up = m.Dial_Up(1) == Dial_Result::Up;
    m.Hang_Up();
    carrier_after = m.Check_Carrier();
  });
  EXPECT_TRUE(up);
  EXPECT_FALSE(carrier_after);
  for (const auto& c : lines->Changes()) EXPECT_EQ(c.Line, 'R');
  EXPECT_FALSE(lines->Rts());
}

// A modem that ignores DTR (&D0) keeps the call when the line drops: the
// hang-up's "+++" between its guard times takes it back to command mode
// and "ATH" ends the call. Data before it reach the far end whole, the
// escape does not.
TEST_F(ModemTest, AModemThatIgnoresTheLineIsHungUpByTheEscapeAndAth) {
  int far_end[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, far_end), 0);
  auto l = lines;
  modem = std::make_unique<testing_support::Scripted_Hayes_Modem>(
      pty.Master_Fd(), [] { return true; }, [l](bool on) { l->Set_Dcd(on); });
  modem->Answer_Dial("CONNECT 9600", 50ms);
  modem->Data_Peer(far_end[0]);
  modem->Guard_Time(50ms);
  modem->Start();
  bool up = false, in_call = false;
  Run([&](Test_Thread& t, Hayes_Modem& m) {
    up = m.Dial_Up(1) == Dial_Result::Up;
    const std::string data = "ab+c";
    t.Send_Frame(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 1);
    in_call = Eventually([&] { return modem->Data_Bytes_To_Peer() == data.size(); });
    m.Hang_Up();
  });
  EXPECT_TRUE(up);
  EXPECT_TRUE(in_call);
  EXPECT_EQ(modem->Escapes(), 1);
  EXPECT_TRUE(Eventually([&] { return !modem->In_Call(); }));
  EXPECT_FALSE(lines->Status()->Dcd);
  char got[64];
  const ssize_t n = ::recv(far_end[1], got, sizeof got, 0);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "ab+c");
  EXPECT_EQ(Commands().back(), "ATH");
  modem.reset();
  for (int fd : far_end) ::close(fd);
}

TEST_F(ModemTest, ACarrierModeDialSelectsTheChannel) {
  Start_Modem();
  modem->Answer_Dial("CONNECT 9600", 50ms);
  bool up = false, carrier = false;
  Run([&](Test_Thread& t, Hayes_Modem& m) {
    t.Channel().Controllers[1].Failed_Polls = 9;
    up = m.Dial_Up(1) == Dial_Result::Up;
    carrier = m.Check_Carrier();
  });
  EXPECT_TRUE(up);
  EXPECT_TRUE(carrier);
  EXPECT_TRUE(Dialled());
  EXPECT_EQ(Commands().back(), "ATD5551234");
  EXPECT_TRUE(marks.Has('S', 40, 7));
  EXPECT_TRUE(marks.Has('O', Connected_Object, 1));
  EXPECT_EQ(Channels[1].Controllers[1].Failed_Polls, 0);
  EXPECT_EQ(Channels[1].Max_Time_Left.load(), 60u);
}

struct Text_Case {
  const char* Name;
  std::optional<std::string> Answer;
  bool Result;
};
class ModemTextDial : public ModemTest, public testing::WithParamInterface<Text_Case> {};
TEST_P(ModemTextDial, IsACallOnlyWhenTheModemAnswered) {
  Channels[1].Modem_Dial_Mode = 1;
  Start_Modem();
  modem->Answer_Dial(GetParam().Answer, 20ms);
  bool result = !GetParam().Result;
  Run([&](Test_Thread&, Hayes_Modem& m) { result = m.Dial_Up(1) == Dial_Result::Up; });
  EXPECT_EQ(result, GetParam().Result);
  // Either way the line ends hung up.
  EXPECT_TRUE(Hung_Up());
  EXPECT_TRUE(marks.Has('C', 40, 7));
}
INSTANTIATE_TEST_SUITE_P(, ModemTextDial,
                         testing::Values(Text_Case{"ok", "OK", true}, Text_Case{"no_carrier", "NO CARRIER", true},
                                         Text_Case{"busy", "BUSY", true}, Text_Case{"silence", std::nullopt, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

// With offline_dial_out the dial-out line makes the call: the number is
// handed over while the line is idle, and neither a handed-over call nor
// one that waits for a busy line is a failed call of this port.
struct Offline_Case {
  const char* Name;
  uint8_t Dial_Out_Busy;
  Dial_Result Result;
  const char* Waiting;  // the number the dial-out line gets
};
class ModemOfflineDialOut : public ModemTest, public testing::WithParamInterface<Offline_Case> {};
TEST_P(ModemOfflineDialOut, HandsTheNumberOverInsteadOfDialling) {
  const auto& c = GetParam();
  Settings.offline_dial_out = 1;
  Dial_Out_Port.Call_In_Progress = c.Dial_Out_Busy;
  Channels[1].Phone = "+372 (5) 551-234";
  Channels[1].Modem_Call_State = 1;
  Start_Modem();
  Dial_Result result = Dial_Result::Up;
  Run([&](Test_Thread&, Hayes_Modem& m) { result = m.Dial_Up(1); });
  Dial_Out_Port.Call_In_Progress = 0;
  EXPECT_EQ(result, c.Result);
  EXPECT_FALSE(Dialled());
  EXPECT_EQ(Dial_Out_Numbers.Waiting(1), c.Waiting);
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
}
INSTANTIATE_TEST_SUITE_P(, ModemOfflineDialOut,
                         testing::Values(Offline_Case{"idle_line", 0, Dial_Result::Handed_Over, "+3725551234"},
                                         Offline_Case{"busy_line", 1, Dial_Result::Dial_Out_Busy, ""}),
                         [](const auto& i) { return std::string(i.param.Name); });

// A number in international form, with the separators people write, is
// dialled as the modem takes it.
TEST_F(ModemTest, AnInternationalNumberIsDialledWithoutItsSeparators) {
  Channels[1].Phone = "+372 555-12.34";
  Start_Modem();
  modem->Answer_Dial("CONNECT 9600", 50ms);
  bool up = false;
  Run([&](Test_Thread&, Hayes_Modem& m) { up = m.Dial_Up(1) == Dial_Result::Up; });
  EXPECT_TRUE(up);
  EXPECT_EQ(Commands().back(), "ATD+3725551234");
}

TEST_F(ModemTest, ANumberThatIsNoDialStringIsNotDialled) {
  Channels[1].Phone = "555;ATZ";
  Start_Modem();
  bool up = true;
  Run([&](Test_Thread&, Hayes_Modem& m) { up = m.Dial_Up(1) == Dial_Result::Up; });
  EXPECT_FALSE(up);
  EXPECT_FALSE(Dialled());
}

TEST_F(ModemTest, ADisconnectRequestStopsADial) {
  Start_Modem();
  modem->Answer_Dial(std::nullopt, 0ms);  // no carrier ever
  Wait_Log waits;
  bool up = true;
  std::atomic<int> rounds{0};
  waits.On_Wait([&](std::chrono::milliseconds d) {
    if (d == 600ms && ++rounds == 3) Channels[1].Modem_Call_State = 3;
  });
  Run([&](Test_Thread&, Hayes_Modem& m) { up = m.Dial_Up(1) == Dial_Result::Up; }, &waits);
  EXPECT_FALSE(up);
  EXPECT_EQ(rounds.load(), 3);
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 0);
  EXPECT_FALSE(lines->Dtr());
}

TEST_F(ModemTest, AConnectRequestDuringAHangUpIsKept) {
  Channels[1].Modem_Call_State = 6;
  Start_Modem();
  Wait_Log waits;
  // The operator asks for a call while the hang-up waits for the modem.
  waits.On_Wait([&](std::chrono::milliseconds d) {
    if (d == 3000ms) Channels[1].Modem_Call_State = 1;
  });
  Run([&](Test_Thread&, Hayes_Modem& m) { m.Hang_Up(); }, &waits);
  EXPECT_EQ(Channels[1].Modem_Call_State.load(), 1);
  EXPECT_TRUE(Hung_Up());
}

struct Call_Case {
  const char* Name;
  std::string Text;
  uint8_t Ring_Mode;
  bool Taken;
  uint8_t Channel;  // the caller's channel when taken
};
class ModemIncomingCall : public ModemTest, public testing::WithParamInterface<Call_Case> {};
TEST_P(ModemIncomingCall, IsAnsweredForItsChannel) {
  const auto& c = GetParam();
  Channels[1].Modem_Ring_Mode = c.Ring_Mode;
  // Another telephone channel of the same port, and one of another port
  // with the same number.
  Channels[2] = Channels[1];
  Channels[2].Number = 2;
  Channels[2].Phone = "+3725550002";
  Channels[3] = Channels[1];
  Channels[3].Number = 3;
  Channels[3].Port = 9;
  Channels[3].Phone = "5550003";
  Start_Modem();
  Play_Incoming(c.Text);
  bool taken = false;
  uint8_t current = 0;
  Run([&](Test_Thread& t, Hayes_Modem& m) {
    ASSERT_TRUE(Incoming_On_Line());
    // Each look takes what is there, a byte at a time.
    for (int i = 0; i < 60 && !taken; ++i) {
      taken = m.Check_Incoming_Call();
      t.Wait(20ms);
    }
    current = t.Current_Channel();
  });
  EXPECT_EQ(taken, c.Taken);
  const auto cmds = Commands();
  const bool answered = std::find(cmds.begin(), cmds.end(), "ATA") != cmds.end();
  if (c.Taken) {
    EXPECT_TRUE(answered);
    EXPECT_EQ(current, c.Channel);
  } else {
    EXPECT_EQ(current, 1);
  }
}
INSTANTIATE_TEST_SUITE_P(
    , ModemIncomingCall,
    testing::Values(Call_Case{"ring", "\r\nRING\r\n", 1, true, 1},
                    Call_Case{"ring_without_ring_mode", "\r\nRING\r\n", 0, false, 0},
                    Call_Case{"caller_of_another_channel", "\r\n+CLIP: \"+3725550002\",145\r\n", 0, true, 2},
                    Call_Case{"caller_of_another_port", "\r\n+CLIP: \"5550003\",129\r\n", 0, false, 0},
                    Call_Case{"unknown_caller", "\r\n+CLIP: \"999\",129\r\n", 0, false, 0},
                    Call_Case{"empty_caller_id", "\r\n+CLIP: \"\",128\r\n", 0, false, 0}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ModemTest, ACallerThatMatchesNoChannelIsHungUp) {
  Start_Modem();
  Play_Incoming("\r\n+CLIP: \"999\",129\r\n");
  Run([&](Test_Thread& t, Hayes_Modem& m) {
    ASSERT_TRUE(Incoming_On_Line());
    for (int i = 0; i < 60; ++i) {
      m.Check_Incoming_Call();
      t.Wait(20ms);
    }
  });
  EXPECT_TRUE(Hung_Up());
}

TEST_F(ModemTest, ALostCarrierMarksTheControllerAndHangsUp) {
  Start_Modem();
  modem->Answer_Dial("CONNECT 9600", 50ms);
  bool up = false, carrier = true;
  Run([&](Test_Thread& t, Hayes_Modem& m) {
    up = m.Dial_Up(1) == Dial_Result::Up;
    t.Current_Controller = 1;
    lines->Set_Dcd(false);  // the line drops
    carrier = m.Check_Carrier();
  });
  EXPECT_TRUE(up);
  EXPECT_FALSE(carrier);
  EXPECT_EQ(Channels[1].Controllers[1].Fault_Bits.load() & 1, 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
  EXPECT_TRUE(marks.Has('O', Connected_Object, 0));
}

TEST(GsmInitCommands, TwelveInOrder) {
  EXPECT_EQ(Gsm_Init_Commands.front(), "AT+CLIP=1");
  EXPECT_EQ(Gsm_Init_Commands[4], "AT+IPR=9600");
  EXPECT_EQ(Gsm_Init_Commands.back(), "AT&W");
}

}  // namespace
}  // namespace conc
