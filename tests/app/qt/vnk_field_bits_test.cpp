// Every bit of a station's values as its control centres get it, through
// the real program across a station's failure and the program's own stop
// and start: make_config builds the site's tables, vnk polls an IEC 104
// station and an IEC 60870-5-103 relay (on a pseudo-terminal), both
// scripted from the standards, and passes their points on to two scripted
// control centres: one on its IEC 104 server, one polling it as its IEC
// 101 slave on a pseudo-terminal. Each centre must be told the same:
// - a normalised value without quality descriptor (type 21), which no bit
//   can mark not topical, is out of the interrogations while its station
//   is failed and back in them with the station's value after its return,
//   while the station's normalised value with quality (type 9) is answered
//   not topical;
// - a point blocked (BL), one substituted (SB) and a step position in
//   transition are answered so in the first interrogation after a stop and
//   a start, not topical beside it;
// - a change of a reserved quality bit alone of a single point, a double
//   point, a bitstring and packed single points (types 1, 3, 7, 20), and
//   its return, goes up with the station's cause (3);
// - the relay's private integrated total (ASDU 79) goes up as type 15 with
//   its sequence octet whole: sequence number, carry (CY), adjusted (CA).
// Found by testers: the value without quality answered every interrogation
// with its last value, unmarked; BL, SB and the transient bit were cleared
// by the restart; the reserved bits went up periodic (cause 1); the relay's
// count went up with sequence number 0 and CY, CA cleared.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/iec_master/scripted_iec103_relay.h"
#include "concentrator/iec_master/scripted_iec104_station.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "concentrator/upper_channels/scripted_iec101_master.h"
#include "support/child_program.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::Received_Object;

constexpr uint16_t Common = 7;  // both centres' common address
constexpr uint8_t Spontaneous = 3;
constexpr uint8_t Interrogated = 20;

// The station's points and their addresses at the centres.
constexpr uint32_t Unqualified_Ioa = 201;  // type 21
constexpr uint32_t Normalised_Ioa = 202;   // type 9
constexpr uint32_t Step_Ioa = 203;         // type 5
constexpr uint32_t Single_Ioa = 101;       // type 1
constexpr uint32_t Double_Ioa = 102;       // type 3
constexpr uint32_t Bitstring_Ioa = 103;    // type 7
constexpr uint32_t Packed_Ioa = 104;       // type 20
constexpr uint32_t Count_Ioa = 301;        // the relay's ASDU 79
// The station's own addresses: the centre's plus 1000.
constexpr uint32_t Station_Address(uint32_t centre_ioa) { return centre_ioa + 1000; }

constexpr uint8_t Relay_Fun = 160;
constexpr uint8_t Count_Inf = 50;

// A station ASDU of IEC 104 (cause of two octets, common address 1 of two,
// object address of three) with one element, spontaneous.
Bytes Station_Asdu(uint8_t type, uint32_t centre_ioa, const Bytes& element) {
  const uint32_t ioa = Station_Address(centre_ioa);
  Bytes a{type, 1, Spontaneous, 0, 1, 0, static_cast<uint8_t>(ioa), static_cast<uint8_t>(ioa >> 8),
          static_cast<uint8_t>(ioa >> 16)};
  a.insert(a.end(), element.begin(), element.end());
  return a;
}

// The objects of a 101 centre's ASDUs (a cause of one octet): as the 104
// centre reads its own, with an originator of 0.
std::vector<Received_Object> Objects_Of_101(const std::vector<Bytes>& asdus) {
  std::vector<Received_Object> out;
  for (Bytes a : asdus) {
    if (a.size() < 5) continue;
    a.insert(a.begin() + 3, 0);
    const auto objects = testing_support::Objects_Of(a);
    out.insert(out.end(), objects.begin(), objects.end());
  }
  return out;
}

// The newest element of `ioa` with `cause` from received[from] on; empty
// when none came.
Bytes Newest(const std::vector<Received_Object>& received, uint32_t ioa, uint8_t cause, size_t from = 0) {
  Bytes newest;
  for (size_t i = from; i < received.size(); ++i)
    if (received[i].Ioa == ioa && received[i].Cause == cause) newest = received[i].Element;
  return newest;
}

// An interrogation's answer: each object it named, by address.
using Answer = std::map<uint32_t, Received_Object>;

