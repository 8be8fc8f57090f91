// The type a control centre knows each address by, through the real
// program: make_config builds the site's tables, vnk polls an IEC 101
// station scripted from the standard on a pseudo-terminal and serves a
// scripted control centre on its IEC 104 server. A control centre keeps one
// type per information object address: the demo site's points go up under
// their own types from the first interrogation on, before the station has
// answered, and values written back at a stop go up at the next start as
// they were, each with its own type and value, not topical.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "concentrator/iec_master/scripted_iec101_slave.h"
#include "concentrator/upper_channels/scripted_control_centre.h"
#include "support/child_program.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "vnk_site_tables.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Received_Object;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t Cause_Interrogated = 20;

// The type of an element without its time tag, which is what a control
// centre files an address under.
uint8_t Base_Type(uint8_t type) {
  switch (type) {
    case 30: return 1;
    case 31: return 3;
    case 34: return 9;
    case 35: return 11;
    case 36: return 13;
    case 37: return 15;
    default: return type;
  }
}

class VnkPointTypesTest : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.Read("cs_log.txt"); }

  // The site's tables from `description`, the station's line as COM port
  // 1 and the IEC 104 server on a free port; the program is started by
  // Start().
  void Configure(const std::string& description) {
    port_ = testing_support::Write_Site(dir_, MAKE_CONFIG_BINARY, description, "com1 = " + pty_.Slave_Path() + "\n");
    ASSERT_NE(port_, 0);
  }
  // The program, and a new control centre connected to it.
  void Start() {
    vnk_ = std::make_unique<testing_support::Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", dir_.path().string()});
    ASSERT_TRUE(vnk_->Started());
    centre_ = std::make_unique<testing_support::Scripted_Control_Centre>();
    ASSERT_TRUE(centre_->Connect(port_, testing_support::Program_Start_Limit)) << Log();
  }
  // Stops the program in order (its values written back).
  void Stop() {
    ASSERT_TRUE(vnk_->Stop()) << Log();
    vnk_.reset();
  }
  void TearDown() override {
    if (vnk_) {
      EXPECT_TRUE(vnk_->Stop()) << Log();
    }
    EXPECT_EQ(Log().find("HandleException"), std::string::npos) << Log();
  }

  // The centre's station interrogation to its termination; the objects it
  // answered, by address.
  std::map<uint32_t, Received_Object> Interrogate() {
    const size_t from = centre_->Received().size();
    EXPECT_TRUE(centre_->Interrogate(7));
    EXPECT_TRUE(centre_->Receive_Until([&] { return Terminated(from); }, 20s)) << centre_->Received_Text() << Log();
    std::map<uint32_t, Received_Object> answered;
    for (size_t i = from; i < centre_->Received().size(); ++i) {
      const Received_Object& o = centre_->Received()[i];
      if (o.Cause == Cause_Interrogated && o.Ioa != 0) answered[o.Ioa] = o;
    }
    return answered;
  }
  bool Terminated(size_t from) const {
    for (size_t i = from; i < centre_->Received().size(); ++i)
      if (centre_->Received()[i].Type == 100 && centre_->Received()[i].Cause == 10) return true;
    return false;
  }
  // Every address the centre got anything at, with the types it got there.
  std::map<uint32_t, std::set<uint8_t>> Types_By_Address() const {
    std::map<uint32_t, std::set<uint8_t>> types;
    for (const Received_Object& o : centre_->Received())
      if (o.Ioa != 0) types[o.Ioa].insert(Base_Type(o.Type));
    return types;
  }

  testing_support::TempDir dir_;
  testing_support::PtyPair pty_;
  uint16_t port_ = 0;
  std::unique_ptr<testing_support::Scripted_Control_Centre> centre_;
  std::unique_ptr<testing_support::Child_Program> vnk_;
};

