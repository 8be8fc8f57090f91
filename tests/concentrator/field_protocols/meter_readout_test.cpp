// The meter readout thread end to end: scripted meters on a
// pseudo-terminal and on loopback TCP, the real image services.

#include "concentrator/field_protocols/meter_readout.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/object_index.h"
#include "concentrator/upper_channels/gprs_socket.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"
#include "support/scripted_gprs_modem.h"
#include "support/scripted_hayes_modem.h"
#include "support/scripted_meter.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Kind = testing_support::Scripted_Meter::Block_Kind;
using Meter = testing_support::Scripted_Meter::Meter;

constexpr int32_t Meter_Status = 500;
constexpr int32_t Channel_Status = 600;

class MeterReadoutTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    platform::Install_Clock(&clock);
    clock.Set_Local({2024, 3, 2, 5, 10, 20, 30, 0});
    Refresh_Local_Time();
    Clear_Object_Index();
    Is_Active = 1;
    Settings.allowed_comm_err = 2;
    Settings.error_count_for_reinit = 1000;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Meter_62056_21;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.GI_Interval = 15;
    ch.GI_Minutes_Left = 5;  // no round due: only the start's sign-ons
    ch.Sarvo_Address = 5;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;
    Comm_Timeouts_Table.Read_Interval[8] = 30;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 300;
    Add_Meter_Slot(1, 1234567);
    Add(Status_Object(Meter_Status));
    Add(Status_Object(Meter_Status + 1));
    Add(Status_Object(Meter_Status + 2));
    Add(Status_Object(Channel_Status));
    energy = Add(Meter_Object(1, 180, 0));
    Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    meter.reset();
    gui_thread->Stop();
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  static void Add_Meter_Slot(uint8_t k, int32_t address) {
    TChannelRec& ch = Channels[1];
    ch.Controller_Count = std::max(ch.Controller_Count, k);
    TControllerRec& c = ch.Controllers[k];
    c.Number = k;
    c.In_Use = 1;
    c.Prot_Ver = 0;
    c.Link_Addr = address;
    c.Sarvo_Address = 5;
    c.Status_Point = static_cast<uint8_t>(9 + k);
    c.Status_Object = Meter_Status + k - 1;
  }
  static TObjectRec Status_Object(int32_t id) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = TObjectType::BI;
    o.Routing = TRoutingCode::Internal;
    return o;
  }
  static TObjectRec Meter_Object(int16_t controller, int32_t address, int32_t star) {
    TObjectRec o;
    o.Id = 1000 + controller * 100 + address % 100;
    o.Object_Type = TObjectType::AI;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = controller;
    o.Source_Address = address;
    o.Command_Qualifier = star;
    o.Scale_Max = 100000;
    return o;
  }
  int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    s.Make_Transport = Meter_Transports();
    s.Open_Line = [l = lines](const std::string& path, platform::Open_Mode mode) {
      return platform::Open_Serial_Line(path, mode, l);
    };
    return s;
  }
  void Start_On_Pty() {
    meter = std::make_unique<testing_support::Scripted_Meter>(pty.Master_Fd());
    meter->Set_Meter(1234567, Meter{});
  }
  void Start() {
    meter->Start();
    thread = std::make_unique<comm_Meter_acq>(1, 0, Services());
    thread->Start();
  }
  double Value(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return o.Values[o.Slot];
  }
  bool Valid(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n).Valid != 0;
  }
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    return testing_support::Eventually(done, limit);
  }
  int Status_Object_State(int32_t id) {
    auto lock = Lock_Image();
    const int32_t n = Find_Binary_Object(id);
    return n == 0 ? -1 : static_cast<int>(Object_At(n).Values[Object_At(n).Slot]);
  }

  testing_support::PtyPair pty;
  platform::FakeClock clock;
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::Scripted_Meter> meter;
  std::unique_ptr<comm_Meter_acq> thread;
  std::shared_ptr<platform::Fake_Modem_Lines> lines = std::make_shared<platform::Fake_Modem_Lines>();
  int32_t energy = 0;
};

