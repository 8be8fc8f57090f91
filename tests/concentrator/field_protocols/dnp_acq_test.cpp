// The DNP3 master thread end to end: scripted outstations on a
// pseudo-terminal, the real image services and a loopback upper server;
// every frame of a session also goes through tshark's DNP3 dissector.

#include "concentrator/field_protocols/dnp_acq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/side_files.h"
#include "scripted_dnp3_outstation.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/held_wait.h"
#include "support/loopback_tcp.h"
#include "support/pty_pair.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Dnp_Frame_Seen;

constexpr uint16_t Station = 10;
constexpr int32_t Station_Status = 500;
constexpr int32_t Channel_Status = 600;

struct Server_Frame {
  char Letter = 0;
  int32_t Id = 0;
  uint16_t Status = 0;
};

class DnpMasterTest : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    platform::Map_Serial_Port(7, pty.Slave_Path());
    platform::Install_Clock(&clock);
    Refresh_Local_Time();
    Clear_Object_Index();
    Is_Active = 1;
    Settings.allowed_comm_err = 3;
    Settings.error_count_for_reinit = 1000;
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Dnp;
    ch.Port = 7;
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Sarvo_Address = 5;
    ch.Status_Point = 20;
    ch.Status_Object = Channel_Status;
    ch.Phone = "3";
    Add_Station_Slot(1, Station, 0);
    Comm_Timeouts_Table.Read_Interval[8] = 20;
    Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    Comm_Timeouts_Table.Read_Total_Constant[8] = 300;
    Add(Status_Object(Station_Status));
    Add(Status_Object(Station_Status + 10));
    Add(Status_Object(Channel_Status));
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    outstation = std::make_unique<testing_support::Scripted_Dnp3_Outstation>(pty.Master_Fd());
  }
  void TearDown() override {
    hold.Release();
    thread.reset();
    outstation.reset();
    gui_thread->Stop();
    Install_Server_Link(Server_Link_1, nullptr);
    Write_Pause.Give_Back(Write_Pause.Owner());
    platform::Install_Clock(nullptr);
    Clear_Object_Index();
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  static void Add_Station_Slot(uint8_t k, uint16_t address, int16_t version) {
    TChannelRec& ch = Channels[1];
    ch.Controller_Count = std::max(ch.Controller_Count, k);
    TControllerRec& c = ch.Controllers[k];
    c.Number = k;
    c.In_Use = 1;
    c.Prot_Ver = version;
    c.Link_Addr = address;
    c.Sarvo_Address = 5;
    c.Status_Point = static_cast<uint8_t>(9 + k);
    c.Status_Object = Station_Status + 10 * (k - 1);
  }
  static TObjectRec Status_Object(int32_t id) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = TObjectType::BI;
    o.Routing = TRoutingCode::Internal;
    return o;
  }
  static TObjectRec Dnp_Object(int32_t id, TObjectType type, int32_t index, int16_t controller = 1,
                               TRoutingCode routing = TRoutingCode::Dnp_To_Iec) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = routing;
    o.Source_Controller = controller;
    o.Source_Address = index;
    o.Scale_Max = 1000;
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
    s.Wait_Observer = [this](std::chrono::milliseconds d) { hold.Pause_At(d); };
    s.Open_Line = [this](const std::string& path, platform::Open_Mode mode) {
      ++opens;
      gate_owner_at_open = Write_Pause.Owner();
      return platform::Open_Serial_Line(path, mode);
    };
    return s;
  }
  void Start() {
    Build_Object_Index();
    outstation->Start();
    thread = std::make_unique<comm_DNP_acq>(1, Services());
    thread->Start();
  }
  void Connect_Upper_Server() {
    upper = std::make_unique<testing_support::LoopbackListener>();
    Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(upper->Port()));
    ASSERT_TRUE(upper->Accept());
  }
  std::vector<Server_Frame> Server_Frames() {
    std::vector<Server_Frame> out;
    for (;;) {
      const Bytes head = upper->Read(2, 300);
      if (head.size() < 2) return out;
      const Bytes rest = upper->Read(size_t{head[1]} + 2, 300);
      if (rest.size() < 8) return out;
      Server_Frame f;
      f.Letter = static_cast<char>(rest[1]);
      std::memcpy(&f.Id, &rest[3], 4);
      const size_t status_at = (f.Letter == 'C' || f.Letter == 'D') ? 9 : 11;
      f.Status = static_cast<uint16_t>(rest[status_at] | (rest[status_at + 1] << 8));
      out.push_back(f);
    }
  }
  static bool Has_Frame(const std::vector<Server_Frame>& frames, char letter, int32_t id, uint16_t status) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Server_Frame& f) { return f.Letter == letter && f.Id == id && f.Status == status; });
  }
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    return testing_support::Eventually(done, limit);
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
  uint8_t State(uint8_t k = 1) { return Channels[1].Controllers[k].State.load(); }
  // The station's first answer was taken (its state is good from then on).
  static bool Answered(uint8_t k = 1) { return Channels[1].Controllers[k].GI_Answered.load() == 1; }
  // The application requests of the master (function code), in order.
  std::vector<Dnp_Frame_Seen> App_Requests() const {
    std::vector<Dnp_Frame_Seen> out;
    for (const auto& f : outstation->Requests())
      if (f.App_Function() > 0) out.push_back(f);
    return out;
  }
  size_t Count_Requests(int function) const {
    const auto r = App_Requests();
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](const auto& f) { return f.App_Function() == function; }));
  }
  // A command as the control window hands it over: the data first, the flags last.
  static void Command(uint8_t k, int16_t type, int32_t index, int16_t value) {
    TControllerRec& c = Channels[1].Controllers[k];
    c.Command_Address = index;
    c.Command_Value = value;
    c.Pending_Command = type;
    Channels[1].Request = 1;
  }
  int16_t Pending(uint8_t k = 1) { return Channels[1].Controllers[k].Pending_Command.load(); }

  testing_support::PtyPair pty;
  // Saturday 2.3.2024 10:20:30.456
  platform::FakeClock clock{{2024, 3, 6, 2, 10, 20, 30, 456}};
  platform::Queued_Gui_Invoker gui;
  Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Dnp3_Outstation> outstation;
  std::unique_ptr<comm_DNP_acq> thread;
  std::unique_ptr<testing_support::LoopbackListener> upper;
  // Holds the master in a pause while the test gives its commands.
  testing_support::Held_Wait hold;
  std::atomic<int> opens{0};
  std::atomic<uint8_t> gate_owner_at_open{0};
};

// ------------------------------------------------------------ the cycle

