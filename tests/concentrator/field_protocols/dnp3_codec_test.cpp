// The DNP3 link, transport and application codecs, byte for byte, against
// published check values and the scripted outstation's own frame builder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concentrator/codecs/dnp3/dnp3_application.h"
#include "concentrator/codecs/dnp3/dnp3_crc.h"
#include "concentrator/codecs/dnp3/dnp3_link_frame.h"
#include "concentrator/codecs/dnp3/dnp3_transport.h"
#include "scripted_dnp3_outstation.h"

namespace conc::dnp3 {
namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ CRC

TEST(Dnp3Crc, MatchesPublishedCheckValues) {
  // The digits 1 to 9 are the customary check string for CRC variants. The other two inputs are
  // link headers of eight octets; the check 21E9 goes on the wire low octet first, as E9 21.
  const std::string text = "123456789";
  EXPECT_EQ(Dnp3_Crc(Bytes(text.begin(), text.end())), 0xEA82);
  EXPECT_EQ(Dnp3_Crc(Bytes{0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04}), 0x21E9);
  EXPECT_EQ(Dnp3_Crc(Bytes{0x05, 0x64, 0x05, 0xC0, 0x0A, 0x00, 0x01, 0x00}), 0xACB1);
}

// The input grows by one octet a round and the assertion stops at the first length where the two
// implementations part, so a failure names the shortest one.
TEST(Dnp3Crc, AgreesWithTheBitwiseCheckOfTheScriptedOutstation) {
  Bytes b;
  for (int i = 0; i < 300; ++i) {
    b.push_back(static_cast<uint8_t>(i * 37 + 11));
    ASSERT_EQ(Dnp3_Crc(b), testing_support::Dnp_Check(b, 0, b.size())) << "length " << b.size();
  }
}

// ----------------------------------------------------------- link frames

TEST(Dnp3LinkFrame, ResetLinkFrameIsByteExact) {
  // The destination goes ahead of the source, low octet first: 1024 is 0x0400 and becomes 00 04.
  // LEN is 5 without user data, the control octet and four address octets.
  EXPECT_EQ(Encode_Link_Frame(Link_Dir | Link_Prm | Reset_Link_States, 1, 1024),
            (Bytes{0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04, 0xE9, 0x21}));
}

TEST(Dnp3LinkFrame, UserDataBlocksMatchAnIndependentBuilder) {
  // User data is cut into blocks of 16 octets, each followed by a check of two, so these lengths
  // sit on and around the block edges. 250 is the most a frame holds, as LEN is then 5 + 250 =
  // 255. With 17 octets the frame has 10 + 17 + 2 x 2 = 31.
  for (size_t n : {1u, 15u, 16u, 17u, 32u, 33u, 249u, 250u}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    const Bytes ours = Encode_Link_Frame(0xC4, 7, 254, data);
    EXPECT_EQ(ours, testing_support::Dnp_Link_Frame(0xC4, 7, 254, data)) << n << " octets";
    EXPECT_EQ(ours.size(), Link_Frame_Size(static_cast<uint8_t>(5 + n)));
    Link_Frame f;
    ASSERT_EQ(Decode_Link_Frame(ours, f), Link_Check::Good);
    EXPECT_EQ(Bytes(f.User_Data().begin(), f.User_Data().end()), data);
    EXPECT_EQ(f.Header.Destination, 7);
    EXPECT_EQ(f.Header.Source, 254);
  }
}

struct Bad_Frame {
  const char* Name;
  Bytes Frame;
  Link_Check Expected;
};

Bytes With(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// A header whose LEN (4) cannot hold CTRL and the addresses, with a good check.
Bytes Short_Length_Frame() {
  Bytes b{0x05, 0x64, 0x04, 0x44, 0xFE, 0x00, 0x07, 0x00};
  const uint16_t c = testing_support::Dnp_Check(b, 0, 8);
  b.push_back(static_cast<uint8_t>(c));
  b.push_back(static_cast<uint8_t>(c >> 8));
  return b;
}

// Has 34 octets: the header at 0 to 9 with its check at 8 and 9, sixteen data octets from 10,
// their check at 26 and 27, four more data octets, and the last check at 32 and 33.
const Bytes Good_Frame = testing_support::Dnp_Link_Frame(0x44, 254, 7, Bytes(20, 0x33));

class Dnp3LinkFrameRejects : public testing::TestWithParam<Bad_Frame> {};

TEST_P(Dnp3LinkFrameRejects, EveryDamagedFrame) {
  Link_Frame f;
  EXPECT_EQ(Decode_Link_Frame(GetParam().Frame, f), GetParam().Expected);
}

// The rows that overwrite a check octet with 0 damage the frame only while the good octet is not 0
// itself, so a change to Good_Frame has to keep that true. A sound header whose LEN promises data
// that did not come is Short, not a failed block check.
INSTANTIATE_TEST_SUITE_P(
    Table, Dnp3LinkFrameRejects,
    testing::Values(Bad_Frame{"no_start", With(Good_Frame, 0, 0x06), Link_Check::Bad_Start},
                    Bad_Frame{"header_check", With(Good_Frame, 8, 0x00), Link_Check::Bad_Header_Crc},
                    Bad_Frame{"corrupted_first_block", With(Good_Frame, 12, 0x34), Link_Check::Bad_Block_Crc},
                    Bad_Frame{"corrupted_last_block_check", With(Good_Frame, Good_Frame.size() - 1, 0),
                              Link_Check::Bad_Block_Crc},
                    Bad_Frame{"length_below_5", Short_Length_Frame(), Link_Check::Bad_Length},
                    Bad_Frame{"cut_short", Bytes(Good_Frame.begin(), Good_Frame.end() - 3), Link_Check::Short},
                    Bad_Frame{"header_only_of_data_frame", Bytes(Good_Frame.begin(), Good_Frame.begin() + 10),
                              Link_Check::Short},
                    Bad_Frame{"empty", Bytes{}, Link_Check::Short}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------- transport

TEST(Dnp3Transport, ReassemblesSegmentsInSequence) {
  // The first octet of a segment holds FIN in 0x80, FIR in 0x40 and the sequence in the low six
  // bits. So 45, 06 and 87 are a first segment with 5, a middle one with 6 and a last one with 7;
  // the fragment is their data without these octets.
  Transport_Reassembler r;
  EXPECT_EQ(r.Take(Bytes{0x45, 1, 2}), Transport_Reassembler::Result::Incomplete);  // FIR, seq 5
  EXPECT_EQ(r.Take(Bytes{0x06, 3}), Transport_Reassembler::Result::Incomplete);
  EXPECT_EQ(r.Take(Bytes{0x87, 4}), Transport_Reassembler::Result::Complete);
  EXPECT_EQ(Bytes(r.Fragment().begin(), r.Fragment().end()), (Bytes{1, 2, 3, 4}));
  // The sequence wraps after 63.
  EXPECT_EQ(r.Take(Bytes{0x7F, 9}), Transport_Reassembler::Result::Incomplete);
  // 7F was a first segment with 63, so 0 follows. That first segment also had to clear the
  // finished fragment, or 1, 2, 3, 4 would still lead the result.
  EXPECT_EQ(r.Take(Bytes{0x80, 8}), Transport_Reassembler::Result::Complete);
  EXPECT_EQ(Bytes(r.Fragment().begin(), r.Fragment().end()), (Bytes{9, 8}));
}

TEST(Dnp3Transport, DropsTheFragmentOnASegmentOutOfSequence) {
  Transport_Reassembler r;
  EXPECT_EQ(r.Take(Bytes{0x45, 1}), Transport_Reassembler::Result::Incomplete);
  // After 5 the reassembler expects 6, and 87 carries 7. The fragment begun is gone with it, so
  // the next segment counts as having no first one although 8 follows 7.
  EXPECT_EQ(r.Take(Bytes{0x87, 2}), Transport_Reassembler::Result::Out_Of_Sequence);
  // Nothing begun: a later segment without FIR is dropped too.
  EXPECT_EQ(r.Take(Bytes{0x88, 3}), Transport_Reassembler::Result::No_First);
  EXPECT_EQ(r.Take(Bytes{}), Transport_Reassembler::Result::Empty);
}

TEST(Dnp3Transport, DropsAFragmentLongerThan2048Octets) {
  Transport_Reassembler r;
  Bytes seg(250, 0);
  seg[0] = 0x40;
  ASSERT_EQ(r.Take(seg), Transport_Reassembler::Result::Incomplete);
  for (uint8_t s = 1; s < 8; ++s) {
    seg[0] = s;
    ASSERT_EQ(r.Take(seg), Transport_Reassembler::Result::Incomplete);  // 8 x 249 = 1992
  }
  // FIN with sequence 8, the number that is due, so the refusal comes from the size: 1992 + 249 =
  // 2241 octets.
  seg[0] = 0x88;
  EXPECT_EQ(r.Take(seg), Transport_Reassembler::Result::Too_Long);
  // A refused fragment must not block the next one. C0 is first and last in one, and its sequence
  // 0 is accepted because a first segment sets the number anew.
  EXPECT_EQ(r.Take(Bytes{0xC0, 1}), Transport_Reassembler::Result::Complete);
  EXPECT_EQ(r.Fragment().size(), 1u);
}

TEST(Dnp3Transport, SingleSegmentCarriesFirFinAndSequence) {
  EXPECT_EQ(Single_Segment(0x45, Bytes{0xC3, 0x01}), (Bytes{0xC5, 0xC3, 0x01}));
}

// ------------------------------------------------------------- requests

TEST(Dnp3Requests, AreByteExact) {
  // The first octet is C0, for a message in one fragment, plus the sequence in the low four bits,
  // so the 15 of the next request is the largest and gives CF. Function, group, variation and
  // qualifier follow; 06 means all points and takes no range.
  EXPECT_EQ(Build_Read_Class(3, 0), (Bytes{0xC3, 0x01, 0x3C, 0x01, 0x06}));
  EXPECT_EQ(Build_Read_Range(15, Analog_Input_16, 96, 191), (Bytes{0xCF, 0x01, 0x1E, 0x04, 0x01, 96, 0, 191, 0}));
  // Qualifier 01 takes start and stop as two octets each, low first, so 300 becomes 2C 01. The
  // data has to match the range: two points of two octets.
  EXPECT_EQ(Build_Write_Range(0, Analog_Input_16, 300, 301, Bytes{2, 0, 2, 0}),
            (Bytes{0xC0, 0x02, 0x1E, 0x04, 0x01, 0x2C, 0x01, 0x2D, 0x01, 2, 0, 2, 0}));
  // Qualifier 28 brings a count and an index of two octets each, so 0x0102 goes out as 02 01.
  // Code, count, the two times of 1000 as E8 03 00 00 and the status follow.
  EXPECT_EQ(Build_Crob_Request(7, Fc_Select, 0x0102, Crob{1, 1, 1000, 1000, 0}),
            (Bytes{0xC7, 0x03, 0x0C, 0x01, 0x28, 0x01, 0x00, 0x02, 0x01, 0x01, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xE8,
                   0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Build_Confirm(9, false), (Bytes{0xC9, 0x00}));
  EXPECT_EQ(Build_Confirm(9, true), (Bytes{0xD9, 0x00}));
  // Internal indication 7 (device restart) to 0: g80v1, qualifier 00, 7..7.
  EXPECT_EQ(Build_Clear_Restart(4), (Bytes{0xC4, 0x02, 0x50, 0x01, 0x00, 0x07, 0x07, 0x00}));
}

// ------------------------------------------------------------ responses

struct Parse_Case {
  const char* Name;
  Bytes Objects;
  // The braces in the table give type, point size, first index, count and data offset. The type
  // has the group in its high octet and the variation in its low one; a point size of 0 marks
  // points packed as bits.
  std::vector<Object_Header_Entry> Expected;
  // Octets of point data left once object headers and index prefixes are taken out.
  size_t Data_Size;
  Objects_Check Status;
};

// GoogleTest finds this overload through the namespace of the type and prints the row's name
// instead of its raw bytes.
void PrintTo(const Parse_Case& c, std::ostream* os) { *os << c.Name; }

class Dnp3ResponseParse : public testing::TestWithParam<Parse_Case> {};

TEST_P(Dnp3ResponseParse, GivesEntriesInsideTheData) {
  const Parse_Case& c = GetParam();
  std::vector<Object_Header_Entry> headers;
  Bytes data;
  const Objects_Parse p = Parse_Objects(c.Objects, headers, data);
  EXPECT_EQ(p.Status, c.Status) << p.Text();
  ASSERT_EQ(headers.size(), c.Expected.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(headers[i].Type, c.Expected[i].Type) << i;
    EXPECT_EQ(headers[i].Point_Size, c.Expected[i].Point_Size) << i;
    EXPECT_EQ(headers[i].First_Index, c.Expected[i].First_Index) << i;
    EXPECT_EQ(headers[i].Count, c.Expected[i].Count) << i;
    EXPECT_EQ(headers[i].Data_Offset, c.Expected[i].Data_Offset) << i;
    EXPECT_LE(headers[i].Data_Offset + headers[i].Data_Size(), data.size()) << i;
  }
  EXPECT_EQ(data.size(), c.Data_Size);
}

// Packed points round up to whole octets: ten bits take two, and so do five points of two bits.
// With an index prefix a point gets an entry of its own, as 5 and 9 do under qualifier 17. A
// header that fails leaves no entry, not even for an indexed point that was complete, while
// entries of earlier headers stay. The range 0 to 65535 needs a count wider than 16 bits, or it
// would come to 0 points and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Table, Dnp3ResponseParse,
    testing::Values(
        Parse_Case{"packed_binary_range_00", {0x01, 0x01, 0x00, 8, 15, 0x05}, {{0x0101, 0, 8, 8, 0}}, 1,
                   Objects_Check::Good},
        Parse_Case{"packed_binary_ten_points_take_two_octets",
                   {0x01, 0x01, 0x01, 0, 0, 9, 0, 0xFF, 0x03},
                   {{0x0101, 0, 0, 10, 0}},
                   2,
                   Objects_Check::Good},
        Parse_Case{"analog_16_and_32_range_01",
                   {0x1E, 0x04, 0x01, 2, 0, 3, 0, 1, 0, 2, 0, 0x1E, 0x03, 0x00, 0, 0, 7, 0, 0, 0},
                   {{0x1E04, 2, 2, 2, 0}, {0x1E03, 4, 0, 1, 4}},
                   8,
                   Objects_Check::Good},
        Parse_Case{"count_07_and_08_start_at_zero",
                   {0x14, 0x06, 0x07, 2, 1, 0, 2, 0, 0x28, 0x02, 0x08, 1, 0, 0x01, 5, 0},
                   {{0x1406, 2, 0, 2, 0}, {0x2802, 3, 0, 1, 4}},
                   7,
                   Objects_Check::Good},
        Parse_Case{"indexed_17_and_28_one_entry_per_point",
                   {0x1E, 0x04, 0x17, 2, 5, 1, 0, 9, 2, 0, 0x29, 0x02, 0x28, 1, 0, 0x00, 0x01, 3, 0, 0},
                   {{0x1E04, 2, 5, 1, 0}, {0x1E04, 2, 9, 1, 2}, {0x2902, 3, 256, 1, 4}},
                   7,
                   Objects_Check::Good},
        Parse_Case{"stepped_over_groups_keep_the_alignment",
                   {0x0A, 0x02, 0x00, 0, 1, 0x81, 0x01, 0x15, 0x01, 0x00, 0, 0, 1, 2, 3, 4, 5, 0x1E, 0x04, 0x00, 1, 1,
                    0x34, 0x12},
                   {{0x0A02, 1, 0, 2, 0}, {0x1501, 5, 0, 1, 2}, {0x1E04, 2, 1, 1, 7}},
                   9,
                   Objects_Check::Good},
        Parse_Case{"unknown_group_ends_the_parse_keeping_what_came_before",
                   {0x1E, 0x04, 0x00, 0, 0, 1, 0, 0x78, 0x01, 0x00, 0, 0, 1},
                   {{0x1E04, 2, 0, 1, 0}},
                   2,
                   Objects_Check::Unknown_Object},
        Parse_Case{"an_octet_string_of_no_length_ends_the_parse", {0x6E, 0x00, 0x07, 1}, {}, 0,
                   Objects_Check::Unknown_Object},
        Parse_Case{"double_bit_inputs_pack_four_to_an_octet",
                   {0x03, 0x01, 0x00, 0, 4, 0xE4, 0x02, 0x1E, 0x04, 0x00, 1, 1, 0x34, 0x12},
                   {{0x0301, 0, 0, 5, 0}, {0x1E04, 2, 1, 1, 2}},
                   4,
                   Objects_Check::Good},
        Parse_Case{"points_past_the_end", {0x1E, 0x04, 0x01, 0, 0, 9, 0, 1, 0}, {}, 0, Objects_Check::Header_Overrun},
        Parse_Case{"range_cut_short", {0x1E, 0x04, 0x01, 0, 0, 9}, {}, 0, Objects_Check::Header_Overrun},
        Parse_Case{"header_cut_short", {0x1E, 0x04}, {}, 0, Objects_Check::Header_Overrun},
        Parse_Case{"range_of_65536_points", {0x1E, 0x04, 0x01, 0, 0, 0xFF, 0xFF, 1, 0}, {}, 0,
                   Objects_Check::Header_Overrun},
        Parse_Case{"indexed_points_past_the_end", {0x1E, 0x04, 0x28, 2, 0, 1, 0, 5, 0, 2, 0}, {}, 0,
                   Objects_Check::Header_Overrun},
        Parse_Case{"stop_below_start", {0x1E, 0x04, 0x00, 5, 4}, {}, 0, Objects_Check::Bad_Range},
        Parse_Case{"packed_bits_with_index_prefix", {0x01, 0x01, 0x17, 1, 0, 1}, {}, 0, Objects_Check::Bad_Qualifier},
        Parse_Case{"qualifier_06_in_a_response", {0x1E, 0x04, 0x06}, {}, 0, Objects_Check::Bad_Qualifier}),
    [](const auto& info) { return std::string(info.param.Name); });

// Every object of fixed size, static or event, is stepped over by its
// size, so that what follows it is read: one point of each (qualifier 07),
// then internal indications (packed) and a 16-bit analog input.
TEST(Dnp3ResponseParse, EveryObjectOfFixedSizeIsSteppedOver) {
  struct Sized {
    uint8_t Group, Variation, Octets;
  };
  // In groups 110 to 113 the variation is itself the length of the point, hence the row of 255
  // octets.
  const Sized sizes[] = {
      {1, 2, 1},   {2, 1, 1},   {2, 2, 7},   {2, 3, 3},    {3, 2, 1},    {4, 1, 1},    {4, 2, 7},    {4, 3, 3},
      {10, 2, 1},  {11, 1, 1},  {11, 2, 7},  {12, 1, 11},  {12, 2, 11},  {13, 1, 1},   {13, 2, 7},   {20, 1, 5},
      {20, 2, 3},  {20, 3, 5},  {20, 4, 3},  {20, 5, 4},   {20, 6, 2},   {20, 7, 4},   {20, 8, 2},   {21, 1, 5},
      {21, 2, 3},  {21, 5, 11}, {21, 6, 9},  {21, 9, 4},   {21, 10, 2},  {22, 1, 5},   {22, 2, 3},   {22, 5, 11},
      {22, 6, 9},  {23, 1, 5},  {23, 2, 3},  {23, 5, 11},  {23, 6, 9},   {30, 1, 5},   {30, 2, 3},   {30, 3, 4},
      {30, 4, 2},  {30, 5, 5},  {30, 6, 9},  {31, 1, 5},   {31, 2, 3},   {31, 3, 11},  {31, 4, 9},   {31, 5, 4},
      {31, 6, 2},  {31, 7, 5},  {31, 8, 9},  {32, 1, 5},   {32, 2, 3},   {32, 3, 11},  {32, 4, 9},   {32, 5, 5},
      {32, 6, 9},  {32, 7, 11}, {32, 8, 15}, {33, 1, 5},   {33, 8, 15},  {34, 1, 2},   {34, 2, 4},   {34, 3, 4},
      {40, 1, 5},  {40, 2, 3},  {40, 3, 5},  {40, 4, 9},   {41, 1, 5},   {41, 2, 3},   {41, 3, 5},   {41, 4, 9},
      {42, 1, 5},  {42, 7, 11}, {42, 8, 15}, {43, 1, 5},   {43, 8, 15},  {50, 1, 6},   {50, 2, 10},  {50, 3, 6},
      {50, 4, 11}, {51, 1, 6},  {51, 2, 6},  {52, 1, 2},   {52, 2, 2},   {102, 1, 1},  {110, 1, 1},  {110, 255, 255},
      {111, 5, 5}, {112, 9, 9}, {113, 2, 2}, {121, 1, 7},  {122, 1, 7},  {122, 2, 13},
  };
  Bytes objects;
  for (const Sized& z : sizes) {
    objects.insert(objects.end(), {z.Group, z.Variation, 0x07, 1});
    // With a wrong size the parser would take filler for the next header, and 11 11 is no object
    // of this table.
    objects.insert(objects.end(), z.Octets, 0x11);
  }
  // Indications 0 to 15 are sixteen bits in two octets. The analog value of point 1 comes last, so
  // reading it as 0x1234 shows that the parse kept its alignment over the whole list.
  objects.insert(objects.end(), {80, 1, 0x00, 0, 15, 0x80, 0x00, 0x1E, 0x04, 0x00, 1, 1, 0x34, 0x12});
  std::vector<Object_Header_Entry> headers;
  Bytes data;
  const Objects_Parse p = Parse_Objects(objects, headers, data);
  ASSERT_EQ(p.Status, Objects_Check::Good) << p.Text();
  ASSERT_EQ(headers.size(), std::size(sizes) + 2);
  uint32_t offset = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(headers[i].Type, Type_Word(sizes[i].Group, sizes[i].Variation)) << i;
    EXPECT_EQ(headers[i].Point_Size, sizes[i].Octets) << i;
    EXPECT_EQ(headers[i].Data_Offset, offset) << i;
    offset += sizes[i].Octets;
  }
  EXPECT_EQ(headers[std::size(sizes)].Data_Size(), 2u);  // 16 indications, packed
  const Object_Header_Entry& last = headers.back();
  EXPECT_EQ(last.Type, Analog_Input_16);
  ASSERT_EQ(last.Data_Offset, offset + 2);
  EXPECT_EQ(data[last.Data_Offset] | data[last.Data_Offset + 1] << 8, 0x1234);
}

TEST(Dnp3ResponseParse, AnAskedRecordSizeReplacesTheStandardPointSize) {
  Bytes objects{0x1E, 0x04, 0x01, 0, 0, 1, 0};
  // Two points of 16 octets make the 32. At the standard 2 octets the range would use 4 and leave
  // 28 zeros to be read as further headers.
  objects.resize(objects.size() + 32, 0);
  std::vector<Object_Header_Entry> headers;
  Bytes data;
  EXPECT_EQ(Parse_Objects(objects, headers, data, {Analog_Input_16, 16}).Status, Objects_Check::Good);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].Point_Size, 16);
  EXPECT_EQ(data.size(), 32u);
}

TEST(Dnp3ResponseParse, ReadsTheResponseHeader) {
  Response_Header h;
  // E3 is FIR 80, FIN 40, CON 20 and sequence 3, with the unsolicited bit 10 clear. 81 is the
  // function code of a response, and the two internal indication octets follow in order.
  ASSERT_TRUE(Parse_Response_Header(Bytes{0xE3, 0x81, 0x90, 0x04}, h));
  EXPECT_TRUE(h.Fir());
  EXPECT_TRUE(h.Fin());
  EXPECT_TRUE(h.Con());
  EXPECT_FALSE(h.Uns());
  EXPECT_EQ(h.Sequence(), 3);
  EXPECT_EQ(h.Iin1, 0x90);
  EXPECT_EQ(h.Iin2, 0x04);
  // A response header has four octets; this one lacks the second indication octet.
  EXPECT_FALSE(Parse_Response_Header(Bytes{0xC3, 0x81, 0x00}, h));
}

}  // namespace
}  // namespace conc::dnp3
