/*
 * Checks a port's defaults, the setters that depend on other settings, and what a port shares with
 * its surroundings. Table tests cover the values a port derives from its fields, such as the cause
 * length or the padded GPRS number. The others build ports alone or inside a test configuration
 * and follow a change outwards: to the table of comment names, to the Linux chat file, or to the
 * objects of the devices on the port. The comment names are shared by the ports of the whole test
 * program, so the use counts hold only while no other live port carries the same comment.
 */
#include "setup/model/port.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "setup/model/unique_strings.h"
#include "setup_fixture.h"

namespace setup {
namespace {

using testing_support::AddDevice;
using testing_support::AddPorts;
using testing_support::TestConfiguration;

TEST(Port, NewPortHasTheDefaults) {
  Port port;
  EXPECT_EQ(port.TimeZone, "localtime");
  EXPECT_EQ(port.InterfaceName, "eth0");
  EXPECT_EQ(port.TimeType, 4);
  EXPECT_EQ(port.ConnectionCheckPeriod, 20);
  EXPECT_EQ(port.WebServerPort, 80);
  EXPECT_EQ(port.WebSocketPort, 90);
  EXPECT_EQ(port.CotLength, 1);
  EXPECT_EQ(port.LinkAddrLen, 1);
  EXPECT_EQ(port.Sms.MaxSMSCount, 50);
  EXPECT_EQ(port.PortKind, PortKindNormal);
  EXPECT_EQ(port.Spare2, 1);
  // Switches that start on; CustomContent and Ssl below start off.
  for (uint8_t option : {port.ForbidOutputs, port.EnableLogging, port.EnableSyslog, port.EnableEvents,
                         port.EnableGenInfo, port.EnableConfig, port.GenKeyAndCert})
    EXPECT_EQ(option, 1);
  EXPECT_EQ(port.CustomContent, 0);
  EXPECT_EQ(port.Ssl, 0);
  EXPECT_EQ(port.Protocol, 0);
  EXPECT_EQ(port.Owner, nullptr);
  EXPECT_EQ(port.TcpIp.Bytes, TTcpIpConf{}.Bytes);
}

struct CotCase {
  const char* name;
  // GoogleTest finds PrintTo by argument lookup and shows the case name in failures instead of the
  // raw bytes of the struct.
  friend void PrintTo(const CotCase& c, std::ostream* os) { *os << c.name; }
  uint8_t protocol;
  uint16_t sub_version;
  int expected;  // with CotLength 2
};

class PortCotLength : public testing::TestWithParam<CotCase> {};

// The length set is used for protocol 1 with sub-version 1 and protocol 0 with sub-version 0. The
// other rows answer 1, although 2 was set.
TEST_P(PortCotLength, OnlyIec101PortsUseTheirOwnLength) {
  Port port;
  port.SetProtocol(GetParam().protocol);
  port.SetUpProtocolSubVersion(GetParam().sub_version);
  port.SetCotLength(2);
  EXPECT_EQ(port.GetCotLength(), GetParam().expected);
  // The setter stores the value as given; the protocol is taken into account when it is read.
  EXPECT_EQ(port.CotLength, 2);
}

// The last argument names each case. GoogleTest accepts only letters, digits and underscores
// there, and the names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Table, PortCotLength,
                         testing::Values(CotCase{"iec_master_101b", 1, 1, 2}, CotCase{"iec_master_103", 1, 2, 1},
                                         CotCase{"iec_slave_101ub", 0, 0, 2}, CotCase{"iec_slave_104", 0, 3, 1},
                                         CotCase{"modbus_master", 3, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Port, AnySubVersionButTheFirstTalksWithOneByteLinkAddresses) {
  Port port;
  // Written straight to the field, so that 2 is there to be kept by sub-version 0 and overwritten
  // by sub-version 3.
  port.LinkAddrLen = 2;
  port.SetUpProtocolSubVersion(0);
  EXPECT_EQ(port.LinkAddrLen, 2);
  port.SetUpProtocolSubVersion(3);
  EXPECT_EQ(port.LinkAddrLen, 1);
  EXPECT_EQ(port.UpProtocolSubVersion, 3);
}

struct KindCase {
  const char* name;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
  uint8_t kind_before;
  bool required;  // which setter
  bool flag;
  uint8_t kind_after;
};

class PortKind : public testing::TestWithParam<KindCase> {};

// One field holds the kind, so a port cannot be required and temporary at once. Setting a flag
// replaces the kind, 1 becoming 2 for a temporary port. Clearing a flag acts only on its own kind:
// a port of kind 2 stays 2 when "required" is cleared.
TEST_P(PortKind, ClearingOneKindLeavesTheOther) {
  const KindCase& c = GetParam();
  Port port;
  port.PortKind = c.kind_before;
  if (c.required)
    port.SetRequiredPort(c.flag);
  else
    port.SetTemporaryPort(c.flag);
  EXPECT_EQ(port.PortKind, c.kind_after);
  EXPECT_EQ(port.IsRequiredPort(), c.kind_after == PortKindRequired);
  EXPECT_EQ(port.IsTemporaryPort(), c.kind_after == PortKindTemporary);
}

INSTANTIATE_TEST_SUITE_P(Table, PortKind,
                         testing::Values(KindCase{"make_required", 0, true, true, 1},
                                         KindCase{"make_temporary_over_required", 1, false, true, 2},
                                         KindCase{"unrequire_required", 1, true, false, 0},
                                         KindCase{"unrequire_temporary", 2, true, false, 2},
                                         KindCase{"untemporary_temporary", 2, false, false, 0},
                                         KindCase{"untemporary_required", 1, false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GprsIdCase {
  const char* name;
  friend void PrintTo(const GprsIdCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  int32_t id;
  const char* shown;
};

class GprsId : public testing::TestWithParam<GprsIdCase> {};

// The number is stored as parsed, and only the shown text is limited to 0 through 999999. So
// 1234567 and -5 stay in GprsId but are shown as 000000, while text that does not start with a
// number is stored as 0.
TEST_P(GprsId, SixDigitsWithLeadingZeros) {
  Port port;
  port.SetGprsIdText(GetParam().text);
  EXPECT_EQ(port.GprsId, GetParam().id);
  EXPECT_EQ(port.GetGprsIdText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, GprsId,
                         testing::Values(GprsIdCase{"small", "42", 42, "000042"},
                                         GprsIdCase{"six_digits", "999999", 999999, "999999"},
                                         GprsIdCase{"seven_digits", "1234567", 1234567, "000000"},
                                         GprsIdCase{"no_number", "GW 7", 0, "000000"},
                                         GprsIdCase{"empty", "", 0, "000000"},
                                         GprsIdCase{"negative", "-5", -5, "000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortCopy, ACopyIsANormalPortWithTheSourcesSettingsAsItUsesThem) {
  TestConfiguration data;
  Port source;
  source.Owner = &data;
  source.SetRequiredPort(true);
  source.Number = 9;
  source.SetProtocol(1);
  source.SetUpProtocolSubVersion(2);  // 103: one octet of cause whatever is set
  // The field holds 2, but GetCotLength answers 1 for protocol 1 with sub-version 2, and the copy
  // takes that answer.
  source.SetCotLength(2);
  // Sub-version 2 goes with one-byte link addresses, so the copy gets 1 and not the 2 stored here.
  source.LinkAddrLen = 2;    // stored past the setter
  source.AllowTimeSync = 3;  // only bit 0 means something
  source.ChatFile = "ATZ";
  source.TimeZone = "Europe/Tallinn";
  source.Sms.PhoneNumber = "+3725550000";
  source.SetComment("Copy source port");

  const auto copy = Port::CreateCopy(source);
  // The required kind and the number 9 belong to the source alone; a new copy starts as a normal
  // port with number 0.
  EXPECT_EQ(copy->PortKind, PortKindNormal);
  EXPECT_EQ(copy->Number, 0);
  EXPECT_EQ(copy->Owner, &data);
  EXPECT_EQ(copy->CotLength, 1);
  EXPECT_EQ(copy->LinkAddrLen, 1);
  EXPECT_EQ(copy->AllowTimeSync, 1);
  EXPECT_EQ(copy->GetChatFile(), "ATZ");
  EXPECT_EQ(copy->TimeZone, "Europe/Tallinn");
  EXPECT_EQ(copy->Sms.PhoneNumber, "+3725550000");
  EXPECT_EQ(copy->Comment, "Copy source port");
  // The copy registers the comment for itself, so source and copy count as two users.
  EXPECT_EQ(PortCommentNames().Find("Copy source port")->Count, 2);

  Port existing;
  existing.SetTemporaryPort(true);
  existing.Number = 4;
  // Copying into an existing port takes over the settings but leaves its kind and number, unlike
  // CreateCopy, which starts from a new port.
  existing.CopyFrom(source);
  EXPECT_EQ(existing.PortKind, PortKindTemporary);
  EXPECT_EQ(existing.Number, 4);
  EXPECT_EQ(existing.Protocol, 1);
}

TEST(PortComment, EveryPortHoldsItsNameUntilItGoes) {
  // Held by pointer so that the port can be destroyed within the test and its name looked up
  // afterwards.
  auto first = std::make_unique<Port>();
  first->SetComment("Feeder 12");
  {
    Port second;
    second.SetComment(" feeder 12 ");  // blanks and letter case do not count
    EXPECT_EQ(PortCommentNames().Find("Feeder12")->Count, 2);
    // Both spellings lead to one shared entry, and the port keeps a pointer to it.
    EXPECT_EQ(second.CommentEntry, PortCommentNames().Find("Feeder12"));
  }
  EXPECT_EQ(PortCommentNames().Find("Feeder12")->Count, 1);
  // A new comment gives up the old name first held; its count falls from 1 to 0 and the entry
  // disappears.
  first->SetComment("Feeder 13");
  EXPECT_EQ(PortCommentNames().Find("Feeder12"), nullptr);
  first.reset();
  EXPECT_EQ(PortCommentNames().Find("Feeder13"), nullptr);
}

// The device's Linux configuration as the ports see it.
class LinuxChatFile : public TModemChatFile {
 public:
  std::string GetText() const override { return text; }
  void SetText(std::string_view t) override { text = t; }
  std::string text = "linux chat";
};

class ConfigurationWithChatFile : public TestConfiguration {
 public:
  using TestConfiguration::TestConfiguration;
  // The configuration keeps ownership of the chat file; the port reaches it through its owner.
  TModemChatFile* ModemChatFile() override { return &chat; }
  LinuxChatFile chat;
};

TEST(PortChatFile, AQbkPortReadsAndWritesTheLinuxChatFile) {
  ConfigurationWithChatFile data("QBK-C");
  Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
  // Set past the setter, so that the port's text and the Linux text differ and the getter shows
  // which one it reads.
  port.ChatFile = "own chat";
  EXPECT_EQ(port.GetChatFile(), "linux chat");
  port.SetChatFile("ATD123");
  EXPECT_EQ(data.chat.text, "ATD123");
  // The setter writes both places, so the port's own text follows the Linux file.
  EXPECT_EQ(port.ChatFile, "ATD123");
}

TEST(PortChatFile, OtherModelsAndAPortWithoutOwnerKeepTheirOwnText) {
  // This configuration has a chat file too, so the model alone decides that the port does not use
  // it.
  ConfigurationWithChatFile data("QB4");
  Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
  port.SetChatFile("ATD1");
  EXPECT_EQ(port.GetChatFile(), "ATD1");
  EXPECT_EQ(data.chat.text, "linux chat");

  Port loose;
  loose.SetChatFile("ATD2");
  EXPECT_EQ(loose.GetChatFile(), "ATD2");
}

TEST(PortChatFile, AQbkConfigurationWithoutLinuxConfigurationUsesThePortsText) {
  // The model is the one that used the Linux file above, but here there is no such file, so
  // reading and writing fall back to the port's field.
  TestConfiguration data("QBK-C");
  Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
  port.SetChatFile("ATD3");
  EXPECT_EQ(port.GetChatFile(), "ATD3");
}

TEST(PortTimeType, ReachesTheObjectsOfTheDevicesOnThatPortOnly) {
  TestConfiguration data;
  AddPorts(data, {1, 1, 1});
  const std::vector<Device*> devices = {AddDevice(data, 0, 2), AddDevice(data, 1, 3), AddDevice(data, 1, 1),
                                        AddDevice(data, 2, 2)};
  for (Device* device : devices)
    for (int i = 0; i < device->ObjectCount(); ++i) device->Objects.Get(i)->SubTypeUp = 0x01;  // double, no time

  data.GetPort(1)->SetTimeType(2);

  EXPECT_EQ(data.GetPort(1)->TimeType, 2);
  for (Device* device : devices) {
    // Time type 2 adds 0x40 and leaves the 0x01 in place, giving 0x41; objects on other ports keep
    // 0x01.
    const uint8_t expected = device->PortNr == 1 ? 0x41 : 0x01;
    for (int i = 0; i < device->ObjectCount(); ++i)
      EXPECT_EQ(device->Objects.Get(i)->SubTypeUp, expected) << "device " << device->Number << " object " << i;
  }
}

TEST(PortTimeType, APortOutsideTheListChangesNoObject) {
  TestConfiguration data;
  AddPorts(data, {1});
  Device* device = AddDevice(data, 0, 1);
  Port stray;
  // The port knows its configuration but is not in its port list, so it has no position by which
  // devices could refer to it.
  stray.Owner = &data;
  stray.SetTimeType(3);
  EXPECT_EQ(stray.TimeType, 3);
  // The device hangs on the first port and would change if a port not found were taken for
  // position 0.
  EXPECT_EQ(device->Objects.Get(0)->SubTypeUp, 0);
}

}  // namespace
}  // namespace setup
