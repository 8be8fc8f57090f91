// The Modbus master thread end to end against libmodbus as the slave
// (tests/.../modbus_peer.cpp): RTU on a pseudo-terminal pair made by socat,
// the same RTU frames over TCP (socat listening in front of the line) and
// Modbus TCP on loopback. The image, the status objects and the requests
// the slave saw are checked; time comes from the fake clock.

#include "concentrator/field_protocols/modbus_master.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channels/wait_log.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/object_index.h"
#include "concentrator/server_link/server_link.h"
#include "modbus_step_fixture.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint8_t Unit_Id = 17;
constexpr int16_t Controller_Number = 7;
constexpr int32_t Controller_Status = 500;
constexpr int32_t Channel_Status = 600;

// Starts a helper program that ends with this test program, even when it
// crashes: no peer is left holding a line or a port.
pid_t Start_Helper(const std::vector<std::string>& args, int stdin_fd = -1, int stdout_fd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (stdin_fd >= 0) dup2(stdin_fd, 0);
  if (stdout_fd >= 0) dup2(stdout_fd, 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop_Helper(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// The libmodbus slave as a child process: commands on its standard input,
// its report lines gathered from its standard output by a reader thread.
class Modbus_Peer {
 public:
  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    pid_ = Start_Helper(args, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { Read_Lines(); });
    return testing_support::Eventually([&] { return Has("ready"); }, 5000ms);
  }
  ~Modbus_Peer() {
    Stop_Helper(pid_);
    if (to_ >= 0) close(to_);
    if (reader_.joinable()) reader_.join();
    if (from_ >= 0) close(from_);
  }
  // Sends one command and waits for its "ok".
  void Command(const std::string& line) {
    const size_t before = Count("ok");
    const std::string l = line + "\n";
    ASSERT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    ASSERT_TRUE(testing_support::Eventually([&] { return Count("ok") > before; }));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  size_t Count(const std::string& prefix) const { return Lines(prefix).size(); }
  bool Has(const std::string& line) const {
    const auto all = Lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  int Port() const {
    for (const auto& l : Lines("port ")) return std::stoi(l.substr(5));
    return 0;
  }

 private:
  void Read_Lines() {
    std::string pending;
    char buf[512];
    for (;;) {
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

enum class Link { Rtu, Rtu_Over_Tcp, Tcp };

uint16_t Free_Port() { return testing_support::Free_Loopback_Port(); }

class ModbusMasterTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    dir = fs::temp_directory_path() / ("modbus_master_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    Set_Up_Modbus_Channel(Unit_Id, Controller_Number, 400, 400);
    TChannelRec& ch = Channels[1];
    ch.Sarvo_Address = 0;
    ch.Status_Object = Channel_Status;
    ch.Controllers[1].Status_Object = Controller_Status;
    controller_status = Add(Status_Object(Controller_Status));
    channel_status = Add(Status_Object(Channel_Status));
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    thread.reset();
    peer.reset();
    Stop_Helper(socat);
    gui_thread->Stop();
    Install_Server_Link(Server_Link_1, nullptr);
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SettingsFolderTest::TearDown();
  }

  static TObjectRec Status_Object(int32_t id) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = TObjectType::BI;
    o.Routing = TRoutingCode::Internal;
    return o;
  }
  int32_t Add(const TObjectRec& o) {
    Objects.push_back(o);
    Object_Count = static_cast<int32_t>(Objects.size());
    return Object_Count;
  }
  int32_t Add(TObjectType type, int32_t address, int32_t qualifier = 0, float min = 0, float max = 0) {
    return Add(Modbus_Object(type, Controller_Number, address, qualifier, min, max));
  }

  // The slave and the channel's line to it.
  void Start_Peer(Link link, int16_t variant) {
    Channels[1].Controllers[1].Prot_Ver = variant;
    TChannelRec& ch = Channels[1];
    peer = std::make_unique<Modbus_Peer>();
    const std::string unit = std::to_string(Unit_Id);
    if (link == Link::Tcp) {
      ASSERT_TRUE(peer->Start({MODBUS_PEER_PATH, "tcp", "0", unit}));
      ch.Protocol = TChannelProtocol::Modbus_Tcp;
      ch.Phone = "127.0.0.1";
      ch.Port = static_cast<uint16_t>(peer->Port());
      return;
    }
    const std::string peer_end = (dir / "peer").string();
    std::vector<std::string> socat_args{"socat", "pty,raw,echo=0,link=" + peer_end};
    if (link == Link::Rtu) {
      const std::string line = (dir / "line").string();
      socat_args.push_back("pty,raw,echo=0,link=" + line);
      ch.Protocol = TChannelProtocol::Modbus;
      ch.Port = 7;
      socat = Start_Helper(socat_args);
      ASSERT_TRUE(testing_support::Eventually([&] { return fs::exists(peer_end) && fs::exists(line); }));
      platform::Map_Serial_Port(7, line);
    } else {
      const uint16_t port = Free_Port();
      socat_args.push_back("tcp-listen:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr");
      ch.Protocol = TChannelProtocol::Modbus_Nw;
      ch.Phone = "127.0.0.1";
      ch.Port = port;
      socat = Start_Helper(socat_args);
      ASSERT_TRUE(testing_support::Eventually([&] { return fs::exists(peer_end); }));
    }
    ASSERT_TRUE(peer->Start({MODBUS_PEER_PATH, "rtu", peer_end, unit}));
  }
  Channel_Thread_Services Services() {
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    waits.Attach(s);
    return s;
  }
  void Start_Thread() {
    Build_Object_Index();
    // In contact only once the thread has heard its device: a command
    // given before is refused.
    Channels[1].Controllers[1].State = State_Not_Yet_In_Contact;
    thread = std::make_unique<comm_MODB_acq>(1, Services());
    thread->Start();
  }
  void Connect_Upper_Server() {
    upper = std::make_unique<testing_support::LoopbackListener>();
    Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(upper->Port()));
    ASSERT_TRUE(upper->Accept());
  }
  // The letters of the upper-server frames that came, in order.
  std::string Server_Letters() {
    std::string out;
    for (;;) {
      const auto head = upper->Read(2, 300);
      if (head.size() < 2) return out;
      const auto rest = upper->Read(size_t{head[1]} + 2, 300);
      if (rest.size() < 2) return out;
      out.push_back(static_cast<char>(rest[1]));
    }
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
  bool Not_Topical(int32_t n) {
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(n);
    return (o.Slot_Quality[o.Slot] & Quality_Not_Topical) != 0;
  }
  uint8_t State() { return Channels[1].Controllers[1].State.load(); }
  // The requests the slave saw, as "FN ADDR COUNT", reads only (1..4).
  std::vector<std::string> Reads() const {
    std::vector<std::string> out;
    for (const auto& l : peer->Lines("request ")) {
      std::istringstream in(l.substr(8));
      int unit = 0, fn = 0, addr = 0, count = 0;
      in >> unit >> fn >> addr >> count;
      if (fn >= 1 && fn <= 4) out.push_back(std::to_string(fn) + " " + std::to_string(addr) + " " + std::to_string(count));
    }
    return out;
  }
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15000ms) {
    return testing_support::Eventually(done, limit);
  }
  // A command as the control window hands it over: the data first, the flags last.
  static void Command(int16_t pending, int32_t address, int16_t value, int32_t qualifier = 0) {
    TControllerRec& c = Channels[1].Controllers[1];
    c.Command_Address = address;
    c.Command_Value = value;
    c.Command_Qualifier = qualifier;
    c.Pending_Command = pending;
    Channels[1].Request = 1;
  }

  fs::path dir;
  int32_t controller_status = 0;
  int32_t channel_status = 0;
  // Wednesday 6.3.2024 10:20:30.456
  platform::FakeClock clock{{2024, 3, 3, 6, 10, 20, 30, 456}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  pid_t socat = -1;
  std::unique_ptr<Modbus_Peer> peer;
  std::unique_ptr<comm_MODB_acq> thread;
  std::unique_ptr<testing_support::LoopbackListener> upper;
  Wait_Log waits;
};

// ------------------------------------------------ polling by variant

struct Object_Case {
  TObjectType Type;
  int32_t Address;
  int32_t Qualifier;
  float Min, Max;
  uint8_t Decimals;
  bool Inverted;
  double Slot;  // the value expected in the slot
};

struct Variant_Case {
  const char* Name;
  int16_t Variant;
  std::vector<std::string> Peer;     // the slave's values
  std::vector<std::string> Reads;    // its first read requests, in order
  std::vector<Object_Case> Objects;
};

class ModbusPolling : public ModbusMasterTest, public testing::WithParamInterface<Variant_Case> {};

TEST_P(ModbusPolling, ReadsThePlanOfTheVariantAndStoresTheValues) {
  const Variant_Case& v = GetParam();
  std::vector<int32_t> n;
  for (const auto& o : v.Objects) {
    n.push_back(Add(o.Type, o.Address, o.Qualifier, o.Min, o.Max));
    Object_Record(n.back()).Decimals = o.Decimals;
    Object_Record(n.back()).Inversion = o.Inverted ? 1 : 0;
  }
  Start_Peer(Link::Rtu, v.Variant);
  for (const auto& c : v.Peer) peer->Command(c);
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return Reads().size() > v.Reads.size(); }));
  const auto reads = Reads();
  for (size_t i = 0; i < v.Reads.size(); ++i) EXPECT_EQ(reads[i], v.Reads[i]) << i;
  // The plan as the codec describes it (the load holds the objects to it,
  // the setup guide lists it) is the one that goes on the wire.
  const std::vector<modbus::Plan_Request> planned = modbus::Plan_Requests(v.Variant);
  ASSERT_LE(planned.size(), reads.size());
  for (size_t i = 0; i < planned.size(); ++i)
    EXPECT_EQ(reads[i], std::to_string(planned[i].Function) + " " + std::to_string(planned[i].Wire_First) + " " +
                            std::to_string(planned[i].Count))
        << i;
  ASSERT_TRUE(Eventually([&] { return std::all_of(n.begin(), n.end(), [&](int32_t m) { return Valid(m); }); }));
  for (size_t i = 0; i < n.size(); ++i) EXPECT_NEAR(Value(n[i]), v.Objects[i].Slot, 1e-5) << i;
  EXPECT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  for (const auto& l : peer->Lines("request ")) EXPECT_EQ(l.substr(0, 11), "request 17 ") << l;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ModbusPolling,
    testing::Values(
        Variant_Case{"v3_input_registers_and_bits",
                     3,
                     {"i 256 4999", "i 2561 32768"},
                     {"4 256 53", "4 7136 33", "4 2561 7", "4 256 53"},
                     {{TObjectType::AI, 256, 0, 0, 10, 0, false, 4999 / 9999.0},
                      {TObjectType::BI, 2561, 0, 0, 0, 0, false, 1},
                      {TObjectType::BI, 2561, 15, 0, 0, 0, false, 2}}},
        Variant_Case{"v4_40000_clamps_to_1", 4, {"h 0 40000"}, {"3 0 24", "3 0 24"},
                     {{TObjectType::AI, 1, 0, 0, 500, 0, false, 1.0}}},
        Variant_Case{"v5_power_12_34", 5, {"i 76 65024", "i 77 1234"}, {"4 76 28", "4 76 28"},
                     {{TObjectType::AI, 76, 0, 0, 0, 0, false, 12.34}}},
        Variant_Case{"v10_8000_gives_minus_full_scale_and_coils",
                     10,
                     {"h 20480 32768", "c 20481 1"},
                     {"3 20480 80", "3 23040 48", "3 20560 32", "1 20480 255", "3 20480 80"},
                     {{TObjectType::AI, 20480, 0, -100, 100, 0, false, -1.0},
                      {TObjectType::BI, 20481, 0, 0, 0, 0, false, 2},
                      {TObjectType::BI, 20482, 0, 0, 0, 0, true, 2}}},
        Variant_Case{"v11_float", 11, {"h 23040 16457", "h 23041 4059"},
                     {"3 20480 80", "3 23040 48", "1 20480 255", "3 20480 80"},
                     {{TObjectType::II, 23040, 0, 0, 0, 0, false, 3.14159274}}},
        Variant_Case{"v12_bytes_of_one_register",
                     12,
                     {"h 5 4660", "h 250 1234"},
                     {"3 0 120", "3 120 120", "3 240 120", "3 360 120", "3 480 12", "3 0 120"},
                     {{TObjectType::AI, 5, 1, 0, 0, 0, false, 52},
                      {TObjectType::AI, 5, 2, 0, 0, 0, false, 18},
                      {TObjectType::AI, 250, 0, 0, 0, 2, false, 12.34}}},
        Variant_Case{"v101_meter_record_with_decimals", 101, {"i 10 256", "i 11 16610", "i 12 24832"},
                     {"4 0 100", "4 0 100"},
                     {{TObjectType::AI, 30011, 0, 0, 1000, 0, false, 123.456}}}),
    [](const testing::TestParamInfo<Variant_Case>& i) { return std::string(i.param.Name); });

class ModbusLinks : public ModbusMasterTest, public testing::WithParamInterface<Link> {};

TEST_P(ModbusLinks, PollOverEveryKindOfLink) {
  const int32_t n = Add(TObjectType::AI, 20480, 0, -100, 100);
  Start_Peer(GetParam(), 10);
  peer->Command("h 20480 16384");
  Start_Thread();
  // The values are stored before the controller's state is set.
  ASSERT_TRUE(Eventually([&] { return Valid(n) && State() == State_In_Contact; }));
  EXPECT_NEAR(Value(n), 16384 / 32767.0, 1e-9);
  // A value change reaches the image on a later cycle.
  peer->Command("h 20480 49152");
  EXPECT_TRUE(Eventually([&] { return std::abs(Value(n) - (49152 - 65536) / 32767.0) < 1e-9; }));
}

INSTANTIATE_TEST_SUITE_P(Links, ModbusLinks, testing::Values(Link::Rtu, Link::Rtu_Over_Tcp, Link::Tcp),
                         [](const testing::TestParamInfo<Link>& i) {
                           return std::string(i.param == Link::Rtu            ? "rtu"
                                              : i.param == Link::Rtu_Over_Tcp ? "rtu_over_tcp"
                                                                              : "tcp");
                         });

// ------------------------------------------------------ supervision

class ModbusSupervision : public ModbusMasterTest, public testing::WithParamInterface<std::string> {};

TEST_P(ModbusSupervision, ThirdFailedExchangeFailsTheControllerAndAnAnswerRestoresIt) {
  const int32_t n = Add(TObjectType::AI, 1, 0, 0, 500);
  Start_Peer(Link::Rtu, 4);
  peer->Command("h 0 100");
  Start_Thread();
  // Status objects: 1 good, 2 failed. The controller's state is set before
  // its channel's status object (the channel looks at every controller's
  // state), so the test waits for both.
  ASSERT_TRUE(Eventually(
      [&] { return Valid(n) && State() == State_In_Contact && Value(channel_status) == 1; }));
  EXPECT_EQ(Value(controller_status), 1);
  // The count of failed exchanges and the state as each failed exchange is
  // counted (the thread pauses 100 ms after one, then counts it): taken in
  // the thread, so that fast failures cannot run past the test.
  struct Counted {
    std::mutex Mutex;
    std::vector<std::pair<uint8_t, uint8_t>> Seen;  // count, state
  };
  auto counted = std::make_shared<Counted>();
  waits.On_Wait([this, counted](std::chrono::milliseconds d) {
    if (d != 100ms) return;
    std::lock_guard lock(counted->Mutex);
    counted->Seen.emplace_back(thread->Failed_Exchanges_Of(1), State());
  });
  auto seen = [&] {
    std::lock_guard lock(counted->Mutex);
    return counted->Seen;
  };
  const size_t before = peer->Count("request ");
  peer->Command(GetParam() + " 1");
  ASSERT_TRUE(Eventually([&] {
    const auto s = seen();
    return State() == State_Failed && std::any_of(s.begin(), s.end(), [](const auto& c) { return c.first == 3; });
  }));
  EXPECT_GE(peer->Count("request ") - before, 3u);
  // Failed on the third failed exchange, not before.
  for (const auto& [count, state] : seen()) EXPECT_EQ(state == State_Failed, count >= 3) << int(count);
  waits.On_Wait(nullptr);
  EXPECT_TRUE(Not_Topical(n));
  EXPECT_EQ(Value(controller_status), 2);
  EXPECT_EQ(Value(channel_status), 2);
  peer->Command(GetParam() + " 0");
  // The first good answer restores the controller, its values and the channel.
  ASSERT_TRUE(Eventually(
      [&] { return State() == State_In_Contact && !Not_Topical(n) && Value(channel_status) == 1; }));
  EXPECT_EQ(thread->Failed_Exchanges_Of(1), 0);
  EXPECT_EQ(Value(controller_status), 1);
  EXPECT_EQ(Value(channel_status), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModbusSupervision, testing::Values("mute", "refuse"));

// A controller declared failed (a lost connection fails the requests in
// their turn) has every object marked at once, whatever request reads it:
// both register blocks and the coils of the bit request, though none of
// their requests has failed yet. Each request's mark stands until its own
// next good answer takes it off.
TEST_F(ModbusMasterTest, ADeclaredFailureMarksTheObjectsOfEveryRequest) {
  // Each with the value its request read.
  auto answered = [](TObjectRec o, uint8_t type) {
    o.Valid = 1;
    o.Slot = 1;
    o.Slot_Type[1] = type;
    o.Values[1] = 1;
    return o;
  };
  // In the order of their addresses, as the table lists them.
  const int32_t first_block = Add(answered(Modbus_Object(TObjectType::AI, Controller_Number, 20480, 0, 0, 100), 9));
  const int32_t coil = Add(answered(Modbus_Object(TObjectType::BI, Controller_Number, 20480, 0, 0, 0), 1));
  const int32_t second_block = Add(answered(Modbus_Object(TObjectType::AI, Controller_Number, 23040, 0, 0, 100), 9));
  TChannelRec& ch = Channels[1];
  ch.Protocol = TChannelProtocol::Modbus_Tcp;
  ch.Controllers[1].Prot_Ver = 11;
  Build_Object_Index();
  thread = std::make_unique<comm_MODB_acq>(1, Services());
  thread->Init_Channel(false);
  thread->Check_Channel_Failure(1, true);
  ASSERT_EQ(State(), State_Failed);
  for (const int32_t n : {first_block, second_block, coil}) EXPECT_TRUE(Not_Topical(n)) << n;
  EXPECT_EQ(ch.Controllers[1].Fault_Bits.load(),
            Modbus_Bits_Marked | Modbus_Block_Marked(0) | Modbus_Block_Marked(1));
}

// ------------------------------------------------------------ commands

TEST_F(ModbusMasterTest, TwoStateCommandWritesTheCoilAndReportsItsFeedback) {
  Add(TObjectType::BO_S_E, 20490);  // the command object: its feedback goes up as a "C" frame
  Start_Peer(Link::Rtu, 10);
  Connect_Upper_Server();
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  Command(0x201, 20490, 1);
  ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].Pending_Command.load() == Command_Done; }));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  ASSERT_TRUE(Eventually([&] { return peer->Has("write 5 20490 65280"); }));
  Command(0x201, 20490, 0);
  ASSERT_TRUE(Eventually([&] { return peer->Has("write 5 20490 0"); }));
  EXPECT_NE(Server_Letters().find('C'), std::string::npos);
}

