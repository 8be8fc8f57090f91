/*
 * Exercises TGWSetupData as a whole: its lifecycle, templates, address handling, port lists,
 * network settings and formulas. The configuration makes its Linux, CSV and XML parts through
 * factories, and the tests supply recording parts there, so a call on the configuration can be
 * checked by its result and by the calls it passed on. Config wraps this up: it sets the product,
 * resets the configuration and clears the recorded calls before a test begins. Many tests then add
 * ports first and devices after them, since a device refers to its port by index.
 */
#include "setup/model/setup_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/model/app_settings.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup_fixture.h"

namespace setup {
namespace {

using testing_support::LogRecorder;

// The device's Linux settings as the configuration sees them, recording
// every call that changes something.
class RecordingLinuxConf : public TLinuxConfLink {
 public:
  // Keeps the chat text in memory, so a test can see whether a port stored its text here or in
  // itself.
  class Chat : public TModemChatFile {
   public:
    std::string GetText() const override { return text; }
    void SetText(std::string_view t) override { text = t; }
    std::string text;
  };

  void Reset() override { calls.push_back("Reset"); }
  void GenerateNetworkFiles() override { calls.push_back("GenerateNetworkFiles"); }
  void GenerateNtpFiles() override { calls.push_back("GenerateNtpFiles"); }
  void ReadNtp() override { calls.push_back("ReadNtp"); }
  // Appends to the list and leaves earlier entries alone. The configuration combines several
  // sources into one list, so clearing here would lose what was added before.
  void ListAllInterfaces(std::vector<std::string>& names) override {
    names.insert(names.end(), interfaces.begin(), interfaces.end());
  }
  void ListTunnelInterfaces(std::vector<std::string>& names) override {
    names.insert(names.end(), tunnels.begin(), tunnels.end());
  }
  std::string GetEth0Address() const override { return eth0_address; }
  // Stores the value and also records it. A test can then check the final state or the exact order
  // of the writes. The getters record nothing, so reading never disturbs an expected call list.
  void SetEth0Address(std::string_view a) override {
    eth0_address = a;
    calls.push_back("address " + eth0_address);
  }
  int GetEth0PrefixLength() const override { return prefix; }
  void SetEth0PrefixLength(int bits) override {
    prefix = bits;
    calls.push_back("prefix " + std::to_string(bits));
  }
  // Only notes the command line. The stored address and prefix stay as they are, so a change in
  // them can come only from the setters.
  void ParseEth0AddressCommand(std::string_view line) override { calls.push_back("parse " + std::string(line)); }
  void SetEth0Alias(int id, std::string_view address, int bits) override {
    calls.push_back("alias " + std::to_string(id) + " " + std::string(address) + "/" + std::to_string(bits));
  }
  std::string GetDefaultGateway() const override { return gateway; }
  void SetDefaultGateway(std::string_view g) override {
    gateway = g;
    calls.push_back("gateway " + gateway);
  }
  void ClearNtpSyncServers() override { calls.push_back("ClearNtpSyncServers"); }
  TModemChatFile& ModemChatFile() override { return chat; }

  // One log shared by all the recording methods, in call order. Tests compare it as a whole, which
  // also proves that no further call was made.
  std::vector<std::string> calls;
  std::vector<std::string> interfaces{"eth0", "br0"};
  std::vector<std::string> tunnels{"ipsec0:office"};
  // The address, prefix and gateway a test finds when nothing has written to them. The refusal
  // tests rely on these exact values to show that a bad setting was not passed on.
  std::string eth0_address = "10.1.2.3";
  int prefix = 16;
  std::string gateway = "10.1.0.1";
  Chat chat;
};

// A CSV format whose load fills the configuration as the test says.
class FillingCsvFormat : public TCSVFileFormat {
 public:
  // Resets the configuration first and fills it afterwards, as the other order would wipe what the
  // test put in. SetupData must already point to the owning configuration when this runs. It
  // reports success even without a fill function, which leaves a freshly reset configuration.
  bool LoadFromLines(const std::vector<std::string>& lines) override {
    SetupData->ResetConfiguration();
    ++loads;
    seen_lines = lines;
    if (fill) fill(*SetupData);
    return true;
  }
  // Set by a test that needs content. While it is empty, a load only resets.
  std::function<void(TGWSetupData&)> fill;
  std::vector<std::string> seen_lines;
  int loads = 0;
};

// Replaces just the two document steps with log entries. The rest is inherited, so a call such as
// GetPortInterfaceMap on this object runs the real code.
class XmlRecorder : public TKovrimXMLConf_v1 {
 public:
  void NewDocument() override { calls.push_back("NewDocument"); }
  void BuildFromSetup() override { calls.push_back("BuildFromSetup"); }
  std::vector<std::string> calls;
};

// Returns factories rather than finished parts, so that each configuration owns parts of its own.
// The casts in Config are valid only because these exact types are made here.
TSetupDataParts RecordingParts() {
  TSetupDataParts parts;
  parts.MakeLinuxConf = [](TGWSetupData&) { return std::make_unique<RecordingLinuxConf>(); };
  parts.MakeCsvFormat = [] { return std::make_unique<FillingCsvFormat>(); };
  parts.MakeXmlConf = [] { return std::make_unique<XmlRecorder>(); };
  return parts;
}

// A configuration of the product, as the configurator makes one.
class Config : public TGWSetupData {
 public:
  // The I/O kind is overridden after the product code is set, so that the explicit value wins. The
  // default of -1 keeps whatever the product gives. The logs are cleared last because the reset
  // itself is recorded, and tests expect to see only their own calls.
  explicit Config(std::string_view product = "QB4", int io_kind = -1) : TGWSetupData(RecordingParts()) {
    OwnSettings().SetCode(product);
    if (io_kind >= 0) OwnSettings().IoKind = static_cast<uint8_t>(io_kind);
    InitTemplates();
    ResetConfiguration();
    Linux().calls.clear();
    Xml().calls.clear();
  }
  RecordingLinuxConf& Linux() { return static_cast<RecordingLinuxConf&>(*LinuxConf()); }
  XmlRecorder& Xml() { return static_cast<XmlRecorder&>(*XmlConf); }
  FillingCsvFormat& Csv() { return static_cast<FillingCsvFormat&>(*CsvFormat); }

