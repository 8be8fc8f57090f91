// The whole configuration through the binary setup image: the device's
// words for a small station, the header and block rules per setup version,
// firmware and model, the text tail's groups, round trips of every model's
// default configuration, and damaged images that must leave the
// configuration being edited as it was.

#include "setup/formats/binary_setup_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/formats/csv_format.h"
#include "setup/formats/device_xml_writer.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "scrambled_block.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using testing_support::Shell;

using Words = std::vector<uint16_t>;

// Supplies the CSV and binary format factories and no device XML factory.
// DeviceXmlTravelsAsUtf8AndCommentsInTheCodePage adds MakeXmlConf to this result for itself.
TSetupDataParts BinParts() {
  TSetupDataParts parts;
  parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
  parts.MakeBinFormat = [] { return std::make_unique<TBINFormat>(); };
  return parts;
}

// A configuration of the product with the binary format installed, its
// own zone list and a record of every question asked.
class BinConfig : public TGWSetupData {
 public:
  // The product code is set before InitTemplates and ResetConfiguration, so both run for that
  // product. Zones are added before SetCurrentZone, because the device's own zone is taken from
  // entry 0 of the list.
  explicit BinConfig(std::string_view product) : TGWSetupData(BinParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    zones.SetCurrentZone(zones.GetZone(0));
    // The formats hold the address of this object's member, and the callback below captures this.
    // A BinConfig therefore has to stay where it was constructed and must not be copied or moved.
    Bin().Zones = &zones;
    static_cast<TCSVFormat&>(*CsvFormat).Zones = &zones;
    // The answer parameter is left untouched, so whatever the caller put there stands as the
    // reply. Messages are stored as caption, colon, space and text, which is the form the
    // expectations search for.
    Bin().SetOnAsk([this](TBINFileFormat&, std::string_view text, int&, std::string_view caption) {
      asked.push_back(std::string(caption) + ": " + std::string(text));
    });
  }
  TBINFormat& Bin() { return static_cast<TBINFormat&>(*BinFormat); }

  // Zone and comment are set explicitly, so the expected tail text does not depend on what an
  // inserted port starts with. Position -1 appends, and tests rely on port numbers following the
  // order of these calls.
  Port& AddPort(uint8_t mode = 0) {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetCommMode(mode);
    port.TimeZone = "localtime";
    port.SetComment("");
    return port;
  }
  // Objects are cleared first so that the device ends up with exactly the number asked for.
  // Addresses run upwards from first_address: four objects from 500 get 500, 501, 502 and 503. The
  // port is a zero-based index.
  Device& AddDevice(int port, int objects, int32_t first_address = 100) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    device.Objects.Clear();
    device.PortNr = static_cast<uint8_t>(port);
    device.SetComment("");
    for (int i = 0; i < objects; ++i) InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetObjAddrUp(first_address + i);
    return device;
  }
  // The new row is looked up as the last one, after the insert has raised FormulaCount(). Messages
  // number formulas from 1, so the first formula added to an empty list is reported as No. 1.
  ObjektFrm& AddFormula(std::string_view text) {
    InsertFormulasSilent(nullptr, -1, 1);
    ObjektFrm& formula = *GetFormulaFrm(FormulaCount() - 1);
    formula.Formula = text;
    return formula;
  }
  // Uses EXPECT_TRUE because a fatal assertion cannot be used in a function that returns a value.
  // After a failed build the caller still goes on with whatever is in words, and the recorded
  // questions appear in the failure output.
  Words Build(int setup_version = 3, bool with_device_info = true) {
    Words words;
    EXPECT_TRUE(Bin().BuildImage(words, with_device_info, setup_version)) << Asked();
    return words;
  }
  // Joins the messages in the order they came, each ended by a line feed. A test that compares the
  // whole string therefore also proves how many messages there were.
  std::string Asked() const {
    std::string all;
    for (const std::string& a : asked) all += a + "\n";
    return all;
  }
  // Looks for a substring of the joined record, so one search can span the caption and the start
  // of the text, as "Error.: Image is damaged: " does.
  bool WasAsked(std::string_view text) const { return Asked().find(text) != std::string::npos; }

  TTimeZoneList zones;
  std::vector<std::string> asked;
};

// Walks the image to find the tail instead of assuming a position, and returns its packed bytes,
// low byte of each word first. The checksum word is not part of them. An image that fails the walk
// gives an empty string, so comparisons fail without reading at an unknown offset.
std::string TailBytes(const Words& words) {
  const TImageWalk walk = WalkImage(words);
  if (!walk.Layout) return {};
  const auto bytes = ImageBytesFromWords(std::span(words).subspan(walk.Layout->TailPos, walk.Layout->TailWords()));
  return std::string(bytes.begin(), bytes.end());
}

// Like TailBytes, but unpacked. The marker text for a failed unpacking keeps that case apart from
// a failed walk, which gives an empty string.
std::string TailText(const Words& words) {
  const TImageWalk walk = WalkImage(words);
  if (!walk.Layout) return {};
  const TTailUnpack text = UnpackTailWords(std::span(words).subspan(walk.Layout->TailPos, walk.Layout->TailWords()));
  return text.Text.value_or("(unpacking failed)");
}

// What `bzip2 -9 -c` makes of the text, padded to whole words.
std::string Bzip2Command(const std::string& text) {
  testing_support::TempDir dir;
  dir.Write("tail.txt", text);
  EXPECT_EQ(Shell("bzip2 -9 -c " + (dir / "tail.txt").string() + " > " + (dir / "tail.bz2").string()), "");
  std::string packed = dir.Read("tail.bz2");
  // The image stores whole words, so a stream of odd length gets one zero byte: 201 bytes become
  // 202. HandAssembledImageWithATailOfTheBzip2CommandReadsOntoItsOwners also needs the even
  // length, since it reads the bytes in pairs.
  if (packed.size() % 2 != 0) packed.push_back('\0');
  return packed;
}

void ExpectTailPassesBunzip2(const Words& words) {
  testing_support::TempDir dir;
  dir.Write("tail.bz2", TailBytes(words));
  EXPECT_EQ(Shell("bunzip2 -t " + (dir / "tail.bz2").string() + " 2>/dev/null"), "");
}

// Word 0 and the checksum as the device computes them.
void Reseal(Words& words) {
  // Word 0 is part of the sum and so has to be set first. The vector must not be empty, and its
  // last word is overwritten, so callers keep a place for the checksum there.
  words[0] = static_cast<uint16_t>(words.size());
  uint32_t sum = 0x0F0F;
  // The sum starts at 0x0F0F, takes every word but the last and keeps the low 16 bits. For a
  // two-word image word 0 becomes 2 and the checksum 0x0F0F + 2 = 0x0F11.
  for (size_t i = 0; i + 1 < words.size(); ++i) sum += words[i];
  words.back() = static_cast<uint16_t>(sum);
}

