#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "concentrator/upper_channels/iec_upper_thread.h"
#include "platform/serial_port_names.h"
#include "scripted_iec101_master.h"
#include "support/eventually.h"
#include "support/no_status_marks.h"
#include "support/pty_pair.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

constexpr int32_t Status_Object_Id = 700;

class Recording_Marks final : public Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t address, uint8_t point, bool) override {
    std::lock_guard lock(mutex_);
    if (address == 9 && point == 4) point_ = 1;
  }
  void Clear_Sarvo_Point(uint8_t address, uint8_t point, bool) override {
    std::lock_guard lock(mutex_);
    if (address == 9 && point == 4) point_ = 0;
  }
  void Set_Status_Object(int32_t id, uint8_t value) override {
    std::lock_guard lock(mutex_);
    if (id == Status_Object_Id) status_ = value;
  }
  int Point() const {
    std::lock_guard lock(mutex_);
    return point_;
  }
  int Status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  mutable std::mutex mutex_;
  int point_ = -1;
  int status_ = -1;
};

class Iec101SlaveThread : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    ASSERT_TRUE(pty_.Ok());
    platform::Map_Serial_Port(3, pty_.Slave_Path());
    TUpperChannelRec& u = Upper_Channels[1];
    u.Port = 3;
    u.Baud_Index = 8;
    u.Sarvo_Address = 9;
    u.Status_Point = 4;
    u.Status_Object = Status_Object_Id;
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    Is_Active = 1;
    Settings.error_count_for_reinit = 18;  // as derived from allowed_comm_err 3
  }
  void TearDown() override {
    thread_.reset();
    UpperSessionTest::TearDown();
  }
  void Start() {
    Iec_Upper_Services s;
    s.Marks = &marks_;
    s.Wait_Scale = 0.05;
    thread_ = std::make_unique<comm_IEC_retr>(1, s);
    thread_->Start();
  }
  // The first request of a master that, like a real one, repeats it until
  // the slave has started listening.
  Bytes First_Exchange(const Bytes& request) {
    for (int i = 0; i < 50; ++i) {
      Bytes answer = master_.Exchange(request, std::chrono::milliseconds(200));
      if (!answer.empty()) return answer;
    }
    return {};
  }

  testing_support::PtyPair pty_;
  testing_support::Scripted_Iec101_Master master_{pty_.Master_Fd()};
  Recording_Marks marks_;
  std::unique_ptr<comm_IEC_retr> thread_;
};

TEST_F(Iec101SlaveThread, AnswersAMasterOnTheLineFromResetToASpontaneousChange) {
  Upper_Channels[1].Init_Done = 0;
  const int32_t n = Add_Object(TObjectType::BI, 10000);
  Start();
  EXPECT_EQ(First_Exchange(Fixed(0)), Ack_Frame());
  EXPECT_EQ(Upper_Channels[1].State.load(), State_In_Contact);
  EXPECT_EQ(master_.Exchange(Fixed(9)), Fixed_Answer(0x0B));
  EXPECT_EQ(Asdu_Of(master_.Exchange(Fixed(11, true, true))), (Bytes{70, 1, 4, 7, 0, 0, 0, 0, 1}));
  EXPECT_EQ(master_.Exchange(Fixed(11, false, true)), Fixed_Answer(0x09));
  Store(n, 2, 30);
  EXPECT_EQ(master_.Exchange(Fixed(11, true, true)), Fixed_Answer(0x29));
  const Bytes expected{0x68, 0x12, 0x12, 0x68, 0x08, 0x05, 0x1E, 0x01, 0x03, 0x07, 0x00, 0x10,
                       0x27, 0x00, 0x01, 0x24, 0x77, 0x14, 0x0A, 0x05, 0x03, 0x18, 0x47, 0x16};
  EXPECT_EQ(master_.Exchange(Fixed(10, false, true)), expected);
  EXPECT_EQ(master_.Exchange(Fixed(10, false, true)), expected);  // repeated FCB
  EXPECT_EQ(marks_.Status(), 0);
  EXPECT_EQ(marks_.Point(), 0);
}

