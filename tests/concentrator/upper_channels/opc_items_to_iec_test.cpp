// An OPC server's items as a control centre gets them: a site's tables
// loaded as the program loads them, the OPC master against a scripted
// server (the fake data access client) storing through the real store, and
// an IEC 104 server passing the objects on. An OPC item fills only BI and
// AI objects, and its kind and the object's unit decide its type: what the
// program advises for an object its configuration does not type names
// those, and the test follows each piece of advice and gets every value.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "concentrator/config/config_tables.h"
#include "concentrator/field_protocols/opc_acq.h"
#include "concentrator/settings/settings_fixture.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "support/config_tables_fixture.h"
#include "support/no_status_marks.h"
#include "tools/make_config/config_description.h"

namespace conc::opc_items {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Row;
using testing_support::Table_Section;

constexpr uint32_t Item_Ioa = 301;
constexpr const char* Item = "Plant.Q1";

// What the control centre gets of the item's object: type, cause, element.
struct Got {
  uint8_t Type;
  uint8_t Cause;
  Bytes Element;
};

class OpcItemsToIec : public SettingsFolderTest {
 protected:
  void SetUp() override {
    SettingsFolderTest::SetUp();
    platform::Install_Clock(&clock_);
    Refresh_Local_Time();
    std::filesystem::create_directories(dir_.path() / "Svx_Gateway_config");
  }
  void TearDown() override {
    opc_.reset();
    platform::Install_Clock(nullptr);
    Reset_Process_Image();
    SettingsFolderTest::TearDown();
  }

  // The site: the OPC server on channel 1 (controller 1, group rate 200
  // ms), its item's object at upper address 301 of the IEC 104 server.
  // What the load said on stderr.
  std::string Load_Site(const Row& object) {
    const std::vector<Row> ylem{{{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PROT_VER", "104"},
                                 {"ASDU_AADR", "7"}, {"ASDU_AADR_PIKKUS", "2"}, {"INF_OBJ_AADR_PIKKUS", "3"},
                                 {"TOOS_J_E", "J"}, {"KOMMENTAAR", "192.168.1.100"}}};
    const std::vector<Row> kanal{{{"KANAL", "1"}, {"PROTOKOLL", "opc"}, {"KOMMENTAAR", "Test.Server.1"},
                                  {"TOOS_J_E", "J"}}};
    const std::vector<Row> kontr{{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "200"}, {"TOOS_J_E", "J"}}};
    // A unit of five characters, as the program's tables hold it ("sp-dp").
    std::string objektid_columns = testing_support::Objektid_Columns;
    objektid_columns.replace(objektid_columns.find("YHIK:alpha4"), 11, "YHIK:alpha5");
    const std::string text = Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, ylem) +
                             Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
                             Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
                             Table_Section("Objektid", objektid_columns.c_str(), {object});
    std::string error;
    EXPECT_TRUE(tools::Write_Configuration(text, dir_.path() / "Svx_Gateway_config", &error)) << error;
    opc_.reset();
    ::testing::internal::CaptureStderr();
    const bool loaded = Load_Configuration_Tables();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded) << said;
    Upper_Channels[1].Init_Done = 1;
    // The OPC master on the scripted server, its group and item set up.
    auto client = std::make_shared<std::unique_ptr<platform::Fake_Opc_Da_Client>>(
        std::make_unique<platform::Fake_Opc_Da_Client>());
    server_ = client->get();
    Opc_Acq_Services s;
    s.Marks = &marks_;
    s.Make_Client = [client]() -> std::unique_ptr<platform::Opc_Da_Client> { return std::move(*client); };
    opc_ = std::make_unique<comm_OPC_acq>(1, s);
    EXPECT_TRUE(opc_->Set_Up());
    opc_->Pump_Round();
    return said;
  }
  // The server's data change of the item.
  void Change(platform::Opc_Value value) {
    platform::Opc_Notification n;
    n.What = platform::Opc_Notification::Kind::Data_Change;
    n.Group = "Group_1";
    n.Items.push_back({server_->Cookie_Of(Item), value, 0xC0, {2024, 3, 5, 2, 10, 20, 30, 456}});
    server_->pending.push_back(n);
    opc_->Pump_Round();
  }
  // What the IEC 104 server sends of the item's object until it has
  // nothing more.
  static std::vector<Got> Sent(IecUpperSession& s) {
    std::vector<Got> got;
    constexpr size_t Head = 6;  // type, VSQ, cause (2), common address (2)
    for (int asdus = 0; asdus < 32 && s.Build_Event_Response(); ++asdus) {
      const auto a = s.Asdu();
      const size_t count = a.size() >= 2 ? a[1] & 0x7F : 0;
      if (count != 0 && a.size() > Head) {
        const size_t each = (a.size() - Head) / count;
        for (size_t i = 0; i < count; ++i) {
          const auto at = a.begin() + static_cast<std::ptrdiff_t>(Head + i * each);
          if ((at[0] | (at[1] << 8) | (at[2] << 16)) != static_cast<int>(Item_Ioa)) continue;
          got.push_back({a[0], static_cast<uint8_t>(a[2] & 0x3F), Bytes(at + 3, at + static_cast<std::ptrdiff_t>(each))});
        }
      }
      s.Clear_Answer();
    }
    return got;
  }
  static std::vector<Got> Interrogated(IecUpperSession& s) {
    EXPECT_TRUE(s.Handle_Asdu(Bytes{100, 1, 6, 0, 7, 0, 0, 0, 0, 20}));
    return Sent(s);
  }
  // Two data changes of the item, and what the control centre got of them.
  std::vector<Got> Two_Changes(IecUpperSession& s, const platform::Opc_Value& a, const platform::Opc_Value& b) {
    std::vector<Got> got;
    for (const platform::Opc_Value* v : {&a, &b}) {
      Change(*v);
      for (const Got& g : Sent(s)) got.push_back(g);
    }
    return got;
  }
  std::string Log() { return dir_.Read("cs_log.txt"); }

  platform::FakeClock clock_{{2024, 3, 5, 2, 10, 20, 30, 0}};
  testing_support::No_Status_Marks marks_;
  platform::Fake_Opc_Da_Client* server_ = nullptr;
  std::unique_ptr<comm_OPC_acq> opc_;
};

