// A station's normalised values as a control centre gets them: the real
// IEC master decodes the ASDUs of an IEC 101 or an IEC 104 station into the
// image, and the session of an IEC 101 slave or of an IEC 104 server sends
// them on, as spontaneous changes and in its interrogation answers, with
// the very 16 bits the station sent (IEC 60870-5-4: NVA = raw x 2^-15).
// They once lost a step toward zero on one value in six (19456 went up as
// 19455).

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "station_session_fixture.h"

namespace conc::station_session {
namespace {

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

using Kinds = std::tuple<Station_Kind, Upper_Kind>;

// The raw values of the station, each with its element (NVA, QDS).
const std::vector<int16_t> Raw_Values{19456, 20480, -20480, 32767, -32768, 1};

Bytes Element_Of(int16_t raw) {
  const auto bits = static_cast<uint16_t>(raw);
  return {static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>(bits >> 8), 0x00};
}

class StationNormalisedValues : public StationSessionTest, public ::testing::WithParamInterface<Kinds> {
 protected:
  void SetUp() override {
    StationSessionTest::SetUp();
    if (std::get<0>(GetParam()).Iec_104) {
      Channels[1].Protocol = TChannelProtocol::Iec_Tcp_Ip;
      TControllerRec& c = Channels[1].Controllers[1];
      c.Prot_Ver = 104;
      c.ASDU_Addr_Len = 2;
      c.IOA_Len = 3;
      Make_Thread();
    }
    if (Transport() == Upper_Transport::Serial_101) Upper_Channels[1].Protocol = TUpperProtocol::Iec;
    TObjectRec o = Object(11, TObjectType::AI, TRoutingCode::Iec_To_Iec, 1);
    o.Scale_Max = 1000;
    o.Valid = 1;
    o.Value_Type = iec_type::M_ME_NA_1;
    o.Slot_Type[1] = iec_type::M_ME_NA_1;
    Add_Station_Object(o);
  }
  static Upper_Transport Transport() { return std::get<1>(GetParam()).Transport; }

  // One element of the station at the object's address (two octets of
  // address on IEC 101, three on IEC 104).
  void From_Station(uint8_t type, uint8_t cause, const Bytes& element) {
    Bytes bytes{static_cast<uint8_t>(Ioa & 0xFF), static_cast<uint8_t>(Ioa >> 8)};
    if (std::get<0>(GetParam()).Iec_104) bytes.push_back(static_cast<uint8_t>(Ioa >> 16));
    bytes.insert(bytes.end(), element.begin(), element.end());
    ASSERT_EQ(Decode(type, cause, 1, bytes).Outcome, Asdu_Outcome::Complete);
  }
  // The control centre's station interrogation (common address 7).
  static Bytes Interrogation() {
    if (Transport() == Upper_Transport::Tcp_104) return {100, 1, 6, 0, 7, 0, 0, 0, 0, 20};
    return {100, 1, 6, 7, 0, 0, 0, 0, 20};
  }
};

TEST_P(StationNormalisedValues, GoUpWithTheBitsTheStationSent) {
  IecUpperSession session(1, Transport());
  for (const int16_t raw : Raw_Values) {
    SCOPED_TRACE(raw);
    From_Station(iec_type::M_ME_NA_1, 3, Element_Of(raw));
    EXPECT_EQ(Sent(session), (std::vector<Sent_Asdu>{{iec_type::M_ME_NA_1, 3, Element_Of(raw)}}));
    ASSERT_TRUE(session.Handle_Asdu(Interrogation()));
    EXPECT_EQ(Sent(session), (std::vector<Sent_Asdu>{{iec_type::M_ME_NA_1, 20, Element_Of(raw)}}));
  }
}

// The same with the station's own CP56 time tag: the tag goes as it came.
TEST_P(StationNormalisedValues, GoUpWithTheBitsTheStationSentBesideItsTimeTag) {
  const Bytes tag{0x10, 0x27, 5, 14, 3, 4, 24};  // 14:05:10.000 on 3.4.2024
  IecUpperSession session(1, Transport());
  for (const int16_t raw : Raw_Values) {
    SCOPED_TRACE(raw);
    From_Station(iec_type::M_ME_TD_1, 3, With(Element_Of(raw), tag));
    EXPECT_EQ(Sent(session), (std::vector<Sent_Asdu>{{iec_type::M_ME_TD_1, 3, With(Element_Of(raw), tag)}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , StationNormalisedValues,
    ::testing::Combine(::testing::Values(Station_Kind{"iec101_station", false}, Station_Kind{"iec104_station", true}),
                       ::testing::Values(Upper_Kind{"to_iec101_slave", Upper_Transport::Serial_101},
                                         Upper_Kind{"to_iec104_server", Upper_Transport::Tcp_104})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

}  // namespace
}  // namespace conc::station_session
