/*
 * Builds small gateway configurations in memory, has them written as device XML and checks the
 * result against whole documents written by hand, single XPath values and the configuration read
 * back. A test makes a WriterConfig, adds ports, devices, objects and formulas by hand or through
 * a Fill function, then calls Build or BuildBoth, which start a new document, write it and check
 * for build errors and unknown names. The raw text goes to xmllint or pugixml, or is loaded again
 * for a merge or an import. Whole documents can be compared because the constructor pins the
 * clock, user and addresses; only the time zone comes from the machine.
 */
#include "setup/formats/device_xml_writer.h"
#include "setup/formats/device_xml_names.h"
#include "tests/setup/formats/device_xml_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data.h"
#include "support/large_setup.h"

namespace setup {
namespace {


// A QB4 configuration without ports, devices or formulas, with the device
// XML installed and fixed header facts.
class WriterConfig : public TGWSetupData {
 public:
  // The product code is set before the templates and the reset, so both run for the wanted
  // product. The lists are emptied after the reset, so the first port, device and formula a test
  // adds have index 0, which ids such as chan_0, dev_0_0 and DI_f0 rely on.
  explicit WriterConfig(std::string_view product = "QB4") : TGWSetupData(XmlParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    ClearPorts();
    ClearDevicesSilent();
    ClearFormulasSilent();
    General->InterfaceIp = "192.168.0.1";
    General->NetMaskBitCount = 24;
    General->GatewayIp = "192.168.0.254";
    // Appears in the expected IEC document as the InitializationTimeout of both channels, in
    // seconds.
    General->DevInitTimeout = 30;
    Xml().Version = "6.0.5.1535";
    Xml().UserName = "engineer";
    Xml().ComputerNetName = "PC";
    // Replaces the clock, so the Date and Time of the header are the same in each run. Without it
    // neither the whole-document comparisons nor the comparison of two builds could hold.
    Xml().Now = [] {
      std::tm t{};
      // tm_year counts from 1900 and tm_mon from 0, so 113, 0 and 8 are 8 January 2013, written as
      // 08.01.2013.
      t.tm_year = 113;
      t.tm_mon = 0;
      t.tm_mday = 8;
      t.tm_hour = 11;
      t.tm_min = 50;
      t.tm_sec = 7;
      // A negative value leaves it to mktime to find out whether daylight saving time applies. The
      // fields are read as local time, so the time_t differs from zone to zone while the expected
      // header stays at 11:50:07.
      t.tm_isdst = -1;
      return std::mktime(&t);
    };
  }
  // The cast holds because the constructor hands XmlParts() to the base class, whose factory makes
  // a TDeviceXmlConf. With another factory behind XmlConf it would be undefined behaviour.
  TDeviceXmlConf& Xml() { return static_cast<TDeviceXmlConf&>(*XmlConf); }

