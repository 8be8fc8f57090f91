#include "concentrator/channels/image_status_marks.h"

#include <gtest/gtest.h>

#include "concentrator/image/upper_server_fixture.h"

namespace conc {
namespace {

struct Mark_Case {
  const char* Name;
  TObjectType Type;
  bool Valid;
  char Letter;  // 0: nothing sent
};

void PrintTo(const Mark_Case& c, std::ostream* os) { *os << c.Name; }

class ObjectMarks : public UpperServerImageTest, public ::testing::WithParamInterface<Mark_Case> {};

// A failed controller's objects keep their value; their quality becomes
// not topical and the status says the controller failed (low bits 2), and
// the server hears it with the value as it stands. A valid object's change
// of quality takes a new slot that goes into the event ring, so the IEC
// upper channels send it; an object without a value yet is marked in its
// slot. The recovery takes both back. Other status and quality bits stay.
TEST_P(ObjectMarks, FailedAndRestoredKeepTheValueAndTellTheServerAndTheRing) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  const Mark_Case& c = GetParam();
  TObjectRec o = Object(7, c.Type, TRoutingCode::Cor_To_Iec, 1);
  o.Source_Controller = 3;
  o.Valid = c.Valid ? 1 : 0;
  o.Values[1] = 2;
  o.Slot_Quality[1] = 0x01;
  o.Status = 0x0025;
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  const uint8_t failed_slot = c.Valid ? 2 : 1;
  const uint8_t restored_slot = c.Valid ? 3 : 1;
  Mark_Controller_Objects(Validity_Mark::Failed, 3, {TRoutingCode::Cor_To_Svx, TRoutingCode::Cor_To_Iec});
  EXPECT_EQ(Object_At(n).Slot, failed_slot);
  EXPECT_EQ(Object_At(n).Slot_Quality[failed_slot], 0x41);
  EXPECT_DOUBLE_EQ(Object_At(n).Values[failed_slot], 2);
  EXPECT_EQ(Object_At(n).Status, 0x0026);
  EXPECT_EQ(Object_At(n).Changed, 1);
  const auto value = c.Letter == 'A' ? Float_Octets(2) : Integer_Octets(2);
  const size_t length = c.Letter == 'A' ? 24 : 22;
  if (c.Letter != 0) {
    EXPECT_EQ(upper->Read(length), Value_Frame(c.Letter, 7, value, 0x8026, 0x40, Local_Time_Octets));
  }
  Mark_Controller_Objects(Validity_Mark::Restored, 3, {TRoutingCode::Cor_To_Svx, TRoutingCode::Cor_To_Iec});
  EXPECT_EQ(Object_At(n).Slot, restored_slot);
  EXPECT_EQ(Object_At(n).Slot_Quality[restored_slot], 0x01);
  EXPECT_EQ(Object_At(n).Status, 0x0024);
  if (c.Letter != 0) {
    EXPECT_EQ(upper->Read(length), Value_Frame(c.Letter, 7, value, 0x0024, 0x40, Local_Time_Octets));
  }
  EXPECT_TRUE(upper->Read(1, 50).empty());
  EXPECT_EQ(Object_Event_Write_Index - ring_before, c.Valid ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ObjectMarks,
    ::testing::Values(Mark_Case{"AI", TObjectType::AI, true, 'A'}, Mark_Case{"II", TObjectType::II, true, 'A'},
                      Mark_Case{"BI", TObjectType::BI, true, 'D'}, Mark_Case{"BI_F", TObjectType::BI_F, true, 'D'},
                      Mark_Case{"BI_NGI", TObjectType::BI_NGI, true, 'D'},
                      Mark_Case{"BO_S_SE", TObjectType::BO_S_SE, true, 0},
                      Mark_Case{"AI_without_a_value_yet", TObjectType::AI, false, 'A'},
                      Mark_Case{"BI_without_a_value_yet", TObjectType::BI, false, 'D'}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UpperServerImageTest, OnlyTheControllersObjectsOfTheAskingProtocolAreMarked) {
  auto add = [this](int32_t id, TRoutingCode routing, int16_t controller) {
    TObjectRec o = Object(id, TObjectType::AI, routing);
    o.Source_Controller = controller;
    return Add_Object(o);
  };
  const int32_t own = add(1, TRoutingCode::Cor_To_Svx, 3);
  const int32_t other_protocol = add(2, TRoutingCode::Iec_To_Iec, 3);
  const int32_t other_controller = add(3, TRoutingCode::Cor_To_Iec, 4);
  Mark_Controller_Objects(Validity_Mark::Failed, 3, {TRoutingCode::Cor_To_Svx, TRoutingCode::Cor_To_Iec});
  EXPECT_EQ(Object_At(own).Status, 2);
  EXPECT_EQ(Object_At(other_protocol).Status, 0);
  EXPECT_EQ(Object_At(other_controller).Status, 0);
  EXPECT_EQ(Object_At(other_controller).Slot_Quality[1], 0);
}

// The words that name a station in the log lines of its loss and return:
// its controller and channel by number, each with its row's comment where
// there is one; the comment that only switches the frame trace on names
// nothing.
struct Station_Name_Case {
  const char* Name;
  const char* Channel_Comment;
  const char* Controller_Comment;
  const char* Text;
};

void PrintTo(const Station_Name_Case& c, std::ostream* os) { *os << c.Name; }

class StationNames : public ::testing::TestWithParam<Station_Name_Case> {};

TEST_P(StationNames, NameTheControllerAndItsChannel) {
  TChannelRec ch;
  ch.Number = 4;
  ch.Comment = GetParam().Channel_Comment;
  TControllerRec c;
  c.Number = 12;
  c.Comment = GetParam().Controller_Comment;
  EXPECT_EQ(Station_Name(ch, c), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Comments, StationNames,
    ::testing::Values(Station_Name_Case{"both", "Substation A", "Feeder 5", "controller 12 (Feeder 5) of channel 4 (Substation A)"},
                      Station_Name_Case{"none", "", "", "controller 12 of channel 4"},
                      Station_Name_Case{"trace_switch", "Substation A", "LLL", "controller 12 of channel 4 (Substation A)"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
