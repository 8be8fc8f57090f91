// The object, formula and I/O tables against a real configuration of the
// configurator program: column layouts per model, grey cells per type and
// protocol, what each field accepts and stores, combo preselections, copy
// fill driven by keys on an offscreen view, duplicates in linked tables,
// the formula delay keys, the I/O tables' rows and the Lyv mode buttons.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "front_end_fixture.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/qt/grid_view.h"
#include "setup/front_end/qt/object_grids.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/scl/scl_registry.h"
#include "setup/model/setup_base_data.h"

namespace setup {
namespace {

using F = TGWObjectFields;

// Each test calls Configure first, which sets data_, then builds ports and devices through AddPort
// and AddDevice, fills a table from data_ and checks it by cell. data_ points into the program
// held by the base fixture, so AddPort, AddDevice and Changes have nothing to work on before
// Configure. The grid row of an object is its device's GridRow plus its index, and the tests ask
// for it only after Fill. Row 0 is the header, so the first object sits in row 1.
class ObjectTablesTest : public FrontEndTest {
 protected:
  // Qt allows one application object at a time, so it is made once per suite and not per test. The
  // argument count and vector are static because QApplication keeps references to them for as long
  // as it lives. Suites derived from this fixture run this again and share the same app_.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "object_tables_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // Resetting here destroys the application before the next derived suite creates its own, and
  // before static objects are torn down at exit.
  static void TearDownTestSuite() { app_.reset(); }
  // The key flags are globals, so a test that leaves one set would change what clicks and keys do
  // in the next test. The maker installed by Configure captures this fixture and must be replaced
  // before the fixture is gone.
  ~ObjectTablesTest() override {
    CtrlHeld = ShiftHeld = false;
    InstallMainFormMaker({});
  }

  // The product's configuration, emptied of ports and devices.
  TGWSetupData& Configure(std::string_view product) {
    // A test may call this more than once, so data_ is taken anew from the program each time.
    // References to ports or devices of an earlier call should not be used after it.
    TConfiguratorProgram& p = Open(product);
    // The lambda looks up program_ when it is called instead of holding p, so it follows a later
    // Configure.
    InstallMainFormMaker([this] { return program_.get(); });
    data_ = p.SetupData.get();
    data_->ClearDevicesSilent();
    data_->ClearPorts();
    data_->ClearFormulasSilent();
    return *data_;
  }
  // Position -1 with a null source adds one fresh port. The first port added has number 0, the
  // next 1, which is what AddDevice expects as its port argument. Mode 2 is the one that brings up
  // the forbid-calling column.
  Port& AddPort(uint8_t protocol, uint8_t mode = 0) {
    Port& port = *data_->InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.SetCommMode(mode);
    return port;
  }
  // A device on the port with objects of these types (object 0 included).
  Device& AddDevice(int port, std::vector<uint8_t> types) {
    // Types map one to one onto object indexes, and lower addresses are numbered from 1, so three
    // types give addresses 1, 2 and 3. They start out distinct, which the duplicate test relies
    // on.
    Device& device = *data_->InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>(port);
    // Three address bytes allow lower addresses up to 16777215 (2^24 - 1); the store and copy fill
    // tests check that edge.
    device.ObjAddrLen = 3;
    for (size_t i = 0; i < types.size(); ++i) {
      // If the inserted device already has an object, it becomes object 0 and is not added to.
      // Without this check types[1] could land on object 2 and the indexes used in the tests would
      // be off by one.
      Objekt& o = i == 0 && device.ObjectCount() > 0 ? *device.Objects.Get(0)
                                                     : *data_->InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
      o.SetObjType(types[i]);
      o.SetObjAddrDown(static_cast<int32_t>(i + 1));
    }
    return device;
  }
  // Tests compare two readings, because the count need not be zero after the configuration is set
  // up.
  int32_t Changes() const { return program_->ChangeCount; }
  std::vector<std::string> Captions(TDataToGridMainObj& b) {
    std::vector<std::string> out;
    for (int c = 0; c < b.ColCount(); ++c) out.push_back(b.CellText(0, c));
    return out;
  }
  // The grid row of a device's object in the objects table.
  static int Row(const Device& device, int object) { return device.GridRow + object; }