std::string Text_Of(const std::vector<Received_Object>& received) {
  std::string text;
  for (const Received_Object& o : received) {
    text += "type " + std::to_string(o.Type) + " cause " + std::to_string(o.Cause) + " IOA " + std::to_string(o.Ioa) +
            ":";
    for (uint8_t b : o.Element) text += " " + std::to_string(b);
    text += "\n";
  }
  return text;
}

// A control centre as the tests ask it: what it received, its
// interrogation, and reading on until something came.
class Centre {
 public:
  virtual ~Centre() = default;
  virtual const char* Name() const = 0;
  virtual std::vector<Received_Object> Received() const = 0;
  virtual bool Receive_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
  // Its station interrogation, to its termination; what it answered.
  virtual Answer Interrogate() = 0;
  // `ioa`'s newest element with `cause` since received[from] is `element`.
  bool Got(uint32_t ioa, uint8_t cause, const Bytes& element, size_t from = 0) const {
    return Newest(Received(), ioa, cause, from) == element;
  }

 protected:
  static Answer Answer_From(const std::vector<Received_Object>& received, size_t from) {
    Answer a;
    for (size_t i = from; i < received.size(); ++i)
      if (received[i].Cause == Interrogated && received[i].Ioa != 0) a[received[i].Ioa] = received[i];
    return a;
  }
  static bool Terminated(const std::vector<Received_Object>& received, size_t from) {
    for (size_t i = from; i < received.size(); ++i)
      if (received[i].Type == 100 && received[i].Cause == 10) return true;
    return false;
  }
};

class Centre_104 final : public Centre {
 public:
  bool Connect(uint16_t port) { return centre_.Connect(port, testing_support::Program_Start_Limit); }
  const char* Name() const override { return "IEC 104 centre"; }
  std::vector<Received_Object> Received() const override { return centre_.Received(); }
  bool Receive_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    return centre_.Receive_Until(done, limit);
  }
  Answer Interrogate() override {
    const size_t from = centre_.Received().size();
    EXPECT_TRUE(centre_.Interrogate(Common));
    EXPECT_TRUE(centre_.Receive_Until([&] { return Terminated(centre_.Received(), from); }, 20s));
    return Answer_From(centre_.Received(), from);
  }

 private:
  testing_support::Scripted_Control_Centre centre_;
};

// Polls unbalanced as control centres do: class 1 while the slave
// announces data, class 2 otherwise.
class Centre_101 final : public Centre {
 public:
  explicit Centre_101(int fd) : master_(fd, 1) {}
  bool Connect() { return master_.Reset_Link(testing_support::Scaled(testing_support::Program_Start_Limit)); }
  const char* Name() const override { return "IEC 101 centre"; }
  std::vector<Received_Object> Received() const override { return Objects_Of_101(master_.Asdus()); }
  bool Receive_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    return master_.Poll_Until(done, limit);
  }
  Answer Interrogate() override {
    const size_t from = Received().size();
    EXPECT_FALSE(master_.Send_User_Data({100, 1, 6, static_cast<uint8_t>(Common), 0, 0, 0, 0, 20}).empty());
    EXPECT_TRUE(Receive_Until([&] { return Terminated(Received(), from); }, 20s));
    return Answer_From(Received(), from);
  }

 private:
  testing_support::Scripted_Iec101_Master master_;
};

// The site's object rows: the 32 columns of the test sites' object table,
// then 103_INF_NR and KVALITEET. Every object goes to both centres.
std::string Object_Row(int id, const std::string& type, int controller, uint32_t at, uint32_t ioa,
                       const std::string& vaartus = "", const std::string& tunnused = "", int inf = -1) {
  std::vector<std::string> cells(34);
  cells[0] = std::to_string(id);
  cells[1] = type;
  cells[2] = std::to_string(controller);
  cells[3] = std::to_string(at);
  cells[5] = "IEC->IEC";
  cells[6] = "1";
  cells[7] = std::to_string(ioa);
  cells[8] = "Point " + std::to_string(id);
  cells[11] = "2";  // YT_KONTR_2
  cells[15] = vaartus;
  cells[18] = tunnused;
  if (inf >= 0) cells[32] = std::to_string(inf);
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i == 0 ? "" : ";") + cells[i];
  return row;
}

class VnkFieldBitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_line_.Ok());
    ASSERT_TRUE(centre_line_.Ok());
    // The station's values as its interrogation answers them.
    station_.Set_Points({{21, Station_Address(Unqualified_Ioa), 0.375, 0, {}},
                         {9, Station_Address(Normalised_Ioa), 0.25, 0, {}},
                         {5, Station_Address(Step_Ioa), 5, 0, {}},
                         {1, Station_Address(Single_Ioa), 0, 0, {}},
                         {3, Station_Address(Double_Ioa), 1, 0, {}},
                         {7, Station_Address(Bitstring_Ioa), 0x12345678, 0, {}},
                         {20, Station_Address(Packed_Ioa), 0x00010001, 0, {}}});
    station_.Start();
    testing_support::Relay_Config relay;
    relay.Function_Type = Relay_Fun;
    relay_ = std::make_unique<testing_support::Scripted_Iec103_Relay>(relay_line_.Master_Fd(), relay);
    relay_->Start();

    std::string description = testing_support::Site_Description(
        {"1;iec_tcp_ip;" + std::to_string(station_.Port()) + ";127.0.0.1;J;9600;IEC 104 station",
         "2;iec;1;;J;9600;Protection relay"},
        {"1;1;104;1;1;1;2;3;;J;IEC 104 station", "2;2;103;1;1;1;1;2;;J;Protection relay"},
        {Object_Row(1, "AI", 1, Station_Address(Unqualified_Ioa), Unqualified_Ioa, "", "1376256"),
         Object_Row(2, "AI", 1, Station_Address(Normalised_Ioa), Normalised_Ioa, "", "589824"),
         Object_Row(3, "AI", 1, Station_Address(Step_Ioa), Step_Ioa, "", "327680"),
         Object_Row(4, "BI_SGL", 1, Station_Address(Single_Ioa), Single_Ioa),
         Object_Row(5, "BI_DBL", 1, Station_Address(Double_Ioa), Double_Ioa),
         Object_Row(6, "BI", 1, Station_Address(Bitstring_Ioa), Bitstring_Ioa, "1792"),
         Object_Row(7, "BI", 1, Station_Address(Packed_Ioa), Packed_Ioa, "5120"),
         Object_Row(8, "II", 2, Relay_Fun, Count_Ioa, "", "", Count_Inf)},
        "; 103_INF_NR:long; KVALITEET:number");
    // The second centre: IEC 101 on COM port 2, link address 1, common
    // address 7 of two octets, object addresses of three.
    const std::string server_row = "1;iec_tcp_ip;104;7;2;3;J;Control centre\n";
    description.insert(description.find(server_row) + server_row.size(),
                       "2;iec;6;7;2;3;J;IEC 101 centre;2;9600;N;D;1;1\n");
    // The station's timers quick (see the failure marks' IEC 104 station).
    port_ = testing_support::Write_Site(dir_, MAKE_CONFIG_BINARY, description,
                                        "com1 = " + relay_line_.Slave_Path() + "\ncom2 = " +
                                            centre_line_.Slave_Path() +
                                            "\ntest_message_period_104 = 2\ntest_answer_timeout_104 = 2\n"
                                            "delay_before_restoration_104 = 1\nip_timeout_104 = 3\n");
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (vnk_) {
      Stop();
      EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
    }
    relay_->Stop();
    station_.Stop();
  }
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // The program and both centres connected to it.
  void Start() {
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    centre_104_ = std::make_unique<Centre_104>();
    ASSERT_TRUE(centre_104_->Connect(port_)) << Log();
    centre_101_ = std::make_unique<Centre_101>(centre_line_.Master_Fd());
    ASSERT_TRUE(centre_101_->Connect()) << Log();
  }
  // Stops the program in order (its values written back), the centres
  // reading and acknowledging meanwhile, as centres do.
  void Stop() {
    ASSERT_EQ(::kill(vnk_->Pid(), SIGTERM), 0);
    const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(60s));
    while (!vnk_->Ended() && Clock::now() < by)
      for (Centre* c : Centres())
        if (c) c->Receive_Until([] { return false; }, 100ms);
    ASSERT_TRUE(vnk_->Stop()) << Log();
    vnk_.reset();
  }
  std::vector<Centre*> Centres() { return {centre_104_.get(), centre_101_.get()}; }

  // Each centre interrogates until `ready` holds of its answer (the
  // station's values are in); false when it does not within the limit.
  bool Interrogate_Until(const std::function<bool(const Answer&)>& ready) {
    for (Centre* c : Centres()) {
      bool in = false;
      const auto by = Clock::now() + testing_support::Scaled(std::chrono::milliseconds(30s));
      while (!in && Clock::now() < by) {
        in = ready(c->Interrogate());
        if (!in) c->Receive_Until([] { return false; }, 1s);
      }
      if (!in) return false;
    }
    return true;
  }
  // Every centre got `element` at `ioa` with `cause` since its received[from].
  bool All_Got(uint32_t ioa, uint8_t cause, const Bytes& element, const std::map<Centre*, size_t>& from) {
    for (Centre* c : Centres()) {
      const size_t at = from.count(c) ? from.at(c) : 0;
      if (!c->Receive_Until([&] { return c->Got(ioa, cause, element, at); }, 30s)) return false;
    }
    return true;
  }
  std::map<Centre*, size_t> Received_Now() {
    std::map<Centre*, size_t> at;
    for (Centre* c : Centres()) at[c] = c->Received().size();
    return at;
  }
  std::string Received_Text() {
    std::string text;
    for (Centre* c : Centres()) text += std::string(c->Name()) + ":\n" + Text_Of(c->Received());
    return text;
  }

  testing_support::TempDir dir_;
  testing_support::PtyPair relay_line_;
  testing_support::PtyPair centre_line_;
  testing_support::Scripted_Iec104_Station station_;
  std::unique_ptr<testing_support::Scripted_Iec103_Relay> relay_;
  uint16_t port_ = 0;
  std::unique_ptr<Centre_104> centre_104_;
  std::unique_ptr<Centre_101> centre_101_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

