// Every monitor type of an IEC 60870-5 station as its control centres get
// it. A station scripted from IEC 60870-5-101 and -104 sends each type of
// the monitor direction; the real IEC master decodes it into objects the
// real load made from an object table; the session of an IEC 101 slave
// and of an IEC 104 server send it on. Each element goes up bit for bit,
// under one type per address from the first interrogation on, and again
// after the objects were written back and loaded as at a restart.
//
// Found with such peers: a bitstring with its CP56 tag went up as a single
// point and then as a double point, a step position's transient bit moved
// into a reserved quality bit, and counts of 2^31 and more were folded as
// negative numbers.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/config/config_folder.h"
#include "concentrator/config/object_table.h"
#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/settings/log_files.h"
#include "iec_master/scripted_station_asdus.h"
#include "platform/file_io.h"
#include "station_session_fixture.h"
#include "support/config_tables_fixture.h"
#include "support/gui_thread.h"
#include "support/temp_dir.h"
#include "tools/make_config/config_description.h"

namespace conc::station_session::element_types {
namespace {

namespace fs = std::filesystem;
using testing_support::Row;
using testing_support::Slave_Config;
using testing_support::Slave_Point;
using testing_support::Station_Asdus;

struct Station_Kind {
  const char* Name;
  bool Iec_104;
};

struct Upper_Kind {
  const char* Name;
  Upper_Transport Transport;
};

void PrintTo(const Station_Kind& k, std::ostream* os) { *os << k.Name; }
void PrintTo(const Upper_Kind& k, std::ostream* os) { *os << k.Name; }

// 10:10:10.000 on 5.3.2024, ten minutes before the station's element
// arrives (the fixture's clock); a CP24 tag is its first three octets.
const std::array<uint8_t, 7> Station_Time{0x10, 0x27, 10, 10, 5, 3, 24};

// What the station sends of each kind of element, and the octets the
// standard lays it out in: as sent, and as a control centre gets it after
// a restart (the value written back with every bit the station gave it,
// not topical until the station's next report: a count invalid, its
// sequence number kept, so that the station's repeat of the reading
// matches it; a step position still in transition).
struct Element_Sample {
  Slave_Point Point;
  Bytes Sent;
  Bytes Restored;
};

Element_Sample Sample_Of(Iec_Element e) {
  using enum Iec_Element;
  auto point = [](double value, uint8_t quality) {
    Slave_Point p;
    p.Value = value;
    p.Quality = quality;
    return p;
  };
  switch (e) {
    case Single_Point: return {point(1, 0), {0x01}, {0x41}};
    case Double_Point: return {point(2, 0), {0x02}, {0x42}};
    case Step_Position: {
      Slave_Point p = point(5, 0);
      p.Transient = true;
      return {p, {0x85, 0x00}, {0x85, 0x40}};
    }
    case Bitstring: return {point(0xDEADBEEF, 0), {0xDE, 0xAD, 0xBE, 0xEF, 0x00}, {0xDE, 0xAD, 0xBE, 0xEF, 0x40}};
    case Normalised: return {point(19456 / 32768.0, 0), {0x00, 0x4C, 0x00}, {0x00, 0x4C, 0x40}};
    case Scaled: return {point(12345, 0), {0x39, 0x30, 0x00}, {0x39, 0x30, 0x40}};
    case Short_Float: return {point(1.5, 0), {0x00, 0x00, 0xC0, 0x3F, 0x00}, {0x00, 0x00, 0xC0, 0x3F, 0x40}};
    case Integrated_Total:
      return {point(4294967295.0, 0x05), {0xFF, 0xFF, 0xFF, 0xFF, 0x05}, {0xFF, 0xFF, 0xFF, 0xFF, 0x85}};
    case Protection_Event: {
      Slave_Point p = point(2, 0);
      p.Elapsed_Ms = 0x1234;
      return {p, {0x02, 0x34, 0x12}, {}};
    }
    case Packed_Start_Events:
    case Packed_Output_Circuit: {
      Slave_Point p = point(e == Packed_Start_Events ? 0x3F : 0x0F, 0);
      p.Elapsed_Ms = 10000;
      return {p, {static_cast<uint8_t>(p.Value), 0x00, 0x10, 0x27}, {}};
    }
    case Packed_Single_Points:
      return {point(0x00FF8001, 0), {0x01, 0x80, 0xFF, 0x00, 0x00}, {0x01, 0x80, 0xFF, 0x00, 0x40}};
    case Normalised_No_Quality: return {point(19456 / 32768.0, 0), {0x00, 0x4C}, {0x00, 0x4C}};
    case None: break;
  }
  return {};
}

// The object a row's station point feeds, typed by its configuration for
// its control centre: a single or double point by TUUP, a measured value
// in TUNNUSED, a point of bits in VAARTUS, a count by II (ten digits keep
// its 32 bits).
Row Object_Row_For(const Iec_Element_Type& row) {
  Row o{{"MOOTMISE_ID", "1"}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)}, {"KONV_TUUP", "IEC->IEC"},
        {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)}};
  const std::string type = std::to_string(row.Untagged);
  switch (row.Element) {
    case Iec_Element::Single_Point: o["TUUP"] = "BI_SGL"; break;
    case Iec_Element::Double_Point: o["TUUP"] = "BI_DBL"; break;
    case Iec_Element::Integrated_Total:
      o["TUUP"] = "II";
      o["KOHTI"] = "10";
      break;
    default:
      if (row.Feeds == Feeds_Analog) {
        o["TUUP"] = "AI";
        o["TUNNUSED"] = std::to_string(65536 * row.Untagged);
      } else {
        o["TUUP"] = "BI";
        o["VAARTUS"] = std::to_string(256 * row.Untagged);
      }
  }
  return o;
}

