// The points of polled devices as control centres get them: a site's
// tables loaded as the program loads them, a Modbus TCP device (variant
// 10) and a DNP3 outstation feeding objects through the real decoders and
// store, and an IEC 104 server and an IEC 101 slave passing them on. Each
// point has the type its configuration gives it from the start: a device
// that is down at start leaves its points in the first interrogation, not
// topical; a count fed by a Modbus float goes up as an integrated total
// whichever way it goes; a coil on a BI_SGL object is a single point; a
// DNP3 binary input on a BI_SGL object and a double-bit input on a BI_DBL
// object are a single and a double point, their events with their own
// times; a DNP3 counter's flags go up as the bits of its sequence octet
// that say the same; a point typed a normalised value without quality,
// which no bit can mark not topical, is left out of the interrogations
// while its device is failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/field_protocols/dnp_acq.h"
#include "concentrator/field_protocols/modbus_decoders.h"
#include "concentrator/image/object_record.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock.h"
#include "support/config_tables_fixture.h"
#include "support/no_status_marks.h"
#include "support/time_zone.h"
#include "tools/make_config/config_description.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Row;
using testing_support::Table_Section;

// The upper addresses of the points.
constexpr uint32_t Modbus_Measurand = 101;
constexpr uint32_t Modbus_Coil = 102;
constexpr uint32_t Modbus_Total = 103;
constexpr uint32_t Dnp_Measurand = 201;
constexpr uint32_t Dnp_Point = 202;
constexpr uint32_t Dnp_Counter = 203;
constexpr uint32_t Dnp_Single = 204;
constexpr uint32_t Dnp_Double = 205;
constexpr uint32_t Dnp_Unqualified = 206;  // an analog input typed a normalised value without quality

constexpr int16_t Modbus_Controller = 1;
constexpr int16_t Dnp_Controller = 2;
constexpr int16_t Modbus_Variant = 10;

// What a control centre gets at one address: type, cause, element.
struct Got {
  uint8_t Type;
  uint8_t Cause;
  Bytes Element;
  friend bool operator==(const Got&, const Got&) = default;
};
void PrintTo(const Got& g, std::ostream* os) {
  *os << "{type " << int(g.Type) << ", cause " << int(g.Cause) << ", element";
  for (uint8_t b : g.Element) *os << ' ' << int(b);
  *os << '}';
}
using Got_At = std::map<uint32_t, std::vector<Got>>;