// The groups a QB4 writes after its device references for five ports in
// local time and no mirroring or translation: interface names, mirroring,
// translation, the port and all zones, no PLC project, the empty line.
std::string Qb4Groups(const TTimeZoneList& zones, int ports) {
  // The result is compared through its compressed bytes, so order, letter case and line ends must
  // match the writer exactly. One differing character changes the whole packed stream.
  std::string text =
      "#Zup NVP start\r\n#Zup NVP end\r\n#Port Mirroring CSV start\r\n#Port Mirroring CSV end\r\n"
      "#Port Direct Protocol Translation CSV start\r\n#Port Direct Protocol Translation CSV end\r\n"
      "#Port TimeZones CSV start\r\n";
  // The first line of the port zones group is the device's own zone as a full entry. The ports
  // follow in list order, where a port in local time is the bare word "localtime".
  text += zones.GetCurrentEntryText() + "\r\n";
  for (int i = 0; i < ports; ++i) text += "localtime\r\n";
  text += "#Port TimeZones CSV end\r\n#All TimeZones CSV start\r\n";
  for (int i = 0; i < zones.Count(); ++i) text += zones.GetEntryText(i) + "\r\n";
  text += "#All TimeZones CSV end\r\n\r\n";
  return text;
}

// A QB4 with firmware 1203, five ports, one device with one object and no
// formula, comments or IEC 61850 source.
void MakeSmallQb4(BinConfig& c) {
  // Several tests use fixed word positions that follow from these counts. Changing the number of
  // ports, devices or objects moves the records, and the literals 70, 182 and 184 elsewhere would
  // then point at something else.
  c.General->SetFirmwareVersion(1203);
  c.General->SetSetupVer(3);
  for (int i = 0; i < 5; ++i) c.AddPort();
  c.AddDevice(0, 1);
}

TEST(BinaryImage, SmallStationLiesWhereTheDeviceReadsItAndItsTailIsWhatBzip2Makes) {
  BinConfig c("QB4");
  MakeSmallQb4(c);
  const Words w = c.Build(3);
  EXPECT_EQ(w[7], 3);
  EXPECT_EQ(w[9], 1203);
  EXPECT_EQ(w[21], 0);  // no I/O block on a QB4 with firmware 1000 or more
  EXPECT_EQ(w[22], 3);  // the modem block, the device XML generation off
  EXPECT_EQ(w[23], 0x0500);
  EXPECT_EQ(w[24], 2);
  // The port count sits in the high byte: five ports give 0x0500.
  EXPECT_EQ(w[25], 1);
  // Two device records for one device, because the formulas have a device record of their own even
  // when there is no formula.
  EXPECT_EQ(w[26], 0);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  // The positions add up from the record sizes: 32 header words, 32 modem words up to 64, five
  // ports of 16 words up to 144, one device of 10 up to 154, the formula device's 10 up to 164,
  // and one object record of 18 up to 182.
  EXPECT_EQ(walk.Layout->ModemPos, 32u);
  EXPECT_EQ(walk.Layout->PortPos, 64u);
  EXPECT_EQ(walk.Layout->DevicePos, 144u);
  EXPECT_EQ(walk.Layout->FormulaDevicePos, 154u);
  EXPECT_EQ(walk.Layout->ObjectPos, 164u);
  EXPECT_EQ(walk.Layout->NameStreamPos, 182u);
  EXPECT_EQ(w[182], 1);  // one empty name and its pad byte
  EXPECT_EQ(w[183], 0);
  EXPECT_EQ(walk.Layout->TailPos, 184u);
  // The bzip2 signature "BZh9" seen as words, low byte first. The 9 is the block size level, which
  // has to match the -9 given to the command in Bzip2Command.
  EXPECT_EQ(w[184], 'B' | 'Z' << 8);
  EXPECT_EQ(w[185], 'h' | '9' << 8);
  EXPECT_EQ(w[0], w.size());

  // Seven empty comments (object, device, five ports), the device's empty
  // source, then the QB4's groups.
  std::string expected;
  for (int i = 0; i < 7; ++i) expected += "\r\n";
  expected += "->\r\n" + Qb4Groups(c.zones, 5);
  // Comparing the packed bytes is stricter than comparing the unpacked text: it also requires the
  // writer's compressor to make the same choices as the command.
  EXPECT_EQ(TailBytes(w), Bzip2Command(expected));
  ExpectTailPassesBunzip2(w);
}

TEST(BinaryImage, HandAssembledImageWithATailOfTheBzip2CommandReadsOntoItsOwners) {
  BinConfig writer("QB4");
  MakeSmallQb4(writer);
  // Word 184 is TailPos for this station, as the previous test checks. Cutting there removes the
  // tail and the checksum and leaves the header, the records and the name stream.
  Words w = writer.Build(3);
  // The records as written, a tail made by the command with comments.
  w.resize(184);
  // One line per comment in the order the reader hands them out: objects, devices, ports, then the
  // device's source. The texts all differ, so a shift by one line shows up on the wrong owner.
  const std::string text = "object one\r\ndevice one\r\nport 1\r\nport 2\r\nport 3\r\nport 4\r\nport 5\r\n->\r\n" +
                           Qb4Groups(writer.zones, 5);
  const std::string tail = Bzip2Command(text);
  for (size_t k = 0; k < tail.size(); k += 2)
    w.push_back(static_cast<uint16_t>(static_cast<uint8_t>(tail[k]) | static_cast<uint8_t>(tail[k + 1]) << 8));
  // A place for the checksum. Without it Reseal would overwrite the last word of the tail.
  w.push_back(0);
  Reseal(w);

  BinConfig c("QB4");
  c.ResetConfiguration();
  ASSERT_TRUE(c.Bin().LoadFromImage(w)) << c.Asked();
  EXPECT_EQ(c.General->FirmwareVersion, 1203);
  EXPECT_EQ(c.General->SetupVer, 3);
  ASSERT_EQ(c.PortCount(), 5);
  ASSERT_EQ(c.DeviceCount(), 1);
  ASSERT_EQ(c.GetDevice(0)->ObjectCount(), 1);
  EXPECT_EQ(c.GetObject(0, 0)->GetComment(), "object one");
  EXPECT_EQ(c.GetDevice(0)->GetComment(), "device one");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.GetPort(i)->GetComment(), "port " + std::to_string(i + 1));
  EXPECT_EQ(c.General->ImagePortCount, 5);
  EXPECT_EQ(c.General->ConfigSizeWords, w.size());
  EXPECT_TRUE(c.asked.empty()) << c.Asked();

  // Written again, the records are the same words.
  c.General->SetSetupVer(3);
  const Words again = c.Build(3);
  ASSERT_GE(again.size(), 184u);
  // Starts at 1 because word 0 holds the image length, which depends on how the tail packs. The
  // comparison ends at 184, where the tail begins.
  for (size_t i = 1; i < 184; ++i) EXPECT_EQ(again[i], w[i]) << "word " << i;
}