  // Ports get their index in the order of the calls, from 0. The document shows both countings:
  // the first port is in chan_0 but has the name 1.
  Port& AddPort(uint8_t protocol, std::string_view comment) {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    // The direction follows from the parity of the protocol number: 1 gives a line to devices,
    // while 0, 14, 18, 22 and 26 give upper ports. A test that needs another direction has to set
    // it after this call.
    port.IsUpper = protocol % 2 == 0;
    port.SetComment(comment);
    return port;
  }
  // Takes the zero-based port index, not the one-based port name. The index is not checked against
  // the ports, and a test may change PortNr afterwards, as those for the internal device and for
  // the missing port do.
  Device& AddDevice(int port, std::string_view comment) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    // Drops whatever objects the insertion gave the device, so the first AddObject makes object 0.
    // The tests name objects by this index, as in DI_0_1 for object 1 of device 0.
    device.Objects.Clear();
    device.PortNr = static_cast<uint8_t>(port);
    device.SetComment(comment);
    device.SetInUse(true);
    return device;
  }
  // The object added first to a device becomes its status: the document refers to it from the
  // device's Status element and puts it among the gateway's own Objects instead of the device's.
  // Tests therefore add a "status" object before the real ones. The down address is the one on the
  // device's line, the up address the one that upper ports and formulas use.
  Objekt& AddObject(Device& device, uint8_t type, int32_t down, int32_t up, std::string_view comment) {
    Objekt& o = *InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
    // The expected documents show what the types become: 0 is written as DI, 1 as AI, 2 as CN and
    // 100 as DO.
    o.SetObjType(type);
    o.ObjAddrDown = down;
    o.SetObjAddrUp(up);
    o.SetComment(comment);
    return o;
  }
  // Writes the configuration into a fresh document and returns the formatted text. Any
  // configuration that should build without error can go through here; a test that expects an
  // error has to call NewDocument and BuildFromSetup itself.
  std::string Build() {
    // BuildFromSetup appends to the document it finds, so without this call a second Build would
    // hold the channels twice.
    Xml().NewDocument();
    Xml().BuildFromSetup();
    // EXPECT and not ASSERT, since a fatal gtest assertion needs a function that returns void.
    // After a failure the build goes on and the text is still returned.
    EXPECT_EQ(Xml().BuildError, "");
    // Every name written is one the reader knows: a merge of our own
    // document says nothing of names not read.
    EXPECT_EQ(UnknownDeviceXmlNames(Xml().Document().Node()), "");
    return Xml().GetFormattedXmlText();
  }
};

// An IEC 101 master line with one device and an IEC 104 server towards
// the control centre.
void FillIecStation(WriterConfig& c) {
  Port& master = c.AddPort(1, "Line 1");
  // An index and not a rate: 6 is written as a BaudRate of 9600.
  master.Baud = 6;
  // These four are set on the port but written in the Protocol of the device on it: 50 as
  // CommunicationDelay, 1000 as PollingTimeout, 3 as TimeoutRemoveCount and 60 as
  // TimeoutRemoveTime. Four different numbers show a mix-up of fields.
  master.PollDelay = 50;
  master.QueryTimeout = 1000;
  master.TOCount = 3;
  master.DisableTO = 60;
  Port& upper = c.AddPort(0, "SCADA 104");
  // With this mode the port is written with the class TcpIpServer and the port number 2404, where
  // the line above is a SerialPort.
  upper.CommMode = 5;
  upper.TcpIp.SetTcpPort(2404);
  // The document gives this port the type IEC104 with SubVersion 0, so the 3 is not copied into
  // that attribute.
  upper.UpProtocolSubVersion = 3;
  upper.LinkAddr = 1;
  upper.AsduAddr = 7;
  // The point and the space test the logger name: it becomes Bay_1_feeder, while the comment
  // attribute keeps the text as it is.
  Device& d = c.AddDevice(0, "Bay.1 feeder");
  d.LinkAddr = 3;
  d.AsduAddr = 3;
  // The two lengths differ, so the expected document would show them swapped.
  d.AsduAddrLen = 2;
  d.ObjAddrLen = 3;
  d.SetMinuteTimeSync(true);
  d.SetTimeSyncForward(false);
  // Seconds, written as a time of day with milliseconds: 30 becomes 00:00:30.000.
  d.SetTimeSyncInterval(30);
  Objekt& status = c.AddObject(d, 0, 0, 0, "status");
  // An inverted input needs two value slots: DI_0_0_value takes the value before the inversion and
  // DI_0_0_ivalue the one after it.
  status.Invert = 1;
  c.AddObject(d, 0, 10, 100, "breaker");
  // Shares the lower address 10 with the object before it. The device has one Object element for
  // both, DI_0_1, which also holds DI_0_2_value, while the upper port lists them separately under
  // 100 and 101.
  c.AddObject(d, 0, 10, 101, "breaker copy");
  Objekt& ai = c.AddObject(d, 1, 20, 200, "U");
  // More digits than the format keeps: rounded to six decimals this is 1.123457, both in the Scale
  // filter and in the dead band.
  ai.ScaleMax = 1.1234567f;
  ai.ScaleMin = 0.5f;
  // Only the first dead band is set, yet the expected Threshold has 2 for db1 and db2. Together
  // with the scale above this gives the Legacy type.
  ai.SetDB1(2);
  Objekt& cn = c.AddObject(d, 2, 21, 201, "energy");
  // The counter has no scale, and its dead band is written as Absolute with one Threshold. Unlike
  // the AI, it has no Change filter in front of it.
  cn.SetDB1(0.5f);
  Objekt& close = c.AddObject(d, 100, 30, 300, "close");
  // The inversion shows twice: in the device's own object before its buffer, and in the copy on
  // the 104 port between the Assert and the UpdateValue.
  close.Invert = 1;
}

// The document as the formatted text shows it, and its raw text.
struct Written {
  // Indented text, compared with the documents written by hand.
  std::string formatted;
  // Text without indentation, given to xmllint and to the loaders.
  std::string raw;
};
// Builds once and takes both texts from that one document, so they can't differ in content. Each
// call starts a new document, so calling it twice compares two separate builds.
Written BuildBoth(WriterConfig& c) {
  c.Build();
  return {c.Xml().GetFormattedXmlText(), c.Xml().GetXmlText()};
}

// Empty lists leave no trace: the expected text has neither a Channel nor an Objects element. The
// raw form is compared here, so the test also settles that no space or line break is put between
// elements.
TEST(DeviceXmlWriter, ASetupWithoutPortsWritesHeaderZoneInterfacesOnly) {
  WriterConfig c;
  c.Build();
  EXPECT_EQ(c.Xml().GetXmlText(),
            "<?xml version=\"1.0\"?><Setup device=\"Gateway\"><Device id=\"Gateway\"><Zup><Version>6.0.5.1535</Version>"
            "<SetupDevice>QB4</SetupDevice><Date>08.01.2013</Date><Time>11:50:07</Time><UserName>engineer</UserName>"
            "<ComputerNetName>PC</ComputerNetName></Zup><Timezone>" +
                GlobalTimeZoneList().GetLocaltimeZone() +
                "</Timezone><Interfaces><Interface name=\"eth0\"><IpAddress>192.168.0.1</IpAddress>"
                "<Netmask>255.255.255.0</Netmask><Gateway>192.168.0.254</Gateway></Interface></Interfaces>"
                "</Device></Setup>");
}

// Written by hand from the format: the status object inverted (two value
// slots, two UpdateValue), two DIs on one lower address (one element, a
// Proxy and two chains), an AI with scale and legacy dead band, a CN with
// an absolute dead band, an inverted DO, and every copy on the 104 port.
constexpr const char* kIecStation = R"(<?xml version="1.0"?>
<Setup device="Gateway">
  <Device id="Gateway">
    <Zup>
      <Version>6.0.5.1535</Version>
      <SetupDevice>QB4</SetupDevice>
      <Date>08.01.2013</Date>
      <Time>11:50:07</Time>
      <UserName>engineer</UserName>
      <ComputerNetName>PC</ComputerNetName>
    </Zup>
    <Timezone>__ZONE__</Timezone>
    <Channel id="chan_0" comment="Line 1" logger="Line_1">
      <InitializationTimeout unit="second">30</InitializationTimeout>
      <PriorityChannel>false</PriorityChannel>
      <Port name="1" logger="Line_1" class="SerialPort">
        <Name>1</Name>
        <BaudRate>9600</BaudRate>
        <DataBits>8</DataBits>
        <StopBits>1</StopBits>
        <Parity>none</Parity>
        <FlowControl>none</FlowControl>
        <Echo suppress="false" />
      </Port>
      <Device id="dev_0_0" logger="Bay_1_feeder">
        <Protocol id="prot_0_0" comment="Bay.1 feeder">
          <GeneralInterrogationForwarding>true</GeneralInterrogationForwarding>
          <Address>
            <LinkAddress>3</LinkAddress>
            <LinkAddressLength>1</LinkAddressLength>
            <AsduAddress>3</AsduAddress>
            <AsduAddressLength>2</AsduAddressLength>
            <ObjectAddressLength>3</ObjectAddressLength>
            <CauseOfTransmissionLength>1</CauseOfTransmissionLength>
          </Address>
          <CommunicationDelay unit="millisecond">50</CommunicationDelay>
          <PollingTimeout unit="millisecond">1000</PollingTimeout>
          <TimeSync isEnabled="true">
            <Interval>00:00:30.000</Interval>
            <Correction>
              <Absolute isEnabled="true" unit="millisecond">0</Absolute>
              <ConnectionSpeed isEnabled="true" />
            </Correction>
          </TimeSync>
          <TimeoutRemoveCount>3</TimeoutRemoveCount>
          <TimeoutRemoveTime unit="second">60</TimeoutRemoveTime>
          <ReplaceTime>false</ReplaceTime>
          <Type SubVersion="0" isMaster="true">IEC101UB</Type>
          <Status ref="DI_0_0" />
        </Protocol>
        <Objects>
          <Object type="DI" id="DI_0_1" oldId="1" comment="breaker">
            <Address>10</Address>
            <MxValue id="DI_0_1_value">
              <Value>0</Value>
              <Bitmask>
                <Bit>Invalid</Bit>
                <Bit>NotTopical</Bit>
              </Bitmask>
            </MxValue>
            <MxValue id="DI_0_2_value">
              <Value>0</Value>
              <Bitmask>
                <Bit>Invalid</Bit>
                <Bit>NotTopical</Bit>
              </Bitmask>
            </MxValue>
            <Filter class="Proxy">
              <Filter class="UpdateValue">
                <Target ref="DI_0_1_value" />
                <Filter class="Change">
                  <Filter class="AddToBuffer">
                    <Target ref="DI_1_0_1_buf" />
                  </Filter>
                </Filter>
              </Filter>
              <Filter class="UpdateValue">
                <Target ref="DI_0_2_value" />
                <Filter class="Change">
                  <Filter class="AddToBuffer">
                    <Target ref="DI_1_0_2_buf" />
                  </Filter>
                </Filter>
              </Filter>
            </Filter>
          </Object>
          <Object type="AI" id="AI_0_3" oldId="3" comment="U">
            <Address>20</Address>
            <MxValue id="AI_0_3_value">
              <Value>0</Value>
              <Bitmask>
                <Bit>Invalid</Bit>
                <Bit>NotTopical</Bit>
              </Bitmask>
            </MxValue>
            <Filter class="Scale">
              <Max>1.123457</Max>
              <Min>0.5</Min>
              <Filter class="UpdateValue">
                <Target ref="AI_0_3_value" />
                <Filter class="Change">
                  <Filter class="Deadband">
                    <Type>Legacy</Type>
                    <Scale min="0.5" max="1.123457" />
                    <Threshold db1="2" db2="2" />
                    <Filter class="AddToBuffer">
                      <Target ref="AI_1_0_3_buf" />
                    </Filter>
                  </Filter>
                </Filter>
              </Filter>
            </Filter>
          </Object>
          <Object type="CN" id="CN_0_4" oldId="4" comment="energy">
            <Address>21</Address>
            <MxValue id="CN_0_4_value">
              <Value>0</Value>
              <Bitmask>
                <Bit>Invalid</Bit>
                <Bit>NotTopical</Bit>
              </Bitmask>
            </MxValue>
            <Filter class="UpdateValue">
              <Target ref="CN_0_4_value" />
              <Filter class="Deadband">
                <Type>Absolute</Type>
                <Threshold>0.5</Threshold>
                <Filter class="AddToBuffer">
                  <Target ref="CN_1_0_4_buf" />
                </Filter>
              </Filter>
            </Filter>
          </Object>
          <Object type="DO" id="DO_0_5" oldId="5" comment="close">
            <Address>30</Address>
            <Buffer id="DO_0_5_buf">
              <Depth>5</Depth>
            </Buffer>
            <MxValue id="DO_0_5_value">
              <Value>0</Value>
            </MxValue>
            <Filter class="Inversion">
              <Filter class="AddToBuffer">
                <Target ref="DO_0_5_buf" />
              </Filter>
            </Filter>
          </Object>
        </Objects>
      </Device>
    </Channel>
    <Channel id="chan_1" comment="SCADA 104" logger="SCADA_104">
      <InitializationTimeout unit="second">30</InitializationTimeout>
      <PriorityChannel>false</PriorityChannel>
      <Port name="2" logger="SCADA_104" class="TcpIpServer">
        <Name>2</Name>
        <PortNumber>2404</PortNumber>
        <ClientIpMask>0.0.0.0</ClientIpMask>
        <Interface>eth0</Interface>
      </Port>
      <Device id="dev_1_0">
        <Protocol id="prot_1_0">
          <Address>
            <LinkAddress>1</LinkAddress>
            <LinkAddressLength>1</LinkAddressLength>
            <AsduAddress>7</AsduAddress>
            <AsduAddressLength>0</AsduAddressLength>
            <ObjectAddressLength>0</ObjectAddressLength>
            <CauseOfTransmissionLength>1</CauseOfTransmissionLength>
          </Address>
          <CommunicationDelay unit="millisecond">0</CommunicationDelay>
          <PollingTimeout unit="millisecond">0</PollingTimeout>
          <TimeSync isEnabled="false" />
          <TimeoutRemoveCount>0</TimeoutRemoveCount>
          <TimeoutRemoveTime unit="second">0</TimeoutRemoveTime>
          <ReplaceTime>false</ReplaceTime>
          <Type isMaster="false" SubVersion="0">IEC104</Type>
        </Protocol>
        <Objects>
          <Object type="DI" id="DI_1_0_0" oldId="0" comment="status">
            <Address>0</Address>
            <Buffer id="DI_1_0_0_buf">
              <Depth>20</Depth>
            </Buffer>
            <MxValue ref="DI_0_0_value" />
          </Object>
          <Object type="DI" id="DI_1_0_1" oldId="1" comment="breaker">
            <Address>100</Address>
            <Buffer id="DI_1_0_1_buf">
              <Depth>20</Depth>
            </Buffer>
            <MxValue ref="DI_0_1_value" />
          </Object>
          <Object type="DI" id="DI_1_0_2" oldId="2" comment="breaker copy">
            <Address>101</Address>
            <Buffer id="DI_1_0_2_buf">
              <Depth>20</Depth>
            </Buffer>
            <MxValue ref="DI_0_2_value" />
          </Object>
          <Object type="AI" id="AI_1_0_3" oldId="3" comment="U">
            <Address>200</Address>
            <Buffer id="AI_1_0_3_buf">
              <Depth>5</Depth>
            </Buffer>
            <MxValue ref="AI_0_3_value" />
          </Object>
          <Object type="CN" id="CN_1_0_4" oldId="4" comment="energy">
            <Address>201</Address>
            <Buffer id="CN_1_0_4_buf">
              <Depth>5</Depth>
            </Buffer>
            <MxValue ref="CN_0_4_value" />
          </Object>
          <Object type="DO" id="DO_1_0_5" oldId="5" comment="close">
            <Address>300</Address>
            <Buffer id="DO_1_0_5_buf">
              <Depth>5</Depth>
            </Buffer>
            <Response>
              <Filter class="AddToBuffer">
                <Target ref="DO_1_0_5_buf" />
              </Filter>
            </Response>
            <MxValue ref="DO_0_5_value" />
            <Filter class="Assert">
              <Ref>DI_0_0_value</Ref>
              <Filter class="Inversion">
                <Filter class="UpdateValue">
                  <Target ref="DO_0_5_value" />
                  <Filter class="AddToBuffer">
                    <Target ref="DO_0_5_buf" />
                  </Filter>
                </Filter>
              </Filter>
            </Filter>
          </Object>
        </Objects>
      </Device>
    </Channel>
    <Interfaces>
      <Interface name="eth0">
        <IpAddress>192.168.0.1</IpAddress>
        <Netmask>255.255.255.0</Netmask>
        <Gateway>192.168.0.254</Gateway>
      </Interface>
    </Interfaces>
    <Objects>
      <Object type="DI" id="DI_0_0" oldId="0" comment="status">
        <Address>0</Address>
        <MxValue id="DI_0_0_ivalue">
          <Value>0</Value>
          <Bitmask>
            <Bit>Invalid</Bit>
            <Bit>NotTopical</Bit>
          </Bitmask>
        </MxValue>
        <MxValue id="DI_0_0_value">
          <Value>0</Value>
          <Bitmask>
            <Bit>Invalid</Bit>
            <Bit>NotTopical</Bit>
          </Bitmask>
        </MxValue>
        <Filter class="UpdateValue">
          <Target ref="DI_0_0_value" />
          <Filter class="Inversion">
            <Filter class="UpdateValue">
              <Target ref="DI_0_0_ivalue" />
              <Filter class="Change">
                <Filter class="AddToBuffer">
                  <Target ref="DI_1_0_0_buf" />
                </Filter>
              </Filter>
            </Filter>
          </Filter>
        </Filter>
      </Object>
    </Objects>
  </Device>
</Setup>
)";

