// A control centre's commands to field devices, end to end: the real
// program on a configuration made by make_config polls a scripted device
// (a Modbus TCP slave, a DNP3 outstation, a Sarvo RTU) and serves a
// scripted IEC 104 control centre, which commands the device's object.
// Each command is answered once, from what the device did: the
// confirmation and termination only when the device carried the command
// out, one negative confirmation when it did not answer, and a command
// answered negatively is never carried out afterwards, also once the
// device answers again. The log has one line for each, saying how it
// ended. Beside them: two Modbus devices behind one connection that is
// refused get their commands refused at once, and nothing is written to
// them when they come back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/field_protocols/scripted_dnp3_outstation.h"
#include "concentrator/field_protocols/scripted_modbus_slave.h"
#include "concentrator/field_protocols/scripted_sarvo_peer.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Answer = testing_support::Scripted_Control_Centre::Command_Answer;

constexpr uint16_t Common = 7;
constexpr uint8_t Double_Command = 46;
constexpr uint8_t Act_Con = 7;
constexpr uint8_t Act_Term = 10;
constexpr uint8_t Negative = 0x40;
constexpr uint8_t Dco_On = 0x02;  // execute, ON
// Every device's objects at the control centre: a value that shows the
// device answers, and the command object.
constexpr uint32_t Value_Ioa = 101;
constexpr uint32_t Command_Ioa = 401;

size_t Count_Of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The confirmations and terminations of double commands at `ioa` since
// `from`: the device's own value changes that go up at the address too are
// no answers.
std::vector<Answer> Answers_At(const testing_support::Scripted_Control_Centre& centre, uint32_t ioa,
                               size_t from = 0) {
  std::vector<Answer> out;
  for (const Answer& a : centre.Command_Answers(Double_Command, from)) {
    const uint8_t cause = std::get<1>(a) & 0x3F;
    if (std::get<0>(a) == ioa && (cause == Act_Con || cause == Act_Term)) out.push_back(a);
  }
  return out;
}

// The newest element at `ioa` came without its not-topical mark.
bool Topical(const testing_support::Scripted_Control_Centre& centre, uint32_t ioa) {
  const auto got = centre.Received_At(ioa);
  return !got.empty() && !got.back().Element.empty() && (got.back().Element.back() & 0x40) == 0;
}

// ------------------------------------------------------------ the devices

// How a device answers the commands it gets.
enum class Reply {
  Carries_Out,
  Ignores,  // takes them without an answer
  Refuses,  // answers that it does not carry them out
};

// A scripted device with a command object, as the program's tables see it,
// with a switch for how it answers commands.
class Commanded_Device {
 public:
  virtual ~Commanded_Device() = default;
  virtual std::string Channel_Row() const = 0;
  virtual std::string Controller_Row() const = 0;
  // The value at Value_Ioa, then the command object at Command_Ioa.
  virtual std::vector<std::string> Object_Rows() const = 0;
  virtual std::string Settings() const { return ""; }
  virtual void Start() = 0;
  virtual void Answer_Commands(Reply reply) = 0;
  // The requests that carry the command out, as the device received them:
  // a Modbus write, a DNP3 OPERATE or DIRECT OPERATE, a Sarvo execute, each
  // of the commanded object's point with the state the centre gave.
  virtual size_t Operations() const = 0;
};

// A device on a serial line: the program opens the pseudo-terminal as COM 1.
class Serial_Device : public Commanded_Device {
 public:
  std::string Settings() const override { return "com1 = " + pty_.Slave_Path() + "\n"; }

 protected:
  testing_support::PtyPair pty_;
};

// Variant 11: coil 20480 read, and written by the command; a refusal is
// the exception answer of an illegal data address.
class Modbus_Tcp_Device final : public Commanded_Device {
 public:
  Modbus_Tcp_Device() {
    slave_.On_Request([this](const std::vector<uint8_t>& request) {
      if (refuses_ && request[1] == 5) slave_.Spoil_Next(testing_support::Modbus_Spoil::Exception);
    });
  }
  std::string Channel_Row() const override {
    return "1;modbus_tcp;" + std::to_string(slave_.Port()) + ";127.0.0.1;J;9600;Modbus slave";
  }
  std::string Controller_Row() const override { return "1;1;11;1;1;1;1;2;;J;Modbus slave"; }
  std::vector<std::string> Object_Rows() const override {
    return {"1;BI;1;20480;;MOD->IEC;1;101;Coil 20480", "2;BO_D_E;1;20480;;MOD->IEC;1;401;Coil 20480 command"};
  }
  void Start() override { slave_.Start(); }
  void Answer_Commands(Reply reply) override {
    slave_.Ignore_Writes(reply == Reply::Ignores);
    refuses_ = reply == Reply::Refuses;
  }
  // Coil 20480 ON.
  size_t Operations() const override {
    size_t n = 0;
    for (const auto& r : slave_.Requests()) n += r == std::vector<uint8_t>{1, 5, 0x50, 0x00, 0xFF, 0x00} ? 1 : 0;
    return n;
  }