  static std::unique_ptr<QApplication> app_;
  TGWSetupData* data_ = nullptr;
};
std::unique_ptr<QApplication> ObjectTablesTest::app_;

// ------------------------------------------------------------ cell texts

TEST(CellTextTest, NumbersAsTyped) {
  // An empty cell reads as zero, while text that is not wholly a number gives no value at all, so
  // a caller can tell a cleared cell from a typing error.
  EXPECT_EQ(ParseCellInt(""), 0);
  EXPECT_EQ(ParseCellInt(" 12 "), 12);
  EXPECT_EQ(ParseCellInt("12a"), std::nullopt);
  // Beyond 32 bits the text is refused, not wrapped to some smaller number.
  EXPECT_EQ(ParseCellInt("99999999999"), std::nullopt);
  // A comma is taken as the decimal separator as well as a point.
  EXPECT_EQ(ParseCellFloat("2,5"), 2.5);
  EXPECT_EQ(ParseCellFloat("nan"), std::nullopt);
  EXPECT_EQ(ParseCellFloat("inf"), std::nullopt);
  // 1e40 would fit a double but is past the largest float, about 3.4e38, so it is refused like
  // infinity.
  EXPECT_EQ(ParseCellFloat("1e40"), std::nullopt);
  EXPECT_EQ(FormatCellFloat(0.125), "0.125");
  EXPECT_EQ(FormatCellFloat(2.0), "2");
  // A third is cut to six digits, while 2.0 loses its trailing zeros and point.
  EXPECT_EQ(FormatCellFloat(1.0 / 3), "0.333333");
}

// Only the digits at the end of the text count, and a carry may lengthen them, as from 9 to 10.
// The case with twenty nines is larger than a 64-bit integer can hold, so the step cannot go
// through one. Text without trailing digits, the empty text included, gets a 1 appended.
TEST(CellTextTest, IncrementTrailingNumberCarriesOnTheDigits) {
  EXPECT_EQ(IncrementTrailingNumber("Pump9"), "Pump10");
  EXPECT_EQ(IncrementTrailingNumber("Pump"), "Pump1");
  EXPECT_EQ(IncrementTrailingNumber("Valve 7"), "Valve 8");
  EXPECT_EQ(IncrementTrailingNumber("A99999999999999999999"), "A100000000000000000000");
  EXPECT_EQ(IncrementTrailingNumber(""), "1");
}

// ------------------------------------------------------------ layouts

TEST_F(ObjectTablesTest, LayoutsPerModelAndForbidCallingOnlyWithACalloutPort) {
  // One table object is filled from two configurations in turn, so this also checks that Fill lays
  // the columns out again for the new model: 11 for the first and 25 for the second.
  Configure("QBK");  // model 6
  AddPort(ProtocolIecMaster);
  AddDevice(0, {ObjTypeDI, ObjTypeDI});
  TDataToGridObjects objects;
  // Without grouping there are no node rows, even for a device with two objects.
  objects.GroupByDevice = false;
  objects.Fill(*data_, nullptr);
  EXPECT_EQ(objects.ColCount(), 11);
  EXPECT_FALSE(objects.IsNodeRow(1));

  Configure("QB2/Lyv");  // model 0
  AddPort(ProtocolIecMaster);
  AddDevice(0, {ObjTypeDI, ObjTypeAI});
  objects.GroupByDevice = true;
  objects.Fill(*data_, nullptr);
  // FieldColumn answers -1 for a field that has no column in the current layout. Column 0 is a
  // real column, so callers must test for a negative value and not for zero.
  EXPECT_EQ(objects.FieldColumn(F::gw_ofForbidCalling), -1);
  EXPECT_EQ(objects.ColCount(), 25);
  EXPECT_EQ(objects.CellText(0, objects.FieldColumn(F::gw_ofDB1Fs)), "DB1, %Fs");
  EXPECT_TRUE(objects.IsNodeRow(1));
  // No device uses this second port; its mode alone makes the column appear, and only once the
  // table is filled again.
  AddPort(ProtocolIecMaster, 2);  // "Modem Callout"
  objects.Fill(*data_, nullptr);
  EXPECT_GT(objects.FieldColumn(F::gw_ofForbidCalling), 0);

  TDataToGridFormulas formulas;
  // The formula table takes the same column from the same port, although no formula exists here.
  formulas.Fill(*data_, nullptr);
  EXPECT_EQ(formulas.CellText(0, 0), "No.");
  EXPECT_GT(formulas.FieldColumn(F::gw_ofForbidCalling), 0);
}

// The tester listens to the model's signals and aborts the run when they do not match its rows and
// columns. It is attached before the first Fill so that filling, inserting and removing columns,
// editing and refilling are all watched.
TEST_F(ObjectTablesTest, ColumnsAreInsertedAndRemovedUnderTheModelTester) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  // The node is opened up front; closed, the device would show one row instead of three.
  AddDevice(0, {ObjTypeDI, ObjTypeAI, ObjTypeDO}).Expanded = 1;
  TDataToGridObjects objects;
  TGridView view;
  view.SetBinding(&objects);
  QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  objects.Fill(*data_, nullptr);
  // The model leaves out the header, so its row count is that of the objects alone.
  EXPECT_EQ(view.model()->rowCount(), 3);
  // The second argument names the column after which the new one goes, here directly right of the
  // comment.
  objects.InsertColumn(F::gw_ofUniqueName, F::gw_ofComment);
  EXPECT_EQ(objects.FieldColumn(F::gw_ofUniqueName), objects.FieldColumn(F::gw_ofComment) + 1);
  objects.RemoveColumn(F::gw_ofUniqueName);
  EXPECT_EQ(objects.FieldColumn(F::gw_ofUniqueName), -1);
  // Model row 1 is the second object, since the model counts from 0 below the header.
  const QModelIndex comment = view.model()->index(1, objects.FieldColumn(F::gw_ofComment));
  EXPECT_TRUE(view.model()->setData(comment, "Breaker", Qt::EditRole));
  EXPECT_EQ(comment.data().toString(), "Breaker");
  // A device with one object adds exactly one row, whether or not its node is open: 3 + 1 = 4.
  AddDevice(0, {ObjTypeDI});
  objects.Fill(*data_, nullptr);
  EXPECT_EQ(view.model()->rowCount(), 4);
}

// A closed device node keeps its rows out of the model: the view never
// hides a row, and opening or closing one node inserts or removes just
// its rows.
TEST_F(ObjectTablesTest, ClosedNodesKeepTheirRowsOutOfTheModel) {
  // Devices with 4, 1 and 3 objects cover a node that folds, one with nothing to fold and one
  // below both, whose rows shift when the first opens or closes.
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& a = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeDI, ObjTypeDI});
  Device& b = AddDevice(0, {ObjTypeDI});
  Device& c = AddDevice(0, {ObjTypeDI, ObjTypeAI, ObjTypeAI});
  TDataToGridObjects objects;
  TGridView view;
  view.SetBinding(&objects);
  QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  objects.Fill(*data_, nullptr);
  QAbstractItemModel& model = *view.model();
  const int devnr = objects.FieldColumn(F::gw_ofDevnr);
  const int objnr = objects.FieldColumn(F::gw_ofObjnr);
  // Lists what the model offers, row by row, as device number and object number, so "3/2" is the
  // second object of the third device. It reads through the model because closed rows must be
  // missing there and not just hidden in the view.
  const auto shown = [&] {
    std::vector<std::string> rows;
    for (int r = 0; r < model.rowCount(); ++r)
      rows.push_back(model.index(r, devnr).data().toString().toStdString() + "/" +
                     model.index(r, objnr).data().toString().toStdString());
    return rows;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"1/1", "2/1", "3/1"}));
  for (int r = 0; r < model.rowCount(); ++r) EXPECT_FALSE(view.isRowHidden(r));

  // The arguments of both signals are the parent, the first row and the last row.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  objects.ToggleNode(Row(a, 0));
  // Opening the first node must give a single insertion of rows 1 to 3, the three objects below
  // the node row at 0. A model reset or one signal per row would fail here.
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 1);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  EXPECT_EQ(shown(), (std::vector<std::string>{"1/1", "1/2", "1/3", "1/4", "2/1", "3/1"}));
  // Four rows of the first device and one of the second come before it, so model row 5 is the
  // third device's node row.
  EXPECT_EQ(GridRowOf(model.index(5, 0)), Row(c, 0));
  objects.ToggleNode(Row(c, 0));
  // With both nodes open this cell is in model row 7 (4 + 1 + 2). Closing the first node takes
  // three rows away above it, so the current cell must end up in model row 4 and still be the same
  // object.
  view.setCurrentIndex(GridIndexOf(&model, Row(c, 2), objnr));
  objects.ToggleNode(Row(a, 0));
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(shown(), (std::vector<std::string>{"1/1", "2/1", "3/1", "3/2", "3/3"}));
  EXPECT_EQ(GridRowOf(view.currentIndex()), Row(c, 2));  // moved with its row

  // "Collapse All" lays the rows out once; the current cell goes to its
  // node's row. A refill keeps what the devices remember.
  objects.SetAllNodes(false);
  EXPECT_EQ(shown(), (std::vector<std::string>{"1/1", "2/1", "3/1"}));
  EXPECT_EQ(GridRowOf(view.currentIndex()), Row(c, 0));
  objects.SetAllNodes(true);
  // All open, the rows are 4 + 1 + 3.
  EXPECT_EQ(model.rowCount(), 8);
  // Expanded is changed behind the table's back, so the next Fill has to read it from the devices.
  // The third device was not touched and stays open.
  b.Expanded = 0;
  a.Expanded = 0;
  objects.Fill(*data_, nullptr);
  EXPECT_EQ(shown(), (std::vector<std::string>{"1/1", "2/1", "3/1", "3/2", "3/3"}));
  // A node row is one that can fold, open or closed, so the first device's row still counts while
  // closed.
  EXPECT_TRUE(objects.IsNodeRow(Row(a, 0)));
  EXPECT_FALSE(objects.IsNodeRow(Row(b, 0)));  // one object: nothing folds
}

// ------------------------------------------------------------ grey cells

struct GreyCase {
  // One cell to look at: the protocol and variant of its device, the type of its object, the
  // field, and whether the cell must be grey. The name becomes the test's name and so must be
  // unique and made of letters, digits and underscores.
  const char* name;
  uint8_t protocol;
  int iec_variant;
  uint8_t type;
  F field;
  bool grey;
};