Row Item_Object(const char* type, const char* unit) {
  return {{"MOOTMISE_ID", "1"}, {"TUUP", type},      {"AT_KONTR", "1"},          {"KONV_TUUP", "IEC->IEC"},
          {"YT_KONTR_1", "1"},  {"YT_OBJ", "301"},   {"NIMI", Item},             {"YHIK", unit}};
}

// The row changed as the advice says: "give VAARTUS N" or "give TUNNUSED N".
Row Followed(Row row, const std::string& advice, const char* column) {
  const std::string lead = std::string("give ") + column + " ";
  const size_t at = advice.find(lead);
  EXPECT_NE(at, std::string::npos) << advice;
  if (at == std::string::npos) return row;
  const size_t from = at + lead.size();
  row[column] = advice.substr(from, advice.find(' ', from) - from);
  return row;
}

// A BI object's item: its kind and the object's unit make it a single or a
// double point, which its first value shows; the log names the object
// then with the VAARTUS that types it so (an OPC item fills no BI_SGL or
// BI_DBL), and followed, the point is in the first interrogation after a
// start, not topical, and both changes go up. A whole number of another
// unit is kept as a number that goes to no control centre: nothing to say.
struct Binary_Item_Case {
  const char* Name;
  const char* Unit;
  platform::Opc_Value First;
  platform::Opc_Value Second;
  const char* Advice;  // the end of the line; empty: none
  uint8_t Type;        // the interrogation's
};
void PrintTo(const Binary_Item_Case& c, std::ostream* os) { *os << c.Name; }

class OpcBinaryItems : public OpcItemsToIec, public ::testing::WithParamInterface<Binary_Item_Case> {};

