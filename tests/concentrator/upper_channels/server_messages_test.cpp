/*
 * Checks both directions of the server link's byte format: cutting received bytes into frames and
 * decoding them, and building the replies. A frame is 0x00, a length byte, 0x00, the payload and
 * 0xFF, so the length byte is the frame's size less four. The splitter cases feed whole reads
 * through one splitter and compare what its callbacks delivered, while the reply cases compare
 * complete frames byte for byte.
 */
#include "concentrator/upper_channels/server_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const TServerBytes& b) { return Bytes(b.View().begin(), b.View().end()); }

struct SplitResult {
  std::vector<Bytes> frames;
  bool logged = false;
};

// One splitter serves all the reads, so a frame begun in one read can be finished by the next.
// Frames are copied out because the splitter ends with this function, and logged stays true once
// any read has raised it.
SplitResult Split(const std::vector<Bytes>& reads) {
  ServerFrameSplitter splitter;
  SplitResult r;
  for (const Bytes& read : reads)
    splitter.Feed(
        read, [&](std::span<const uint8_t> f) { r.frames.emplace_back(f.begin(), f.end()); },
        [&] { r.logged = true; });
  return r;
}

const Bytes Keep = {0x00, 0x02, 0x00, 'z', 0x07, 0xFF};
const Bytes Read_Ar = {0x00, 0x06, 0x00, 'A', 'r', 0x01, 0x00, 0x00, 0x00, 0xFF};

// Joins the parts into a single read, leaving the splitter to find the borders between them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SplitCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<Bytes> frames;
  bool logged;
};

class ServerFrameSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ServerFrameSplitting, CutsTheStreamIntoWholeFrames) {
  const SplitResult r = Split(GetParam().reads);
  EXPECT_EQ(r.frames, GetParam().frames);
  EXPECT_EQ(r.logged, GetParam().logged);
}

// The payload is 26 bytes, since 30 less the four framing bytes is 26.
const Bytes Max_Frame = [] {
  Bytes f(30, 0x11);
  f[0] = 0;
  f[1] = 26;
  f[2] = 0;
  f[29] = 0xFF;
  return f;
}();