class GreyCellsTest : public ObjectTablesTest, public testing::WithParamInterface<GreyCase> {};

TEST_P(GreyCellsTest, FollowTypeAndProtocol) {
  const GreyCase& c = GetParam();
  Configure("QB4");
  AddPort(c.protocol, 2);
  // The type under test goes into object 1, because object 0 has grey cells of its own, such as
  // its type.
  Device& d = AddDevice(0, {ObjTypeDI, c.type});
  d.SubVer.SetIecVariant(c.iec_variant);
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  // The layout may lack these two fields. They are inserted so that each case finds its column;
  // the assertion below stops a case whose field has none.
  for (F f : {F::gw_ofAnalogGroup, F::gw_ofDB2Fs}) objects.InsertColumn(f, F::gw_ofNoFlags);
  const int col = objects.FieldColumn(c.field);
  ASSERT_GE(col, 0);
  // Grey and editable are checked as exact opposites: a grey cell must refuse an editor, and a
  // cell that is not grey must allow one.
  EXPECT_EQ(objects.IsCellDisabled(col, Row(d, 1)), c.grey);
  EXPECT_EQ(objects.CanEditCell(Row(d, 1), col), !c.grey);
}

// Most cases come in pairs that differ in one thing, so that a wrong rule shows up on one side.
// The function code of a DI is grey with variant 0 and open with variant 2; with variant 2 the
// index is grey for a DI and open for an AI; the channel number is open on the SPA bus and grey on
// the IEC master.
INSTANTIATE_TEST_SUITE_P(
    Cases, GreyCellsTest,
    testing::Values(GreyCase{"DoGreysDb1", ProtocolIecMaster, 0, ObjTypeDO, F::gw_ofDB1Fs, true},
                    GreyCase{"DoGreysRaw", ProtocolIecMaster, 0, ObjTypeDO, F::gw_ofRawMin, true},
                    GreyCase{"DoGreysCrit", ProtocolIecMaster, 0, ObjTypeDO, F::gw_ofCritMinFsOnEvNr, true},
                    GreyCase{"AiHasDb1", ProtocolIecMaster, 0, ObjTypeAI, F::gw_ofDB1Fs, false},
                    GreyCase{"IecFnCodeGrey", ProtocolIecMaster, 0, ObjTypeDI, F::gw_ofFnCode, true},
                    GreyCase{"Iec103FnCode", ProtocolIecMaster, 2, ObjTypeDI, F::gw_ofFnCode, false},
                    GreyCase{"Iec103InfoNr", ProtocolIecMaster, 2, ObjTypeDI, F::gw_ofInfonr, false},
                    GreyCase{"Iec103IndexDi", ProtocolIecMaster, 2, ObjTypeDI, F::gw_ofIndex, true},
                    GreyCase{"Iec103IndexAi", ProtocolIecMaster, 2, ObjTypeAI, F::gw_ofIndex, false},
                    GreyCase{"Iec103LowerAddress", ProtocolIecMaster, 2, ObjTypeDI, F::gw_ofObjAddrDown, true},
                    GreyCase{"SpaDiEventNr", ProtocolSpaBusMaster, 0, ObjTypeDI, F::gw_ofCritMinFsOnEvNr, false},
                    GreyCase{"SpaAiEventNr", ProtocolSpaBusMaster, 0, ObjTypeAI, F::gw_ofCritMaxFsOffEvNr, true},
                    GreyCase{"SpaChNr", ProtocolSpaBusMaster, 0, ObjTypeDI, F::gw_ofChNr, false},
                    GreyCase{"IecChNr", ProtocolIecMaster, 0, ObjTypeDI, F::gw_ofChNr, true},
                    GreyCase{"MeterLowerAddress", 9, 0, ObjTypeDI, F::gw_ofObjAddrDown, true},
                    GreyCase{"Iec61850Reference", Protocol61850Master, 0, ObjTypeDI, F::gw_of61850, false},
                    GreyCase{"Iec61850Index", Protocol61850Master, 0, ObjTypeDI, F::gw_ofIndex, false},
                    GreyCase{"IecReferenceGrey", ProtocolIecMaster, 0, ObjTypeDI, F::gw_of61850, true},
                    GreyCase{"CounterNoInvert", ProtocolIecMaster, 0, ObjTypeCN, F::gw_ofInvert, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectTablesTest, StatusObjectAndTemperatureSensor) {
  Configure("QBK-C");  // model 5
  AddPort(ProtocolIecMaster);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDI});
  Device& internal = AddDevice(InternalPortNr, {ObjTypeDI, ObjTypeAI});
  // The down subtype has to be set before Fill. On the internal port this AI then has a grey lower
  // address while its 61850 reference stays open.
  internal.Objects.Get(1)->SubTypeDown = 3;
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  const int type = objects.FieldColumn(F::gw_ofType);
  const int invert = objects.FieldColumn(F::gw_ofInvert);
  // Grey is decided per cell and not per row: object 0 has a locked type but can still be
  // inverted.
  EXPECT_TRUE(objects.IsCellDisabled(type, Row(d, 0)));
  EXPECT_EQ(objects.CellColors(Row(d, 0), type).Text, clNone);  // readable on grey
  EXPECT_FALSE(objects.IsCellDisabled(invert, Row(d, 0)));
  EXPECT_TRUE(objects.IsCellDisabled(objects.FieldColumn(F::gw_ofObjAddrDown), Row(internal, 1)));
  EXPECT_FALSE(objects.IsCellDisabled(objects.FieldColumn(F::gw_of61850), Row(internal, 1)));
}

// ------------------------------------------------------------ stores

struct StoreCase {
  // For a refused text the cell must keep what it showed before, so shown is read only when valid
  // is true and is left empty otherwise.
  const char* name;
  F field;
  uint8_t type;
  uint8_t protocol;
  const char* text;
  bool valid;
  const char* shown;  // the cell afterwards
};

class StoreTest : public ObjectTablesTest, public testing::WithParamInterface<StoreCase> {};