struct Set_Point_Case {
  const char* Name;
  int16_t Variant;
  int32_t Object_Address;  // the set point object's AT_OBJ
  int32_t Address;         // the command's address, as its requester gives it
  int16_t Value;
  const char* Write;  // what the slave saw
  double Slot;        // the feedback object's slot value
};

class ModbusSetPoint : public ModbusMasterTest, public testing::WithParamInterface<Set_Point_Case> {};

// A set point's feedback object takes the value written and goes up to the
// server as a "+" frame. A variant-10 set point is written one register
// below its AT_OBJ, as every requester gives it, and its object at AT_OBJ
// takes the feedback all the same.
TEST_P(ModbusSetPoint, WritesTheRegisterAndSendsTheFeedbackUp) {
  const Set_Point_Case& c = GetParam();
  const int32_t n = Add(TObjectType::AO, c.Object_Address);
  Start_Peer(Link::Rtu, c.Variant);
  Connect_Upper_Server();
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  Command(0x301, c.Address, c.Value);
  ASSERT_TRUE(Eventually([&] { return peer->Has(c.Write); }));
  ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].Pending_Command.load() == Command_Done; }));
  EXPECT_NEAR(Value(n), c.Slot, 1e-9);
  EXPECT_NE(Server_Letters().find('+'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Variants, ModbusSetPoint,
                         testing::Values(Set_Point_Case{"v10", 10, 20491, 20490, 16384, "write 6 20490 16384",
                                                        16384 / 32767.0},
                                         Set_Point_Case{"v12", 12, 40, 40, 300, "write 6 40 300", 300}),
                         [](const testing::TestParamInfo<Set_Point_Case>& i) { return std::string(i.param.Name); });

TEST_F(ModbusMasterTest, Variant3PulseGoesToTheNextRegisterAndIsResetLater) {
  Start_Peer(Link::Rtu, 3);
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  Command(0x201, 10, 1);
  ASSERT_TRUE(Eventually([&] { return peer->Has("write 6 11 0"); }));
  const auto writes = peer->Lines("write ");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], "write 6 11 1");
  EXPECT_EQ(writes[1], "write 6 11 0");
  EXPECT_EQ(Channels[1].Controllers[1].Pending_Command.load(), Command_Done);
}