// Compares the whole formatted document first, then asks an independent parser about single places
// in the raw one. If the comparison fails, the queries still show whether the structure is right.
TEST(DeviceXmlWriter, AnIecMasterLineAndA104ServerGiveTheExpectedDocument) {
  WriterConfig c;
  FillIecStation(c);
  std::string expected = kIecStation;
  const std::string zone_mark = "__ZONE__";
  // The zone of the machine that runs the test takes the place of the mark. The mark has to be in
  // the text: if it were missing, find would return npos and replace would throw
  // std::out_of_range.
  expected.replace(expected.find(zone_mark), zone_mark.size(), GlobalTimeZoneList().GetLocaltimeZone());
  const Written written = BuildBoth(c);
  EXPECT_EQ(written.formatted, expected);
  EXPECT_TRUE(XmllintAccepts(written.raw));
  EXPECT_EQ(Xpath(written.raw, "count(//Channel)"), "2");
  // The quotes inside the expression are double because Xpath puts the expression in single quotes
  // on a shell command line; a single quote here would end it early.
  EXPECT_EQ(Xpath(written.raw, "count(//Channel[@id=\"chan_0\"]/Port)"), "1");
  // Walks down one nested filter per step: Scale, UpdateValue, Change, Deadband.
  EXPECT_EQ(Xpath(written.raw, "string(//Object[@id=\"AI_0_3\"]/Filter/Filter/Filter/Filter/@class)"), "Deadband");
  // XPath counts from 1, so Object[5] is the object with index 4.
  EXPECT_EQ(Xpath(written.raw, "string(//Device[@id=\"dev_1_0\"]/Objects/Object[5]/@oldId)"), "4");
  // string() takes the first match in document order. The 104 port's TimeSync has no Interval, so
  // this one is the device's.
  EXPECT_EQ(Xpath(written.raw, "string(//TimeSync/Interval)"), "00:00:30.000");
}

// Two channels from the first build and two more from the second make four. This is the reason why
// Build calls NewDocument.
TEST(DeviceXmlWriter, ASecondBuildWithoutNewDocumentAppends) {
  WriterConfig c;
  FillIecStation(c);
  c.Build();
  // Called directly, since Build would begin with a new document and the count would stay at 2.
  c.Xml().BuildFromSetup();
  EXPECT_EQ(Xpath(c.Xml().GetXmlText(), "count(//Channel)"), "4");
}

// Leaving out a channel does not renumber the others: the second port stays chan_1 although there
// is no chan_0.
TEST(DeviceXmlWriter, AChannelWhoseFirstPortIsNoneIsLeftOut) {
  WriterConfig c;
  c.AddPort(22, "spare");
  c.AddPort(26, "SMS");
  // Sits on the port that is left out, so the device has no channel to be written in. The build
  // has to get past it without an error.
  c.AddDevice(0, "on spare");
  const std::string raw = BuildBoth(c).raw;
  EXPECT_EQ(Xpath(raw, "count(//Channel[@id=\"chan_0\"])"), "0");
  // The SMS port has no Port element, but its slave device is there.
  EXPECT_EQ(Xpath(raw, "count(//Channel[@id=\"chan_1\"]/Port)"), "0");
  EXPECT_EQ(Xpath(raw, "string(//Device[@id=\"dev_1_0\"]/Protocol/Type)"), "SMS");
}

// Mirrored ports share one Channel named after the first of them, with a Port element for each and
// the devices of both.
TEST(DeviceXmlWriter, AMirroringPairIsOneChannelWithOneDeviceCounter) {
  WriterConfig c;
  c.AddPort(1, "A");
  c.AddPort(1, "B");
  // One-based port numbers, so "1,2" pairs the ports with the indexes 0 and 1.
  c.General->SetPortMirroringText("1,2");
  Device& first = c.AddDevice(0, "first");
  c.AddObject(first, 0, 0, 0, "status");
  Device& second = c.AddDevice(1, "second");
  c.AddObject(second, 0, 0, 0, "status");
  const std::string raw = BuildBoth(c).raw;
  EXPECT_EQ(Xpath(raw, "count(//Channel)"), "1");
  EXPECT_EQ(Xpath(raw, "count(//Channel[@id=\"chan_0\"]/Port)"), "2");
  // The first number is the device's own port, index 1, and the second counts the devices through
  // the whole channel. A counter per port would give dev_1_0 here.
  EXPECT_EQ(Xpath(raw, "string(//Channel/Device[2]/@id)"), "dev_1_1");
  EXPECT_TRUE(XmllintAccepts(raw));
}

// Two ports of protocol 18 with the same link address form one channel, and the address 4 becomes
// part of the buffer names. The first port holds the buffers; the second refers to them crosswise,
// reading from the first one's output and writing to its input.
TEST(DeviceXmlWriter, ATransparentGroupOfTwoSharesItsBuffers) {
  WriterConfig c;
  c.AddPort(18, "in").LinkAddr = 4;
  c.AddPort(18, "out").LinkAddr = 4;
  const std::string raw = BuildBoth(c).raw;
  EXPECT_EQ(Xpath(raw, "count(//Channel)"), "1");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"1\"]/Buffer[2]/@id)"), "portBufferOut4");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"2\"]/IoBuffer/@in)"), "portBufferOut4");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"2\"]/IoBuffer/@out)"), "portBufferIn4");
}