class PolledPointsToIec : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock_);
    Refresh_Local_Time();
    std::filesystem::create_directories(Configuration_Folder_Of_Test());
  }
  void TearDown() override {
    dnp_.reset();
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }
  std::filesystem::path Configuration_Folder_Of_Test() const { return dir_.path() / "Svx_Gateway_config"; }

  // The site: the Modbus device on channel 1, the outstation on channel
  // 2; upper channel 1 the IEC 104 server, 2 an IEC 101 slave. Every point
  // goes to both.
  void Load_Site() {
    const auto object = [](const char* id, const char* type, int16_t controller, int32_t at, uint32_t up,
                           const char* routing) {
      Row r{{"MOOTMISE_ID", id},    {"TUUP", type},       {"AT_KONTR", std::to_string(controller)},
            {"AT_OBJ", std::to_string(at)}, {"KONV_TUUP", routing}, {"YT_KONTR_1", "1"},
            {"YT_KONTR_2", "2"},    {"YT_OBJ", std::to_string(up)}, {"KOHTI", "10"}};
      // A measured value's range; a count is counted as it is.
      if (std::string(type) == "AI") r["MAX_MAST_V"] = "100";
      return r;
    };
    const std::vector<Row> ylem{{{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PROT_VER", "104"},
                                 {"ASDU_AADR", "7"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"},
                                 {"TOOS_J_E", "J"}, {"KOMMENTAAR", "192.168.1.100"}},
                                {{"KANAL", "2"}, {"PROTOKOLL", "iec"}, {"PORT", "9"}, {"PROT_VER", "1"},
                                 {"LINK_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR", "7"},
                                 {"ASDU_AADR_PIKKUS", "1"}, {"INF_OBJ_AADR_PIKKUS", "2"}, {"TOOS_J_E", "J"}}};
    const std::vector<Row> kanal{{{"KANAL", "1"}, {"PROTOKOLL", "modbus_tcp"}, {"TELEFONI_NR", "192.168.1.30"},
                                  {"PORT", "502"}, {"TOOS_J_E", "J"}},
                                 {{"KANAL", "2"}, {"PROTOKOLL", "dnp"}, {"PORT", "7"}, {"TOOS_J_E", "J"}}};
    const std::vector<Row> kontr{{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", std::to_string(Modbus_Variant)},
                                  {"LINK_AADR", "1"}, {"TOOS_J_E", "J"}},
                                 {{"KONTR", "2"}, {"KANAL", "2"}, {"PROT_VER", "0"}, {"LINK_AADR", "10"},
                                  {"TOOS_J_E", "J"}}};
    std::vector<Row> objektid{object("1", "AI", Modbus_Controller, 20482, Modbus_Measurand, "MOD->IEC"),
                                    object("2", "BI_SGL", Modbus_Controller, 20481, Modbus_Coil, "MOD->IEC"),
                                    object("3", "II", Modbus_Controller, 20484, Modbus_Total, "MOD->IEC"),
                                    object("4", "AI", Dnp_Controller, 1, Dnp_Measurand, "DNP->IEC"),
                                    object("5", "BI", Dnp_Controller, 8, Dnp_Point, "DNP->IEC"),
                                    object("6", "II", Dnp_Controller, 3, Dnp_Counter, "DNP->IEC"),
                                    object("7", "BI_SGL", Dnp_Controller, 9, Dnp_Single, "DNP->IEC"),
                                    object("8", "BI_DBL", Dnp_Controller, 9, Dnp_Double, "DNP->IEC"),
                                    object("9", "AI", Dnp_Controller, 2, Dnp_Unqualified, "DNP->IEC")};
    objektid.back()["TUNNUSED"] = std::to_string(65536 * iec_type::M_ME_ND_1);
    const std::string text = Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, ylem) +
                             Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
                             Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
                             Table_Section("Objektid", testing_support::Objektid_Columns, objektid);
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder_Of_Test(), &error)) << error;
    ::testing::internal::CaptureStderr();
    const bool loaded = Load_Configuration_Tables();
    load_said_ = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << load_said_;
    ASSERT_EQ(Object_Count, 9);
    for (uint8_t u : {1, 2}) Upper_Channels[u].Init_Done = 1;
    Channel_Thread_Services s;
    s.Gui = &gui_;
    s.Marks = &marks_;
    s.Wait_Scale = 0.0;
    dnp_ = std::make_unique<comm_DNP_acq>(2, s);
  }

  // One value of 32 bits of the Modbus device at its register pair, as
  // an answer of its block from register 20480 on.
  static void From_Modbus_Registers(int32_t at, uint32_t pair) {
    Bytes answer{1, 3, 0};
    for (int32_t r = 20480; r <= at + 1; ++r) {
      const uint16_t word = r == at ? static_cast<uint16_t>(pair >> 16) : r == at + 1 ? static_cast<uint16_t>(pair) : 0;
      answer.push_back(static_cast<uint8_t>(word >> 8));
      answer.push_back(static_cast<uint8_t>(word));
    }
    answer[2] = static_cast<uint8_t>(answer.size() - 3);
    modbus::Decode_Register_Block({Modbus_Variant, Modbus_Controller}, answer, 20480);
  }
  static void From_Modbus_Float(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    From_Modbus_Registers(20484, bits);
  }
  // The device's coils from 20480 on: only coil 20481 (the second) as given.
  static void From_Modbus_Coils(bool coil) {
    const Bytes answer{1, 1, 1, static_cast<uint8_t>(coil ? 0x02 : 0x00)};
    modbus::Decode_Bit_Block({Modbus_Variant, Modbus_Controller}, answer, 20480);
  }
  void From_Dnp_Counter(double count) {
    dnp_->Store_Counter(Dnp_Object(Code(TObjectType::II), 3), count);
    dnp_->Values().Flush();
  }
  // An answer of the outstation, its objects as they come on the wire,
  // through the master's parse and the thread's stores.
  void From_Dnp_Answer(const Bytes& objects) {
    dnp3::Dnp3_Read_Result r;
    r.Outcome = dnp3::Dnp3_Outcome::Ok;
    ASSERT_EQ(dnp3::Parse_Objects(objects, r.Headers, r.Data).Status, dnp3::Objects_Check::Good);
    dnp_->Parse_Response(r, 1);
  }
  static int32_t Dnp_Object(uint8_t type, int32_t index) {
    return comm_DNP_acq::Find_Object(type, Dnp_Controller, index);
  }

  // Everything the upper channel sends until it has nothing more, by the
  // address it names.
  static Got_At Sent(IecUpperSession& s) {
    Got_At got;
    const bool tcp = s.Transport() == Upper_Transport::Tcp_104;
    const size_t head = tcp ? 6 : 4;     // type, VSQ, cause (2 on 104), common address (2 on 104, 1 here)
    const size_t ioa_len = tcp ? 3 : 2;  // INF_OBJ_AADR_PIKKUS of each
    for (int asdus = 0; asdus < 32 && s.Build_Event_Response(); ++asdus) {
      const auto a = s.Asdu();
      const size_t count = a.size() >= 2 ? a[1] & 0x7F : 0;
      if (count == 0 || a.size() < head) {
        s.Clear_Answer();
        continue;
      }
      const size_t each = (a.size() - head) / count;
      for (size_t i = 0; i < count; ++i) {
        const auto at = a.begin() + static_cast<std::ptrdiff_t>(head + i * each);
        uint32_t ioa = 0;
        for (size_t k = 0; k < ioa_len; ++k) ioa |= uint32_t{at[static_cast<std::ptrdiff_t>(k)]} << (8 * k);
        const Bytes element(at + static_cast<std::ptrdiff_t>(ioa_len), at + static_cast<std::ptrdiff_t>(each));
        got[ioa].push_back({a[0], static_cast<uint8_t>(a[2] & 0x3F), element});
      }
      s.Clear_Answer();
    }
    return got;
  }
  static Got_At Interrogated(IecUpperSession& s) {
    const Bytes gi = s.Transport() == Upper_Transport::Tcp_104 ? Bytes{100, 1, 6, 0, 7, 0, 0, 0, 0, 20}
                                                               : Bytes{100, 1, 6, 7, 0, 0, 20};
    EXPECT_TRUE(s.Handle_Asdu(gi));
    Got_At got = Sent(s);
    got.erase(0);  // the confirmation and the termination
    return got;
  }

  platform::FakeClock clock_{{2024, 3, 6, 2, 10, 20, 30, 456}};
  platform::Queued_Gui_Invoker gui_;
  testing_support::No_Status_Marks marks_;
  std::unique_ptr<comm_DNP_acq> dnp_;
  std::string load_said_;
};

