// The SCL import into a configuration: devices and ports made for IEDs,
// objects added, matched and marked gone, a full configuration, unresolved
// bindings, and a re-import after the file was rewritten.

#include "setup/scl_import/scl_import.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "setup/scl_import/ied_pick_dialog.h"
#include "setup/scl_import/scl_load_dialog.h"
#include "support/scl_test_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

// The main window's grids: frozen and thawed in pairs.
struct CountingGrids : TSclGrids {
  void BeginGridsUpdate() override { ++begun; }
  void EndGridsUpdate() override { ++ended; }
  // Counters rather than a flag, so that a second freeze within one import would show as well.
  int begun = 0;
  int ended = 0;
};

// Holds a configuration, the load dialog's model bound to it, and a record of the log lines. Tests
// call Load to read the station file, which makes no devices yet, and then Ok to run the import;
// running Ok again shows how a re-import treats what is already there. The helpers skip object 0,
// which belongs to the device and not to a signal.
class SclImportTest : public ::testing::Test {
 protected:
  SclImportTest() : data(TSetupDataParts{}) {
    // Files named in a reference, such as "one.icd->R1", are found in this folder without being
    // loaded first.
    SclFolder() = dir.path().string();
    std::filesystem::copy_file(Data / "edition2.scd", dir / "station.scd");
    form.Bind(&data, &data.Iec61850, &grids);
    // The sink keeps a pointer to this fixture and appends to its log, joined as "category: text";
    // the level is dropped.
    SetupLog().SetSink([this](std::string_view category, int, std::string_view text) {
      log.push_back(std::string(category) + ": " + std::string(text));
    });
  }
  ~SclImportTest() override {
    // The log outlives the fixture, so the sink has to go before the members it writes to are
    // destroyed.
    SetupLog().SetSink({});
    SclFolder().clear();
  }

  void Load() { form.LoadFile(Station()); }
  std::string Station() const { return (dir / "station.scd").string(); }
  // Presses OK with the box ticked, the state in which OK changes the configuration.
  void Ok() {
    form.cbCreate = true;
    form.btnOKClick();
  }
  // "reference mark" of every object after the first.
  std::vector<std::string> Objects(int device) const {
    std::vector<std::string> lines;
    const Device& d = *data.GetDevice(device);
    for (int i = 1; i < d.ObjectCount(); ++i)
      lines.push_back(d.Objects.Get(i)->GetUniqueName() + " " + std::to_string(d.Objects.Get(i)->GetMark()));
    return lines;
  }
  // The first object with this reference, or null if there is none. The pointer leads to the live
  // object, so tests can edit it and look at it again after an import.
  Objekt* Object(int device, const std::string& reference) const {
    const Device& d = *data.GetDevice(device);
    for (int i = 1; i < d.ObjectCount(); ++i)
      if (d.Objects.Get(i)->GetUniqueName() == reference) return d.Objects.Get(i);
    return nullptr;
  }
  // Removes the line that holds the first text and puts a new line after the one that holds the
  // second. Both texts have to occur in the file; each search takes the first occurrence.
  void Rewrite_Station(const std::string& remove_line_with, const std::string& add_after, const std::string& added) {
    std::string text = dir.Read("station.scd");
    const size_t gone = text.find(remove_line_with);
    // The start of the line: one past the preceding line break. On the first line rfind gives
    // npos, and adding 1 wraps it to 0.
    const size_t begin = text.rfind('\n', gone) + 1;
    // Erases through the line's own break. In "a\nXX\nb\n" the text is found at 2, the line begins
    // at 2 and its break is at 4, so 4 + 1 - 2 = 3 characters go and "a\nb\n" is left.
    text.erase(begin, text.find('\n', gone) + 1 - begin);
    // Searched only after the erase, because the removal shifts the positions behind it.
    const size_t at = text.find('\n', text.find(add_after)) + 1;
    text.insert(at, added + "\n");
    dir.Write("station.scd", text);
  }

  testing_support::TempDir dir;
  TGWSetupData data;
  CountingGrids grids;
  TFiec61850LoadForm form;
  std::vector<std::string> log;
};