// A station (IEC 101 or 104) and a control centre's upper channel (an IEC
// 101 slave or the IEC 104 server) over objects loaded from an object table.
class StationAndCentre : public StationSessionTest {
 protected:
  void Set_Up(Station_Kind station, Upper_Transport transport) {
    station_ = station;
    transport_ = transport;
    platform::Set_Drive_Root(dir_.path());
    Set_Settings_Folder(dir_.path());
    Settings.data_path = dir_.path().string() + "/";
    fs::create_directories(Configuration_Folder());
    if (station_.Iec_104) {
      Channels[1].Protocol = TChannelProtocol::Iec_Tcp_Ip;
      TControllerRec& c = Channels[1].Controllers[1];
      c.Prot_Ver = 104;
      c.ASDU_Addr_Len = 2;
      c.IOA_Len = 3;
      Make_Thread();
    }
    if (transport_ == Upper_Transport::Serial_101) {
      // A plain IEC 101 slave, which sends short tags as they came.
      Upper_Channels[1].Protocol = TUpperProtocol::Iec;
      Upper_Channels[1].Prot_Ver = 1;
    }
  }
  void TearDown() override {
    platform::Set_Drive_Root(".");
    Set_Settings_Folder(".");
    StationSessionTest::TearDown();
  }
  Upper_Transport Transport() const { return transport_; }

  // The object table with these rows, loaded as the program loads it; it
  // keeps its values' qualities (KVALITEET).
  void Load_Objects(const std::vector<Row>& rows) {
    std::string error;
    const std::string columns = std::string(testing_support::Objektid_Columns) + "; KVALITEET:number";
    ASSERT_TRUE(tools::Write_Configuration(testing_support::Table_Section("Objektid", columns, rows),
                                           Configuration_Folder(), &error))
        << error;
    Load_Written_Objects();
  }
  // The objects of the table as it stands, as a start loads them.
  void Load_Written_Objects() {
    const auto table = Open_Configuration_Table("Objektid");
    ASSERT_TRUE(table.has_value());
    ASSERT_TRUE(LoadObjectTable(*table));
    Read_From_Now();
  }
  // The objects' values written back, and loaded again as at a restart.
  void Restart() {
    ASSERT_TRUE(Write_Back_Objects());
    Load_Written_Objects();
  }

  // The station's point at Ioa, of `type` and `cause`.
  void From_Station(Slave_Point p, uint8_t type, uint8_t cause = 3) {
    const Slave_Config config = station_.Iec_104 ? Slave_Config{1, 1, 2, 3, 2, false} : Slave_Config{};
    const Station_Asdus station(config);
    p.Type = type;
    p.Ioa = Ioa;
    p.Time = Station_Time;
    const Bytes asdu = station.Points_Asdu(type, cause, {p});
    const size_t header = station.Header(type, 1, cause).size();
    ASSERT_EQ(Decode(asdu[0], asdu[2], asdu[1], Bytes(asdu.begin() + static_cast<long>(header), asdu.end())).Outcome,
              Asdu_Outcome::Complete);
  }

  // The control centre's station interrogation (common address 7).
  Bytes Interrogation() const {
    if (transport_ == Upper_Transport::Tcp_104) return {100, 1, 6, 0, 7, 0, 0, 0, 0, 20};
    return {100, 1, 6, 7, 0, 0, 0, 0, 20};
  }
  // What the control centre gets of the object in its interrogation; the
  // clock messages of a channel of short tags are none of the object's.
  std::vector<Sent_Asdu> Interrogated(IecUpperSession& s) {
    EXPECT_TRUE(s.Handle_Asdu(Interrogation()));
    return Of_The_Object(Sent(s));
  }
  static std::vector<Sent_Asdu> Of_The_Object(std::vector<Sent_Asdu> sent) {
    std::erase_if(sent, [](const Sent_Asdu& a) { return a.Type == iec_type::C_CS_NA_1; });
    return sent;
  }

  // The tag a control centre gets with the station's element: the
  // station's own, on a link that takes no CP24 completed to its date.
  static Bytes Tag_Sent(const Iec_Element_Type& sent) {
    if (sent.Tag == Iec_Tag::Cp56) return Bytes(Station_Time.begin(), Station_Time.end());
    if (sent.Tag == Iec_Tag::Cp24) return Bytes(Station_Time.begin(), Station_Time.begin() + 3);
    return {};
  }

  std::string Log() const { return platform::Read_File(dir_.path() / "cs_log.txt").value_or(""); }

  testing_support::TempDir dir_;

 private:
  Station_Kind station_{};
  Upper_Transport transport_ = Upper_Transport::Tcp_104;
};

using Kinds = std::tuple<uint8_t, Station_Kind, Upper_Kind>;

class StationElementTypes : public StationAndCentre, public ::testing::WithParamInterface<Kinds> {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(std::get<1>(GetParam()), std::get<2>(GetParam()).Transport);
  }
  static const Iec_Element_Type& Type_Row() { return *Iec_Type_Row(std::get<0>(GetParam())); }
};