 private:
  testing_support::Scripted_Modbus_Slave slave_{testing_support::Modbus_Carrier::Tcp, 1};
  std::atomic<bool> refuses_{false};
};

// Station 10 with binary input 0; point 4 commanded by select and operate
// (BO_D_SE) or by direct operate (BO_D_E); a refusal is the control
// status 4 (not supported) in the echo of the block.
class Dnp3_Device final : public Serial_Device {
 public:
  explicit Dnp3_Device(const char* command_type) : command_type_(command_type) {
    outstation_.Add_Station(10);
    outstation_.Set_Class0(10, {{0x01, 0x02, 0x00, 0, 0, 0x81}});  // group 1 variation 2: on, online
  }
  std::string Channel_Row() const override { return "1;dnp;1;;J;9600;DNP3 outstation"; }
  std::string Controller_Row() const override { return "1;1;0;10;1;1;1;2;;J;DNP3 outstation"; }
  std::vector<std::string> Object_Rows() const override {
    return {"1;BI;1;0;;DNP->IEC;1;101;Binary input 0", "2;" + command_type_ + ";1;4;;DNP->IEC;1;401;Point 4 command"};
  }
  void Start() override { outstation_.Start(); }
  void Answer_Commands(Reply reply) override {
    outstation_.Ignore_Controls(10, reply == Reply::Ignores);
    for (uint8_t function : {3, 4, 5}) outstation_.Set_Control_Status(10, function, reply == Reply::Refuses ? 4 : 0);
  }
  // Of point 4: a control relay output block (group 12), one of index 4.
  size_t Operations() const override {
    size_t n = 0;
    for (const auto& f : outstation_.Requests()) {
      const bool operate = f.App_Function() == 4 || f.App_Function() == 5;
      n += operate && f.App.size() >= 9 && f.App[2] == 12 && f.App[7] == 4 && f.App[8] == 0 ? 1 : 0;
    }
    return n;
  }

 private:
  std::string command_type_;
  testing_support::Scripted_Dnp3_Outstation outstation_{pty_.Master_Fd()};
};

// A kind 6 RTU at station 5, Sarvo address 3; its command 5. It ignores
// a command in the way it is made with (its select and execute, or its
// execute alone), and refuses one by echoing another select.
class Sarvo_Device final : public Serial_Device {
 public:
  explicit Sarvo_Device(testing_support::Sarvo_Fault ignoring) : ignoring_(ignoring) {
    testing_support::Sarvo_Rtu_Holds h;
    h.Kind = 6;
    h.Status = {0x01, 0, 0, 0, 0};
    peer_.Add_Rtu(5, h);
  }
  std::string Channel_Row() const override { return "1;sarvo;1;;J;9600;Sarvo RTU"; }
  std::string Controller_Row() const override { return "1;1;6;5;1;1;1;2;3;J;Sarvo RTU"; }
  std::vector<std::string> Object_Rows() const override {
    return {"1;BI;1;2;;SVX->IEC;1;101;Status 2", "2;BO_S_E;1;5;;SVX->IEC;1;401;Command 5"};
  }
  void Start() override { peer_.Start(); }
  void Answer_Commands(Reply reply) override {
    peer_.Set_Fault(5, reply == Reply::Ignores   ? ignoring_
                       : reply == Reply::Refuses ? testing_support::Sarvo_Fault::Wrong_Echo
                                                 : testing_support::Sarvo_Fault::None);
  }
  // Command 5 ON: 0x86 on the wire (bit 7 ON, the kind's offset of one).
  size_t Operations() const override {
    size_t n = 0;
    for (const auto& f : peer_.Frames()) n += f.size() == 4 && f[1] == 0x2F && f[2] == 0x86 ? 1 : 0;
    return n;
  }