TEST_F(SclImportTest, ThreeIedsGiveDevicesWithPortsAndObjectsInReverseSignalOrder) {
  Load();
  Ok();
  ASSERT_EQ(data.DeviceCount(), 3);
  ASSERT_EQ(data.PortCount(), 3);
  struct Expected {
    const char* ied;
    const char* comment;
    const char* ip;
  };
  const Expected expected[] = {{"IED1", "Feeder 1", "10.0.1.1"},
                               {"IED2", "Two access points", "10.0.0.2"},
                               {"IED10", "", "10.0.0.10"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].ied);
    const Device& device = *data.GetDevice(i);
    const Port& port = *data.GetPort(i);
    ASSERT_NE(device.XmlFilter, nullptr);
    EXPECT_EQ(device.XmlFilter->IedName, expected[i].ied);
    EXPECT_EQ(device.GetComment(), expected[i].comment);
    EXPECT_EQ(device.Objects.Get(0)->GetComment(), expected[i].comment);
    // The configuration was empty, so ports and devices grow together and share their index.
    EXPECT_EQ(device.PortNr, i);
    EXPECT_EQ(port.GetProtocol(), 13);
    EXPECT_EQ(port.IsUpper, 0);
    EXPECT_EQ(port.CommMode, 3);
    EXPECT_EQ(port.XmlFilter, device.XmlFilter);
    EXPECT_EQ(port.GetComment(), expected[i].comment);
    EXPECT_EQ(port.TcpIp.GetIpText(), expected[i].ip);
    EXPECT_EQ(port.TcpIp.GetTcpPort(), 7001);

    std::vector<std::string> want;
    const std::vector<const XmlSignal*> signals = device.XmlFilter->GetSignals();
    // Built from the filter's own signals, back to front: the file's first signal ends up as the
    // last object. Mark 1 says the object is new.
    for (auto it = signals.rbegin(); it != signals.rend(); ++it) want.push_back(std::string((*it)->Reference) + " 1");
    EXPECT_EQ(Objects(i), want);
  }
  // The device's first object and 13 signals.
  EXPECT_EQ(data.GetDevice(0)->ObjectCount(), 14);
  EXPECT_EQ(data.GetDevice(2)->ObjectCount(), 1);  // IED10 publishes nothing

  // Index 1 is the last signal of the file, and index 13 further down is the first.
  const Objekt& control = *data.GetDevice(0)->Objects.Get(1);
  EXPECT_EQ(control.GetUniqueName(), "IED1LD0/CSWI1$CO$Pos");
  EXPECT_EQ(control.GetObjType(), ObjTypeDO);
  EXPECT_EQ(control.SubTypeDown, 3);
  EXPECT_EQ(control.GetComment(), "Breaker control");
  EXPECT_EQ(control.GetObjAddrUp(), 0);
  const Objekt& position = *data.GetDevice(0)->Objects.Get(13);
  EXPECT_EQ(position.GetUniqueName(), "IED1LD0/XCBR1$ST$Pos$stVal");
  EXPECT_EQ(position.GetSubType(), 1);
  EXPECT_EQ(position.GetComment(), "Breaker position");
  // One freeze and one thaw cover the whole import, not each of the three devices.
  EXPECT_EQ(grids.begun, 1);
  EXPECT_EQ(grids.ended, 1);
}

TEST_F(SclImportTest, SecondOkAddsNothingAndMatchesEveryObjectInPlace) {
  Load();
  Ok();
  std::vector<std::string> before = Objects(0);
  Ok();
  EXPECT_EQ(data.DeviceCount(), 3);
  EXPECT_EQ(data.PortCount(), 3);
  // The last character is the mark, so this turns "added" into "matched" while references and
  // order must stay the same.
  for (std::string& line : before) line.back() = '2';
  EXPECT_EQ(Objects(0), before);
}