TEST_P(StationElementTypes, GoUpBitForBitInOneTypePerAddress) {
  const Iec_Element_Type& row = Type_Row();
  const Element_Sample sample = Sample_Of(row.Element);
  // A CP24 element goes with its CP56 where short tags may not go.
  const bool short_tags_go = Transport() == Upper_Transport::Serial_101;
  const uint8_t sent_type = row.Tag == Iec_Tag::Cp24 && !short_tags_go ? row.Long_Tagged : row.Type;
  const uint8_t answered = row.Interrogated_As;
  // The elements the control centre got at the address.
  std::set<Iec_Element> elements_seen;
  const auto seen = [&](const std::vector<Sent_Asdu>& sent) {
    for (const Sent_Asdu& a : sent) elements_seen.insert(Iec_Element_Of(a.Type));
  };
  Load_Objects({Object_Row_For(row)});

  // The first interrogation after a start answers the point in its type,
  // not topical (a count invalid) until the station's first value; one
  // whose element carries no quality, which nothing can mark, waits for
  // that value.
  const bool answered_unread = answered != 0 && row.Element != Iec_Element::Normalised_No_Quality;
  {
    IecUpperSession session(1, Transport());
    const auto first = Interrogated(session);
    seen(first);
    if (!answered_unread) {
      EXPECT_TRUE(first.empty());
    } else {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].Type, answered);
      EXPECT_EQ(first[0].Cause, 20);
      ASSERT_EQ(first[0].Element.size(), row.Octets);
      EXPECT_NE(first[0].Element.back() & row.Not_Topical_Bit, 0) << "not topical before its first value";
    }

    // The station's element, spontaneous, then in the next interrogation.
    From_Station(sample.Point, row.Type);
    const auto spontaneous = Of_The_Object(Sent(session));
    seen(spontaneous);
    EXPECT_EQ(spontaneous,
              (std::vector<Sent_Asdu>{{sent_type, 3, With(sample.Sent, Tag_Sent(*Iec_Type_Row(sent_type)))}}));
    const auto second = Interrogated(session);
    seen(second);
    if (answered == 0)
      EXPECT_TRUE(second.empty());
    else
      EXPECT_EQ(second, (std::vector<Sent_Asdu>{{answered, 20, sample.Sent}}));
  }

  // Written back and loaded again: the same type, the value's bits, not
  // topical until the station reports again (one without quality not at
  // all until then: its last run's value would go up as the station's).
  Restart();
  IecUpperSession session(1, Transport());
  const auto restarted = Interrogated(session);
  seen(restarted);
  if (!answered_unread)
    EXPECT_TRUE(restarted.empty());
  else
    EXPECT_EQ(restarted, (std::vector<Sent_Asdu>{{answered, 20, sample.Restored}}));
  if (answered != 0 && !row.Carries_Quality()) {
    // Its station's report brings it back into the interrogation.
    From_Station(sample.Point, row.Type);
    seen(Of_The_Object(Sent(session)));
    EXPECT_EQ(Interrogated(session), (std::vector<Sent_Asdu>{{answered, 20, sample.Sent}}));
  }
  EXPECT_EQ(elements_seen, std::set<Iec_Element>{row.Element}) << "one type per address";
}

// Both kinds of station and both upper channels, and a case's name of a
// row's type with them.
const auto Every_Station_Kind =
    ::testing::Values(Station_Kind{"iec101_station", false}, Station_Kind{"iec104_station", true});
const auto Every_Upper_Kind = ::testing::Values(Upper_Kind{"to_iec101_slave", Upper_Transport::Serial_101},
                                                Upper_Kind{"to_iec104_server", Upper_Transport::Tcp_104});
std::string Kinds_Name(const ::testing::TestParamInfo<Kinds>& info) {
  return "type_" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).Name + "_" +
         std::get<2>(info.param).Name;
}

std::vector<uint8_t> Every_Row_Type() {
  std::vector<uint8_t> types;
  for (size_t i = 0; i < Iec_Type_Row_Count(); ++i) types.push_back(Iec_Type_Row_At(i).Type);
  return types;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationElementTypes,
    ::testing::Combine(::testing::ValuesIn(Every_Row_Type()), Every_Station_Kind, Every_Upper_Kind), Kinds_Name);

// Every quality bit a station sets, one by one, all at once and none
// again (the reserved ones, a protection event's EI, a count's sequence
// number), goes up with its element as the station sent it: as a change
// with the station's cause, and in the next interrogation. (Bit 3 was
// once read as a mark of the concentrator's own: a protection event with
// EI, a float or a point with its reserved bit 3 never reached a control
// centre, and a step position's reserved bit 2 was taken for its
// transient bit. A point, bitstring or packed points without a time tag
// whose reserved bit alone changed went up as periodic, cause 1.)
class StationElementQualities : public StationElementTypes {};

