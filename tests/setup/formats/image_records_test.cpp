// Port and device records and the name stream, word for word as the
// device reads them, and back.

#include "setup/formats/image_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/formats/binary_setup_image.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"

namespace setup {
namespace {

// The values differ between the two halves of a shared word, so swapped bytes show up: StopBits 1
// and Parity 2 make 0x0102, DisableTO 60 (0x3C) and TOCount 4 make 0x3C04.
void FillPort(Port& p) {
  p.Baud = 9;
  p.Parity = 2;
  p.StopBits = 1;
  p.CommMode = 4;
  p.LinkAddr = 0x1234;
  p.AsduAddr = 0x0203;
  p.PollDelay = 150;
  p.ObjAddrLen = 3;
  p.AsduAddrLen = 2;
  p.Protocol = 17;
  p.AllowRouting = 1;
  p.SuppressEcho = 1;
  p.ResetEventHours = 1;
  p.TimeType = 5;
  p.DataBits = 3;
  p.UpProtocolSubVersion = 0x0102;
  p.QueryTimeout = 2500;
  p.TOCount = 4;
  p.DisableTO = 60;
  p.SetComment("line A");
}

struct PortCase {
  const char* name;
  int generation;
  uint16_t word10;
};

class PortRecord : public ::testing::TestWithParam<PortCase> {};

// The record starts out as 0xEEEE, so a word the writer leaves alone fails the comparison, even
// one that should be 0. The 7 in word 9 is the port number passed to the writer, not a field of
// the port. The way back is checked by writing the read port again, because a record need not
// carry every field: the comment is not in it and comes back empty.
TEST_P(PortRecord, IsTheDevicesWordsAndReadsBack) {
  Port port;
  FillPort(port);
  std::vector<uint16_t> r(kPortRecordWords, 0xEEEE);
  WritePortRecord(r, port, 7, GetParam().generation);
  const std::vector<uint16_t> expected = {9,    0x0102, 4,      0x1234, 0x0203, 150, 3, 2,
                                          17,   7,      GetParam().word10, 3, 0x0102, 2500, 0x3C04, 0};
  EXPECT_EQ(r, expected);

  Port back;
  ReadPortRecord(r, back, GetParam().generation);
  std::vector<uint16_t> again(kPortRecordWords);
  WritePortRecord(again, back, 7, GetParam().generation);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(back.GetComment(), "");
}

// Only word 10 depends on the generation. Generation 6 packs single bits and puts TimeType 5 at
// bit 5 and up, which gives 0xAB in all; generation 5 uses whole bytes and has no place for
// TimeType.
INSTANTIATE_TEST_SUITE_P(Generations, PortRecord,
                         ::testing::Values(PortCase{"bytes", 5, 0x0101},
                                           PortCase{"bits", 6, 0x01 | 0x02 | 0x08 | (5 << 5)}),
                         [](const auto& info) { return std::string(info.param.name); });

void FillDevice(Device& d) {
  d.LinkAddr = 0x21;
  d.SetInUse(true);
  d.SetMinuteTimeSync(true);
  d.SetTimeSyncForward(true);
  d.ResetEventHours = 1;
  d.TakeoverValid = 1;
  d.AsduAddr = 0x4455;
  d.AsduAddrLen = 2;
  d.ObjAddrLen = 3;
  d.PortNr = 6;
  d.SignalBlockingAddr = 0xABCDEF;
  d.SetTimeSyncInterval(600);
}

struct DeviceCase {
  const char* name;
  int generation;
  uint16_t word1;
};

class DeviceRecord : public ::testing::TestWithParam<DeviceCase> {};

// The 24-bit SignalBlockingAddr 0xABCDEF straddles two words: its low byte goes into the high half
// of word 8 (0xEF00), the upper 16 bits into word 9 (0xABCD). The sub-version word is taken from
// the device itself, so the test fixes its place and not its value.
TEST_P(DeviceRecord, IsTheDevicesWordsAndReadsBack) {
  Device device;
  FillDevice(device);
  std::vector<uint16_t> r(kDeviceRecordWords, 0xEEEE);
  WriteDeviceRecord(r, device, GetParam().generation);
  const std::vector<uint16_t> expected = {0, GetParam().word1, 0x4455, 2, 3, 6, device.GetSubVersionFlags(),
                                          0, 0xEF00,          0xABCD};
  EXPECT_EQ(r, expected);

  // The writer leaves the count at 0, so a value is put in by hand to see that the reader passes
  // it on in ImageObjectCount.
  r[0] = 12;  // the object count the reader keeps for the object records
  Device back;
  ReadDeviceRecord(r, back);
  EXPECT_EQ(back.ImageObjectCount, 12);
  EXPECT_EQ(back.SignalBlockingAddr, 0xABCDEF);
  EXPECT_TRUE(back.GetInUse());
  EXPECT_TRUE(back.GetMinuteTimeSync());
  EXPECT_TRUE(back.GetTimeSyncForward());
  EXPECT_EQ(back.ResetEventHours, GetParam().generation == 5 ? 1 : 0);
  EXPECT_EQ(back.TakeoverValid, GetParam().generation == 6 ? 1 : 0);
  EXPECT_EQ(back.LinkAddr, 0x21);
  EXPECT_EQ(back.PortNr, 6);
}

// The low byte is LinkAddr 0x21. Bits 8 to 10 are set on both generations; generation 5 adds bit
// 11 for ResetEventHours (0x0F), generation 6 adds bit 12 for TakeoverValid (0x17). As the two use
// different bits, ReadDeviceRecord needs no generation.
INSTANTIATE_TEST_SUITE_P(Generations, DeviceRecord,
                         ::testing::Values(DeviceCase{"reset_hours", 5, 0x0F21}, DeviceCase{"takeover", 6, 0x1721}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SyncCase {
  const char* name;
  bool minute;
  bool forward;
  int32_t interval;
};

class DeviceSyncInterval : public ::testing::TestWithParam<SyncCase> {};

// The reader changes an interval the device already has. With forwarding off it becomes 30,
// whatever the minute flag says; with only the minute flag off it becomes 60; with both on the 600
// set beforehand stays. The device must therefore hold its template value before the record is
// read.
TEST_P(DeviceSyncInterval, FollowsTheFlagsTheRecordTurnsOff) {
  Device device;
  device.SetTimeSyncInterval(600);
  std::vector<uint16_t> r(kDeviceRecordWords);
  r[1] = static_cast<uint16_t>((GetParam().minute ? 1u << 9 : 0) | (GetParam().forward ? 1u << 10 : 0));
  ReadDeviceRecord(r, device);
  EXPECT_EQ(device.TimeSyncInterval, GetParam().interval);
}

INSTANTIATE_TEST_SUITE_P(Flags, DeviceSyncInterval,
                         ::testing::Values(SyncCase{"forward_off", true, false, 30},
                                           SyncCase{"both_off", false, false, 30},
                                           SyncCase{"minute_off", false, true, 60},
                                           SyncCase{"both_on_keeps_the_template", true, true, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first word counts the words after it and not itself, so it is 4 while NameStreamWords gives
// 5. The reader gets the span behind that word, plus the number of names. Bytes fill a word from
// the low half: 'A' (0x41) then 'B' (0x42) is 0x4241.
TEST(NameStream, PacksLengthPrefixedNamesIntoWordsWithAPadByte) {
  std::vector<uint16_t> words;
  AppendNameStream(words, {"", "AB", "CD"});
  // 0, 2 'A' 'B', 2 'C' 'D': 7 bytes and a zero pad in 4 words.
  const std::vector<uint16_t> expected = {4, 0x0200, 0x4241, 0x4302, 0x0044};
  EXPECT_EQ(words, expected);
  EXPECT_EQ(NameStreamWords({"", "AB", "CD"}), expected.size());
  EXPECT_EQ(ReadNameStream(std::span(words).subspan(1), 3), (std::vector<std::string>{"", "AB", "CD"}));
}

// The length prefix is one byte, and 256 would wrap to 0 in it. Cut to 255, the name takes 256
// bytes with its prefix and "y" takes 2, so 258 bytes fill 129 words.
TEST(NameStream, NameAbove255BytesIsCutInsteadOfReadingBackEmpty) {
  const std::string long_name(256, 'x');
  std::vector<uint16_t> words;
  AppendNameStream(words, {long_name, "y"});
  EXPECT_EQ(words[0], 129) << "256 bytes of the cut name, 2 of the next";
  const auto names = ReadNameStream(std::span(words).subspan(1), 2);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], std::string(255, 'x'));
  EXPECT_EQ(names[1], "y");
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

void FillObject(Objekt& o) {
  o.ObjType = 1;
  o.NoFlags = 1;
  o.Invert = 1;
  o.CallingForbidden = 1;
  o.AnalogGroup = 2;
  o.ImageFlag = 1;
  o.SubTypeUp = 0x23;
  o.SubTypeDown = 3;
  o.ObjAddrDown = 0x123456;
  o.FnCode = 5;
  o.ICode = 7;
  o.Index = 4;
  o.ObjAddrUp = 0x0A0B0C;
  o.DB2 = 9;
  o.DB1 = 250;
  o.CritMin = 1;
  o.CritMax = 200;
  o.RawMax = 1.0f;
  o.RawMin = -2.5f;
  o.ScaleMax = 1.0f;
  o.ScaleMin = -2.5f;
  o.ForbPorts.SetPortMask(0x0005);
  o.ChannelNr = 6;
}

struct ObjectCase {
  const char* name;
  uint16_t firmware;
  bool iec103;
  int generation;
  uint16_t word0, word2, word3, word16;
  int32_t down_read;
};

class ObjectRecord : public ::testing::TestWithParam<ObjectCase> {};

// Floats take two words, low word first: 1.0f is 0x3F800000 and so 0x0000, 0x3F80. Word 3 holds
// Index less one in its high byte and the top byte of ObjAddrDown in its low one: Index 4 and
// 0x123456 give 0x0312. FnCode and ICode are in the record only in the IEC 103 form, so otherwise
// they read back as 0.
TEST_P(ObjectRecord, IsTheDevicesWordsAndReadsBack) {
  const ObjectCase& c = GetParam();
  Objekt object;
  FillObject(object);
  const TObjectRecordForm form{c.generation, FirmwareHasNoFlagsBit(c.firmware), c.iec103};
  std::vector<uint16_t> r(kObjectRecordWords, 0xEEEE);
  WriteObjectRecord(r, object, form);
  const std::vector<uint16_t> expected = {c.word0, 0x0323, c.word2,  c.word3, 0x0B0C, 0x090A, 250,      0xC801, 0x0000,
                                          0x3F80,  0x0000, 0xC020, 0x0000,  0x3F80, 0x0000, 0xC020, c.word16, 6};
  EXPECT_EQ(r, expected);

  Objekt back;
  ReadObjectRecord(r, back, form);
  EXPECT_EQ(back.ObjAddrDown, c.down_read);
  EXPECT_EQ(back.FnCode, c.iec103 ? 5 : 0);
  EXPECT_EQ(back.ICode, c.iec103 ? 7 : 0);
  EXPECT_EQ(back.ImageFlag, 0) << "the marker is the device's, not the configuration's";
  EXPECT_EQ(back.NoFlags, form.NoFlagsBit ? 1 : 0);
  EXPECT_EQ(back.Index, 4);
  EXPECT_EQ(back.ObjAddrUp, 0x0A0B0C);
  EXPECT_EQ(back.RawMin, -2.5f);
  EXPECT_EQ(back.ForbPorts.GetText(), object.ForbPorts.GetText());
}

// NoFlags is bit 7 of word 0. Firmware 170 and 300 have it but 200 does not, so it is no plain
// "from this version on" rule. Port mask 0x0005 is written as it is on generation 5, while
// generation 6 writes 35, the places 1 and 3 of its set bits as 1 * 32 + 3. In the IEC 103 form
// the codes replace the down address, which reads back as 0x0705 plus 1 << 16 instead of the
// 0x123456 that was set.
INSTANTIATE_TEST_SUITE_P(
    Firmwares, ObjectRecord,
    ::testing::Values(
        ObjectCase{"no_flags_at_170", 170, false, 6, 0x8B81, 0x3456, 0x0312, (1 * 32 + 3), 0x123456},
        ObjectCase{"no_flags_not_at_200", 200, false, 6, 0x8B01, 0x3456, 0x0312, (1 * 32 + 3), 0x123456},
        ObjectCase{"no_flags_at_300", 300, false, 6, 0x8B81, 0x3456, 0x0312, (1 * 32 + 3), 0x123456},
        ObjectCase{"mask_form_on_generation_5", 300, false, 5, 0x8B81, 0x3456, 0x0312, 0x0005, 0x123456},
        ObjectCase{"iec103_codes_in_word_2", 1203, true, 6, 0x8B81, 0x0705, 0x0300, (1 * 32 + 3),
                   0x0705 + (1 << 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectRecordPorts, EveryPortIsTheSameWordOnEveryGenerationAndReadsBackAsEvery) {
  for (int generation : {5, 6}) {
    Objekt object;
    object.ForbPorts.SetAll();
    std::vector<uint16_t> r(kObjectRecordWords);
    WriteObjectRecord(r, object, TObjectRecordForm{generation, false, false});
    EXPECT_EQ(r[16], 0x83FF) << generation;
    Objekt back;
    ReadObjectRecord(r, back, TObjectRecordForm{generation, false, false});
    EXPECT_TRUE(back.ForbPorts.IsAll()) << generation;
  }
}

// Index is stored less one, so 0 would underflow; it gives the same high byte 0 as Index 1.
TEST(ObjectRecordIndex, ZeroIsWrittenAsTheFirst) {
  Objekt object;
  object.Index = 0;
  object.ObjAddrDown = 0x010000;
  std::vector<uint16_t> r(kObjectRecordWords);
  WriteObjectRecord(r, object, {});
  EXPECT_EQ(r[3], 0x0001);
}

struct FormulaCase {
  const char* name;
  uint8_t model;
  uint16_t word1;
};

class FormulaRecord : public ::testing::TestWithParam<FormulaCase> {};

// Words 8 and 9, RawMax in an object record, hold Delay and DenyDO here: 40 (0x28) with the low
// byte of 0x654321 makes 0x2128, and 0x6543 follows. Word 3 has no Index in its high byte, and
// word 17 holds LedNr and Module (0x0901) in place of the channel number. What the record drops
// cannot be compared by field, so the read formula is written again and its words are compared.
TEST_P(FormulaRecord, IsTheDevicesWordsWithoutRawMaxAndReadsBack) {
  ObjektFrm f;
  FillObject(f);
  f.SubTypeUp = 0x1D;
  f.SetBlinkLED(true);
  f.SetExecutionCount(2);
  f.SetDelayInMinutes(true);
  f.EnableFirstEvent = 1;
  f.Delay = 40;
  f.DenyDO = 0x654321;
  f.Module = 1;
  f.LedNr = 9;
  std::vector<uint16_t> r(kObjectRecordWords, 0xEEEE);
  WriteFormulaRecord(r, f, 6, GetParam().model);
  const std::vector<uint16_t> expected = {0x5301, GetParam().word1, 0x3456, 0x0012, 0x0B0C, 0x090A,
                                          250,    0xC801,           0x2128, 0x6543, 0x0000, 0xC020,
                                          0x0000, 0x3F80,           0x0000, 0xC020, (1 * 32 + 3), 0x0901};
  EXPECT_EQ(r, expected);

  ObjektFrm back;
  ReadFormulaRecord(r, back, 6, GetParam().model);
  std::vector<uint16_t> again(kObjectRecordWords);
  WriteFormulaRecord(again, back, 6, GetParam().model);
  EXPECT_EQ(again, expected);
}

// 0x05 | 0x08 | 0x10 is 0x1D, so this subtype gives the same word in both forms.
INSTANTIATE_TEST_SUITE_P(Models, FormulaRecord,
                         ::testing::Values(FormulaCase{"whole_subtype_on_model_0", 0, 0x001D},
                                           FormulaCase{"packed_on_model_3", 3, 0x0005 | 0x08 | 0x10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
