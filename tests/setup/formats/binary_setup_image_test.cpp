// The image's words, checksum, file form and the walk of its counts,
// checked word for word against images assembled here by hand.

#include "setup/formats/binary_setup_image.h"

#include "setup/model/general_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_constants.h"
#include "support/temp_dir.h"
#include "support/small_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace setup {
namespace {

using testing_support::ExtendedImage;

// The expected sum is 0x10F14, kept as 0x0F14, so it wraps at 16 bits. The last word is the place
// of the sum and takes no part in it. An image with no words has no place for a checksum and does
// not match.
TEST(ImageWords, ChecksumIsSeedPlusSumOfAllButTheLastWord) {
  ImageWords w = {4, 0xFFFF, 0x0002, 0};
  SealImage(w);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[3], static_cast<uint16_t>(0x0F0F + 4 + 0xFFFF + 2));
  EXPECT_TRUE(ImageChecksumMatches(w));
  EXPECT_FALSE(ImageChecksumMatches(std::span<const uint16_t>{}));
}

// 70000 words do not fit a 16-bit length: 70000 - 65536 = 4464 goes into word 0. The walk must
// therefore take WordCount from the vector's size.
TEST(ImageWords, LengthWordHoldsTheLow16BitsAndTheReaderTakesTheCount) {
  ImageWords w = ExtendedImage();
  const size_t tail_end = w.size() - 1;
  // The filler goes in just before the checksum word, so it only lengthens the tail. Filler put
  // further forward would move the records the walk looks for.
  w.insert(w.begin() + static_cast<std::ptrdiff_t>(tail_end), 70000 - w.size(), 0x5555);
  SealImage(w);
  ASSERT_EQ(w.size(), 70000u);
  EXPECT_EQ(w[0], 4464);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  EXPECT_EQ(walk.Layout->WordCount, 70000u);
  // The tail ends where the checksum word begins, at index 69999 of 70000.
  EXPECT_EQ(walk.Layout->TailPos + walk.Layout->TailWords(), 69999u);
}