TEST_P(StationElementQualities, GoUpAsTheStationSetThem) {
  const Iec_Element_Type& row = Type_Row();
  const Element_Sample sample = Sample_Of(row.Element);
  const testing_support::Quality_Octet octet = testing_support::Quality_Octet_Of(row.Type);
  const bool short_tags_go = Transport() == Upper_Transport::Serial_101;
  const uint8_t sent_type = row.Tag == Iec_Tag::Cp24 && !short_tags_go ? row.Long_Tagged : row.Type;
  Load_Objects({Object_Row_For(row)});
  IecUpperSession session(1, Transport());
  Interrogated(session);
  std::vector<uint8_t> qualities = testing_support::Each_Quality_Bit_And_All(octet.Bits);
  EXPECT_EQ(qualities.empty(), row.Element == Iec_Element::Normalised_No_Quality);
  if (!qualities.empty()) qualities.push_back(0);  // back to the plain value
  for (const uint8_t q : qualities) {
    SCOPED_TRACE(::testing::Message() << "quality " << int(q));
    Slave_Point p = sample.Point;
    p.Quality = q;
    From_Station(p, row.Type);
    Bytes element = sample.Sent;
    element[octet.At] = static_cast<uint8_t>((element[octet.At] & ~octet.Bits) | q);
    // Every bit is the station's: a change of any of them alone is a
    // change, and goes with the cause the station gave it.
    const auto spontaneous = Of_The_Object(Sent(session));
    ASSERT_EQ(spontaneous.size(), 1u);
    EXPECT_EQ(spontaneous[0].Type, sent_type);
    EXPECT_EQ(spontaneous[0].Cause, 3);
    EXPECT_EQ(spontaneous[0].Element, With(element, Tag_Sent(*Iec_Type_Row(sent_type))));
    if (row.Interrogated_As != 0) {
      EXPECT_EQ(Interrogated(session), (std::vector<Sent_Asdu>{{row.Interrogated_As, 20, element}}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationElementQualities,
    ::testing::Combine(::testing::ValuesIn(Every_Row_Type()), Every_Station_Kind, Every_Upper_Kind), Kinds_Name);

// Every bit the station gave a value survives a stop and a start: the
// first interrogation after it answers the value written back with its
// quality as the station set it (blocked, substituted, invalid, overflow,
// the reserved bits, a count's sequence octet, a step in transition) and
// not topical beside them. (A blocked or substituted value, and a step in
// transition, came back as a plain one, marked not topical only.)
class StationQualitiesAcrossARestart : public StationElementTypes {};

TEST_P(StationQualitiesAcrossARestart, AreAnsweredInTheFirstInterrogationNotTopical) {
  const Iec_Element_Type& row = Type_Row();
  const Element_Sample sample = Sample_Of(row.Element);
  const testing_support::Quality_Octet octet = testing_support::Quality_Octet_Of(row.Type);
  // Every quality bit but the one the start sets itself.
  const auto kept = static_cast<uint8_t>(octet.Bits & ~row.Not_Topical_Bit);
  Load_Objects({Object_Row_For(row)});
  {
    IecUpperSession session(1, Transport());
    Slave_Point p = sample.Point;
    p.Quality = kept;
    From_Station(p, row.Type);
    Sent(session);
  }
  Restart();
  IecUpperSession session(1, Transport());
  Bytes restored = sample.Sent;
  restored[octet.At] = static_cast<uint8_t>((restored[octet.At] & ~octet.Bits) | kept | row.Not_Topical_Bit);
  EXPECT_EQ(Interrogated(session), (std::vector<Sent_Asdu>{{row.Interrogated_As, 20, restored}}));
}

// The types an interrogation answers, with a quality octet.
std::vector<uint8_t> Interrogated_Types_With_Quality() {
  std::vector<uint8_t> types;
  for (const uint8_t t : Every_Row_Type())
    if (Iec_Type_Row(t)->Interrogated_As != 0 && Iec_Type_Row(t)->Carries_Quality()) types.push_back(t);
  return types;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationQualitiesAcrossARestart,
    ::testing::Combine(::testing::ValuesIn(Interrogated_Types_With_Quality()), Every_Station_Kind, Every_Upper_Kind),
    Kinds_Name);

// A station that fails while the concentrator runs and comes back: its
// normalised value without quality descriptor (type 21), which no bit can
// mark not topical, is left out of the interrogations while the station is
// failed and is back in them with the station's first value after its
// return (here a periodic report of the same value), as it is
// before the station's first value since the start; its value with a
// quality descriptor (type 9) is answered not topical meanwhile. The
// failure and the return are the IEC master's own (its failure
// supervision, the renewal of the station's objects in the GUI thread).
// (Found by testers: a type 21 point kept answering every interrogation
// with its last value, unmarked, while the station was away.)
struct Failure_Case {
  const char* Name;
  uint8_t Type;
  Bytes Element;  // the station's value as the control centre gets it
};
void PrintTo(const Failure_Case& c, std::ostream* os) { *os << c.Name; }

using Failure_Kinds = std::tuple<Failure_Case, Station_Kind, Upper_Kind>;

class StationFailure : public StationAndCentre, public ::testing::WithParamInterface<Failure_Kinds> {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(std::get<1>(GetParam()), std::get<2>(GetParam()).Transport);
    // The renewal runs in the GUI thread, which the master waits for.
    gui_thread_ = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    gui_thread_->Stop();
    StationAndCentre::TearDown();
  }
  // The station's exchanges fail until the master declares it failed.
  void Station_Fails() {
    TControllerRec& c = Channels[1].Controllers[1];
    for (int exchange = 0; exchange < 8 && c.State.load() != State_Failed; ++exchange)
      Check_Channel_Failure(*thread, state);
    ASSERT_EQ(c.State.load(), State_Failed);
  }

  std::unique_ptr<testing_support::GuiThread> gui_thread_;
};

TEST_P(StationFailure, AValueWithoutQualityIsLeftOutWhileItsStationIsFailed) {
  const Failure_Case& c = std::get<0>(GetParam());
  const bool carries_quality = Iec_Type_Row(c.Type)->Carries_Quality();
  Settings.allowed_comm_err = 1;
  Load_Objects({{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)},
                 {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)},
                 {"TUNNUSED", std::to_string(65536 * c.Type)}}});
  IecUpperSession session(1, Transport());
  Channels[1].Controllers[1].State = State_In_Contact;
  Slave_Point p;
  p.Value = 19456 / 32768.0;
  From_Station(p, c.Type);
  Sent(session);
  const std::vector<Sent_Asdu> answered{{c.Type, 20, c.Element}};
  ASSERT_EQ(Interrogated(session), answered);

  Station_Fails();
  Sent(session);
  Bytes not_topical = c.Element;
  not_topical.back() |= 0x40;
  const auto while_failed = Interrogated(session);
  if (carries_quality)
    EXPECT_EQ(while_failed, (std::vector<Sent_Asdu>{{c.Type, 20, not_topical}}));
  else
    EXPECT_TRUE(while_failed.empty()) << "its value from before the outage, unmarked";

  // The station answers again; its objects wait for its own values.
  Update_Controller_State(*thread, state);
  const auto back_without_value = Interrogated(session);
  if (carries_quality)
    EXPECT_EQ(back_without_value, (std::vector<Sent_Asdu>{{c.Type, 20, not_topical}}));
  else
    EXPECT_TRUE(back_without_value.empty());

  // Its first value: the same one, periodic, which is no change of the
  // value but the station's word on it again.
  From_Station(p, c.Type, 1);
  Sent(session);
  EXPECT_EQ(Interrogated(session), answered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationFailure,
    ::testing::Combine(::testing::Values(Failure_Case{"normalised_without_quality", iec_type::M_ME_ND_1, {0x00, 0x4C}},
                                         Failure_Case{"normalised", iec_type::M_ME_NA_1, {0x00, 0x4C, 0x00}}),
                       Every_Station_Kind, Every_Upper_Kind),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name + "_" +
             std::get<2>(info.param).Name;
    });