  // Adds one port and returns it for further settings. Ports end up in the order of the calls,
  // which the tests use when they address them by index or expect numbers starting at 1.
  Port& AddPort(uint8_t protocol, uint8_t mode = 0, std::string_view iface = "eth0") {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.SetCommMode(mode);
    port.InterfaceName = iface;
    return port;
  }
  // The port argument is an index from 0. The number of objects is a minimum: the loop only tops
  // up, and a new device may already hold an object.
  Device& AddDevice(int port, int objects) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>(port);
    while (device.ObjectCount() < objects) InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
    return device;
  }
};

// ------------------------------------------------------------- lifecycle

TEST(SetupData, MakesItsPartsBoundToItself) {
  // The parts work on the configuration through a plain back pointer. It must name the
  // configuration that owns them, or a load would fill the wrong one.
  Config data;
  EXPECT_EQ(data.CsvFormat->SetupData, &data);
  EXPECT_EQ(data.BinFormat->SetupData, &data);
  EXPECT_EQ(data.TarXzFormat->SetupData, &data);
  EXPECT_EQ(data.TarXzFormat->GetContentKind(), 1);
  EXPECT_EQ(data.XmlConf->SetupData, &data);
  // The separators come from the application's options, so the comparison is with the current
  // options and not with fixed characters.
  EXPECT_EQ(data.CsvFormat->ListSeparator, AppSettings().Options.ListSeparator);
  EXPECT_EQ(data.CsvFormat->DecimalSeparator, AppSettings().Options.DecimalSeparator);
}

TEST(SetupData, MakesAndResetsTheLinuxConfigurationOnce) {
  int made = 0;
  TSetupDataParts parts = RecordingParts();
  // The counter is captured by reference and lives longer than the configuration, so a second
  // creation at any time would show up in it.
  parts.MakeLinuxConf = [&made](TGWSetupData&) {
    ++made;
    return std::make_unique<RecordingLinuxConf>();
  };
  TGWSetupData data(parts);
  auto& linux_conf = static_cast<RecordingLinuxConf&>(*data.LinuxConf());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(linux_conf.calls, std::vector<std::string>{"Reset"});
  data.PlcProjectText = {"<project>", "</project>"};
  // A reset reuses the Linux part: the counter stays at 1 and the same object logs a second
  // "Reset". This also keeps the reference taken above valid. The PLC project text is dropped, and
  // the XML part starts a new document.
  data.ResetConfiguration();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(linux_conf.calls, (std::vector<std::string>{"Reset", "Reset"}));
  EXPECT_TRUE(data.PlcProjectText.empty());
  EXPECT_EQ(static_cast<XmlRecorder&>(*data.XmlConf).calls.back(), "NewDocument");
}

TEST(SetupData, WithoutALinuxConfigurationThereIsNone) {
  // The braces matter: with empty parentheses this line would declare a function instead of a
  // variable. Without factories there is no Linux part, and both accessors answer null, which
  // callers have to check before use.
  TGWSetupData data(TSetupDataParts{});
  EXPECT_EQ(data.LinuxConf(), nullptr);
  EXPECT_EQ(data.ModemChatFile(), nullptr);
}

// On this product the port does not keep the chat text itself. Setting it through the port writes
// to the Linux part, and reading it through the port returns the same text.
TEST(SetupData, QbkPortsUseTheLinuxChatFile) {
  Config data("QBK0");
  Port& port = data.AddPort(17);
  port.SetChatFile("ATZ\nOK");
  EXPECT_EQ(data.Linux().chat.text, "ATZ\nOK");
  EXPECT_EQ(port.GetChatFile(), "ATZ\nOK");
}

TEST(SetupData, FileMessagesReachTheHandlerWithItsAnswer) {
  Config data;
  EXPECT_EQ(data.CsvFormat->OnMessage(3, "Overwrite?", "CSV"), 0) << "no handler: 0";
  std::string seen;
  // The answer travels through a reference that starts at 0. A handler that leaves it alone
  // therefore gives the same result as having no handler, and the 6 written here is what OnMessage
  // must return.
  data.SetOnFileMessage([&](TGWSetupData* sender, int kind, std::string_view text, std::string_view caption,
                            int& answer) {
    EXPECT_EQ(sender, &data);
    EXPECT_EQ(answer, 0);
    seen = std::to_string(kind) + " " + std::string(text) + " " + std::string(caption);
    answer = 6;
  });
  EXPECT_EQ(data.CsvFormat->OnMessage(3, "Overwrite?", "CSV"), 6);
  EXPECT_EQ(seen, "3 Overwrite? CSV");
}

TEST(SetupData, DestroyNotifiesFirstAndSurvivesAFailingHandler) {
  // Created before the inner block, so that it is still recording when the configuration is
  // destroyed at the end of that block.
  LogRecorder log;
  std::vector<std::string> order;
  {
    auto data = std::make_unique<Config>();
    data->SetOnDestroyNotify([&](TGWSetupData* sender) {
      // The port count tells when the notification comes. One port still present means the handler
      // runs before the contents are torn down and may look at the whole configuration.
      order.push_back(sender->PortCount() == 1 ? "notified whole" : "notified");
      // An exception leaving a destructor ends the program, so it has to be caught inside. The
      // check on the log proves that its text was written there and not lost.
      throw std::runtime_error("window gone");
    });
    data->AddPort(0);
  }
  EXPECT_EQ(order, std::vector<std::string>{"notified whole"});
  // Fatal because the next line reads the last entry, which an empty log does not have.
  ASSERT_FALSE(log.entries.empty());
  EXPECT_NE(log.entries.back().find("window gone"), std::string::npos);
}

// ------------------------------------------------------ defaults, templates

TEST(SetupData, DefaultCsvResourceTypeByModel) {
  // Models 3 and 4 share one type, and so do 5 and 6. The codes without a model of their own, 7
  // and 8, and a code far outside such as 200 fall back to the QB4 type.
  const std::vector<std::pair<int, std::string_view>> table{
      {0, "CONFFILEQB2"},  {1, "CONFFILEQB4"}, {2, "CONFFILEQB4X"}, {3, "CONFFILELyvA"}, {4, "CONFFILELyvA"},
      {5, "QBK"},          {6, "QBK"},         {7, "CONFFILEQB4"},  {8, "CONFFILEQB4"},  {200, "CONFFILEQB4"}};
  for (const auto& [model, type] : table) EXPECT_EQ(TGWSetupData::DefaultCsvResourceType(model), type) << model;
}

// The list is replaced, not extended: the stale entry must be gone after the first load. The
// second load gets the four lines of the first and must return an empty list, so a product without
// defaults cannot leave another product's lines behind.
TEST(SetupData, LoadDefaultCsvReadsTheCarriedLines) {
  Config qbk("QBK0");
  std::vector<std::string> lines{"stale"};
  qbk.LoadDefaultCsv(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"[Header]", "Version;37", "", "[Ports]"}));
  Config qb4("QB4");  // this test program carries no QB4 defaults
  qb4.LoadDefaultCsv(lines);
  EXPECT_TRUE(lines.empty());
}