 private:
  testing_support::Sarvo_Fault ignoring_;
  testing_support::Scripted_Sarvo_Peer peer_{pty_.Master_Fd()};
};

// ------------------------------------------------------------ the cases

struct Answer_Case {
  const char* Name;
  std::function<std::unique_ptr<Commanded_Device>()> Make;
  Reply Device_Reply = Reply::Carries_Out;
  std::vector<uint8_t> Causes;  // of the answers the centre gets, in order
  const char* End;              // how the command's log line says it ended
  size_t Operations = 0;        // carried to the device, ever
};
void PrintTo(const Answer_Case& c, std::ostream* os) { *os << c.Name; }

class VnkCommandAnswerTest : public ::testing::TestWithParam<Answer_Case> {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  testing_support::TempDir dir_;
  testing_support::Scripted_Control_Centre centre_;
};

TEST_P(VnkCommandAnswerTest, EachCommandIsAnsweredOnceFromWhatItsDeviceDid) {
  const Answer_Case& c = GetParam();
  std::unique_ptr<Commanded_Device> device = c.Make();
  device->Answer_Commands(c.Device_Reply);
  device->Start();
  // log_level 1: the control centres' command lines.
  const uint16_t server_port = testing_support::Write_Site(
      dir_, MAKE_CONFIG_BINARY,
      testing_support::Site_Description({device->Channel_Row()}, {device->Controller_Row()}, device->Object_Rows()),
      "log_level = 1\n" + device->Settings());
  ASSERT_NE(server_port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()});
  ASSERT_TRUE(vnk.Started());
  ASSERT_TRUE(centre_.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  ASSERT_TRUE(centre_.Receive_Until([&] { return Topical(centre_, Value_Ioa); }, 30s))
      << centre_.Received_Text() << Log();

  const size_t from = centre_.Received().size();
  ASSERT_TRUE(centre_.Command(Double_Command, Common, Command_Ioa, Dco_On, 5));
  const auto answered = [&] {
    const auto got = Answers_At(centre_, Command_Ioa, from);
    return got.size() >= c.Causes.size();
  };
  EXPECT_TRUE(centre_.Receive_Until(answered, 30s)) << centre_.Received_Text() << Log();
  // Whatever might follow has had time to come: a second answer, a late
  // confirmation after the negative one.
  centre_.Receive_For(3s);
  std::vector<Answer> wanted;
  for (uint8_t cause : c.Causes) wanted.emplace_back(Command_Ioa, cause, Dco_On);
  EXPECT_EQ(Answers_At(centre_, Command_Ioa, from), wanted) << centre_.Received_Text();
  for (const auto& o : centre_.Received_At(Command_Ioa, from, Double_Command)) {
    if ((o.Cause & 0x3F) == Act_Con || (o.Cause & 0x3F) == Act_Term) {
      EXPECT_EQ(o.Originator, 5) << "the answer goes back to the command's originator";
    }
  }

  const std::string line = "IEC UP command type 46 at address 401 from channel 1 to channel 1, station 1, object 2: ";
  EXPECT_TRUE(centre_.Receive_Until([&] { return Count_Of(Log(), line) > 0; }, 10s)) << Log();
  EXPECT_EQ(Count_Of(Log(), line), 1u) << Log();
  EXPECT_EQ(Count_Of(Log(), line + c.End + "\r\n"), 1u) << Log();

  // The device carries commands out again: one answered negatively stays
  // undone.
  device->Answer_Commands(Reply::Carries_Out);
  centre_.Receive_For(5s);
  EXPECT_EQ(device->Operations(), c.Operations);
  EXPECT_EQ(Answers_At(centre_, Command_Ioa, from), wanted) << centre_.Received_Text();
  EXPECT_TRUE(vnk.Stop()) << Log();
  EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
}

using testing_support::Sarvo_Fault;
constexpr uint8_t Negative_Con = Act_Con | Negative;
constexpr uint8_t Negative_Term = Act_Term | Negative;

