// Every field of the object, port and device tables, driven through its
// table as the window drives it: what its editor offers is what a commit
// accepts (both limits taken, one past either refused with the value kept),
// a stored number reads back as the text that stores it again, every item
// of a list is preselected again once chosen, and a typed text is stored
// as the table shows it. A field no cell of these tables edits is named
// below; any other field that finds no cell fails the test.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "front_end_fixture.h"
#include "setup/front_end/device_table.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/port_table.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"

namespace setup {
namespace {

using OF = TGWObjectFields;
using PF = TGWPortFields;
using DF = TGWDeviceFields;

// What a typed text of a text field is shown as once stored.
struct TTextSample {
  std::string Typed;
  std::string Shown;
};

// A number as a commit takes it.
std::string NumberText(double v, bool whole) { return whole ? std::to_string(static_cast<int64_t>(v)) : FormatCellFloat(v); }

// Checks one editable cell of a table by what its editor offers. Answers
// false when the cell has no in-place editor to check.
bool CheckCell(TGridBinding& table, int row, int col, const TTextSample* sample, const std::string& what) {
  SCOPED_TRACE(what);
  const TEditorProps props = table.EditorProps(row, col);
  const auto commit = [&](const std::string& text) {
    std::string value = text;
    return table.CellValidate(row, col, value);
  };
  switch (props.Kind) {
    case TEditorType::edSpinEdit:
    case TEditorType::edFloatSpinEdit: {
      const bool whole = props.Kind == TEditorType::edSpinEdit;
      double min = whole ? static_cast<double>(props.Min) : props.FloatMin;
      double max = whole ? static_cast<double>(props.Max) : props.FloatMax;
      const bool unlimited = !whole && max >= std::numeric_limits<float>::max();
      std::string below = NumberText(min - 1, whole), above = NumberText(max + 1, whole);
      if (unlimited) {
        // Any float: a float's limits are past what a cell's text shows.
        min = -1234.5;
        max = 1234.5;
        below = "-1e39";
        above = "1e39";
      }
      EXPECT_EQ(table.Accepts(row, col).empty(), false);
      for (const double v : {min, max}) {
        EXPECT_TRUE(commit(NumberText(v, whole))) << v;
        // The editor's text of the stored value (the cell may add a unit).
        const std::string shown = table.EditText(row, col);
        EXPECT_NEAR(ParseCellFloat(shown).value_or(std::nan("")), v, whole ? 0 : 0.5) << shown;
        // It stores the same again.
        EXPECT_TRUE(commit(shown));
        EXPECT_EQ(table.EditText(row, col), shown);
      }
      const std::string kept = table.EditText(row, col);
      for (const std::string& outside : {below, above}) {
        const bool stored = commit(outside);
        // A clamping field stores the nearer limit; any other refuses.
        const std::string after = table.EditText(row, col);
        if (stored)
          EXPECT_TRUE(after == NumberText(min, whole) || after == NumberText(max, whole)) << outside;
        else
          EXPECT_EQ(after, kept) << outside;
        commit(kept);
      }
      EXPECT_FALSE(commit("12x")) << "a number cell takes letters";
      return true;
    }
    case TEditorType::edComboList: {
      EXPECT_FALSE(props.Items.empty());
      for (int i = 0; i < static_cast<int>(props.Items.size()); ++i) {
        table.ComboSelected(row, col, props.Items[static_cast<size_t>(i)], i);
        const TEditorProps after = table.EditorProps(row, col);
        EXPECT_GE(after.ItemIndex, 0) << props.Items[static_cast<size_t>(i)];
        if (after.ItemIndex < 0) continue;
        EXPECT_EQ(after.Items[static_cast<size_t>(after.ItemIndex)], props.Items[static_cast<size_t>(i)]);
      }
      return true;
    }
    case TEditorType::edNormal:
    case TEditorType::edEditBtn:
    case TEditorType::edComboEdit:
      EXPECT_NE(sample, nullptr) << "a text field without a sample";
      if (sample == nullptr) return true;
      EXPECT_TRUE(commit(sample->Typed));
      EXPECT_EQ(table.CellText(row, col), sample->Shown);
      return true;
    default:
      return false;
  }
}

class TableFieldsTest : public FrontEndTest {
 protected:
  ~TableFieldsTest() override { InstallMainFormMaker({}); }