TEST_F(ModbusMasterTest, Variant12SetPointAndClock) {
  Start_Peer(Link::Tcp, 12);
  Start_Thread();
  // The clock goes first (a general request is due at start, also on a TCP
  // channel): seconds since 1970 of the local clock, low word in register 0.
  ASSERT_TRUE(Eventually([&] { return peer->Count("write16 ") >= 1; }));
  const uint32_t seconds = 1709720430;  // 6.3.2024 10:20:30 counted as UTC
  EXPECT_EQ(peer->Lines("write16 ")[0],
            "write16 0 " + std::to_string(seconds & 0xFFFF) + " " + std::to_string(seconds >> 16));
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  Command(0x301, 40, 0x3705);
  ASSERT_TRUE(Eventually([&] { return peer->Has("write 6 40 14085"); }));
  ASSERT_TRUE(Eventually([&] { return Channels[1].Controllers[1].Pending_Command.load() == Command_Done; }));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
}

// The clock write of a variant 12 device goes at start whatever
// AJA_KORR_J_E says, into registers the device may hold other values in:
// the log says it once for the device, in the words the setup guide
// quotes, and the write is not repeated while the channel runs.
TEST_F(ModbusMasterTest, Variant12ClockWriteIsLoggedOnceAsTheGuideQuotesIt) {
  std::ifstream in(SETUP_GUIDE, std::ios::binary);
  const std::string guide(std::istreambuf_iterator<char>(in), {});
  const std::string quoted_start = "    PC clock written into holding registers 0-1 of ";
  const size_t at = guide.find(quoted_start);
  ASSERT_NE(at, std::string::npos) << "the guide does not quote the clock write's log line";
  const std::string quoted = guide.substr(at + 4, guide.find('\n', at) - at - 4);
  Channels[1].Comment = "Pumping station";
  Channels[1].Controllers[1].Comment = "Pump PLC";
  Channels[1].Controllers[1].Time_Sync = 0;
  Start_Peer(Link::Tcp, 12);
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return peer->Count("write16 ") >= 1 && State() == State_In_Contact; }));
  ASSERT_TRUE(Eventually([&] { return Reads().size() >= 15; }));  // three rounds of five requests
  thread.reset();
  EXPECT_EQ(peer->Count("write16 "), 1u);
  const std::string log = dir_.Read("cs_log.txt");
  size_t lines = 0;
  for (size_t p = log.find("PC clock written"); p != std::string::npos; p = log.find("PC clock written", p + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find(quoted + "\r\n"), std::string::npos) << log;
}