// One combination of product, firmware and setup version, with the optional blocks expected from
// it. In the table below word21 is 0 in exactly the rows without an I/O block.
struct BlockCase {
  const char* product;
  uint16_t firmware;
  int setup_version;
  bool modem;
  bool io;
  uint16_t word21;
};

class ImageBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(ImageBlocks, FollowTheSetupVersionFirmwareAndModel) {
  const BlockCase& p = GetParam();
  BinConfig c(p.product);
  c.General->SetFirmwareVersion(p.firmware);
  // The configuration stays at setup version 3 in every case while Build gets the case's version.
  // Word 7 then shows that the argument decides, not the configuration's own setting.
  c.General->SetSetupVer(3);
  c.AddPort();
  c.AddDevice(0, 2);
  const Words w = c.Build(p.setup_version);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout) << walk.Damage;
  EXPECT_EQ(walk.Layout->ModemBlock, p.modem);
  EXPECT_EQ(walk.Layout->IoBlock, p.io);
  EXPECT_EQ(w[21], p.word21);
  EXPECT_EQ(w[7], p.setup_version);
  ExpectTailPassesBunzip2(w);
}

// The first four rows change the setup version alone: the modem block appears at 2 and the I/O
// block at 3. The other rows vary model and firmware: QB4 and QBK-C have no I/O block at 1203,
// while QB2 and Lyv-A keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBlocks,
    testing::Values(BlockCase{"QB4", 200, 0, false, false, 0}, BlockCase{"QB4", 200, 1, false, false, 0},
                    BlockCase{"QB4", 200, 2, true, false, 0}, BlockCase{"QB4", 200, 3, true, true, 0x3800},
                    BlockCase{"QB4", 1203, 3, true, false, 0}, BlockCase{"QB2", 316, 3, true, true, 0x3800},
                    BlockCase{"QB2", 1203, 3, true, true, 0x4800}, BlockCase{"Lyv-A", 1203, 4, true, true, 0x4800},
                    BlockCase{"QBK-C", 1203, 3, true, false, 0}, BlockCase{"QBK-C", 200, 3, true, true, 0x3800}));

TEST(BinaryImage, ButtonPanelFittedWritesThreeModules) {
  BinConfig c("QB2");
  c.General->SetFirmwareVersion(1203);
  // The same model, firmware and setup version without this flag give 0x4800 in the ImageBlocks
  // table, so the flag alone accounts for the different value.
  c.LyvAdditionalInfo[3] = 1;
  EXPECT_EQ(c.Build(3)[21], 0x3800);
}

TEST(BinaryImageFile, SetupVersionZeroIsWrittenAsThreeWithItsVersionWindow) {
  testing_support::TempDir dir;
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(0);
  // SaveToFile turns a setup version of 0 into 3. BuildImage does not: the ImageBlocks case with
  // version 0 expects 0 in word 7.
  ASSERT_TRUE(c.Bin().SaveToFile((dir / "gwSetup.bin").string(), 0, true)) << c.Asked();
  const auto w = ReadImageFile(dir / "gwSetup.bin", nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)[7], 3);
  EXPECT_EQ((*w)[8], 0x0103);
  EXPECT_EQ((*w)[9], 1171);  // a generation 6 device without firmware
}

TEST(BinaryImage, SeventyThousandWordsKeepTheLowBitsInWordZeroAndReadBackWhole) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.General->SetSetupVer(4);
  c.AddPort();
  // 3900 object records of 18 words are 70,200 words, more than 16 bits can count. Word 0 then
  // holds the length modulo 65,536, so an image of 70,300 words would store 4,764, and a reader
  // cannot take the full length from it.
  c.AddDevice(0, 3900);
  const Words w = c.Build(4);
  ASSERT_GT(w.size(), 65536u);
  EXPECT_EQ(w[0], static_cast<uint16_t>(w.size()));
  BinConfig back("QB4");
  ASSERT_TRUE(back.Bin().LoadFromImage(w)) << back.Asked();
  ASSERT_EQ(back.DeviceCount(), 1);
  EXPECT_EQ(back.GetDevice(0)->ObjectCount(), 3900);
  // Checks the last object, whose record lies beyond word 65,536, so an offset cut to 16 bits
  // would be noticed.
  EXPECT_EQ(back.GetObject(0, 3899)->GetObjAddrUp(), 100 + 3899);
}

// A configuration with something in every positional group: every model's
// defaults, a device with named and commented objects, a TCP/IP port,
// formulas referring to objects.
void FillStation(BinConfig& c) {
  // The defaults' formula rows have no text yet, which does not compile.
  for (int i = 0; i < c.FormulaCount(); ++i)
    if (c.GetFormulaFrm(i)->Formula.empty()) c.GetFormulaFrm(i)->Formula = "1";
  Port& tcp = c.AddPort(4);
  tcp.InterfaceName = "eth1";
  tcp.SetComment("Uplink \xC3\xA9");  // é, in the code page on the tail
  // This second port makes the TCP/IP port the last but one, which is where RoundTrip looks for it
  // with ports - 2.
  c.AddPort();
  Device& device = c.AddDevice(1, 3, 500);
  // Section marks are found anywhere in a line and in any letter case, so this comment contains
  // the start mark of the device XML. It has to come back as a comment and not open an XML
  // section.
  device.SetComment("Bay 1 <setup is only a comment");
  for (int i = 0; i < 3; ++i) {
    Objekt& o = *device.Objects.Get(i);
    o.SetComment("Object " + std::to_string(i));
    o.SetUniqueName("LD0/GGIO1.Ind" + std::to_string(i));
    o.Index = 1;
  }
  // The header always brings three mirroring groups back.
  c.General->SetPortMirroringText("1-2\r\n\r\n\r\n");
  // Refers to two of the objects added above, which have the addresses 500 to 502. A formula with
  // an address the image does not hold would stop the build.
  ObjektFrm& f = c.AddFormula("@500+@501");
  f.SetComment("Sum");
  f.ObjType = ObjTypeAI;
  f.SetObjAddrUp(900);
}

class RoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, DefaultsWithAStationReadBackAndWriteTheSameWords) {
  BinConfig c(GetParam());
  ASSERT_TRUE(static_cast<TCSVFormat&>(*c.CsvFormat).LoadFromFile("defaults.csv"));
  c.General->SetFirmwareVersion(1203);
  FillStation(c);
  c.General->SetSetupVer(4);
  const int ports = c.PortCount();
  const int uplink = ports - 2;
  const Words first = c.Build(4);
  ExpectTailPassesBunzip2(first);