// The demo site with the demo's station, which answers only once the
// centre's first interrogation has ended: that interrogation already
// carries each point under the type the station's values then bring (a
// double point stayed a single point until the station's first value), not
// topical, and every value after it comes under the same type.
TEST_F(VnkPointTypesTest, TheDemoSitesPointsKeepOneTypeFromTheFirstInterrogationOn) {
  ASSERT_TRUE(pty_.Ok());
  testing_support::Scripted_Iec101_Slave station(pty_.Master_Fd(), testing_support::Slave_Config{});
  // The points of the demo's station (iec101_slave).
  station.Set_Points({{1, 100, 1, 0, {}}, {3, 101, 2, 0, {}}, {9, 200, 0.25, 0, {}}, {13, 201, 50.0, 0, {}},
                      {15, 300, 1000, 0, {}}});
  station.Set_Silent(true);
  station.Start();
  std::ifstream demo(IEC104_SITE_DESCRIPTION, std::ios::binary);
  Configure(std::string(std::istreambuf_iterator<char>(demo), {}));
  Start();

  const auto first = Interrogate();
  const std::map<uint32_t, uint8_t> expected{{100, 1}, {101, 3}, {200, 9}, {201, 13}, {300, 15}};
  for (const auto& [ioa, type] : expected) {
    SCOPED_TRACE(ioa);
    ASSERT_TRUE(first.count(ioa)) << centre_->Received_Text();
    EXPECT_EQ(first.at(ioa).Type, type);
    // Not topical (a counter: invalid, its sequence octet having no NT).
    EXPECT_NE(first.at(ioa).Element.back() & (type == 15 ? 0x80 : 0x40), 0);
  }

  const size_t from = centre_->Received().size();
  station.Set_Silent(false);
  EXPECT_TRUE(centre_->Receive_Until(
      [&] {
        std::set<uint32_t> seen;
        for (size_t i = from; i < centre_->Received().size(); ++i) seen.insert(centre_->Received()[i].Ioa);
        for (const auto& [ioa, type] : expected)
          if (!seen.count(ioa)) return false;
        return true;
      },
      20s))
      << centre_->Received_Text() << Log();
  // The station's normalised 0.25 (8192) as it sent it.
  EXPECT_EQ(centre_->Received_At(200, from).back().Element, (Bytes{0x00, 0x20, 0x00})) << centre_->Received_Text();
  Interrogate();
  for (const auto& [ioa, types] : Types_By_Address())
    EXPECT_EQ(types, (std::set<uint8_t>{expected.at(ioa)})) << "IOA " << ioa << "\n" << centre_->Received_Text();
  station.Stop();
}

// A site whose table types say nothing of the types (AI, BI): the first
// run takes a float, a normalised value and a double point from the
// station and writes them back at its orderly stop; the next run's first
// interrogation, before the station answers, carries each with its own
// type and value, not topical. A normalised value without quality, which
// nothing can mark not topical, is left out of it. (A float once went as
// a normalised value 0.999969 with OV, a normalised 0.625 as 0.624969; the
// value without quality went up as if the station had just sent it.)
TEST_F(VnkPointTypesTest, AfterARestartTheWrittenBackValuesGoUpWithTheirTypes) {
  ASSERT_TRUE(pty_.Ok());
  testing_support::Scripted_Iec101_Slave station(pty_.Master_Fd(), testing_support::Slave_Config{});
  station.Set_Points(
      {{13, 2001, 230.5, 0, {}}, {9, 2002, 0.625, 0, {}}, {3, 1001, 2, 0, {}}, {21, 2003, 0.375, 0, {}}});
  station.Start();
  const auto row = [](int id, const char* type, int address, int ioa) {
    return std::to_string(id) + ";" + type + ";1;" + std::to_string(address) + ";;IEC->IEC;1;" + std::to_string(ioa) +
           ";Point " + std::to_string(id);
  };
  Configure(testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                              {"1;1;101;1;1;1;1;2;;J;IEC 101 station"},
                                              {row(1, "AI", 2001, 201), row(2, "AI", 2002, 202), row(3, "BI", 1001, 101),
                                               row(4, "AI", 2003, 203)}));
  Start();
  // The values are in once the centre's interrogation answers them as
  // topical (the one without quality as the station sent it: 12288).
  const auto has_the_values = [&] {
    const auto answered = Interrogate();
    for (const uint32_t ioa : {201u, 202u, 101u})
      if (!answered.count(ioa) || (answered.at(ioa).Element.back() & 0x40) != 0) return false;
    return answered.count(203) && answered.at(203).Type == 21 && answered.at(203).Element == Bytes{0x00, 0x30};
  };
  bool in = false;
  for (int look = 0; look < 40 && !in; ++look) {
    in = has_the_values();
    if (!in) centre_->Receive_For(500ms);
  }
  ASSERT_TRUE(in) << centre_->Received_Text() << Log();
  Stop();

  station.Set_Silent(true);
  Start();
  const auto first = Interrogate();
  const std::map<uint32_t, std::pair<uint8_t, Bytes>> expected{
      {201, {13, {0x00, 0x80, 0x66, 0x43, 0x40}}},  // 230.5, NT
      {202, {9, {0x00, 0x50, 0x40}}},               // 20480, NT
      {101, {3, {0x42}}}};                          // ON, NT
  for (const auto& [ioa, sent] : expected) {
    SCOPED_TRACE(ioa);
    ASSERT_TRUE(first.count(ioa)) << centre_->Received_Text() << Log();
    EXPECT_EQ(first.at(ioa).Type, sent.first);
    EXPECT_EQ(first.at(ioa).Element, sent.second);
  }
  EXPECT_FALSE(first.count(203)) << "a value without quality before its station's first value\n"
                                 << centre_->Received_Text();
  station.Stop();
}