// A count goes up as the 32 bits the station sent, its sequence octet as
// it came; KOHTI brings it into 10^KOHTI (10^9 for none), and ten digits
// or more keep every count whole. A counter that runs through 2^31 goes on
// counting at the control centre.
struct Count_Case {
  uint32_t Count;
  uint8_t Kohti;
};
void PrintTo(const Count_Case& c, std::ostream* os) { *os << c.Count << " kohti " << int(c.Kohti); }

using Count_Kinds = std::tuple<Count_Case, Upper_Kind>;

class StationCounts : public StationAndCentre, public ::testing::WithParamInterface<Count_Kinds> {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(Station_Kind{"iec104_station", true}, std::get<1>(GetParam()).Transport);
  }
};

TEST_P(StationCounts, GoUpAsTheStationCountedThemWithinTheirDigits) {
  const Count_Case& c = std::get<0>(GetParam());
  Row o{{"MOOTMISE_ID", "1"}, {"TUUP", "II"}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)},
        {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)},
        {"KOHTI", std::to_string(c.Kohti)}};
  Load_Objects({o});
  IecUpperSession session(1, Transport());
  Slave_Point p;
  p.Value = c.Count;
  p.Quality = 0x0B;  // sequence number 11: bit 3 counts readings
  From_Station(p, iec_type::M_IT_TB_1);
  const uint64_t limit = c.Kohti == 0 ? 1000000000ull : c.Kohti >= 10 ? 1ull << 32 : [&] {
    uint64_t l = 1;
    for (int i = 0; i < c.Kohti; ++i) l *= 10;
    return l;
  }();
  const auto up = static_cast<uint32_t>(c.Count % limit);
  const Bytes bcr{static_cast<uint8_t>(up), static_cast<uint8_t>(up >> 8), static_cast<uint8_t>(up >> 16),
                  static_cast<uint8_t>(up >> 24), 0x0B};
  const Bytes tag(Station_Time.begin(), Station_Time.end());
  EXPECT_EQ(Of_The_Object(Sent(session)), (std::vector<Sent_Asdu>{{iec_type::M_IT_TB_1, 3, With(bcr, tag)}}));
  EXPECT_EQ(Interrogated(session), (std::vector<Sent_Asdu>{{iec_type::M_IT_NA_1, 20, bcr}}));
}

std::vector<Count_Case> Every_Kohti() {
  std::vector<Count_Case> cases;
  for (const uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    for (uint8_t kohti = 0; kohti <= 11; ++kohti) cases.push_back({count, kohti});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Kohti, StationCounts,
    ::testing::Combine(::testing::ValuesIn(Every_Kohti()),
                       ::testing::Values(Upper_Kind{"to_iec101_slave", Upper_Transport::Serial_101},
                                         Upper_Kind{"to_iec104_server", Upper_Transport::Tcp_104})),
    [](const auto& info) {
      return "count_" + std::to_string(std::get<0>(info.param).Count) + "_kohti_" +
             std::to_string(std::get<0>(info.param).Kohti) + "_" + std::get<1>(info.param).Name;
    });

// A measured value whose table type and station disagree: the control
// centre knows the address by the table's type, and gets the station's
// values in it (a normalised or scaled value as a float exactly, a float
// beyond a normalised or scaled value's range at its end with OV); the
// log names the object, its type and the station's, once.
struct Mismatch_Case {
  const char* Name;
  uint8_t Table_Type;
  uint8_t Station_Type;
  std::vector<double> Values;     // one after the other
  std::vector<Bytes> Elements;    // as the control centre gets each
};
void PrintTo(const Mismatch_Case& c, std::ostream* os) { *os << c.Name; }

class StationTypeMismatch : public StationAndCentre, public ::testing::WithParamInterface<Mismatch_Case> {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(Station_Kind{"iec104_station", true}, Upper_Transport::Tcp_104);
  }
};