INSTANTIATE_TEST_SUITE_P(
    Devices, VnkCommandAnswerTest,
    ::testing::Values(
        Answer_Case{"modbus_tcp_write_answered", [] { return std::make_unique<Modbus_Tcp_Device>(); },
                    Reply::Carries_Out, {Act_Con, Act_Term}, "carried out", 1},
        // The write went out: whether the device carried it out, nobody
        // can tell.
        Answer_Case{"modbus_tcp_write_unanswered", [] { return std::make_unique<Modbus_Tcp_Device>(); },
                    Reply::Ignores, {Negative_Con}, "not confirmed by the station", 1},
        Answer_Case{"modbus_tcp_write_refused", [] { return std::make_unique<Modbus_Tcp_Device>(); }, Reply::Refuses,
                    {Negative_Con}, "refused by the station", 1},
        Answer_Case{"dnp3_select_operate_answered", [] { return std::make_unique<Dnp3_Device>("BO_D_SE"); },
                    Reply::Carries_Out, {Act_Con, Act_Term}, "carried out", 1},
        // No operate follows a select that was not answered, or refused.
        Answer_Case{"dnp3_select_unanswered", [] { return std::make_unique<Dnp3_Device>("BO_D_SE"); }, Reply::Ignores,
                    {Negative_Con}, "not carried out", 0},
        Answer_Case{"dnp3_select_refused", [] { return std::make_unique<Dnp3_Device>("BO_D_SE"); }, Reply::Refuses,
                    {Negative_Con}, "refused by the station", 0},
        Answer_Case{"dnp3_direct_operate_answered", [] { return std::make_unique<Dnp3_Device>("BO_D_E"); },
                    Reply::Carries_Out, {Act_Con, Act_Term}, "carried out", 1},
        Answer_Case{"dnp3_direct_operate_unanswered", [] { return std::make_unique<Dnp3_Device>("BO_D_E"); },
                    Reply::Ignores, {Negative_Con}, "not confirmed by the station", 1},
        Answer_Case{"sarvo_select_and_execute_acknowledged",
                    [] { return std::make_unique<Sarvo_Device>(Sarvo_Fault::Ignores_Commands); }, Reply::Carries_Out,
                    {Act_Con, Act_Term}, "carried out", 1},
        // No execute follows a select that was not acknowledged, or came
        // back as another.
        Answer_Case{"sarvo_select_unacknowledged",
                    [] { return std::make_unique<Sarvo_Device>(Sarvo_Fault::Ignores_Commands); }, Reply::Ignores,
                    {Negative_Con}, "not carried out", 0},
        Answer_Case{"sarvo_select_echoed_wrong",
                    [] { return std::make_unique<Sarvo_Device>(Sarvo_Fault::Ignores_Commands); }, Reply::Refuses,
                    {Negative_Con}, "not carried out", 0},
        // The select was acknowledged, and the execute went out without
        // its acknowledge.
        Answer_Case{"sarvo_execute_unacknowledged",
                    [] { return std::make_unique<Sarvo_Device>(Sarvo_Fault::Ignores_Execute); }, Reply::Ignores,
                    {Act_Con, Negative_Term}, "not confirmed by the station", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ a refused connection

// Two devices behind one Modbus TCP connection, unit ids 1 and 2 of a
// gateway (variant 11), each with its coil at the control centre (101,
// 102) and its coil's command (401, 402).
class VnkRefusedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slave_.Add_Unit(2);
    slave_.Set_Coil(20480, true);
    slave_.Start();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  size_t Writes() const {
    size_t n = 0;
    for (const auto& r : slave_.Requests()) n += r.size() > 1 && (r[1] == 5 || r[1] == 6 || r[1] == 16) ? 1 : 0;
    return n;
  }
  bool Both_Topical() const { return Topical(centre_, 101) && Topical(centre_, 102); }
  bool Both_Marked(size_t from) const {
    for (uint32_t ioa : {101u, 102u}) {
      const auto got = centre_.Received_At(ioa, from);
      if (got.empty() || (got.back().Element.back() & 0x40) == 0) return false;
    }
    return true;
  }

  testing_support::TempDir dir_;
  testing_support::Scripted_Modbus_Slave slave_{testing_support::Modbus_Carrier::Tcp, 1};
  testing_support::Scripted_Control_Centre centre_;
};

// The slave's program stops (its connection closes, new ones are refused).
// The control centre, told so by the marks, commands both devices in one
// ASDU: both commands wait on the channel together and each is answered
// with one negative confirmation, without waiting for the connection, nor
// for the command's busy time: within the time the setup guide gives for
// the failure ("When a station fails", Modbus TCP: at once, rounded up to
// a second) and the server's wait for news (up to a second; the master's
// pause between two calls of the slave ends at once for a command),
// doubled for a loaded machine. The slave comes back: neither command is
// ever written.
TEST_F(VnkRefusedCommandsTest, CommandsToDevicesBehindARefusedConnectionAreRefusedAndNeverWritten) {
  const std::string channel = "1;modbus_tcp;" + std::to_string(slave_.Port()) + ";127.0.0.1;J;9600;Modbus gateway";
  const uint16_t server_port = testing_support::Write_Site(
      dir_, MAKE_CONFIG_BINARY,
      testing_support::Site_Description(
          {channel}, {"1;1;11;1;1;1;1;2;;J;Unit 1", "2;1;11;2;2;1;1;2;;J;Unit 2"},
          {"1;BI;1;20480;;MOD->IEC;1;101;Unit 1 coil", "2;BI;2;20480;;MOD->IEC;1;102;Unit 2 coil",
           "3;BO_D_E;1;20480;;MOD->IEC;1;401;Unit 1 coil command",
           "4;BO_D_E;2;20480;;MOD->IEC;1;402;Unit 2 coil command"}),
      "log_level = 1\n");
  ASSERT_NE(server_port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()});
  ASSERT_TRUE(vnk.Started());
  ASSERT_TRUE(centre_.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  ASSERT_TRUE(centre_.Receive_Until([&] { return Both_Topical(); }, 30s)) << centre_.Received_Text() << Log();

  const size_t before = centre_.Received().size();
  const auto refused_at = Clock::now();
  slave_.Refuse_Connections(true);
  ASSERT_TRUE(centre_.Receive_Until([&] { return Both_Marked(before); }, 30s)) << centre_.Received_Text() << Log();
  // Unit 1's and unit 2's coil ON, one command after the other (a command
  // ASDU carries one object).
  ASSERT_TRUE(centre_.Send_Asdu({Double_Command, 1, 6, 0, Common, 0, 0x91, 0x01, 0x00, Dco_On}));
  ASSERT_TRUE(centre_.Send_Asdu({Double_Command, 1, 6, 0, Common, 0, 0x92, 0x01, 0x00, Dco_On}));
  const auto both_answered = [&] {
    return !Answers_At(centre_, 401, before).empty() && !Answers_At(centre_, 402, before).empty();
  };
  ASSERT_TRUE(centre_.Receive_Until(both_answered, 30s)) << centre_.Received_Text() << Log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refused_at);
  EXPECT_LE(took, testing_support::Scaled(std::chrono::milliseconds(2 * (1s + 1s)))) << Log();
  centre_.Receive_For(2s);
  EXPECT_EQ(Answers_At(centre_, 401, before), (std::vector<Answer>{{401, Negative_Con, Dco_On}}))
      << centre_.Received_Text();
  EXPECT_EQ(Answers_At(centre_, 402, before), (std::vector<Answer>{{402, Negative_Con, Dco_On}}))
      << centre_.Received_Text();
  // Each command's line says it never went out: its device was not in
  // contact when the channel's thread took it, or was declared failed
  // while it waited.
  const std::string to = " from channel 1 to channel 1, station ";
  const auto ended = [&](const std::string& command) {
    return Count_Of(Log(), command + ": not sent, the station is not in contact\r\n") +
           Count_Of(Log(), command + ": not carried out, the station failed\r\n");
  };
  const std::string first = "IEC UP command type 46 at address 401" + to + "1, object 3";
  const std::string second = "IEC UP command type 46 at address 402" + to + "2, object 4";
  EXPECT_TRUE(centre_.Receive_Until([&] { return ended(first) == 1 && ended(second) == 1; }, 10s)) << Log();
  EXPECT_EQ(Count_Of(Log(), first), 1u) << Log();
  EXPECT_EQ(Count_Of(Log(), second), 1u) << Log();

  // The slave comes back: both devices are polled again, and neither is
  // written to.
  const size_t before_return = centre_.Received().size();
  slave_.Refuse_Connections(false);
  EXPECT_TRUE(centre_.Receive_Until(
      [&] {
        for (uint32_t ioa : {101u, 102u}) {
          const auto got = centre_.Received_At(ioa, before_return);
          if (got.empty() || (got.back().Element.back() & 0x40) != 0) return false;
        }
        return true;
      },
      30s))
      << centre_.Received_Text() << Log();
  centre_.Receive_For(3s);
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(Answers_At(centre_, 401, before).size(), 1u) << centre_.Received_Text();
  EXPECT_EQ(Answers_At(centre_, 402, before).size(), 1u) << centre_.Received_Text();
  EXPECT_TRUE(vnk.Stop()) << Log();
  EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
}

}  // namespace
