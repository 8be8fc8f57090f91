/*
 * Exercises how a file format runs a load or save: a before-callback, the supplied work, then an
 * after-callback, with the outcome returned as a bool. The callbacks come from an events record,
 * either shared or the format's own. Later tests bind the format to setup data and watch its port
 * and device lists around the work: QBK models list a modem while a save runs, and a load lifts a
 * modem port out again.
 */
#include "setup/model/file_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// A format whose work the test chooses and whose lists it samples in the
// middle of the operation.
class ProbeFormat : public TFileFormat {
 public:
  ProbeFormat() { Extension = "probe"; }
  using TFileFormat::RunLoad;
  using TFileFormat::RunSave;
};

class QbkSetup : public TGWSetupData {
 public:
  explicit QbkSetup(std::string_view product) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
  }
};

// The callbacks hold references to calls, so that vector must outlive their use. Progress tells
// the after-callbacks the outcome: still running means the work did not complete, and the failure
// text is logged. The returned vector is a copy made before a callback has run, so tests read the
// one they passed in.
std::vector<std::string> Record(TFileFormatEvents& events, std::vector<std::string>& calls) {
  events.SetOnBeforeLoad([&](TFileFormat& f) { calls.push_back("before load " + f.Extension); });
  events.SetOnBeforeSave([&](TFileFormat& f) { calls.push_back("before save " + f.Extension); });
  events.SetOnAfterLoad([&](TFileFormat& f) {
    calls.push_back(f.Progress.IsRunning() ? f.ReadingFailedText() : "after load " + f.Extension);
  });
  events.SetOnAfterSave([&](TFileFormat& f) {
    calls.push_back(f.Progress.IsRunning() ? f.WritingFailedText() : "after save " + f.Extension);
  });
  return calls;
}

TEST(FileFormat, StartsWithNoModelItsTagAndWorkFolder) {
  ProbeFormat f;
  EXPECT_EQ(f.ProductSettings.ModelType, 7);
  EXPECT_EQ(f.ProcessTag, "g" + std::to_string(getpid()));
  EXPECT_TRUE(f.WorkFolder.ends_with("RW/" + f.ProcessTag + "/"));
  EXPECT_EQ(f.SetupData, nullptr);
  EXPECT_EQ(TCSVFileFormat().Extension, "csv");
  EXPECT_EQ(TBINFileFormat().Extension, "bin");
  EXPECT_EQ(TTarXzFileFormat().Extension, "tar.xz");
}

TEST(FileFormat, CallbacksSurroundTheWorkAndSeeItsOutcome) {
  ProbeFormat f;
  std::vector<std::string> calls;
  TFileFormatEvents shared;
  Record(shared, calls);
  f.SetFileEvents(&shared);
  EXPECT_TRUE(f.RunLoad([&] {
    calls.push_back(f.Progress.IsRunning() ? "work running" : "work idle");
    return true;
  }));
  EXPECT_FALSE(f.RunSave([] { return false; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"before load probe", "work running", "after load probe",
                                              "before save probe", "probe writing failed."}));
}

// An exception escaping the work (or a callback) must neither skip the
// after-callback nor leave the format operation.
TEST(FileFormat, ExceptionIsFailureWithTheAfterCallbackRun) {
  ProbeFormat f;
  std::vector<std::string> calls;
  Record(*f.OwnFileEvents, calls);
  EXPECT_FALSE(f.RunLoad([]() -> bool { throw std::runtime_error("disk gone"); }));
  EXPECT_TRUE(f.Progress.IsRunning());
  // Replaces the recording callback, which is why "before save probe" is missing from the expected
  // list. The throw also has to keep the work from starting, which worked shows.
  f.OwnFileEvents->SetOnBeforeSave([](TFileFormat&) { throw std::runtime_error("window gone"); });
  bool worked = false;
  EXPECT_FALSE(f.RunSave([&] { return worked = true; }));
  EXPECT_FALSE(worked);
  EXPECT_EQ(calls, (std::vector<std::string>{"before load probe", "probe reading failed.", "probe writing failed."}));
}

TEST(FileFormat, NoRecordRestoresTheOwnEmptyOne) {
  ProbeFormat f;
  std::vector<std::string> calls;
  TFileFormatEvents shared;
  Record(shared, calls);
  f.SetFileEvents(&shared);
  f.SetFileEvents(nullptr);
  // Passing nullptr brings back the format's own record rather than a null pointer, so RunLoad
  // still has one to consult.
  EXPECT_EQ(f.FileEvents, f.OwnFileEvents.get());
  EXPECT_TRUE(f.RunLoad([] { return true; }));
  EXPECT_TRUE(calls.empty());
}