// The formula reads the input, which is object 1 of device 0, and drives the output, object 2. Its
// ids are made of the formula index and the source object: DI_f0_0_1_buf is the buffer of formula
// 0 for object 1 of device 0.
TEST(DeviceXmlWriter, AFormulaOnOneDiHasItsBufferAndAnAssignExpression) {
  WriterConfig c;
  c.AddPort(1, "Line");
  Device& d = c.AddDevice(0, "dev");
  c.AddObject(d, 0, 0, 0, "status");
  c.AddObject(d, 0, 5, 12, "input");
  c.AddObject(d, 100, 6, 40, "output");
  ObjektFrm& f = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  f.SetObjType(0);
  f.SetObjAddrUp(500);
  // A formula finds its output by the output's upper address: 40 is the DO added above, not its
  // lower address 6.
  f.ObjAddrDown = 40;
  // The number after @ is an upper address as well, here that of the input. With a single
  // reference and no operator the expression becomes an "assign".
  f.Formula = "@12";
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(Xpath(raw, "string(//Formula/Buffer[1]/@id)"), "DI_f0_0_1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Buffer[1]/Depth)"), "20");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression/Operation)"), "assign");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression/a/@value)"), "DI_0_1_value");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression/a/@buffer)"), "DI_f0_0_1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Filter/@id)"), "DI_f0_filter");
  // The formula's filter has to be the last child, after the buffers and the Expression that
  // refers to it.
  EXPECT_EQ(Xpath(raw, "string(//Formula/*[last()]/@id)"), "DI_f0_filter");
  EXPECT_EQ(Xpath(raw, "string(//Formula//Filter[@class=\"OutputController\"]/Buffer/@ref)"), "DI_f0_DO_response1");
  // A command is sent on only through an Assert on the status of the output's device, which is
  // object 0 of device 0.
  EXPECT_EQ(Xpath(raw, "string(//Formula//Filter[@class=\"OutputController\"]/Filter/Ref)"), "DI_0_0_value");
  // The input feeds the formula's buffer.
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DI_0_1\"]//Filter[@class=\"AddToBuffer\"]/Target/@ref)"),
            "DI_f0_0_1_buf");
}

// Two references without an operator between them can't be read as one number. The message counts
// formulas from 1, so index 0 is reported as "Formula 1".
TEST(DeviceXmlWriter, AReferenceThatIsNoNumberFailsTheBuildNamingTheFormula) {
  WriterConfig c;
  ObjektFrm& f = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  f.SetObjAddrUp(500);
  f.Formula = "@12@3";
  // The steps of Build by hand, since Build itself expects an empty BuildError.
  c.Xml().NewDocument();
  c.Xml().BuildFromSetup();
  EXPECT_NE(c.Xml().BuildError.find("Formula 1"), std::string::npos) << c.Xml().BuildError;
}

TEST(DeviceXmlWriter, ADeviceOnAPortThatDoesNotExistIsLeftOut) {
  WriterConfig c;
  c.AddPort(1, "only");
  Device& lost = c.AddDevice(0, "lost");
  // Index 7 with one port in the list. The device is added on port 0 and moved afterwards.
  lost.PortNr = 7;
  c.AddObject(lost, 0, 0, 0, "status");
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  // The logger name comes from the comment, so this would find the device in whatever channel it
  // was written.
  EXPECT_EQ(Xpath(raw, "count(//Device[@logger=\"lost\"])"), "0");
}

// XML 1.0 allows neither of the two control characters, not even as a character reference, so they
// are dropped: "webserver" and "a]]>b" come back. The "]]>" has to survive although it would end a
// CDATA section.
TEST(DeviceXmlWriter, ControlCharactersAndCdataEndsStillGiveAWellFormedDocument) {
  WriterConfig c;
  // A hex escape runs on as long as hex digits follow. It ends here because "s" is none; a letter
  // from a to f in that place would become part of the character.
  Port& web = c.AddPort(14, "web\x01server");
  web.User = "admin";
  web.Password = "a]]>b\x02";
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw)) << raw;
  EXPECT_EQ(Xpath(raw, "string(//Channel/@comment)"), "webserver");
  EXPECT_EQ(Xpath(raw, "string(//Password)"), "a]]>b");
}

TEST(DeviceXmlWriter, AliasAddressesNumberTheInterfacesInOrderOfFirstUse) {
  WriterConfig c("QB2");
  // The numbering below is expected of a product without feature 9, so the test stops if the QB2
  // has it.
  ASSERT_FALSE(c.ProductSettings().HasFeature(9));
  for (const char* local : {"10.0.0.5", "192.168.0.1", "10.0.0.6", "10.0.0.5"}) {
    Port& p = c.AddPort(0, "upper");
    p.CommMode = 5;
    ASSERT_TRUE(p.TcpIp.SetGatewayText(local).Ok()) << local;
  }
  const std::string raw = BuildBoth(c).raw;
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"1\"]/Interface)"), "eth0:1");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"2\"]/Interface)"), "eth0");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"3\"]/Interface)"), "eth0:2");
  EXPECT_EQ(Xpath(raw, "string(//Port[@name=\"4\"]/Interface)"), "eth0:1");
  EXPECT_EQ(Xpath(raw, "string(//Interfaces/Interface[1]/@name)"), "eth0");
  // The list begins with the main interface, so the third entry is the second alias.
  EXPECT_EQ(Xpath(raw, "string(//Interfaces/Interface[3]/@name)"), "eth0:2");
  EXPECT_EQ(Xpath(raw, "string(//Interfaces/Interface[3]/IpAddress)"), "10.0.0.6");
}

// One number and the text expected for it.
struct DecimalCase {
  double value;
  const char* text;
};
class DeviceXmlDecimals : public testing::TestWithParam<DecimalCase> {};
// Checks the formatting function alone, without a configuration or a document.
TEST_P(DeviceXmlDecimals, AreWrittenWithAPointAndAtMostSixDecimals) {
  EXPECT_EQ(FormatXmlDecimal(GetParam().value), GetParam().text);
}
// The cases cover a whole number without a point, rounding at the sixth decimal, a tiny negative
// that rounds to "0" and not "-0", a negative with decimals, and a large number without an
// exponent.
INSTANTIATE_TEST_SUITE_P(Table, DeviceXmlDecimals,
                         testing::Values(DecimalCase{0.5, "0.5"}, DecimalCase{2, "2"},
                                         DecimalCase{1.1234567, "1.123457"}, DecimalCase{-0.0000001, "0"},
                                         DecimalCase{-3.25, "-3.25"}, DecimalCase{1e9, "1000000000"}));

// The QBK-C: its I/O module on a channel of its own, the module's LEDs
// driven by its inputs, a formula on a module input and one on a module
// output, the built-in modem as an ordinary port, a temperature on the
// internal device.
void FillQbkC(WriterConfig& c) {
  // The modem is switched on here and not added as a port. The build writes it as a further
  // channel after the ordinary ports, so with one port it is chan_1.
  c.General->HasGprsModem = 1;
  c.General->GprsStatusAddr = 900;
  Port& upper = c.AddPort(0, "SCADA");
  upper.CommMode = 5;
  upper.UpProtocolSubVersion = 3;
  Device& internal = c.AddDevice(0, "internal");
  // Moves the device from port 0 to the internal one, so it belongs to no ordinary line.
  internal.PortNr = InternalPortNr;
  c.AddObject(internal, 0, 0, 0, "status");
  // The sub-type makes this AI a temperature: it is written as a Temperature element with the id
  // AI_0_1.
  c.AddObject(internal, 1, 0, 300, "board").SubTypeDown = 3;
  // The first module input becomes DI_r1: module objects are named by "r" and their address
  // instead of device and object index. The cast is needed to reach the filter fields of
  // ObjektLyv.
  auto& input = static_cast<ObjektLyv&>(*c.IoModule->GetInput(0));
  input.SetObjAddrUp(1000);
  input.SetComment("door");
  // Five different values, so each attribute shows where it came from: tolerant 10, intolerant 20,
  // times 3, baseTime 1000 and lockOutMult 2.
  input.DIFilter.TolPhase = 10;
  input.DIFilter.InTolPhase = 20;
  input.DIFilter.BounceCnt = 3;
  input.DIFilter.FilBasePer = 1000;
  input.DIFilter.LockDownMult = 2;
  // The first output is written as DO_r11 with the address 11. The lower DO numbers in the
  // expected channel, DO_r1 and DO_r2, are LEDs.
  auto& output = static_cast<ObjektLyv&>(*c.IoModule->GetOutput(0));
  output.SetObjAddrUp(1100);
  output.SetComment("horn");
  // Sub-type 2 is written as Single with exec "Select"; the Lyv-A below uses 1, which gives Double
  // with "Direct".
  output.SubTypeDown = 2;
  // Milliseconds: 1500 becomes the pulse length 00:00:01.500.
  output.DOFilter.PulseLen = 1500;
  output.DOFilter.PulseCount = 2;
  ObjektFrm& alarm = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  alarm.SetObjAddrUp(500);
  // The upper address of the module output above, so the formula's command goes to DO_r11_buf and
  // asserts the module status.
  alarm.ObjAddrDown = 1100;
  alarm.Formula = "@1000";
  ObjektFrm& led = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  led.SetObjAddrUp(501);
  // This formula has no output address. It shows only on LED 2, which is written as DO_r2 with
  // LedBlinking.
  led.LedNr = 2;
  led.SetBlinkLED(true);
  // Refers to the upper address of the formula above: a formula can be the source of another one.
  led.Formula = "@500";
}