TEST(ImageWords, FileHoldsTheWordsLowByteFirstAndAnOddByteIsIgnored) {
  const ImageWords words = {0x1234, 0xABCD};
  EXPECT_EQ(ImageBytesFromWords(words), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
  const std::vector<uint8_t> odd = {0x34, 0x12, 0xCD, 0xAB, 0x77};
  std::string error;
  const auto read = ImageWordsFromBytes(odd, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, words);
}

// One byte over the limit is enough to be refused, so this pins the exact edge for bytes already
// in memory.
TEST(ImageWords, FileAboveTheLimitIsRefusedBeforeItIsRead) {
  const std::vector<uint8_t> big(kMaxImageFileBytes + 1);
  std::string error;
  EXPECT_FALSE(ImageWordsFromBytes(big, &error));
  EXPECT_NE(error.find("at most"), std::string::npos) << error;
}

TEST(ImageFile, FileAboveTheLimitIsRefusedFromItsSize) {
  testing_support::TempDir dir;
  { std::ofstream(dir / "big.bin"); }
  // The size alone must bring the refusal; 65u << 20 is 68157440 bytes, more than the limit
  // allows.
  std::filesystem::resize_file(dir / "big.bin", 65u << 20);  // sparse: no disk taken
  std::string error;
  EXPECT_FALSE(ReadImageFile(dir / "big.bin", &error));
  EXPECT_NE(error.find("at most"), std::string::npos) << error;
}

TEST(ImageFile, WordsGoToTheFileLowByteFirstAndAFailedWriteAnswersFalse) {
  testing_support::TempDir dir;
  const ImageWords words = ExtendedImage();
  std::string error;
  ASSERT_TRUE(WriteImageFile(dir / "gwSetup.bin", words, &error)) << error;
  const std::string bytes = dir.Read("gwSetup.bin");
  ASSERT_EQ(bytes.size(), words.size() * 2);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), words[0] & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), words[0] >> 8);
  const auto back = ReadImageFile(dir / "gwSetup.bin", &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, words);

  // The parent here is a regular file, so nothing can be created below it. The write has to answer
  // false with an error text and leave the existing file as it was.
  EXPECT_FALSE(WriteImageFile(dir / "gwSetup.bin" / "inside", ImageWords{1, 2, 3}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(dir.Read("gwSetup.bin"), bytes);
}

// The header holds an address high word first, 10.1 and then 2.3. In records the two bytes of each
// word are swapped as well, so that in the file, low byte first, they read 0A 01 02 03. Floats go
// low word first: 1.0f is 0x3F800000 and becomes 0x0000, 0x3F80.
TEST(ImageWords, AddressPairsAndFloatsKeepTheirByteOrder) {
  const uint32_t address = 0x0A010203;  // 10.1.2.3
  EXPECT_EQ(AddressToHeaderPair(address), (std::array<uint16_t, 2>{0x0A01, 0x0203}));
  EXPECT_EQ(HeaderPairToAddress(0x0A01, 0x0203), address);
  EXPECT_EQ(AddressToRecordPair(address), (std::array<uint16_t, 2>{0x010A, 0x0302}));
  EXPECT_EQ(RecordPairToAddress(0x010A, 0x0302), address);
  EXPECT_EQ(FloatToWords(1.0f), (std::array<uint16_t, 2>{0x0000, 0x3F80}));
  EXPECT_EQ(FloatToWords(-2.5f), (std::array<uint16_t, 2>{0x0000, 0xC020}));
  EXPECT_EQ(WordsToFloat(0x0000, 0x3F80), 1.0f);
}

// The positions follow from the block sizes: 32 header words, 32 modem words, 5 ports of 16 words
// (64 + 80 = 144), two device records of 10 words (164) and one object of 18 words (182).
// ReferenceStreamPos 0 means there is no such stream.
TEST(ImageLayout, ExtendedImageWithModemBlockLiesWhereTheDeviceExpectsIt) {
  const TImageWalk walk = WalkImage(ExtendedImage());
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  const TImageLayout& l = *walk.Layout;
  EXPECT_TRUE(l.Extended);
  EXPECT_FALSE(l.IoBlock);
  EXPECT_EQ(l.ModemPos, 32u);
  EXPECT_EQ(l.P, 5u);
  EXPECT_EQ(l.T, 0u);
  EXPECT_EQ(l.PortPos, 64u);
  EXPECT_EQ(l.D, 1u);
  EXPECT_EQ(l.DevicePos, 144u);
  EXPECT_EQ(l.FormulaDevicePos, 154u);
  EXPECT_EQ(l.F, 0u);
  EXPECT_EQ(l.O, 1u);
  EXPECT_EQ(l.ObjectPos, 164u);
  EXPECT_EQ(l.NameStreamPos, 182u);
  EXPECT_EQ(l.ReferenceStreamPos, 0u);
  EXPECT_EQ(l.TailPos, 184u);
}

TEST(ImageLayout, IoBlockModulesAndQbkRecordsTakeTheirPlaces) {
  // Firmware 316 (not extended), three modules, the QBK I/O records, one
  // device with two objects, one formula with three code entries.
  ImageWords w(kImageHeaderWords);
  w[9] = 316;
  // The top four bits hold the module count, here 3.
  w[21] = 0x3800;
  w[22] = 0x0004;
  w[23] = 2;
  w[24] = 1 + 4 + 1;
  // One real device, four records that come with the I/O block and the formula device last, 6 in
  // all.
  w[25] = 2 + 11 + (20 * 3 + 11) + 1;
  // 85 object records: 2 of the device, 11 QBK records, 71 for the I/O block with three modules,
  // and 1 formula. The sum has to agree with what the device records and blocks give.
  w[26] = 3;
  // The I/O block takes 26 words plus 106 for each module, and the two ports take 16 words each.
  w.resize(w.size() + 26 + 3 * 106 + 2 * 16);
  const size_t devices = w.size();
  w.resize(w.size() + 6 * 10);
  // The first word of a device record is its object count. The formula device is the sixth record,
  // five times 10 words further on, and its first word counts formulas.
  w[devices] = 2;
  w[devices + 5 * 10] = 1;  // F
  // After the 85 object records come three code entries of 4 words, 5 tail words and the checksum.
  // No name stream follows the code here, so the tail begins straight after it.
  w.resize(w.size() + 18 * (2 + 11 + 71 + 1) + 4 * 3 + 5 + 1);
  SealImage(w);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  const TImageLayout& l = *walk.Layout;
  EXPECT_EQ(l.IoBlockPos, 32u);
  EXPECT_EQ(l.M, 3u);
  EXPECT_EQ(l.PortPos, 32u + 26 + 318);
  EXPECT_EQ(l.DevicePos, devices);
  EXPECT_EQ(l.D, 1u);
  EXPECT_EQ(l.O, 2u);
  EXPECT_EQ(l.F, 1u);
  EXPECT_EQ(l.QbkIoPos, l.ObjectPos + 36);
  EXPECT_EQ(l.IoObjectPos, l.QbkIoPos + 198);
  EXPECT_EQ(l.FormulaPos, l.IoObjectPos + 18 * 71);
  EXPECT_EQ(l.CodePos, l.FormulaPos + 18);
  EXPECT_EQ(l.TailPos, l.CodePos + 12);
  EXPECT_EQ(l.TailWords(), 5u);
}

TEST(ImageLayout, AnyOneWordChangeFailsTheChecksum) {
  const ImageWords good = ExtendedImage();
  // The last word is left out because it is the checksum itself. Flipping bit 8 moves the sum by
  // 256 up or down, which cannot vanish modulo 65536, so each single change must show, and no
  // layout may be handed out.
  for (size_t i = 0; i + 1 < good.size(); ++i) {
    ImageWords w = good;
    w[i] ^= 0x0100;
    const TImageWalk walk = WalkImage(w);
    EXPECT_TRUE(walk.ChecksumFailed) << "word " << i;
    EXPECT_FALSE(walk.Layout) << "word " << i;
  }
}

struct DamageCase {
  std::string name;
  // Changes an image that is otherwise good; the test seals it afterwards, so a case need not care
  // about the checksum.
  std::function<void(ImageWords&)> damage;
  std::string says;
  // GoogleTest finds this when it prints a parameter, so a failure shows the case name.
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedImage : public ::testing::TestWithParam<DamageCase> {};

// Sealing after the damage makes the checksum match again. Without it the walk would stop at the
// checksum and the counts would not be tested.
TEST_P(DamagedImage, IsRefusedWithWhatIsWrong) {
  ImageWords w = ExtendedImage();
  GetParam().damage(w);
  SealImage(w);
  const TImageWalk walk = WalkImage(w);
  EXPECT_FALSE(walk.ChecksumFailed);
  ASSERT_FALSE(walk.Layout);
  EXPECT_NE(walk.Damage.find(GetParam().says), std::string::npos) << walk.Damage;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DamagedImage,
    ::testing::Values(
        DamageCase{"fifteen_io_modules", [](ImageWords& w) { w[21] = 0xF800; }, "15 I/O modules"},
        DamageCase{"no_device_record", [](ImageWords& w) { w[24] = 0x0100; }, "0 device records"},
        DamageCase{"io_block_without_its_device_records",
                   [](ImageWords& w) {
                     w[21] = 0x4800;
                     // Five is one short: an I/O block needs its four records besides one device
                     // and the formula device.
                     w[24] = 5;
                   },
                   "5 device records, at least 6"},
        DamageCase{"object_count_other_than_the_devices_give", [](ImageWords& w) { w[25] = 2; },
                   "2 object records"},
        DamageCase{"ports_past_the_checksum", [](ImageWords& w) { w[23] = 0xFF00; }, "the port records reach"},
        DamageCase{"tcp_ip_records_past_the_checksum", [](ImageWords& w) { w[23] = 0x05FF; },
                   "the TCP/IP records reach"},
        DamageCase{"device_objects_past_the_checksum",
                   [](ImageWords& w) {
                     w[144] = 0x8000;
                     // Word 25 has to be raised along with the device's own count, or the walk
                     // would stop at the mismatch between them. 32768 objects of 18 words then
                     // reach far past the end.
                     w[25] = 0x8000;
                   },
                   "the object records reach"},
        DamageCase{"code_entries_past_the_checksum", [](ImageWords& w) { w[26] = 0xFFFF; },
                   "the formula code entries reach"},
        DamageCase{"name_stream_past_the_checksum", [](ImageWords& w) { w[182] = 0x7000; }, "the name stream reach"},
        DamageCase{"name_past_its_stream", [](ImageWords& w) { w[183] = 0x0002; }, "reaches past the stream"},
        DamageCase{"reference_stream_past_the_checksum",
                   [](ImageWords& w) {
                     w[184] = 0x4000;  // no bzip2 signature: a reference stream
                   },
                   "the device reference stream reach"}),
    [](const auto& info) { return info.param.name; });

// Lengths start at 0, so SealImage and WalkImage must also cope with an empty image. A cut may
// still leave a valid layout, for instance when only tail words are lost; otherwise the walk must
// say what is wrong.
TEST(ImageLayout, EveryPrefixIsWalkedWithoutReadingPastIt) {
  const ImageWords good = ExtendedImage();
  for (size_t n = 0; n < good.size(); ++n) {
    ImageWords w(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    SealImage(w);  // so the walk, not the checksum, meets the cut
    const TImageWalk walk = WalkImage(w);
    if (walk.Layout) {
      EXPECT_LE(walk.Layout->TailPos, n - 1) << n;
    } else {
      EXPECT_FALSE(walk.Damage.empty()) << n;
    }
  }
}

TEST(ImageLayout, ShortRestBeforeTheChecksumIsTakenAsTheTail) {
  ImageWords w = ExtendedImage();
  // Word 184 is where the tail of this image starts, and the checksum word is kept. Two words are
  // too few to be taken for a reference stream, although 0x4142 read as a length would reach past
  // the end.
  w.erase(w.begin() + 184, w.end() - 1);
  w.insert(w.end() - 1, {0x4142, 0x4344});
  SealImage(w);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  EXPECT_EQ(walk.Layout->TailPos, 184u);
  EXPECT_EQ(walk.Layout->TailWords(), 2u);
}

// general_ is the configuration written and read_ the one filled from words, so a value missed by
// the reader cannot be hidden by the one that was written.
class ImageHeader : public ::testing::Test {
 protected:
  // Both configurations get their Owner here, and the owner's model decides the form of the
  // header, so each test calls this before it writes or reads.
  void Model(uint8_t model) {
    owner_.OwnSettings().SetModelType(model);
    general_.Owner = &owner_;
    read_.Owner = &owner_;
  }
  void Fill() {
    general_.SetPortMirroringText("2,5,9\r\n1\r\n3,4\r\n");
    general_.AnalogGroup1 = 11;
    general_.AnalogGroup2 = 12;
    general_.AnalogGroup3 = 13;
    general_.GatewayIp = "10.1.2.254";
    general_.ImageHeader.MinSetupVer = 1;
    general_.ImageHeader.MaxSetupVer = 3;
    general_.FirmwareVersion = 1203;
    general_.ImageHeader.ProtocolMaskUp = 0x1234;
    general_.ImageHeader.ProtocolMaskDown = 0x4321;
    general_.IpConfigured = true;
    general_.InterfaceIp = "192.168.7.9";
    general_.EthernetPort = 2404;
    general_.NetMaskBitCount = 24;
    general_.ImageHeader.DigitalDepth = 100;
    general_.ImageHeader.AnalogDepth = 200;
    general_.ImageHeader.CounterDepth = 300;
    general_.DisableGwXmlGeneration = 1;
    general_.DevInitTimeout = 45;
    general_.TimeZoneCorr = -3;
    general_.DaySavNotInUse = 1;
    general_.EnableGPS = 1;
    general_.GpsPort = 2;
    general_.ImageHeader.FirstErrorCode = 77;
  }
  TImageCounts Counts() const {
    TImageCounts c;
    c.WordCount = 70000;
    c.M = 4;
    c.IoBlock = true;
    c.ModemBlock = true;
    c.QbkIoObjects = true;
    c.P = 5;
    c.T = 2;
    c.DeviceRecords = 9;
    c.ObjectRecords = 400;
    c.E = 33;
    return c;
  }
  ImageWords Written(bool device_info = true, uint16_t version = 3) const {
    // The 0xEEEE filler shows up in a comparison if the writer leaves a header word untouched.
    ImageWords w(kImageHeaderWords, 0xEEEE);
    WriteImageHeader(w, general_, Counts(), device_info, version);
    return w;
  }
  // Takes the counts out of the header words, as there are no records behind them to walk.
  // WordCount is set apart because word 0 keeps only its low 16 bits.
  TImageLayout LayoutOf(const ImageWords& w) const {
    TImageLayout l;
    l.WordCount = 70000;
    l.M = w[21] >> 12;
    l.P = w[23] >> 8;
    l.T = w[23] & 0xFF;
    l.DeviceRecordCount = w[24] & 0xFF;
    return l;
  }

  TGWSetupCData owner_;
  TGeneralConf general_;
  TGeneralConf read_;
};

// Port groups are packed five bits a port: 2,5,9 gives 2 * 1024 + 5 * 32 + 9 = 2217 in word 27,
// and the third group goes to word 1. Word 15 holds host bits, 32 - 24 = 8. Word 30 is 0x0BFD: -3
// as the byte 0xFD, 0x0100 for no daylight saving, 0x0200 for GPS and port 2 shifted by 10.
TEST_F(ImageHeader, GenerationSixWordsAreTheDevicesLayout) {
  Model(1);
  Fill();
  const ImageWords expected = {
      4464,   (3 * 32 + 4),  11,     12,     13,     0x0A01, 0x02FE, 3,      0x0103, 1203,   0x1234,
      0x4321, 0xC0A8,        0x0709, 2404,   8,      100,    200,    300,    0,      0,      0x4800,
      0x0007, 0x0502,        9,      400,    33,     2217,   1,      45,     0x0BFD, 0};
  EXPECT_EQ(Written(), expected);
}

// Here a group is a mask with bit port - 1: ports 2, 5 and 9 give 0x0002 + 0x0010 + 0x0100 =
// 0x0112. Word 30 keeps the time zone and daylight saving bits but loses the GPS bits.
TEST_F(ImageHeader, GenerationFiveHasMaskGroupsNoGatewayAndNoGps) {
  Model(0);
  Fill();
  const ImageWords w = Written();
  EXPECT_EQ(w[27], 0x0112);
  EXPECT_EQ(w[28], 0x0001);
  EXPECT_EQ(w[1], 0x000C);
  EXPECT_EQ(w[5], 0);
  EXPECT_EQ(w[6], 0);
  EXPECT_EQ(w[30], 0x01FD);
}

TEST_F(ImageHeader, GatewayThatIsNoAddressIsWrittenAllOnes) {
  Model(3);
  Fill();
  general_.GatewayIp = "gateway";
  const ImageWords w = Written();
  EXPECT_EQ(w[5], 0xFFFF);
  EXPECT_EQ(w[6], 0xFFFF);
}

TEST_F(ImageHeader, DeviceInformationAndAddressOnlyWhenAskedAndConfigured) {
  Model(1);
  Fill();
  general_.IpConfigured = false;
  const ImageWords w = Written(false, 4);
  EXPECT_EQ(w[7], 4);
  // These words must be zero and not merely skipped, since the buffer starts out as 0xEEEE.
  for (size_t i : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 31}) EXPECT_EQ(w[i], 0) << "word " << i;
  EXPECT_EQ(w[23], 0x0502) << "the counts follow the configuration's firmware";
}

TEST_F(ImageHeader, ReadsBackWhatWasWritten) {
  Model(1);
  Fill();
  const ImageWords w = Written();
  ReadImageHeader(w, LayoutOf(w), read_);
  EXPECT_EQ(read_.GetPortMirroringText(), "2,5,9\r\n1\r\n3,4\r\n");
  EXPECT_EQ(read_.GatewayIp, "10.1.2.254");
  EXPECT_EQ(read_.SetupVer, 3);
  EXPECT_EQ(read_.ReadSetupVer, 3);
  EXPECT_EQ(read_.FirmwareVersion, 1203);
  EXPECT_EQ(read_.InterfaceIp, "192.168.7.9");
  EXPECT_TRUE(read_.IpConfigured);
  EXPECT_EQ(read_.NetMaskBitCount, 24);
  EXPECT_EQ(read_.EthernetPort, 2404);
  // The full size comes from the layout; word 0 alone would give 4464.
  EXPECT_EQ(read_.ConfigSizeWords, 70000u);
  EXPECT_EQ(read_.ImageCount68, 4);
  EXPECT_EQ(read_.ImagePortCount, 5);
  EXPECT_EQ(read_.ImageCount67, 2);
  EXPECT_EQ(read_.ImageDeviceRecords, 9);
  TImageHeader expected = general_.ImageHeader;
  // Fill does not set these two; they come back from words 25 and 26, which were written from
  // Counts().
  expected.ImageObjectCount = 400;
  expected.FormulaMembers = 33;
  expected.FirstErrorCode = 0;  // the device fills it in
  EXPECT_EQ(read_.ImageHeader, expected);
  EXPECT_EQ(read_.DevInitTimeout, 45);
  EXPECT_EQ(read_.TimeZoneCorr, -3);
  EXPECT_EQ(read_.DaySavNotInUse, 1);
  EXPECT_EQ(read_.EnableGPS, 1);
  EXPECT_EQ(read_.GpsPort, 2);
  EXPECT_EQ(read_.DisableGwXmlGeneration, 1);
}

struct GpsCase {
  uint8_t model;
  uint8_t port_read;
};

class ImageHeaderGps : public ImageHeader, public ::testing::WithParamInterface<GpsCase> {};

TEST_P(ImageHeaderGps, PortIsReadOnlyOnTheModelsThatHaveIt) {
  Model(GetParam().model);
  ImageWords w(kImageHeaderWords);
  // GPS switched on with port 3, the same word for each model, so only the model can make the port
  // read back as 0.
  w[30] = 0x0200 | (3 << 10);
  ReadImageHeader(w, LayoutOf(w), read_);
  EXPECT_EQ(read_.GpsPort, GetParam().port_read);
}

INSTANTIATE_TEST_SUITE_P(Models, ImageHeaderGps,
                         ::testing::Values(GpsCase{0, 0}, GpsCase{1, 3}, GpsCase{2, 3}, GpsCase{3, 0},
                                           GpsCase{6, 0}));

TEST_F(ImageHeader, AddressFromWordsAndPrefixNeverWraps) {
  Model(1);
  ImageWords w(kImageHeaderWords);
  w[12] = 0x0A00;
  w[13] = 0;
  // A stored 200 would give a prefix of 32 - 200, below zero, and has to end at 0 instead of
  // wrapping. The address text is filled in even though IpConfigured stays false.
  w[15] = 200;
  ReadImageHeader(w, LayoutOf(w), read_);
  EXPECT_FALSE(read_.IpConfigured);
  EXPECT_EQ(read_.InterfaceIp, "10.0.0.0");
  EXPECT_EQ(read_.NetMaskBitCount, 0);
}

}  // namespace
}  // namespace setup