// The defaults the test's CSV load makes: 15 ports named by number, one
// device with one object, one formula.
void FillDefaults(TGWSetupData& data) {
  // Port 0 alone gets protocol 5, a value none of the checked templates may keep, so the protocol
  // written over it becomes visible. The baud codes 1 to 15 and the comments P0 to P14 tell from
  // which port a template was copied.
  for (int i = 0; i < 15; ++i) {
    Port& port = *data.InsertPortsSilent(nullptr, -1, 1);
    port.SetComment("P" + std::to_string(i));
    port.SetProtocol(static_cast<uint8_t>(i == 0 ? 5 : 1));
    port.Baud = static_cast<uint8_t>(i + 1);
  }
  // The object is used without being inserted, since a new device comes with one. Its address 777
  // is there to show that the template does not take it over.
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  device.LinkAddr = 42;
  device.Objects.Get(0)->SetComment("first object");
  device.Objects.Get(0)->SetObjAddrUp(777);
  Objekt& formula = *data.InsertFormulasSilent(nullptr, -1, 1);
  formula.SetComment("first formula");
}

struct TemplateCase {
  const char* Name;
  const char* Product;
  // Comment expected in port template 1, which reveals the port it was copied from.
  const char* Template1Comment;
};

class SetupDataTemplates : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(SetupDataTemplates, ComeFromTheDefaults) {
  Config data(GetParam().Product);
  data.Csv().fill = FillDefaults;
  // The three parts get different known models before the load, so the check at the end can tell
  // that all three were really reset.
  data.CsvFormat->ProductSettings.SetCode("QB4");
  data.XmlConf->ProductSettings.SetCode("QB4x");
  data.TarXzFormat->ProductSettings.SetCode("QBK0");
  data.LoadTemplatesFromDefaults();

  // The defaults are loaded a single time, and every template is taken from that one load.
  EXPECT_EQ(data.Csv().loads, 1);
  EXPECT_EQ(data.DeviceTemplates[0]->LinkAddr, 42);
  // The object template keeps the settings of the first object but not its address, which would
  // otherwise be repeated in each object made from it.
  EXPECT_EQ(data.ObjectTemplates[0]->GetComment(), "first object");
  EXPECT_EQ(data.ObjectTemplates[0]->ObjAddrUp, 0);
  EXPECT_EQ(data.LastObjAddrUp, 65000);
  EXPECT_EQ(data.ObjectTemplates[1]->GetComment(), "first formula");

  // Template 0 is port 0 with its protocol changed from 5 to 0. Template 1 depends on the
  // generation, either port 13 or another copy of port 0.
  const Port& t0 = *data.PortTemplates[0];
  EXPECT_EQ(t0.GetComment(), "P0");
  EXPECT_EQ(t0.GetProtocol(), 0);
  EXPECT_EQ(data.PortTemplates[1]->GetComment(), GetParam().Template1Comment);

  const Port& web = *data.PortTemplates[2];
  EXPECT_EQ(web.GetComment(), "P0");
  EXPECT_EQ(web.GetProtocol(), 14);
  EXPECT_EQ(web.CommMode, 5);
  EXPECT_EQ(web.TcpIp.GetIpText(), "0.0.0.0");
  EXPECT_EQ(web.TcpIp.GetTcpPort(), 80);
  EXPECT_EQ(web.TcpIp.GetNetmaskBits(), 24);
  EXPECT_EQ(web.WebSocketPort, 90);

  // 502 is the registered port of Modbus over TCP. Baud code 1 is that of port 0 and shows the
  // origin of the copy, as the serial settings stay in place though a network port does not need
  // them.
  const Port& modbus = *data.PortTemplates[3];
  EXPECT_EQ(modbus.GetProtocol(), 3);
  EXPECT_EQ(modbus.InterfaceName, "eth0");
  EXPECT_EQ(modbus.TcpIp.GetTcpPort(), 502);
  EXPECT_EQ(modbus.TcpIp.GetNetmaskBits(), 24);
  EXPECT_EQ(modbus.Baud, 1);

  // 2404 is the standard port of IEC 60870-5-104. The next template uses it too and differs in its
  // three byte object address and its protocol sub-version.
  const Port& iec = *data.PortTemplates[4];
  EXPECT_EQ(iec.GetProtocol(), 0);
  EXPECT_EQ(iec.InterfaceName, "eth0");
  EXPECT_EQ(iec.TcpIp.GetTcpPort(), 2404);
  EXPECT_EQ(iec.TcpIp.GetNetmaskBits(), 24);

  const Port& iec_long = *data.PortTemplates[5];
  EXPECT_EQ(iec_long.TcpIp.GetTcpPort(), 2404);
  EXPECT_EQ(iec_long.ObjAddrLen, 3);
  EXPECT_EQ(iec_long.UpProtocolSubVersion, 3);

  // Once the templates are made, the default devices are gone, while the 15 ports and the formula
  // stay in the configuration.
  EXPECT_EQ(data.DeviceCount(), 0);
  EXPECT_EQ(data.PortCount(), 15);
  EXPECT_EQ(data.FormulaCount(), 1);
  for (const TProductConfSettings* s :
       {&data.CsvFormat->ProductSettings, &data.XmlConf->ProductSettings, &data.TarXzFormat->ProductSettings}) {
    EXPECT_EQ(s->ModelType, 7);  // no model: the code of the empty text
  }
}