TEST_F(SclImportTest, RewrittenFileIsReadAgainOnReload) {
  Load();
  Ok();
  // Takes the counter's line out of the file and adds the stVal attribute of Ind1 to a data set,
  // so one import has an object to add, one to mark gone and others to match.
  Rewrite_Station("doName=\"Cnt1\"", "<DataSet name=\"DS2\">",
                  "<FCDA ldInst=\"LD0\" prefix=\"\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind1\" daName=\"stVal\" "
                  "fc=\"ST\"/>");
  // Reload reads the file from disk again; no second Load is needed.
  form.Reload();
  EXPECT_EQ(data.DeviceCount(), 3);
  EXPECT_EQ(Objects(0).front(), "IED1LD0/GGIO1$ST$Ind1$stVal 1");
  ASSERT_NE(Object(0, "IED1LD0/GGIO1$ST$Cnt1"), nullptr);
  // An object whose signal has left the file is marked and kept, not deleted.
  EXPECT_EQ(Object(0, "IED1LD0/GGIO1$ST$Cnt1")->GetMark(), 3);
  EXPECT_EQ(Object(0, "IED1LD0/GGIO1$ST$Ind1")->GetMark(), 2);
  // The 14 objects from before, the vanished one among them, plus the new one.
  EXPECT_EQ(data.GetDevice(0)->ObjectCount(), 15);
}

TEST_F(SclImportTest, EveryDeviceBoundToTheIedIsSynchronised) {
  Load();
  Ok();
  Device& second = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Two devices now share the filter of IED2.
  second.SetXmlFilter(data.GetDevice(1)->XmlFilter);
  Ok();
  // The added device already serves IED2, so the import fills it and makes no further one.
  EXPECT_EQ(data.DeviceCount(), 4);
  EXPECT_EQ(Objects(3), (std::vector<std::string>{"IED2CTRL/GGIO1$CO$SPCSO1 1", "IED2CTRL/GGIO1$ST$Ind1 1"}));
  // The device that had its objects before gets them matched, while the second one above gets new
  // ones.
  EXPECT_EQ(Objects(1), (std::vector<std::string>{"IED2CTRL/GGIO1$CO$SPCSO1 2", "IED2CTRL/GGIO1$ST$Ind1 2"}));
}

TEST_F(SclImportTest, FilterWithoutDeviceGetsOneAndAnIedOfNoFileGetsNoAddress) {
  Load();
  Ok();
  // Takes IED2's only device away from it, which leaves that filter without a device.
  data.GetDevice(1)->SetXmlFilter(data.GetDevice(0)->XmlFilter);
  // A reference with no file part still creates a filter, and that filter gets a device too.
  data.Iec61850.GetFilterByReference("GHOST");
  Ok();
  // Three devices, a new one for IED2 and one for GHOST.
  ASSERT_EQ(data.DeviceCount(), 5);
  EXPECT_EQ(data.GetDevice(3)->XmlFilter->IedName, "IED2");
  EXPECT_EQ(data.GetDevice(3)->ObjectCount(), 3);
  const Device& ghost = *data.GetDevice(4);
  EXPECT_EQ(ghost.XmlFilter->IedName, "GHOST");
  EXPECT_EQ(ghost.GetComment(), "");
  // No file describes this IED, so there are no signals and only the first object exists.
  EXPECT_EQ(ghost.ObjectCount(), 1);
  EXPECT_EQ(data.GetPort(4)->TcpIp.GetIpText(), "0.0.0.0");
  EXPECT_EQ(data.GetPort(4)->TcpIp.GetTcpPort(), 7001);
  // The device rebound to IED1 now carries IED1's objects after its old ones.
  EXPECT_EQ(Objects(1).back(), "IED2CTRL/GGIO1$ST$Ind1 3");
}

// A setup file may hold a bound device without a single object.
TEST_F(SclImportTest, ABoundDeviceWithoutObjectsGetsItsFirstObjectThenTheSignals) {
  dir.Write("one.icd",
            "<SCL><IED name=\"R1\" desc=\"Relay\"><AccessPoint name=\"AP\"><Server><LDevice inst=\"LD0\"><LN0 "
            "lnClass=\"LLN0\" inst=\"\"><DataSet name=\"DS\"><FCDA ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" "
            "doName=\"Ind1\" daName=\"stVal\" fc=\"ST\"/><FCDA ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" "
            "doName=\"Ind2\" daName=\"stVal\" fc=\"ST\"/></DataSet></LN0></LDevice></Server></AccessPoint>"
            "</IED></SCL>");
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  // Takes away even the first object that a new device comes with.
  device.Objects.Clear();
  device.SetXmlFilter(data.Iec61850.GetFilterByReference("one.icd->R1"));
  // The first run has to create the first object before the signals; the second must find
  // everything in place and add nothing.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Ok();
    ASSERT_EQ(data.DeviceCount(), 1);
    ASSERT_EQ(device.ObjectCount(), 3);
    EXPECT_EQ(device.Objects.Get(0)->GetMark(), 0);
    // The run number doubles as the expected mark: 1 for added in the first run, 2 for matched in
    // the second.
    EXPECT_EQ(Objects(0), (std::vector<std::string>{"R1LD0/GGIO1$ST$Ind2$stVal " + std::to_string(run),
                                                    "R1LD0/GGIO1$ST$Ind1$stVal " + std::to_string(run)}));
  }
}