TEST_F(DnpMasterTest, LinkResetAndStatusGoOncePerOpeningThenClassZeroReads) {
  outstation->Add_Station(Station);
  Start();
  ASSERT_TRUE(Eventually([&] { return outstation->Requests().size() >= 5; }));
  const auto r = outstation->Requests();
  EXPECT_EQ(r[0].Control, 0xC0);  // DIR PRM reset link states
  EXPECT_EQ(r[1].Control, 0xC9);  // request link status
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r[i].Destination, Station) << i;
    EXPECT_EQ(r[i].Source, 3) << i;  // the own address from the phone field
  }
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(r[i].Control, 0xC4) << i;  // unconfirmed user data
    EXPECT_EQ(Bytes(r[i].App.begin() + 1, r[i].App.end()), (Bytes{0x01, 0x3C, 0x01, 0x06})) << i;
    EXPECT_EQ(r[i].App[0], 0xC0 | ((i - 2) & 0x0F)) << i;  // FIR FIN and the running sequence number
  }
  EXPECT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  EXPECT_EQ(Channels[1].Controllers[1].GI_Answered.load(), 1);
}

TEST_F(DnpMasterTest, ClassZeroValuesOfEveryKindAreStored) {
  const int32_t bi8 = Add(Dnp_Object(1, TObjectType::BI, 8));
  const int32_t bi9 = Add(Dnp_Object(2, TObjectType::BI, 9));
  const int32_t bi10 = Add(Dnp_Object(3, TObjectType::BI, 10));
  const int32_t bi15 = Add(Dnp_Object(4, TObjectType::BI, 15));
  const int32_t bi16 = Add(Dnp_Object(5, TObjectType::BI, 16));  // beyond the header's points
  const int32_t ai16 = Add(Dnp_Object(10, TObjectType::AI, 1));
  const int32_t ai32 = Add(Dnp_Object(11, TObjectType::AI, 2));
  const int32_t c16 = Add(Dnp_Object(12, TObjectType::II, 3));
  const int32_t c32 = Add(Dnp_Object(13, TObjectType::II, 4));
  const int32_t ao40v2 = Add(Dnp_Object(14, TObjectType::AO, 5));
  const int32_t ao40v1 = Add(Dnp_Object(15, TObjectType::AO, 6));
  const int32_t ao41v2 = Add(Dnp_Object(16, TObjectType::AO, 7));
  const int32_t ao41v1 = Add(Dnp_Object(17, TObjectType::AO, 8));
  Object_Record(ai16).Decimals = 1;
  Object_Record(c16).Scale_Max = 0;
  Object_Record(c32).Scale_Max = 0;
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {
                                      {0x01, 0x01, 0x00, 8, 15, 0x05},  // points 8 and 10 ON
                                      {0x0A, 0x02, 0x00, 0, 0, 0x81},   // stepped over
                                      {0x1E, 0x04, 0x01, 1, 0, 1, 0, 0x39, 0x30},
                                      {0x1E, 0x03, 0x00, 2, 2, 0xFF, 0xFF, 0xFF, 0xFF},
                                      {0x14, 0x06, 0x00, 3, 3, 0x40, 0x9C},  // counters are unsigned
                                      {0x14, 0x05, 0x00, 4, 4, 0x00, 0x5E, 0xD0, 0xB2},
                                      {0x28, 0x02, 0x00, 5, 5, 0x01, 0x2C, 0x01},
                                      {0x28, 0x01, 0x00, 6, 6, 0x01, 0xF4, 0x01, 0x00, 0x00},
                                      {0x29, 0x02, 0x17, 1, 7, 0x64, 0x00, 0x00},
                                      {0x29, 0x01, 0x28, 1, 0, 8, 0, 0xC8, 0x00, 0x00, 0x00, 0x00},
                                  });
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(ao41v1); }));
  EXPECT_DOUBLE_EQ(Value(bi8), 2);
  EXPECT_DOUBLE_EQ(Value(bi9), 1);
  EXPECT_DOUBLE_EQ(Value(bi10), 2);
  EXPECT_DOUBLE_EQ(Value(bi15), 1);
  EXPECT_FALSE(Valid(bi16));
  EXPECT_DOUBLE_EQ(Value(ai16), 1234.5);  // 12345 with one decimal
  EXPECT_DOUBLE_EQ(Value(ai32), -1);
  EXPECT_DOUBLE_EQ(Value(c16), 40000);
  EXPECT_DOUBLE_EQ(Value(c32), 3000000000.0);
  EXPECT_DOUBLE_EQ(Value(ao40v2), 300);
  EXPECT_DOUBLE_EQ(Value(ao40v1), 500);
  EXPECT_DOUBLE_EQ(Value(ao41v2), 100);
  EXPECT_DOUBLE_EQ(Value(ao41v1), 200);
  auto lock = Lock_Image();
  EXPECT_EQ(Object_At(ai16).Slot_Type[Object_At(ai16).Slot], 13);
  EXPECT_EQ(Object_At(c16).Slot_Type[Object_At(c16).Slot], 15);
  EXPECT_EQ(Object_At(bi8).Slot_Type[Object_At(bi8).Slot], 1);
}

TEST_F(DnpMasterTest, AMultiFragmentAnswerIsConfirmedFragmentByFragment) {
  const int32_t first = Add(Dnp_Object(1, TObjectType::AI, 0));
  const int32_t last = Add(Dnp_Object(2, TObjectType::AI, 2));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {{0x1E, 0x04, 0x00, 0, 0, 7, 0},
                                   {0x1E, 0x04, 0x00, 1, 1, 8, 0},
                                   {0x1E, 0x04, 0x00, 2, 2, 9, 0}});
  outstation->Set_Sections_Per_Fragment(Station, 1);
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(last); }));
  EXPECT_DOUBLE_EQ(Value(first), 7);
  EXPECT_DOUBLE_EQ(Value(last), 9);
  // Each fragment (sequence 0, 1, 2 of the first read) is confirmed with its
  // own number; the last confirmation may follow the stored values.
  std::vector<uint8_t> confirmed;
  ASSERT_TRUE(Eventually([&] {
    confirmed.clear();
    for (const auto& f : outstation->Requests())
      if (f.App_Function() == 0) confirmed.push_back(f.App[0]);
    return confirmed.size() >= 3;
  }));
  thread->Stop();
  EXPECT_EQ(confirmed[0], 0xC0);
  EXPECT_EQ(confirmed[1], 0xC1);
  EXPECT_EQ(confirmed[2], 0xC2);
}

TEST_F(DnpMasterTest, AnUnsolicitedResponseIsConfirmedAndTheAnswerStillTaken) {
  const int32_t ai = Add(Dnp_Object(1, TObjectType::AI, 0));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {{0x1E, 0x04, 0x00, 0, 0, 42, 0}});
  outstation->Send_Unsolicited_Before_Next_Answer(Station, true);
  outstation->Send_Next_Answer_Confirmed(Station);
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(ai); }));
  EXPECT_DOUBLE_EQ(Value(ai), 42);
  // The master's confirmation of the unsolicited response (UNS set), and
  // the link acknowledgement of the answer sent as confirmed user data.
  auto seen = [&](auto&& match) {
    return Eventually([&] {
      const auto r = outstation->Requests();
      return std::any_of(r.begin(), r.end(), match);
    });
  };
  EXPECT_TRUE(seen([](const Dnp_Frame_Seen& f) { return f.App_Function() == 0 && (f.App[0] & 0x10); }));
  EXPECT_TRUE(seen([](const Dnp_Frame_Seen& f) { return f.Control == 0x80; }));
  EXPECT_EQ(State(), State_In_Contact);
}