TEST_P(StationTypeMismatch, GoesUpInTheTablesTypeAndIsSaidOnce) {
  const Mismatch_Case& c = GetParam();
  Row o{{"MOOTMISE_ID", "77"}, {"TUUP", "AI"}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)},
        {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)},
        {"TUNNUSED", std::to_string(65536 * c.Table_Type)}, {"MIN_MAST_V", "0"}, {"MAX_MAST_V", "100"}};
  Load_Objects({o});
  IecUpperSession session(1, Transport());
  for (size_t i = 0; i < c.Values.size(); ++i) {
    Slave_Point p;
    p.Value = c.Values[i];
    From_Station(p, c.Station_Type);
    EXPECT_EQ(Of_The_Object(Sent(session)), (std::vector<Sent_Asdu>{{c.Table_Type, 3, c.Elements[i]}})) << i;
  }
  EXPECT_EQ(Interrogated(session), (std::vector<Sent_Asdu>{{c.Table_Type, 20, c.Elements.back()}}));
  const std::string line = "object 77 (table Objektid row 1): its control centre knows it as type " +
                           std::to_string(c.Table_Type) + " (" +
                           std::string(Iec_Element_Name(Iec_Element_Of(c.Table_Type))) + "), its device sends type " +
                           std::to_string(c.Station_Type) + " (" +
                           std::string(Iec_Element_Name(Iec_Element_Of(c.Station_Type))) + "); sent as type " +
                           std::to_string(c.Table_Type);
  const std::string log = Log();
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once: " << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationTypeMismatch,
    ::testing::Values(
        Mismatch_Case{"float_table_normalised_station", iec_type::M_ME_NC_1, iec_type::M_ME_NA_1,
                      {19456 / 32768.0, -0.5},
                      {{0x00, 0x00, 0x18, 0x3F, 0x00}, {0x00, 0x00, 0x00, 0xBF, 0x00}}},
        Mismatch_Case{"float_table_scaled_station", iec_type::M_ME_NC_1, iec_type::M_ME_NB_1, {-1234, 20000},
                      {{0x00, 0x40, 0x9A, 0xC4, 0x00}, {0x00, 0x40, 0x9C, 0x46, 0x00}}},
        Mismatch_Case{"normalised_table_float_station", iec_type::M_ME_NA_1, iec_type::M_ME_NC_1, {0.25, 230.5},
                      {{0x00, 0x20, 0x00}, {0xFF, 0x7F, 0x01}}},
        Mismatch_Case{"scaled_table_float_station", iec_type::M_ME_NB_1, iec_type::M_ME_NC_1, {1234.5, -40000},
                      {{0xD2, 0x04, 0x00}, {0x00, 0x80, 0x01}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A station's bitstrings: on a point typed a single point (TUUP BI_SGL, or
// VAARTUS 257 on another binary TUUP) none is stored, and the log names
// what types a bitstring; on an object whose VAARTUS keeps type 7, as that
// line says, every one goes up (a TUUP that does not type points stays).
struct Bitstring_Case {
  const char* Name;
  const char* Tuup;
  const char* Vaartus;  // empty: none
  bool Goes_Up;
  const char* Fix = "";  // what the line says to give, where none goes up
};
void PrintTo(const Bitstring_Case& c, std::ostream* os) { *os << c.Name; }

class StationBitstrings : public StationAndCentre, public ::testing::WithParamInterface<Bitstring_Case> {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(Station_Kind{"iec104_station", true}, Upper_Transport::Tcp_104);
  }
};

TEST_P(StationBitstrings, GoUpOnlyOnAnObjectTheirTypeIsKeptFor) {
  const Bitstring_Case& c = GetParam();
  Row o{{"MOOTMISE_ID", "77"}, {"TUUP", c.Tuup}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)},
        {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)}};
  if (*c.Vaartus != 0) o["VAARTUS"] = c.Vaartus;
  Load_Objects({o});
  IecUpperSession session(1, Transport());
  std::vector<Sent_Asdu> got;
  for (const uint32_t bits : {0xDEADBEEFu, 0x12345678u}) {
    Slave_Point p;
    p.Value = bits;
    From_Station(p, iec_type::M_BO_NA_1);
    for (const Sent_Asdu& a : Of_The_Object(Sent(session))) got.push_back(a);
  }
  const std::string line = std::string("object 77 (table Objektid row 1): its control centre knows it as type 1 "
                                       "(single point), its device sends type 7 (bitstring); not stored: ") +
                           c.Fix;
  if (c.Goes_Up) {
    EXPECT_EQ(got, (std::vector<Sent_Asdu>{{iec_type::M_BO_NA_1, 3, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}},
                                           {iec_type::M_BO_NA_1, 3, {0x12, 0x34, 0x56, 0x78, 0x00}}}));
    EXPECT_EQ(Log().find("not stored"), std::string::npos) << Log();
  } else {
    EXPECT_TRUE(got.empty());
    const std::string log = Log();
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once: " << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationBitstrings,
    ::testing::Values(
        Bitstring_Case{"on_a_single_point", "BI_SGL", "", false,
                       "give it TUUP BI and VAARTUS 1792 (256 x type 7, bitstring), which types it as its device "
                       "sends it, or TUUP BI_BIT_S for one of its bits (AT_VALJ_TUUP) as a single point"},
        Bitstring_Case{"on_a_bi_that_keeps_type_7", "BI", "1792", true},
        Bitstring_Case{"on_an_alarm_that_keeps_a_single_point", "BI_F", "257", false,
                       "give it VAARTUS 1792 (256 x type 7, bitstring), which types it as its device sends it, or "
                       "TUUP BI_BIT_S for one of its bits (AT_VALJ_TUUP) as a single point"},
        Bitstring_Case{"on_an_alarm_that_keeps_type_7", "BI_F", "1792", true}),
    [](const auto& info) { return std::string(info.param.Name); });


// A plain BI of a station, typed by neither TUUP nor VAARTUS: the load
// cannot know what the station will send. Its first value shows it, and
// the log names the object then, once, with the one change of its row that
// types it so and keeps every value; the test follows that change: at the
// next start the first interrogation answers the point in its type, not
// topical, and every value of the station goes up as before. A protection
// equipment's event answers no interrogation: it needs no type before it
// comes, and gets no line. (The load once advised TUUP BI_SGL or BI_DBL for
// every such point: on a point fed with packed single points or protection
// events that lost every value.)
struct First_Value_Case {
  uint8_t Type;
  const char* Fix;  // the end of the line; empty: no line
  const char* Tuup = "BI";
};
void PrintTo(const First_Value_Case& c, std::ostream* os) { *os << "type " << int(c.Type) << " on " << c.Tuup; }

class StationUntypedPoints : public StationAndCentre, public ::testing::WithParamInterface<First_Value_Case> {
 protected:
  // An IEC 101 station, which sends the types with short tags too.
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(Station_Kind{"iec101_station", false}, Upper_Transport::Tcp_104);
  }
  // The station's two reports of the point, each of its own value; the
  // elements the control centre got of them, spontaneous.
  std::vector<Sent_Asdu> Two_Reports(IecUpperSession& session, const Iec_Element_Type& row) {
    Slave_Point first = Sample_Of(row.Element).Point;
    Slave_Point second = first;
    switch (row.Element) {
      case Iec_Element::Single_Point: second.Value = 0; break;
      case Iec_Element::Double_Point: case Iec_Element::Protection_Event: second.Value = 1; break;
      case Iec_Element::Packed_Start_Events: case Iec_Element::Packed_Output_Circuit: second.Value = 0x01; break;
      default: second.Value = 0x00010003; break;  // bits
    }
    std::vector<Sent_Asdu> got;
    for (const Slave_Point& p : {first, second}) {
      From_Station(p, row.Type);
      for (const Sent_Asdu& a : Of_The_Object(Sent(session))) got.push_back(a);
    }
    return got;
  }
};