// Both devices down at start: the interrogation answers every point in
// the type its configuration gives it, not topical (a count invalid); one
// without quality, which nothing can mark, waits for its device's value.
TEST_F(PolledPointsToIec, ADeviceDownAtStartLeavesItsPointsInTheFirstInterrogationNotTopical) {
  Load_Site();
  EXPECT_EQ(load_said_, "") << "every point is typed";
  modbus::Mark_Block_Quality({Modbus_Variant, Modbus_Controller}, 'E', 'M', 80, 20480, 80);
  modbus::Mark_Block_Quality({Modbus_Variant, Modbus_Controller}, 'E', 'S', 255, 20480, 80);
  for (const Upper_Transport t : {Upper_Transport::Tcp_104, Upper_Transport::Serial_101}) {
    IecUpperSession session(t == Upper_Transport::Tcp_104 ? 1 : 2, t);
    const Got_At got = Interrogated(session);
    const Got_At expected{
        {Modbus_Measurand, {{9, 20, {0x00, 0x00, 0x40}}}},  // a share of the range: normalised
        {Modbus_Coil, {{1, 20, {0x40}}}},
        {Modbus_Total, {{15, 20, {0x00, 0x00, 0x00, 0x00, 0x80}}}},
        {Dnp_Measurand, {{13, 20, {0x00, 0x00, 0x00, 0x00, 0x40}}}},
        {Dnp_Point, {{1, 20, {0x40}}}},
        {Dnp_Counter, {{15, 20, {0x00, 0x00, 0x00, 0x00, 0x80}}}},
        {Dnp_Single, {{1, 20, {0x40}}}},
        {Dnp_Double, {{3, 20, {0x40}}}},
    };
    EXPECT_EQ(got, expected) << (t == Upper_Transport::Tcp_104 ? "IEC 104 server" : "IEC 101 slave");
  }
}