// An object whose YT_OBJ has a digit too many for the centre's 3 octets
// (16777327, meant 804) would reach the centre cut to them, at 111: the
// address of the station's breaker, under another type. The load names
// it and the centre never gets it: address 111 carries the breaker alone,
// in one type, in the interrogation and after it.
TEST_F(VnkPointTypesTest, AnAddressBeyondItsOctetsReachesNoCentreAtAnotherPointsAddress) {
  ASSERT_TRUE(pty_.Ok());
  testing_support::Scripted_Iec101_Slave station(pty_.Master_Fd(), testing_support::Slave_Config{});
  station.Set_Points({{3, 1001, 2, 0, {}}, {13, 2001, 4567, 0, {}}});
  station.Start();
  const auto row = [](int id, const char* type, int address, const char* yt_obj) {
    return std::to_string(id) + ";" + type + ";1;" + std::to_string(address) + ";;IEC->IEC;1;" + yt_obj + ";Point " +
           std::to_string(id);
  };
  Configure(testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                              {"1;1;101;1;1;1;1;2;;J;IEC 101 station"},
                                              {row(1, "BI_DBL", 1001, "111"), row(2, "AI", 2001, "16777327")}));
  Start();
  const auto breaker_in = [&] {
    const auto answered = Interrogate();
    return answered.count(111) && (answered.at(111).Element.back() & 0x40) == 0;
  };
  bool in = false;
  for (int look = 0; look < 40 && !in; ++look) {
    in = breaker_in();
    if (!in) centre_->Receive_For(500ms);
  }
  ASSERT_TRUE(in) << centre_->Received_Text() << Log();
  // The station's float is in the concentrator too: a change of it would
  // go up now, were it passed on.
  station.Change_Point(2001, 4568);
  centre_->Receive_For(2s);
  Interrogate();
  EXPECT_EQ(Types_By_Address(), (std::map<uint32_t, std::set<uint8_t>>{{111, {3}}})) << centre_->Received_Text();
  EXPECT_NE(Log().find("table Objektid row 2 (MOOTMISE_ID 2) column YT_OBJ: 16777327 does not fit the 3 octets of "
                       "information object address of upper channel 1 (0 to 16777215; it would reach its control "
                       "centre as 111): upper channel 1 does not pass the object on"),
            std::string::npos)
      << Log();
  station.Stop();
}