TEST_F(MeterReadoutTest, ReadsAMeterOnASerialLineByteForByte) {
  Start_On_Pty();
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  EXPECT_FLOAT_EQ(static_cast<float>(Value(energy)), 1234.567f);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
  thread->Stop();
  const auto got = meter->Received();
  const std::string sent(got.begin(), got.end());
  // Sign-on, then the option select with the channel's speed (9600: "5").
  const size_t at = sent.find("/?");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(sent.substr(at, 18), std::string("/?1234567!\r\n\x06" "050\r\n"));
  EXPECT_EQ(sent.find('*'), std::string::npos);  // no wake-up
  // The line's speed is never switched: still the channel's 9600.
  termios after{};
  tcgetattr(pty.Master_Fd(), &after);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
}

struct Bad_Case {
  const char* Name;
  Meter Script;
};
class MeterBadAnswer : public MeterReadoutTest, public testing::WithParamInterface<Bad_Case> {};
TEST_P(MeterBadAnswer, IsAFailedExchangeThatStoresNothing) {
  Start_On_Pty();
  meter->Set_Meter(1234567, GetParam().Script);
  Start();
  // allowed_comm_err 2: the meter is declared failed after two.
  ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].State.load() == State_Failed; }));
  EXPECT_FALSE(Valid(energy));
  EXPECT_TRUE(Eventually([&] { return Status_Object_State(Meter_Status) == 2; }));  // BI "on" is stored as 2
  EXPECT_GE(meter->Sign_Ons().size(), 2u);
}
Meter With(Kind k, std::string ident = "/ABC5\\2ZMD12\r\n") {
  Meter m;
  m.Block = k;
  m.Identification = std::move(ident);
  return m;
}
INSTANTIATE_TEST_SUITE_P(
    , MeterBadAnswer,
    testing::Values(Bad_Case{"spoilt_bcc", With(Kind::Spoilt_Bcc)}, Bad_Case{"no_etx", With(Kind::No_Etx)},
                    Bad_Case{"silent_block", With(Kind::Silent)},
                    Bad_Case{"no_identification", With(Kind::No_Identification)},
                    Bad_Case{"identification_of_26_bytes", With(Kind::Whole, "/ABC5" + std::string(19, 'x') + "\r\n")},
                    Bad_Case{"identification_without_slash", With(Kind::Whole, "ABC5XYZ\r\n")},
                    Bad_Case{"identification_of_4_bytes", With(Kind::Whole, "/A\r\n")}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(MeterReadoutTest, BccWithTheStxIsAccepted) {
  Start_On_Pty();
  meter->Set_Meter(1234567, With(Kind::Bcc_With_Stx));
  Start();
  EXPECT_TRUE(Eventually([&] { return Valid(energy); }));
}

// A block longer than the receive area: its first 10,000 bytes are read,
// up to their last whole line, and the meter stays in contact; the log
// says so once for the meter, however often it is read.
TEST_F(MeterReadoutTest, ALongBlockIsReadAsFarAsTheAreaHoldsItsWholeLines) {
  TObjectRec straddling = Meter_Object(1, 333, 0);
  straddling.Id = 1333;
  const int32_t cut = Add(straddling);
  TObjectRec last = Meter_Object(1, 280, 0);
  last.Id = 1280;
  const int32_t beyond = Add(last);
  Build_Object_Index();
  std::string lines = "1.8.0(5)\r\n";
  const std::string filler = "9.9.9(1234567)\r\n";
  // The STX comes first: the line that starts before byte 10,000 of the
  // block and ends after it is the one at address 3.3.3.
  while (1 + lines.size() + filler.size() <= 9995) lines += filler;
  lines += "3.3.3(" + std::string(20, '4') + ")\r\n";
  ASSERT_GT(1 + lines.size(), 10000u);
  lines += "2.8.0(7)\r\n";
  Meter m;
  m.Lines = lines;
  Start_On_Pty();
  meter->Set_Meter(1234567, m);
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  // Read again, in contact all the while: the sign-on after the second
  // block ends it.
  ASSERT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return meter->Sign_Ons().size() >= 3 && Channels[1].Controllers[1].State.load() == State_In_Contact;
  }));
  thread->Stop();
  EXPECT_DOUBLE_EQ(Value(energy), 5);
  EXPECT_FALSE(Valid(cut));     // not stored as a value cut short
  EXPECT_FALSE(Valid(beyond));  // past the area
  const std::string log = dir_.Read("cs_log.txt");
  const std::string text = "Meter data block longer than 10000 bytes";
  const size_t first = log.find(text);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(text, first + 1), std::string::npos) << log;
}