// The row changed as the line's fix says: "give TUUP X" or "give VAARTUS N".
Row Followed(Row row, const std::string& fix) {
  const auto word_after = [&](std::string_view lead) -> std::string {
    const size_t at = fix.find(lead);
    if (at == std::string::npos) return {};
    const size_t from = at + lead.size();
    return fix.substr(from, fix.find_first_of(" ;,)", from) - from);
  };
  if (const std::string tuup = word_after("give TUUP "); !tuup.empty()) row["TUUP"] = tuup;
  if (const std::string vaartus = word_after("give VAARTUS "); !vaartus.empty()) row["VAARTUS"] = vaartus;
  return row;
}

TEST_P(StationUntypedPoints, AreNamedAtTheirFirstValueWithAFixThatKeepsEveryValue) {
  const First_Value_Case& c = GetParam();
  const Iec_Element_Type& row = *Iec_Type_Row(c.Type);
  const Row plain{{"MOOTMISE_ID", "1"}, {"TUUP", c.Tuup}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Ioa)},
                  {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)}};
  const auto every_value_went_up = [&](const std::vector<Sent_Asdu>& got) {
    ASSERT_EQ(got.size(), 2u);
    for (const Sent_Asdu& a : got) {
      EXPECT_EQ(Iec_Element_Of(a.Type), row.Element);
      EXPECT_EQ(a.Cause, 3);
    }
    EXPECT_NE(got[0].Element, got[1].Element);
  };
  Load_Objects({plain});
  {
    IecUpperSession session(1, Transport());
    EXPECT_TRUE(Interrogated(session).empty()) << "no type before the station's first value";
    every_value_went_up(Two_Reports(session, row));
  }
  const std::string log = Log();
  const std::string line = "table Objektid row 1 (MOOTMISE_ID 1): TUUP " + std::string(c.Tuup) +
                           " of controller 1 had no type for its control centre before its device's first value, "
                           "which is of type " +
                           std::to_string(row.Untagged) + " (" + std::string(Iec_Element_Name(row.Element)) +
                           "): a start leaves it out of the interrogation until that value; " + c.Fix;
  if (*c.Fix == 0) {
    EXPECT_EQ(log.find("had no type"), std::string::npos) << log;
    return;
  }
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("had no type", at + line.size()), std::string::npos) << "said once: " << log;

  Load_Objects({Followed(plain, c.Fix)});
  IecUpperSession session(1, Transport());
  const auto first = Interrogated(session);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Type, row.Interrogated_As);
  EXPECT_NE(first[0].Element.back() & row.Not_Topical_Bit, 0) << "not topical before its first value";
  every_value_went_up(Two_Reports(session, row));
  const std::string since = Log().substr(log.size());
  EXPECT_EQ(since.find("not stored"), std::string::npos) << since;
  EXPECT_EQ(since.find("had no type"), std::string::npos) << since;
}

INSTANTIATE_TEST_SUITE_P(
    Types, StationUntypedPoints,
    ::testing::Values(First_Value_Case{1, "give TUUP BI_SGL"}, First_Value_Case{2, "give TUUP BI_SGL"},
                      First_Value_Case{30, "give TUUP BI_SGL"}, First_Value_Case{3, "give TUUP BI_DBL"},
                      First_Value_Case{4, "give TUUP BI_DBL"}, First_Value_Case{31, "give TUUP BI_DBL"},
                      First_Value_Case{7, "keep TUUP BI and give VAARTUS 1792 (256 x type 7, bitstring)"},
                      First_Value_Case{8, "keep TUUP BI and give VAARTUS 1792 (256 x type 7, bitstring)"},
                      First_Value_Case{33, "keep TUUP BI and give VAARTUS 1792 (256 x type 7, bitstring)"},
                      First_Value_Case{20, "keep TUUP BI and give VAARTUS 5120 (256 x type 20, packed single points)"},
                      First_Value_Case{17, ""}, First_Value_Case{18, ""}, First_Value_Case{19, ""},
                      First_Value_Case{38, ""}, First_Value_Case{39, ""}, First_Value_Case{40, ""},
                      // Another binary TUUP stays: its VAARTUS types it.
                      First_Value_Case{1, "keep TUUP BI_F and give VAARTUS 257 (256 x type 1, single point, OFF)",
                                       "BI_F"},
                      First_Value_Case{31, "keep TUUP BI_F and give VAARTUS 769 (256 x type 3, double point, OFF)",
                                       "BI_F"},
                      First_Value_Case{20,
                                       "keep TUUP BI_F and give VAARTUS 5120 (256 x type 20, packed single points)",
                                       "BI_F"}),
    [](const auto& info) { return "type_" + std::to_string(info.param.Type) + "_on_" + info.param.Tuup; });


// A relay's indication on a plain BI: the relay sends double points (its
// messages of types 1 and 2 and its private type 67) or single points (its
// private type 65), so the first value names the object with TUUP BI_DBL
// or BI_SGL, which the test follows: at the next start the point is in the
// first interrogation, not topical, and both of the relay's reports go up.
struct Relay_Case {
  const char* Name;
  uint8_t Type;  // of the relay's ASDU
  Bytes First;   // each report's element after the function type and information number
  Bytes Second;
  const char* Fix;
  uint8_t Answered;  // the type of the interrogation's answer
};
void PrintTo(const Relay_Case& c, std::ostream* os) { *os << c.Name; }

constexpr uint8_t Relay_Function = 160;
constexpr uint8_t Relay_Information = 7;