// A line whose reads, once held, do not return, whatever cancels them: a
// driver held in its call, as a debugger holds one.
struct Line_Hold {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<bool> in_read{false};
};
class Held_Line final : public platform::Serial_Line {
 public:
  Held_Line(std::unique_ptr<platform::Serial_Line> line, std::shared_ptr<Line_Hold> hold)
      : line_(std::move(line)), hold_(std::move(hold)) {}
  bool Configure(const platform::Serial_Settings& s) override { return line_->Configure(s); }
  void Set_Timeouts(const platform::Serial_Timeouts& t) override { line_->Set_Timeouts(t); }
  size_t Read(std::span<uint8_t> buffer) override {
    hold_->in_read = true;
    std::unique_lock lock(hold_->mutex);
    hold_->released_cv.wait(lock, [this] { return hold_->released; });
    return line_->Read(buffer);
  }
  size_t Write(std::span<const uint8_t> data) override { return line_->Write(data); }
  void Purge(uint8_t flags) override { line_->Purge(flags); }
  bool Transmitter_Idle() override { return line_->Transmitter_Idle(); }
  platform::Line_Events Take_Line_Events() override { return line_->Take_Line_Events(); }
  void Clear_Break() override { line_->Clear_Break(); }
  platform::Modem_Lines& Lines() override { return line_->Lines(); }
  void Cancel() override { line_->Cancel(); }

 private:
  std::unique_ptr<platform::Serial_Line> line_;
  std::shared_ptr<Line_Hold> hold_;
};

// The stop's request to a channel whose read never returns comes back at
// once (the stop goes on, and names the thread when its time is up); the
// thread ends once its call returns. Found by testers: the request waited
// for the line's lock, which the held read kept, and the stop with it.
TEST_F(Iec101SlaveThread, AStopRequestDoesNotWaitForAReadThatNeverReturns) {
  auto hold = std::make_shared<Line_Hold>();
  Iec_Upper_Services s;
  s.Marks = &marks_;
  s.Wait_Scale = 0.05;
  s.Open_Line = [hold](const std::string& path, platform::Open_Mode mode) -> std::unique_ptr<platform::Serial_Line> {
    std::unique_ptr<platform::Serial_Line> line = platform::Open_Serial_Line(path, mode);
    if (!line) return nullptr;
    return std::make_unique<Held_Line>(std::move(line), hold);
  };
  thread_ = std::make_unique<comm_IEC_retr>(1, s);
  thread_->Start();
  ASSERT_TRUE(testing_support::Eventually([&] { return hold->in_read.load(); }));
  std::future<void> asked = std::async(std::launch::async, [&] { thread_->Request_Stop(); });
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }))
      << "the request waits for the held read";
  EXPECT_FALSE(thread_->Ended());
  {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
  }
  hold->released_cv.notify_all();
  asked.wait();
  EXPECT_TRUE(testing_support::Eventually([&] { return thread_->Ended(); }));
}

TEST_F(Iec101SlaveThread, StaysMuteWhileStandby) {
  Is_Active = 0;
  Start();
  EXPECT_TRUE(master_.Exchange(Fixed(9), std::chrono::milliseconds(400)).empty());
  EXPECT_EQ(Upper_Channels[1].State.load(), State_Not_Yet_In_Contact);
  Is_Active = 1;
  EXPECT_TRUE(testing_support::Eventually([&] { return master_.Exchange(Fixed(9), std::chrono::milliseconds(200)) == Fixed_Answer(0x0B); }));
}

TEST_F(Iec101SlaveThread, ASilentMasterRaisesTheStatusObjectAndPointAfterTheThreshold) {
  Start();
  ASSERT_EQ(First_Exchange(Fixed(9)), Fixed_Answer(0x0B));
  EXPECT_TRUE(testing_support::Eventually([&] { return marks_.Status() == 1 && marks_.Point() == 1; }));
  EXPECT_EQ(Upper_Channels[1].State.load(), State_Failed);
  EXPECT_EQ(thread_->Link_State(), Upper_Link_Failed);
  // A request brings the link back.
  EXPECT_EQ(First_Exchange(Fixed(9)), Fixed_Answer(0x0B));
  EXPECT_TRUE(testing_support::Eventually([&] { return marks_.Status() == 0 && marks_.Point() == 0; }));
}

