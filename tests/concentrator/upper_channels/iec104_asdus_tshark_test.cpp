#include <gtest/gtest.h>

#include "concentrator/codecs/iec/apci.h"
#include "support/tshark.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

// The ASDUs the IEC 104 side of an upper channel builds, read back by
// tshark's IEC 104 dissector (ASDU address 2 octets, IOA 3 octets): the
// type ids, causes, addresses, values and time tags it decodes must be the
// ones we meant, and no packet may be malformed.
class UpperAsdusThroughTshark : public UpperSessionTest {};

TEST_F(UpperAsdusThroughTshark, DecodesSpontaneousAndInterrogationAsdusAsSent) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  Upper_Channels[1].Protocol = TUpperProtocol::Iec_Tcp_Ip;
  Upper_Channels[1].Prot_Ver = 104;
  Upper_Channels[1].Prot_Sub = 109;
  const int32_t bi = Add_Object(TObjectType::BI, 70000);
  const int32_t flt = Add_Object(TObjectType::AI, 70001, 1, 13);
  const int32_t nva = Add_Object(TObjectType::AI, 70002, 1, 9);
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  Store(bi, 2, 2);           // CP24 single point: sent as type 30 on 104
  Store(flt, 12.5, 36);
  Store(nva, 0.5, 9);
  std::vector<std::vector<uint8_t>> packets;
  uint16_t ns = 0;
  const auto take = [&] {
    const auto asdu = s.Asdu();
    std::vector<uint8_t> frame(Apci_Length + asdu.size());
    EXPECT_TRUE(Write_I_Header(frame, ns, 0, asdu.size()));
    std::copy(asdu.begin(), asdu.end(), frame.begin() + Apci_Length);
    ns = Next_Sequence(ns);
    packets.push_back(frame);
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.Build_Event_Response());
    take();
  }
  EXPECT_FALSE(s.Build_Event_Response());
  const std::vector<uint8_t> gi{100, 1, 6, 0, 7, 0, 0, 0, 0, 20};
  // The confirmation comes with the request, as the connection takes it.
  ASSERT_TRUE(s.Handle_Asdu(gi));
  take();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.Build_Event_Response());
    take();
  }
  const auto rows = testing_support::Tshark_Fields(
      packets, 2404, "iec60870_104", {},
      {"iec60870_104.tx", "iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.addr", "iec60870_asdu.ioa",
       "iec60870_asdu.siq.spi", "iec60870_asdu.float", "iec60870_asdu.normval", "iec60870_asdu.cp56time.hour",
       "iec60870_asdu.cp56time.day", "_ws.malformed", "_ws.expert"});
  ASSERT_EQ(rows.size(), packets.size());
  const std::vector<std::string> types{"30", "36", "9", "100", "1", "13", "9"};
  const std::vector<std::string> causes{"3", "3", "3", "7", "20", "20", "20"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], types[i]);
    EXPECT_EQ(rows[i][2], causes[i]);
    EXPECT_EQ(rows[i][3], "7");
    EXPECT_TRUE(rows[i][10].empty()) << rows[i][10];
  }
  EXPECT_EQ(rows[0][4], "70000");
  EXPECT_EQ(rows[0][5], "1");  // True or 1
  EXPECT_EQ(rows[0][8], "10");
  EXPECT_EQ(rows[0][9], "5");
  EXPECT_EQ(rows[1][6], "12.5");
  EXPECT_EQ(rows[2][4], "70002");
  EXPECT_EQ(rows[3][4], "0");
}

// The refusals of requests the station cannot place: tshark names each
// cause (type, cause, common address, object address unknown; a
// deactivation not taken) and reads the negative bit.
TEST_F(UpperAsdusThroughTshark, DecodesTheCausesOfRefusedRequests) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  Upper_Channels[1].Protocol = TUpperProtocol::Iec_Tcp_Ip;
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  struct Refusal {
    std::vector<uint8_t> request;
    const char* cause;
    const char* address;
    const char* info;
  };
  const std::vector<Refusal> refusals{
      {{45, 1, 6, 0, 8, 0, 0x88, 0x13, 0, 0x01}, "46", "8", "UkComAdrASDU_NEGA"},
      {{102, 1, 5, 0, 7, 0, 0x88, 0x13, 0}, "44", "7", "UkTypeId_NEGA"},
      {{45, 1, 3, 0, 7, 0, 0x88, 0x13, 0, 0x01}, "45", "7", "UkCauseTx_NEGA"},
      {{45, 1, 6, 0, 7, 0, 0x88, 0x13, 0, 0x01}, "47", "7", "UkIOA_NEGA"},
      {{100, 1, 8, 0, 7, 0, 0, 0, 0, 20}, "9", "7", "DeactCon_NEGA"},
  };
  std::vector<std::vector<uint8_t>> packets;
  for (const Refusal& r : refusals) {
    s.Clear_Answer();
    ASSERT_TRUE(s.Handle_Asdu(r.request));
    const auto asdu = s.Asdu();
    std::vector<uint8_t> frame(Apci_Length + asdu.size());
    EXPECT_TRUE(Write_I_Header(frame, static_cast<uint16_t>(packets.size()), 0, asdu.size()));
    std::copy(asdu.begin(), asdu.end(), frame.begin() + Apci_Length);
    packets.push_back(frame);
  }
  const auto rows = testing_support::Tshark_Fields(
      packets, 2404, "iec60870_104", {},
      {"iec60870_asdu.causetx", "iec60870_asdu.nega", "iec60870_asdu.addr", "_ws.col.Info", "_ws.malformed"});
  ASSERT_EQ(rows.size(), refusals.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(refusals[i].info);
    EXPECT_EQ(rows[i][0], refusals[i].cause);
    EXPECT_EQ(rows[i][1], "1");
    EXPECT_EQ(rows[i][2], refusals[i].address);
    EXPECT_NE(rows[i][3].find(refusals[i].info), std::string::npos) << rows[i][3];
    EXPECT_TRUE(rows[i][4].empty()) << rows[i][4];
  }
}

}  // namespace
}  // namespace conc