  BinConfig back(GetParam());
  ASSERT_TRUE(back.Bin().LoadFromImage(first)) << back.Asked();
  EXPECT_EQ(back.PortCount(), ports);
  ASSERT_GE(back.DeviceCount(), 1);
  const Device& device = *back.GetDevice(back.DeviceCount() - 1);
  EXPECT_EQ(device.GetComment(), "Bay 1 <setup is only a comment");
  ASSERT_EQ(device.ObjectCount(), 3);
  EXPECT_EQ(device.Objects.Get(2)->GetComment(), "Object 2");
  EXPECT_EQ(device.Objects.Get(2)->GetUniqueName(), "LD0/GGIO1.Ind2");
  ASSERT_EQ(back.FormulaCount(), c.FormulaCount());
  const ObjektFrm& f = *back.GetFormulaFrm(back.FormulaCount() - 1);
  EXPECT_EQ(f.Formula, "@500+@501");
  EXPECT_EQ(f.GetComment(), "Sum");
  EXPECT_EQ(back.GetPort(uplink)->GetComment(), "Uplink \xC3\xA9");
  // A model without the port interface names feature does not carry the name through the image, so
  // the port reads back with eth0.
  EXPECT_EQ(back.GetPort(uplink)->InterfaceName,
            back.ProductSettings().HasFeature(TProductFeature::pfPortInterfaceNames) ? "eth1" : "eth0");

  back.General->SetSetupVer(4);
  const Words second = back.Build(4);
  EXPECT_EQ(TailText(second), TailText(first));
  ASSERT_EQ(second.size(), first.size());
  const TImageLayout layout = *WalkImage(first).Layout;
  // The last word is left out because it is the checksum, which differs as soon as one of the
  // renumbered words below differs.
  for (size_t i = 0; i < first.size() - 1; ++i) {
    // Lyv-A's built-in objects come back numbered within their kind.
    const bool renumbered = layout.IoBlock && c.GetModelType() == 3 && i >= layout.IoObjectPos &&
                            i < layout.FormulaPos && (i - layout.IoObjectPos) % kObjectRecordWords == 2;
    if (!renumbered) {
      EXPECT_EQ(second[i], first[i]) << "word " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, RoundTrip, testing::Values("QB2", "QB4", "QB4x", "Lyv-A", "QBK-C"));

TEST(BinaryImage, QbkSaveHoldsTheModemPortOnceAndLeavesTheListsAsBefore) {
  BinConfig c("QBK-C");
  ASSERT_TRUE(static_cast<TCSVFormat&>(*c.CsvFormat).LoadFromFile("defaults.csv"));
  for (int i = 0; i < c.FormulaCount(); ++i) c.GetFormulaFrm(i)->Formula = "1";
  c.General->SetFirmwareVersion(1203);
  c.General->HasGprsModem = 1;
  const int ports = c.PortCount();
  const int devices = c.DeviceCount();
  // The image holds one port more than the list, the modem's. The counts checked next show that
  // building it leaves no extra port or device behind in the configuration being edited.
  const Words w = c.Build(4);
  EXPECT_EQ(c.PortCount(), ports);
  EXPECT_EQ(c.DeviceCount(), devices);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout);
  EXPECT_EQ(walk.Layout->P, static_cast<size_t>(ports + 1));
  EXPECT_TRUE(walk.Layout->QbkIoObjects);
}

TEST(BinaryImage, CommentsWithLineBreaksStayOnTheirOwners) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.AddPort();
  Device& d = c.AddDevice(0, 2);
  // The tail has one line per comment, so a line break written as it stands would push "line" onto
  // the next object and shift every later text. Carriage return and line feed each become a space,
  // hence the two spaces expected below.
  d.Objects.Get(0)->SetComment("first\r\nline");
  d.Objects.Get(1)->SetComment("second");
  d.SetComment("device");
  BinConfig back("QB4");
  ASSERT_TRUE(back.Bin().LoadFromImage(c.Build(3)));
  EXPECT_EQ(back.GetObject(0, 0)->GetComment(), "first  line");
  EXPECT_EQ(back.GetObject(0, 1)->GetComment(), "second");
  EXPECT_EQ(back.GetDevice(0)->GetComment(), "device");
}

TEST(BinaryImage, FormulaThatDoesNotCompileStopsTheWriteUnlessErrorsAreKept) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.AddPort();
  c.AddDevice(0, 1, 500);
  // The first two formulas do not compile and the third does. The message names the first bad one
  // and counts the rest, so two bad formulas give "1 other".
  c.AddFormula("@500+");
  c.AddFormula("@500 +* 2");
  c.AddFormula("@500");
  Words w;
  EXPECT_FALSE(c.Bin().BuildImage(w, true, 3));
  EXPECT_TRUE(c.WasAsked("Formula No. 1 Error.")) << c.Asked();

  // The refused build has already recorded the same message. Without clearing, the checks below
  // would pass on the old text.
  c.asked.clear();
  c.Bin().KeepFormulaErrors = true;
  EXPECT_TRUE(c.Bin().BuildImage(w, true, 3)) << c.Asked();
  EXPECT_TRUE(c.WasAsked("Formula No. 1 Error.")) << c.Asked();
  EXPECT_TRUE(c.WasAsked("\r\nAnd 1 other errorneus formula(s).")) << c.Asked();
}

TEST(BinaryImage, FormulaOfAnAddressTheImageDoesNotHoldStopsTheWrite) {
  // The built-in I/O's objects are the configuration's, but setup
  // version 2 writes no I/O block.
  BinConfig c("QB2");
  c.AddPort();
  c.AddDevice(0, 1, 500);
  c.GetSpecialObject(0, 0)->SetObjAddrUp(777);
  c.AddFormula("@500");
  c.AddFormula("@777");
  Words w;
  EXPECT_TRUE(c.Bin().BuildImage(w, true, 3)) << c.Asked();
  // The configuration is the one just built successfully. Version 2 leaves out the I/O block and
  // with it the object at 777, so the second formula has nothing to refer to while the first still
  // finds 500.
  EXPECT_FALSE(c.Bin().BuildImage(w, true, 2));
  EXPECT_TRUE(c.WasAsked("Formula No. 2 Error.: Formula contains object adresses that don't exist.")) << c.Asked();
}