TEST_P(OpcBinaryItems, AreNamedAtTheirFirstValueWithAVaartusThatKeepsEveryValue) {
  const Binary_Item_Case& c = GetParam();
  EXPECT_EQ(Load_Site(Item_Object("BI", c.Unit)), "") << "the load cannot know the item's kind";
  {
    IecUpperSession session(1, Upper_Transport::Tcp_104);
    EXPECT_TRUE(Interrogated(session).empty());
    EXPECT_EQ(Two_Changes(session, c.First, c.Second).size(), *c.Advice == 0 ? 0u : 2u);
  }
  const std::string log = Log();
  const size_t at = log.find("table Objektid row 1 (MOOTMISE_ID 1): TUUP BI of controller 1 had no type");
  if (*c.Advice == 0) {
    EXPECT_EQ(at, std::string::npos) << log;
    return;
  }
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\r', at) - at);
  EXPECT_TRUE(line.ends_with(c.Advice)) << line;

  EXPECT_EQ(Load_Site(Followed(Item_Object("BI", c.Unit), line, "VAARTUS")), "");
  IecUpperSession session(1, Upper_Transport::Tcp_104);
  const auto first = Interrogated(session);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Type, c.Type);
  EXPECT_NE(first[0].Element.at(0) & 0x40, 0) << "not topical before the item's first value";
  const auto got = Two_Changes(session, c.First, c.Second);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].Element, got[1].Element);
  EXPECT_EQ(Log().find("had no type", at + line.size()), std::string::npos) << Log();
  EXPECT_EQ(Log().find("not stored"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpcBinaryItems,
    ::testing::Values(
        Binary_Item_Case{"boolean", "", true, false, "keep TUUP BI and give VAARTUS 257 (256 x type 1, single point, OFF)",
                         1},
        Binary_Item_Case{"whole_number_of_unit_sp_dp", "sp-dp", int32_t{1}, int32_t{0},
                         "keep TUUP BI and give VAARTUS 769 (256 x type 3, double point, OFF)", 3},
        Binary_Item_Case{"whole_number_of_unit_wt_op", "wt_op", int32_t{4}, int32_t{1},
                         "keep TUUP BI and give VAARTUS 769 (256 x type 3, double point, OFF)", 3},
        Binary_Item_Case{"whole_number_of_another_unit", "", int32_t{4}, int32_t{1}, "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// An AI object's item: the load names it with the TUNNUSED of each kind of
// item; given the one of its item, the value is in the first interrogation
// after a start, not topical, and both changes go up in that type.
struct Measured_Item_Case {
  const char* Name;
  const char* Unit;
  platform::Opc_Value First;
  platform::Opc_Value Second;
  const char* Tunnused;  // of the item's kind, as the load's line names it
  uint8_t Type;
};
void PrintTo(const Measured_Item_Case& c, std::ostream* os) { *os << c.Name; }

class OpcMeasuredItems : public OpcItemsToIec, public ::testing::WithParamInterface<Measured_Item_Case> {};

TEST_P(OpcMeasuredItems, AreNamedAtLoadWithTheTunnusedOfEachKindOfItem) {
  const Measured_Item_Case& c = GetParam();
  Row object = Item_Object("AI", c.Unit);
  object["MAX_MAST_V"] = "100";
  const std::string said = Load_Site(object);
  const std::string line =
      "table Objektid row 1 (MOOTMISE_ID 1): TUUP AI of controller 1 has no type for its control centre before its "
      "device's first value, and is left out of the interrogation until then; give TUNNUSED 589824 (65536 x type 9) "
      "for an item of whole numbers or of YHIK norm, or 851968 (65536 x type 13) for any other";
  EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;

  object["TUNNUSED"] = c.Tunnused;
  EXPECT_EQ(Load_Site(object), "");
  IecUpperSession session(1, Upper_Transport::Tcp_104);
  const auto first = Interrogated(session);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Type, c.Type);
  EXPECT_NE(first[0].Element.back() & 0x40, 0) << "not topical before the item's first value";
  const auto got = Two_Changes(session, c.First, c.Second);
  ASSERT_EQ(got.size(), 2u);
  for (const Got& g : got) EXPECT_EQ(g.Type, c.Type);
  EXPECT_NE(got[0].Element, got[1].Element);
  EXPECT_EQ(Log().find("its device sends type"), std::string::npos) << "no other type: " << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpcMeasuredItems,
    ::testing::Values(Measured_Item_Case{"whole_number", "", int32_t{0}, int32_t{1}, "589824", 9},
                      Measured_Item_Case{"double_of_unit_norm", "norm", 25.0, 50.0, "589824", 9},
                      Measured_Item_Case{"float", "", 230.5f, 231.5f, "851968", 13}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc::opc_items