TEST_F(MeterReadoutTest, AnEchoingLineIsReadBackBeforeEachAnswer) {
  Start_On_Pty();
  meter->Set_Echo(true);
  Channels[1].Controllers[1].Prot_Ver = 1;
  Start();
  EXPECT_TRUE(Eventually([&] { return Valid(energy); }));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
}

TEST_F(MeterReadoutTest, ALongWakeUpPauseComesBeforeTheSignOn) {
  Start_On_Pty();
  Channels[1].Controllers[1].Prot_Ver = 500;
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  EXPECT_GE(meter->Wake_Ups(), 1);
  const auto got = meter->Received();
  const std::string sent(got.begin(), got.end());
  EXPECT_EQ(sent.find('*') + 1, sent.find("/?"));
}

TEST_F(MeterReadoutTest, AFailingMeterIsRetriedEachRoundBetweenTheOthers) {
  Add_Meter_Slot(2, 2);
  Add_Meter_Slot(3, 3);
  const int32_t e3 = Add(Meter_Object(3, 180, 0));
  Build_Object_Index();
  Start_On_Pty();
  meter->Set_Meter(3, Meter{});
  // Meter 2 never answers; no round is due meanwhile.
  Start();
  ASSERT_TRUE(Eventually([&] { return meter->Sign_Ons().size() >= 9; }));
  thread->Stop();
  EXPECT_TRUE(Valid(e3));
  const auto s = meter->Sign_Ons();
  // Each round: 1, 2, 3 (the order wraps), then step 0 retries 2 and
  // step 10 goes on to 3.
  EXPECT_EQ(std::vector<int64_t>(s.begin(), s.begin() + 5), (std::vector<int64_t>{1234567, 2, 3, 2, 3}));
}

// A failed meter's objects are marked not topical whatever their routing
// (the meter's own renewal), and restored with its next accepted block.
TEST_F(MeterReadoutTest, AFailedMetersObjectsAreRenewedWhateverTheirRouting) {
  Objects[static_cast<size_t>(energy - 1)].Routing = TRoutingCode::Internal;
  Start_On_Pty();
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  auto quality = [&] {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(energy);
    return o.Slot_Quality[o.Slot];
  };
  meter->Set_Meter(1234567, With(Kind::Silent));
  thread->Request_Readout(1);
  ASSERT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return Channels[1].Controllers[1].State.load() == State_Failed;
  }));
  EXPECT_TRUE(Eventually([&] { return quality() == Quality_Not_Topical; }));
  meter->Set_Meter(1234567, Meter{});
  EXPECT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return Channels[1].Controllers[1].State.load() == State_In_Contact && quality() == 0;
  }));
}

// A meter that answers again: its objects keep their failure mark until
// its block gives the new reading, so the value from before the failure
// never goes up as valid again (the mark's slot is followed by the new
// reading, not by the old value without the mark).
TEST_F(MeterReadoutTest, AReturningMeterSendsItsNewReadingNotItsOldValue) {
  Start_On_Pty();
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  EXPECT_FLOAT_EQ(static_cast<float>(Value(energy)), 1234.567f);
  meter->Set_Meter(1234567, With(Kind::Silent));
  ASSERT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return Channels[1].Controllers[1].State.load() == State_Failed;
  }));
  uint8_t marked = 0;
  ASSERT_TRUE(Eventually([&] {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(energy);
    marked = o.Slot;
    return o.Slot_Quality[o.Slot] == Quality_Not_Topical;
  }));
  Meter reading;
  reading.Lines = "1.8.0(001286.570*kWh)\r\n";
  meter->Set_Meter(1234567, reading);
  ASSERT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return Channels[1].Controllers[1].State.load() == State_In_Contact && Value(energy) > 1286;
  }));
  thread->Stop();
  auto lock = Lock_Image();
  const TObjectRec& o = Object_At(energy);
  EXPECT_EQ(o.Slot, marked % Value_Slots + 1) << "one slot after the mark: the new reading";
  EXPECT_FLOAT_EQ(static_cast<float>(o.Values[o.Slot]), 1286.57f);
  EXPECT_EQ(o.Slot_Quality[o.Slot], 0);
  EXPECT_EQ(o.Slot_Cause[o.Slot], 3);
}