// An accepted text must change the cell and count as one change; a refused one must leave both the
// cell and the change counter alone.
TEST_P(StoreTest, AcceptsAndRefusesAsTheFieldSays) {
  const StoreCase& c = GetParam();
  Configure("QB2/Lyv");  // generation 5
  AddPort(c.protocol, 2);
  Device& d = AddDevice(0, {ObjTypeDI, c.type});
  Objekt& o = *d.Objects.Get(1);
  // The starting values differ from zero and from the texts typed, so a refused text that was
  // stored as 0 or cleared the cell would be noticed.
  o.FnCode = 7;
  o.Index = 4;
  o.Comment = "old";
  o.UniqueName = "LD0/GGIO1.Ind1";
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  // These fields are inserted so that each case has a column to write to, whatever the layout of
  // this model holds.
  for (F f : {F::gw_ofFnCode, F::gw_ofIndex, F::gw_of61850, F::gw_ofInfonr}) objects.InsertColumn(f, F::gw_ofNoFlags);
  const int col = objects.FieldColumn(c.field);
  ASSERT_GE(col, 0);
  const std::string before = objects.CellText(Row(d, 1), col);
  const int32_t changes = Changes();
  // CellValidate takes the text by reference and may rewrite it, so it gets a copy of its own.
  std::string text = c.text;
  EXPECT_EQ(objects.CellValidate(Row(d, 1), col, text), c.valid);
  EXPECT_EQ(objects.CellText(Row(d, 1), col), c.valid ? std::string(c.shown) : before);
  EXPECT_EQ(Changes() - changes, c.valid ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTest,
    testing::Values(
        StoreCase{"FnCode255", F::gw_ofFnCode, ObjTypeDI, 1, "255", true, "255"},
        StoreCase{"FnCode300", F::gw_ofFnCode, ObjTypeDI, 1, "300", false, ""},
        StoreCase{"FnCodeTypo", F::gw_ofFnCode, ObjTypeDI, 1, "2x5", false, ""},
        StoreCase{"FnCodeBeyond32Bits", F::gw_ofFnCode, ObjTypeDI, 1, "4294967296", false, ""},
        StoreCase{"FnCodeEmptyIsZero", F::gw_ofFnCode, ObjTypeDI, 1, "", true, "0"},
        StoreCase{"Index255", F::gw_ofIndex, ObjTypeDI, 1, "255", true, "255"},
        StoreCase{"Index256", F::gw_ofIndex, ObjTypeDI, 1, "256", false, ""},
        StoreCase{"Index0", F::gw_ofIndex, ObjTypeDI, 1, "0", false, ""},
        StoreCase{"LowerAddress", F::gw_ofObjAddrDown, ObjTypeDI, 1, "16777215", true, "16777215"},
        StoreCase{"LowerAddressTooBig", F::gw_ofObjAddrDown, ObjTypeDI, 1, "16777216", false, ""},
        StoreCase{"Db1Rounded", F::gw_ofDB1Fs, ObjTypeAI, 1, "0.125", true, "0.12"},
        StoreCase{"Db1Over100", F::gw_ofDB1Fs, ObjTypeAI, 1, "100.5", false, ""},
        StoreCase{"Db2Cut", F::gw_ofDB2Fs, ObjTypeAI, 1, "10.7", true, "10.5"},
        StoreCase{"RawMinFloat", F::gw_ofRawMin, ObjTypeAI, 1, "-1.5", true, "-1.5"},
        StoreCase{"RawMinNan", F::gw_ofRawMin, ObjTypeAI, 1, "nan", false, ""},
        StoreCase{"RawMinInf", F::gw_ofRawMin, ObjTypeAI, 1, "inf", false, ""},
        StoreCase{"RawMaxBeyondFloat", F::gw_ofRawMax, ObjTypeAI, 1, "1e40", false, ""},
        StoreCase{"CritHalfUnits", F::gw_ofCritMinFsOnEvNr, ObjTypeAI, 1, "50.7", true, "50.5"},
        StoreCase{"SpaEventNumber", F::gw_ofCritMinFsOnEvNr, ObjTypeDI, ProtocolSpaBusMaster, "200", true, "200"},
        StoreCase{"SpaEventNumberTooBig", F::gw_ofCritMaxFsOffEvNr, ObjTypeDI, ProtocolSpaBusMaster, "256", false, ""},
        StoreCase{"ChNrClamped", F::gw_ofChNr, ObjTypeDI, ProtocolSpaBusMaster, "300", true, "255"},
        StoreCase{"ForbiddenPortsBits", F::gw_ofForbPorts, ObjTypeDI, 1, "0000000101", true, "0000000101"},
        StoreCase{"ForbiddenPortsNotBits", F::gw_ofForbPorts, ObjTypeDI, 1, "1,3", false, ""},
        StoreCase{"CommentOneLine", F::gw_ofComment, ObjTypeDI, 1, "a\tb\nc", true, "a b c"},
        StoreCase{"CommentTooLong", F::gw_ofComment, ObjTypeDI, 1,
                  "12345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901",
                  false, ""},
        StoreCase{"NoXmlPlaceholder", F::gw_of61850, ObjTypeDI, Protocol61850Master, "No XML loaded!!", false, ""},
        StoreCase{"Reference", F::gw_of61850, ObjTypeDI, Protocol61850Master, "LD0/GGIO1.Ind2", true,
                  "LD0/GGIO1.Ind2"}),
    [](const auto& info) { return std::string(info.param.name); });

// This model takes forbidden ports as a list of numbers, where the one in the store cases wants a
// string of bits and refuses "1,3".
TEST_F(ObjectTablesTest, GenerationSixForbiddenPortsAreNormalised) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDI});
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  const int col = objects.FieldColumn(F::gw_ofForbPorts);
  // The text is handed back sorted, so the editor can show the same form that the cell stores.
  std::string text = "3,1,2";
  EXPECT_TRUE(objects.CellValidate(Row(d, 1), col, text));
  EXPECT_EQ(text, "1,2,3");
  EXPECT_EQ(objects.CellText(Row(d, 1), col), "1,2,3");
  // While typing nothing is stored; the commit stores the set.
  const int32_t changes = Changes();
  // A half-typed list such as "4," must not reach the object, and neither must a complete "all"
  // before it is committed.
  objects.EditChange(Row(d, 1), col, "4,");
  objects.EditChange(Row(d, 1), col, "all");
  EXPECT_EQ(Changes(), changes);
  EXPECT_EQ(objects.CellText(Row(d, 1), col), "1,2,3");
  text = "all";
  EXPECT_TRUE(objects.CellValidate(Row(d, 1), col, text));
  EXPECT_EQ(objects.CellText(Row(d, 1), col), "All");
}

TEST_F(ObjectTablesTest, PulseCountIsCheckedOnLeavingTheCell) {
  Configure("QB2/Lyv");
  TDataToGridLyvObjects outputs(3);
  outputs.Fill(*data_);
  // The pulse count is inserted beside the pulse length so that the test has a column to check.
  outputs.InsertColumn(F::gw_ortaPulseCount, F::gw_ortaPulseLen);
  const int col = outputs.FieldColumn(F::gw_ortaPulseCount);
  // The count has to fit 16 bits: 70000 is refused and 65535, the largest such number, is stored.
  std::string text = "70000";
  EXPECT_FALSE(outputs.CellValidate(1, col, text));
  text = "65535";
  EXPECT_TRUE(outputs.CellValidate(1, col, text));
  EXPECT_EQ(outputs.CellText(1, col), "65535");
}

// ------------------------------------------------------------ combos