// The station's values: the normalised 0.375 without quality, 0.25 with.
const Bytes Unqualified_Value{0x00, 0x30};
const Bytes Normalised_Value{0x00, 0x20, 0x00};
const Bytes Normalised_Not_Topical{0x00, 0x20, 0x40};

bool Has(const Answer& a, uint32_t ioa, const Bytes& element) {
  return a.count(ioa) != 0 && a.at(ioa).Element == element;
}

TEST_F(VnkFieldBitsTest, AValueWithoutQualityIsOutOfTheInterrogationsWhileItsStationIsFailed) {
  Start();
  ASSERT_TRUE(Interrogate_Until([](const Answer& a) {
    return Has(a, Unqualified_Ioa, Unqualified_Value) && Has(a, Normalised_Ioa, Normalised_Value);
  })) << Received_Text() << Log();

  // The station's link breaks and stays away.
  const auto before_failure = Received_Now();
  station_.Refuse_Connections(true);
  station_.Close_Connection();
  ASSERT_TRUE(All_Got(Normalised_Ioa, Spontaneous, Normalised_Not_Topical, before_failure))
      << Received_Text() << Log();
  for (Centre* c : Centres()) {
    const Answer a = c->Interrogate();
    EXPECT_EQ(a.count(Unqualified_Ioa), 0u) << c->Name() << ": its value from before the outage, unmarked";
    EXPECT_TRUE(Has(a, Normalised_Ioa, Normalised_Not_Topical)) << c->Name() << "\n" << Received_Text();
  }

  // The station comes back: its interrogation's answers bring it back.
  const auto before_return = Received_Now();
  station_.Refuse_Connections(false);
  ASSERT_TRUE(All_Got(Normalised_Ioa, Spontaneous, Normalised_Value, before_return)) << Received_Text() << Log();
  for (Centre* c : Centres()) {
    const Answer a = c->Interrogate();
    EXPECT_TRUE(Has(a, Unqualified_Ioa, Unqualified_Value)) << c->Name() << "\n" << Received_Text();
    EXPECT_TRUE(Has(a, Normalised_Ioa, Normalised_Value)) << c->Name() << "\n" << Received_Text();
  }
}