// A section of a class 0 answer: group, variation, qualifier 00 with the
// points first..first + count - 1, then their octets.
Bytes Section(uint8_t group, uint8_t variation, uint8_t first, uint8_t count, const Bytes& points) {
  Bytes b{group, variation, 0x00, first, static_cast<uint8_t>(first + count - 1)};
  b.insert(b.end(), points.begin(), points.end());
  return b;
}
// A number of `octets` octets, least significant first.
Bytes Le(uint64_t v, size_t octets) {
  Bytes b;
  for (size_t i = 0; i < octets; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An outstation left at its usual defaults answers class 0 with the
// flag-carrying variations, double-bit inputs among them: every value is
// stored, counters unsigned, each with the quality its flags give.
TEST_F(DnpMasterTest, AnOutstationAtItsDefaultVariationsFeedsEveryValueWithItsQuality) {
  struct Expected {
    TObjectType Type;
    int32_t Index;
    double Value;
    uint16_t Quality;
  };
  const std::vector<Expected> expected = {
      {TObjectType::BI, 0, 2, 0},                        // ON, online
      {TObjectType::BI, 1, 1, 0},                        // OFF, online
      {TObjectType::BI, 2, 2, Quality_Not_Topical},      // ON, not updated since the restart
      {TObjectType::AI, 0, -1234, 0},                    // 32 bits with flag
      {TObjectType::AI, 1, 5, Quality_Overflow},         // 16 bits, over range
      {TObjectType::AI, 2, 12.5, 0},                     // float
      {TObjectType::II, 0, 3'000'000'000.0, 0},          // above 2^31
      {TObjectType::II, 1, 40'000, 0},                   // above 2^15
      {TObjectType::II, 2, 7, Quality_Invalid},          // its source lost
  };
  std::vector<int32_t> n;
  for (const Expected& e : expected) {
    n.push_back(Add(Dnp_Object(static_cast<int32_t>(n.size() + 1), e.Type, e.Index)));
    Object_Record(n.back()).Scale_Max = 0;
  }
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {
                                      Section(3, 2, 0, 2, {0x81, 0xC1}),  // double-bit inputs: no BI_DBL here
                                      Section(1, 2, 0, 3, {0x81, 0x01, 0x83}),
                                      Section(30, 1, 0, 1, Cat({{0x01}, Le(static_cast<uint32_t>(-1234), 4)})),
                                      Section(30, 2, 1, 1, Cat({{0x21}, Le(5, 2)})),
                                      Section(30, 5, 2, 1, Cat({{0x01}, Le(std::bit_cast<uint32_t>(12.5f), 4)})),
                                      Section(20, 1, 0, 1, Cat({{0x01}, Le(3'000'000'000u, 4)})),
                                      Section(20, 2, 1, 2, Cat({{0x01}, Le(40'000, 2), {0x05}, Le(7, 2)})),
                                  });
  Start();
  ASSERT_TRUE(Eventually([&] { return Answered() && std::all_of(n.begin(), n.end(), [&](int32_t m) { return Valid(m); }); }));
  auto lock = Lock_Image();
  for (size_t i = 0; i < n.size(); ++i) {
    const TObjectRec& o = Object_At(n[i]);
    EXPECT_DOUBLE_EQ(o.Values[o.Slot], expected[i].Value) << i;
    EXPECT_EQ(o.Slot_Quality[o.Slot], expected[i].Quality) << i;
  }
}

// ---------------------------------------------- single and double points

// A section of an answer of indexed points (qualifier 17): the index, then
// the point's octets, for each.
Bytes Indexed(uint8_t group, uint8_t variation, std::initializer_list<std::pair<uint8_t, Bytes>> points) {
  Bytes b{group, variation, 0x17, static_cast<uint8_t>(points.size())};
  for (const auto& [index, octets] : points) {
    b.push_back(index);
    b.insert(b.end(), octets.begin(), octets.end());
  }
  return b;
}
// A common time of occurrence (group 51, variation 1 synchronised, 2 not).
Bytes Common_Time(uint8_t variation, uint64_t ms) { return Cat({{51, variation, 0x07, 1}, Le(ms, 6)}); }

// 2024-03-06 10:20:30.456 UTC: 12:20:30.456 in Tallinn (EET, +2); and
// 2024-07-01 09:00:00.000 UTC: 12:00:00.000 there in summer time (+3).
constexpr uint64_t Winter_Utc = 1709720430456;
constexpr uint64_t Summer_Utc = 1719824400000;

TTimeTag Tag(uint16_t msec, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, bool summer,
             uint8_t source = Time_Source_Device) {
  TTimeTag t;
  t.Msec = msec;
  t.Minute = minute;
  t.Hour = hour;
  t.Day = day;
  t.Month = month;
  t.Year = 24;
  t.Source = source;
  t.Summer_Time = summer;
  return t;
}
// The master's clock (Saturday 2.3.2024 10:20:30.456 in Tallinn): the
// time a point without a time of its own is stored at.
const TTimeTag Poll_Time = Tag(30456, 20, 10, 2, 3, false, Time_Source_Local);

struct Point_Feed_Case {
  const char* Name;
  TObjectType Type;  // of the object at index 5
  bool Inverted;
  std::vector<Bytes> Answer;  // the class 0 answer's sections
  double Value;
  uint16_t Quality;
  uint8_t Slot_Type;  // the IEC type the value went in
  TTimeTag Time;
};
void PrintTo(const Point_Feed_Case& c, std::ostream* os) { *os << c.Name; }

class DnpPointFeed : public DnpMasterTest, public testing::WithParamInterface<Point_Feed_Case> {
 protected:
  void SetUp() override {
    // The clock's local time read in Tallinn's rules.
    clock.Set_Local({2024, 3, 6, 2, 10, 20, 30, 456});
    DnpMasterTest::SetUp();
  }

 private:
  testing_support::ScopedTimeZone zone_{testing_support::Tallinn};
};

// Binary inputs (groups 1, 2) fill BI and BI_SGL, double-bit inputs
// (groups 3, 4) BI_DBL, as the guide types a point; each with the quality
// of its flags, an event with its own time in the local time of that
// instant (its IEC type then one with a time tag), a point without one at
// the time it was stored.
TEST_P(DnpPointFeed, FillsTheObjectItsTypeNamesWithItsFlagsAndTime) {
  const Point_Feed_Case& c = GetParam();
  const int32_t n = Add(Dnp_Object(1, c.Type, 5));
  Object_Record(n).Inversion = c.Inverted ? 1 : 0;
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, c.Answer);
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(n); }));
  auto lock = Lock_Image();
  const TObjectRec& o = Object_At(n);
  EXPECT_DOUBLE_EQ(o.Values[o.Slot], c.Value);
  EXPECT_EQ(o.Slot_Quality[o.Slot], c.Quality);
  EXPECT_EQ(o.Slot_Type[o.Slot], c.Slot_Type);
  EXPECT_EQ(o.Times[o.Slot], c.Time);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnpPointFeed,
    testing::Values(
        Point_Feed_Case{"packed_binary_input_into_bi_sgl", TObjectType::BI_SGL, false,
                        {Section(1, 1, 0, 8, {0x20})}, 2, 0, 1, Poll_Time},
        Point_Feed_Case{"binary_input_with_flags_into_bi_sgl", TObjectType::BI_SGL, false,
                        {Section(1, 2, 5, 1, {0x83})}, 2, Quality_Not_Topical, 1, Poll_Time},
        Point_Feed_Case{"offline_binary_input_into_bi", TObjectType::BI, false, {Section(1, 2, 5, 1, {0x00})}, 1,
                        Quality_Invalid, 1, Poll_Time},
        Point_Feed_Case{"packed_double_bit_input_into_bi_dbl", TObjectType::BI_DBL, false,
                        {Section(3, 1, 4, 2, {0x09})}, 2, 0, 3, Poll_Time},
        Point_Feed_Case{"intermediate_double_bit_input_into_bi_dbl", TObjectType::BI_DBL, false,
                        {Section(3, 2, 5, 1, {0x01})}, 0, 0, 3, Poll_Time},
        Point_Feed_Case{"indeterminate_double_bit_input_lost_its_source", TObjectType::BI_DBL, false,
                        {Section(3, 2, 5, 1, {0xC5})}, 3, Quality_Not_Topical, 3, Poll_Time},
        Point_Feed_Case{"inverted_double_bit_input", TObjectType::BI_DBL, true, {Section(3, 2, 5, 1, {0x81})}, 1, 0,
                        3, Poll_Time},
        Point_Feed_Case{"binary_input_event_without_time", TObjectType::BI_SGL, false,
                        {Indexed(2, 1, {{5, {0x81}}})}, 2, 0, 1, Poll_Time},
        Point_Feed_Case{"binary_input_event_with_its_time", TObjectType::BI_SGL, false,
                        {Indexed(2, 2, {{5, Cat({{0x81}, Le(Winter_Utc, 6)})}})}, 2, 0, iec_type::M_SP_TB_1,
                        Tag(30456, 20, 12, 6, 3, false)},
        Point_Feed_Case{"double_bit_input_event_in_summer_time", TObjectType::BI_DBL, false,
                        {Indexed(4, 2, {{5, Cat({{0x41}, Le(Summer_Utc, 6)})}})}, 1, 0, iec_type::M_DP_TB_1,
                        Tag(0, 0, 12, 1, 7, true)},
        Point_Feed_Case{"double_bit_input_event_of_relative_time", TObjectType::BI_DBL, false,
                        {Common_Time(1, Winter_Utc), Indexed(4, 3, {{5, {0x81, 0xE8, 0x03}}})}, 2, 0,
                        iec_type::M_DP_TB_1, Tag(31456, 20, 12, 6, 3, false)},
        Point_Feed_Case{"binary_input_event_of_an_unsynchronised_time", TObjectType::BI_SGL, false,
                        {Common_Time(2, Winter_Utc), Indexed(2, 3, {{5, {0x01, 0x00, 0x00}}})}, 1, 0,
                        iec_type::M_SP_TB_1, Tag(30456, 20, 12, 6, 3, false, Time_Source_Doubtful)}),
    [](const auto& info) { return std::string(info.param.Name); });

// DNP3 counts binary and double-bit inputs apart: a BI_SGL and a BI_DBL at
// one index each take their own point; a BI_DBL takes no binary input,
// nor a BI_SGL a double-bit input.
TEST_F(DnpMasterTest, BinaryAndDoubleBitInputsOfOneIndexFillTheirOwnObjects) {
  const int32_t single = Add(Dnp_Object(1, TObjectType::BI_SGL, 4));
  const int32_t dual = Add(Dnp_Object(2, TObjectType::BI_DBL, 4));
  const int32_t no_double_bit = Add(Dnp_Object(3, TObjectType::BI_DBL, 6));
  const int32_t no_binary = Add(Dnp_Object(4, TObjectType::BI_SGL, 7));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {Section(1, 2, 4, 3, {0x81, 0x81, 0x81}), Section(3, 2, 4, 1, {0x41}),
                                   Section(3, 2, 7, 1, {0x81})});
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(single) && Valid(dual); }));
  ASSERT_TRUE(Eventually([&] { return Count_Requests(1) >= 3; }));
  EXPECT_DOUBLE_EQ(Value(single), 2);
  EXPECT_DOUBLE_EQ(Value(dual), 1);
  EXPECT_FALSE(Valid(no_double_bit));
  EXPECT_FALSE(Valid(no_binary));
}

// A relative time without a common time of occurrence before it: the
// event is taken at its arrival, and the log says why.
TEST_F(DnpMasterTest, AnEventWithoutItsCommonTimeIsTakenAtItsArrivalAndSaid) {
  const int32_t n = Add(Dnp_Object(1, TObjectType::BI_SGL, 5));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {Indexed(2, 3, {{5, {0x81, 0x10, 0x00}}})});
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(n); }));
  EXPECT_DOUBLE_EQ(Value(n), 2);
  {
    auto lock = Lock_Image();
    EXPECT_EQ(Object_At(n).Times[Object_At(n).Slot].Source, Time_Source_Local);
  }
  thread.reset();
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("DNP3 event of relative time without a common time of occurrence before it, taken at its "
                     "arrival"),
            std::string::npos)
      << log;
}