TEST_F(SclImportTest, UntickedBoxChangesNothingButRebuildsTheGrids) {
  Load();
  form.cbCreate = false;
  form.btnOKClick();
  EXPECT_EQ(data.DeviceCount(), 0);
  EXPECT_EQ(data.PortCount(), 0);
  // The grids go through their freeze and thaw even though no device was made.
  EXPECT_EQ(grids.begun, 1);
  EXPECT_EQ(grids.ended, 1);
}

TEST_F(SclImportTest, ReimportKeepsHandEditsTheFileDoesNotSpeakTo) {
  Load();
  Ok();
  // These references stay valid across the second import because matched objects are updated in
  // place, not replaced.
  Objekt& counter = *Object(0, "IED1LD0/GGIO1$ST$Cnt1");  // no comment in the file
  Objekt& alarm = *Object(0, "IED1LD0/GGIO1$ST$Ind1");    // "Alarm"
  Objekt& control = *Object(0, "IED1LD0/CSWI1$CO$Pos");
  counter.SetComment("typed by hand");
  alarm.SetComment("typed by hand");
  // The import sets this field when it creates the object, but a later import leaves it alone;
  // type and subtype are taken from the file again.
  control.SubTypeDown = 7;
  control.SetObjType(ObjTypeAI);
  control.SetSubType(2);
  Ok();
  // The file has no comment for this signal, so the typed one stays. The alarm has one in the
  // file, and that wins.
  EXPECT_EQ(counter.GetComment(), "typed by hand");
  EXPECT_EQ(alarm.GetComment(), "Alarm");
  EXPECT_EQ(control.SubTypeDown, 7);
  EXPECT_EQ(control.GetObjType(), ObjTypeDO);
  EXPECT_EQ(control.GetSubType(), 0);
}

TEST_F(SclImportTest, BlankCommentOfANewSignalIsTaken) {
  Load();
  Ok();
  EXPECT_EQ(Object(0, "IED1LD0/GGIO1$ST$Cnt1")->GetComment(), "");
}

// How full the configuration is before the import, and what the import can still add. The station
// has three IEDs, so 3 - made are reported as left out.
struct FullCase {
  const char* name;
  int devices;
  int ports;
  int made;            // devices made by the import
  const char* reason;  // why the others were not
};

class SclImportFull : public SclImportTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(SclImportFull, SkipsIedsWithoutRoomAndSaysSo) {
  const FullCase& c = GetParam();
  data.InsertDevicesSilent(nullptr, false, -1, c.devices);
  data.InsertPortsSilent(nullptr, -1, c.ports);
  // The last existing entries are remembered because an import without room must not reuse them
  // for an IED.
  const std::string last_device = data.GetDevice(c.devices - 1)->GetComment();
  const int last_port_protocol = data.GetPort(c.ports - 1)->GetProtocol();
  Load();
  Ok();
  EXPECT_EQ(data.DeviceCount(), c.devices + c.made);
  EXPECT_EQ(data.PortCount(), c.ports + c.made);
  EXPECT_EQ(data.GetDevice(c.devices - 1)->GetComment(), last_device);
  // The empty name is that of the default filter, so the old device was not bound to an IED.
  EXPECT_EQ(data.GetDevice(c.devices - 1)->GetXmlFilter()->IedName, "");
  EXPECT_EQ(data.GetPort(c.ports - 1)->GetProtocol(), last_port_protocol);
  // For 255 devices one IED fits, so the text begins "2 IEDs not imported".
  const std::string message = std::to_string(3 - c.made) + " IEDs not imported: " + c.reason;
  EXPECT_EQ(form.Memo1.back(), message);
  // The message goes to the dialog's memo and to the log, there with its category in front.
  EXPECT_EQ(log.back(), "61850: " + message);
}

