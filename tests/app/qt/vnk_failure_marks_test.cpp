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
#include <map>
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
#include "support/time_scale.h"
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

// The last cell of a table row as the description gives it.
std::string Last_Cell(const std::string& row) { return row.substr(row.rfind(';') + 1); }

size_t Count_Of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An address at the control centre with the bit its failure sets (NT
// 0x40; IV 0x80 of a counter's sequence octet).
using Marked_Address = std::pair<uint32_t, uint8_t>;

// The newest element of each address since `from` (of `cause`, when one
// is given) carries its failure bit as `marked` says; false while an
// address has none.
bool Newest_All(const testing_support::Scripted_Control_Centre& centre, const std::vector<Marked_Address>& addresses,
                size_t from, bool marked, uint8_t cause = 0) {
  for (const auto& [ioa, bit] : addresses) {
    std::vector<uint8_t> newest;
    for (const Received_Object& o : centre.Received_At(ioa, from))
      if (cause == 0 || o.Cause == cause) newest = o.Element;
    if (newest.empty() || ((newest.back() & bit) != 0) != marked) return false;
  }
  return true;
}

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
  // The log says once that the device was lost and once that it is back,
  // naming it and its channel by their rows' comments (the line may come
  // after the values: the GUI thread writes it).
  const std::string station = "controller 1 (" + Last_Cell(device->Controller_Row()) + ") of channel 1 (" +
                              Last_Cell(device->Channel_Row()) + ")";
  EXPECT_TRUE(centre_.Receive_Until([&] { return Count_Of(Log(), "Station back: " + station + "\r\n") > 0; }, 10s))
      << Log();
  EXPECT_EQ(Count_Of(Log(), "Station lost: " + station + "\r\n"), 1u) << Log();
  EXPECT_EQ(Count_Of(Log(), "Station back: " + station + "\r\n"), 1u) << Log();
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

// ------------------------------------------------------------ a shared link

// Two stations behind one IEC 104 link (common addresses 1 and 2, two
// Kontr rows of one Kanal row), each with a single point and a float,
// passed on at 101 and 201 (station 1) and 102 and 202 (station 2).
class VnkSharedLinkTest : public ::testing::Test {
 protected:
  static constexpr uint16_t Centre_Common = 7;

  void SetUp() override {
    station_.Set_Points({{1, 1001, 0, 0, {}}, {13, 2001, 49.5, 0, {}}});
    station_.Add_Station(2, {{1, 1001, 1, 0, {}}, {13, 2001, 12.5, 0, {}}});
    station_.Start();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // The program on the two stations with these settings; its IEC 104
  // server on a free port, to which the centre connects.
  void Start_Program(const std::string& settings) {
    const std::string channel =
        "1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;Two stations";
    const uint16_t server_port = testing_support::Write_Site(
        dir_, MAKE_CONFIG_BINARY,
        testing_support::Site_Description(
            {channel}, {"1;1;104;1;1;1;2;3;;J;Station 1", "2;1;104;1;2;1;2;3;;J;Station 2"},
            {"1;BI;1;1001;;IEC->IEC;1;101;Station 1 point", "2;AI;1;2001;;IEC->IEC;1;201;Station 1 float",
             "3;BI;2;1001;;IEC->IEC;1;102;Station 2 point", "4;AI;2;2001;;IEC->IEC;1;202;Station 2 float"}),
        settings);
    ASSERT_NE(server_port, 0);
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    ASSERT_TRUE(centre_.Connect(server_port, 30s)) << Log();
  }
  void TearDown() override {
    if (!vnk_) return;
    EXPECT_TRUE(vnk_->Stop()) << Log();
    EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
  }

  // Both stations' objects, as Newest_All above.
  bool Newest_All(size_t from, bool marked, uint8_t cause = 0) const {
    return ::Newest_All(centre_, {{101, 0x40}, {201, 0x40}, {102, 0x40}, {202, 0x40}}, from, marked, cause);
  }
  // The centre's interrogation of its common address, to its termination.
  bool Interrogate() {
    const size_t from = centre_.Received().size();
    if (!centre_.Interrogate(Centre_Common)) return false;
    return centre_.Receive_Until(
        [&] {
          for (size_t i = from; i < centre_.Received().size(); ++i)
            if (centre_.Received()[i].Type == 100 && centre_.Received()[i].Cause == 10) return true;
          return false;
        },
        20s);
  }
  // Both stations were asked for their values on the present connection.
  bool Both_Interrogated(size_t from) const {
    bool one = false, two = false;
    const auto requests = station_.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
      one = one || (requests[i].Type == 100 && requests[i].Common == 1);
      two = two || (requests[i].Type == 100 && requests[i].Common == 2);
    }
    return one && two;
  }

  testing_support::TempDir dir_;
  testing_support::Scripted_Iec104_Station station_;
  testing_support::Scripted_Control_Centre centre_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

// The stations' program stops (its connection closes, new ones are
// refused) for long enough that the control centre interrogates meanwhile:
// the objects of both stations go not topical, stay so in the centre's
// interrogation, and come back without the mark with the stations' own
// values when the link returns. The link's timers are short (a reconnect
// after a second), allowed_comm_err is the default.
TEST_F(VnkSharedLinkTest, EveryStationBehindALostLinkIsMarkedInAnInterrogationTooAndClearedOnReturn) {
  Start_Program("test_message_period_104 = 2\ntest_answer_timeout_104 = 2\ndelay_before_restoration_104 = 1\n");
  ASSERT_TRUE(centre_.Receive_Until([&] { return Newest_All(0, false); }, 30s)) << centre_.Received_Text() << Log();

  const size_t before_break = centre_.Received().size();
  station_.Refuse_Connections(true);
  station_.Close_Connection();
  EXPECT_TRUE(centre_.Receive_Until([&] { return Newest_All(before_break, true); }, 30s))
      << centre_.Received_Text() << Log();
  const size_t before_interrogation = centre_.Received().size();
  ASSERT_TRUE(Interrogate()) << centre_.Received_Text() << Log();
  EXPECT_TRUE(Newest_All(before_interrogation, true, 20)) << centre_.Received_Text();
  // The outage goes on over several calls: nothing is cleared meanwhile.
  centre_.Receive_For(5s);
  EXPECT_TRUE(Newest_All(before_break, true)) << centre_.Received_Text() << Log();

  const size_t requests_before_return = station_.Requests().size();
  const size_t before_return = centre_.Received().size();
  station_.Refuse_Connections(false);
  EXPECT_TRUE(centre_.Receive_Until([&] { return Newest_All(before_return, false); }, 30s))
      << centre_.Received_Text() << Log();
  EXPECT_TRUE(Both_Interrogated(requests_before_return));

  // The log tells it in words: each station lost and back once, the
  // connection's failure once for all the calls that failed alike.
  EXPECT_TRUE(centre_.Receive_Until([&] { return Count_Of(Log(), "Station back: ") >= 2; }, 10s)) << Log();
  const std::string log = Log();
  for (const char* station : {"controller 1 (Station 1)", "controller 2 (Station 2)"}) {
    EXPECT_EQ(Count_Of(log, "Station lost: " + std::string(station) + " of channel 1 (Two stations)\r\n"), 1u) << log;
    EXPECT_EQ(Count_Of(log, "Station back: " + std::string(station) + " of channel 1 (Two stations)\r\n"), 1u) << log;
  }
  const std::string connection = "IEC 104 connection to 127.0.0.1:" + std::to_string(station_.Port()) + " (channel 1) ";
  EXPECT_EQ(Count_Of(log, connection + "closed\r\n"), 1u) << log;
  EXPECT_EQ(Count_Of(log, connection + "failed: Connection refused\r\n"), 1u) << log;
  EXPECT_EQ(Count_Of(log, connection + "made\r\n"), 2u) << log;
  EXPECT_EQ(log.find("SocketStream"), std::string::npos) << log;
}

// ------------------------------------------------------------ a refused device

// A network device whose program stops (its connection closes, new ones
// are refused), with nothing in Vnk.conf but the data folder and the
// server's port: every object of it must reach the control centre not
// topical within the time the setup guide gives for its protocol.
class Refusing_Device {
 public:
  virtual ~Refusing_Device() = default;
  virtual std::string Channel_Row() const = 0;
  // Its Kontr rows: the devices behind the one connection.
  virtual std::vector<std::string> Controller_Rows() const = 0;
  virtual void Start() = 0;
  virtual void Refuse() = 0;
};

class Refusing_Iec104_Station final : public Refusing_Device {
 public:
  Refusing_Iec104_Station() { station_.Set_Points(Station_Points(1, 49.5, 999)); }
  std::string Channel_Row() const override {
    return "1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station";
  }
  std::vector<std::string> Controller_Rows() const override { return {"1;1;104;1;1;1;2;3;;J;IEC 104 station"}; }
  void Start() override { station_.Start(); }
  void Refuse() override {
    station_.Refuse_Connections(true);
    station_.Close_Connection();
  }

 private:
  testing_support::Scripted_Iec104_Station station_;
};

class Refusing_Modbus_Slave final : public Refusing_Device {
 public:
  // Variant 11 reads holding registers from 20480 and the coils from 20480.
  Refusing_Modbus_Slave() {
    slave_.Set_Register(20480, 1000);
    slave_.Set_Coil(20480, true);
  }
  std::string Channel_Row() const override {
    return "1;modbus_tcp;" + std::to_string(slave_.Port()) + ";127.0.0.1;J;9600;Modbus slave";
  }
  std::vector<std::string> Controller_Rows() const override { return {"1;1;11;1;1;1;1;2;;J;Modbus slave"}; }
  void Start() override { slave_.Start(); }
  void Refuse() override { slave_.Refuse_Connections(true); }

 private:
  testing_support::Scripted_Modbus_Slave slave_{testing_support::Modbus_Carrier::Tcp, 1};
};

// Three devices behind one Modbus TCP connection, unit ids 1, 2 and 3 of a
// gateway: the first two of variant 11 (as above), the third of variant 4
// (holding registers 0..23, register 0 its object 1 as register / 31430).
class Refusing_Modbus_Gateway final : public Refusing_Device {
 public:
  Refusing_Modbus_Gateway() {
    slave_.Add_Unit(2);
    slave_.Add_Unit(3);
    slave_.Set_Register(0, 15715);
    slave_.Set_Register(20480, 1000);
    slave_.Set_Register(23040, 2000);
    slave_.Set_Coil(20480, true);
  }
  std::string Channel_Row() const override {
    return "1;modbus_tcp;" + std::to_string(slave_.Port()) + ";127.0.0.1;J;9600;Modbus gateway";
  }
  std::vector<std::string> Controller_Rows() const override {
    return {"1;1;11;1;1;1;1;2;;J;Unit 1", "2;1;11;2;2;1;1;2;;J;Unit 2", "3;1;4;3;3;1;1;2;;J;Unit 3"};
  }
  void Start() override { slave_.Start(); }
  void Refuse() override { slave_.Refuse_Connections(true); }

 private:
  testing_support::Scripted_Modbus_Slave slave_{testing_support::Modbus_Carrier::Tcp, 1};
};

struct Refused_Case {
  const char* Name;
  std::function<std::unique_ptr<Refusing_Device>()> Make;
  std::vector<std::string> Object_Rows;  // routed to upper channel 1
  std::vector<Marked_Address> Watched;  // their addresses there
  // The time docs/setup-guide.md gives for the protocol ("When a station
  // fails"), from the refusal to the marks at the control centre, rounded
  // up.
  std::chrono::seconds Guide_Time;
};
void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.Name; }

class VnkRefusedDeviceTest : public ::testing::TestWithParam<Refused_Case> {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }
  // The watched objects, as Newest_All above.
  bool Newest_All(size_t from, bool marked) const { return ::Newest_All(centre_, GetParam().Watched, from, marked); }

  testing_support::TempDir dir_;
  testing_support::Scripted_Control_Centre centre_;
};