// A meter has no interrogation: its first whole readout counts as its
// answer, which the control centres' end of initialisation waits for.
TEST_F(MeterReadoutTest, TheFirstWholeReadoutCountsAsTheMetersAnswer) {
  Start_On_Pty();
  meter->Set_Meter(1234567, With(Kind::Spoilt_Bcc));
  Start();
  ASSERT_TRUE(Eventually([&] { return meter->Sign_Ons().size() >= 2; }));
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 0) << "a block that was not accepted is no answer";
  meter->Set_Meter(1234567, Meter{});
  EXPECT_TRUE(Eventually([&] {
    thread->Request_Readout(1);
    return Channels[1].Controllers[1].GI_Answered.load() == 1;
  }));
  EXPECT_TRUE(Valid(energy));
}

TEST_F(MeterReadoutTest, StandbyClearsARequestWithoutReading) {
  Start_On_Pty();
  Channels[1].GI_Minutes_Left = 1000;
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  Is_Active = 0;
  const size_t before = meter->Sign_Ons().size();
  thread->Request_Readout(1);
  EXPECT_TRUE(Eventually([&] { return !thread->Readout_Requested(1); }));
  thread->Stop();
  EXPECT_EQ(meter->Sign_Ons().size(), before);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
}

TEST_F(MeterReadoutTest, ReadsOverTcpAndConnectsAgain) {
  auto tcp = std::make_unique<testing_support::Scripted_Meter>();
  tcp->Set_Meter(1234567, With(Kind::Whole, "/XYZ3meter\r\n"));
  TChannelRec& ch = Channels[1];
  ch.Protocol = TChannelProtocol::Meter_62056_21_T;
  ch.Phone = "127.0.0.1";
  ch.Port = tcp->Port();
  ch.GI_Interval = -1;
  meter = std::move(tcp);
  Start();
  const bool read = Eventually([&] { return Valid(energy); });
  if (!read) {
    const auto r = meter->Received();
    std::string text;
    for (uint8_t b : r) text += b >= 32 ? std::string(1, static_cast<char>(b)) : "<" + std::to_string(b) + ">";
    ADD_FAILURE() << "connections " << meter->Connections() << " sign-ons " << meter->Sign_Ons().size() << " got "
                  << text << " state " << int(Channels[1].Controllers[1].State.load())
                  << " acks " << meter->Option_Selects().size();
  }
  ASSERT_TRUE(read);
  // Z comes from the identification.
  ASSERT_FALSE(meter->Option_Selects().empty());
  EXPECT_EQ(meter->Option_Selects()[0], std::string("\x06" "030\r\n"));
  meter->Drop_Connection();
  EXPECT_TRUE(Eventually([&] { return meter->Connections() >= 2 && meter->Option_Selects().size() >= 3; }));
}

