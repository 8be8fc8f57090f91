// The subtype and protocol sub-version dialogs, headless: which page opens
// per type and protocol, what OK stores, the "LED" lock, Escape, the
// number pages' range, and the sub-version groups.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "../front_end_fixture.h"
#include "setup/front_end/qt/subtype_forms.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"

namespace setup {
namespace {

// Builds a small setup for each test and drives the subtype and sub-version dialogs on it by code.
// Configure opens a product and empties its devices and ports, and Object then adds a device with
// the object under test, so Configure has to run first. The subtype tests pass that object through
// Prepare of a model, then either check the model itself or load it into a form, click, and read
// the value back from the object. The sub-version tests hand the form the object's device instead.
// data_ is borrowed from the opened program, and app_ serves a whole suite.
class SubTypeFormsTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and outlast this function.
    static int argc = 1;
    static char name[] = "subtype_forms_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // Only one QApplication may exist at a time, and OpeningTest, a suite of its own, makes another
  // one in the same app_; this one has to be gone by then.
  static void TearDownTestSuite() { app_.reset(); }

  void Configure(std::string_view product = "QB4") {
    data_ = Open(product).SetupData.get();
    data_->ClearDevicesSilent();
    data_->ClearPorts();
  }
  // Object 1 of a new device on a new port of the protocol (or on the
  // internal port).
  Objekt& Object(uint8_t type, int protocol) {
    int port = InternalPortNr;
    if (protocol >= 0) {
      // The port index is taken as the count minus one, which holds only while position -1 appends
      // the new port at the end.
      data_->InsertPortsSilent(nullptr, -1, 1)->SetProtocol(static_cast<uint8_t>(protocol));
      port = data_->PortCount() - 1;
    }
    Device& d = *data_->InsertDevicesSilent(nullptr, false, -1, 1);
    // Prepare receives just the object, so the protocol is found through its device's port number;
    // with a wrong number here a test would run against another protocol.
    d.PortNr = static_cast<uint8_t>(port);
    Objekt& o = *data_->InsertDeviceObjectsSilent(&d, nullptr, -1, 1);
    o.SetObjType(type);
    return o;
  }

  static std::unique_ptr<QApplication> app_;
  TGWSetupData* data_ = nullptr;
};
std::unique_ptr<QApplication> SubTypeFormsTest::app_;

struct OpenCase {
  const char* name;
  uint8_t type;
  int protocol;  // -1 the internal port
  bool up;
  int page;  // -1 nothing opens, else the page index
};

class OpeningTest : public SubTypeFormsTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpeningTest, PageByTypeAndProtocol) {
  const OpenCase& c = GetParam();
  Configure();
  Objekt& o = Object(c.type, c.protocol);
  // Page counts only when Prepare returned true. A refusal is folded into -1, so one expected
  // number covers both whether a page opens and which one.
  if (c.up) {
    TSubTypeUpModel m;
    const bool opens = m.Prepare(o, 1, 1);
    EXPECT_EQ(opens ? static_cast<int>(m.Page) : -1, c.page);
  } else {
    TSubTypeDownModel m;
    const bool opens = m.Prepare(o, 1, 1);
    EXPECT_EQ(opens ? static_cast<int>(m.Page) : -1, c.page);
  }
}

