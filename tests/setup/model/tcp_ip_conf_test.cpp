/*
 * Checks the twelve-byte address record in both directions: values set through the named setters
 * must land on fixed bytes and words, and words written back must read as the same values. One
 * fixture, given once as bytes and once as 16-bit words, ties the two directions together. The
 * table-driven part feeds address texts to both address setters and compares what is stored with
 * what is reported.
 */
#include "setup/model/tcp_ip_conf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace setup {
namespace {

// Port 3, 192.168.1.10/24, gateway 192.168.1.1, TCP port 2404, as the device
// image holds it.
constexpr std::array<uint8_t, 12> kFixture = {0x18, 0x03, 0xC0, 0xA8, 0x01, 0x0A,
                                              0xC0, 0xA8, 0x01, 0x01, 0x64, 0x09};
// The same twelve bytes paired low byte first: 0x18, 0x03 become 0x0318, and TCP port 2404, which
// is 0x0964, lies in the record as 0x64, 0x09.
constexpr std::array<uint16_t, 6> kFixtureWords = {0x0318, 0xA8C0, 0x0A01, 0xA8C0, 0x0101, 0x0964};

TEST(TcpIpConf, FieldsLandOnTheirBytes) {
  TTcpIpConf conf;
  conf.SetNetmaskBits(24);
  conf.SetPortNr(3);
  ASSERT_TRUE(conf.SetIpText("192.168.1.10").Ok());
  ASSERT_TRUE(conf.SetGatewayText("192.168.1.1").Ok());
  conf.SetTcpPort(2404);
  EXPECT_EQ(conf.Bytes, kFixture);
  for (int i = 0; i < TTcpIpConf::WordCount(); ++i) EXPECT_EQ(conf.GetWord(i), kFixtureWords[static_cast<size_t>(i)]) << i;
  TTcpIpConf copy;
  std::memcpy(&copy, &conf, sizeof copy);  // the record is copied whole
  EXPECT_EQ(copy.Bytes, kFixture);
}

TEST(TcpIpConf, WordsReadBackIntoFields) {
  TTcpIpConf conf;
  for (int i = 0; i < TTcpIpConf::WordCount(); ++i) conf.SetWord(i, kFixtureWords[static_cast<size_t>(i)]);
  EXPECT_EQ(conf.Bytes, kFixture);
  EXPECT_EQ(conf.GetNetmaskBits(), 24);
  EXPECT_EQ(conf.GetPortNr(), 3);
  EXPECT_EQ(conf.GetIpText(), "192.168.1.10");
  EXPECT_EQ(conf.GetGatewayText(), "192.168.1.1");
  EXPECT_EQ(conf.GetTcpPort(), 2404);
  EXPECT_EQ(conf.GetNetmaskText(), "255.255.255.0");
  EXPECT_EQ(conf.GetEndpointText(), "192.168.1.10:2404");
  // Words outside the record read 0 and write nothing.
  conf.SetWord(6, 0xFFFF);
  conf.SetWord(-1, 0xFFFF);
  EXPECT_EQ(conf.GetWord(6), 0);
  EXPECT_EQ(conf.Bytes, kFixture);
  conf.Clear();
  EXPECT_EQ(conf.Bytes, (std::array<uint8_t, 12>{}));
}

TEST(TcpIpConf, AddressTexts) {
  struct Case {
    const char* text;
    bool accepted;
    const char* stored;
  };
  // In 10.1 the last number fills the remaining three bytes, giving 10.0.0.1. Blanks are dropped
  // even inside an address, and a text of blanks counts as empty.
  const Case cases[] = {
      {"", true, "0.0.0.0"},
      {"   ", true, "0.0.0.0"},
      {" 10.0.0.1 ", true, "10.0.0.1"},
      {"10. 0.0.1", true, "10.0.0.1"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"10.1", true, "10.0.0.1"},  // the system reader's short form
      // Refused texts are stored as all ones, as the device files have
      // always held them, and answered as refused.
      {"10.0.0.256", false, "255.255.255.255"},
      {"gateway", false, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    TTcpIpConf conf;
    const platform::TextOutcome outcome = conf.SetIpText(c.text);
    EXPECT_EQ(outcome.Ok(), c.accepted) << c.text;
    EXPECT_EQ(conf.GetIpText(), c.stored) << c.text;
    if (!c.accepted) {
      EXPECT_EQ(outcome.Message, "'" + std::string(c.text) + "' is not a valid IPv4 address");
    }
    EXPECT_EQ(conf.SetGatewayText(c.text).Ok(), c.accepted) << c.text;
    EXPECT_EQ(conf.GetGatewayText(), c.stored) << c.text;
  }
}

TEST(TcpIpConf, EndpointAndNetmaskTexts) {
  TTcpIpConf conf;
  ASSERT_TRUE(conf.SetIpText("10.0.0.1").Ok());
  conf.SetTcpPort(65000);
  EXPECT_EQ(conf.GetEndpointText(), "10.0.0.1:65000");
  conf.SetNetmaskBits(0);
  EXPECT_EQ(conf.GetNetmaskText(), "0.0.0.0");
  conf.SetNetmaskBits(32);
  EXPECT_EQ(conf.GetNetmaskText(), "255.255.255.255");
  // Prefix lengths above 32 give the full mask: 33 and 255 read like 32.
  conf.SetNetmaskBits(33);
  EXPECT_EQ(conf.GetNetmaskText(), "255.255.255.255");
  conf.SetNetmaskBits(255);
  EXPECT_EQ(conf.GetNetmaskText(), "255.255.255.255");
  // Only the blanks go; the digits and dots stay as they are.
  EXPECT_EQ(TTcpIpConf::CleanAddressText(" 1 . 2 "), "1.2");
}

}  // namespace
}  // namespace setup