// A meter behind a GPRS modem: the modem calls the concentrator's GPRS
// port and registers with the channel's identifier; the readout then goes
// through the registration socket and the client records.
TEST_F(MeterReadoutTest, ReadsAMeterBehindARegisteredGprsModem) {
  Gprs_Socket_Services services;
  services.Gui = &gui;
  auto server = std::make_shared<Gprs_Socket_Server>(std::move(services));
  Install_Gprs_Server(server);
  ASSERT_TRUE(server->Open(0, "127.0.0.1"));
  TChannelRec& ch = Channels[1];
  ch.Protocol = TChannelProtocol::Meter_62056_21_G;
  ch.Phone = "4711";
  ch.GI_Interval = -1;
  testing_support::Scripted_Gprs_Modem modem(server->Port());
  ASSERT_TRUE(modem.Register("4711"));
  ASSERT_EQ(modem.Read(1), std::vector<uint8_t>{'*'});
  ch.Link_Delay = 0;  // the main cycle has counted the link delay down
  const int fd = modem.Release_Fd();
  meter = std::make_unique<testing_support::Scripted_Meter>(fd);
  meter->Set_Meter(1234567, With(Kind::Whole, "/XYZ3meter\r\n"));
  Start();
  const bool read = Eventually([&] { return Valid(energy); });
  if (!read) {
    const auto r = meter->Received();
    std::string text;
    for (uint8_t b : r) text += b >= 32 ? std::string(1, static_cast<char>(b)) : "<" + std::to_string(b) + ">";
    ADD_FAILURE() << "sign-ons " << meter->Sign_Ons().size() << " got " << text << " state "
                  << int(Channels[1].Controllers[1].State.load()) << " acks " << meter->Option_Selects().size()
                  << " bound " << Gprs_Channel_Bound(1) << " slot " << Gprs_Link_Slot(1) << " log "
                  << dir_.Read("cs_log.txt");
  }
  EXPECT_FLOAT_EQ(static_cast<float>(Value(energy)), 1234.567f);
  // Z comes from the identification.
  ASSERT_FALSE(meter->Option_Selects().empty());
  EXPECT_EQ(meter->Option_Selects()[0], std::string("\x06" "030\r\n"));
  thread.reset();
  meter.reset();
  ::close(fd);
  gui_thread->Stop();
  Install_Gprs_Server(nullptr);
}

// The frame trace of a meter whose comment asks for it shows the readout
// on a serial line; over TCP it shows nothing.
TEST_F(MeterReadoutTest, TheTraceShowsASerialReadoutButNotATcpOne) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "serial");
    Channels[1].Controllers[1].Comment = "LLL";
    if (tcp) {
      meter = std::make_unique<testing_support::Scripted_Meter>();
      meter->Set_Meter(1234567, Meter{});
      Channels[1].Protocol = TChannelProtocol::Meter_62056_21_T;
      Channels[1].Phone = "127.0.0.1";
      Channels[1].Port = meter->Port();
    } else {
      Start_On_Pty();
    }
    auto lines_seen = std::make_shared<std::atomic<int>>(0);
    Channel_Thread_Services s = Services();
    s.Trace_View = [lines_seen](const std::string&) { ++*lines_seen; };
    meter->Start();
    thread = std::make_unique<comm_Meter_acq>(1, 0, s);
    thread->Start();
    ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
    thread.reset();
    gui_thread->Stop();  // every posted trace line has been shown
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    if (tcp)
      EXPECT_EQ(lines_seen->load(), 0);
    else
      EXPECT_GT(lines_seen->load(), 0);
    meter.reset();
    Objects[static_cast<size_t>(energy - 1)].Valid = 0;
  }
}

// A dial-up meter: the port's modem thread dials it on a call request and
// signs on through the modem once the carrier stands.
TEST_F(MeterReadoutTest, ADialUpMeterIsDialledAndSignedOnThroughTheModem) {
  TChannelRec& ch = Channels[1];
  ch.Phone = "5551234";
  ch.Modem_Channel = 1;
  ch.Modem_Call_State = 1;
  auto l = lines;
  testing_support::Scripted_Hayes_Modem modem(pty.Master_Fd(), [l] { return l->Dtr(); },
                                              [l](bool on) { l->Set_Dcd(on); });
  modem.Commands_Need_Dtr(false);
  modem.Answer_Dial("CONNECT 9600", 50ms);
  modem.Start();
  thread = std::make_unique<comm_Meter_acq>(1, 1, Services());
  thread->Start();
  auto sent = [&] {
    const auto r = modem.Received();
    return std::string(r.begin(), r.end());
  };
  ASSERT_TRUE(Eventually([&] { return sent().find("ATD5551234\r\n") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] {
    const std::string s = sent();
    return s.find("/?1234567!\r\n", s.find("ATD5551234")) != std::string::npos;
  }));
  EXPECT_TRUE(lines->Dtr());
  thread.reset();
  // The thread's end drives the modem line once more and leaves it down.
  EXPECT_FALSE(lines->Dtr());
  EXPECT_EQ(Channels[1].In_Use, 0);
}