// On a radio channel the answer keys the transmitter: RTS up, CTS awaited,
// the frame and two idle characters, RTS down once they are out.
TEST_F(Iec101SlaveThread, ARadioChannelKeysRtsAroundEachAnswerWithTheTrailer) {
  Upper_Channels[1].Radio = 1;
  auto lines = std::make_shared<platform::Fake_Modem_Lines>();
  lines->Cts_Follows_Rts(std::chrono::milliseconds(5));
  Iec_Upper_Services s;
  s.Marks = &marks_;
  s.Wait_Scale = 0.05;
  s.Open_Line = [lines](const std::string& path, platform::Open_Mode mode) {
    return platform::Open_Serial_Line(path, mode, lines);
  };
  thread_ = std::make_unique<comm_IEC_retr>(1, s);
  thread_->Start();
  ASSERT_EQ(First_Exchange(Fixed(9)), Fixed_Answer(0x0B));
  EXPECT_EQ(master_.Read_Frame(std::chrono::milliseconds(0)), Bytes{});
  Bytes trailer;
  for (int i = 0; i < 100 && trailer.size() < 2; ++i) {
    pollfd p{pty_.Master_Fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    uint8_t b = 0;
    if (::read(pty_.Master_Fd(), &b, 1) == 1) trailer.push_back(b);
  }
  EXPECT_EQ(trailer, (Bytes{0xFF, 0xFF}));
  ASSERT_TRUE(testing_support::Eventually([&] { return !lines->Rts(); }));
  std::vector<bool> rts;
  for (const auto& c : lines->Changes())
    if (c.Line == 'R') rts.push_back(c.On);
  ASSERT_GE(rts.size(), 2u);
  // The last key-up and key-down belong to the answer.
  EXPECT_TRUE(rts[rts.size() - 2]);
  EXPECT_FALSE(rts.back());
  EXPECT_GT(lines->Status_Reads(), 0);
}

// A refused request keeps the link. The master (unbalanced, as control
// centres poll) sends each request as user data; the station acknowledges
// the frame with ACD set, the master fetches class 1 data as the standard
// tells it and gets the refusal: its own ASDU, byte for byte, with the
// negative bit and the cause of the IEC 104 side. It goes on to get the
// station's next change as before. The station has a double command at
// 5000 (controller 11 on channel 2), one at 5001 that another control
// centre controls, one at 5002 whose station's channel runs a command
// (controller 12 on channel 3), and a single point at 10000.
struct Link_Refusal_Case {
  const char* name;
  std::vector<Bytes> requests;  // each acknowledged with ACD
  std::vector<Bytes> answers;   // the class 1 data they bring, in order
};

class Iec101SlaveCommandSite : public Iec101SlaveThread {
 protected:
  void SetUp() override {
    Iec101SlaveThread::SetUp();
    for (const auto& [channel, controller] : {std::pair{2, 11}, std::pair{3, 12}}) {
      TChannelRec& ch = Channels[channel];
      ch.Number = static_cast<uint8_t>(channel);
      ch.Protocol = TChannelProtocol::Iec;
      ch.In_Use = 1;
      ch.Controller_Count = 1;
      ch.Controllers[1].Number = static_cast<uint8_t>(controller);
      ch.Controllers[1].In_Use = 1;
      ch.Controllers[1].State = State_In_Contact;
    }
    Channels[3].Command_Busy = 16;  // its station's command runs
    for (const auto& [ioa, controller, owner] : {std::tuple{5000, 11, 0}, std::tuple{5001, 11, 3},
                                                 std::tuple{5002, 12, 0}}) {
      const int32_t n = Add_Object(TObjectType::BO_D_SE, ioa);
      auto lock = Lock_Image();
      Object_Record(n).Source_Controller = static_cast<uint8_t>(controller);
      Object_Record(n).Source_Address = 400;
      Object_Record(n).Active_Control_Channel = static_cast<uint8_t>(owner);
    }
    point_ = Add_Object(TObjectType::BI, 10000);
  }
  int32_t point_ = 0;
};

class Iec101SlaveRefusals : public Iec101SlaveCommandSite, public ::testing::WithParamInterface<Link_Refusal_Case> {};

TEST_P(Iec101SlaveRefusals, AreAcknowledgedAndAnsweredNegativelyAndTheChangesGoOn) {
  const Link_Refusal_Case& c = GetParam();
  Settings.log_level = 1;
  Start();
  testing_support::Scripted_Iec101_Master master(pty_.Master_Fd(), Link);
  ASSERT_TRUE(master.Reset_Link(testing_support::Scaled(std::chrono::seconds(10))));
  for (const Bytes& request : c.requests) {
    const Bytes ack = master.Send_User_Data(request);
    EXPECT_EQ(ack, Ack_Frame(true)) << "the link takes the request and announces its answer";
  }
  master.Fetch_Class_1();
  EXPECT_EQ(master.Asdus(), c.answers);
  EXPECT_FALSE(master.Acd());
  EXPECT_EQ(Channels[2].Request.load(), 0) << "nothing went down";
  EXPECT_EQ(Channels[3].Request.load(), 0);

  Store(point_, 2, 30);
  const size_t before = master.Asdus().size();
  ASSERT_EQ(master.Poll_Class_2(), Fixed_Answer(0x29)) << "a class 2 poll: no data, ACD for the change";
  master.Fetch_Class_1();
  ASSERT_EQ(master.Asdus().size(), before + 1);
  EXPECT_EQ(master.Asdus().back(),
            (Bytes{0x1E, 0x01, 0x03, 0x07, 0x00, 0x10, 0x27, 0x00, 0x01, 0x24, 0x77, 0x14, 0x0A, 0x05, 0x03, 0x18}));
  EXPECT_EQ(Channels[2].Controllers[1].Pending_Command.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec101SlaveRefusals,
    ::testing::Values(
        // How IEC 101 control centres read energy totals: a type the
        // station does not take.
        Link_Refusal_Case{"counter_interrogation",
                          {{101, 1, 6, 7, 0, 0, 0, 0, 5}},
                          {{101, 1, 0x6C, 7, 0, 0, 0, 0, 5}}},
        Link_Refusal_Case{"command_to_an_object_another_centre_controls",
                          {{46, 1, 6, 7, 0, 0x89, 0x13, 0, 0x02}},
                          {{46, 1, 0x47, 7, 0, 0x89, 0x13, 0, 0x02}}},
        // In normal operation: a command to a station whose channel runs one.
        Link_Refusal_Case{"command_while_a_command_runs_at_the_station",
                          {{46, 1, 6, 7, 0, 0x8A, 0x13, 0, 0x02}},
                          {{46, 1, 0x47, 7, 0, 0x8A, 0x13, 0, 0x02}}},
        Link_Refusal_Case{"command_to_an_unknown_object_address",
                          {{45, 1, 6, 7, 0, 0x8B, 0x13, 0, 0x01}},
                          {{45, 1, 0x6F, 7, 0, 0x8B, 0x13, 0, 0x01}}},
        Link_Refusal_Case{"command_with_a_spontaneous_cause",
                          {{46, 1, 3, 7, 0, 0x88, 0x13, 0, 0x02}},
                          {{46, 1, 0x6D, 7, 0, 0x88, 0x13, 0, 0x02}}},
        // The first one's confirmation goes before the second's refusal.
        Link_Refusal_Case{"interrogation_while_one_runs",
                          {{100, 1, 6, 7, 0, 0, 0, 0, 20}, {100, 1, 6, 7, 0, 0, 0, 0, 20}},
                          {{100, 1, 7, 7, 0, 0, 0, 0, 20},
                           {100, 1, 0x47, 7, 0, 0, 0, 0, 20},
                           {1, 1, 20, 7, 0, 0x10, 0x27, 0, 0},
                           {100, 1, 10, 7, 0, 0, 0, 0, 20}}},
        Link_Refusal_Case{"clock_synchronisation_with_a_time_no_clock_shows",
                          {{103, 1, 6, 7, 0, 0, 0, 0, 0, 0, 1, 1, 1, 13, 24}},
                          {{103, 1, 0x47, 7, 0, 0, 0, 0, 0, 0, 1, 1, 1, 13, 24}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another requester's command waits untaken at the station when the
// master's command comes: the thread answers the frame at once (the
// program's clock stands still, so no grace has passed) and keeps
// answering the master's polls; when the grace has passed the command
// takes the waiting one's place, or, the station's thread having taken
// that one meanwhile, is refused, and its confirmation goes as class 1
// data. The master never repeats a frame and the command is given once.
struct Grace_Case {
  const char* name;
  bool taken_meanwhile;
  Bytes confirmation;
};

class Iec101SlaveGrace : public Iec101SlaveCommandSite, public ::testing::WithParamInterface<Grace_Case> {};

TEST_P(Iec101SlaveGrace, AnswersTheLinkAtOnceAndConfirmsTheCommandWhenTheGraceEnds) {
  const Grace_Case& c = GetParam();
  TChannelRec& ch = Channels[2];
  TControllerRec& station = ch.Controllers[1];
  station.Command_Address = 999;
  station.Pending_Command = 33;
  ch.Request = 1;
  Start();
  testing_support::Scripted_Iec101_Master master(pty_.Master_Fd(), Link);
  ASSERT_TRUE(master.Reset_Link(testing_support::Scaled(std::chrono::seconds(10))));
  EXPECT_EQ(master.Send_User_Data({46, 1, 6, 7, 0, 0x88, 0x13, 0, 0x02}), Ack_Frame(true));
  master.Poll_Class_1();
  EXPECT_TRUE(master.Asdus().empty()) << "nothing to say before the grace ends";
  EXPECT_EQ(master.Poll_Class_2(), Fixed_Answer(0x29)) << "ACD while the command waits";
  EXPECT_EQ(station.Command_Ticket.load(), 0) << "the waiting command still stands";
  if (c.taken_meanwhile) {
    ch.Request = 0;
    ch.Command_Busy = 16;
  }
  clock_.Advance(Command_Take_Over_Grace);
  if (!c.taken_meanwhile) {
    ASSERT_TRUE(testing_support::Eventually([&] {
      master.Poll_Class_1();
      return station.Command_Ticket.load() != 0;
    }));
    Answer_Command(station.Command_Ticket.load(), Command_Sent);
    station.Pending_Command = Command_Sent;
  }
  ASSERT_TRUE(master.Poll_Until([&] { return !master.Asdus().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(master.Asdus().front(), c.confirmation);
  EXPECT_EQ(ch.Request.load(), c.taken_meanwhile ? 0 : 1) << "given once, or not at all";
  thread_.reset();
  EXPECT_EQ(station.Command_Address, c.taken_meanwhile ? 999 : 400);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec101SlaveGrace,
    ::testing::Values(Grace_Case{"handed_over", false, {46, 1, 7, 7, 0, 0x88, 0x13, 0, 0x02}},
                      Grace_Case{"refused", true, {46, 1, 0x47, 7, 0, 0x88, 0x13, 0, 0x02}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenCase {
  const char* name;
  TUpperProtocol protocol;
  uint8_t prot_ver;
  uint16_t port;
  uint8_t mode;
};

class UpperOpenCombinations : public UpperSessionTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(UpperOpenCombinations, OpenOnlyWhatTheChannelNames) {
  TUpperChannelRec& u = Upper_Channels[1];
  u.Protocol = GetParam().protocol;
  u.Prot_Ver = GetParam().prot_ver;
  u.Port = GetParam().port;
  platform::Map_Serial_Port(u.Port, "/nonexistent/upper");
  Settings.port_failure_causes_restart = 0;
  testing_support::No_Status_Marks marks;
  Iec_Upper_Services s;
  s.Marks = &marks;
  s.Wait_Scale = 0.01;
  comm_IEC_retr thread(1, s);
  thread.Start();
  EXPECT_TRUE(testing_support::Eventually([&] { return thread.Transport_Mode() == GetParam().mode; }));
}

INSTANTIATE_TEST_SUITE_P(Table, UpperOpenCombinations,
                         ::testing::Values(OpenCase{"iec_serial", TUpperProtocol::Iec, 0, 3, 1},
                                           OpenCase{"iec_104", TUpperProtocol::Iec_Tcp_Ip, 104, 0, 2},
                                           OpenCase{"iec_with_104_version", TUpperProtocol::Iec, 104, 3, 0},
                                           OpenCase{"tcp_without_104_version", TUpperProtocol::Iec_Tcp_Ip, 0, 3, 0},
                                           OpenCase{"port_above_100", TUpperProtocol::Iec, 0, 101, 0}),
                         [](const auto& info) { return info.param.name; });

// A control centre's COM port that does not exist is said once, as a
// channel's is, with the Ylem_kanal row and the Vnk.conf line that name it
// and what to mend, however often the open is tried; and once more when
// it opens.
TEST_F(Iec101SlaveThread, APortThatCannotBeOpenedIsNamedWithItsRowAndSetting) {
  const std::string missing = dir_.path().string() + "/ttyUSB9";
  platform::Map_Serial_Port(3, missing);
  Settings.port_failure_causes_restart = 1;
  std::atomic<int> attempts{0};
  testing_support::No_Status_Marks marks;
  Iec_Upper_Services s;
  s.Marks = &marks;
  s.Wait_Scale = 0.01;
  // The device comes (an adapter plugged in) after some rounds.
  s.Open_Line = [&attempts, plugged = pty_.Slave_Path()](const std::string& path, platform::Open_Mode mode) {
    return platform::Open_Serial_Line(++attempts > 8 ? plugged : path, mode);
  };
  ::testing::internal::CaptureStderr();
  thread_ = std::make_unique<comm_IEC_retr>(1, s);
  thread_->Start();
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return dir_.Read("cs_log.txt").find(") opened again") != std::string::npos; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string said = "Upper channel 1: COM port 3 (" + missing +
                           ") cannot be opened: No such file or directory; PORT 3 of table Ylem_kanal row 1 names the "
                           "port, and the line com3 = " + missing +
                           " of Vnk.conf its device: mend the one that is wrong; with port_failure_causes_restart = "
                           "yes the supervision restarts the machine once it finds the line hung, within 2 minutes\n";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind(said)) << err;
  EXPECT_NE(err.find("Upper channel 1: COM port 3 (" + missing + ") opened again\n"), std::string::npos) << err;
}

// A control centre's COM port that does not exist has nothing to deliver
// at an orderly stop: the channel ends on the request, whether it still
// tries the open (port_failure_causes_restart yes) or idles as failed
// (no), without waiting out the stop's time (the fake clock stands) or a
// pause of its own (the waits are not scaled down here).
class UpperStopWithoutPort : public Iec101SlaveThread, public ::testing::WithParamInterface<bool> {};

TEST_P(UpperStopWithoutPort, EndsOnTheStopRequestAtOnce) {
  platform::Map_Serial_Port(3, dir_.path().string() + "/ttyUSB9");
  Settings.port_failure_causes_restart = GetParam() ? 1 : 0;
  std::atomic<int> attempts{0};
  testing_support::No_Status_Marks marks;
  Iec_Upper_Services s;
  s.Marks = &marks;
  s.Wait_Scale = 1;
  s.Open_Line = [&attempts](const std::string& path, platform::Open_Mode mode) {
    ++attempts;
    return platform::Open_Serial_Line(path, mode);
  };
  thread_ = std::make_unique<comm_IEC_retr>(1, s);
  thread_->Start();
  // Each round of the open tries the device twice.
  ASSERT_TRUE(testing_support::Eventually([&] { return attempts.load() >= (GetParam() ? 4 : 2); }));
  thread_->Deliver_Then_Stop(clock_.Now_Steady() + std::chrono::seconds(25));
  ASSERT_TRUE(testing_support::Eventually([&] { return !thread_->Running(); }));
  const int tried = attempts.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(attempts.load(), tried) << "the open is still tried after the channel ended";
  EXPECT_NE(dir_.Read("cs_log.txt").find("IEC UP channel 1 stopped in order: 0 ASDUs"), std::string::npos)
      << dir_.Read("cs_log.txt");
}

INSTANTIATE_TEST_SUITE_P(PortFailureCausesRestart, UpperStopWithoutPort, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("yes") : std::string("no"); });

TEST(UpperFailureThreshold, CountsTheReadsThatFitIntoEightSecondsAndSurvivesZeroTimeouts) {
  Reset_Process_Image();
  Comm_Timeouts_Table.Read_Total_Multiplier[3] = 0;
  Comm_Timeouts_Table.Read_Total_Constant[3] = 0;
  EXPECT_EQ(Upper_Failure_Threshold(3), 8000u);
  Comm_Timeouts_Table.Read_Total_Multiplier[3] = 2;
  Comm_Timeouts_Table.Read_Total_Constant[3] = 110;
  EXPECT_EQ(Upper_Failure_Threshold(3), 66u);
  Reset_Process_Image();
}

}  // namespace
}  // namespace conc