TEST_F(ObjectTablesTest, CombosPreselectAndStore) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  AddPort(ProtocolSpaBusMaster);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDO, ObjTypeAI});
  Device& spa = AddDevice(1, {ObjTypeDI, ObjTypeDI});
  // On this protocol the down subtype is the character code of a letter, and the combo has to find
  // the item from it.
  spa.Objects.Get(1)->SubTypeDown = 'V';
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  const int type = objects.FieldColumn(F::gw_ofType);
  // The item is preselected from the object's type; opening the list on a wrong item would let a
  // plain commit change the type.
  TEditorProps props = objects.EditorProps(Row(d, 1), type);
  EXPECT_EQ(props.Kind, TEditorType::edComboList);
  ASSERT_EQ(props.ItemIndex, 3);
  EXPECT_EQ(props.Items[3], "DO");

  const int down = objects.FieldColumn(F::gw_ofSubTypeDown);
  props = objects.EditorProps(Row(spa, 1), down);
  ASSERT_EQ(props.Items.size(), 11u);
  EXPECT_EQ(props.Items[static_cast<size_t>(props.ItemIndex)], "V");
  // The letter itself is stored, not the item's position 2.
  objects.ComboSelected(Row(spa, 1), down, "S", 2);
  EXPECT_EQ(spa.Objects.Get(1)->SubTypeDown, 'S');
  objects.ComboSelected(Row(spa, 1), down, "", 0);  // no letter: nothing stored
  EXPECT_EQ(spa.Objects.Get(1)->SubTypeDown, 'S');

  // A type change resets the down subtype.
  d.Objects.Get(1)->SubTypeDown = 3;
  objects.ComboSelected(Row(d, 1), type, "AO", 4);
  EXPECT_EQ(d.Objects.Get(1)->ObjType, ObjTypeAO);
  EXPECT_EQ(d.Objects.Get(1)->SubTypeDown, 0);
  // A list closed without a choice stores nothing.
  const int up = objects.FieldColumn(F::gw_ofSubTypeUp);
  // A value other than zero, so that a store caused by the index -1 would be seen.
  d.Objects.Get(2)->SubTypeUp = 0x41;
  const int32_t changes = Changes();
  objects.ComboSelected(Row(d, 2), up, "", -1);
  EXPECT_EQ(d.Objects.Get(2)->SubTypeUp, 0x41);
  EXPECT_EQ(Changes(), changes);
}

TEST_F(ObjectTablesTest, QbkOutputSubtypeCombo) {
  Configure("QBK");
  // The next line uses output 0 without a check, so the test must stop here if the module has
  // none.
  ASSERT_GT(data_->IoModule->OutputCount, 0);
  data_->IoModule->GetOutput(0)->SubTypeDown = 3;
  TDataToGridQBKIO outputs(1);
  outputs.Fill(*data_);
  EXPECT_EQ(outputs.RowCount(), data_->IoModule->OutputCount + 1);
  const int col = outputs.FieldColumn(F::gw_ofSubTypeDown);
  TEditorProps props = outputs.EditorProps(1, col);
  // The stored number is not the position in the list: 3 is item 1 and 1 is item 0. Both
  // directions are checked, preselecting from 3 and storing 1 from the choice of item 0.
  ASSERT_EQ(props.ItemIndex, 1);
  EXPECT_EQ(props.Items[1], "DB S.Ex");
  outputs.ComboSelected(1, col, "DB D.Ex", 0);
  EXPECT_EQ(data_->IoModule->GetOutput(0)->SubTypeDown, 1);
  EXPECT_EQ(outputs.CellText(0, 0), "Nr");
}

// ------------------------------------------------------------ copy fill

class CopyFillTest : public ObjectTablesTest {
 protected:
  // Opens every node before the view is bound, so that no row is folded and model rows and grid
  // rows differ only by the header. Select depends on this. The events are processed so that the
  // view is laid out before the first key arrives.
  void Show() {
    objects_.Fill(*data_, nullptr);
    objects_.SetAllNodes(true);
    view_.SetBinding(&objects_);
    view_.resize(900, 500);
    view_.show();
    QApplication::processEvents();
  }
  // Takes a grid row, which counts the header, and subtracts one to get the model row. This holds
  // only while all nodes are open.
  void Select(int row, F field) {
    view_.setCurrentIndex(view_.model()->index(row - 1, objects_.FieldColumn(field)));
  }
  // Declared before the view so that it outlives it: members are destroyed in reverse order, and
  // the view is bound to this table.
  TDataToGridObjects objects_;
  TGridView view_;
};

// Each Ctrl+Down moves one row down and stores the number of the row above plus one. From 100 the
// four keys give 101 and 102 in the first device and 103 and 104 in the second, so the series does
// not start again at a device.
TEST_F(CopyFillTest, CtrlDownContinuesUpperAddressesAcrossDevices) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& a = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeDI});
  Device& b = AddDevice(0, {ObjTypeDI, ObjTypeDI});
  a.Objects.Get(0)->SetObjAddrUp(100);
  Show();
  Select(Row(a, 0), F::gw_ofObjAddrUp);
  for (int i = 0; i < 4; ++i) QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(a.Objects.Get(2)->ObjAddrUp, 102);
  EXPECT_EQ(b.Objects.Get(0)->ObjAddrUp, 103);
  EXPECT_EQ(b.Objects.Get(1)->ObjAddrUp, 104);
}

TEST_F(CopyFillTest, CommentNumberGrowsAndPastTheLimitNothingIsStored) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& a = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeDI, ObjTypeDI});
  a.Objects.Get(1)->Comment = "Pump9";
  // 99 letters and a 9 make exactly 100 characters; the step to 10 would make it 101.
  a.Objects.Get(2)->Comment = std::string(99, 'x') + "9";
  a.Objects.Get(3)->Comment = "kept";
  a.Objects.Get(3)->SetObjAddrDown(7);
  a.Objects.Get(2)->SetObjAddrDown(16777215);
  Show();
  Select(Row(a, 1), F::gw_ofComment);
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(a.Objects.Get(2)->Comment, "Pump10");
  // The copy just above replaced this comment with "Pump10", so the long one is put back as the
  // source for the next key.
  a.Objects.Get(2)->Comment = std::string(99, 'x') + "9";
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(a.Objects.Get(3)->Comment, "kept");  // 101 characters do not fit
  // The source holds the largest three-byte address, so its successor must be dropped and the 7
  // below it kept, neither clamped nor wrapped to 0.
  Select(Row(a, 2), F::gw_ofObjAddrDown);
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(a.Objects.Get(3)->ObjAddrDown, 7);  // 16777216 does not fit
}

TEST_F(CopyFillTest, ShiftMarksTheSourceThenCtrlCopiesTheType) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& a = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeAO, ObjTypeDI, ObjTypeDI});
  Show();
  Select(Row(a, 1), F::gw_ofComment);
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ShiftModifier);  // onto the AO's comment
  QTest::keyClick(&view_, Qt::Key_Left);
  QTest::keyClick(&view_, Qt::Key_Down);
  // The fill source is in another column: the previous object is copied.
  const int type = objects_.FieldColumn(F::gw_ofType);
  // The cell is selected by code, not by a key, so the test leaves the row and comes back with
  // Shift held, which marks the AO's type as the source.
  Select(Row(a, 2), F::gw_ofType);
  QTest::keyClick(&view_, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ShiftModifier);  // the AO is the source now
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  // The second copy has to carry the AO on to the last object, which shows that the fill goes on
  // row after row.
  QTest::keyClick(&view_, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(a.Objects.Get(3)->ObjType, ObjTypeAO);
  EXPECT_EQ(a.Objects.Get(4)->ObjType, ObjTypeAO);
  EXPECT_EQ(view_.currentIndex().column(), type);
}

// Typing into a cell stores nothing until the cell is committed; a number
// outside the column's range is refused whole (the cell is marked and
// keeps its value), never stored as the digits that fit; Escape keeps the
// old value.
struct TypedCase {
  // One typing session: what is typed, the key that ends it, what the cell shows then and how many
  // changes are counted. A null Shown means that the cell is as before.
  const char* Name;
  F Field;
  uint8_t Type;
  uint8_t AddressLength;
  const char* Typed;
  Qt::Key Ends;
  const char* Shown;  // the cell afterwards; null: as before
  int Changes;
};