TEST_P(VnkRefusedDeviceTest, EveryObjectIsMarkedWithinTheGuidesTimeWithTheDefaultSettings) {
  const Refused_Case& c = GetParam();
  std::unique_ptr<Refusing_Device> device = c.Make();
  device->Start();
  // Nothing but the data folder and the server's port: every other setting
  // at its default.
  const uint16_t server_port = testing_support::Write_Site(
      dir_, MAKE_CONFIG_BINARY,
      testing_support::Site_Description({device->Channel_Row()}, device->Controller_Rows(), c.Object_Rows), "");
  ASSERT_NE(server_port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir_.path().string()});
  ASSERT_TRUE(vnk.Started());
  ASSERT_TRUE(centre_.Connect(server_port, 30s)) << Log();
  ASSERT_TRUE(centre_.Receive_Until([&] { return Newest_All(0, false); }, 30s)) << centre_.Received_Text() << Log();

  const size_t before = centre_.Received().size();
  const auto refused_at = Clock::now();
  device->Refuse();
  ASSERT_TRUE(centre_.Receive_Until([&] { return Newest_All(before, true); }, 60s))
      << centre_.Received_Text() << Log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refused_at);
  // The program's own waits make the time; a loaded machine adds to them,
  // so it may take up to twice the figure, stretched by the tests' time
  // factor on a machine busier still (it took ten times as long before,
  // or for ever).
  EXPECT_LE(took, testing_support::Scaled(std::chrono::milliseconds(2 * c.Guide_Time))) << Log();
  // The GUI thread writes the log lines, so they may come after the marks;
  // each device is lost once.
  for (const std::string& row : device->Controller_Rows()) {
    const std::string lost = "Station lost: controller " + row.substr(0, row.find(';')) + " (";
    EXPECT_TRUE(centre_.Receive_Until([&] { return Count_Of(Log(), lost) > 0; }, 10s)) << Log();
    EXPECT_EQ(Count_Of(Log(), lost), 1u) << Log();
  }
  EXPECT_TRUE(vnk.Stop()) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, VnkRefusedDeviceTest,
    ::testing::Values(Refused_Case{"iec104",
                                   [] { return std::make_unique<Refusing_Iec104_Station>(); },
                                   Iec_Station_Objects,
                                   {{101, 0x40}, {201, 0x40}, {301, 0x80}},
                                   10s},
                      Refused_Case{"modbus_tcp",
                                   [] { return std::make_unique<Refusing_Modbus_Slave>(); },
                                   {"1;AI;1;20480;;MOD->IEC;1;201;Holding register 20480;0;100",
                                    "2;BI;1;20480;;MOD->IEC;1;101;Coil 20480"},
                                   {{201, 0x40}, {101, 0x40}},
                                   1s},
                      // Marked together, not each in its polling turn.
                      Refused_Case{"modbus_tcp_three_devices",
                                   [] { return std::make_unique<Refusing_Modbus_Gateway>(); },
                                   {"1;AI;1;20480;;MOD->IEC;1;201;Unit 1 register 20480;0;100",
                                    "2;BI;1;20480;;MOD->IEC;1;101;Unit 1 coil 20480",
                                    "3;AI;1;23040;;MOD->IEC;1;211;Unit 1 register 23040;0;100",
                                    "4;AI;2;20480;;MOD->IEC;1;202;Unit 2 register 20480;0;100",
                                    "5;BI;2;20480;;MOD->IEC;1;102;Unit 2 coil 20480",
                                    "6;AI;2;23040;;MOD->IEC;1;212;Unit 2 register 23040;0;100",
                                    "7;AI;3;1;;MOD->IEC;1;203;Unit 3 register 0;0;1"},
                                   {{201, 0x40}, {101, 0x40}, {211, 0x40}, {202, 0x40}, {102, 0x40}, {212, 0x40},
                                    {203, 0x40}},
                                   1s}),
    [](const auto& info) { return std::string(info.param.Name); });

