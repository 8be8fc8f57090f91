// A field device that stops answering, seen by a control centre that never
// interrogates: the real program on a configuration made by make_config
// polls a scripted device of one protocol family and passes its objects on
// over its IEC 104 server to a scripted control centre, which connects,
// starts data transfer and only listens. When the device falls silent the
// centre must get each object spontaneously (cause 3) with its failure bit
// (not topical, 0x40 of the quality octet; invalid, 0x80 of a counter's
// sequence octet) and, when the device answers again, the same object
// without it, each within a bounded time. And a start-up as a control
// centre that interrogates first sees it: the program's first values of
// an IEC station clear the not-topical mark as changes, once each.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/field_protocols/scripted_courier_slave.h"
#include "concentrator/field_protocols/scripted_dnp3_outstation.h"
#include "concentrator/field_protocols/scripted_modbus_slave.h"
#include "concentrator/field_protocols/scripted_sarvo_peer.h"
#include "concentrator/iec_master/scripted_iec101_slave.h"
#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "support/child_program.h"
#include "support/eventually.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::Received_Object;

// ------------------------------------------------------------ the devices

// A scripted field device of one family as the program's configuration
// sees it: its channel and controller rows, the settings that reach it,
// and a switch that makes it stop answering and answer again.
class Field_Device {
 public:
  virtual ~Field_Device() = default;
  virtual std::string Channel_Row() const = 0;
  virtual std::string Controller_Row() const = 0;
  virtual std::string Settings() const { return ""; }
  virtual void Start() = 0;
  virtual void Answer(bool answers) = 0;
  // A station whose first values the program takes from its own
  // interrogation sends them again as changes, which go up without the
  // control centre asking (as its interrogation's first values did).
  virtual void Announce_Values() {}
  // The program has asked the device (a station: for its interrogation).
  virtual bool Polled() const = 0;
};

// A device on a serial line: the program opens the pseudo-terminal as COM 1.
class Serial_Device : public Field_Device {
 public:
  std::string Settings() const override { return "com1 = " + pty_.Slave_Path() + "\n"; }

 protected:
  testing_support::PtyPair pty_;
};

class Modbus_Tcp_Device final : public Field_Device {
 public:
  Modbus_Tcp_Device() {
    // Variant 4 reads holding registers 0..23 and takes register 0 as its
    // object 1, a normalised value of register / 31430: 31430 is 1.0.
    slave_.Set_Register(0, 31430);
  }
  std::string Channel_Row() const override {
    return "1;modbus_tcp;" + std::to_string(slave_.Port()) + ";127.0.0.1;J;9600;Modbus slave";
  }
  std::string Controller_Row() const override { return "1;1;4;1;1;1;1;2;;J;Modbus slave"; }
  void Start() override { slave_.Start(); }
  void Answer(bool answers) override { slave_.Set_Silent(!answers); }
  bool Polled() const override { return slave_.Answers() > 0; }

 private:
  testing_support::Scripted_Modbus_Slave slave_{testing_support::Modbus_Carrier::Tcp, 1};
};

class Dnp3_Device final : public Serial_Device {
 public:
  Dnp3_Device() {
    outstation_.Add_Station(10);
    // Binary input 0 on (flags: online, state), counter 3 at 1000 (online).
    outstation_.Set_Class0(10, {{0x01, 0x02, 0x00, 0, 0, 0x81},  // group 1 variation 2
                                {0x14, 0x01, 0x00, 3, 3, 0x01, 0xE8, 0x03, 0x00, 0x00}});  // group 20 variation 1
  }
  std::string Channel_Row() const override { return "1;dnp;1;;J;9600;DNP3 outstation"; }
  std::string Controller_Row() const override { return "1;1;0;10;1;1;1;2;;J;DNP3 outstation"; }
  void Start() override { outstation_.Start(); }
  void Answer(bool answers) override { outstation_.Set_Silent(10, !answers); }
  bool Polled() const override { return !outstation_.Requests().empty(); }

 private:
  testing_support::Scripted_Dnp3_Outstation outstation_{pty_.Master_Fd()};
};