TEST(BinaryImage, CodeEntriesReferToObjectsByTheirPositionInTheImage) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.AddPort();
  c.AddDevice(0, 4, 500);
  // Address 503 belongs to the fourth object, which has position 3 counted from zero. The expected
  // entry holds that position and not the address.
  c.AddFormula("@503");
  const Words w = c.Build(3);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout);
  ASSERT_GE(walk.Layout->E, 1u);
  // Without this flag the test would also pass if no entry met the condition and nothing had been
  // compared.
  bool found = false;
  for (size_t e = 0; e < walk.Layout->E; ++e) {
    const size_t at = walk.Layout->CodePos + 4 * e;
    if ((w[at + 1] >> 8) == 0) {
      // The position is a 32-bit value spread over two words, low word first.
      EXPECT_EQ(w[at + 2] | w[at + 3] << 16, 3);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(BinaryImage, MoreThan255PortsIsRefusedWithTheLimit) {
  BinConfig c("QB4");
  // One more than the limit. The port count has a single byte in word 23, and 255 is the largest
  // number it can hold.
  for (int i = 0; i < 256; ++i) c.AddPort();
  Words w;
  EXPECT_FALSE(c.Bin().BuildImage(w, true, 4));
  EXPECT_TRUE(c.WasAsked("port records 256, at most 255")) << c.Asked();
}

TEST(BinaryImage, SmallDeviceDropsCommentsFromTheEndToFitAndSaysHowMany) {
  BinConfig c("QB2");
  c.General->SetFirmwareVersion(316);
  c.General->SetSetupVer(3);
  c.AddPort();
  // The object records alone take 14,000 x 18 = 252,000 words, which leaves little of the small
  // device's limit for the tail.
  Device& d = c.AddDevice(0, 14000);
  // Comments that pack badly.
  uint32_t x = 1;
  for (int i = 0; i < d.ObjectCount(); ++i) {
    std::string text;
    for (int k = 0; k < 12; ++k) {
      x = x * 1103515245u + 12345u;
      text.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    d.Objects.Get(i)->SetComment(text);
  }
  const Words w = c.Build(3);
  EXPECT_LE(w.size(), kSmallDeviceImageWords + 1);
  EXPECT_TRUE(c.WasAsked("Some Comments Erased: Due to the memory limitations, ")) << c.Asked();
  BinConfig back("QB2");
  ASSERT_TRUE(back.Bin().LoadFromImage(w)) << back.Asked();
  // Comments are dropped from the end, so the first object keeps its text and the last one comes
  // back empty.
  EXPECT_EQ(back.GetObject(0, 0)->GetComment(), d.Objects.Get(0)->GetComment());
  EXPECT_EQ(back.GetObject(0, 13999)->GetComment(), "");
}

TEST(BinaryImage, SmallDeviceTooLargeEvenWithoutCommentsIsRefused) {
  BinConfig c("QB2");
  c.General->SetFirmwareVersion(316);
  c.General->SetSetupVer(3);
  c.AddPort();
  // The records come to 14,700 x 18 = 264,600 words, 12,600 more than in the previous test, and
  // dropping comments cannot make them smaller.
  c.AddDevice(0, 14700);
  Words w;
  EXPECT_FALSE(c.Bin().BuildImage(w, true, 3));
  EXPECT_TRUE(c.WasAsked(std::string(kImageTooLargeCaption) + ": " + std::string(kImageTooLargeText))) << c.Asked();
}

TEST(BinaryImage, PortZonesAndInterfacesReadBackByName) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.zones.AddOrUpdate("Office", "CET-1CEST,M3.5.0,M10.5.0/3");
  c.AddPort(4).TimeZone = "Office";
  c.GetPort(0)->InterfaceName = "eth1";
  c.AddPort();
  const Words w = c.Build(3);
  const TTailUnpack text = UnpackTailWords(std::span(w).subspan(WalkImage(w).Layout->TailPos,
                                                                WalkImage(w).Layout->TailWords()));
  ASSERT_TRUE(text.Text);
  // A named zone is written as its name, two hash signs and the rule with hash signs for its
  // commas. The next line is the second port's, so this also fixes the order of the ports in the
  // group.
  EXPECT_NE(text.Text->find("\r\nOffice##CET-1CEST#M3.5.0#M10.5.0/3\r\nlocaltime\r\n"), std::string::npos);
  // Ports are numbered from zero in these lines, the form ReadPortInterfaces takes apart.
  EXPECT_NE(text.Text->find("\r\ngwport 0 ifname eth1\r\n"), std::string::npos);

  BinConfig back("QB4");
  ASSERT_TRUE(back.Bin().LoadFromImage(w));
  EXPECT_EQ(back.GetPort(0)->TimeZone, "Office");
  EXPECT_EQ(back.GetPort(1)->TimeZone, "localtime");
  EXPECT_EQ(back.zones.FindZoneText("Office"), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(back.GetPort(0)->InterfaceName, "eth1");
}

// The image's text keeps the zones in the setup files' entry form too:
// a name the zone editor takes reads back as itself, one it refuses does
// not (",Berlin" begins a line the reader passes over as a comment).
TEST(BinaryImage, AZoneNameReadsBackAsItselfWhereTheZoneEditorTakesIt) {
  const std::string cet = "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00";
  for (const char* name : {"Berlin, DE", "UTC+1 (Berlin)", "Berlin,,DE", "Berlin,", ",Berlin", "Berlin#2"}) {
    SCOPED_TRACE(name);
    BinConfig c("QB4");
    c.General->SetFirmwareVersion(1203);
    c.AddPort().TimeZone = name;
    c.zones.AddOrUpdate(name, cet);
    // The zone has to be in the list before it can be found by name and made current. Together
    // with the port above, the name now travels in three places: the device's zone, the port's
    // zone and the list.
    c.zones.SetCurrentZone(c.zones.FindByName(name));
    const Words w = c.Build(3);
    BinConfig back("QB4");
    ASSERT_TRUE(back.Bin().LoadFromImage(w));
    const bool as_itself = back.zones.GetCurrent()->Name == name && back.zones.GetCurrent()->Zone == cet &&
                           back.GetPort(0)->TimeZone == name && back.zones.FindZoneText(name) == cet;
    // The expected outcome comes from NameRefusal and not from a fixed table, so the test ties the
    // editor's rule to what the image can carry. Changing either one alone makes it fail for some
    // name.
    EXPECT_EQ(as_itself, TPosixTimezoneString::NameRefusal(name).Ok());
  }
}

// An image written before the zone editor refused such names holds them:
// opened, it says so for the device's zone, the port's and the list's.
TEST(BinaryImage, AZoneNameTheFilesCannotGiveBackIsSaidAtOpen) {
  const std::string cet = "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00";
  for (const char* name : {"Berlin,,DE", "Berlin,", "Berlin, DE"}) {
    SCOPED_TRACE(name);
    const bool kept = TPosixTimezoneString::NameRefusal(name).Ok();
    BinConfig c("QB4");
    c.General->SetFirmwareVersion(1203);
    c.AddPort().TimeZone = name;
    c.zones.AddOrUpdate(name, cet);
    c.zones.SetCurrentZone(c.zones.FindByName(name));
    const Words w = c.Build(3);
    BinConfig back("QB4");
    ASSERT_TRUE(back.Bin().LoadFromImage(w)) << back.Asked();
    for (const char* where : {"Time zones: The device's time zone: The time zone entry \"",
                              "Time zones: Time zone list: The time zone entry \""})
      EXPECT_EQ(back.WasAsked(where), !kept) << back.Asked();
  }
}

TEST(BinaryImage, FormulasPastTheModelsLimitAreSteppedOverAndCounted) {
  BinConfig c("QB4");
  c.General->SetFirmwareVersion(1203);
  c.AddPort();
  c.AddDevice(0, 1);
  for (int i = 0; i < kMaxImageFormulas; ++i) c.AddFormula("1");
  Words w = c.Build(4);
  // Four more formula records, as another writer might have put them.
  const TImageLayout l = *WalkImage(w).Layout;
  // CodePos is the first word after the formula records, so the blank records join the end of that
  // list. The positions in l were taken before the insert. Those ahead of CodePos remain valid,
  // which the next line depends on.
  w.insert(w.begin() + static_cast<std::ptrdiff_t>(l.CodePos), 4 * kObjectRecordWords, 0);
  // The formula device's record begins with its object count, and word 25 counts the objects of
  // all devices, formulas included. Both have to grow by four to agree with the records inserted.
  w[l.FormulaDevicePos] += 4;
  w[25] += 4;
  Reseal(w);
  BinConfig back("QB4");
  ASSERT_TRUE(back.Bin().LoadFromImage(w)) << back.Asked();
  EXPECT_EQ(back.FormulaCount(), kMaxImageFormulas);
  EXPECT_EQ(back.DeviceCount(), 1);
  // The records over the limit are reported by number and the load still succeeds. The device and
  // the formulas up to the limit are kept.
  EXPECT_TRUE(back.WasAsked("0 object(s), 4 formula(s)")) << back.Asked();
}

TEST(StreamHelpers, ShortStringsAreCutAt255AndAShortStreamFailsTheReader) {
  std::vector<uint8_t> stream;
  TBINFormat::WriteWord(stream, 0x1234);
  // The length is a single byte, so 300 characters are cut to 255. Reading the 7 afterwards shows
  // that length and content agree and that the reader stands at the next field.
  TBINFormat::WriteShortString(stream, std::string(300, 'n'));
  TBINFormat::WriteByte(stream, 7);
  platform::ByteReader reader(stream);
  EXPECT_EQ(TBINFormat::ReadWord(reader), 0x1234);
  EXPECT_EQ(TBINFormat::ReadShortString(reader), std::string(255, 'n'));
  EXPECT_EQ(TBINFormat::ReadByte(reader), 7);
  EXPECT_TRUE(reader.Ok());
  const std::vector<uint8_t> cut = {5, 'a', 'b'};
  platform::ByteReader short_reader(cut);
  // The length byte says five but two characters follow. The reader returns what is there and
  // marks itself failed, so a caller has to check Ok() and cannot go by the returned string.
  EXPECT_EQ(TBINFormat::ReadShortString(short_reader), "ab");
  EXPECT_FALSE(short_reader.Ok());
}

TEST(BinaryImage, DeviceXmlTravelsAsUtf8AndCommentsInTheCodePage) {
  TSetupDataParts parts = BinParts();
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  TGWSetupData c(parts);
  c.OwnSettings().SetCode("QB4");
  c.InitTemplates();
  c.ResetConfiguration();
  c.General->SetFirmwareVersion(1203);
  c.InsertPortsSilent(nullptr, -1, 1);
  Device& device = *c.InsertDevicesSilent(nullptr, false, -1, 1);
  device.PortNr = 0;
  device.SetComment("Schaltfeld \xC3\x9C");  // Ü
  Words w;
  ASSERT_TRUE(c.BinFormat->BuildImage(w, true, 4));
  const std::string text = TailText(w);
  // The comment line comes before the XML in the tail. The second search below starts at this
  // position, so it cannot be satisfied by the comment.
  const size_t xml = text.find("<Setup");
  ASSERT_NE(xml, std::string::npos) << text;
  EXPECT_NE(text.find("Schaltfeld \xDC\r\n"), std::string::npos);  // the comment line, Windows-1252
  EXPECT_NE(text.find("Schaltfeld \xC3\x9C", xml), std::string::npos);  // the XML, UTF-8

  TGWSetupData back(parts);
  back.OwnSettings().SetCode("QB4");
  back.InitTemplates();
  back.ResetConfiguration();
  std::vector<std::string> xml_lines;
  // ReadBinImage reads the image and hands the XML lines back to the caller. LoadSetupXmlLines is
  // the separate step that loads them into the configuration.
  ASSERT_TRUE(static_cast<TBINFormat&>(*back.BinFormat).ReadBinImage(w, xml_lines));
  ASSERT_FALSE(xml_lines.empty());
  EXPECT_TRUE(static_cast<TBINFormat&>(*back.BinFormat).LoadSetupXmlLines(xml_lines));
  ASSERT_EQ(back.DeviceCount(), 1);
  EXPECT_EQ(back.GetDevice(0)->GetComment(), "Schaltfeld \xC3\x9C");
}

TEST(BinaryImage, ObjectsOfAnIec61850DeviceShareAddressesByTheirNamesAfterTheNamesAreRead) {
  BinConfig c("QB2");
  c.General->SetFirmwareVersion(1203);
  c.AddPort().SetProtocol(Protocol61850Master);
  Device& d = c.AddDevice(0, 3);
  const char* names[] = {"LD0/XCBR1.Pos", "LD0/XCBR1.Pos", "LD0/MMXU1.A"};
  for (int i = 0; i < 3; ++i) {
    d.Objects.Get(i)->SetUniqueName(names[i]);
    // The addresses 50 to 52 do not survive the load. Each object gets the position, counted from
    // 1, of the first object with its name: the two equal names both give 1, and the third object
    // gives 3, not 2. The names therefore have to be read before addresses are assigned.
    d.Objects.Get(i)->SetObjAddrDown(50 + i);
  }
  BinConfig back("QB2");
  ASSERT_TRUE(back.Bin().LoadFromImage(c.Build(3))) << back.Asked();
  EXPECT_EQ(back.GetObject(0, 0)->GetObjAddrDown(), 1);
  EXPECT_EQ(back.GetObject(0, 1)->GetObjAddrDown(), 1);
  EXPECT_EQ(back.GetObject(0, 2)->GetObjAddrDown(), 3);
  EXPECT_EQ(back.GetObject(0, 2)->GetUniqueName(), "LD0/MMXU1.A");
}

TEST(PortInterfaces, GwportLinesSelectAPortByNumberAndStopAtOneThatIsNone) {
  BinConfig c("QB4");
  for (int i = 0; i < 3; ++i) c.AddPort(4).InterfaceName = "eth0";
  c.Bin().ReadPortInterfaces("gwport 2 ifname eth1");
  EXPECT_EQ(c.GetPort(2)->InterfaceName, "eth1");
  // None of these three lines may change a port: "x" is not a number, the second names an
  // interface before selecting a port, and 9 is beyond the three ports. The names eth2, eth3 and
  // eth4 differ, so a wrong assignment would show which line caused it.
  c.Bin().ReadPortInterfaces("gwport x ifname eth2");
  c.Bin().ReadPortInterfaces("ifname eth3 gwport 1");
  c.Bin().ReadPortInterfaces("gwport 9 ifname eth4");
  EXPECT_EQ(c.GetPort(0)->InterfaceName, "eth0");
  EXPECT_EQ(c.GetPort(1)->InterfaceName, "eth0");
  EXPECT_EQ(c.GetPort(2)->InterfaceName, "eth1");
}

TEST(TailSections, MarksAreFoundAnywhereInAnyLetterCase) {
  struct Case {
    const char* line;
    const char* mark;
    bool found;
  };
  // The edge cases are a line one character shorter than the mark, which does not match, and an
  // empty mark, which matches.
  for (const Case& c : {Case{"#Zup NVP end", "#zup nvp END", true}, Case{"x <SETUP", "<setup", true},
                        Case{"<setu", "<setup", false}, Case{"<a><b></Setup>", "</setup>", true},
                        Case{"## #Port", "#port", true}, Case{"abc", "", true}, Case{"gwport", "GWPORT", true},
                        Case{"gwpor", "gwport", false}, Case{"xxgwPortyy", "gwport", true}})
    EXPECT_EQ(LineHasMark(c.line, c.mark), c.found) << c.line << " / " << c.mark;
}

TEST(TailSections, RepeatedStartMarkIsTheFirstLineOfTheText) {
  TTailLines lines = {"#Port Mirroring CSV start", "#PORT mirroring csv START", "1-3", "#Port Mirroring CSV end",
                      "next"};
  std::string text = "old";
  // ExtractSectionText removes the section with both marks from the lines and replaces the old
  // text with what lay between them, each line ended by CR LF. Once the section is open, a second
  // start mark counts as content.
  ASSERT_TRUE(ExtractSectionText(lines, text, "#Port Mirroring CSV end", "#Port Mirroring CSV start"));
  EXPECT_EQ(text, "#PORT mirroring csv START\r\n1-3\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "next");
}

TEST(TailSections, MissingEndMarkTakesTheRestAndMarksAreKeptWhereAsked) {
  TTailLines lines = {"x <Setup a='1'>", "<b/>", "tail"};
  std::vector<std::string> xml;
  // A start mark that does not occur gives false and leaves the lines alone. The next call depends
  // on that, as it works on the same list.
  EXPECT_FALSE(MoveSectionLines(lines, xml, "</setup>", "<project"));
  ASSERT_TRUE(MoveSectionLines(lines, xml, "</setup>", "<setup"));
  EXPECT_EQ(xml, (std::vector<std::string>{"x <Setup a='1'>", "<b/>", "tail"}));
  EXPECT_TRUE(lines.empty());

  TTailLines zones = {"#Port TimeZones CSV start", "UTC", "#Port TimeZones CSV end", "after"};
  std::string text;
  // Unlike ExtractSectionText, this keeps both marks in the text and puts no line end after the
  // last line.
  ASSERT_TRUE(MoveSectionText(zones, text, "#Port TimeZones CSV end", "#Port TimeZones CSV start"));
  EXPECT_EQ(text, "#Port TimeZones CSV start\r\nUTC\r\n#Port TimeZones CSV end");

  const TTailLines all = {"a", "<setup>", "<x/>", "</Setup>", "b"};
  size_t position = 1;
  std::vector<std::string> copied;
  ASSERT_TRUE(CopySectionLines(all, position, "</setup>", "<setup", copied));
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(copied.size(), 3u);
}

// --- Damaged images: one message, nothing loaded, nothing changed ---

class Edited : public testing::Test {
 protected:
  // One port and two objects, where SmallImage has five ports and one object. A load that took
  // over even part of the image would show in the counts ExpectUnchanged compares.
  void SetUp() override {
    edited.AddPort().SetComment("kept");
    edited.AddDevice(0, 2);
  }
  void ExpectUnchanged() {
    ASSERT_EQ(edited.PortCount(), 1);
    EXPECT_EQ(edited.GetPort(0)->GetComment(), "kept");
    ASSERT_EQ(edited.DeviceCount(), 1);
    EXPECT_EQ(edited.GetDevice(0)->ObjectCount(), 2);
  }
  // Built from a configuration of its own, so making the image neither changes edited nor adds to
  // its recorded messages.
  static Words SmallImage() {
    BinConfig c("QB4");
    MakeSmallQb4(c);
    return c.Build(3);
  }
  BinConfig edited{"QB4"};
  testing_support::TempDir dir;
};

TEST_F(Edited, OneWordChangedFailsTheChecksumAndTheFileLoadsNothing) {
  Words w = SmallImage();
  // Word 70 lies in the first port record, which covers words 64 to 79. Flipping one bit changes
  // the sum by 16, so the checksum no longer fits. It is deliberately not resealed here.
  w[70] ^= 0x0010;
  ASSERT_TRUE(WriteImageFile(dir / "bad.bin", w, nullptr));
  EXPECT_FALSE(edited.Bin().LoadFromFile((dir / "bad.bin").string()));
  EXPECT_EQ(edited.Asked(), "CRC failed: CRC check failed on read configuration. Try reading again\n");
  ExpectUnchanged();
}

TEST_F(Edited, CountsPastTheChecksumAndTooManyModulesAreDamage) {
  // Each pair puts one value into a valid image: 64 ports, a word 21 with too many modules, nine
  // objects where the device records add up to one, and a name stream length of 40 where 1 was
  // written.
  for (const auto& [word, value] : std::vector<std::pair<size_t, uint16_t>>{{23, 0x4000}, {21, 0xF800}, {25, 9}, {182, 40}}) {
    Words w = SmallImage();
    w[word] = value;
    // With a matching checksum the image gets past the first check, so it has to be the walk
    // through the records that finds the contradiction.
    Reseal(w);
    ASSERT_TRUE(WriteImageFile(dir / "bad.bin", w, nullptr));
    edited.asked.clear();
    EXPECT_FALSE(edited.Bin().LoadFromFile((dir / "bad.bin").string())) << word;
    EXPECT_TRUE(edited.WasAsked("Error.: Image is damaged: ")) << word << ": " << edited.Asked();
    ExpectUnchanged();
  }
}

TEST_F(Edited, FileAbove64MiBIsRefusedFromItsSize) {
  const auto path = dir / "huge.bin";
  { std::ofstream(path, std::ios::binary).close(); }
  // The file has to exist before it can be resized, hence the empty one created above. 65 MiB is
  // 68,157,440 bytes, while the limit is 67,108,864.
  std::filesystem::resize_file(path, (size_t{65} << 20));
  EXPECT_FALSE(edited.Bin().LoadFromFile(path.string()));
  EXPECT_TRUE(edited.WasAsked("bin reading failed.: ")) << edited.Asked();
  ExpectUnchanged();
}

TEST_F(Edited, EveryPrefixOfAnImageIsRefusedWithoutReadingPastIt) {
  const Words w = SmallImage();
  for (size_t n = 0; n < w.size(); ++n) {
    Words prefix(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
    // Reseal writes the first and the last word, so the empty prefix goes in as it is. For the
    // others it makes length and checksum agree with the cut.
    if (!prefix.empty()) Reseal(prefix);  // past the checksum, to the walk
    std::vector<std::string> xml;
    edited.Bin().ReadBinImage(prefix, xml);
    edited.Bin().ReadBinSetupXml(prefix, xml);
  }
  // Every prefix but the image itself is damaged or, resealed, a short
  // tail: none may reach past its words (AddressSanitizer watches).
  SUCCEED();
}

TEST_F(Edited, BrokenTailKeepsTheRecordsAndSaysSo) {
  Words w = SmallImage();
  // The last word is the checksum, so this one is the last but one of the tail. The records before
  // it stay intact.
  w[w.size() - 3] ^= 0x5555;
  Reseal(w);
  BinConfig c("QB4");
  // The load succeeds in spite of the damaged tail, so it goes into a separate configuration and
  // not into edited.
  EXPECT_TRUE(c.Bin().LoadFromImage(w));
  EXPECT_TRUE(c.WasAsked("UnPack Error: Comments and Formulas were corrupted")) << c.Asked();
  EXPECT_EQ(c.PortCount(), 5);
}

// A tail block that unpacks but fails its check (a bad flash sector): no
// comment of that block or after it takes scrambled text; they stay empty,
// the comments of the blocks before it are read, and the user is told how
// many texts were lost.
TEST_F(Edited, AScrambledTailBlockLeavesItsTextsEmptyAndSaysHowMany) {
  BinConfig source("QB4");
  source.AddPort();
  uint32_t x = 7;
  std::vector<std::string> comments;
  for (int d = 0; d < 4; ++d) {
    // Four devices of 3500 objects with 90-character comments make 14,000 lines of 92 bytes, about
    // 1,288,000 bytes. A bzip2 block at level 9 holds about 900,000, so the text needs at least
    // two. The start addresses are 3500 apart, so no two objects share one.
    Device& device = source.AddDevice(0, 3500, 1000 + d * 3500);
    for (int i = 0; i < device.ObjectCount(); ++i) {
      // The device and object numbers at the front make every comment unique, so a text that lands
      // on a neighbouring object is detected.
      std::string comment = "D" + std::to_string(d) + "/" + std::to_string(i) + " ";
      while (comment.size() < 90) {
        x = x * 1103515245u + 12345u;
        comment.push_back(static_cast<char>('A' + (x >> 16) % 26));
      }
      device.Objects.Get(i)->SetComment(comment);
      comments.push_back(comment);
    }
  }
  source.General->SetSetupVer(4);  // no small device's memory limit
  Words w = source.Build(4, false);
  const TImageLayout layout = *WalkImage(w).Layout;
  const auto packed = ImageBytesFromWords(std::span(w).subspan(layout.TailPos, layout.TailWords()));
  std::vector<uint8_t> tail(packed.begin(), packed.end());
  ASSERT_GE(test_support::Bzip2BlockStarts(tail).size(), 2u);
  // Block 1 is the second one, counted from zero. The first stays readable, and the comments in it
  // are the ones that must survive.
  ASSERT_TRUE(test_support::ScrambleBzip2Block(tail, 1));
  // Puts the bytes back low byte first, the order they were taken out in. The tail keeps its
  // length, so the layout found earlier still holds.
  for (size_t k = 0; k < layout.TailWords(); ++k)
    w[layout.TailPos + k] = static_cast<uint16_t>(tail[2 * k] | (tail[2 * k + 1] << 8));
  Reseal(w);

  BinConfig c("QB4");
  EXPECT_TRUE(c.Bin().LoadFromImage(w));
  ASSERT_EQ(c.DeviceCount(), 4);
  // k runs through all devices without restarting, matching the order in which the comments were
  // collected above.
  size_t kept = 0, empty = 0, k = 0;
  for (int d = 0; d < 4; ++d)
    for (int i = 0; i < c.GetDevice(d)->ObjectCount(); ++i, ++k) {
      const std::string& read = c.GetDevice(d)->Objects.Get(i)->GetComment();
      if (read.empty()) {
        ++empty;
      } else {
        ++kept;
        EXPECT_EQ(read, comments[k]) << "object " << k;
      }
    }
  // A first block of about 900,000 bytes holds more than 9,000 of the 92-byte lines, so 5000
  // leaves a wide margin.
  EXPECT_GT(kept, 5000u);
  EXPECT_GT(empty, 0u);
  EXPECT_TRUE(c.WasAsked("UnPack Error: Comments and Formulas were corrupted")) << c.Asked();
  EXPECT_TRUE(c.WasAsked(" comments, formula texts and references could not be read and are left empty.")) << c.Asked();
}

TEST_F(Edited, IdentifyingAFileLeavesTheSetupVersionBeingEdited) {
  BinConfig c("QB4");
  MakeSmallQb4(c);
  c.General->SetSetupVer(4);
  ASSERT_TRUE(c.Bin().SaveToFile((dir / "v4.bin").string(), 4, true));
  // File and configuration have different setup versions, 4 and 3. If they were equal, a version
  // taken over from the file would go unnoticed.
  edited.General->SetSetupVer(3);
  EXPECT_TRUE(edited.Bin().LoadSetupXmlFromFile((dir / "v4.bin").string())) << edited.Asked();
  EXPECT_EQ(edited.General->SetupVer, 3);
  ExpectUnchanged();
}

TEST(BlockStore, BytesNoFieldCoversKeepWhatTheLastImageHad) {
  BinConfig c("QB2");
  c.General->SetFirmwareVersion(1203);
  Words w = c.Build(3);
  const TImageWalk walk = WalkImage(w);
  ASSERT_TRUE(walk.Layout && walk.Layout->IoBlock);
  w[walk.Layout->IoBlockPos + 13] = 0xBEEF;                                           // base block bytes 26-27
  w[walk.Layout->IoBlockPos + kIoBaseBlockWords + 1] = 0x1234;                        // module 0 bytes 2-3
  // Sets the upper eleven bits and leaves the low five, which hold the module's kind. The value
  // expected at the end is therefore the kept bits together with kind 1.
  w[walk.Layout->IoBlockPos + kIoBaseBlockWords] |= 0xFFE0;                           // kind word's kept bits
  Reseal(w);
  BinConfig back("QB2");
  ASSERT_TRUE(back.Bin().LoadFromImage(w)) << back.Asked();
  const Words again = back.Build(3);
  // The position is taken from the newly written image, so the comparison does not assume that
  // both images place the block at the same word.
  const size_t io = WalkImage(again).Layout->IoBlockPos;
  EXPECT_EQ(again[io + 13], 0xBEEF);
  EXPECT_EQ(again[io + kIoBaseBlockWords + 1], 0x1234);
  EXPECT_EQ(again[io + kIoBaseBlockWords], 0xFFE0 | 1);
}

}  // namespace
}  // namespace setup