// Dial-up meters behind the port's modem: the modem hands the meter the
// line once the carrier stands.
class DialUpMeters : public MeterReadoutTest {
 protected:
  void SetUp() override {
    MeterReadoutTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Phone = "5551234";
    ch.Modem_Channel = 1;
    // The modem port's frame time-outs, short as on the direct line: the
    // block's last chunk ends by one.
    Modem_Timeouts_Table.Read_Interval[8] = 30;
    Modem_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Modem_Timeouts_Table.Read_Total_Constant[8] = 300;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, far_end), 0);
    meter = std::make_unique<testing_support::Scripted_Meter>(far_end[1]);
    meter->Set_Meter(1234567, Meter{});
    auto l = lines;
    modem = std::make_unique<testing_support::Scripted_Hayes_Modem>(
        pty.Master_Fd(), [l] { return l->Dtr(); }, [l](bool on) { l->Set_Dcd(on); });
    modem->Commands_Need_Dtr(false);
    modem->Answer_Dial("CONNECT 9600", 50ms);
    modem->Data_Peer(far_end[0]);
    modem->Guard_Time(50ms);
  }
  void TearDown() override {
    thread.reset();
    modem.reset();
    meter.reset();
    for (int fd : far_end) ::close(fd);
    MeterReadoutTest::TearDown();
  }
  void Start_Modem_Thread() {
    meter->Start();
    modem->Start();
    thread = std::make_unique<comm_Meter_acq>(1, 1, Services());
    thread->Start();
  }
  // The index of the first command `text` from `from` on, or npos.
  size_t Command_At(const std::string& text, size_t from = 0) const {
    const auto cmds = modem->Commands();
    for (size_t i = from; i < cmds.size(); ++i)
      if (cmds[i].Text == text) return i;
    return std::string::npos;
  }
  std::unique_ptr<testing_support::Scripted_Hayes_Modem> modem;
  int far_end[2] = {-1, -1};
};