// The kinds of element the common path left out, through the real
// program and across an orderly restart: a bitstring with its CP56 tag
// kept whole on a BI object and one bit of it on a BI_BIT_S object, a step
// position in transition, a count of 2^31 (KOHTI 10), a protection
// event whose elapsed time is invalid (EI). Each goes up as the station
// sent it, under one type per address, and after the restart as written
// back, not topical. (The bitstring went up as a single point and then as
// a double point, the transient bit moved into a quality bit, the count
// went up as 0xD40BE400, the protection event with EI never went up.)
TEST_F(VnkPointTypesTest, BitstringsStepPositionsAndBigCountsGoUpAsTheStationSentThem) {
  ASSERT_TRUE(pty_.Ok());
  testing_support::Scripted_Iec101_Slave station(pty_.Master_Fd(), testing_support::Slave_Config{});
  testing_support::Slave_Point bits{33, 700, 0xDEADBEEF, 0, {0x10, 0x27, 10, 10, 5, 3, 24}};
  testing_support::Slave_Point step{5, 701, 5, 0, {}};
  step.Transient = true;
  const testing_support::Slave_Point count{15, 702, 2147483648.0, 0x03, {}};
  testing_support::Slave_Point trip{38, 703, 2, 0x08, {0x10, 0x27, 10, 10, 5, 3, 24}};
  trip.Elapsed_Ms = 0x1234;
  station.Set_Points({bits, step, count, trip});
  station.Start();
  // `more`: the columns after NIMI (MIN_MAST_V, MAX_MAST_V, YT_KONTR_2 to
  // 5, VAARTUS, MUUTUSI, NULLIMISE_AEG, TUNNUSED, LOKS, YHIK, KOHTI).
  const auto row = [](int id, const char* type, int address, const char* qualifier, int ioa, const char* more) {
    return std::to_string(id) + ";" + type + ";1;" + std::to_string(address) + ";" + qualifier + ";IEC->IEC;1;" +
           std::to_string(ioa) + ";Point " + std::to_string(id) + more;
  };
  // The table types each point for its control centre: the bitstring by
  // its written-back type (256 x 7), the step position in TUNNUSED
  // (65536 x 5), the count as II, the bit by BI_BIT_S.
  Configure(testing_support::Site_Description(
      {"1;iec;1;;J;9600;IEC 101 station"}, {"1;1;101;1;1;1;1;2;;J;IEC 101 station"},
      {row(1, "BI", 700, "", 300, ";;;;;;;1792"), row(2, "BI_BIT_S", 700, "0", 301, ""),
       row(3, "AI", 701, "", 302, ";;;;;;;;;;327680"), row(4, "II", 702, "", 303, ";;;;;;;;;;;;;10"),
       row(5, "BI", 703, "", 304, ";;;;;;;9728")}));
  Start();
  const std::map<uint32_t, std::pair<uint8_t, Bytes>> as_sent{
      {300, {7, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}}},
      {301, {1, {0x01}}},
      {302, {5, {0x85, 0x00}}},
      {303, {15, {0x00, 0x00, 0x00, 0x80, 0x03}}}};
  const auto has_the_values = [&] {
    const auto answered = Interrogate();
    for (const auto& [ioa, sent] : as_sent)
      if (!answered.count(ioa) || answered.at(ioa).Type != sent.first || answered.at(ioa).Element != sent.second)
        return false;
    return true;
  };
  bool in = false;
  for (int look = 0; look < 40 && !in; ++look) {
    in = has_the_values();
    if (!in) centre_->Receive_For(500ms);
  }
  ASSERT_TRUE(in) << centre_->Received_Text() << Log();
  // The protection event goes up as it happens, its EI as the station set
  // it (it answers no interrogation): the station's answer to the
  // concentrator's interrogation, then its change.
  station.Change_Point(703, 1, 0x08);
  const auto tripped = [&] {
    const auto got = centre_->Received_At(304);
    return !got.empty() && got.back().Element == Bytes{0x09, 0x34, 0x12};
  };
  EXPECT_TRUE(centre_->Receive_Until(tripped, 20s)) << centre_->Received_Text() << Log();
  for (const Received_Object& o : centre_->Received_At(304)) {
    EXPECT_EQ(o.Type, 38);
    EXPECT_EQ(o.Cause, 3);
    ASSERT_EQ(o.Element.size(), 3u);
    EXPECT_EQ(o.Element[0] & 0xFC, 0x08) << "EI as the station set it";
  }
  // One element per address, whatever the cause.
  const auto element_of = [](uint8_t type) -> uint8_t {
    switch (type) {
      case 2: case 30: return 1;
      case 6: case 32: return 5;
      case 8: case 33: return 7;
      case 16: case 37: return 15;
      default: return type;
    }
  };
  for (const Received_Object& o : centre_->Received()) {
    if (as_sent.count(o.Ioa)) {
      EXPECT_EQ(element_of(o.Type), as_sent.at(o.Ioa).first) << "IOA " << o.Ioa;
    }
  }
  Stop();

  station.Set_Silent(true);
  Start();
  const auto first = Interrogate();
  const std::map<uint32_t, std::pair<uint8_t, Bytes>> restored{
      {300, {7, {0xDE, 0xAD, 0xBE, 0xEF, 0x40}}},
      {301, {1, {0x41}}},
      {302, {5, {0x05, 0x40}}},
      // The count invalid until the station reports again, its sequence
      // number kept for the station's repeat of that reading.
      {303, {15, {0x00, 0x00, 0x00, 0x80, 0x83}}}};
  for (const auto& [ioa, sent] : restored) {
    SCOPED_TRACE(ioa);
    ASSERT_TRUE(first.count(ioa)) << centre_->Received_Text() << Log();
    EXPECT_EQ(first.at(ioa).Type, sent.first);
    EXPECT_EQ(first.at(ioa).Element, sent.second);
  }
  station.Stop();
}