// One element of a document, formatted as the writer formats whole ones.
std::string ElementText(const std::string& raw, const char* xpath) {
  // Declared here because a node is only a handle into its document, which has to live until the
  // node is printed.
  pugi::xml_document document;
  if (!document.load_string(raw.c_str())) return "(not well-formed)";
  // Takes the first match. Without one the node is empty and prints nothing, so the comparison
  // fails against an empty text instead of crashing.
  const pugi::xml_node node = document.select_node(xpath).node();
  std::ostringstream out;
  node.print(out, "  ", pugi::format_indent);
  return out.str();
}

// Written by hand from the format: the input lights its LED through the
// module status and feeds the formula and the upper port; LED 2 has no
// input of its own but a blinking formula; the output with its sub-type
// and pulse.
constexpr const char* kQbkIoChannel = R"(<Channel id="chan_QBK" comment="QBK" logger="QBK">
  <Device id="dev_QBKIO" logger="QBKIO">
    <Protocol id="prot_QBKIO" comment="QBKIO">
      <Type isMaster="true">FTDIBitBang</Type>
      <Status ref="DI_QBKIO" />
    </Protocol>
    <Objects>
      <Object type="DI" id="DI_r1" oldId="3" comment="door">
        <Address>1</Address>
        <MxValue id="DI_r1_value">
          <Value>0</Value>
          <Bitmask>
            <Bit>Invalid</Bit>
            <Bit>NotTopical</Bit>
          </Bitmask>
        </MxValue>
        <SubType>Single</SubType>
        <Debounce tolerant="10" intolerant="20" />
        <Chatter times="3" baseTime="1000" lockOutMult="2" />
        <Filter class="UpdateValue">
          <Target ref="DI_r1_value" />
          <Filter class="Change">
            <Filter class="Proxy">
              <Filter class="OutputController">
                <Filter class="Assert">
                  <Ref>DI_QBKIO_value</Ref>
                  <Filter class="AddToBuffer">
                    <Target ref="DO_r1_buf" />
                  </Filter>
                </Filter>
              </Filter>
              <Filter class="AddToBuffer">
                <Target ref="DI_f0_r1_buf" />
                <Target ref="DI_0_r1_buf" />
              </Filter>
            </Filter>
          </Filter>
        </Filter>
      </Object>
      <Object type="DO" id="DO_r1" oldId="3" comment="door">
        <Address>1</Address>
        <SubType>Single</SubType>
        <Buffer id="DO_r1_buf" />
      </Object>
      <Object type="DO" id="DO_r2" oldId="4" comment="">
        <Address>2</Address>
        <SubType>Single</SubType>
        <Buffer id="DO_r2_buf" />
        <LedBlinking>true</LedBlinking>
      </Object>
      <Object type="DO" id="DO_r11" oldId="11" comment="horn">
        <Address>11</Address>
        <MxValue id="DO_r11_value">
          <Value>0</Value>
        </MxValue>
        <SubType exec="Select">Single</SubType>
        <Pulse length="00:00:01.500" count="2" />
        <Buffer id="DO_r11_buf">
          <Depth>5</Depth>
        </Buffer>
        <Filter class="AddToBuffer">
          <Target ref="DO_r11_buf" />
        </Filter>
      </Object>
    </Objects>
  </Device>
</Channel>
)";

// The module status has neither an Address nor an oldId, since no configured object stands behind
// it. Formulas, LEDs and the copies of outputs assert DI_QBKIO_value, so the name has to match
// theirs.
constexpr const char* kQbkIoStatus = R"(<Object type="DI" id="DI_QBKIO" comment="QBKIO">
  <MxValue id="DI_QBKIO_value">
    <Value>2</Value>
  </MxValue>
  <Filter class="UpdateValue">
    <Target ref="DI_QBKIO_value" />
  </Filter>
</Object>
)";

// The copy of a module output towards an upper port asserts the module
// status.
constexpr const char* kQbkOutputCopy = R"(<Object type="DO" id="DO_0_r11" oldId="11" comment="horn">
  <Address>1100</Address>
  <Buffer id="DO_0_r11_buf">
    <Depth>5</Depth>
  </Buffer>
  <Response>
    <Filter class="AddToBuffer">
      <Target ref="DO_0_r11_buf" />
    </Filter>
  </Response>
  <MxValue ref="DO_r11_value" />
  <Filter class="Assert">
    <Ref>DI_QBKIO_value</Ref>
    <Filter class="UpdateValue">
      <Target ref="DO_r11_value" />
      <Filter class="AddToBuffer">
        <Target ref="DO_r11_buf" />
      </Filter>
    </Filter>
  </Filter>
</Object>
)";

// Compares three elements as whole texts and asks for the rest by XPath. It also checks the place
// of the module parts and that the configuration's lists are as before the build.
TEST(DeviceXmlModels, TheQbkCWritesItsIoModuleOnAChannelOfItsOwn) {
  WriterConfig c("QBK-C");
  // The expected texts hold for I/O kind 4, so a changed product table stops the test here and not
  // in a long text difference.
  ASSERT_EQ(c.ProductSettings().IoKind, 4);
  FillQbkC(c);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(ElementText(raw, "/Setup/Device/Channel[@id=\"chan_QBK\"]"), kQbkIoChannel);
  EXPECT_EQ(ElementText(raw, "//Objects/Object[@id=\"DI_QBKIO\"]"), kQbkIoStatus);
  EXPECT_EQ(ElementText(raw, "//Object[@id=\"DO_0_r11\"]"), kQbkOutputCopy);
  // The module channel comes last; the module status after the device
  // status objects.
  EXPECT_EQ(Xpath(raw, "name(/Setup/Device/*[last()])"), "Channel");
  EXPECT_EQ(Xpath(raw, "string(/Setup/Device/Objects/*[last()]/@id)"), "DI_QBKIO");
  // The built-in modem: an ordinary port named by its kind, no chat file.
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Port/Name)"), "5");
  EXPECT_EQ(Xpath(raw, "count(//ChatFile)"), "0");
  // A temperature on the internal device.
  EXPECT_EQ(Xpath(raw, "string(//Temperature/@id)"), "AI_0_1");
  // The formulas reach the module through its buffers and status.
  EXPECT_EQ(Xpath(raw, "string(//Formula[@id=\"DI_f0\"]/Buffer[1]/@id)"), "DI_f0_r1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula[@id=\"DI_f0\"]/Expression/a/@value)"), "DI_r1_value");
  EXPECT_EQ(Xpath(raw, "string(//Formula[@id=\"DI_f0\"]//Filter[@class=\"OutputController\"]/Filter/Ref)"),
            "DI_QBKIO_value");
  EXPECT_EQ(Xpath(raw, "string(//Formula[@id=\"DI_f0\"]//Filter[@class=\"OutputController\"]/Filter/Filter/Target/@ref)"),
            "DO_r11_buf");
  // The copy for the upper port has no value slot of its own but refers to that of the module
  // input.
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DI_0_r1\"]/MxValue/@ref)"), "DI_r1_value");
  // Eleven numbers for the module after the devices' objects (three), then
  // the formulas.
  EXPECT_EQ(Xpath(raw, "string(//Formula[@id=\"DI_f0\"]/@oldId)"), "14");
  // The build put the modem into the lists for itself and took it out.
  EXPECT_EQ(c.PortCount(), 1);
  EXPECT_EQ(c.DeviceCount(), 1);
}

// The build adds the modem to the lists and takes it out again. If anything of it stayed behind,
// the second document would have another channel or shifted numbers. The fixed clock keeps the
// headers equal.
TEST(DeviceXmlModels, ASecondBuildGivesTheSameQbkCDocument) {
  WriterConfig c("QBK-C");
  FillQbkC(c);
  const std::string first = BuildBoth(c).raw;
  EXPECT_EQ(BuildBoth(c).raw, first);
}