// A DNP3 line whose Kanal.PORT was set to the IEC 101 line's COM port:
// the load names the second row and leaves its channel out, logs its
// outstation lost and shows it failed on its status object (passed on at
// 902), while the IEC 101 station on the port keeps being polled and its
// point goes up with its value. (The second line used to find the port
// taken at run time without a word; its station was never lost, and the
// first station got no request for 40 s.)
TEST(VnkComPortTaken, ASecondLineOnATakenPortIsNamedAndItsStationsShownLost) {
  testing_support::TempDir dir;
  testing_support::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  testing_support::Scripted_Iec101_Slave station(pty.Master_Fd(), testing_support::Slave_Config{});
  station.Set_Points({{1, 1001, 1, 0, {}}});
  station.Start();
  const uint16_t port = testing_support::Write_Site(
      dir, MAKE_CONFIG_BINARY,
      testing_support::Site_Description(
          {"1;iec;1;;J;9600;IEC 101 line", "2;dnp;1;;J;9600;DNP3 line"},
          {"1;1;101;1;1;1;1;2;;J;IEC 101 station", "2;2;0;10;;;;;;J;Outstation;;;;;;9002"},
          {"1;BI_SGL;1;1001;;IEC->IEC;1;101;Station point", "2;BI_SGL;2;0;;DNP->IEC;1;201;Outstation point",
           "9002;BI;0;0;;INTERNAL;1;902;Outstation state"}),
      "com1 = " + pty.Slave_Path() + "\n");
  ASSERT_NE(port, 0);
  testing_support::Child_Program vnk({VNK_BINARY, "--config", dir.path().string()});
  ASSERT_TRUE(vnk.Started());
  testing_support::Scripted_Control_Centre centre;
  ASSERT_TRUE(centre.Connect(port, testing_support::Program_Start_Limit)) << dir.Read("cs_log.txt");
  const auto interrogated = [&] {
    std::map<uint32_t, Received_Object> answered;
    const size_t from = centre.Received().size();
    if (!centre.Interrogate(7)) return answered;
    centre.Receive_Until(
        [&] {
          for (size_t i = from; i < centre.Received().size(); ++i)
            if (centre.Received()[i].Type == 100 && centre.Received()[i].Cause == 10) return true;
          return false;
        },
        20s);
    for (size_t i = from; i < centre.Received().size(); ++i)
      if (centre.Received()[i].Cause == 20) answered[centre.Received()[i].Ioa] = centre.Received()[i];
    return answered;
  };
  std::map<uint32_t, Received_Object> answered;
  const auto station_in = [&] {
    answered = interrogated();
    return answered.count(101) && answered.at(101).Element.back() == 0x01;
  };
  ASSERT_TRUE(testing_support::Eventually(station_in, 40s)) << centre.Received_Text() << dir.Read("cs_log.txt");
  // The outstation's state: a double point, ON for failed.
  ASSERT_TRUE(answered.count(902)) << centre.Received_Text();
  EXPECT_EQ(answered.at(902).Element.back() & 0x03, 0x02) << centre.Received_Text();
  // Its point never had a value.
  ASSERT_TRUE(answered.count(201)) << centre.Received_Text();
  EXPECT_NE(answered.at(201).Element.back() & 0x40, 0) << centre.Received_Text();
  const std::string log = dir.Read("cs_log.txt");
  EXPECT_NE(log.find("table Kanal row 2 column PORT: COM port 1 is the line of table Kanal row 1 (channel 1) too: "
                     "channel 2 is not started, and its stations are marked lost; give each line its own PORT"),
            std::string::npos)
      << log;
  EXPECT_EQ(Count_Of(log, "Station lost: controller 2 (Outstation) of channel 2 (DNP3 line)\r\n"), 1u) << log;
  EXPECT_TRUE(vnk.Stop()) << log;
  station.Stop();
}

}  // namespace