class TypedCellTest : public CopyFillTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedCellTest, IsStoredWholeOnCommitOnly) {
  const TypedCase& c = GetParam();
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& d = AddDevice(0, {ObjTypeDI, c.Type});
  // Set before Show fills the table, so the column's range already follows the shorter address.
  d.ObjAddrLen = c.AddressLength;
  Show();
  const int col = objects_.FieldColumn(c.Field);
  ASSERT_GE(col, 0);
  const std::string before = objects_.CellText(Row(d, 1), col);
  const int32_t changes = Changes();
  Select(Row(d, 1), c.Field);
  view_.edit(view_.currentIndex());
  QWidget* editor = view_.CellDelegate()->OpenEditor();
  ASSERT_NE(editor, nullptr);
  // The editor may be the line edit itself or a widget that contains one, as spin boxes and
  // editable combos do.
  QLineEdit* line = qobject_cast<QLineEdit*>(editor) ? qobject_cast<QLineEdit*>(editor) : editor->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // The typed text must replace the old value and not be added to it.
  line->selectAll();
  // The keys go in one at a time so that the cell can be checked after each. A prefix such as the
  // "47" of "4711" would be a valid number and must not be stored on the way.
  for (const char key : std::string_view(c.Typed)) {
    QTest::keyClicks(line, QString(key));
    EXPECT_EQ(objects_.CellText(Row(d, 1), col), before) << "typing stored " << line->text().toStdString();
  }
  QTest::keyClick(line, c.Ends);
  QApplication::processEvents();
  EXPECT_EQ(objects_.CellText(Row(d, 1), col), c.Shown ? std::string(c.Shown) : before);
  EXPECT_EQ(Changes() - changes, c.Changes);
  // Escape also leaves the count at zero, but it is no refusal: the cell must not be marked then.
  const bool refused = c.Ends != Qt::Key_Escape && c.Changes == 0;
  const QModelIndex cell = view_.model()->index(Row(d, 1) - 1, col);
  // Checked in both directions, so a stored or escaped value must leave the cell without the red
  // background.
  EXPECT_EQ(cell.data(Qt::BackgroundRole).value<QBrush>().color() == TGridBindingModel::Color(clLightRed), refused);
  if (refused) {
    EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains("the cell takes"));
  }
}

// 70000 would fit three address bytes but not two, where 65535 is the most, so that case shows
// that the range follows the device. "4711" is ended once with Return and once with Escape, which
// differ only in whether it is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedCellTest,
    testing::Values(TypedCase{"UpperAddressTooBig", F::gw_ofObjAddrUp, ObjTypeDI, 3, "99999999", Qt::Key_Return, nullptr, 0},
                    TypedCase{"UpperAddress", F::gw_ofObjAddrUp, ObjTypeDI, 3, "4711", Qt::Key_Return, "4711", 1},
                    TypedCase{"UpperAddressEscaped", F::gw_ofObjAddrUp, ObjTypeDI, 3, "4711", Qt::Key_Escape, nullptr, 0},
                    TypedCase{"DeadbandOver100", F::gw_ofDB1Fs, ObjTypeAI, 3, "150", Qt::Key_Return, nullptr, 0},
                    TypedCase{"Deadband", F::gw_ofDB1Fs, ObjTypeAI, 3, "55.5", Qt::Key_Return, "55.5", 1},
                    TypedCase{"LowerAddressPastTwoBytes", F::gw_ofObjAddrDown, ObjTypeDI, 2, "70000", Qt::Key_Return,
                              nullptr, 0},
                    TypedCase{"CommentEscaped", F::gw_ofComment, ObjTypeDI, 3, "Pump", Qt::Key_Escape, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CopyFillTest, StuckCtrlCopiesNothing) {
  Configure("QB4");
  AddPort(ProtocolIecMaster);
  Device& a = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeDI});
  a.Objects.Get(1)->Comment = "Pump9";
  a.Objects.Get(2)->Comment = "Other";
  Show();
  Select(Row(a, 1), F::gw_ofComment);
  // Ctrl went down in this window and came up in another one.
  program_->KeyDown(true, false);
  ASSERT_TRUE(CtrlHeld);
  QEvent deactivate(QEvent::WindowDeactivate);
  // sendEvent delivers the event before it returns, so the flag can be checked right away.
  QApplication::sendEvent(&view_, &deactivate);
  EXPECT_FALSE(CtrlHeld);
  program_->KeyDown(true, false);  // even a flag set again does not count
  // The key event carries no modifier while the flag says that Ctrl is held. The event must
  // decide; if the flag did, "Other" would turn into "Pump10".
  QTest::keyClick(&view_, Qt::Key_Down);
  EXPECT_EQ(a.Objects.Get(2)->Comment, "Other");
  EXPECT_TRUE(view_.model()->flags(view_.currentIndex()) & Qt::ItemIsEditable);
}

// ------------------------------------------------------------ duplicates

TEST_F(ObjectTablesTest, DuplicatesTurnYellowInLinkedTablesAndWhiteAgain) {
  Configure("QB2/Lyv");
  AddPort(ProtocolIecMaster);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDI, ObjTypeDI});
  TDataToGridObjects objects;
  TDataToGridLyvObjects lyv(0);
  // Linking lets an edit in one table recolour the other. Both tables are declared before their
  // views and so outlive them.
  objects.LinkBinding(&lyv);
  TGridView objects_view, lyv_view;
  objects_view.SetBinding(&objects);
  lyv_view.SetBinding(&lyv);
  objects.Fill(*data_, nullptr);
  lyv.Fill(*data_);
  const int down = objects.FieldColumn(F::gw_ofObjAddrDown);
  const int up = objects.FieldColumn(F::gw_ofObjAddrUp);
  const int lyv_up = lyv.FieldColumn(F::gw_ofObjAddrUp);
  Objekt& lyv_object = *lyv.RowObjekt(1);
  // Written straight to the object, so there is a number in the Lyv table for the objects table to
  // collide with.
  lyv_object.SetObjAddrUp(700);

  // Lower addresses within a device.
  std::string text = "2";
  EXPECT_TRUE(objects.CellValidate(Row(d, 2), down, text));
  EXPECT_EQ(objects.CellColors(Row(d, 1), down).Back, clYellow);
  EXPECT_EQ(objects.CellColors(Row(d, 2), down).Back, clYellow);
  // With 5 the pair is broken up, and the cell that was not edited must turn white without a
  // refill.
  text = "5";
  EXPECT_TRUE(objects.CellValidate(Row(d, 2), down, text));
  EXPECT_EQ(objects.CellColors(Row(d, 1), down).Back, clWhite);

  // Upper addresses across tables: the Lyv table repaints its column.
  QSignalSpy repaints(lyv_view.model(), &QAbstractItemModel::dataChanged);
  text = "700";
  EXPECT_TRUE(objects.CellValidate(Row(d, 1), up, text));
  EXPECT_EQ(objects.CellColors(Row(d, 1), up).Back, clYellow);
  EXPECT_EQ(lyv.CellColors(1, lyv_up).Back, clYellow);
  EXPECT_FALSE(repaints.isEmpty());
  text = "65001";
  EXPECT_TRUE(objects.CellValidate(Row(d, 1), up, text));
  EXPECT_EQ(lyv.CellColors(1, lyv_up).Back, clWhite);
}