// A connection made anew is a start of the channel: the device may have
// restarted with it, so its clock is written again, and the log says so.
TEST_F(ModbusMasterTest, Variant12ClockIsWrittenAgainOnAConnectionMadeAnew) {
  Start_Peer(Link::Tcp, 12);
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return peer->Count("write16 ") == 1 && State() == State_In_Contact; }));
  ASSERT_TRUE(Eventually([&] { return Reads().size() >= 10; }));
  peer->Command("drop");
  ASSERT_TRUE(Eventually([&] { return peer->Count("connected") >= 2; }));
  ASSERT_TRUE(Eventually([&] { return peer->Count("write16 ") >= 2; }));
  const auto writes = peer->Lines("write16 ");
  EXPECT_EQ(writes[1], writes[0]);  // the fake clock stands: the same seconds
  // Only after the new connection's first exchanges: one write a connection.
  ASSERT_TRUE(Eventually([&] { return Reads().size() >= 25; }));
  thread.reset();
  EXPECT_EQ(peer->Count("write16 "), 2u);
  EXPECT_EQ(peer->Count("connected"), 2u);
  const std::string log = dir_.Read("cs_log.txt");
  size_t lines = 0;
  for (size_t p = log.find("PC clock written"); p != std::string::npos; p = log.find("PC clock written", p + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
}

// --------------------------------------------------------------- tariff

struct Tariff_Case {
  const char* Name;
  platform::TSystemTime Time;
  int Value;
};

class ModbusTariff : public ModbusMasterTest, public testing::WithParamInterface<Tariff_Case> {};

TEST_P(ModbusTariff, MetersGetDayOrNightEachMinute) {
  clock.Set_Local(GetParam().Time);
  Add(TObjectType::AO_T, 40101);
  Start_Peer(Link::Rtu, 101);
  Start_Thread();
  ASSERT_TRUE(Eventually([&] { return peer->Count("write 6 100 ") >= 1; }));
  EXPECT_EQ(peer->Lines("write 6 100 ")[0], "write 6 100 " + std::to_string(GetParam().Value));
}

INSTANTIATE_TEST_SUITE_P(
    Times, ModbusTariff,
    testing::Values(Tariff_Case{"weekday_23_00_night", {2024, 3, 3, 6, 23, 0, 5, 0}, 2},
                    Tariff_Case{"weekday_07_00_day", {2024, 3, 3, 6, 7, 0, 5, 0}, 1},
                    Tariff_Case{"weekday_22_59_day", {2024, 3, 3, 6, 22, 59, 5, 0}, 1},
                    Tariff_Case{"saturday_noon_night", {2024, 3, 6, 9, 12, 0, 5, 0}, 2},
                    Tariff_Case{"sunday_noon_night", {2024, 3, 0, 10, 12, 0, 5, 0}, 2}),
    [](const testing::TestParamInfo<Tariff_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