// Points of a station that the table types no way (plain BI), fed with a
// single point, a double point, a bitstring, packed single points and a
// protection event: every value goes up, and as each point's first value
// comes the log names it once with the change of its row that types it so
// (none for the protection event, which answers no interrogation). The
// site made again as the lines say, the next start's first interrogation
// carries each point in its type, not topical, before the station has
// answered, and every change of the station goes up as before. (The load
// once advised TUUP BI_SGL or BI_DBL for all of them; followed, the
// packed single points and the protection event lost every value.)
TEST_F(VnkPointTypesTest, AnUntypedPointsFixFromItsFirstValueKeepsEveryValue) {
  ASSERT_TRUE(pty_.Ok());
  testing_support::Scripted_Iec101_Slave station(pty_.Master_Fd(), testing_support::Slave_Config{});
  const std::array<uint8_t, 7> time{0x10, 0x27, 10, 10, 5, 3, 24};
  testing_support::Slave_Point trip{38, 405, 1, 0, time};
  trip.Elapsed_Ms = 100;
  station.Set_Points({{1, 401, 0, 0, {}}, {3, 402, 1, 0, {}}, {7, 403, 0x11, 0, {}}, {20, 404, 0x00010001, 0, {}},
                      trip});
  station.Start();
  // The object of station address 400 + k at upper address 500 + k; `more`
  // the columns after NIMI (MIN_MAST_V, MAX_MAST_V, YT_KONTR_2 to 5,
  // VAARTUS).
  const auto site = [&](const std::map<int, std::pair<std::string, std::string>>& typed) {
    std::vector<std::string> rows;
    for (int k = 1; k <= 5; ++k) {
      const auto fix = typed.find(k);
      const std::string tuup = fix == typed.end() ? "BI" : fix->second.first;
      const std::string vaartus = fix == typed.end() ? "" : fix->second.second;
      rows.push_back(std::to_string(k) + ";" + tuup + ";1;" + std::to_string(400 + k) + ";;IEC->IEC;1;" +
                     std::to_string(500 + k) + ";Point " + std::to_string(k) + ";;;;;;;" + vaartus);
    }
    Configure(testing_support::Site_Description({"1;iec;1;;J;9600;IEC 101 station"},
                                                {"1;1;101;1;1;1;1;2;;J;IEC 101 station"}, rows));
  };
  // Two changes of each point after the first values; what the centre got
  // of each address since `from`, spontaneous.
  const auto changes_arrive = [&](size_t from) {
    const std::map<uint32_t, std::pair<double, double>> changes{
        {401, {1, 0}}, {402, {2, 1}}, {403, {0x22, 0x33}}, {404, {0x00020002, 0x00030003}}, {405, {2, 1}}};
    for (const auto& [ioa, values] : changes) {
      station.Change_Point(ioa, values.first);
      station.Change_Point(ioa, values.second);
    }
    const auto spontaneous = [&](uint32_t ioa) {
      size_t n = 0;
      for (const Received_Object& o : centre_->Received_At(ioa, from)) n += o.Cause == 3 ? 1 : 0;
      return n;
    };
    EXPECT_TRUE(centre_->Receive_Until(
        [&] {
          for (uint32_t ioa = 501; ioa <= 505; ++ioa)
            if (spontaneous(ioa) < 2) return false;
          return true;
        },
        20s))
        << centre_->Received_Text() << Log();
  };

  site({});
  Start();
  const std::string head = ": TUUP BI of controller 1 had no type for its control centre before its device's "
                           "first value";
  const auto lines_in = [&] {
    const std::string log = Log();
    for (int k = 1; k <= 4; ++k)
      if (log.find("(MOOTMISE_ID " + std::to_string(k) + ")" + head) == std::string::npos) return false;
    return true;
  };
  bool said = false;
  for (int look = 0; look < 40 && !said; ++look) {
    said = lines_in();
    if (!said) centre_->Receive_For(500ms);
  }
  ASSERT_TRUE(said) << Log();
  changes_arrive(centre_->Received().size());
  const std::string log = Log();
  // Each line once, with its fix; none for the protection event.
  std::map<int, std::pair<std::string, std::string>> typed;
  for (int k = 1; k <= 4; ++k) {
    const std::string lead = "(MOOTMISE_ID " + std::to_string(k) + ")" + head;
    const size_t at = log.find(lead);
    EXPECT_EQ(log.find(lead, at + 1), std::string::npos) << "said once";
    const std::string line = log.substr(at, log.find('\r', at) - at);
    const auto after = [&](const std::string& word) {
      const size_t w = line.find(word);
      if (w == std::string::npos) return std::string();
      return line.substr(w + word.size(), line.find_first_of(" ;", w + word.size()) - w - word.size());
    };
    const std::string tuup = after("give TUUP ");
    typed[k] = {tuup.empty() ? "BI" : tuup, after("give VAARTUS ")};
  }
  EXPECT_EQ(log.find("(MOOTMISE_ID 5)" + head), std::string::npos) << log;
  const std::map<int, std::pair<std::string, std::string>> expected{
      {1, {"BI_SGL", ""}}, {2, {"BI_DBL", ""}}, {3, {"BI", "1792"}}, {4, {"BI", "5120"}}};
  EXPECT_EQ(typed, expected) << log;
  Stop();

  // The site as the lines say, the station silent at the start.
  site(typed);
  station.Set_Silent(true);
  const size_t log_before = Log().size();
  Start();
  const auto first = Interrogate();
  const std::map<uint32_t, uint8_t> interrogated{{501, 1}, {502, 3}, {503, 7}, {504, 20}};
  for (const auto& [ioa, type] : interrogated) {
    SCOPED_TRACE(ioa);
    ASSERT_TRUE(first.count(ioa)) << centre_->Received_Text() << Log();
    EXPECT_EQ(first.at(ioa).Type, type);
    EXPECT_NE(first.at(ioa).Element.back() & 0x40, 0) << "not topical";
  }
  EXPECT_FALSE(first.count(505)) << "a protection event answers no interrogation";
  const size_t from = centre_->Received().size();
  station.Set_Silent(false);
  changes_arrive(from);
  const std::string since = Log().substr(log_before);
  EXPECT_EQ(since.find("not stored"), std::string::npos) << since;
  EXPECT_EQ(since.find(head), std::string::npos) << since;
  station.Stop();
}

}  // namespace