struct ListsSnapshot {
  std::vector<const Port*> ports;
  std::vector<const Device*> devices;
  bool operator==(const ListsSnapshot&) const = default;
};
// Collects object addresses in list order, so a list rebuilt from equal but new objects, or in
// another order, counts as changed.
ListsSnapshot Snapshot(const TGWSetupData& d) {
  ListsSnapshot s;
  for (int i = 0; i < d.PortCount(); ++i) s.ports.push_back(d.Ports.Get(i));
  for (int i = 0; i < d.DeviceCount(); ++i) s.devices.push_back(d.Devices.Get(i));
  return s;
}

struct SaveCase {
  const char* name;
  const char* product;
  bool work_completes;
};
class QbkPairAroundSave : public testing::TestWithParam<SaveCase> {};

TEST_P(QbkPairAroundSave, ListsHoldTheModemOnlyWhileSaving) {
  QbkSetup data(GetParam().product);
  data.InsertPortsSilent(nullptr, -1, 2);
  data.InsertDevicesSilent(nullptr, false, -1, 1);
  data.General->HasGprsModem = 1;
  data.General->GprsStatusAddr = 777;
  ProbeFormat f;
  data.BindFormat(f);
  const ListsSnapshot before = Snapshot(data);
  const bool qbk = data.GetModelType() == 5 || data.GetModelType() == 6;
  int ports_during = 0;
  EXPECT_EQ(f.RunSave([&] {
    ports_during = data.PortCount();
    if (qbk) {
      EXPECT_GE(data.Devices.IndexOf(data.GprsModem->ActiveDevice), 0);
      EXPECT_EQ(data.GprsModem->Objects().Get(0)->ObjAddrUp, 777);
    }
    return GetParam().work_completes;
  }), GetParam().work_completes);
  // Two ports were inserted; the modem brings a third and an added I/O module a fourth. Other
  // models stay at 2.
  EXPECT_EQ(ports_during, qbk ? 3 + (f.IoModuleAdded ? 1 : 0) : 2);
  // Holds for the failing row as well: restoring the lists must not depend on the result of the
  // work.
  EXPECT_EQ(Snapshot(data), before);
}
INSTANTIATE_TEST_SUITE_P(Table, QbkPairAroundSave,
                         testing::Values(SaveCase{"qbk_c", "QBK-C", true}, SaveCase{"qbk_c_failing", "QBK-C", false},
                                         SaveCase{"qbk_with_io", "QBK-1-E", true}, SaveCase{"qb4", "QB4", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QbkPairAroundSave, ModemAlreadyListedStays) {
  QbkSetup data("QBK-C");
  data.InsertPortsSilent(nullptr, -1, 1);
  data.General->HasGprsModem = 1;
  ASSERT_TRUE(data.AddGprsModem());
  const ListsSnapshot before = Snapshot(data);
  ProbeFormat f;
  data.BindFormat(f);
  EXPECT_TRUE(f.RunSave([] { return true; }));
  EXPECT_FALSE(f.GprsModemAdded);
  EXPECT_EQ(Snapshot(data), before);
}

TEST(QbkPairAroundLoad, ModemPortIsLiftedOutOnQbkOnly) {
  for (const char* product : {"QBK-C", "QB4"}) {
    QbkSetup data(product);
    ProbeFormat f;
    data.BindFormat(f);
    EXPECT_TRUE(f.RunLoad([&] {
      // The work stands in for a file reader. Port 1 with protocol 17 and the device with PortNr 1
      // belong together: on the QBK model 2 ports and 1 device become 1 and 0, and HasGprsModem
      // turns to 1, while QB4 keeps both lists.
      data.InsertPortsSilent(nullptr, -1, 2);
      data.GetPort(1)->SetProtocol(17);
      data.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = 1;
      return true;
    }));
    const bool qbk = data.GetModelType() == 5;
    EXPECT_EQ(data.PortCount(), qbk ? 1 : 2) << product;
    EXPECT_EQ(data.DeviceCount(), qbk ? 0 : 1) << product;
    EXPECT_EQ(data.General->HasGprsModem, qbk ? 1 : 0) << product;
  }
}

}  // namespace
}  // namespace setup