// Controller 1 a relay (PROT_VER 103) on the serial channel, in contact.
class RelayAndCentre : public StationAndCentre {
 protected:
  void SetUp() override {
    StationAndCentre::SetUp();
    Set_Up(Station_Kind{"iec103_relay", false}, Upper_Transport::Tcp_104);
    Channels[1].Controllers[1].Prot_Ver = 103;
    Make_Thread();
    Channels[1].Controllers[1].State = State_In_Contact;
  }
  // The relay's reports, one ASDU each (common address 1) of `type` and
  // `cause` with these elements after the function type and information
  // number; what the control centre got of the object.
  std::vector<Sent_Asdu> Reports(IecUpperSession& session, uint8_t type, uint8_t cause,
                                 const std::vector<Bytes>& elements) {
    std::vector<Sent_Asdu> got;
    for (const Bytes& element : elements) {
      Bytes asdu{type, 0x81, cause, 1, Relay_Function, Relay_Information};
      asdu.insert(asdu.end(), element.begin(), element.end());
      Process_User_Data(*thread, state, 1, *Asdu::Of(asdu), 1);
      for (const Sent_Asdu& a : Of_The_Object(Sent(session))) got.push_back(a);
    }
    return got;
  }
};

class RelayUntypedPoints : public RelayAndCentre, public ::testing::WithParamInterface<Relay_Case> {
 protected:
  std::vector<Sent_Asdu> Two_Reports(IecUpperSession& session) {
    return Reports(session, GetParam().Type, 1, {GetParam().First, GetParam().Second});  // spontaneous
  }
};

TEST_P(RelayUntypedPoints, AreNamedAtTheirFirstValueWithATuupThatKeepsEveryValue) {
  const Relay_Case& c = GetParam();
  const Row plain{{"MOOTMISE_ID", "1"}, {"TUUP", "BI"}, {"AT_KONTR", "1"},
                  {"AT_OBJ", std::to_string(Relay_Function)}, {"103_INF_NR", std::to_string(Relay_Information)},
                  {"KONV_TUUP", "IEC->IEC"}, {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)}};
  Load_Objects({plain});
  {
    IecUpperSession session(1, Transport());
    EXPECT_TRUE(Interrogated(session).empty());
    EXPECT_EQ(Two_Reports(session).size(), 2u);
  }
  const std::string log = Log();
  const size_t at = log.find("table Objektid row 1 (MOOTMISE_ID 1): TUUP BI of controller 1 had no type for its "
                             "control centre before its device's first value, which is of type " +
                             std::to_string(c.Answered) + " (");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\r', at) - at);
  EXPECT_TRUE(line.ends_with(c.Fix)) << line;

  Load_Objects({Followed(plain, c.Fix)});
  IecUpperSession session(1, Transport());
  const auto first = Interrogated(session);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Type, c.Answered);
  ASSERT_EQ(first[0].Element.size(), 1u);
  EXPECT_NE(first[0].Element[0] & 0x40, 0) << "not topical before its first value";
  const auto got = Two_Reports(session);
  ASSERT_EQ(got.size(), 2u);
  for (const Sent_Asdu& a : got) EXPECT_EQ(Iec_Type_Row(a.Type)->Untagged, c.Answered);
  EXPECT_NE(got[0].Element, got[1].Element);
  EXPECT_EQ(Log().find("not stored", log.size()), std::string::npos) << Log();
}

const Bytes Relay_Time{0x10, 0x27, 5, 14};  // 10.000 s, 14:05

Bytes Timed(uint8_t value) {
  Bytes b{value};
  b.insert(b.end(), Relay_Time.begin(), Relay_Time.end());
  b.push_back(0);  // SIN
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RelayUntypedPoints,
    ::testing::Values(Relay_Case{"time_tagged_message", 1, Timed(2), Timed(1), "give TUUP BI_DBL", 3},
                      Relay_Case{"private_double_point", 67, {2}, {1}, "give TUUP BI_DBL", 3},
                      Relay_Case{"private_single_point", 65, {1}, {0}, "give TUUP BI_SGL", 1}),
    [](const auto& info) { return std::string(info.param.Name); });


// A relay's measurand on an AI its table does not type: the load names it
// with the types a relay sends, normalised measurands and time-tagged
// floats; following it for the relay's measurands (type 9), the value is
// in the first interrogation after a start, not topical, and the relay's
// values go up normalised.
TEST_F(RelayAndCentre, AnUntypedMeasurandIsNamedAtLoadWithTheTypesARelaySends) {
  Row object{{"MOOTMISE_ID", "1"}, {"TUUP", "AI"}, {"AT_KONTR", "1"}, {"AT_OBJ", std::to_string(Relay_Function)},
             {"103_INF_NR", std::to_string(Relay_Information)}, {"AT_VALJ_TUUP", "1"}, {"KONV_TUUP", "IEC->IEC"},
             {"YT_KONTR_1", "1"}, {"YT_OBJ", std::to_string(Ioa)}};
  Load_Objects({object});
  const std::string line =
      "table Objektid row 1 (MOOTMISE_ID 1): TUUP AI of controller 1 has no type for its control centre before its "
      "device's first value, and is left out of the interrogation until then; give TUNNUSED 589824 (65536 x type 9) "
      "for a relay's measurands, which it sends normalised, or 851968 (65536 x type 13) for its time-tagged "
      "measurands, floats";
  EXPECT_NE(Log().find(line + "\r\n"), std::string::npos) << Log();

  object["TUNNUSED"] = "589824";
  Load_Objects({object});
  IecUpperSession session(1, Transport());
  const auto first = Interrogated(session);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Type, iec_type::M_ME_NA_1);
  EXPECT_NE(first[0].Element.back() & 0x40, 0) << "not topical before its first value";
  // MEA 0.5 and 0.25, cyclic.
  const auto got = Reports(session, 9, 2, {{0x00, 0x40}, {0x00, 0x20}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Element, (Bytes{0x00, 0x40, 0x00}));
  EXPECT_EQ(got[1].Element, (Bytes{0x00, 0x20, 0x00}));
  for (const Sent_Asdu& a : got) EXPECT_EQ(a.Type, iec_type::M_ME_NA_1);
}

}  // namespace
}  // namespace conc::station_session::element_types