// ------------------------------------------------------------ formulas

TEST_F(ObjectTablesTest, DelayUnitFollowsTheKeyInTheClickedDelayCellOnly) {
  Configure("QB4");
  data_->InsertFormulasSilent(nullptr, -1, 2);
  ObjektFrm& f = *data_->GetFormulaFrm(0);
  // One number serves both units: 25 means 2.5 seconds, in tenths, or 25 minutes. Switching the
  // unit leaves the number alone, so the cell goes from "2.5s" to "25m".
  f.Delay = 25;
  f.SetDelayInMinutes(false);
  TDataToGridFormulas formulas;
  formulas.Fill(*data_, nullptr);
  const int delay = formulas.FieldColumn(F::gw_offDelay);
  const int comment = formulas.FieldColumn(F::gw_ofComment);
  EXPECT_EQ(formulas.CellText(1, delay), "2.5s");
  EXPECT_EQ(formulas.EditorProps(1, delay).Kind, TEditorType::edFloatSpinEdit);
  // The key counts only in the delay cell that was clicked last, so this click has to come first.
  formulas.ClickCell(1, delay);
  formulas.KeyPress(1, comment, 'm');  // another cell: nothing
  EXPECT_FALSE(f.GetDelayInMinutes());
  // The upper-case letter works like the lower-case one.
  formulas.KeyPress(1, delay, 'M');
  EXPECT_TRUE(f.GetDelayInMinutes());
  EXPECT_EQ(formulas.CellText(1, delay), "25m");
  EXPECT_EQ(formulas.EditorProps(1, delay).Text, "25");

  formulas.KeyPress(1, delay, 's');
  // 25.6 seconds are 256 tenths, one more than the delay can hold; 25.5 gives 255 and is the
  // largest value accepted.
  std::string text = "25.6";
  EXPECT_FALSE(formulas.CellValidate(1, delay, text));
  text = "25.5";
  EXPECT_TRUE(formulas.CellValidate(1, delay, text));
  EXPECT_EQ(f.Delay, 255);
}

TEST_F(ObjectTablesTest, FormulaColourFollowsItsValidity) {
  Configure("QB4");
  data_->InsertFormulasSilent(nullptr, -1, 1);
  TDataToGridFormulas formulas;
  formulas.Fill(*data_, nullptr);
  const int col = formulas.FieldColumn(F::gw_offFormula);
  const std::string before = data_->GetFormulaFrm(0)->Formula;
  const TCellColors colours = formulas.CellColors(1, col);
  // The editor shows whether the typed formula compiles; nothing is stored
  // while it is typed.
  EXPECT_EQ(formulas.EditChange(1, col, "@1 +").EditorColor, clLightRed);
  EXPECT_EQ(data_->GetFormulaFrm(0)->Formula, before);
  EXPECT_EQ(formulas.CellColors(1, col), colours);
  EXPECT_EQ(formulas.EditChange(1, col, "1").EditorColor, clWhite);
  std::string text = "@1 +";
  // A formula that does not compile is still stored on commit. The red cell marks it, so work in
  // progress is not lost.
  EXPECT_TRUE(formulas.CellValidate(1, col, text));
  EXPECT_EQ(formulas.CellColors(1, col).Back, clLightRed);
  // The tab becomes a space in the stored formula, and the cell is white again as soon as the
  // formula compiles.
  text = "1\t+ 1";
  EXPECT_TRUE(formulas.CellValidate(1, col, text));
  EXPECT_EQ(formulas.CellColors(1, col).Back, clWhite);
  EXPECT_EQ(data_->GetFormulaFrm(0)->Formula, "1 + 1");
}

// ------------------------------------------------------------ I/O tables

TEST_F(ObjectTablesTest, LyvTablesShowTheirSocketRows) {
  Configure("QB2/Lyv");
  // Each pair is the tag that picks a table and the number of rows expected in it. RowCount
  // includes the header, hence the count plus one below, and the last row must still have an
  // object behind it.
  const std::vector<std::pair<int, int>> rows = {{0, 16}, {3, 4}, {6, 3}, {7, 8}, {8, 16}};
  for (auto [tag, count] : rows) {
    TDataToGridLyvObjects table(tag);
    table.Fill(*data_);
    EXPECT_EQ(table.RowCount(), count + 1) << tag;
    EXPECT_NE(table.RowObjekt(count), nullptr) << tag;
    EXPECT_EQ(table.CellText(1, 0), "1");
  }
  TDataToGridLyvObjects inputs(0);
  inputs.Fill(*data_);
  const int type = inputs.FieldColumn(F::gw_ofType);
  const TEditorProps props = inputs.EditorProps(1, type);
  EXPECT_EQ(props.Kind, TEditorType::edComboEdit);
  EXPECT_EQ(props.Items, (std::vector<std::string>{"DI", "CN"}));
  std::string text = "CN";
  EXPECT_TRUE(inputs.CellValidate(1, type, text));
  EXPECT_EQ(inputs.RowObjekt(1)->ObjType, ObjTypeCN);
  // AO is a type elsewhere but is not in this table's list, so it is refused and the cell stays on
  // CN, which is item 1.
  text = "AO";
  EXPECT_FALSE(inputs.CellValidate(1, type, text));
  EXPECT_EQ(inputs.EditorProps(1, type).ItemIndex, 1);
  TDataToGridLyvObjects ai(7);
  ai.Fill(*data_);
  EXPECT_EQ(ai.CellText(0, ai.FieldColumn(F::gw_ortaDIDOAIAOno)), "AI/AO no.");
}

TEST_F(ObjectTablesTest, LyvModeButtonsFromAndIntoTheFlags) {
  Configure("QB2/Lyv");
  // Loading is no plain copy of the flags: with only the first and third set, the sixth and eighth
  // buttons come on as well. Storing writes each button as 0 or 1 at its own index.
  data_->LyvAdditionalInfo = {1, 0, 1, 0, 0, 0, 0, 0};
  const std::array<bool, 8> buttons = LyvModeButtons(*data_);
  EXPECT_EQ(buttons, (std::array<bool, 8>{true, false, true, false, false, true, false, true}));
  StoreLyvModeButtons(*data_, {false, true, false, false, true, false, true, true});
  EXPECT_EQ(data_->LyvAdditionalInfo, (std::array<uint8_t, 8>{0, 1, 0, 0, 1, 0, 1, 1}));
}

TEST_F(ObjectTablesTest, LyvFrameModeButtonsAndTheButtonTable) {
  Configure("QB2/Lyv");
  // What is stored later is not what was loaded: the flag at index 3 is set here, and at the end
  // it is 0 while index 4 is set. The expected array therefore has to be read as the result of the
  // buttons and not as the old flags plus one.
  data_->LyvAdditionalInfo = {0, 1, 0, 1, 0, 0, 0, 0};
  TFrame_Lyvio frame;
  frame.Fill(*data_);
  frame.LoadModes(*data_);
  EXPECT_EQ(frame.View(6)->model()->rowCount(), 3);
  EXPECT_EQ(frame.ModeButton(3)->text(), "Acknowledge");
  EXPECT_TRUE(frame.ModeButton(3)->isChecked());  // mode 3 set: "Acknowledge"
  EXPECT_FALSE(frame.View(8)->isEnabled());
  // Checking this button must enable the button table at once, before the modes are stored.
  frame.ModeButton(7)->setChecked(true);  // "Input"
  EXPECT_TRUE(frame.View(8)->isEnabled());
  // The frame is never shown, so isVisible would be false in any case; isHidden tells whether the
  // box itself was hidden.
  EXPECT_FALSE(frame.ButtonTableBox()->isHidden());
  frame.StoreModes(*data_);
  EXPECT_EQ(data_->LyvAdditionalInfo, (std::array<uint8_t, 8>{0, 1, 0, 0, 1, 0, 1, 1}));
}