struct Restart_Case {
  const char* Name;
  bool Clears;           // the station clears IIN1.7 when it is written
  size_t Second_Writes;  // the writes after it restarted a second time
};

class DnpRestartTest : public DnpMasterTest {
 protected:
  // The master's writes of internal indication 7 to 0.
  size_t Restart_Writes() const {
    const auto r = App_Requests();
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const Dnp_Frame_Seen& f) {
      return Bytes(f.App.begin() + 1, f.App.end()) == Bytes{0x02, 80, 1, 0x00, 7, 7, 0x00};
    }));
  }
  size_t Lines_With(const std::string& text) {
    const std::string log = dir_.Read("cs_log.txt");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  size_t Restart_Lines() { return Lines_With("DNP outstation restarted"); }
  // Three more class 0 reads go out.
  bool Three_More_Reads() {
    const size_t before = Count_Requests(1);
    return Eventually([&] { return Count_Requests(1) >= before + 3; });
  }
};

class DnpRestart : public DnpRestartTest, public testing::WithParamInterface<Restart_Case> {};

// A restart (IIN1.7) is written away once, with one log line, however
// many answers still show it; a later restart again.
TEST_P(DnpRestart, IsClearedOnceAndLoggedOnce) {
  const Restart_Case& c = GetParam();
  outstation->Add_Station(Station);
  outstation->Restart(Station, c.Clears);
  Start();
  ASSERT_TRUE(Eventually([&] { return Restart_Writes() == 1 && Restart_Lines() == 1; }));
  ASSERT_TRUE(Three_More_Reads());
  EXPECT_EQ(Restart_Writes(), 1u);
  outstation->Restart(Station, c.Clears);
  ASSERT_TRUE(Three_More_Reads());
  ASSERT_TRUE(Eventually([&] { return Restart_Writes() == c.Second_Writes && Restart_Lines() == c.Second_Writes; }));
  ASSERT_TRUE(Three_More_Reads());
  EXPECT_EQ(Restart_Writes(), c.Second_Writes);
  EXPECT_EQ(Restart_Lines(), c.Second_Writes);
  EXPECT_EQ(State(), State_In_Contact);
}