// The items a Courier relay writes: the head octet (type | length) and the data.
Bytes Courier_Float(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, 4);
  return testing_support::Courier_Item(0x34, {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                                              static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24)});
}
Bytes Courier_Flags(uint32_t w) {
  return testing_support::Courier_Item(0x20, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                              static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)});
}

class Courier_Device final : public Serial_Device {
 public:
  Courier_Device() {
    relay_.Add_Relay(1);
    relay_.Set_Cell(1, 0x0101, Courier_Float(12.5f));
    relay_.Set_Cell(1, 0x0202, Courier_Flags(0x01));
  }
  std::string Channel_Row() const override { return "1;iec_cour;1;;J;9600;Courier relay"; }
  std::string Controller_Row() const override { return "1;1;7;1;1;1;1;2;;J;Courier relay"; }
  void Start() override { relay_.Start(); }
  void Answer(bool answers) override { relay_.Set_Silent(1, !answers); }
  bool Polled() const override { return relay_.Request_Count() > 0; }

 private:
  testing_support::Scripted_Courier_Slave relay_{pty_.Master_Fd()};
};

class Sarvo_Device final : public Serial_Device {
 public:
  Sarvo_Device() {
    testing_support::Sarvo_Rtu_Holds h;
    h.Kind = 6;
    h.Status = {0x01, 0, 0, 0, 0};
    h.Analog_Words = {4095};
    h.Counters[0] = 1000;
    peer_.Add_Rtu(5, h);
  }
  std::string Channel_Row() const override { return "1;sarvo;1;;J;9600;Sarvo RTU"; }
  // Kind 6 at station 5, seen as Sarvo address 3.
  std::string Controller_Row() const override { return "1;1;6;5;1;1;1;2;3;J;Sarvo RTU"; }
  void Start() override { peer_.Start(); }
  void Answer(bool answers) override {
    peer_.Set_Fault(5, answers ? testing_support::Sarvo_Fault::None : testing_support::Sarvo_Fault::Silent);
  }
  bool Polled() const override { return !peer_.Frames().empty(); }

 private:
  testing_support::Scripted_Sarvo_Peer peer_{pty_.Master_Fd()};
};

// The IEC stations' points: a single point, a float and a counter; they
// start with other values, which the program takes from its interrogation.
std::vector<testing_support::Slave_Point> Station_Points(double point, double value, double count) {
  return {{1, 1001, point, 0, {}}, {13, 2001, value, 0, {}}, {15, 3001, count, 0, {}}};
}
bool Interrogated(const std::vector<testing_support::Slave_Request>& requests) {
  for (const auto& r : requests)
    if (r.Type == 100) return true;
  return false;
}

class Iec101_Device final : public Serial_Device {
 public:
  Iec101_Device() { station_.Set_Points(Station_Points(0, 49.5, 999)); }
  // Unbalanced, link and common address 1 of one octet, objects of two.
  std::string Channel_Row() const override { return "1;iec;1;;J;9600;IEC 101 station"; }
  std::string Controller_Row() const override { return "1;1;101;1;1;1;1;2;;J;IEC 101 station"; }
  void Start() override { station_.Start(); }
  void Answer(bool answers) override { station_.Set_Silent(!answers); }
  void Announce_Values() override {
    station_.Change_Point(1001, 1);
    station_.Change_Point(2001, 50.0);
    station_.Change_Point(3001, 1000);
  }
  bool Polled() const override { return Interrogated(station_.Requests()); }

 private:
  testing_support::Scripted_Iec101_Slave station_{pty_.Master_Fd(), testing_support::Slave_Config{}};
};

class Iec104_Device final : public Field_Device {
 public:
  Iec104_Device() { station_.Set_Points(Station_Points(0, 49.5, 999)); }
  // Common address 1 of two octets, objects of three.
  std::string Channel_Row() const override {
    return "1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station";
  }
  std::string Controller_Row() const override { return "1;1;104;1;1;1;2;3;;J;IEC 104 station"; }
  // A silent station is found out by the link test of an idle connection
  // (t3, then t1 without its answer: 2 s each); the connection is tried
  // again after (attempts + 10) restoration delays, of 100 ms here (the
  // default 30 makes them 3 s, the first reconnect 30 s away).
  std::string Settings() const override {
    return "test_message_period_104 = 2\ntest_answer_timeout_104 = 2\ndelay_before_restoration_104 = 1\n"
           "ip_timeout_104 = 3\n";
  }
  void Start() override { station_.Start(); }
  void Answer(bool answers) override { station_.Set_Silent(!answers); }
  void Announce_Values() override {
    station_.Change_Point(1001, 1);
    station_.Change_Point(2001, 50.0);
    station_.Change_Point(3001, 1000);
  }
  bool Polled() const override { return Interrogated(station_.Requests()); }