// Products of both generations are needed because only template 1 differs between them. The
// default file used here has 15 ports, so port 13 exists in either case.
INSTANTIATE_TEST_SUITE_P(Models, SetupDataTemplates,
                         ::testing::Values(TemplateCase{"generation_6_takes_port_13", "QB4", "P13"},
                                           TemplateCase{"generation_5_copies_port_0", "QB2", "P0"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SetupData, MissingDefaultsGiveAnEmptyConfiguration) {
  LogRecorder log;
  TGWSetupData data(TSetupDataParts{});
  // A port is added first so that the empty result proves something: the load clears the old
  // contents even when there is nothing to put in their place, and it leaves a message in the log.
  data.InsertPortsSilent(nullptr, -1, 1);
  data.LoadTemplatesFromDefaults();
  EXPECT_EQ(data.PortCount(), 0);
  EXPECT_EQ(data.DeviceCount(), 0);
  EXPECT_FALSE(log.entries.empty());
}

// --------------------------------------------------------- ObjAddrUpUsed

// The search as it has always been done: every object, one by one.
bool LinearObjAddrUpUsed(const TGWSetupData& data, int32_t addr) {
  // Negative addresses count as unused before any object is looked at.
  if (addr < 0) return false;
  for (int d = 0; d < data.DeviceCount(); ++d)
    for (int j = 0; j < data.GetDevice(d)->ObjectCount(); ++j)
      if (data.GetObject(d, j)->GetObjAddrUp() == addr) return true;
  // Special devices have gaps, so a null object is skipped here. The fixed bounds cover four
  // devices of 20 objects each, and the loop after this one takes the eleven objects of the fifth.
  for (int d = 0; d <= 3; ++d)
    for (int i = 0; i < 20; ++i)
      if (const Objekt* o = data.GetSpecialObject(d, i); o && o->GetObjAddrUp() == addr) return true;
  for (int i = 0; i <= 10; ++i)
    if (const Objekt* o = data.GetSpecialDevice4Object(i); o && o->GetObjAddrUp() == addr) return true;
  for (int f = 0; f < data.FormulaCount(); ++f)
    if (data.GetFormula(f)->GetObjAddrUp() == addr) return true;
  // The product decides which I/O objects count, and at most one of the two lists is searched.
  // Objects of a module that the product does not have keep their addresses but do not make them
  // used.
  if (data.ProductSettings().IoKind == 4) {
    for (int i = 0; i < data.IoModuleObjects.Count(); ++i)
      if (data.IoModuleObjects.Get(i)->GetObjAddrUp() == addr) return true;
  } else if (data.ProductSettings().HasQBKIoOption()) {
    for (int i = 0; i < data.IoModule->Objects().Count(); ++i)
      if (data.IoModule->Objects().Get(i)->GetObjAddrUp() == addr) return true;
  }
  return false;
}

struct AddrCase {
  const char* Name;
  const char* Product;
  // Whether AddGprsModem and AddIoModule are called once the addresses are set, so both states are
  // compared with the full search.
  bool PairsInLists;
};

class ObjAddrUpUsedIndex : public ::testing::TestWithParam<AddrCase> {};

// Gives addresses to objects of the various kinds and then asks for each address in a small range,
// comparing the answer with the full search. Separate decades for each kind, such as 20 for the
// formula and 40 onward for the I/O module, make a failure point to its source.
TEST_P(ObjAddrUpUsedIndex, AnswersAsTheSearchOverEveryObject) {
  Config data(GetParam().Product);
  data.General->HasGprsModem = 1;
  data.AddPort(ProtocolIecMaster);
  Device& a = data.AddDevice(0, 3);
  // Address 10 is given twice and 11 once in between. A lookup that kept only one owner per
  // address could go wrong as soon as one of the two objects changes.
  a.Objects.Get(0)->SetObjAddrUp(10);
  a.Objects.Get(1)->SetObjAddrUp(11);
  a.Objects.Get(2)->SetObjAddrUp(10);
  Device& b = data.AddDevice(0, 1);
  b.Objects.Get(0)->SetObjAddrUp(12);
  data.InsertFormulasSilent(nullptr, -1, 1)->SetObjAddrUp(20);
  // With its filters switched off this object reports address 0 instead of the 30 stored in it.
  // The order shows that the flag counts even when it changes after the address was set.
  auto& off = static_cast<ObjektFilters&>(*data.GetSpecialObject(0, 5));
  off.SetObjAddrUp(30);
  off.FiltersEnabled = 0;
  data.GetSpecialObject(1, 2)->SetObjAddrUp(31);
  data.GetSpecialDevice4Object(3)->SetObjAddrUp(32);
  for (int i = 0; i < data.IoModule->Objects().Count(); ++i) data.IoModule->Objects().Get(i)->SetObjAddrUp(40 + i);
  if (data.IoModule->Objects().Count() > 1) {
    // Not every module object has filters, so the cast may give null, and the object is then left
    // as it is.
    auto* filter = dynamic_cast<ObjektFilters*>(data.IoModule->Objects().Get(1));
    if (filter) filter->FiltersEnabled = 0;
  }
  for (int i = 0; i < data.GprsModem->Objects().Count(); ++i) data.GprsModem->Objects().Get(i)->SetObjAddrUp(60 + i);
  // An address moved away is no longer used.
  b.Objects.Get(0)->SetObjAddrUp(13);
  if (GetParam().PairsInLists) {
    data.AddGprsModem();
    data.AddIoModule();
  }
  // The range starts below zero and ends above the highest expected addresses, so unused values
  // are compared as well. It includes 0, the value an object with disabled filters reports.
  for (int32_t addr = -2; addr <= 70; ++addr)
    EXPECT_EQ(data.ObjAddrUpUsed(addr), LinearObjAddrUpUsed(data, addr)) << addr;
  EXPECT_FALSE(data.ObjAddrUpUsed(-1));
  EXPECT_TRUE(data.ObjAddrUpUsed(10));
  EXPECT_FALSE(data.ObjAddrUpUsed(12));
  EXPECT_FALSE(data.ObjAddrUpUsed(30)) << "filters off: the device sees 0";
}

// The products differ in their I/O equipment, which decides the branch taken in the full search.
// QBK-1-D and QBK-C run both with and without the added modules.
INSTANTIATE_TEST_SUITE_P(
    Products, ObjAddrUpUsedIndex,
    ::testing::Values(AddrCase{"qb4", "QB4", false}, AddrCase{"qbk_c_standard_io", "QBK-C", false},
                      AddrCase{"qbk_io_option", "QBK-1-D", false}, AddrCase{"qbk_pairs_listed", "QBK-1-D", true},
                      AddrCase{"qbk_c_pairs_listed", "QBK-C", true}, AddrCase{"qbk_no_io_pairs_listed", "QBK0", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------- forbidden ports

TEST(SetupData, ForbiddenPortsByDeviceNumbers) {
  Config data;
  data.AddPort(ProtocolIecMaster);
  for (int d = 0; d < 3; ++d) data.AddDevice(0, 2);
  // Joins the texts of both objects of a device, so a change that reached only the first one would
  // be seen. Two empty lists give a lone bar.
  auto ports_of = [&](int d) {
    return data.GetObject(d, 0)->ForbPorts.GetText() + "|" + data.GetObject(d, 1)->ForbPorts.GetText();
  };
  // Device numbers in the text start at 1: number 2 is index 1 here. Number 5 does not exist and
  // is passed over without affecting the valid one.
  data.AddForbiddenPorts("7", "2,5");
  EXPECT_EQ(ports_of(0), "|");
  EXPECT_EQ(ports_of(1), "7|7");
  EXPECT_EQ(ports_of(2), "|");
  // Setting replaces the list where adding extends it, so the 7 given to the second device before
  // is gone afterwards.
  data.SetForbiddenPorts("1..3", "all");
  EXPECT_EQ(ports_of(0), "1..3|1..3");
  EXPECT_EQ(ports_of(2), "1..3|1..3");
  // Taking port 2 out of the range 1..3 splits it, and the text becomes "1,3". The device numbers
  // may come in any order, and the second device, which is not named, keeps its range.
  data.RemoveForbiddenPorts("2", "3,1");
  EXPECT_EQ(ports_of(0), "1,3|1,3");
  EXPECT_EQ(ports_of(1), "1..3|1..3");
  EXPECT_EQ(ports_of(2), "1,3|1,3");
  data.AddForbiddenPorts("9", "0,10000");  // beyond the limits: nobody
  EXPECT_EQ(ports_of(1), "1..3|1..3");
}

struct ToAllCase {
  const char* Name;
  const char* Product;
  int IoKind;
  // True when the objects of all the special devices are reached.
  bool SpecialDevices;
  // True when only the objects of special devices 0 and 4 are reached, but not those of device 1.
  bool LyvObjects;
  bool IoModule;
};

class ForbiddenPortsToAll : public ::testing::TestWithParam<ToAllCase> {};

TEST_P(ForbiddenPortsToAll, ReachTheObjectsOfTheIoKind) {
  const auto& p = GetParam();
  Config data(p.Product, p.IoKind);
  data.AddPort(ProtocolIecMaster);
  data.AddDevice(0, 2);
  data.InsertFormulasSilent(nullptr, -1, 1);
  // The text counts ports from 1 while IsPortForbidden counts from 0, so port "4" is asked for
  // below as 3.
  data.AddForbiddenPortsToAll("4");
  EXPECT_TRUE(data.GetObject(0, 1)->IsPortForbidden(3));
  EXPECT_TRUE(data.GetFormula(0)->IsPortForbidden(3));
  // Device 1 is covered by one flag only, devices 0 and 4 by either. Checking all three separates
  // the two I/O kinds, which would look alike on device 0 alone.
  EXPECT_EQ(data.GetSpecialObject(1, 0)->IsPortForbidden(3), p.SpecialDevices);
  EXPECT_EQ(data.GetSpecialObject(0, 0)->IsPortForbidden(3), p.SpecialDevices || p.LyvObjects);
  EXPECT_EQ(data.GetSpecialDevice4Object(0)->IsPortForbidden(3), p.SpecialDevices || p.LyvObjects);
  ASSERT_GT(data.IoModule->Objects().Count(), 0);
  EXPECT_EQ(data.IoModule->Objects().Get(0)->IsPortForbidden(3), p.IoModule);
}

// An I/O kind of -1 leaves the one that comes with the product. The first three rows set it
// themselves, and ordinary objects and formulas are reached in every row.
INSTANTIATE_TEST_SUITE_P(IoKinds, ForbiddenPortsToAll,
                         ::testing::Values(ToAllCase{"none", "QB4", 0, false, false, false},
                                           ToAllCase{"lyv_io", "QB2", 1, true, false, false},
                                           ToAllCase{"lyv_a_io", "Lyv-A", 2, false, true, false},
                                           ToAllCase{"qbk_c_io", "QBK-C", -1, false, false, true},
                                           ToAllCase{"qbk_io_option", "QBK-1-B", -1, false, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Answers null when no port has the protocol and the first one in port order when several do.
TEST(SetupData, FindPortByProtocol) {
  Config data;
  EXPECT_EQ(data.FindPortByProtocol(14), nullptr);
  data.AddPort(0);
  Port& web = data.AddPort(14);
  data.AddPort(14);
  EXPECT_EQ(data.FindPortByProtocol(14), &web);
}

// ------------------------------------------------------ server port list

struct ServerPortCase {
  const char* Name;
  uint8_t Protocol;
  uint8_t Mode;
  uint8_t Ssl;
  // A value of 0 means no WebSocket, and no second line is then written for the port.
  uint16_t WebSocket;
  const char* Interface;
  // The complete text, in which each line ends with a semicolon and a line break. An empty text
  // means that the port is not listed.
  std::string Expected;
};

class ServerPortList : public ::testing::TestWithParam<ServerPortCase> {};

TEST_P(ServerPortList, ListsTheListeningPorts) {
  const auto& p = GetParam();
  Config data;
  Port& port = data.AddPort(p.Protocol, p.Mode, p.Interface);
  port.Ssl = p.Ssl;
  port.WebSocketPort = p.WebSocket;
  port.TcpIp.SetIpText("10.0.0.1");
  port.TcpIp.SetTcpPort(443);
  EXPECT_EQ(TGWSetupData::GetServerPortList(data), p.Expected);
}

// Legacy mode 3 is listed with mode 5 for the web server and the slave, but a master is listed
// only when its mode really is 5. Protocol 2 is listed with an empty service name. An interface
// name containing a semicolon, line break or blank would damage the line format, so the port is
// left out together with its WebSocket line.
INSTANTIATE_TEST_SUITE_P(
    Ports, ServerPortList,
    ::testing::Values(
        ServerPortCase{"web_server_as_client_never", 14, 4, 0, 90, "eth0", ""},
        ServerPortCase{"web_server_legacy_listed_as_server", 14, 3, 0, 0, "eth0", "eth0;5;10.0.0.1;443;HTTP;\r\n"},
        ServerPortCase{"web_server_ssl_with_websocket", 14, 5, 1, 90, "eth1",
                       "eth1;5;10.0.0.1;443;HTTPS;\r\neth1;5;10.0.0.1;90;WebSocket;\r\n"},
        ServerPortCase{"iec_slave_legacy", 0, 3, 0, 0, "eth0", "eth0;5;10.0.0.1;443;IEC104;\r\n"},
        ServerPortCase{"iec_setup_slave", 20, 5, 0, 0, "eth0", "eth0;5;10.0.0.1;443;IEC104;\r\n"},
        ServerPortCase{"iec_master_as_server", 1, 5, 0, 0, "eth0", "eth0;5;10.0.0.1;443;IEC104;\r\n"},
        ServerPortCase{"iec_master_legacy_not", 1, 3, 0, 0, "eth0", ""},
        ServerPortCase{"modbus_slave_server_without_service", 2, 5, 0, 0, "eth0", "eth0;5;10.0.0.1;443;;\r\n"},
        ServerPortCase{"serial_never", 0, 0, 0, 0, "eth0", ""},
        ServerPortCase{"interface_with_semicolon_left_out", 0, 5, 0, 0, "eth0;x", ""},
        ServerPortCase{"interface_with_line_break_left_out", 14, 5, 0, 90, "eth0\r\nx", ""},
        ServerPortCase{"interface_with_blank_left_out", 0, 5, 0, 0, "eth 0", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SetupData, ServerPortListSortedOnce) {
  Config data;
  // Three ports give two lines: the two for eth1 are identical and merged, and eth0 moves to the
  // front although it was added second.
  for (const char* iface : {"eth1", "eth0", "eth1"}) {
    Port& port = data.AddPort(0, 5, iface);
    port.TcpIp.SetTcpPort(2404);
  }
  EXPECT_EQ(TGWSetupData::GetServerPortList(data), "eth0;5;0.0.0.0;2404;IEC104;\r\neth1;5;0.0.0.0;2404;IEC104;\r\n");
}

// ------------------------------------------------------------- interfaces

TEST(SetupData, InterfaceListOrder) {
  Config data;
  // "any" comes first, then the tunnels and then the ordinary interfaces. The modem interface,
  // present only with a modem, goes directly after "any". The second form below replaces the
  // contents of the list it is given, so the stale entry must vanish.
  EXPECT_EQ(data.GetInterfaceListText(), "any\r\nipsec0:office\r\neth0\r\nbr0\r\n");
  data.General->HasGprsModem = 1;
  std::vector<std::string> names{"stale"};
  data.GetInterfaceList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"any", "ppp0", "ipsec0:office", "eth0", "br0"}));
}

TEST(SetupData, PortInterfaceMapOfTcpPorts) {
  LogRecorder log;
  Config data;
  // Ports are numbered from 1 in this order. Numbers 1 to 3 are TCP in different modes, 4 is
  // serial and drops out, and 5 is TCP again, which gives "1..3,5" for eth0.
  data.AddPort(0, 5);
  data.AddPort(1, 4);
  data.AddPort(0, 3);
  data.AddPort(0, 0);  // serial
  data.AddPort(3, 4);
  data.AddPort(0, 5, "br0");
  // The equals sign separates name and ports in the map, so a name containing one cannot be
  // written, and port 7 is left out with a log message.
  data.AddPort(0, 5, "a=b");
  const std::string map = data.GetPortInterfaceMap();
  EXPECT_EQ(map, "eth0=1..3,5\r\nbr0=6\r\n");
  // Counted before the XML part is asked for the same map, because that second request could log
  // the port again.
  const auto port7 = std::count_if(log.entries.begin(), log.entries.end(),
                                   [](const std::string& e) { return e.find("Port 7 left out") != std::string::npos; });
  EXPECT_EQ(port7, 1);
  EXPECT_EQ(data.XmlConf->GetPortInterfaceMap(), map);
}

// -------------------------------------------------------------- addresses

TEST(FastStringList, FindsTheFirstOfEqualNamesCaseSensitively) {
  TFastStringList list;
  list.Add("b", 1);
  list.Add("B", 2);
  list.Add("b", 3);
  list.Add("a", 4);
  int index = -1;
  // Names are kept in byte order, with capitals before small letters: B, a, b, b. The search must
  // land on the first of the equal names, and these keep the order in which they were added, so
  // values 1 and 3 follow each other.
  ASSERT_TRUE(list.Find("b", index));
  EXPECT_EQ(list.Get(index).Value, 1);
  EXPECT_EQ(list.Get(index + 1).Value, 3);
  ASSERT_TRUE(list.Find("B", index));
  EXPECT_EQ(list.Get(index).Value, 2);
  // A failed search still sets the index, to the place where the name would belong: "A" goes
  // before everything at 0 and "c" after the four entries at 4.
  EXPECT_FALSE(list.Find("A", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("c", index));
  EXPECT_EQ(index, 4);
}

struct NamesCase {
  const char* Name;
  uint8_t Protocol;
  std::vector<std::string> Names;
  std::vector<int32_t> Addresses;
};

class AssignAddressesByName : public ::testing::TestWithParam<NamesCase> {};

// Every object starts with address 99, a value the numbering does not produce for these short
// lists, so an object that was left alone can be told from one that was numbered.
TEST_P(AssignAddressesByName, EqualNamesShareTheFirstAddress) {
  const auto& p = GetParam();
  Config data;
  data.AddPort(p.Protocol);
  Device& device = data.AddDevice(0, static_cast<int>(p.Names.size()));
  for (size_t j = 0; j < p.Names.size(); ++j) {
    device.Objects.Get(static_cast<int>(j))->SetUniqueName(p.Names[j]);
    device.Objects.Get(static_cast<int>(j))->SetObjAddrDown(99);
  }
  data.AssignAddressesByName();
  std::vector<int32_t> got;
  for (size_t j = 0; j < p.Names.size(); ++j) got.push_back(device.Objects.Get(static_cast<int>(j))->ObjAddrDown);
  EXPECT_EQ(got, p.Addresses);
}

// An object's address is the position, counted from 1, of the first object with its name. In A, B,
// A and an empty name the last gets 4, not 3, so the numbers are positions and not a running
// count. Empty names are never treated as equal, and letter case matters. Protocols 9 and 13 are
// numbered, protocol 1 is not.
INSTANTIATE_TEST_SUITE_P(
    Devices, AssignAddressesByName,
    ::testing::Values(NamesCase{"meter", 9, {"A", "B", "A", ""}, {1, 2, 1, 4}},
                      NamesCase{"iec61850", 13, {"X", "", "", "X"}, {1, 2, 3, 1}},
                      NamesCase{"letter_case_differs", 9, {"a", "A", "a"}, {1, 2, 1}},
                      NamesCase{"other_protocol_untouched", 1, {"A", "A"}, {99, 99}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SetupData, PrepareObjectAddresses) {
  Config data;
  data.AddPort(Protocol61850Master);
  Port& iec = data.AddPort(ProtocolIecMaster);
  (void)iec;
  Device& scl = data.AddDevice(0, 3);
  // Objects 0 and 2 share a name and are named in reverse order. Both still get address 1, since
  // the position in the device decides and not the time of naming.
  scl.Objects.Get(2)->SetUniqueName("LD0/XCBR1.Pos");
  scl.Objects.Get(0)->SetUniqueName("LD0/XCBR1.Pos");
  Device& relay = data.AddDevice(1, 1);
  relay.SetSubVersionFlags(0);
  Objekt& signal = *relay.Objects.Get(0);
  signal.FnCode = 160;
  signal.ICode = 90;
  signal.SetObjAddrDown(5);
  // Read before the call because it selects the expected result: a device of variant 2 gets its
  // composed address, any other keeps the 5 set above.
  const bool is103 = relay.GetProtocolVariant() == 2;
  data.PrepareObjectAddresses();
  EXPECT_EQ(scl.Objects.Get(0)->ObjAddrDown, 1);
  EXPECT_EQ(scl.Objects.Get(1)->ObjAddrDown, 2);
  EXPECT_EQ(scl.Objects.Get(2)->ObjAddrDown, 1);
  EXPECT_EQ(signal.ObjAddrDown, is103 ? static_cast<int32_t>(signal.GetComposedAddress()) : 5);
  // The XML document is rebuilt in the same call, and a new one is begun first so that nothing of
  // an earlier document remains.
  EXPECT_EQ(data.Xml().calls, (std::vector<std::string>{"NewDocument", "BuildFromSetup"}));
}

// ----------------------------------------------------- product settings

struct LoadedCase {
  const char* Name;
  // The three product codes are those found in the respective files. An empty text means that the
  // file named no product.
  const char* Csv;
  const char* Xml;
  const char* TarXz;
  const char* Expected;
};

class LoadedProductSettings : public ::testing::TestWithParam<LoadedCase> {};

TEST_P(LoadedProductSettings, PreferADifferingModel) {
  const auto& p = GetParam();
  Config data;
  data.CsvFormat->ProductSettings.SetCode(p.Csv);
  data.XmlConf->ProductSettings.SetCode(p.Xml);
  data.TarXzFormat->ProductSettings.SetCode(p.TarXz);
  EXPECT_EQ(data.LoadedProductSettings().GetCodeText(), p.Expected);
}

// The XML and the archive are each compared with the CSV, and the last one that differs wins. In
// the second row the archive differs from the XML but equals the CSV, so the XML's product stays.
// A code that is no known model does not count as a difference.
INSTANTIATE_TEST_SUITE_P(Files, LoadedProductSettings,
                         ::testing::Values(LoadedCase{"csv_alone", "QB4", "", "", "QB4"},
                                           LoadedCase{"xml_differs_archive_equal", "QB4", "QBK0", "QB4", "QBK0"},
                                           LoadedCase{"archive_differs_last", "QB4", "QBK0", "Lyv-A", "Lyv-A"},
                                           LoadedCase{"unknown_model_ignored", "QB4", "nonsense", "", "QB4"},
                                           LoadedCase{"csv_none_xml_found", "", "QB4x", "", "QB4x"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --------------------------------------------------------------- network

TEST(SetupData, SyncLinuxConfFromGeneral) {
  Config data("QB4");
  // The blanks around the address are deliberate: the recorded calls below must contain it
  // trimmed.
  data.General->InterfaceIp = " 192.168.5.7 ";
  data.General->GatewayIp = "192.168.5.1";
  data.General->NetMaskBitCount = 24;
  data.General->SetupVer = 3;
  data.General->EnableGPS = 0;
  int version_events = 0;
  // Counts change events. The version may be raised during the sync, but that must not notify
  // anyone.
  data.General->SetOnSetupVerChange([&](TGeneralConf*&, uint16_t, uint16_t) { ++version_events; });
  for (const char* gw : {"10.0.0.1", "0.0.0.0", "10.0.0.1", "10.0.0.1"}) {
    Port& port = data.AddPort(0, 5, "eth0");
    port.TcpIp.SetGatewayText(gw);
    port.TcpIp.SetNetmaskBits(24);
  }
  // The fourth port now shares the gateway of the first but not its prefix length, so it needs an
  // alias of its own.
  data.GetPort(3)->TcpIp.SetNetmaskBits(16);
  data.SyncLinuxConfFromGeneral();

  // An alias carries the number of the first port that needs it. Ports 1 and 3 agree in address
  // and prefix and share alias 1, while port 4 with /16 gets alias 4. The order matters as well:
  // addresses and aliases are set before the network files are generated from them.
  const std::vector<std::string> want{"address 192.168.5.7",
                                      "gateway 192.168.5.1",
                                      "prefix 24",
                                      "parse ip address add dev eth0 local 192.168.5.7/24",
                                      "alias 1 10.0.0.1/24",
                                      "alias 4 10.0.0.1/16",
                                      "ReadNtp",
                                      "GenerateNetworkFiles"};
  EXPECT_EQ(data.Linux().calls, want);
  EXPECT_EQ(data.GetPort(0)->InterfaceName, "eth0:1");
  EXPECT_EQ(data.GetPort(1)->InterfaceName, "eth0");
  EXPECT_EQ(data.GetPort(2)->InterfaceName, "eth0:1");
  EXPECT_EQ(data.GetPort(3)->InterfaceName, "eth0:4");
  const bool linux_config = data.ProductSettings().HasFeature(9);
  EXPECT_EQ(data.General->SetupVer, linux_config ? 4 : 3);
  EXPECT_EQ(version_events, 0);
}

TEST(SetupData, SyncClearsSyncServersOfVersionDependentModelsWithGps) {
  Config data("QB4");
  // A precondition of the test: without this feature the product would not show the behaviour
  // checked below.
  ASSERT_TRUE(data.ProductSettings().ModelHasFeature(17));
  data.OwnSettings().SetupVer4 = true;
  data.General->SetupVer = 4;
  data.General->EnableGPS = 1;
  data.SyncLinuxConfFromGeneral();
  // With GPS on, the sync servers are cleared after the stored NTP settings were read, and the NTP
  // files are then generated again. In the second run, with GPS off, both steps are missing and
  // the servers stay.
  EXPECT_EQ(data.Linux().calls,
            (std::vector<std::string>{"ReadNtp", "ClearNtpSyncServers", "GenerateNtpFiles", "GenerateNetworkFiles"}));
  EXPECT_EQ(data.General->SetupVer, 4);
  data.Linux().calls.clear();
  data.General->EnableGPS = 0;
  data.SyncLinuxConfFromGeneral();
  EXPECT_EQ(data.Linux().calls, (std::vector<std::string>{"ReadNtp", "GenerateNetworkFiles"}));
}

struct BadNetworkCase {
  const char* Name;
  const char* Address;
  const char* Gateway;
  int Bits;
};

class SyncRefusesBadNetwork : public ::testing::TestWithParam<BadNetworkCase> {};

// The address, gateway and prefix are accepted or refused together. Steps that do not depend on
// them still run, so the loop allows the NTP and file generation calls and fails on any other. The
// user has to be told through the file message handler.
TEST_P(SyncRefusesBadNetwork, LeavesTheLinuxSettingsAndSaysSo) {
  const auto& p = GetParam();
  Config data("QB4");
  data.General->InterfaceIp = p.Address;
  data.General->GatewayIp = p.Gateway;
  data.General->NetMaskBitCount = static_cast<uint8_t>(p.Bits);
  data.General->SetupVer = 4;
  std::string told;
  data.SetOnFileMessage([&](TGWSetupData*, int, std::string_view text, std::string_view, int&) { told = text; });
  data.SyncLinuxConfFromGeneral();
  for (const auto& call : data.Linux().calls)
    EXPECT_TRUE(call == "ReadNtp" || call == "GenerateNetworkFiles" || call == "ClearNtpSyncServers" ||
                call == "GenerateNtpFiles")
        << call;
  EXPECT_EQ(data.Linux().eth0_address, "10.1.2.3");
  EXPECT_EQ(data.Linux().gateway, "10.1.0.1");
  EXPECT_NE(told.find("not valid"), std::string::npos);
}

// Each row spoils one value only: a number above 255, a stray semicolon, a line break, a prefix
// above 32 or a gateway with three parts. In the last row the address itself is correct and must
// still not be written.
INSTANTIATE_TEST_SUITE_P(Texts, SyncRefusesBadNetwork,
                         ::testing::Values(BadNetworkCase{"typo", "192.168.1.300", "192.168.1.1", 24},
                                           BadNetworkCase{"foreign_csv_cell", "10.0.0.1;x", "10.0.0.254", 24},
                                           BadNetworkCase{"line_break", "10.0.0.1\nreboot", "10.0.0.254", 24},
                                           BadNetworkCase{"prefix_too_long", "10.0.0.1", "10.0.0.254", 33},
                                           BadNetworkCase{"gateway_typo", "10.0.0.1", "10.0.0", 24}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SetupData, LoadGeneralFromLinuxConf) {
  Config data;
  data.LoadGeneralFromLinuxConf();
  EXPECT_EQ(data.General->InterfaceIp, "10.1.2.3");
  EXPECT_EQ(data.General->GatewayIp, "10.1.0.1");
  EXPECT_EQ(data.General->NetMaskBitCount, 16);
  data.Linux().gateway = "";
  data.LoadGeneralFromLinuxConf();
  EXPECT_EQ(data.General->GatewayIp, "0.0.0.0");
}

// --------------------------------------------------------------- formulas

std::array<uint8_t, 8> Bytes(const TCompiledEntry& e) { return CompiledEntryBytes(e); }

TEST(SetupDataFormula, CompileFormulaObjectNamesTheFormula) {
  Config data;
  data.AddPort(ProtocolIecMaster);
  data.AddDevice(0, 1).Objects.Get(0)->SetObjAddrUp(300);
  // Three formulas are made so that the compiled one has number 2. With number 0 a missing formula
  // number in the code could not be noticed.
  data.InsertFormulasSilent(nullptr, -1, 3);
  ObjektFrm& formula = *data.GetFormulaFrm(2);
  ASSERT_EQ(formula.Number, 2);
  formula.Formula = "@300*2";
  std::string msg;
  ASSERT_TRUE(data.CompileFormulaObject(formula, msg)) << msg;
  EXPECT_EQ(formula.FormulaValid, 1);
  ASSERT_EQ(formula.CompiledLength, 2);
  // The first byte is the formula's number, 2. The last four hold the address with the low byte
  // first: 0x2C + 1 * 256 = 44 + 256 = 300.
  EXPECT_EQ(Bytes(formula.CompiledCode[0]), (std::array<uint8_t, 8>{2, 0, 0, 0, 0x2C, 0x01, 0, 0}));
  // The constant 2 of the formula is stored as a 32-bit float, 0x40000000, again with the low byte
  // first.
  EXPECT_EQ(Bytes(formula.CompiledCode[1]), (std::array<uint8_t, 8>{2, 12, 1, 0, 0, 0, 0, 0x40}));
  EXPECT_TRUE(data.FormulaIsValid(formula));

  // No object has address 301. The failed compilation must clear the valid flag and the code of
  // the earlier success, or the old code would remain beside a new text. The text itself is kept
  // for correction.
  formula.Formula = "@301*2";
  EXPECT_FALSE(data.CompileFormulaObject(formula, msg));
  EXPECT_EQ(msg, "Parse Error: No Such Object Address. Beginning at: 1");
  EXPECT_EQ(formula.FormulaValid, 0);
  EXPECT_EQ(formula.CompiledLength, 0);
  EXPECT_EQ(formula.Formula, "@301*2");

  // Clearing leaves one entry that carries the formula's number and otherwise a zero value, rather
  // than no code at all. The formula text is not touched.
  ASSERT_TRUE(data.ClearFormulaCode(formula, msg));
  EXPECT_EQ(formula.Formula, "@301*2");
  ASSERT_EQ(formula.CompiledLength, 1);
  EXPECT_EQ(Bytes(formula.CompiledCode[0]), (std::array<uint8_t, 8>{2, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(SetupDataFormula, FormulaNumberBeyondAByteFails) {
  Config data;
  // Numbers start at 0, so 257 formulas are needed to reach number 256. Each compiled entry keeps
  // the number in one byte, where 256 would turn into 0 and name the first formula, so it is
  // refused. 255 is the last that fits.
  data.InsertFormulasSilent(nullptr, -1, 257);
  ObjektFrm& formula = *data.GetFormulaFrm(256);
  ASSERT_EQ(formula.Number, 256);
  formula.Formula = "1";
  std::string msg;
  EXPECT_FALSE(data.CompileFormulaObject(formula, msg));
  EXPECT_NE(msg.find("256"), std::string::npos);
  EXPECT_EQ(formula.FormulaValid, 0);
  EXPECT_EQ(formula.CompiledLength, 0);
  ObjektFrm& last_named = *data.GetFormulaFrm(255);
  last_named.Formula = "1";
  EXPECT_TRUE(data.CompileFormulaObject(last_named, msg));
  EXPECT_EQ(last_named.CompiledCode[0].FormulaNr, 255);
}

TEST(SetupDataFormula, CheckFormulaReportsThroughOnFormulaCheck) {
  Config data;
  data.InsertFormulasSilent(nullptr, -1, 1);
  ObjektFrm& formula = *data.GetFormulaFrm(0);
  std::vector<std::string> reports;
  // The handler receives the formula object itself, so a window can tell which one is meant. It is
  // called for success as well as for failure.
  data.SetOnFormulaCheck([&](ObjektFrm* f, std::string_view status, std::string_view message) {
    EXPECT_EQ(f, &formula);
    reports.push_back(std::string(status) + ": " + std::string(message));
  });
  formula.Formula = "1+2";
  EXPECT_TRUE(data.CheckFormula(formula));
  formula.Formula = "(1+2";
  EXPECT_FALSE(data.CheckFormula(formula));
  // Positions in the messages count from 1. "(1+2" has four characters, so 5 means that the
  // closing parenthesis was missed at the end of the text.
  EXPECT_EQ(reports, (std::vector<std::string>{"OK: Formula OK", "Error: Parse Error: Parenthesis Mismatch. Beginning at: 5"}));
}

// Blanks are removed only for products that generate the device XML.
TEST(SetupDataFormula, BlanksFollowTheProduct) {
  std::array<TCompiledEntry, 4> code{};
  std::string msg;
  int len = 0, pos = 0;
  Config qb4("QB4");
  // The two assertions on feature 1 make sure the chosen products really stand on opposite sides
  // of the rule.
  ASSERT_TRUE(qb4.ProductSettings().HasFeature(1));
  EXPECT_FALSE(qb4.CompileFormula("  ", code, 4, msg, len, pos));
  EXPECT_EQ(msg, "Parse Error: empty formula");
  Config qb2("QB2");
  ASSERT_FALSE(qb2.ProductSettings().HasFeature(1));
  // The same two blanks compile here to zero entries and succeed, while the other product removes
  // them and reports an empty formula. A caller must therefore not take success as proof that
  // there is code.
  EXPECT_TRUE(qb2.CompileFormula("  ", code, 4, msg, len, pos));
  EXPECT_EQ(len, 0);
  // Blanks between the operands do no harm on this product either: "1 + 2" gives two entries, one
  // for each operand, like the formula with two operands above.
  EXPECT_TRUE(qb2.CompileFormulaText("1 + 2", code, 4, msg, len));
  EXPECT_EQ(len, 2);
}

}  // namespace
}  // namespace setup