INSTANTIATE_TEST_SUITE_P(Stations, DnpRestart,
                         testing::Values(Restart_Case{"clearing_its_bit", true, 2},
                                         Restart_Case{"keeping_its_bit", false, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct Unanswered_Restart_Case {
  const char* Name;
  std::chrono::seconds Later;  // on the clock after the first write
  size_t Writes;               // the writes by then
};

class DnpUnansweredRestart : public DnpRestartTest, public testing::WithParamInterface<Unanswered_Restart_Case> {};

// An outstation that never answers the write of its restart indication
// still answers its polls: they go on with the controller in contact, the
// write is tried again no sooner than a minute later, and one line says
// so.
TEST_P(DnpUnansweredRestart, PollsGoOnAndTheWriteWaitsAMinute) {
  const Unanswered_Restart_Case& c = GetParam();
  outstation->Add_Station(Station);
  outstation->Restart(Station, true, false);
  Start();
  ASSERT_TRUE(Eventually([&] { return Restart_Writes() == 1; }));
  ASSERT_TRUE(Three_More_Reads());
  EXPECT_EQ(Restart_Writes(), 1u);
  clock.Advance(c.Later);
  ASSERT_TRUE(Three_More_Reads());
  ASSERT_TRUE(Three_More_Reads());
  EXPECT_EQ(Restart_Writes(), c.Writes);
  EXPECT_EQ(State(), State_In_Contact);
  // The thread's log lines go through the GUI thread, which a busy machine
  // may not have run yet: once both are stopped, every line is written.
  thread.reset();
  gui_thread->Stop();
  EXPECT_EQ(Restart_Lines(), 1u);
  EXPECT_EQ(Lines_With("DNP outstation does not answer the clearing of its restart"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stations, DnpUnansweredRestart,
                         testing::Values(Unanswered_Restart_Case{"within_the_minute", std::chrono::seconds(50), 1},
                                         Unanswered_Restart_Case{"after_the_minute", std::chrono::seconds(61), 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// An object whose size cannot be known (a file object) ends the parse: the
// answer counts as a failed exchange, stores nothing, and the log names the
// object.
TEST_F(DnpMasterTest, AnObjectOfUnknownSizeMakesTheAnswerBad) {
  const int32_t ai = Add(Dnp_Object(1, TObjectType::AI, 0));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {Section(30, 4, 0, 1, Le(42, 2)), {70, 4, 0x5B, 1, 3, 0, 0xAA, 0xBB, 0xCC}});
  Start();
  ASSERT_TRUE(Eventually([&] { return State() == State_Failed; }));
  EXPECT_FALSE(Valid(ai));
  thread.reset();
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find("(g70v4, qualifier 5B)"), std::string::npos) << log;
}

// ---------------------------------------------------- object-read mode

TEST_F(DnpMasterTest, MetersAreReadInBlocksUpToTheirHighestIndexAndGetTheTariff) {
  Channels[1].Controllers[1].Prot_Ver = 1;
  Channels[1].Controllers[1].ASDU_Addr_Len = 200;
  const int32_t r0 = Add(Dnp_Object(1, TObjectType::AI, 0));
  const int32_t r200 = Add(Dnp_Object(2, TObjectType::AI, 200));
  TObjectRec tariff = Dnp_Object(3, TObjectType::AO_T, 300);
  tariff.Command_Qualifier = 2;
  Add(tariff);
  outstation->Add_Station(Station);
  outstation->Set_Record(Station, 0, 123456, 2);
  outstation->Set_Record(Station, 200, -5, 0);
  Start();
  ASSERT_TRUE(Eventually([&] { return Count_Requests(1) >= 4 && Count_Requests(2) >= 2; }));
  thread->Stop();
  std::vector<std::pair<int, int>> ranges;
  for (const auto& f : App_Requests()) {
    if (f.App_Function() != 1) continue;
    ASSERT_EQ(f.App.size(), 9u);
    EXPECT_EQ(Bytes(f.App.begin() + 2, f.App.begin() + 5), (Bytes{0x1E, 0x04, 0x01}));
    ranges.emplace_back(f.App[5] | f.App[6] << 8, f.App[7] | f.App[8] << 8);
  }
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_EQ(ranges[0], std::make_pair(0, 95));
  EXPECT_EQ(ranges[1], std::make_pair(96, 191));
  EXPECT_EQ(ranges[2], std::make_pair(192, 200));  // not beyond the highest index
  EXPECT_EQ(ranges[3], std::make_pair(0, 95));
  EXPECT_DOUBLE_EQ(Value(r0), 1234.56);
  EXPECT_DOUBLE_EQ(Value(r200), -5);
  // No link status for a meter.
  for (const auto& f : outstation->Requests()) EXPECT_NE(f.Control, 0xC9);
  // Saturday: the night tariff, 2 in each of the two words from index 300.
  for (const auto& f : App_Requests()) {
    if (f.App_Function() != 2) continue;
    EXPECT_EQ(Bytes(f.App.begin() + 1, f.App.end()), (Bytes{0x02, 0x1E, 0x04, 0x01, 0x2C, 0x01, 0x2D, 0x01, 2, 0, 2, 0}));
  }
  EXPECT_EQ(State(), State_In_Contact);
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count.load(), 0);
}

// ------------------------------------------------------------ commands

struct Command_Case {
  const char* Name;
  int16_t Version;
  int16_t Type;
  int16_t Value;
  uint8_t Failing_Function;  // 0: none
  std::vector<uint8_t> Functions;  // the control functions sent, in order
  uint16_t Point;                  // the index they go to
  uint8_t Code;                    // the control code of the block
  int16_t Result;
  double Stored;
};

class DnpCommands : public DnpMasterTest, public testing::WithParamInterface<Command_Case> {};

TEST_P(DnpCommands, GoAsSelectOperateOrDirectOperateAndReportTheirResult) {
  const Command_Case& c = GetParam();
  Channels[1].Controllers[1].Prot_Ver = c.Version;
  const int32_t cmd = Add(Dnp_Object(20, static_cast<TObjectType>(c.Type), 4));
  outstation->Add_Station(Station);
  if (c.Failing_Function) outstation->Set_Control_Status(Station, c.Failing_Function, 4);
  Start();
  ASSERT_TRUE(Eventually([&] { return Answered(); }));
  Command(1, c.Type, 4, c.Value);
  ASSERT_TRUE(Eventually([&] { return Pending() == c.Result; }));
  EXPECT_EQ(Channels[1].Command_Busy.load(), 0);
  EXPECT_DOUBLE_EQ(Value(cmd), c.Stored);
  std::vector<Dnp_Frame_Seen> controls;
  for (const auto& f : App_Requests())
    if (f.App_Function() >= 3 && f.App_Function() <= 5) controls.push_back(f);
  ASSERT_EQ(controls.size(), c.Functions.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const Bytes& a = controls[i].App;
    EXPECT_EQ(a[1], c.Functions[i]) << i;
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 7), (Bytes{0x0C, 0x01, 0x28, 0x01, 0x00}));
    EXPECT_EQ(a[7] | a[8] << 8, c.Point) << i;
    EXPECT_EQ(Bytes(a.begin() + 9, a.end()),
              (Bytes{c.Code, 1, 0xE8, 0x03, 0, 0, 0xE8, 0x03, 0, 0, 0}))
        << i;
  }
  // The operate follows its select with the next sequence number.
  if (controls.size() == 2) {
    EXPECT_EQ(controls[1].App[0] & 0x0F, (controls[0].App[0] + 1) & 0x0F);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnpCommands,
    testing::Values(Command_Case{"select_operate_on", 0, 31, 1, 0, {3, 4}, 4, 1, Command_Done, 2},
                    Command_Case{"select_operate_off", 0, 33, 0, 0, {3, 4}, 4, 2, Command_Done, 1},
                    Command_Case{"direct_operate_32", 0, 32, 1, 0, {5}, 4, 1, Command_Done, 2},
                    Command_Case{"direct_operate_34", 0, 34, 0, 0, {5}, 4, 2, Command_Done, 1},
                    Command_Case{"failed_select_sends_no_operate", 0, 31, 1, 3, {3}, 4, 1, Command_Failed, 255},
                    Command_Case{"failed_operate", 0, 33, 1, 4, {3, 4}, 4, 1, Command_Failed, 255},
                    Command_Case{"paired_points_on_next_point", 2, 31, 1, 0, {3, 4}, 5, 1, Command_Done, 2},
                    Command_Case{"paired_points_off_pulse_on", 2, 31, 0, 0, {3, 4}, 4, 1, Command_Done, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DnpMasterTest, CommandsThatCannotGoOutGetFiveAndOtherResultsStay) {
  Add_Station_Slot(2, 11, 0);
  Add_Station_Slot(3, 12, 0);
  outstation->Add_Station(Station);
  outstation->Add_Station(12);
  Settings.allowed_comm_err = 1;
  Start();
  ASSERT_TRUE(Eventually([&] { return Answered(1) && State(2) == State_Failed; }));
  Channels[1].Controllers[3].Pending_Command = Command_Done;  // a result its requester has not read yet
  Command(2, 31, 4, 1);   // a failed station
  Command(1, 80, 4, 1);   // a set point
  ASSERT_TRUE(Eventually([&] { return Pending(1) == Command_Failed && Pending(2) == Command_Failed; }));
  EXPECT_EQ(Pending(3), Command_Done);
  EXPECT_EQ(Count_Requests(3) + Count_Requests(4) + Count_Requests(5), 0u);
}

// The controls the master sent to a station (SELECT, OPERATE, DIRECT
// OPERATE), as their function codes, in order.
std::vector<int> Controls_To(const std::vector<Dnp_Frame_Seen>& requests, uint16_t station) {
  std::vector<int> out;
  for (const auto& f : requests)
    if (f.Destination == station && f.App_Function() >= 3 && f.App_Function() <= 5) out.push_back(f.App_Function());
  return out;
}

// The station falls silent while the master polls it, and a command for it
// is given meanwhile (the master held in the pause of the failed exchange,
// the station still in contact): the failure answers the waiting command
// "failed", and it never goes out, also once the station answers again.
TEST_F(DnpMasterTest, ACommandWaitingForAStationDeclaredFailedIsAnsweredFailedAndNeverSent) {
  outstation->Add_Station(Station);
  Settings.allowed_comm_err = 1;  // the first failed exchange declares the station failed
  Start();
  ASSERT_TRUE(Eventually([&] { return Answered() && State() == State_In_Contact; }));
  hold.Arm([](std::chrono::milliseconds d) { return d == 100ms; });  // the failed exchange's pause
  outstation->Set_Silent(Station, true);
  ASSERT_TRUE(hold.Held(10000ms));
  TChannelRec& ch = Channels[1];
  ASSERT_EQ(State(), State_In_Contact);
  const int16_t ticket = Claim_Command_Answer();
  ASSERT_EQ(Give_Command(ch, ch.Controllers[1], {4, 1, 1.0f, 31, 0, 0, "", ticket}), THandOver::Given);
  hold.Release();
  ASSERT_TRUE(Eventually([&] { return Is_Final_Answer(Command_Result(ticket)); }));
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  EXPECT_EQ(Command_End_Reason(ticket), TCommandEnd::Station_Failed);
  outstation->Set_Silent(Station, false);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
  const size_t reads = Count_Requests(1);
  ASSERT_TRUE(Eventually([&] { return Count_Requests(1) > reads + 3; }));
  EXPECT_EQ(Controls_To(outstation->Requests(), Station), std::vector<int>{});
  EXPECT_EQ(Command_Result(ticket), Command_Failed);
  Release_Command_Answer(ticket);
}

// Two stations' commands wait together, both given while the master
// stands in a pause: it takes the first, which its station carries out,
// then the second, whose station takes the select without an answer. Each
// is answered once, the second "failed" after its own try, and neither
// goes out again, also once the second station answers its controls.
TEST_F(DnpMasterTest, TwoStationsCommandsWaitingTogetherAreEachTriedInTurn) {
  constexpr uint16_t Second_Station = 11;
  Add_Station_Slot(2, Second_Station, 0);
  outstation->Add_Station(Station);
  outstation->Add_Station(Second_Station);
  outstation->Ignore_Controls(Second_Station, true);
  Start();
  ASSERT_TRUE(Eventually(
      [&] { return Answered(1) && Answered(2) && State(1) == State_In_Contact && State(2) == State_In_Contact; }));
  hold.Arm([](std::chrono::milliseconds d) { return d == 1ms; });  // the pause between rounds
  ASSERT_TRUE(hold.Held(10000ms));
  TChannelRec& ch = Channels[1];
  const int16_t first = Claim_Command_Answer();
  const int16_t second = Claim_Command_Answer();
  ASSERT_EQ(Give_Command(ch, ch.Controllers[1], {4, 1, 1.0f, 31, 0, 0, "", first}), THandOver::Given);
  ASSERT_EQ(Give_Command(ch, ch.Controllers[2], {4, 1, 1.0f, 31, 0, 0, "", second}), THandOver::Given);
  hold.Release();
  ASSERT_TRUE(
      Eventually([&] { return Is_Final_Answer(Command_Result(first)) && Is_Final_Answer(Command_Result(second)); }));
  EXPECT_EQ(Command_Result(first), Command_Done);
  EXPECT_EQ(Command_Result(second), Command_Failed);
  EXPECT_EQ(Command_End_Reason(second), TCommandEnd::None) << "its station was tried";
  outstation->Ignore_Controls(Second_Station, false);
  const size_t reads = Count_Requests(1);
  ASSERT_TRUE(Eventually([&] { return Count_Requests(1) > reads + 6; }));
  const auto requests = outstation->Requests();
  EXPECT_EQ(Controls_To(requests, Station), (std::vector<int>{3, 4}));
  EXPECT_EQ(Controls_To(requests, Second_Station), std::vector<int>{3}) << "a select and no operate";
  Release_Command_Answer(first);
  Release_Command_Answer(second);
}

// --------------------------------------------------- failure supervision

TEST_F(DnpMasterTest, ASilentStationIsFailedMarkedAndRestoredCountingOneFailurePerVisit) {
  const int32_t ai = Add(Dnp_Object(1, TObjectType::AI, 0));
  Channels[1].Controllers[1].Retr_Addr = 7;
  Sarvo_Rtu_State[7] = 1;
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {{0x1E, 0x04, 0x00, 0, 0, 50, 0}});
  Connect_Upper_Server();
  Start();
  ASSERT_TRUE(Eventually([&] { return Valid(ai); }));
  Server_Frames();
  outstation->Set_Silent(Station, true);
  // The station's Sarvo RTU state goes down just after its controller's
  // state turns failed: the test waits for both.
  ASSERT_TRUE(Eventually([&] { return State() == State_Failed && Sarvo_Rtu_State[7].load() == 0; }));
  TControllerRec& c = Channels[1].Controllers[1];
  EXPECT_EQ(c.Error_Count.load(), 1);
  EXPECT_TRUE(Sarvo_Point(5, 10));
  EXPECT_TRUE(Sarvo_Point(5, 20));
  EXPECT_EQ(c.Fault_Bits.load() & 1, 1);
  auto frames = Server_Frames();
  EXPECT_TRUE(Has_Frame(frames, 'A', 1, 0x8002));  // marked: failed controller, not topical
  EXPECT_TRUE(Has_Frame(frames, 'D', Station_Status, 0x0001));
  outstation->Set_Silent(Station, false);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact && (c.Fault_Bits.load() & 1) == 0; }));
  EXPECT_FALSE(Sarvo_Point(5, 10));
  EXPECT_FALSE(Sarvo_Point(5, 20));
  frames = Server_Frames();
  EXPECT_TRUE(Has_Frame(frames, 'A', 1, 0x0000));
  thread->Stop();
  // One failed exchange per unanswered visit: a request the station left
  // without an answer is followed by the next request at once.
  const auto seen = outstation->Frames();
  uint32_t unanswered = 0;
  for (size_t i = 0; i + 1 < seen.size(); ++i)
    if (seen[i].From_Master && seen[i + 1].From_Master) ++unanswered;
  EXPECT_EQ(thread->Failed_Exchanges, unanswered);
  EXPECT_GE(unanswered, 3u);
}

TEST_F(DnpMasterTest, WithEveryStationFailedThePortIsReopenedUnderTheGate) {
  Settings.error_count_for_reinit = 2;
  Settings.delay_before_reinit = 100;
  Settings.log_level = 3;
  outstation->Add_Station(Station);
  outstation->Set_Silent(Station, true);
  Start();
  ASSERT_TRUE(Eventually([&] { return opens.load() >= 2; }));
  EXPECT_EQ(gate_owner_at_open.load(), 1);
  ASSERT_TRUE(Eventually([] { return !Write_Pause.Held(); }));
  ASSERT_TRUE(
      Eventually([&] { return dir_.Read("cs_log.txt").find("Port opened anew after every station failed; channel 1") != std::string::npos; }));
  outstation->Set_Silent(Station, false);
  ASSERT_TRUE(Eventually([&] { return State() == State_In_Contact; }));
}

TEST_F(DnpMasterTest, AMissingPortShows251WithOneLogLineAndIsTriedAgain) {
  Channels[1].Port = 9;  // no such device
  platform::Map_Serial_Port(9, (dir_.path() / "no_such_tty").string());
  Add_Station_Slot(2, 11, 0);
  Start();
  ASSERT_TRUE(Eventually([&] { return opens.load() >= 4; }));
  EXPECT_EQ(State(1), State_Port_Failure);
  EXPECT_EQ(State(2), State_Port_Failure);
  EXPECT_TRUE(Sarvo_Point(5, 10));
  EXPECT_TRUE(Sarvo_Point(5, 11));
  EXPECT_TRUE(Sarvo_Point(5, 20));
  thread.reset();
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  const auto first = log.find("Channel shown failed, its port cannot be opened; channel 1");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Channel shown failed", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("DNP master thread ended; channel 1"), std::string::npos);
  EXPECT_EQ(Channels[1].In_Use, 0);
}

// ----------------------------------------------------------- bad input

struct Address_Case {
  const char* Name;
  const char* Phone;
  int32_t Link_Addr;
  uint16_t Own;
  bool Polled;
  const char* Logged;  // a part of the log line, or empty
};

class DnpAddresses : public DnpMasterTest, public testing::WithParamInterface<Address_Case> {};

TEST_P(DnpAddresses, OwnAndOutstationAddressesAreCheckedAtTheStart) {
  const Address_Case& c = GetParam();
  Channels[1].Phone = c.Phone;
  Channels[1].Controllers[1].Link_Addr = c.Link_Addr;
  comm_DNP_acq t(1, Services());
  t.Read_Configuration();
  EXPECT_EQ(t.Own_Address(), c.Own);
  EXPECT_EQ(t.Polled(1), c.Polled);
  gui_thread->Stop();
  const std::string log = dir_.Read("cs_log.txt");
  if (*c.Logged)
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
  else
    EXPECT_EQ(log.find("DNP"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnpAddresses,
    testing::Values(Address_Case{"empty_phone_is_254", "", 10, 254, true, ""},
                    Address_Case{"phone_number", " 17 ", 10, 17, true, ""},
                    Address_Case{"phone_no_number", "12a", 10, 254, true, "DNP own address"},
                    Address_Case{"phone_reserved", "65520", 10, 254, true, "DNP own address"},
                    Address_Case{"outstation_reserved", "1", 0xFFF0, 1, false, "DNP outstation address 65520 is reserved"},
                    Address_Case{"outstation_low_16_bits", "1", 0x1000A, 1, true, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Bad_Answer_Case {
  const char* Name;
  Bytes Raw;  // the station's answer to its first class 0 read
  const char* Logged;
};

class DnpBadAnswers : public DnpMasterTest, public testing::WithParamInterface<Bad_Answer_Case> {};

TEST_P(DnpBadAnswers, StoreNothingAndAreLogged) {
  const Bad_Answer_Case& c = GetParam();
  Settings.allowed_comm_err = 5;
  const int32_t ai = Add(Dnp_Object(1, TObjectType::AI, 0));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {{0x1E, 0x04, 0x00, 0, 0, 77, 0}});
  outstation->Answer_Next_With(Station, c.Raw);
  Start();
  // The next read is answered properly and stored.
  ASSERT_TRUE(Eventually([&] { return Valid(ai); }));
  EXPECT_DOUBLE_EQ(Value(ai), 77);
  thread.reset();
  gui_thread->Stop();
  EXPECT_NE(dir_.Read("cs_log.txt").find(c.Logged), std::string::npos) << dir_.Read("cs_log.txt");
}

Bytes Answer(const Bytes& fragment, uint16_t destination = 3, uint16_t source = Station) {
  Bytes user{0xC0};
  user.insert(user.end(), fragment.begin(), fragment.end());
  return testing_support::Dnp_Link_Frame(0x44, destination, source, user);
}
Bytes With(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnpBadAnswers,
    testing::Values(
        Bad_Answer_Case{"bad_block_check", With(Answer({0xC0, 0x81, 0, 0, 0x1E, 0x04, 0x00, 0, 0, 9, 0}), 12, 0xEE),
                        "bad data block check"},
        Bad_Answer_Case{"bad_header_check", With(Answer({0xC0, 0x81, 0, 0, 0x1E, 0x04, 0x00, 0, 0, 9, 0}), 9, 0),
                        "bad header check"},
        Bad_Answer_Case{"foreign_address", Answer({0xC0, 0x81, 0, 0, 0x1E, 0x04, 0x00, 0, 0, 9, 0}, 4),
                        "foreign address"},
        Bad_Answer_Case{"wrong_sequence", Answer({0xC5, 0x81, 0, 0, 0x1E, 0x04, 0x00, 0, 0, 9, 0}), "wrong sequence"},
        Bad_Answer_Case{"unknown_group", Answer({0xC0, 0x81, 0, 0, 0x46, 0x05, 0x00, 0, 0, 9, 0}),
                        "unknown group or variation"},
        Bad_Answer_Case{"header_overrun", Answer({0xC0, 0x81, 0, 0, 0x1E, 0x04, 0x00, 0, 9, 9, 0}),
                        "header runs past the fragment"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------- independent decoder

// The frames of a session in both directions, decoded by tshark: every
// check good, and the fields of each request and answer as we meant them.
TEST_F(DnpMasterTest, TsharkDecodesEveryFrameOfASessionWithGoodChecks) {
  if (std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tshark is not installed (scripts/install-deps)";
  Add(Dnp_Object(1, TObjectType::BI, 8));
  Add(Dnp_Object(2, TObjectType::AI, 1));
  Add(Dnp_Object(20, TObjectType::BO_S_SE, 4));
  outstation->Add_Station(Station);
  outstation->Set_Class0(Station, {{0x01, 0x01, 0x00, 8, 15, 0x05}, {0x1E, 0x04, 0x01, 1, 0, 1, 0, 0x39, 0x30}});
  outstation->Set_Sections_Per_Fragment(Station, 1);
  Start();
  ASSERT_TRUE(Eventually([&] { return Answered(); }));
  Command(1, 31, 4, 1);
  ASSERT_TRUE(Eventually([&] { return Pending() == Command_Done; }));
  Command(1, 32, 4, 0);
  ASSERT_TRUE(Eventually([&] { return Pending() == Command_Done && Channels[1].Command_Busy.load() == 0; }));
  thread.reset();
  outstation->Stop();

  const auto frames = outstation->Frames();
  const std::string text = (dir_.path() / "frames.txt").string();
  const std::string pcap = (dir_.path() / "frames.pcap").string();
  {
    std::ofstream out(text);
    for (const auto& f : frames) {
      out << (f.From_Master ? "O" : "I") << " 000000";
      for (uint8_t b : f.Frame) {
        char h[4];
        std::snprintf(h, sizeof h, " %02x", b);
        out << h;
      }
      out << "\n";
    }
  }
  ASSERT_EQ(std::system(("text2pcap -q -D -T 20000,20001 " + text + " " + pcap + " >/dev/null 2>&1").c_str()), 0);
  const std::string fields = (dir_.path() / "fields.txt").string();
  ASSERT_EQ(std::system(("tshark -r " + pcap +
                         " -d tcp.port==20000,dnp3 -T fields -E separator=, -E occurrence=f"
                         " -e dnp3.ctl.prifunc -e dnp3.ctl.secfunc -e dnp3.dst -e dnp3.src"
                         " -e dnp.hdr.CRC.status -e dnp.data_chunk.CRC.status -e dnp3.al.func -e dnp3.al.seq"
                         " -e dnp3.al.obj -e dnp3.al.range.start -e dnp3.al.range.stop -e dnp3.al.index"
                         " -e dnp3.al.ctrlstatus > " +
                         fields + " 2>/dev/null")
                            .c_str()),
            0);
  std::ifstream in(fields);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
    cells.resize(13);
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), frames.size());
  size_t reads = 0, selects = 0, operates = 0, directs = 0, responses = 0, confirms = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& f = frames[i];
    EXPECT_EQ(r[4], "1") << "header check of frame " << i;
    if (!f.App.empty()) {
      EXPECT_EQ(r[5], "1") << "data checks of frame " << i;
    }
    EXPECT_EQ(r[2], std::to_string(f.Destination)) << i;
    EXPECT_EQ(r[3], std::to_string(f.Source)) << i;
    const std::string& function = (f.Control & 0x40) ? r[0] : r[1];
    EXPECT_EQ(function, std::to_string(f.Control & 0x0F)) << i;
    if (f.App.empty()) continue;
    EXPECT_EQ(r[6], std::to_string(f.App[1])) << i;
    EXPECT_EQ(r[7], std::to_string(f.App[0] & 0x0F)) << i;
    switch (f.App[1]) {
      case 1:
        ++reads;
        EXPECT_EQ(r[8], "0x3c01") << i;  // g60v1, class 0
        break;
      case 3:
      case 4:
      case 5:
        (f.App[1] == 3 ? selects : f.App[1] == 4 ? operates : directs)++;
        EXPECT_EQ(r[8], "0x0c01") << i;  // g12v1
        EXPECT_EQ(r[11], "4") << i;
        EXPECT_EQ(r[12], "0") << i;
        break;
      case 0:
        ++confirms;
        break;
      case 129:
        ++responses;
        break;
      default:
        break;
    }
    if (f.App[1] == 129 && f.App.size() > 4 && f.App[4] == 0x1E) {
      EXPECT_EQ(r[9], "1") << i;
      EXPECT_EQ(r[10], "1") << i;
    }
  }
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(selects, 1u);
  EXPECT_EQ(operates, 1u);
  EXPECT_EQ(directs, 1u);
  EXPECT_GT(responses, 0u);
  EXPECT_GT(confirms, 0u);
}

}  // namespace
}  // namespace conc