 private:
  testing_support::Scripted_Iec104_Station station_;
};

// ------------------------------------------------------------ the cases

// An object the control centre must see: its address there, its IEC type
// and its element while the device answers (value and quality octet).
struct Watched_Object {
  uint32_t Ioa = 0;
  uint8_t Type = 0;
  Bytes Element;
  // The failure bit in the element's last octet: NT (0x40) of a point's
  // or measurand's quality, IV (0x80) of a counter's sequence octet.
  uint8_t Failure_Bit = 0x40;
};

struct Failure_Mark_Case {
  const char* Name;
  std::function<std::unique_ptr<Field_Device>()> Make;
  std::vector<std::string> Object_Rows;  // the Objektid rows, routed to upper channel 1
  std::vector<Watched_Object> Watched;
  // The cause the first values go up with while the device answers: 3 (a
  // change), 2 for a Sarvo RTU's values (a background scan).
  uint8_t First_Cause = 3;
  // How long the marks and the recovery may take: a few time-outs of the
  // family's master, doubled for a loaded machine.
  std::chrono::seconds Limit = 10s;
};
void PrintTo(const Failure_Mark_Case& c, std::ostream* os) { *os << c.Name; }

// The IEC stations' objects (Station_Points), upward at addresses 101, 201
// and 301: their first values as the stations hold them, and the values
// they announce as changes.
const std::vector<std::string> Iec_Station_Objects{"1;BI;1;1001;;IEC->IEC;1;101;Single point",
                                                   "2;AI;1;2001;;IEC->IEC;1;201;Float",
                                                   "3;II;1;3001;;IEC->IEC;1;301;Counter"};
// The same objects typed as the station sends them (How a point is typed:
// a single point by TUUP, a float by 65536 x 13 in TUNNUSED), so that a
// centre's interrogation carries them before the station's first values;
// an object of no known type is left out until its first value.
const std::vector<std::string> Iec_Station_Typed_Objects{"1;BI_SGL;1;1001;;IEC->IEC;1;101;Single point",
                                                         "2;AI;1;2001;;IEC->IEC;1;201;Float;;;;;;;;;;851968",
                                                         "3;II;1;3001;;IEC->IEC;1;301;Counter"};
const std::vector<Watched_Object> Iec_Station_First_Values{
    {101, 1, {0x00}}, {201, 13, {0x00, 0x00, 0x46, 0x42, 0x00}}, {301, 15, {0xE7, 0x03, 0x00, 0x00, 0x00}, 0x80}};
const std::vector<Watched_Object> Iec_Station_Announced{
    {101, 1, {0x01}}, {201, 13, {0x00, 0x00, 0x48, 0x42, 0x00}}, {301, 15, {0xE8, 0x03, 0x00, 0x00, 0x00}, 0x80}};

std::string Description(const Field_Device& device, const std::vector<std::string>& objects) {
  return testing_support::Site_Description({device.Channel_Row()}, {device.Controller_Row()}, objects);
}

// The settings that make a failure quick to find:
// - allowed_comm_err 0: the first failed exchange declares the device
//   failed, its objects marked (the IEC 104 master allows one failure more
//   than the setting: the first lost connection; the Modbus and Sarvo
//   masters mark a block's objects at its first failed answer whatever
//   the setting); with 0 a port is re-opened only after 30 failures, so
//   the line stays as it is while the test waits;
// - serial time-outs of half a second at every speed (timeouts.txt);
// - an IEC 104 station's own timers (Field_Device::Settings).