// A whole call: the meter behind the modem is dialled and read through it,
// its value lands in the image; the round of the channel over, the thread
// hangs up.
TEST_F(DialUpMeters, ADialUpMeterIsReadThroughTheModemEndToEnd) {
  Channels[1].Modem_Call_State = 1;
  Start_Modem_Thread();
  ASSERT_TRUE(Eventually([&] { return Valid(energy); }));
  EXPECT_DOUBLE_EQ(Value(energy), 1234.567f);
  EXPECT_EQ(meter->Sign_Ons(), std::vector<int64_t>{1234567});
  EXPECT_EQ(meter->Option_Selects()[0], std::string("\x06" "050\r\n"));  // 9,600 bit/s
  // The round of the channel is over: the thread hangs up, the line drops.
  EXPECT_TRUE(Eventually([&] { return !modem->In_Call() && !lines->Dtr(); }));
  EXPECT_TRUE(Eventually([&] {
    const auto cmds = modem->Commands();
    return !cmds.empty() && cmds.back().Text == "ATH";
  }));
  thread.reset();
  // Read in the call: the hang-up shows no failure for it.
  EXPECT_EQ(Channels[1].Controllers[1].Polled.load(), 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
}

// Two dial-up meter channels on one modem: each call ends with the round
// of its channel, so the second channel is dialled as a command of the
// modem, not sent as data over the first call.
TEST_F(DialUpMeters, EachCallEndsWithTheRoundOfItsChannel) {
  // A second channel of the same modem port with its own meter.
  TChannelRec& second = Channels[2];
  second = Channels[1];
  second.Number = 2;
  second.Phone = "5552222";
  second.Controllers[1].Number = 2;
  second.Controllers[1].Link_Addr = 7654321;
  TObjectRec o = Meter_Object(2, 180, 0);
  o.Id = 2180;
  const int32_t energy_2 = Add(o);
  Build_Object_Index();
  meter->Set_Meter(7654321, Meter{});
  Channels[1].Modem_Call_State = 1;
  Channels[2].Modem_Call_State = 1;
  Start_Modem_Thread();
  ASSERT_TRUE(Eventually([&] { return Valid(energy) && Valid(energy_2); }, 20000ms));
  // The round of the second channel ends its call too.
  ASSERT_TRUE(Eventually([&] {
    const size_t second_dial = Command_At("ATD5552222");
    return second_dial != std::string::npos && Command_At("ATH", second_dial) != std::string::npos;
  }));
  const size_t first_dial = Command_At("ATD5551234");
  ASSERT_NE(first_dial, std::string::npos);
  const size_t hang_up = Command_At("ATH", first_dial);
  ASSERT_NE(hang_up, std::string::npos);
  EXPECT_LT(hang_up, Command_At("ATD5552222"));
  EXPECT_TRUE(Eventually([&] { return !modem->In_Call() && !lines->Dtr(); }));
  thread.reset();
  EXPECT_EQ(meter->Sign_Ons(), (std::vector<int64_t>{1234567, 7654321}));
  // Each meter was read in its call: no failure shown for either.
  EXPECT_EQ(Channels[1].Controllers[1].Polled.load(), 1);
  EXPECT_EQ(Channels[2].Controllers[1].Polled.load(), 1);
}

// A meter that called: it is read round after round while its call stands;
// once it has hung up the line is free again and a channel is dialled.
TEST_F(DialUpMeters, AnAnsweredCallEndsWhenTheMeterHangsUp) {
  Channels[1].Modem_Ring_Mode = 1;
  Start_Modem_Thread();
  // It rings until answered (a ring during the port's start-up is purged).
  ASSERT_TRUE(Eventually([&] {
    if (Command_At("ATA") != std::string::npos) return true;
    modem->Play_Incoming("\r\nRING\r\n");
    std::this_thread::sleep_for(100ms);
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return meter->Sign_Ons().size() >= 2; }, 20000ms));
  EXPECT_TRUE(Valid(energy));
  EXPECT_EQ(Command_At("ATD5551234"), std::string::npos);
  lines->Set_Dcd(false);  // the meter's modem hangs up
  Channels[1].Modem_Call_State = 1;
  EXPECT_TRUE(Eventually([&] { return Command_At("ATD5551234") != std::string::npos; }, 20000ms));
}

struct Due_Case {
  const char* Name;
  int32_t Interval;
  int32_t Left;
  uint8_t Hour, Minute;
  bool Due;
  int32_t Left_After;
};
class MeterSchedule : public MeterReadoutTest, public testing::WithParamInterface<Due_Case> {};
TEST_P(MeterSchedule, FollowsTheIntervalAndTheShift) {
  const auto& c = GetParam();
  platform::TSystemTime t{2024, 3, 2, 5, c.Hour, c.Minute, 0, 0};
  clock.Set_Local(t);
  Set_Local_Time(t);
  Channels[1].GI_Interval = c.Interval;
  Channels[1].GI_Minutes_Left = c.Left;
  Settings.periodical_gi_time_shift_to_earlier = 1;
  comm_Meter_acq idle(1, 0, Services());
  EXPECT_EQ(idle.Readout_Due(), c.Due);
  EXPECT_EQ(Channels[1].GI_Minutes_Left.load(), c.Left_After);
}
INSTANTIATE_TEST_SUITE_P(, MeterSchedule,
                         testing::Values(Due_Case{"quarter_at_14", 15, 0, 10, 14, true, 15},
                                         Due_Case{"quarter_at_20", 15, 0, 10, 20, true, 9},
                                         Due_Case{"counting_down", 15, 3, 10, 14, false, 3},
                                         Due_Case{"no_interval", -1, 7, 10, 14, true, 7}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
