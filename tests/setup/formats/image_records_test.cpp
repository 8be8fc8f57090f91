// Port and device records and the name stream, word for word as the
// device reads them, and back.

#include "setup/formats/image_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/formats/binary_setup_image.h"
#include "setup/model/device.h"
#include "setup/model/port.h"

namespace setup {
namespace {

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

TEST_P(DeviceRecord, IsTheDevicesWordsAndReadsBack) {
  Device device;
  FillDevice(device);
  std::vector<uint16_t> r(kDeviceRecordWords, 0xEEEE);
  WriteDeviceRecord(r, device, GetParam().generation);
  const std::vector<uint16_t> expected = {0, GetParam().word1, 0x4455, 2, 3, 6, device.GetSubVersionFlags(),
                                          0, 0xEF00,          0xABCD};
  EXPECT_EQ(r, expected);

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

TEST(NameStream, PacksLengthPrefixedNamesIntoWordsWithAPadByte) {
  std::vector<uint16_t> words;
  AppendNameStream(words, {"", "AB", "CD"});
  // 0, 2 'A' 'B', 2 'C' 'D': 7 bytes and a zero pad in 4 words.
  const std::vector<uint16_t> expected = {4, 0x0200, 0x4241, 0x4302, 0x0044};
  EXPECT_EQ(words, expected);
  EXPECT_EQ(NameStreamWords({"", "AB", "CD"}), expected.size());
  EXPECT_EQ(ReadNameStream(std::span(words).subspan(1), 3), (std::vector<std::string>{"", "AB", "CD"}));
}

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