// An integrated total fed by a Modbus float: an integrated total
// spontaneously and in every interrogation, of the float rounded.
TEST_F(PolledPointsToIec, AModbusFloatTotalGoesUpAsAnIntegratedTotalAlways) {
  Load_Site();
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  IecUpperSession slave(2, Upper_Transport::Serial_101);
  for (const float value : {230.0f, 230.4f, -2.0f}) {
    SCOPED_TRACE(value);
    From_Modbus_Float(value);
    const auto count = static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(value)));
    const Bytes bcr{static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
                    static_cast<uint8_t>(count >> 24), 0x00};
    for (IecUpperSession* s : {&server, &slave}) {
      const Got_At spontaneous = Sent(*s);
      if (value != 230.4f) {
        ASSERT_EQ(spontaneous.count(Modbus_Total), 1u);
        EXPECT_EQ(spontaneous.at(Modbus_Total), (std::vector<Got>{{15, 3, bcr}}));
      }
      EXPECT_EQ(Interrogated(*s).at(Modbus_Total), (std::vector<Got>{{15, 20, bcr}}));
    }
  }
}

// A coil on an object typed BI_SGL, as the guide types single points.
TEST_F(PolledPointsToIec, AModbusCoilOnASingleTypedPointGetsItsValue) {
  Load_Site();
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  From_Modbus_Coils(true);
  EXPECT_EQ(Sent(server).at(Modbus_Coil), (std::vector<Got>{{1, 3, {0x01}}}));
  From_Modbus_Coils(false);
  EXPECT_EQ(Sent(server).at(Modbus_Coil), (std::vector<Got>{{1, 3, {0x00}}}));
  EXPECT_EQ(Interrogated(server).at(Modbus_Coil), (std::vector<Got>{{1, 20, {0x00}}}));
}

// A DNP3 counter goes up as its 32 bits, beyond 2^31 too.
TEST_F(PolledPointsToIec, ADnpCounterGoesUpAsItsThirtyTwoBits) {
  Load_Site();
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  From_Dnp_Counter(3000000000.0);
  const Bytes bcr{0x00, 0x5E, 0xD0, 0xB2, 0x00};
  EXPECT_EQ(Sent(server).at(Dnp_Counter), (std::vector<Got>{{15, 3, bcr}}));
  EXPECT_EQ(Interrogated(server).at(Dnp_Counter), (std::vector<Got>{{15, 20, bcr}}));
}

// The outstation's events of point 9, ON then OFF, each with its time, and
// the present states after them; the double-bit input 9 ON. The control
// centre gets each event with its time as a single or double point with
// CP56, and the present states in its interrogation.
TEST_F(PolledPointsToIec, DnpBinaryAndDoubleBitInputsGoUpAsSingleAndDoublePointsWithTheirEventTimes) {
  const testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  Load_Site();
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  // 2024-03-06 10:20:30.456 and 10:20:31.000 UTC: 12:20 in Tallinn (+2).
  const Bytes t1{0x78, 0x67, 0x47, 0x13, 0x8E, 0x01};
  const Bytes t2{0x98, 0x69, 0x47, 0x13, 0x8E, 0x01};
  Bytes answer{0x02, 0x02, 0x17, 2, 9, 0x81};  // binary input events with time: 9 ON, 9 OFF
  answer.insert(answer.end(), t1.begin(), t1.end());
  answer.insert(answer.end(), {9, 0x01});
  answer.insert(answer.end(), t2.begin(), t2.end());
  answer.insert(answer.end(), {0x04, 0x02, 0x17, 1, 9, 0x81});  // double-bit input event: 9 ON
  answer.insert(answer.end(), t1.begin(), t1.end());
  answer.insert(answer.end(), {0x01, 0x02, 0x00, 9, 9, 0x01});  // present states: 9 OFF
  answer.insert(answer.end(), {0x03, 0x02, 0x00, 9, 9, 0x81});  // and the double-bit input 9 ON
  From_Dnp_Answer(answer);
  const Bytes cp56_t1{0xF8, 0x76, 20, 12, 6, 3, 24};
  const Bytes cp56_t2{0x18, 0x79, 20, 12, 6, 3, 24};
  const auto with = [](uint8_t element, const Bytes& tag) {
    Bytes b{element};
    b.insert(b.end(), tag.begin(), tag.end());
    return b;
  };
  const Got_At sent = Sent(server);
  ASSERT_EQ(sent.count(Dnp_Single), 1u);
  EXPECT_EQ(sent.at(Dnp_Single), (std::vector<Got>{{iec_type::M_SP_TB_1, 3, with(0x01, cp56_t1)},
                                                   {iec_type::M_SP_TB_1, 3, with(0x00, cp56_t2)}}));
  ASSERT_EQ(sent.count(Dnp_Double), 1u);
  EXPECT_EQ(sent.at(Dnp_Double), (std::vector<Got>{{iec_type::M_DP_TB_1, 3, with(0x02, cp56_t1)}}));
  const Got_At interrogated = Interrogated(server);
  EXPECT_EQ(interrogated.at(Dnp_Single), (std::vector<Got>{{1, 20, {0x00}}}));
  EXPECT_EQ(interrogated.at(Dnp_Double), (std::vector<Got>{{3, 20, {0x02}}}));
}