// The same filling as for the QBK-C, so the module's objects are set and formulas refer to them,
// but this product does not write them. Build still expects an empty BuildError, so such
// references must not fail the build.
TEST(DeviceXmlModels, TheQbkWithoutIoModuleWritesNoIoChannel) {
  WriterConfig c("QBK");
  ASSERT_EQ(c.ProductSettings().IoKind, 0);
  FillQbkC(c);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(Xpath(raw, "count(//Channel[@id=\"chan_QBK\"])"), "0");
  EXPECT_EQ(Xpath(raw, "count(//Object[@id=\"DI_QBKIO\"])"), "0");
  // Matches DI_r1 as well as DO_r11, in value and buffer ids too, so nothing may be left that
  // points to the module.
  EXPECT_EQ(Xpath(raw, "count(//*[contains(@id,\"_r1\")])"), "0");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Port/Name)"), "5");
}

// With the option the module is no channel of its own kind. It is written as a device of type
// IEC101UB on a further channel, marked by a parameter "ioboard", and its first input is object 1
// of device 0 instead of DI_r1.
TEST(DeviceXmlModels, AnOrderedIoOptionIsAnOrdinaryIoBoardDevice) {
  WriterConfig c("QBK-1-D");
  ASSERT_TRUE(c.ProductSettings().HasQBKIoOption());
  c.AddPort(1, "Line");
  auto& input = static_cast<ObjektLyv&>(*c.IoModule->GetInput(0));
  input.SetObjAddrUp(1000);
  input.DIFilter.TolPhase = 7;
  // The module's own device does not come from AddDevice, which would have set this.
  c.IoModule->OwnDevice->SetInUse(true);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(Xpath(raw, "count(//Channel[@id=\"chan_QBK\"])"), "0");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Port/Name)"), "6");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Device/Protocol/p/@n)"), "ioboard");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Device/Protocol/p/@v)"), "true");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Device/Protocol/Type)"), "IEC101UB");
  // Its objects are Lyv objects of an ordinary device: the input filters.
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DI_0_1\"]/SubType)"), "Single");
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DI_0_1\"]/Debounce/@tolerant)"), "7");
  EXPECT_EQ(c.PortCount(), 1);
  // The module device is written and yet not in the list afterwards: the build leaves the port and
  // device lists as the test made them.
  EXPECT_EQ(c.DeviceCount(), 0);
}

// The Lyv-A: three of its built-in objects in use, an upper port, a
// formula on the built-in analog input.
void FillLyvA(WriterConfig& c) {
  Port& upper = c.AddPort(0, "SCADA");
  upper.CommMode = 5;
  upper.UpProtocolSubVersion = 3;
  // The special objects are addressed by their index: 0 is the first input, written as DI_r1 with
  // oldId 0, and 16 below is the first output, DO_r1 with oldId 16.
  Objekt& input = *c.GetSpecialObject(0, 0);
  input.SetObjAddrUp(2000);
  input.SetComment("K1");
  input.Invert = 1;
  Objekt& output = *c.GetSpecialObject(0, 16);
  output.SetObjAddrUp(2100);
  // Only the sub-type is set. The pulse of 1.5 seconds in the expected text comes from the
  // template.
  output.SubTypeDown = 1;
  // The base unit's objects are numbered after the 20 of the I/O device: index 3 here is written
  // with oldId 23.
  auto& analog = static_cast<ObjektLyv&>(*c.GetSpecialDevice4Object(3));
  analog.SetObjAddrUp(2200);
  // For an analog input the sub-type selects the range; 2 is written as 4..20mA.
  analog.SubTypeDown = 2;
  analog.AIFilter.ZeroZone = 5;
  analog.AIFilter.AvgPer = 100;
  ObjektFrm& f = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  // An AI formula without an output address, so it has a buffer fed by the analog input but no
  // output controller.
  f.SetObjType(1);
  f.SetObjAddrUp(600);
  f.Formula = "@2200";
}

// Written by hand from the format: the GwModule port and device; the
// inverted input and the analog input pass a Proxy (no LED and no output
// controller on the Lyv-A) into the formula's and the upper port's
// buffers; the output with its sub-type and the template's pulse.
constexpr const char* kLyvAChannel = R"(<Channel id="chan_65534" comment="GwModule" logger="GwModule">
  <Port class="SerialPort">
    <BaudRate>230400</BaudRate>
    <DataBits>8</DataBits>
    <StopBits>1</StopBits>
    <Name>5</Name>
    <Parity>none</Parity>
    <FlowControl>none</FlowControl>
  </Port>
  <Device id="dev_65534_0" logger="DSP">
    <Protocol id="prot_65534_0" comment="DSP">
      <Type SubVersion="0" isMaster="true">GwModule</Type>
      <Address>1</Address>
      <Status ref="DI_A" />
    </Protocol>
    <Objects>
      <Object type="DI" id="DI_r1" oldId="0" comment="K1">
        <Address>1</Address>
        <MxValue id="DI_r1_value">
          <Value>0</Value>
          <Bitmask>
            <Bit>Invalid</Bit>
            <Bit>NotTopical</Bit>
          </Bitmask>
        </MxValue>
        <SubType>Single</SubType>
        <Debounce tolerant="5" intolerant="5" />
        <Chatter times="5" baseTime="500" lockOutMult="1" />
        <Filter class="Inversion">
          <Filter class="UpdateValue">
            <Target ref="DI_r1_value" />
            <Filter class="Change">
              <Filter class="Proxy">
                <Filter class="AddToBuffer">
                  <Target ref="DI_0_r1_buf" />
                </Filter>
              </Filter>
            </Filter>
          </Filter>
        </Filter>
      </Object>
      <Object type="DO" id="DO_r1" oldId="16" comment="">
        <Address>1</Address>
        <MxValue id="DO_r1_value">
          <Value>0</Value>
        </MxValue>
        <SubType exec="Direct">Double</SubType>
        <Pulse length="00:00:01.500" count="1" />
        <Buffer id="DO_r1_buf">
          <Depth>5</Depth>
        </Buffer>
        <Filter class="AddToBuffer">
          <Target ref="DO_r1_buf" />
        </Filter>
      </Object>
      <Object type="AI" id="AI_r1" oldId="23" comment="">
        <Address>1</Address>
        <MxValue id="AI_r1_value">
          <Value>0</Value>
          <Bitmask>
            <Bit>Invalid</Bit>
            <Bit>NotTopical</Bit>
          </Bitmask>
        </MxValue>
        <Range>4..20mA</Range>
        <ZeroZone>5</ZeroZone>
        <AvgeragePeriod>100</AvgeragePeriod>
        <Filter class="UpdateValue">
          <Target ref="AI_r1_value" />
          <Filter class="Change">
            <Filter class="Proxy">
              <Filter class="AddToBuffer">
                <Target ref="AI_f0_r1_buf" />
                <Target ref="AI_0_r1_buf" />
              </Filter>
            </Filter>
          </Filter>
        </Filter>
      </Object>
    </Objects>
  </Device>
</Channel>
)";

// The GwModule channel is numbered 65534, away from the ordinary ports, and holds the three
// objects FillLyvA puts in use, not all 31.
TEST(DeviceXmlModels, TheLyvAWritesItsGwModuleChannel) {
  WriterConfig c("Lyv-A");
  c.General->ImageCount68 = 1;  // one Lyv I/O device in use
  FillLyvA(c);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  // Single quotes work here because ElementText gives the expression to pugixml; in Xpath they
  // would end the shell's quoting.
  EXPECT_EQ(ElementText(raw, "/Setup/Device/Channel[@id='chan_65534']"), kLyvAChannel);
  EXPECT_EQ(Xpath(raw, "name(/Setup/Device/*[last()])"), "Channel");
  EXPECT_EQ(ElementText(raw, "//Objects/Object[@id='DI_A']"), R"(<Object type="DI" id="DI_A" comment="Lyv-A">
  <MxValue id="DI_A_value" />
  <Filter class="UpdateValue">
    <Target ref="DI_A_value" />
  </Filter>
</Object>
)");
  // Twenty numbers for the Lyv I/O device in use, eleven for the base
  // unit, then the formula.
  EXPECT_EQ(Xpath(raw, "string(//Formula/@oldId)"), "31");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Buffer[1]/@id)"), "AI_f0_r1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression/a/@value)"), "AI_r1_value");
  // Copies towards the upper port, the output asserting the module status.
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DI_0_r1\"]/MxValue/@ref)"), "DI_r1_value");
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"DO_0_r1\"]/Filter[@class=\"Assert\"]/Ref)"), "DI_A_value");
  EXPECT_EQ(Xpath(raw, "string(//Object[@id=\"AI_0_r1\"]/Address)"), "2200");
  // The 20 objects of the I/O device and the 11 of the base unit, which is also the number the
  // formula got above.
  EXPECT_EQ(c.LyvObjects.Count(), 31);
}

