#include "concentrator/channels/controller_object_renewal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/upper_server_fixture.h"
#include "concentrator/image/value_store.h"

namespace conc {
namespace {

constexpr int16_t Controller = 3;

// The lower channel of `protocol` whose controller feeds the objects: its
// protocol says how the store marks them.
TChannelRec& Feeding_Channel(TChannelProtocol protocol) {
  TChannelRec& channel = Channels[2];
  channel.Protocol = protocol;
  channel.Controllers[1].Number = Controller;
  channel.Controllers[1].In_Use = 1;
  return channel;
}

// One object of a failed controller renewed by the IEC master's rules and
// by the meter readout's: which objects, which slot type, time, scaling
// and ring entry each gives the repeated value.
struct Renewal_Case {
  const char* Name;
  const Renewal_Rules* Rules;
  TObjectType Type;
  TRoutingCode Routing;
  uint8_t Slot_Type;
  double Value;
  uint8_t Decimals;
  uint8_t Decimal_Shift;
  TChannelProtocol Protocol;
  bool Phone;  // the channel reaches its stations by telephone (and gsm_without_not_topicals is on)
  // expected
  bool Renewed;
  uint8_t New_Type;
  std::optional<float> Sent;  // the value of the 'A' frame, none: nothing sent
  bool Queued;                // an entry in the object event ring
  bool Old_Time_Kept;         // the new slot repeats the old slot's time tag
};

void PrintTo(const Renewal_Case& c, std::ostream* os) { *os << c.Name; }

class Renewal : public UpperServerImageTest, public ::testing::WithParamInterface<Renewal_Case> {};

TEST_P(Renewal, FollowsTheRulesOfItsThreadClass) {
  const Renewal_Case& c = GetParam();
  Connect_Upper_Server();
  Settings.gsm_without_not_topicals = c.Phone ? 1 : 0;
  Add_Iec_Channel(1);
  TObjectRec o = Object(7, c.Type, c.Routing, 1);
  o.Source_Controller = Controller;
  o.Valid = 1;
  o.Values[1] = c.Value;
  o.Slot_Type[1] = c.Slot_Type;
  o.Decimals = c.Decimals;
  o.Decimal_Shift = c.Decimal_Shift;
  o.Scale_Max = 1000;
  o.Times[1] = {1000, 5, 6, 1, 1, 20, Time_Source_Device};
  const int32_t n = Add_Object(o);
  TChannelRec& channel = Feeding_Channel(c.Protocol);
  if (c.Phone) channel.Phone = "5551234";
  const int32_t ring_before = Object_Event_Write_Index;

  Renew_Controller_Objects(Renew_Not_Topical, channel, Controller, *c.Rules);

  const TObjectRec& r = Object_At(n);
  if (!c.Renewed) {
    EXPECT_EQ(r.Slot, 1);
    EXPECT_TRUE(upper->Read(1, 50).empty());
    return;
  }
  ASSERT_EQ(r.Slot, 2);
  EXPECT_EQ(r.Slot_Cause[2], 3) << "a change of quality goes up as a spontaneous change";
  EXPECT_EQ(r.Slot_Type[2], c.New_Type);
  EXPECT_EQ(r.Slot_Quality[2], Quality_Not_Topical);
  EXPECT_DOUBLE_EQ(r.Values[2], c.Value);
  if (c.Old_Time_Kept) {
    EXPECT_EQ(r.Times[2].Source, Time_Source_Device);
    EXPECT_EQ(r.Times[2].Hour, 6);
  } else {
    EXPECT_EQ(r.Times[2].Source, Time_Source_Local);
    EXPECT_EQ(r.Times[2].Hour, 10);
  }
  EXPECT_EQ(Object_Event_Write_Index != ring_before, c.Queued);
  if (c.Sent) {
    EXPECT_EQ(upper->Read(24), Value_Frame('A', 7, Float_Octets(*c.Sent), 0x8002, 0x40, Local_Time_Octets));
  }
  EXPECT_TRUE(upper->Read(1, 50).empty());
}

// NT, IV for an integrated total (0x40 of its sequence octet is CA).
uint16_t Failure_Bit_Of(uint8_t slot_type) { return slot_type == 15 ? Quality_Invalid : Quality_Not_Topical; }

constexpr auto Meter = TChannelProtocol::Meter_62056_21;
constexpr auto Iec = TChannelProtocol::Iec;
constexpr auto AI = TObjectType::AI;
constexpr auto BO = TObjectType::BO_S_SE;

INSTANTIATE_TEST_SUITE_P(
    , Renewal,
    ::testing::Values(
        // IEC: only objects fed by IEC; the meter renews its own whatever their routing.
        Renewal_Case{"iec_skips_other_routings", &Iec_Renewal, AI, TRoutingCode::Internal, 13, 5, 0, 0, Iec, false,
                     false, 0, std::nullopt, false, false},
        Renewal_Case{"meter_renews_every_routing", &Meter_Renewal, AI, TRoutingCode::Internal, 13, 5, 0, 0, Meter,
                     false, true, 13, 5.0f, true, false},
        // An object routed to the Sarvo side never goes into the IEC event
        // ring, whichever class renews it.
        Renewal_Case{"iec_does_not_queue_a_sarvo_routed_object", &Iec_Renewal, AI, TRoutingCode::Iec_To_Svx, 13, 5,
                     0, 0, Iec, false, true, 13, 5.0f, false, false},
        Renewal_Case{"meter_does_not_queue_a_sarvo_routed_object", &Meter_Renewal, AI, TRoutingCode::Iec_To_Svx, 13,
                     5, 0, 0, Meter, false, true, 13, 5.0f, false, false},
        // A time-tagged slot type: IEC drops the time tag, the meter repeats the type.
        Renewal_Case{"iec_type_without_time", &Iec_Renewal, AI, TRoutingCode::Iec_To_Iec, 36, 5, 0, 0, Iec, false,
                     true, 13, 5.0f, true, false},
        Renewal_Case{"meter_keeps_the_type", &Meter_Renewal, AI, TRoutingCode::Iec_To_Iec, 36, 5, 0, 0, Meter, false,
                     true, 36, 5.0f, true, false},
        // A scaled value: IEC by the decimal shift when one is set, the meter by its decimals.
        Renewal_Case{"iec_scales_by_the_shift", &Iec_Renewal, AI, TRoutingCode::Iec_To_Iec, 11, 12345, 2, 3, Iec,
                     false, true, 11, 12.345f, true, false},
        Renewal_Case{"meter_scales_by_the_decimals", &Meter_Renewal, AI, TRoutingCode::Iec_To_Iec, 11, 12345, 2, 3,
                     Meter, false, true, 11, 123.45f, true, false},
        // A command object: IEC repeats its time tag, the meter stamps it now.
        Renewal_Case{"iec_command_keeps_its_time", &Iec_Renewal, BO, TRoutingCode::Iec_To_Iec, 45, 1, 0, 0, Iec, false,
                     true, 45, std::nullopt, true, true},
        Renewal_Case{"meter_command_stamped_now", &Meter_Renewal, BO, TRoutingCode::Iec_To_Iec, 45, 1, 0, 0, Meter,
                     false, true, 45, std::nullopt, true, false},
        // gsm_without_not_topicals spares the telephone channels of the class's own protocol only.
        Renewal_Case{"iec_spares_dial_up_iec", &Iec_Renewal, AI, TRoutingCode::Iec_To_Iec, 13, 5, 0, 0, Iec, true,
                     false, 0, std::nullopt, false, false},
        Renewal_Case{"meter_spares_dial_up_meters", &Meter_Renewal, AI, TRoutingCode::Iec_To_Iec, 13, 5, 0, 0, Meter,
                     true, false, 0, std::nullopt, false, false},
        Renewal_Case{"meter_on_dial_up_iec_renews", &Meter_Renewal, AI, TRoutingCode::Iec_To_Iec, 13, 5, 0, 0, Iec,
                     true, true, 13, 5.0f, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A controller that fails twice before it answers again is marked once.
// When it answers again its measured value keeps the mark: the value from
// before the outage is not shown as valid again. The controller's own
// value clears the mark, as a change that the upper channels send, and a
// quality the station itself gave (substituted here) stays.
TEST_F(UpperServerImageTest, ARenewalMarksOnceAndTheControllersOwnValueClearsTheMark) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  TObjectRec o = Object(7, TObjectType::AI, TRoutingCode::Iec_To_Iec, 1);
  o.Source_Controller = Controller;
  o.Valid = 1;
  o.Values[1] = 5;
  o.Slot_Type[1] = 13;
  o.Slot_Quality[1] = Quality_Substituted;
  const int32_t n = Add_Object(o);
  const TChannelRec& channel = Feeding_Channel(TChannelProtocol::Iec);
  const int32_t ring_before = Object_Event_Write_Index;

  Renew_Controller_Objects(Renew_Not_Topical, channel, Controller, Iec_Renewal);
  Renew_Controller_Objects(Renew_Not_Topical, channel, Controller, Iec_Renewal);
  EXPECT_EQ(Object_At(n).Slot, 2) << "the second failure says nothing new";
  EXPECT_EQ(Object_At(n).Slot_Quality[2], Quality_Substituted | Quality_Not_Topical);
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 7, Float_Octets(5), 0x8002, 0x40, Local_Time_Octets));

  Renew_Controller_Objects(Renew_Restore, channel, Controller, Iec_Renewal);
  EXPECT_EQ(Object_At(n).Slot, 2) << "nothing of the old value is sent as valid";
  EXPECT_EQ(Object_At(n).Slot_Quality[2], Quality_Substituted | Quality_Not_Topical);
  EXPECT_EQ(Object_At(n).Status & 0x0002, 0x0002);
  EXPECT_EQ(Object_Event_Write_Index, ring_before + 1);
  EXPECT_TRUE(upper->Read(1, 50).empty());

  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Iec_Float;
  v.Value = 6;
  v.Quality = Quality_Substituted;
  v.Type = 13;
  v.Cause = iec_cot::Spontaneous;
  Image_Value_Store().Store(v);
  const TObjectRec& r = Object_At(n);
  ASSERT_EQ(r.Slot, 3);
  EXPECT_EQ(r.Slot_Quality[3], Quality_Substituted);
  EXPECT_EQ(r.Slot_Cause[3], 3);
  EXPECT_DOUBLE_EQ(r.Values[3], 6);
  EXPECT_EQ(Object_Event_Write_Index, ring_before + 2);
  // A second recovery finds nothing left to do.
  Renew_Controller_Objects(Renew_Restore, channel, Controller, Iec_Renewal);
  EXPECT_EQ(Object_At(n).Slot, 3);
}

// Of the meter readout alike; and a command object, whose value is no
// reading of its controller, comes back with the controller.
struct Recovery_Case {
  const char* Name;
  const Renewal_Rules* Rules;
  TObjectType Type;
  uint8_t Slot_Type;
  bool Restored;  // a new slot without the mark; else the mark stays
};

void PrintTo(const Recovery_Case& c, std::ostream* os) { *os << c.Name; }

class Recovery : public UpperServerImageTest, public ::testing::WithParamInterface<Recovery_Case> {};

TEST_P(Recovery, KeepsTheMarkUntilTheControllersOwnValue) {
  const Recovery_Case& c = GetParam();
  Add_Iec_Channel(1);
  TObjectRec o = Object(7, c.Type, TRoutingCode::Iec_To_Iec, 1);
  o.Source_Controller = Controller;
  o.Valid = 1;
  o.Values[1] = 1;
  o.Slot_Type[1] = c.Slot_Type;
  const int32_t n = Add_Object(o);
  const TChannelRec& channel =
      Feeding_Channel(c.Rules == &Meter_Renewal ? TChannelProtocol::Meter_62056_21 : TChannelProtocol::Iec);
  Renew_Controller_Objects(Renew_Not_Topical, channel, Controller, *c.Rules);
  Renew_Controller_Objects(Renew_Restore, channel, Controller, *c.Rules);
  const TObjectRec& r = Object_At(n);
  EXPECT_EQ(r.Slot, c.Restored ? 3 : 2);
  EXPECT_EQ(r.Slot_Quality[r.Slot], c.Restored ? 0 : Failure_Bit_Of(c.Slot_Type));
}

INSTANTIATE_TEST_SUITE_P(
    , Recovery,
    ::testing::Values(Recovery_Case{"iec_measured_value", &Iec_Renewal, AI, 13, false},
                      Recovery_Case{"iec_counter", &Iec_Renewal, TObjectType::II, 15, false},
                      Recovery_Case{"iec_point", &Iec_Renewal, TObjectType::BI, 3, false},
                      Recovery_Case{"meter_value", &Meter_Renewal, AI, 13, false},
                      Recovery_Case{"iec_command", &Iec_Renewal, BO, 45, true},
                      Recovery_Case{"meter_command", &Meter_Renewal, BO, 45, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