// A DNP3 counter's ROLLOVER and DISCONTINUITY flags are its carry (CY)
// and adjusted (CA) bits, spontaneously and in the interrogation, on both
// upper channels. (They were dropped: the count went up as a plain one.)
TEST_F(PolledPointsToIec, ADnpCountersFlagsGoUpAsItsCarryAndAdjustedBits) {
  Load_Site();
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  IecUpperSession slave(2, Upper_Transport::Serial_101);
  struct Flagged {
    uint8_t Flags;
    uint8_t Sequence_Octet;
  };
  // Online with ROLLOVER, with DISCONTINUITY, with both.
  for (const Flagged f : {Flagged{0x21, 0x20}, Flagged{0x41, 0x40}, Flagged{0x61, 0x60}}) {
    SCOPED_TRACE(int(f.Flags));
    From_Dnp_Answer({0x14, 0x01, 0x00, 3, 3, f.Flags, 0xE8, 0x03, 0x00, 0x00});  // counter 3: 1000
    const Bytes bcr{0xE8, 0x03, 0x00, 0x00, f.Sequence_Octet};
    for (IecUpperSession* s : {&server, &slave}) {
      EXPECT_EQ(Sent(*s).at(Dnp_Counter), (std::vector<Got>{{15, 3, bcr}}));
      EXPECT_EQ(Interrogated(*s).at(Dnp_Counter), (std::vector<Got>{{15, 20, bcr}}));
    }
  }
}

// The outstation fails while the program runs and comes back: its analog
// input typed a normalised value without quality descriptor is out of
// both channels' interrogations while it is failed (its value from before
// the outage would go unmarked), and back with the outstation; its analog
// input of a float is answered not topical meanwhile.
TEST_F(PolledPointsToIec, ADnpPointWithoutQualityIsLeftOutWhileItsOutstationIsFailed) {
  Load_Site();
  Settings.allowed_comm_err = 1;
  Settings.error_count_for_reinit = 1000;  // the line stays as it is
  IecUpperSession server(1, Upper_Transport::Tcp_104);
  IecUpperSession slave(2, Upper_Transport::Serial_101);
  // Analog inputs 1 and 2 (32-bit, with flag: online) of 25 and 50.
  From_Dnp_Answer({0x1E, 0x01, 0x00, 1, 2, 0x01, 25, 0, 0, 0, 0x01, 50, 0, 0, 0});
  std::map<IecUpperSession*, Got_At> before;
  for (IecUpperSession* s : {&server, &slave}) {
    Sent(*s);
    before[s] = Interrogated(*s);
    ASSERT_EQ(before[s].count(Dnp_Unqualified), 1u);
    ASSERT_EQ(before[s].at(Dnp_Unqualified).front().Type, iec_type::M_ME_ND_1);
    ASSERT_EQ(before[s].count(Dnp_Measurand), 1u);
  }

  dnp_->Check_Channel_Failure(1);
  for (IecUpperSession* s : {&server, &slave}) {
    Sent(*s);
    const Got_At failed = Interrogated(*s);
    EXPECT_EQ(failed.count(Dnp_Unqualified), 0u) << "its value from before the outage, unmarked";
    Bytes not_topical = before[s].at(Dnp_Measurand).front().Element;
    not_topical.back() |= 0x40;
    EXPECT_EQ(failed.at(Dnp_Measurand), (std::vector<Got>{{13, 20, not_topical}}));
  }

  dnp_->Update_Controller_State(1);
  From_Dnp_Answer({0x1E, 0x01, 0x00, 1, 2, 0x01, 25, 0, 0, 0, 0x01, 50, 0, 0, 0});
  for (IecUpperSession* s : {&server, &slave}) {
    Sent(*s);
    const Got_At back = Interrogated(*s);
    EXPECT_EQ(back.at(Dnp_Unqualified), before[s].at(Dnp_Unqualified));
    EXPECT_EQ(back.at(Dnp_Measurand), before[s].at(Dnp_Measurand));
  }
}

}  // namespace
}  // namespace conc