// The Lyv-XA's LED outputs: a formula with an LED number drives the LED's
// buffer beside its output, each through a controller of its own.
constexpr const char* kLyvXaLedFormula = R"(<Formula type="DI" id="DI_f0" oldId="3" comment="">
  <MxValue id="DI_f0_value" />
  <Buffer id="DI_f0_0_1_buf">
    <Depth>20</Depth>
  </Buffer>
  <Buffer id="DI_f0_DO_response1">
    <Depth>20</Depth>
  </Buffer>
  <Buffer id="DI_f0_DO_response2">
    <Depth>20</Depth>
  </Buffer>
  <Expression>
    <Operation>assign</Operation>
    <a value="DI_0_1_value" buffer="DI_f0_0_1_buf" />
    <Filter ref="DI_f0_filter" class="Ref" />
  </Expression>
  <Filter class="UpdateValue" id="DI_f0_filter">
    <Target ref="DI_f0_value" />
    <Filter class="Change">
      <Filter class="Proxy">
        <Filter class="OutputController">
          <Count>5</Count>
          <Retry unit="second">5</Retry>
          <FirstControl>true</FirstControl>
          <Buffer ref="DI_f0_DO_response1" />
          <Response>
            <Filter class="AddToBuffer">
              <Target ref="DI_f0_DO_response1" />
            </Filter>
          </Response>
          <Filter class="Assert">
            <Ref>DI_0_0_value</Ref>
            <Filter class="AddToBuffer">
              <Target ref="DO_0_2_buf" />
            </Filter>
          </Filter>
        </Filter>
        <Filter class="OutputController">
          <Count>5</Count>
          <Retry unit="second">5</Retry>
          <FirstControl>true</FirstControl>
          <Buffer ref="DI_f0_DO_response2" />
          <Response>
            <Filter class="AddToBuffer">
              <Target ref="DI_f0_DO_response2" />
            </Filter>
          </Response>
          <Filter class="Assert">
            <Ref>DI_XA_value</Ref>
            <Filter class="AddToBuffer">
              <Target ref="DO_r3_buf" />
            </Filter>
          </Filter>
        </Filter>
      </Filter>
    </Filter>
  </Filter>
</Formula>
)";

// One product and LED number with the count of output controllers expected. The formula's ordinary
// output accounts for one of them, and an LED adds the second.
struct LedCase {
  const char* product;
  int led;
  int branches;  // output controllers written
};
class DeviceXmlLedBranch : public testing::TestWithParam<LedCase> {};
// The output address 40 is set in all cases, so one controller is the least. An LED number outside
// the range, or a product without LED outputs, must neither add a controller nor fail the build.
TEST_P(DeviceXmlLedBranch, IsWrittenOnlyOnTheLyvXaForLedsOneToThirtyTwo) {
  WriterConfig c(GetParam().product);
  c.AddPort(1, "Line");
  Device& d = c.AddDevice(0, "dev");
  c.AddObject(d, 0, 0, 0, "status");
  c.AddObject(d, 0, 5, 12, "input");
  c.AddObject(d, 100, 6, 40, "output");
  ObjektFrm& f = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  f.ObjAddrDown = 40;
  f.LedNr = static_cast<uint8_t>(GetParam().led);
  f.ExecutionCount = 2;
  f.EnableFirstEvent = 1;
  f.Formula = "@12";
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(Xpath(raw, "count(//Filter[@class=\"OutputController\"])"), std::to_string(GetParam().branches));
  // The whole formula is compared for one case only, since its text names LED 3 through DO_r3_buf.
  // The string_view makes this a comparison of text and not of pointers.
  if (std::string_view(GetParam().product) == "Lyv-XA" && GetParam().led == 3) {
    EXPECT_EQ(ElementText(raw, "//Formula"), kLyvXaLedFormula);
  }
}
// Tries both edges of the range: 32 still has its own controller, while 33 and 0 have none. The
// QB4 shows that the number alone is not enough.
INSTANTIATE_TEST_SUITE_P(Table, DeviceXmlLedBranch,
                         testing::Values(LedCase{"Lyv-XA", 3, 2}, LedCase{"Lyv-XA", 32, 2}, LedCase{"Lyv-XA", 33, 1},
                                         LedCase{"Lyv-XA", 0, 1}, LedCase{"QB4", 3, 1}));

// What the binary image and the archive learn from the XML they carry:
// the model of the configuration that wrote it.
class DeviceXmlModelReadBack : public testing::TestWithParam<const char*> {};
// Writes with one model and reads with another: the reader is a QB4, so the model it reports can
// only come from the document. The Lyv-XA goes without ports or objects, so the header has to be
// enough.
TEST_P(DeviceXmlModelReadBack, TheWrittenDocumentNamesItsModel) {
  WriterConfig c(GetParam());
  if (c.GetModelType() == ModelLyvA) FillLyvA(c);
  if (c.GetModelType() == ModelQBKC || c.GetModelType() == ModelQBK0) FillQbkC(c);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  WriterConfig reader;
  ASSERT_TRUE(reader.Xml().LoadXmlText(raw));
  // Called before the product code is checked, as the text has only been loaded until then.
  EXPECT_EQ(reader.Xml().ReadProductFromXml(), c.GetModelType());
  EXPECT_EQ(reader.Xml().ProductSettings.GetCodeText(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, DeviceXmlModelReadBack, testing::Values("Lyv-A", "Lyv-XA", "QBK-C", "QBK"));

// A QBK-C configuration read from an image brings its modem in the lists;
// the merge gives it and the line's device back what only the XML keeps.
TEST(DeviceXmlModels, AMergeIntoAQbkCRestoresTheModemAndTheDevices) {
  // Order matters: the values are written first, then cleared in the same configuration, and the
  // merge has to bring them back from the text.
  WriterConfig c("QBK-C");
  FillQbkC(c);
  Port& line = c.AddPort(1, "Line");
  // FillQbkC has already added a port, so the line has index 1, and the modem, added after both,
  // gets index 2 and the channel chan_2.
  Device& feeder = c.AddDevice(1, "feeder");
  c.AddObject(feeder, 0, 0, 0, "status");
  feeder.GIForwarding = 1;
  // Set on the modem's own port, which is not in the port list yet. The build writes it from
  // there.
  c.GprsModem->OwnPort->ConnectionCheckPeriod = 45;
  c.GprsModem->OwnPort->UseDtrAsPower = 1;
  const std::string text = BuildBoth(c).raw;
  ASSERT_EQ(Xpath(text, "string(//Channel[@id=\"chan_2\"]/Port/Name)"), "5");

  ASSERT_TRUE(c.AddGprsModem());
  Port& modem = *c.GetPort(2);
  // The list has to hold the modem's own port itself and not a copy; otherwise the merge would
  // fill in one and the test would look at the other.
  ASSERT_EQ(&modem, c.GprsModem->OwnPort.get());
  modem.ConnectionCheckPeriod = 0;
  modem.UseDtrAsPower = 0;
  feeder.SetComment("");
  feeder.GIForwarding = 0;
  // As the binary image hands it over: lines, read in place.
  c.Xml().NewDocument();
  ASSERT_TRUE(c.Xml().LoadXmlLines({text}));
  c.Xml().MergeIntoSetup();
  EXPECT_EQ(modem.ConnectionCheckPeriod, 45);
  EXPECT_EQ(feeder.GetComment(), "feeder");
  EXPECT_EQ(feeder.GIForwarding, 1);
  EXPECT_EQ(line.GetComment(), "Line");
  EXPECT_EQ(c.Xml().ProductSettings.GetCodeText(), "QBK-C");
  // The test put the modem into the lists with AddGprsModem, so it also takes it out, as the build
  // does with the modem it adds for itself.
  c.GprsModem->Remove();
}

// An import takes every channel's ports and master devices: the module
// channels come in as a port and a device with the module's objects; the
// temperature among the gateway objects does not.
struct ImportCase {
  const char* product;
  int ports;    // ports made
  int devices;  // devices made
  const char* device_comment;
  const char* object_comments;  // of the last device made, from object 1
};
class DeviceXmlModuleImport : public testing::TestWithParam<ImportCase> {};
// Writes a document with one product and imports it into an empty QB4, so the ports, devices and
// product code found there come from the XML.
TEST_P(DeviceXmlModuleImport, MakesThePortsAndMasterDevicesOfEveryChannel) {
  WriterConfig c(GetParam().product);
  if (c.GetModelType() == ModelLyvA) FillLyvA(c);
  if (c.GetModelType() == ModelQBKC) FillQbkC(c);
  const std::string raw = BuildBoth(c).raw;
  WriterConfig target;
  ASSERT_TRUE(target.Xml().LoadXmlText(raw));
  ASSERT_TRUE(target.Xml().BuildSetupFromXml());
  EXPECT_EQ(target.PortCount(), GetParam().ports);
  ASSERT_EQ(target.DeviceCount(), GetParam().devices);
  // The count was asserted just before and is at least 1 in the table, so the index is valid.
  const Device& last = *target.GetDevice(target.DeviceCount() - 1);
  EXPECT_EQ(last.GetComment(), GetParam().device_comment);
  std::string comments;
  // Starts at 1 because object 0 is the status. Each object adds its type, a colon, its comment
  // and a semicolon, so "DO:;" is an output without a comment.
  for (int i = 1; i < last.ObjectCount(); ++i)
    comments += target.GetObject(target.DeviceCount() - 1, i)->GetObjTypeText() + ":" +
                target.GetObject(target.DeviceCount() - 1, i)->GetComment() + ";";
  EXPECT_EQ(comments, GetParam().object_comments);
  EXPECT_EQ(target.Xml().ProductSettings.GetCodeText(), GetParam().product);
}
// For the Lyv-A the ports are SCADA and the module's, but the one device is the DSP: the device
// written on an upper port is no master and is not made. The QBK-C list shows the LEDs coming in
// as ordinary outputs between the input and the horn.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlModuleImport,
    testing::Values(ImportCase{"Lyv-A", 2, 1, "DSP", "DI:K1;DO:;AI:;"},
                    ImportCase{"QBK-C", 2, 2, "QBKIO", "DI:door;DO:door;DO:;DO:horn;"}));

// The product is the first Expression and takes the sum from a numbered buffer; the sum follows as
// the second Expression and writes into that buffer. For (@12+@13)*2 that is "mul" of AI_f0_t1_buf
// and 2, then "add" of the two inputs.
TEST(DeviceXmlWriter, SubExpressionsGoThroughNumberedBuffers) {
  WriterConfig c;
  c.AddPort(1, "Line");
  Device& d = c.AddDevice(0, "dev");
  c.AddObject(d, 0, 0, 0, "status");
  c.AddObject(d, 1, 5, 12, "P1");
  c.AddObject(d, 1, 6, 13, "P2");
  ObjektFrm& f = *static_cast<ObjektFrm*>(c.InsertFormulasSilent(nullptr, -1, 1));
  f.SetObjType(1);
  f.SetObjAddrUp(500);
  f.Formula = "(@12+@13)*2";
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  // The buffers of the two inputs come first, so the one for the intermediate result is the third.
  EXPECT_EQ(Xpath(raw, "string(//Formula/Buffer[3]/@id)"), "AI_f0_t1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[1]/Operation)"), "mul");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[1]/a/@buffer)"), "AI_f0_t1_buf");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[1]/b/MxValue/Value)"), "2");
  // Only the outer expression passes its result to the formula's filter; the inner one ends in
  // AddToBuffer.
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[1]/Filter/@class)"), "Ref");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[2]/Operation)"), "add");
  // Both operands of the sum are elements named "a", while the constant of the product is a "b".
  EXPECT_EQ(Xpath(raw, "count(//Formula/Expression[2]/a)"), "2");
  EXPECT_EQ(Xpath(raw, "string(//Formula/Expression[2]/Filter[@class=\"AddToBuffer\"]/Target/@ref)"), "AI_f0_t1_buf");
  // The formula's filter is the last child, so the element before it has to be the second
  // Expression.
  EXPECT_EQ(Xpath(raw, "name(//Formula/*[last()-1])"), "Expression");
}