// Each IED needs a device and a port, so the fuller list decides: 255 devices leave room for one
// IED, 254 ports for two, and the reason names the list that ran out.
INSTANTIATE_TEST_SUITE_P(Table, SclImportFull,
                         ::testing::Values(
                             FullCase{"devices_255", 255, 1, 1, "the configuration holds at most 256 devices"},
                             FullCase{"devices_256", 256, 1, 0, "the configuration holds at most 256 devices"},
                             FullCase{"ports_256", 1, 256, 0, "the configuration holds at most 256 ports"},
                             FullCase{"ports_254", 1, 254, 2, "the configuration holds at most 256 ports"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One IED of `signals` status points in one data set, as an SCL element.
std::string Ied_Element(const std::string& name, int signals) {
  // The logical device is called after the IED and its inst, so signal 0 of "BIG" has the
  // reference BIGLD0/GGIO1$ST$Ind0. The running number keeps the references of one IED distinct.
  std::string text = "<IED name=\"" + name + "\"><AccessPoint name=\"AP\"><Server><LDevice inst=\"LD0\"><LN0 "
                     "lnClass=\"LLN0\" inst=\"\"><DataSet name=\"DS\">";
  for (int i = 0; i < signals; ++i)
    text += "<FCDA ldInst=\"LD0\" lnClass=\"GGIO\" lnInst=\"1\" doName=\"Ind" + std::to_string(i) + "\" fc=\"ST\"/>";
  return text + "</DataSet></LN0></LDevice></Server></AccessPoint></IED>";
}

// A station file with the given IEDs, each with the same number of signals. Names are written as
// they come, so a repeated name gives two IEDs of that name.
std::string Station_Of(const std::vector<std::string>& ied_names, int signals) {
  std::string text = "<SCL>";
  for (const std::string& name : ied_names) text += Ied_Element(name, signals);
  return text + "</SCL>";
}

std::string Large_Ied(int signals) { return Station_Of({"BIG"}, signals); }

TEST_F(SclImportTest, SignalsPastWhatADeviceHoldsAreLeftOutAndCounted) {
  // This makes 4196 signals. A device holds 4096 objects, one of them its own first, which leaves
  // 4095 places, so 4196 - 4095 = 101 are left out.
  dir.Write("big.scd", Large_Ied(MaxDeviceObjects + 100));
  form.LoadFile((dir / "big.scd").string());
  const std::string message = "101 objects not imported: a device holds at most 4096 objects";
  // The second run must give the same count: the signals without room are reported again, and the
  // objects already held are matched.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // Emptied for each run, so that an earlier message cannot satisfy the checks below.
    form.Memo1.clear();
    log.clear();
    Ok();
    ASSERT_EQ(data.DeviceCount(), 1);
    const Device& device = *data.GetDevice(0);
    ASSERT_EQ(device.ObjectCount(), MaxDeviceObjects);
    // The first signals in their order, as far as there is room.
    EXPECT_EQ(device.Objects.Get(1)->GetUniqueName(), "BIGLD0/GGIO1$ST$Ind4094");
    EXPECT_EQ(device.Objects.Get(MaxDeviceObjects - 1)->GetUniqueName(), "BIGLD0/GGIO1$ST$Ind0");
    EXPECT_EQ(device.Objects.Get(1)->GetMark(), run);
    EXPECT_EQ(form.Memo1.back(), message);
    EXPECT_EQ(log, (std::vector<std::string>{"61850: " + message}));
  }
}

// The dialogs that bring one device in line report what it cannot hold
// as the whole import does.
TEST_F(SclImportTest, OneDeviceSyncedFromADialogReportsTheSignalsItCannotHold) {
  // Here 4101 signals meet 4095 places, which leaves 6.
  dir.Write("big.scd", Large_Ied(MaxDeviceObjects + 5));
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  device.SetXmlFilter(data.Iec61850.GetFilterByReference("big.scd->BIG"));
  TF61850IEDPick pick;
  pick.Bind(&data, &data.Iec61850, &grids);
  pick.SetDeviceIndex(0);
  // FormShow is not called, so the text that OK reads is set directly.
  pick.cbIEDText = "big.scd->BIG";
  const std::string message = "6 objects not imported: a device holds at most 4096 objects";

  // Brings the one device with this index in line, without the import's search for IEDs that lack
  // a device.
  form.SyncDeviceObjects(0);
  EXPECT_EQ(device.ObjectCount(), MaxDeviceObjects);
  EXPECT_EQ(form.Memo1, std::vector<std::string>{message});
  pick.btnOKClick();
  EXPECT_EQ(device.ObjectCount(), MaxDeviceObjects);
  EXPECT_EQ(pick.Memo1, std::vector<std::string>{message});
  // Each of the two dialogs logs its own line, and each memo holds its own copy of the message.
  EXPECT_EQ(log, (std::vector<std::string>{"61850: " + message, "61850: " + message}));
}

// Port index 102 names the internal port: a device made for an IED is
// never given it, whatever the port list holds. The list keeps a copy of
// the internal port in that place (what the setup files write there) and
// the devices take the ports after it.
struct InternalPortCase {
  const char* name;
  // The number of ports in the list before the import, and so the index at which the next one
  // would be added.
  int ports;
  std::vector<int> device_ports;  // the ports of the devices made, in order
};

class SclImportInternalPort : public SclImportTest, public ::testing::WithParamInterface<InternalPortCase> {};

TEST_P(SclImportInternalPort, NoDeviceIsMadeOnThePortNumberOfTheInternalPort) {
  const InternalPortCase& c = GetParam();
  data.InsertPortsSilent(nullptr, -1, c.ports);
  Load();
  Ok();
  ASSERT_EQ(data.DeviceCount(), static_cast<int>(c.device_ports.size()));
  // The list ends with the last device's port; no spare ports are left behind it.
  EXPECT_EQ(data.PortCount(), c.device_ports.back() + 1);
  for (int i = 0; i < data.DeviceCount(); ++i) {
    const Device& device = *data.GetDevice(i);
    EXPECT_EQ(device.PortNr, c.device_ports[static_cast<size_t>(i)]);
    EXPECT_EQ(data.GetPort(device.PortNr)->XmlFilter, device.XmlFilter);
    EXPECT_EQ(data.GetPort(device.PortNr)->GetProtocol(), SclImportProtocol);
  }
  // True only where the import itself had to fill that place: the list had not reached past it
  // before, but does now. With 99 ports the devices stop at 101, and with 103 the place was taken
  // already.
  if (c.ports <= InternalPortNr && c.device_ports.back() > InternalPortNr) {
    // The place itself: a copy of the internal port, bound to no IED.
    const Port& place = *data.Ports.Get(InternalPortNr);
    EXPECT_EQ(place.XmlFilter, nullptr);
    EXPECT_EQ(place.GetProtocol(), data.GetPort(InternalPortNr)->GetProtocol());
  }
  EXPECT_TRUE(form.Memo1.empty() || form.Memo1.back().find("not imported") == std::string::npos) << form.Memo1.back();
}

// With 101 ports the first device takes 101, the copy fills 102, and the other two take 103 and
// 104. With 102 ports the copy comes first and the devices start at 103.
INSTANTIATE_TEST_SUITE_P(Table, SclImportInternalPort,
                         ::testing::Values(InternalPortCase{"room_below", 99, {99, 100, 101}},
                                           InternalPortCase{"second_would_land_on_it", 101, {101, 103, 104}},
                                           InternalPortCase{"first_would_land_on_it", 102, {103, 104, 105}},
                                           InternalPortCase{"past_it", 103, {103, 104, 105}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A station of 300 IEDs into an empty configuration: every port number
// but the internal port's gets an IED's device, up to the 256 ports; the
// rest are counted with the list that has no room.
TEST_F(SclImportTest, AStationOfThreeHundredIedsFillsEveryPortButTheInternalOne) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("IED" + std::to_string(i));
  dir.Write("large.scd", Station_Of(names, 2));
  form.LoadFile((dir / "large.scd").string());
  Ok();
  ASSERT_EQ(data.PortCount(), MaxPorts);
  // One port place goes to the copy of the internal port, so 255 of the 256 can serve an IED.
  ASSERT_EQ(data.DeviceCount(), MaxPorts - 1);
  for (int i = 0; i < data.DeviceCount(); ++i) {
    const Device& device = *data.GetDevice(i);
    // Device 101 has port 101, device 102 has port 103, and the last one, 254, has port 255.
    const int port = i < InternalPortNr ? i : i + 1;
    ASSERT_EQ(device.PortNr, port) << i;
    EXPECT_EQ(device.GetXmlFilter()->IedName, names[static_cast<size_t>(i)]);
    EXPECT_EQ(device.ObjectCount(), 3);
  }
  // 300 IEDs less 255 devices leaves 45. The device list still has one place free, so the ports
  // are named as the reason.
  const std::string message = "45 IEDs not imported: the configuration holds at most 256 ports";
  EXPECT_EQ(form.Memo1.back(), message);
  EXPECT_EQ(log.back(), "61850: " + message);
}

// Two IEDs of one name in a file: a device names its IED by name, so
// neither is imported (their signals would merge into one device), the
// others are, and a device already bound to that name keeps its objects
// unmarked, whatever the next import finds.
TEST_F(SclImportTest, IedsOfARepeatedNameAreNotImportedAndTheirDevicesAreLeftAlone) {
  dir.Write("twice.scd", Station_Of({"A", "B", "A"}, 8));
  Device& bound = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  data.InsertDeviceObjectsSilent(&bound, nullptr, -1, 2);
  // Bound before the file is loaded, as a device from a saved configuration would be.
  bound.SetXmlFilter(data.Iec61850.GetFilterByReference("twice.scd->A"));
  form.LoadFile((dir / "twice.scd").string());
  const std::string message =
      "2 IEDs named \"A\" in \"twice.scd\" not imported: a device names its IED by name, and that name is not one "
      "IED's";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    form.Memo1.clear();
    log.clear();
    Ok();
    // The device bound beforehand and the one made for B; neither IED called A gets a device.
    ASSERT_EQ(data.DeviceCount(), 2);
    // An empty reference and mark 0: the objects match nothing in the file, yet they are not
    // marked gone.
    EXPECT_EQ(Objects(0), (std::vector<std::string>{" 0", " 0"}));
    EXPECT_EQ(data.GetDevice(1)->GetXmlFilter()->IedName, "B");
    // The first object and B's 8 signals.
    EXPECT_EQ(data.GetDevice(1)->ObjectCount(), 9);
    EXPECT_EQ(form.Memo1.back(), message);
    EXPECT_EQ(log, (std::vector<std::string>{"61850: " + message}));
  }
  // The IED pick dialog's sync of the bound device says the same.
  form.Memo1.clear();
  // Syncing the single device takes the same decision as the whole import: it reports and leaves
  // the objects alone.
  form.SyncDeviceObjects(0);
  EXPECT_EQ(form.Memo1, std::vector<std::string>{message});
  EXPECT_EQ(Objects(0), (std::vector<std::string>{" 0", " 0"}));
}

TEST_F(SclImportTest, UnresolvedBindingMakesNoDeviceAndMarksNothing) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  data.InsertDeviceObjectsSilent(&device, nullptr, -1, 2);
  // The reference names a file that cannot be found, unlike a reference with no file part, whose
  // IED does get a device.
  device.SetXmlFilter(data.Iec61850.GetFilterByReference("missing.scd->IEDX"));
  // Checked first, since the rest of the test means something only for an unresolved filter.
  ASSERT_TRUE(device.XmlFilter->IsUnresolved());
  Ok();
  EXPECT_EQ(data.DeviceCount(), 1);
  // The signals of an unresolved IED are unknown, so the import must not take its objects for
  // vanished ones.
  EXPECT_EQ(Objects(0), (std::vector<std::string>{" 0", " 0"}));
}

TEST_F(SclImportTest, DeviceOfTheDefaultFilterHasEveryObjectButTheFirstMarkedGone) {
  Device& device = *data.InsertDevicesSilent(nullptr, false, -1, 1);
  data.InsertDeviceObjectsSilent(&device, nullptr, -1, 2);
  // Unlike an unresolved filter, the default one counts as an IED without signals, so the added
  // objects are marked gone.
  form.SyncDeviceObjects(0);
  EXPECT_EQ(Objects(0), (std::vector<std::string>{" 3", " 3"}));
  // The first object stands for the device itself and is left out of the matching.
  EXPECT_EQ(device.Objects.Get(0)->GetMark(), 0);
}

}  // namespace
}  // namespace setup