TEST_F(ObjectTablesTest, QbkFrameShowsTheModuleTables) {
  Configure("QBK");
  TFrame_QBKio frame;
  frame.Fill(*data_);
  EXPECT_EQ(frame.View(0)->model()->rowCount(), data_->IoModule->InputCount);
  // A box whose table would have no rows is hidden, so the expected state comes from the module's
  // own counts.
  EXPECT_EQ(frame.Box(1)->isHidden(), data_->IoModule->OutputCount == 0);
  EXPECT_EQ(frame.Box(2)->isHidden(), data_->IoModule->ExtraCount == 0);
}

// The side editors and dialogs the clicks open, as fakes.
class FakeForbiddenPorts final : public TForbiddenPortsEditor {
 public:
  // Records the generation it was given and changes the object. Returning true tells the caller
  // that something was changed, which the test sees as a counted change.
  bool EditForbiddenPorts(Objekt& object, int generation) override {
    seen = generation;
    object.SetForbPortsAnyText("4");
    return true;
  }
  int seen = 0;
};

// The two dialogs answer differently on purpose: the up dialog changes the object and returns
// true, the down dialog changes nothing and returns false. The counters show which one a click has
// opened.
class FakeOpener final : public TSubTypeDialogOpener {
 public:
  bool OpenSubTypeUp(Objekt& object, int, int) override {
    object.SubTypeUp = 33;
    ++ups;
    return true;
  }
  bool OpenSubTypeDown(Objekt&, int, int, bool io) override {
    ++downs;
    io_output = io;
    return false;
  }
  int ups = 0, downs = 0;
  bool io_output = false;
};

TEST_F(ObjectTablesTest, ClicksOpenTheDialogsAndDoubleClicksTheForbiddenPortsEditor) {
  Configure("QB2/Lyv");
  AddPort(ProtocolIecMaster);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDI});
  d.Objects.Get(1)->Mark = 3;
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  FakeForbiddenPorts ports;
  FakeOpener opener;
  // Both pointers are registered globally while the fakes live on this test's stack, so they must
  // be set back to null at the end. The checks in between are EXPECTs, which do not leave the
  // function early.
  SetForbiddenPortsEditor(&ports);
  SetSubTypeDialogOpener(&opener);
  const int32_t changes = Changes();
  objects.DblClickCell(Row(d, 1), objects.FieldColumn(F::gw_ofForbPorts));
  EXPECT_EQ(ports.seen, 5);
  EXPECT_EQ(d.Objects.Get(1)->ForbPorts.GetText(), "4");
  objects.ClickCell(Row(d, 1), objects.FieldColumn(F::gw_ofSubTypeUp));
  EXPECT_EQ(d.Objects.Get(1)->SubTypeUp, 33);
  // One change comes from the ports editor and one from the up dialog.
  EXPECT_EQ(Changes() - changes, 2);
  EXPECT_EQ(CurrentClickedCell->Objekt, d.Objects.Get(1));
  EXPECT_EQ(CurrentClickedCell->FieldKind, F::gw_ofSubTypeUp);
  CtrlHeld = true;  // Ctrl only records the cell
  objects.ClickCell(Row(d, 1), objects.FieldColumn(F::gw_ofSubTypeUp));
  EXPECT_EQ(opener.ups, 1);
  // Cleared before the click on the output table below, which would otherwise open no dialog.
  CtrlHeld = false;
  // The border comes from the Mark of 3 set on this object above.
  EXPECT_EQ(objects.CellBorder(Row(d, 1), 0), clRed);
  EXPECT_EQ(objects.GridHint(1, objects.FieldColumn(F::gw_ofForbPorts)),
            "Double Click On This Cell To Edit Forbidden Ports More Conveniently");

  TDataToGridLyvObjects outputs(3);
  outputs.Fill(*data_);
  // The type is set first, so the click on the subtype cell is made on a DO. It must open the down
  // dialog and tell it that the object is an I/O output.
  outputs.RowObjekt(1)->SetObjType(ObjTypeDO);
  outputs.ClickCell(1, outputs.FieldColumn(F::gw_ofSubType));
  EXPECT_EQ(opener.downs, 1);
  EXPECT_TRUE(opener.io_output);
  SetForbiddenPortsEditor(nullptr);
  SetSubTypeDialogOpener(nullptr);
}

// Two separate pairs, a with b and c with d, become one group of four when a is linked to c, and
// all of them then share the same set. Linking a pair again adds nothing. A destroyed table has to
// take itself out of the set, since the others would keep a pointer to it.
TEST(LinkBindingTest, LinkedGroupsMergeAndAGoneTableLeaves) {
  TDataToGridQBKIO a(0), b(1), c(2);
  auto d = std::make_unique<TDataToGridQBKIO>(0);
  a.LinkBinding(&b);
  c.LinkBinding(d.get());
  a.LinkBinding(&c);
  EXPECT_EQ(a.Bindings, d->Bindings);
  EXPECT_EQ(b.Bindings, c.Bindings);
  EXPECT_EQ(a.Bindings->size(), 4u);
  a.LinkBinding(&b);  // once
  EXPECT_EQ(a.Bindings->size(), 4u);
  d.reset();
  EXPECT_EQ(a.Bindings->size(), 3u);
}

TEST_F(ObjectTablesTest, ReferenceListPutsTheObjectsNameFirstAndNeverStoresThePlaceholder) {
  Configure("QB4");
  AddPort(Protocol61850Master);
  Device& d = AddDevice(0, {ObjTypeDI, ObjTypeDI});
  // The filter names a file that is not loaded, so the list has no references of its own: it holds
  // the object's name, preselected, and the placeholder.
  d.SetXmlFilter(data_->Iec61850.GetFilterByReference("missing.scd->IEDX"));
  d.Objects.Get(1)->UniqueName = "LD0/GGIO1.Ind1";
  TDataToGridObjects objects;
  objects.Fill(*data_, nullptr);
  const int col = objects.FieldColumn(F::gw_of61850);
  const TEditorProps props = objects.EditorProps(Row(d, 1), col);
  EXPECT_EQ(props.Kind, TEditorType::edComboEdit);
  EXPECT_EQ(props.Items, (std::vector<std::string>{"LD0/GGIO1.Ind1", "No XML loaded!!"}));
  EXPECT_EQ(props.ItemIndex, 0);
  // Object 0 gets no editor in this column, unlike the object below it.
  EXPECT_EQ(objects.EditorProps(Row(d, 0), col).Kind, TEditorType::edNone);
  // Picking the placeholder while editing must leave the name alone; the store cases check that
  // committing it is refused too.
  objects.EditChange(Row(d, 1), col, "No XML loaded!!");
  EXPECT_EQ(d.Objects.Get(1)->UniqueName, "LD0/GGIO1.Ind1");
}

}  // namespace
}  // namespace setup