class VnkFailureMarkTest : public ::testing::TestWithParam<Failure_Mark_Case> {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // Every watched object came after received[from] with `cause`, under
  // the upper channel's common address, its failure bit set as `failed`
  // says.
  bool All_Seen(size_t from, uint8_t cause, bool failed) const {
    for (const Watched_Object& w : GetParam().Watched) {
      Bytes wanted = w.Element;
      if (failed) wanted.back() |= w.Failure_Bit;
      bool seen = false;
      const auto& got = centre_.Received();
      for (size_t i = from; i < got.size() && !seen; ++i)
        seen = got[i].Ioa == w.Ioa && got[i].Type == w.Type && got[i].Cause == cause && got[i].Common == 7 &&
               got[i].Element == wanted;
      if (!seen) return false;
    }
    return true;
  }
  std::string Received_Text() const { return centre_.Received_Text(); }

  // The program's configuration for the device: its tables, quick serial
  // time-outs, and its IEC 104 server on a free port (returned, 0 when the
  // tables could not be made) with these settings and the device's.
  uint16_t Write_Configuration(const Field_Device& device, const std::string& settings) {
    return testing_support::Write_Site(dir_, MAKE_CONFIG_BINARY, Description(device, GetParam().Object_Rows),
                                       settings + device.Settings());
  }

  testing_support::TempDir dir_;
  // A centre that never asks for anything: only its start of data
  // transfer, acknowledgements and answers to link tests.
  testing_support::Scripted_Control_Centre centre_;
};

TEST_P(VnkFailureMarkTest, TheControlCentreSeesTheDeviceFailAndRecoverWithoutInterrogating) {
  const Failure_Mark_Case& c = GetParam();
  std::unique_ptr<Field_Device> device = c.Make();
  device->Start();
  const uint16_t server_port = Write_Configuration(*device, "allowed_comm_err = 0\n");
  ASSERT_NE(server_port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()});
  ASSERT_TRUE(vnk.Started());

  ASSERT_TRUE(centre_.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  // The device answers: its values come up as changes.
  ASSERT_TRUE(testing_support::Eventually([&] { return device->Polled(); }, 60s)) << Log();
  device->Announce_Values();
  EXPECT_TRUE(centre_.Receive_Until([&] { return All_Seen(0, c.First_Cause, false); }, 20s))
      << Received_Text() << Log();

  // It stops answering: every object comes with its failure bit.
  const size_t before_failure = centre_.Received().size();
  device->Answer(false);
  EXPECT_TRUE(centre_.Receive_Until([&] { return All_Seen(before_failure, 3, true); }, c.Limit))
      << Received_Text() << Log();

  // It answers again: every object comes without it.
  const size_t before_recovery = centre_.Received().size();
  device->Answer(true);
  EXPECT_TRUE(centre_.Receive_Until([&] { return All_Seen(before_recovery, 3, false); }, c.Limit))
      << Received_Text() << Log();

  // The centre asked for nothing: it sent only its start of data transfer,
  // acknowledgements and answers to link tests, and got no interrogation.
  for (const Bytes& f : centre_.Sent()) EXPECT_NE(f[2] & 0x03, 0x00) << "an I-frame was sent";
  for (const Received_Object& o : centre_.Received()) EXPECT_NE(o.Cause, 20) << "IOA " << o.Ioa;
  EXPECT_TRUE(vnk.Stop()) << Log();
  EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
}