// Type alone does not decide: a counter going down opens page 0 on the Modbus master and nothing
// on the IEC master. DownSarvoDo, page 0, is the same combination that NumberPagesTakeOneByte
// types numbers into.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningTest,
    testing::Values(OpenCase{"UpIecOutput", ObjTypeDO, ProtocolIecMaster, true, -1},
                    OpenCase{"UpModbusOutput", ObjTypeAO, ProtocolModbusMaster, true, 0},
                    OpenCase{"UpDi", ObjTypeDI, ProtocolIecMaster, true, 1},
                    OpenCase{"UpCounter", ObjTypeCN, ProtocolIecMaster, true, -1},
                    OpenCase{"DownIecDo", ObjTypeDO, ProtocolIecMaster, false, 1},
                    OpenCase{"DownSarvoDo", ObjTypeDO, 7, false, 0},
                    OpenCase{"DownSpaAnything", ObjTypeDO, ProtocolSpaBusMaster, false, -1},
                    OpenCase{"DownIecDi", ObjTypeDI, ProtocolIecMaster, false, -1},
                    OpenCase{"DownModbusSlaveDi", ObjTypeDI, ProtocolModbusSlave, false, -1},
                    OpenCase{"DownModbusCounter", ObjTypeCN, ProtocolModbusMaster, false, 0},
                    OpenCase{"DownIecCounter", ObjTypeCN, ProtocolIecMaster, false, -1},
                    OpenCase{"DownSarvoDi", ObjTypeDI, 7, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubTypeFormsTest, LedLocksTheExecutionListAndStoresFourPlusItsBit) {
  Configure();
  Objekt& o = Object(ObjTypeDO, -1);
  o.SubTypeDown = 4;
  TSubTypeDownModel m;
  ASSERT_TRUE(m.Prepare(o, 1, 1));
  TobjectSybTypeDownForm form;
  form.Load(&m);
  EXPECT_EQ(form.FirstList()->currentText(), "LED");
  EXPECT_FALSE(form.SecondList()->isEnabled());
  // Another entry in the first list frees the second list again, so the lock follows the current
  // choice and not the value that was loaded.
  form.FirstList()->setCurrentIndex(1);
  EXPECT_TRUE(form.SecondList()->isEnabled());
  // Back on the third entry, OK stores 4, the value the object started with; the second list was
  // not touched by the test.
  form.FirstList()->setCurrentIndex(2);
  form.OutputOk()->click();
  EXPECT_EQ(o.SubTypeDown, 4);
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(SubTypeFormsTest, DoubleWithSelectExecuteIsThree) {
  Configure();
  Objekt& o = Object(ObjTypeDO, ProtocolIecMaster);
  TSubTypeDownModel m;
  ASSERT_TRUE(m.Prepare(o, 1, 1));
  TobjectSybTypeDownForm form;
  form.Load(&m);
  EXPECT_EQ(form.FirstList()->count(), 2);  // no "LED" off the internal port
  form.FirstList()->setCurrentText("Double");
  // Both lists go into the one SubTypeDown value, so a single click on OK has to store them
  // together as 3.
  form.SecondList()->setCurrentText("Select Execute");
  form.OutputOk()->click();
  EXPECT_EQ(o.SubTypeDown, 3);
}

TEST_F(SubTypeFormsTest, EscapeStoresNothing) {
  Configure();
  Objekt& o = Object(ObjTypeDO, ProtocolIecMaster);
  o.SubTypeDown = 1;
  TSubTypeDownModel m;
  ASSERT_TRUE(m.Prepare(o, 1, 1));
  TobjectSybTypeDownForm form;
  form.Load(&m);
  form.show();
  form.SecondList()->setCurrentIndex(1);
  // QDialog turns Escape into reject(), which ends the dialog without a click on OK, so the 1 set
  // above has to survive.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_EQ(o.SubTypeDown, 1);
}

TEST_F(SubTypeFormsTest, FloatingPointWithLongTimeIs65) {
  Configure();
  Objekt& o = Object(ObjTypeAI, ProtocolIecMaster);
  TSubTypeUpModel m;
  ASSERT_TRUE(m.Prepare(o, 1, 1));
  TobjectSybTypeUpForm form;
  form.Load(&m);
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  EXPECT_EQ(form.TypeList()->count(), 3);
  // The type and the time are two lists on the page but one number in the object, 65 for this
  // pair.
  form.TypeList()->setCurrentText("Floating Point");
  form.TimeList()->setCurrentText("With Long Time");
  form.InputOk()->click();
  EXPECT_EQ(o.SubTypeUp, 65);
}

TEST_F(SubTypeFormsTest, NumberPagesTakeOneByte) {
  Configure();
  Objekt& o = Object(ObjTypeDO, 7);
  o.SubTypeDown = 9;
  TSubTypeDownModel m;
  ASSERT_TRUE(m.Prepare(o, 1, 1));
  // An entry out of range is refused, not cut to a byte: 300 would otherwise be stored as 300 -
  // 256 = 44. Text that is no number and empty text are refused too, and the 9 stays in place.
  EXPECT_FALSE(m.OkNumber("300"));
  EXPECT_FALSE(m.OkNumber("Input Number Here"));
  EXPECT_FALSE(m.OkNumber(""));
  EXPECT_EQ(o.SubTypeDown, 9);
  // 255 is the largest value a byte can hold, so the upper limit itself is still accepted.
  EXPECT_TRUE(m.OkNumber("255"));
  EXPECT_EQ(o.SubTypeDown, 255);
}

TEST_F(SubTypeFormsTest, SubVersionOfIntegraInvertedWithItsSubtype) {
  Configure();
  Objekt& o = Object(ObjTypeDI, ProtocolModbusMaster);
  Device& d = *DeviceOf(o);
  d.SubVer.SetModbusVariant(11);
  d.SubVer.ModbusOption = 2;
  TprotSubVer form;
  form.SetDevice(&d);
  using G = TProtSubVerModel::TGroup;
  // The form is not shown in this test, so isVisible() would be false for every group; isHidden()
  // still tells which groups were hidden on purpose.
  EXPECT_FALSE(form.Group(G::Modbus)->isHidden());
  EXPECT_TRUE(form.Group(G::Iec)->isHidden());
  EXPECT_TRUE(form.ModbusRadio(11)->isChecked());
  EXPECT_EQ(form.ModbusRadio(11)->text(), "Integra Inverted");
  EXPECT_TRUE(form.ModbusSubtype(2)->isChecked());
  // Variant and option both move away from the loaded 11 and 2, so a form that stored only one of
  // them would be caught.
  form.ModbusRadio(12)->setChecked(true);
  form.ModbusSubtype(1)->setChecked(true);
  form.Ok(G::Modbus)->click();
  EXPECT_EQ(d.SubVer.GetModbusVariant(), 12);
  EXPECT_EQ(d.SubVer.ModbusOption, 1);
}

TEST_F(SubTypeFormsTest, SubVersionOfIecAndSarvo) {
  Configure();
  Device& iec = *DeviceOf(Object(ObjTypeDI, ProtocolIecMaster));
  TprotSubVer form;
  form.SetDevice(&iec);
  // The radio accessors take the variant number, not a position: IecRadio(2) is stored as variant
  // 2.
  form.IecRadio(2)->setChecked(true);
  form.CounterInterrogation()->setChecked(true);
  form.Ok(TProtSubVerModel::TGroup::Iec)->click();
  EXPECT_EQ(iec.SubVer.GetIecVariant(), 2);
  EXPECT_TRUE(iec.SubVer.GetIecCI());

  // The protocol belongs to the port, so the second device gets a port of its own. The same form
  // is then given this device and has to switch to the other group.
  Device& sarvo = *DeviceOf(Object(ObjTypeDI, 7));
  form.SetDevice(&sarvo);
  EXPECT_FALSE(form.Group(TProtSubVerModel::TGroup::Sarvo)->isHidden());
  for (int v = 13; v <= 16; ++v) form.SarvoRadio(v)->setChecked(false);
  form.SarvoEM()->setChecked(true);
  form.Ok(TProtSubVerModel::TGroup::Sarvo)->click();
  EXPECT_EQ(sarvo.SubVer.GetSarvoVariant(), 13);  // none selected
  EXPECT_TRUE(sarvo.SubVer.GetSarvoEM());
}

}  // namespace
}  // namespace setup