// Of "40,2" only port 2 exists, and one port makes no pair. Both ports keep channels of their own,
// and the device counter of the second starts at 0.
TEST(DeviceXmlWriter, AMirroringMemberBeyondThePortsIsIgnored) {
  WriterConfig c;
  c.AddPort(1, "A");
  c.AddPort(1, "B");
  c.General->SetPortMirroringText("40,2");
  Device& d = c.AddDevice(1, "on B");
  c.AddObject(d, 0, 0, 0, "status");
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  EXPECT_EQ(Xpath(raw, "count(//Channel)"), "2");
  EXPECT_EQ(Xpath(raw, "string(//Channel[@id=\"chan_1\"]/Device/@id)"), "dev_1_0");
}

// What only the XML carries comes back from the XML: a configuration read
// from a CSV or an image lacks it until the merge.
TEST(DeviceXmlRoundTrip, AMergeOfTheWrittenDocumentRestoresWhatWasCleared) {
  // Sets values, writes them, changes each to something else and merges the text back into the
  // same configuration. Since the cleared values differ from the written ones, a field the merge
  // skips shows up.
  WriterConfig c;
  FillIecStation(c);
  Port& web = c.AddPort(14, "web");
  web.User = "admin";
  // Holds both things that are hard to carry: the end mark of a CDATA section and a line break.
  web.Password = "pa]]>ss\nword";
  web.Ssl = 1;
  web.GenKeyAndCert = 1;
  web.WebSocketPort = 8081;
  web.EnableLogging = 0;
  Port& sms = c.AddPort(26, "sms");
  sms.Sms.PhoneNumber = "+38640111222";
  sms.Sms.MaxSMSCount = 12;
  sms.Sms.AllowCommands = 1;
  Device& d = *c.GetDevice(0);
  // XML parsers turn a literal CR LF into LF, so the check at the end also shows that the line
  // ends come back exactly as they were.
  d.BrcbConf = "LD0/LLN0.BR.a\r\nLD0/LLN0.DS1\r\nLD0/LLN0.BR.b\r\nLD0/LLN0.DS2";
  d.CreateFirstDataset = 1;
  d.GIForwarding = 1;
  c.Build();
  const std::string text = c.Xml().GetXmlText();

  d.SetComment("");
  d.BrcbConf.clear();
  d.CreateFirstDataset = 0;
  d.GIForwarding = 0;
  web.User.clear();
  web.Password.clear();
  web.Ssl = 0;
  web.GenKeyAndCert = 0;
  // Set to 90 and not to 0, with logging below switched on, because these two were written as 8081
  // and 0; the merge has to overwrite them in both directions.
  web.WebSocketPort = 90;
  web.EnableLogging = 1;
  sms.Sms = {};
  // Empties the document the build left behind, so the merge works from the loaded text.
  c.Xml().NewDocument();
  ASSERT_TRUE(c.Xml().LoadXmlText(text));
  c.Xml().MergeIntoSetup();

  EXPECT_EQ(d.GetComment(), "Bay.1 feeder");
  EXPECT_EQ(d.BrcbConf, "LD0/LLN0.BR.a\r\nLD0/LLN0.DS1\r\nLD0/LLN0.BR.b\r\nLD0/LLN0.DS2");
  EXPECT_EQ(d.CreateFirstDataset, 1);
  EXPECT_EQ(d.GIForwarding, 1);
  // Not cleared above: the merge reads 00:00:30.000 and must end at the same 30 seconds.
  EXPECT_EQ(d.GetTimeSyncInterval(), 30);
  EXPECT_EQ(web.User, "admin");
  EXPECT_EQ(web.Password, "pa]]>ss\nword");
  EXPECT_EQ(web.Ssl, 1);
  EXPECT_EQ(web.GenKeyAndCert, 1);
  EXPECT_EQ(web.WebSocketPort, 8081);
  EXPECT_EQ(web.EnableLogging, 0);
  EXPECT_EQ(sms.Sms.PhoneNumber, "+38640111222");
  EXPECT_EQ(sms.Sms.MaxSMSCount, 12);
  EXPECT_EQ(sms.Sms.AllowCommands, 1);
}

// A real station of more than 100,000 objects: the document is one any
// XML reader takes, with a channel per line and a copy of every object
// the upper ports may send.
TEST(DeviceXmlLargeStation, AHundredThousandObjectsGiveAWellFormedDocument) {
  // The two arguments multiply to 102,400, in line with the size named above. The text is large,
  // so the values are fetched by one xmllint run.
  WriterConfig c;
  bench_support::Fill_Large_Station(c, 25, 4096);
  const std::string raw = BuildBoth(c).raw;
  EXPECT_TRUE(XmllintAccepts(raw));
  const std::vector<std::string> values =
      Xpaths(raw, {"count(/Setup/Device/Channel)", "count(//Channel[@id=\"chan_16\"]/Device/Objects/Object)",
                   "count(//Channel[@id=\"chan_17\"]/Device/Objects/Object)",
                   "//Channel[@id=\"chan_16\"]/Device/Objects/Object[last()]/@id"});
  // Stops before the indexing below. If xmllint gave no output, Xpaths would return a single empty
  // value.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], "18");
  // Channels 16 and 17 are the last of the 18 and have to offer the same number of objects.
  EXPECT_EQ(values[1], values[2]);
  // Copies of formulas come last in an upper port's list; this one belongs to the formula with
  // index 63.
  EXPECT_TRUE(values[3].ends_with("_16_f63"));
}

}  // namespace
}  // namespace setup