// Elements as the upper channel writes them: a single point's SIQ (bit 0
// the state), a normalised value in two octets and its QDS, a short float
// in four and its QDS, a counter's four octets and its sequence octet.
INSTANTIATE_TEST_SUITE_P(
    Families, VnkFailureMarkTest,
    ::testing::Values(
        Failure_Mark_Case{"modbus_tcp",
                          [] { return std::make_unique<Modbus_Tcp_Device>(); },
                          {"1;AI;1;1;;MOD->IEC;1;201;Register 0;0;1"},
                          {{201, 9, {0xFF, 0x7F, 0x00}}}},
        Failure_Mark_Case{"dnp3",
                          [] { return std::make_unique<Dnp3_Device>(); },
                          {"1;BI;1;0;;DNP->IEC;1;101;Binary input 0", "2;II;1;3;;DNP->IEC;1;301;Counter 3"},
                          {{101, 1, {0x01}}, {301, 15, {0xE8, 0x03, 0x00, 0x00, 0x00}, 0x80}}},
        Failure_Mark_Case{"iec101", [] { return std::make_unique<Iec101_Device>(); }, Iec_Station_Objects,
                          Iec_Station_Announced},
        Failure_Mark_Case{"courier",
                          [] { return std::make_unique<Courier_Device>(); },
                          {"1;AI;1;257;;COR->IEC;1;201;Analog cell;0;100", "2;BI;1;514;1;COR->IEC;1;101;Flag bit 1"},
                          {{201, 13, {0x00, 0x00, 0x48, 0x41, 0x00}}, {101, 1, {0x01}}}},
        Failure_Mark_Case{"sarvo",
                          [] { return std::make_unique<Sarvo_Device>(); },
                          {"1;BI;1;2;;SVX->IEC;1;101;Status 2", "2;AI;1;1;;SVX->IEC;1;201;Analog 1;0;100",
                           "3;II;1;1;;SVX->IEC;1;301;Counter 1"},
                          {{101, 1, {0x01}},
                           {201, 9, {0xFF, 0x7F, 0x00}},
                           {301, 15, {0xE8, 0x03, 0x00, 0x00, 0x00}, 0x80}},
                          2,
                          // The Sarvo master marks the objects of each kind of
                          // answer when a request of that kind fails: the status
                          // at once, the analog values and counters only after
                          // the failed RTU's event read has given up (ten more
                          // unanswered requests), 15 s here.
                          40s},
        Failure_Mark_Case{"iec104", [] { return std::make_unique<Iec104_Device>(); }, Iec_Station_Objects,
                          Iec_Station_Announced, 3,
                          // t3 and t1 of 2 s each, then the reconnect.
                          20s}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ start-up

// Found by testers: at start-up a control centre that had interrogated
// the program got a station's points periodic (cause 1), twice each, when
// the station's answers came. The station stays silent until the centre's
// interrogation has had every object not topical; then the station's own
// interrogation answers clear the mark, each object once, as a change.
class VnkFirstValuesTest : public VnkFailureMarkTest {};

TEST_P(VnkFirstValuesTest, TheFirstValuesAfterTheCentresInterrogationGoOnceAsChanges) {
  const Failure_Mark_Case& c = GetParam();
  std::unique_ptr<Field_Device> device = c.Make();
  device->Answer(false);
  device->Start();
  const uint16_t server_port = Write_Configuration(*device, "");
  ASSERT_NE(server_port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()});
  ASSERT_TRUE(vnk.Started());

  ASSERT_TRUE(centre_.Connect(server_port, testing_support::Program_Start_Limit)) << Log();
  ASSERT_TRUE(centre_.Interrogate(7));
  ASSERT_TRUE(centre_.Receive_Until([&] { return centre_.Got(100, 10); }, 20s)) << Received_Text() << Log();
  for (const Watched_Object& w : c.Watched) {
    const std::vector<uint8_t> answer = centre_.Last_Element(w.Ioa, 20);
    ASSERT_FALSE(answer.empty()) << "IOA " << w.Ioa << "\n" << Received_Text();
    EXPECT_EQ(answer.back() & w.Failure_Bit, w.Failure_Bit) << "IOA " << w.Ioa << " not topical before the station answered";
  }

  const size_t from = centre_.Received().size();
  device->Answer(true);
  EXPECT_TRUE(centre_.Receive_Until([&] { return All_Seen(from, 3, false); }, 30s)) << Received_Text() << Log();
  // Whatever might follow them has had time to come.
  centre_.Receive_For(1000ms);
  for (const Watched_Object& w : c.Watched)
    EXPECT_EQ(centre_.Received_At(w.Ioa, from).size(), 1u) << "IOA " << w.Ioa << "\n" << Received_Text();
  EXPECT_TRUE(vnk.Stop()) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    IecStations, VnkFirstValuesTest,
    ::testing::Values(Failure_Mark_Case{"iec101", [] { return std::make_unique<Iec101_Device>(); },
                                        Iec_Station_Typed_Objects, Iec_Station_First_Values},
                      Failure_Mark_Case{"iec104", [] { return std::make_unique<Iec104_Device>(); },
                                        Iec_Station_Typed_Objects, Iec_Station_First_Values}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