TEST_F(VnkFieldBitsTest, BlockedSubstitutedAndInTransitionAreAnsweredSoAfterAStopAndAStart) {
  Start();
  ASSERT_TRUE(Interrogate_Until([](const Answer& a) { return Has(a, Step_Ioa, {0x05, 0x00}); }))
      << Received_Text() << Log();
  const auto from = Received_Now();
  station_.Queue_Asdu(Station_Asdu(1, Single_Ioa, {0x11}));        // ON, blocked
  station_.Queue_Asdu(Station_Asdu(3, Double_Ioa, {0x22}));        // ON, substituted
  station_.Queue_Asdu(Station_Asdu(5, Step_Ioa, {0x86, 0x00}));    // 6, in transition
  ASSERT_TRUE(All_Got(Single_Ioa, Spontaneous, {0x11}, from)) << Received_Text() << Log();
  ASSERT_TRUE(All_Got(Double_Ioa, Spontaneous, {0x22}, from)) << Received_Text() << Log();
  ASSERT_TRUE(All_Got(Step_Ioa, Spontaneous, {0x86, 0x00}, from)) << Received_Text() << Log();
  Stop();
  station_.Refuse_Connections(true);
  const auto by = Clock::now() + 10s;
  while (station_.Connected() && Clock::now() < by) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(station_.Connected());

  // The next start, the station away: the values written back, each with
  // its station's bits, not topical beside them.
  Start();
  for (Centre* c : Centres()) {
    const Answer a = c->Interrogate();
    EXPECT_TRUE(Has(a, Single_Ioa, {0x51})) << c->Name() << "\n" << Received_Text();
    EXPECT_TRUE(Has(a, Double_Ioa, {0x62})) << c->Name() << "\n" << Received_Text();
    EXPECT_TRUE(Has(a, Step_Ioa, {0x86, 0x40})) << c->Name() << "\n" << Received_Text();
  }
}

TEST_F(VnkFieldBitsTest, AReservedQualityBitAloneIsAChangeWithTheStationsCause) {
  Start();
  ASSERT_TRUE(Interrogate_Until([](const Answer& a) { return Has(a, Packed_Ioa, {0x01, 0x00, 0x01, 0x00, 0x00}); }))
      << Received_Text() << Log();
  struct Point {
    uint8_t Type;
    uint32_t Ioa;
    Bytes Plain;     // as the station holds it
    Bytes Reserved;  // the same with a bit the standard leaves reserved
  };
  const std::vector<Point> points{{1, Single_Ioa, {0x00}, {0x08}},
                                  {3, Double_Ioa, {0x01}, {0x05}},
                                  {7, Bitstring_Ioa, {0x12, 0x34, 0x56, 0x78, 0x00}, {0x12, 0x34, 0x56, 0x78, 0x02}},
                                  {20, Packed_Ioa, {0x01, 0x00, 0x01, 0x00, 0x00}, {0x01, 0x00, 0x01, 0x00, 0x04}}};
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved ? "the reserved bit set" : "and cleared again");
    const auto from = Received_Now();
    for (const Point& p : points) station_.Queue_Asdu(Station_Asdu(p.Type, p.Ioa, reserved ? p.Reserved : p.Plain));
    for (const Point& p : points)
      EXPECT_TRUE(All_Got(p.Ioa, Spontaneous, reserved ? p.Reserved : p.Plain, from))
          << "type " << int(p.Type) << "\n" << Received_Text() << Log();
  }
}

TEST_F(VnkFieldBitsTest, ARelaysPrivateCountGoesUpWithItsSequenceOctetWhole) {
  Start();
  // The relay is set up (a reset of its communication unit empties its
  // buffers) once the master interrogated it.
  const auto interrogated = [&] {
    for (const auto& r : relay_->Requests())
      if (r.Variable && r.Type == 7) return true;
    return false;
  };
  ASSERT_TRUE(centre_104_->Receive_Until(interrogated, 30s)) << Log();
  // 1000 counts, sequence number 11 with CY and CA.
  const Bytes count{0xE8, 0x03, 0x00, 0x00, 0x6B};
  Bytes asdu{79, 0x81, 1, 1, Relay_Fun, Count_Inf};
  asdu.insert(asdu.end(), count.begin(), count.end());
  relay_->Queue_Asdu(asdu);
  EXPECT_TRUE(All_Got(Count_Ioa, Spontaneous, count, {})) << Received_Text() << Log();
  for (Centre* c : Centres()) {
    const Answer a = c->Interrogate();
    ASSERT_EQ(a.count(Count_Ioa), 1u) << c->Name() << "\n" << Received_Text();
    EXPECT_EQ(a.at(Count_Ioa).Type, 15) << c->Name();
    EXPECT_EQ(a.at(Count_Ioa).Element, count) << c->Name() << "\n" << Received_Text();
  }
}

}  // namespace