// Only a refused length is expected to log; garbage and a missing end byte are dropped silently.
// Lengths 252 and 255 matter because adding four gives 256 and 259, which in one byte would become
// 0 and 3 and pass a limit of 30.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerFrameSplitting,
    ::testing::Values(
        SplitCase{"one_frame", {Keep}, {Keep}, false},
        SplitCase{"two_frames_in_one_read", {Cat({Keep, Read_Ar})}, {Keep, Read_Ar}, false},
        SplitCase{"split_over_two_reads", {Bytes(Read_Ar.begin(), Read_Ar.begin() + 4), Bytes(Read_Ar.begin() + 4, Read_Ar.end())}, {Read_Ar}, false},
        SplitCase{"split_after_the_start_byte", {Bytes{0x00}, Bytes(Keep.begin() + 1, Keep.end())}, {Keep}, false},
        SplitCase{"garbage_before_the_start", {Cat({Bytes{0x41, 0x42, 0xFF}, Keep})}, {Keep}, false},
        SplitCase{"missing_end_byte_is_dropped", {Cat({Bytes{0x00, 0x02, 0x00, 'z', 0x07, 0x00}, Keep})}, {Keep}, false},
        SplitCase{"thirty_bytes_is_the_longest", {Max_Frame}, {Max_Frame}, false},
        // A length over 30 is refused at its length byte and the frame
        // after it in the same read still arrives.
        SplitCase{"over_long_then_valid_frame", {Cat({Bytes{0x00, 27, 0x00, 'A', 'r'}, Keep})}, {Keep}, true},
        SplitCase{"length_252_wraps_no_more", {Cat({Bytes{0x00, 252, 0x00, 0xFF}, Keep})}, {Keep}, true},
        SplitCase{"length_255_then_valid_frame", {Cat({Bytes{0x00, 255}, Read_Ar})}, {Read_Ar}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The data holds no 0x00 that could start a frame, so the callbacks are left empty and only the
// count of bytes taken matters.
TEST(ServerFrameSplitter, TakesAtMostTenThousandBytesOfARead) {
  ServerFrameSplitter s;
  const Bytes big(12000, 0x55);
  EXPECT_EQ(s.Feed(big, {}, {}), Server_Read_Max);
}

struct ReplyCase {
  const char* name;
  TServerBytes reply;
  Bytes expected;
};

class ServerReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ServerReplies, AreByteExact) { EXPECT_EQ(Of(GetParam().reply), GetParam().expected); }

// In the expected frames 12000 is 0x2EE0 and stands as E0 2E, followed by 34, 13, 5, 6 and 24 in
// one byte each.
const TTimeTag T{12000, 34, 13, 5, 6, 24, 2};

// Numbers go low byte first: 1.5f is 00 00 C0 3F, and -2 is FE FF. The keep-alive carries only the
// low byte of its counter, so 0x107 gives 07. The size given to a short reply is the whole
// frame's: 24 gives length 0x14.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerReplies,
    ::testing::Values(
        ReplyCase{"keep_alive", Keep_Alive_Frame(0x107), {0x00, 0x02, 0x00, 'z', 0x07, 0xFF}},
        ReplyCase{"board", Reply_Board(), {0x00, 0x02, 0x00, 'S', '5', 0xFF}},
        ReplyCase{"analog",
                  Reply_Analog(0x01020304, 1.5f, 0x0C10, T),
                  {0x00, 0x14, 0x00, 'A', 'a', 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x10, 0x0C, 0x40,
                   0xE0, 0x2E, 34, 13, 5, 6, 24, 0xFF}},
        ReplyCase{"digital",
                  Reply_Digital(0x01020304, -2, 0x0001, T),
                  {0x00, 0x12, 0x00, 'D', 'a', 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0x01, 0x00, 0x40, 0xE0, 0x2E, 34, 13,
                   5, 6, 24, 0xFF}},
        ReplyCase{"control_confirmation",
                  Reply_Control_Confirm(0x01020304, 2, T),
                  {0x00, 0x12, 0x00, 'C', 'a', 0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x01, 0x00, 0x40, 0xE0, 0x2E, 34, 13,
                   5, 6, 24, 0xFF}},
        ReplyCase{"short_16", Reply_Short(16, '+', 'x', 7),
                  {0x00, 0x0C, 0x00, '+', 'x', 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        ReplyCase{"short_22", Reply_Short(22, 'D', '-', 7),
                  {0x00, 0x12, 0x00, 'D', '-', 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        ReplyCase{"short_24", Reply_Short(24, 'A', 'x', -1),
                  {0x00, 0x14, 0x00, 'A', 'x', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        ReplyCase{"long_512", Reply_Long('C', 'a', 7, 0x02, 0x00, 512),
                  {0x00, 0x12, 0x00, 'C', 'a', 0x07, 0, 0, 0, 0x02, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Value_Float and Lamp_Flags overlap: bytes 9 to 12 are the float 1.5, and bytes 11 and 12 of
// them, C0 3F, are also the flags 0x3FC0. Limit_Flags follows in bytes 13 and 14.
TEST(ServerRequest, DecodesTheFieldsAtTheirPlaces) {
  const Bytes f = {0x00, 0x0C, 0x00, 'A', 'a', 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x40, 0x20, 0xFF};
  const auto r = Decode_Server_Request(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Class, 'A');
  EXPECT_EQ(r->Kind, 'a');
  EXPECT_EQ(r->Object_Id, 16);
  EXPECT_EQ(r->Value_Float, 1.5f);
  EXPECT_EQ(r->Lamp_Flags, 0x3FC0);
  EXPECT_EQ(r->Limit_Flags, 0x2040);
}

// Read_Ar ends right after its object number, so both values stay empty instead of taking in the
// end byte. A payload needs at least its two letters: length 1 is refused, length 2 decodes.
TEST(ServerRequest, LeavesOutTheFieldsAShortFrameDoesNotCarry) {
  const auto r = Decode_Server_Request(Read_Ar);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Object_Id, 1);
  EXPECT_FALSE(r->Value16);
  EXPECT_FALSE(r->Value_Float);
  EXPECT_FALSE(Decode_Server_Request(Bytes{0x00, 0x01, 0x00, 'R', 0xFF}));
  EXPECT_TRUE(Decode_Server_Request(Bytes{0x00, 0x02, 0x00, 'R', 'x', 0xFF}));
}

}  // namespace
}  // namespace conc