  TGWSetupData& Configure(std::string_view product) {
    Open(product);
    InstallMainFormMaker([this] { return program_.get(); });
    TGWSetupData& s = *program_->SetupData;
    s.ClearDevicesSilent();
    s.ClearPorts();
    s.ClearFormulasSilent();
    s.General->EnableGPS = 0;
    return s;
  }
  Port& AddPort(uint8_t protocol, uint8_t mode = 0) {
    Port& port = *program_->SetupData->InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.SetCommMode(mode);
    port.SetUpProtocolSubVersion(0);
    port.LinkAddrLen = port.AsduAddrLen = 1;
    return port;
  }
  Device& AddDevice(int port, const std::vector<uint8_t>& types) {
    TGWSetupData& s = *program_->SetupData;
    Device& device = *s.InsertDevicesSilent(nullptr, false, -1, 1);
    device.PortNr = static_cast<uint8_t>(port);
    device.ObjAddrLen = 3;
    device.SetInUse(true);
    device.Expanded = 1;
    for (size_t i = 0; i < types.size(); ++i) {
      Objekt& o = i == 0 && device.ObjectCount() > 0 ? *device.Objects.Get(0)
                                                     : *s.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
      o.SetObjType(types[i]);
    }
    return device;
  }

  // Checks every field of `table` on the first cell that edits it; the
  // fields checked are added to `checked`.
  template <class Field>
  void CheckTable(TGridBinding& table, const std::function<Field(int row, int col)>& field_of,
                  const std::map<Field, TTextSample>& samples, std::set<Field>& checked, const std::string& name) {
    for (int col = 0; col < table.ColCount(); ++col)
      for (int row = 1; row < table.RowCount(); ++row) {
        const Field field = field_of(row, col);
        if (checked.count(field) != 0 || !table.CanEditCell(row, col)) continue;
        const auto sample = samples.find(field);
        if (CheckCell(table, row, col, sample == samples.end() ? nullptr : &sample->second,
                      name + " field " + std::to_string(static_cast<int>(field))))
          checked.insert(field);
      }
  }
};

TEST_F(TableFieldsTest, EveryFieldKeepsToItsRangeAndReadsBackWhatItStored) {
  // ------------------------------------------------ objects
  const std::map<OF, TTextSample> object_texts = {
      {OF::gw_ofComment, {"Pump 7", "Pump 7"}},
      {OF::gw_ofUniqueName, {"LD0/GGIO1.Ind9", "LD0/GGIO1.Ind9"}},
      {OF::gw_of61850, {"LD0/GGIO1.Ind8", "LD0/GGIO1.Ind8"}},
      {OF::gw_ofForbPorts, {"3,1,2", "1,2,3"}},
      {OF::gw_offFormula, {"1 + 1", "1 + 1"}},
  };
  std::set<OF> objects_checked;
  const auto all_columns = [](TDataToGridMainObj& table) {
    for (const TObjectColumn& c : ObjectColumns()) table.InsertColumn(c.Field, OF::gw_ofEmpty);
  };
  {
    TGWSetupData& s = Configure("QB4");
    for (const TObjectColumn& c : ObjectColumns()) EXPECT_EQ(static_cast<size_t>(c.Field), &c - ObjectColumns().data());
    const std::vector<uint8_t> every = {ObjTypeDI, ObjTypeDI, ObjTypeAI, ObjTypeCN, ObjTypeDO, ObjTypeAO};
    AddPort(ProtocolIecMaster);
    AddPort(ProtocolSpaBusMaster);
    AddPort(Protocol61850Master);
    AddPort(ProtocolModbusMaster);
    AddDevice(0, every).SubVer.SetIecVariant(2);
    for (int port = 1; port < 4; ++port) AddDevice(port, every);
    s.InsertFormulasSilent(nullptr, -1, 2);
    TDataToGridObjects objects;
    objects.Fill(s, nullptr);
    all_columns(objects);
    TDataToGridFormulas formulas;
    formulas.Fill(s, nullptr);
    all_columns(formulas);
    for (TDataToGridMainObj* table : std::initializer_list<TDataToGridMainObj*>{&objects, &formulas})
      CheckTable<OF>(*table, [table](int, int col) { return table->ColumnField(col); }, object_texts, objects_checked,
                     "objects");
  }
  {
    // The generation-5 columns and the io-module filters.
    TGWSetupData& s = Configure("QB2/Lyv");
    AddPort(ProtocolIecMaster);
    AddDevice(0, {ObjTypeDI, ObjTypeAI, ObjTypeAO});
    TDataToGridObjects objects;
    objects.Fill(s, nullptr);
    std::set<OF> generation5;
    const std::map<OF, TTextSample> generation5_texts = {{OF::gw_ofComment, {"Pump 7", "Pump 7"}},
                                                         {OF::gw_ofForbPorts, {"0000000101", "0000000101"}}};
    CheckTable<OF>(objects, [&](int, int col) { return objects.ColumnField(col); }, generation5_texts, generation5,
                   "QB2 objects");
    objects_checked.insert(generation5.begin(), generation5.end());
    for (int tag : {0, 3, 7}) {
      TDataToGridLyvObjects io(tag);
      io.Fill(s);
      all_columns(io);
      CheckTable<OF>(io, [&](int, int col) { return io.ColumnField(col); }, object_texts, objects_checked, "Lyv");
    }
  }
  // Shown or set elsewhere: numbers and names of the rows, the sub-type
  // that stands for another column, the lists a click opens.
  const std::set<OF> not_in_cells = {OF::gw_ofEmpty, OF::gw_ofDevnr, OF::gw_ofObjnr, OF::gw_ofSubType,
                                     OF::gw_ortaDIDOAIAOno};
  for (const TObjectColumn& c : ObjectColumns())
    EXPECT_NE(objects_checked.count(c.Field) + not_in_cells.count(c.Field), 0u) << "object field " << c.Name;

  // ------------------------------------------------ ports and devices
  std::set<PF> ports_checked;
  std::set<DF> devices_checked;
  const std::map<PF, TTextSample> port_texts = {{PF::gw_pfComment, {"Line 1", "Line 1"}},
                                                {PF::gw_pfTimezone, {"LocalTime", "localtime"}}};
  const std::map<DF, TTextSample> device_texts = {{DF::gw_dfComment, {"Bay 1", "Bay 1"}},
                                                  {DF::gw_dfLoadXML, {"station.scd->IED1", "station.scd->IED1"}}};
  for (const char* name : {"QB4", "QB2/Lyv"}) {
    TGWSetupData& s = Configure(name);
    const TProductConfSettings& product = *program_->ProductSettings;
    AddPort(ProtocolIecSlave);
    AddPort(ProtocolIecMaster);
    AddPort(ProtocolModbusSlave);
    AddPort(ProtocolIecSlave, 4).TcpIp.SetIpText("10.0.0.1");
    AddPort(Protocol61850Master);
    // Each field is checked on the first device it applies to: the later
    // devices keep what an earlier check changed away.
    AddDevice(1, {ObjTypeDI});
    AddDevice(1, {ObjTypeDI}).SetMinuteTimeSync(true);
    AddDevice(1, {ObjTypeDI}).SetMinuteTimeSync(true);
    AddDevice(4, {ObjTypeDI});

    TPortTableModel ports;
    ports.Build(&s, &product);
    CheckTable<PF>(ports, [&](int row, int) { return ports.PortRowField(row); }, port_texts, ports_checked, name);
    TDeviceTableModel devices;
    devices.Build(&s, &product);
    CheckTable<DF>(devices, [&](int row, int) { return devices.DeviceRowField(row); }, device_texts,
                   devices_checked, name);
  }
  // Set in dialogs, or never offered.
  const std::set<PF> ports_elsewhere = {PF::gw_pfEmpty, PF::gw_pfModemChatFile, PF::gw_pfTcpIP,
                                        PF::gw_pfAllowRouting};
  for (const TPortFieldRow& row : PortFields())
    EXPECT_NE(ports_checked.count(row.Field) + ports_elsewhere.count(row.Field), 0u) << "port field " << row.Caption;
  const std::set<DF> devices_elsewhere = {DF::gw_dfEmpty, DF::gw_dfObjects, DF::gw_dfProtocolSubVersion,
                                          DF::gw_dfProtocol, DF::gw_dfBRCB};
  for (const TDeviceFieldRow& row : DeviceFields())
    EXPECT_NE(devices_checked.count(row.Field) + devices_elsewhere.count(row.Field), 0u)
        << "device field " << row.Caption;
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// A new configuration of every product starts with ports, and a device
// template, whose settings lie inside what their cells take: a real baud
// rate, address lengths of 1 to 3 bytes, a failed query count of at least
// one, a query time-out above 0.
class NewConfigurationTest : public TableFieldsTest, public testing::WithParamInterface<const char*> {};

TEST_P(NewConfigurationTest, StartsInsideTheRanges) {
  Open(GetParam());
  TGWSetupData& s = *program_->SetupData;
  const TProductConfSettings& product = *program_->ProductSettings;
  ASSERT_GT(s.PortCount(), 0);
  for (int number = 1; number <= s.PortCount(); ++number) {
    Port& port = *s.GetPort(number - 1);
    TPortCell cell{port, number, &s, nullptr, &product};
    for (const TPortFieldRow& row : PortFields()) {
      const std::string where = std::string(GetParam()) + " port " + std::to_string(number) + " " +
                                std::string(row.Caption);
      TEditorProps props;
      if (row.Editor)
        row.Editor(cell, props);
      else if (row.Range)
        row.Range(port).Apply(props);
      if (props.Kind == TEditorType::edComboList) {
        EXPECT_GE(props.ItemIndex, 0) << where << ": " << row.Text(cell);
      }
      if (props.Kind == TEditorType::edSpinEdit) {
        const std::optional<int64_t> value = ParseCellInt(row.Text(cell));
        EXPECT_TRUE(value && row.Range(port).Contains(static_cast<double>(*value))) << where << ": " << row.Text(cell);
      }
    }
    EXPECT_GT(port.QueryTimeout, 0) << GetParam() << " port " << number;
  }
  // Devices are made from the template.
  Device& device = *s.DeviceTemplate(0);
  TDeviceCell cell{device, 1, &s, nullptr, &product};
  for (const TDeviceFieldRow& row : DeviceFields()) {
    TEditorProps props;
    if (row.Editor) row.Editor(cell, props);
    if (props.Kind == TEditorType::edComboList && row.Field != DF::gw_dfPort) {
      EXPECT_GE(props.ItemIndex, 0) << GetParam() << " device " << row.Caption << ": " << row.Text(cell);
    }
    if (row.Range && row.Set) {
      const std::optional<int64_t> value = ParseCellInt(row.Text(cell));
      EXPECT_TRUE(value && row.Range(device).Contains(static_cast<double>(*value))) << GetParam() << " device " << row.Caption;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Products, NewConfigurationTest,
                         testing::Values("QB2/Lyv", "QB4", "QB4x", "Lyv-A", "Lyv-XA", "QBK-C", "QBK"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace setup
