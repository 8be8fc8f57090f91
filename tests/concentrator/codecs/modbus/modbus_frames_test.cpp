/*
 * Checks how Modbus requests are built and how answers are judged, for serial RTU and for TCP. A
 * Request is made once and then wrapped, by Rtu_Frame with a CRC or by Mbap_Frame with a header,
 * and the same Request later serves as the measure for its answer. Expected bytes are written out
 * by hand, and tshark, where installed, reads the frames as a second opinion. The answer cases are
 * stored as RTU and reused for TCP by cutting off the CRC.
 */
#include "concentrator/codecs/modbus/modbus_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tshark.h"

namespace conc::modbus {
namespace {

// Copies the bytes into a vector, since std::span has no equality operator and the frames viewed
// here are mostly temporaries that end with the statement.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// The CRC goes out low byte first, unlike the 16-bit fields before it: 0x0A84 is sent as 84 0A.
TEST(ModbusCrc, MatchesTheKnownFrames) {
  const std::vector<uint8_t> read{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(Crc16(read), 0x0A84);
  EXPECT_EQ(Bytes(Rtu_Frame(Read_Request(1, 3, 0, 1), false).View()),
            (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  // The check value of CRC-16/MODBUS.
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x4B37);
}

// With true as its second argument Rtu_Frame adds two FF bytes after the CRC, which does not cover
// them. Write_Clock sends the low register first: 0x6B1D1B20 goes out as 1B 20, then 6B 1D, each
// register still high byte first.
TEST(ModbusFrames, RequestsAreLaidOutByteForByte) {
  EXPECT_EQ(Bytes(Rtu_Frame(Write_Single(7, Fn_Write_Coil, 20480, 0xFF00), true).View()),
            (std::vector<uint8_t>{7, 5, 0x50, 0x00, 0xFF, 0x00, 0x9D, 0x5C, 0xFF, 0xFF}));
  // 2026-12-12 10:00:00 UTC = 1,797,069,600 s = 0x6B1D1B20.
  EXPECT_EQ(Bytes(Write_Clock(9, 1797069600u).View()),
            (std::vector<uint8_t>{9, 16, 0, 0, 0, 2, 4, 0x1B, 0x20, 0x6B, 0x1D}));
  EXPECT_EQ(Bytes(Mbap_Frame(Read_Request(3, 4, 256, 53), 0x1234).View()),
            (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 6, 3, 4, 0x01, 0x00, 0x00, 0x35}));
}

TEST(ModbusFrames, TsharkReadsOurRequestsAlike) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark not installed";
  const std::vector<Request> requests{Read_Request(1, 3, 0, 120), Read_Request(17, 4, 7136, 33),
                                      Read_Request(2, 1, 20480, 255), Write_Single(5, 6, 11, 1),
                                      Write_Clock(9, 0x12345678)};
  std::vector<std::vector<uint8_t>> rtu, tcp;
  for (size_t i = 0; i < requests.size(); ++i) {
    rtu.push_back(Bytes(Rtu_Frame(requests[i], false).View()));
    tcp.push_back(Bytes(Mbap_Frame(requests[i], static_cast<uint16_t>(100 + i)).View()));
  }
  const auto r = testing_support::Tshark_Fields(
      rtu, 5020, "mbrtu", {"mbrtu.crc_verification:TRUE"},
      {"mbrtu.unit_id", "modbus.func_code", "modbus.reference_num", "modbus.word_cnt", "modbus.bit_cnt",
       "mbrtu.crc16.status"});
  const auto t = testing_support::Tshark_Fields(
      tcp, 502, "mbtcp", {}, {"mbtcp.trans_id", "mbtcp.len", "mbtcp.unit_id", "modbus.func_code"});
  ASSERT_EQ(r.size(), requests.size());
  ASSERT_EQ(t.size(), requests.size());
  const std::vector<std::vector<std::string>> want{{"1", "3", "0", "120", ""},
                                                   {"17", "4", "7136", "33", ""},
                                                   {"2", "1", "20480", "", "255"},
                                                   {"5", "6", "", "", ""},  // tshark names no register in a single write
                                                   {"9", "16", "0", "2", ""}};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    for (size_t f = 0; f < 5; ++f) EXPECT_EQ(r[i][f], want[i][f]) << f;
    EXPECT_EQ(r[i][5], "1");  // CRC good
    EXPECT_EQ(t[i][0], std::to_string(100 + i));
    // Length counts the unit address and the PDU but not the CRC, which is just what the length
    // field of the TCP header counts: 6 for a read request.
    EXPECT_EQ(t[i][1], std::to_string(requests[i].Length));
    EXPECT_EQ(t[i][2], want[i][0]);
    EXPECT_EQ(t[i][3], want[i][1]);
  }
}

std::vector<uint8_t> With_Crc(std::vector<uint8_t> b) {
  const uint16_t crc = Crc16(b);
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

struct Answer_Case {
  const char* Name;
  Request Asked;
  std::vector<uint8_t> Answer;  // RTU, CRC included
  Answer_Fault Want;
};

class ModbusRtuAnswer : public testing::TestWithParam<Answer_Case> {};

TEST_P(ModbusRtuAnswer, IsCheckedBeforeAnyByteIsUsed) {
  const Answer_Case& c = GetParam();
  EXPECT_EQ(Check_Rtu_Answer(c.Answer, c.Asked), c.Want) << Fault_Text(Check_Rtu_Answer(c.Answer, c.Asked));
  // The same answer over Modbus TCP (no CRC), where the CRC is not the fault.
  if (c.Want != Answer_Fault::Bad_Crc && c.Answer.size() >= 2 && c.Want != Answer_Fault::Exception) {
    // The length test before this keeps the subtraction from wrapping below zero. A Bad_Crc case
    // is left out because its answer is good once the last two bytes are gone.
    const std::span<const uint8_t> pdu(c.Answer.data(), c.Answer.size() - 2);
    EXPECT_EQ(Check_Tcp_Answer(pdu, c.Asked), c.Want);
  }
}

const Request Two_Registers = Read_Request(1, 3, 0, 2);
const Request Ten_Coils = Read_Request(2, 1, 20480, 10);
const Request Coil_On = Write_Single(4, 5, 100, 0xFF00);

// Two registers need a byte count of 4, and ten coils need 2 octets, of which 0x03 holds the last
// two coils. The faulty answers other than bad_crc carry a right CRC, so the fault named is the
// one found. count_below_asked is complete in itself and is still refused, because the count is
// held against the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModbusRtuAnswer,
    testing::Values(
        Answer_Case{"good_read", Two_Registers, With_Crc({1, 3, 4, 0x12, 0x34, 0x80, 0x00}), Answer_Fault::None},
        Answer_Case{"good_coils", Ten_Coils, With_Crc({2, 1, 2, 0xFF, 0x03}), Answer_Fault::None},
        Answer_Case{"good_echo", Coil_On, With_Crc({4, 5, 0, 100, 0xFF, 0}), Answer_Fault::None},
        Answer_Case{"bad_crc", Two_Registers, {1, 3, 4, 0x12, 0x34, 0x80, 0x00, 0x00, 0x00}, Answer_Fault::Bad_Crc},
        Answer_Case{"foreign_slave", Two_Registers, With_Crc({9, 3, 4, 0x12, 0x34, 0x80, 0x00}),
                    Answer_Fault::Foreign_Address},
        Answer_Case{"wrong_function", Two_Registers, With_Crc({1, 4, 4, 0x12, 0x34, 0x80, 0x00}),
                    Answer_Fault::Wrong_Function},
        Answer_Case{"exception", Two_Registers, With_Crc({1, 0x83, 2}), Answer_Fault::Exception},
        Answer_Case{"count_above_asked", Two_Registers, With_Crc({1, 3, 0xFF, 0x12, 0x34, 0x80, 0x00}),
                    Answer_Fault::Bad_Byte_Count},
        Answer_Case{"count_below_asked", Two_Registers, With_Crc({1, 3, 2, 0x12, 0x34}), Answer_Fault::Bad_Byte_Count},
        Answer_Case{"short", Two_Registers, With_Crc({1, 3}), Answer_Fault::Short},
        Answer_Case{"wrong_echo", Coil_On, With_Crc({4, 5, 0, 100, 0x00, 0}), Answer_Fault::Echo_Mismatch}),
    [](const testing::TestParamInfo<Answer_Case>& i) { return std::string(i.param.Name); });

TEST(ModbusFrames, AnExceptionAnswerWithinALongerReadIsAnException) {
  // A serial read that waited for a whole answer got the five bytes of an
  // exception and then silence; the rest of the buffer is anything.
  std::vector<uint8_t> a = With_Crc({1, 0x83, 2});
  // Nine bytes is the full answer for two registers: address, function, count, four data bytes and
  // the CRC. The exception has to be recognised from its own first five, as the filler bytes stand
  // where the CRC of a full answer would be.
  a.resize(9, 0x55);
  EXPECT_EQ(Check_Rtu_Answer(a, Two_Registers), Answer_Fault::Exception);
}

TEST(ModbusFrames, MbapHeaderIsReadOnlyWhole) {
  const std::vector<uint8_t> h{0x00, 0x07, 0x00, 0x00, 0x00, 0x07, 0x01};
  const auto m = Parse_Mbap(h);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Transaction, 7);
  EXPECT_EQ(m->Length, 7);
  EXPECT_EQ(m->Unit, 1);
  EXPECT_FALSE(Parse_Mbap(std::span(h).first(6)));
}

}  // namespace
}  // namespace conc::modbus
