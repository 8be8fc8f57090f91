// The QB1 window's three configuration tables without a display: what
// each cell shows, which registers an entry reaches, what is refused, and
// the colours by meaning.

#include "legacy/qb1/qb1_tables.h"

#include <gtest/gtest.h>

#include "legacy/qb1/qb1_window_model.h"
#include "legacy/formula/qb1_image_fixture.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

using namespace qb1reg;
using qb1_test::Record;
using qb1_test::Set;
using PT = Qb1_Port_Table;
using DT = Qb1_Device_Table;
using OT = Qb1_Object_Table;

// Drives the window model the way a user would, through text typed into its port, device and
// object tables, then compares the raw image registers with the text, colours and change flags
// that result. The fixture opens a model of 20 devices on a temporary start folder. Derived
// fixtures reuse it with parameter tables or with a prepared device 4. Row and column arguments
// count from 0, while captions and labels count devices and ports from 1. Tests that judge the
// change flags clear them after their setup, because setup entries can raise them too.
class Qb1Tables : public testing::Test {
 protected:
  Qb1Tables() {
    settings.Start_Folder = dir.path();
    model.Set_Geometry(800, 600, 300, 120);
    model.FormShow(settings);
  }
  // Runs while the member model is being initialised, so it may touch just the members declared
  // before model. It hands out the address of settings, which therefore has to outlive the model.
  TQB1_form_model::Services Services() {
    TQB1_form_model::Services s;
    s.Settings = &settings;
    return s;
  }
  // Reads the register itself, not a table cell, so a test can tell what was stored from how it is
  // displayed.
  uint16_t Reg(int32_t index) const { return model.Image.PeekRegister(index); }
  // Port p (1..4) gets the protocol of list item `item`.
  void Port_Protocol(int port, int item) {
    // Goes through Enter with the list text, as typing would, so it can also raise the change
    // flags. The item counts from 0: item 5 on port 2 ends up as code 5 in PortProtocol[1].
    model.Port_Table.Enter(PT::Protocol, port - 1, Port_Protocol_Items()[static_cast<size_t>(item)]);
  }
  void Clear_Flags() { model.ResetPending = model.GeneralChanged = model.DevicesChanged = model.ObjectsChanged = 0; }

  // The order of these members matters. The formulas take the parser, and the model takes the
  // formulas and a pointer to settings, so each must be built before its user and destroyed after
  // it.
  testing_support::TempDir dir;
  Qb1_Settings settings;
  rpn_class_type parser;
  formula_class formulas{parser};
  TQB1_form_model model{formulas, 20, Services()};
};

// ----------------------------------------------------------- port table

TEST_F(Qb1Tables, PortTableTitlesAndAFreshImage) {
  const PT& t = model.Port_Table;
  ASSERT_EQ(t.Rows(), 11);
  EXPECT_EQ(t.Column_Title(3), "Port 4");
  const std::vector<std::string> labels = {"",
                                           "Protocol",
                                           "Baud rate",
                                           "Parity",
                                           "Communication mode",
                                           "Polling delay",
                                           "Link address",
                                           "IEC ASDU address",
                                           "Length of ASDU address",
                                           "IEC object length in bytes (up)",
                                           "Comment"};
  for (int r = 0; r < t.Rows(); ++r) EXPECT_EQ(t.Row_Title(r), labels[static_cast<size_t>(r)]);
  EXPECT_EQ(t.Text(PT::Direction, 0), "Uplink");
  EXPECT_EQ(t.Text(PT::Protocol, 0), "IEC 60870-5-101; up");
  EXPECT_EQ(t.Text(PT::Link_Address, 0), "1");  // stored - 1
  // The mode list depends on the port: port 1 has three entries, the list of port 2 ends with RS
  // 485 and that of port 4 with GSM modem.
  EXPECT_EQ(t.Items(PT::Mode, 0).size(), 3u);
  EXPECT_EQ(t.Items(PT::Mode, 1).back(), "RS 485");
  EXPECT_EQ(t.Items(PT::Mode, 3).back(), "GSM modem");
  EXPECT_EQ(model.Error_Label, "-");
}

// One typed entry: the register's value before it, the value expected after it and the text the
// cell then shows. A refused entry is written as a case whose stored value equals its before
// value.
struct Port_Entry {
  const char* name;
  int row;
  int port;  // 1..4
  const char* typed;
  uint16_t before;
  uint16_t stored;
  const char* shown;
};
class Qb1PortEntry : public Qb1Tables, public testing::WithParamInterface<Port_Entry> {};

// Puts the old value straight into the register, types the text, then reads back both register and
// cell. The cell must show what the register now holds, so refused text has to vanish from it.
TEST_P(Qb1PortEntry, StoresTheRegisterAndShowsIt) {
  const Port_Entry& c = GetParam();
  // Finds the register behind the table row. Rows not listed fall through to the link address, so
  // a case for a further row needs its own branch here. The protocol offset is qualified because
  // the fixture's method of the same name hides it.
  const int32_t reg = [&] {
    const int32_t base = Port_Block(c.port);
    switch (c.row) {
      case PT::Protocol: return base + qb1reg::Port_Protocol;
      case PT::Mode: return base + Port_Mode;
      case PT::Baud_Rate: return base + Port_Baud;
      case PT::Polling_Delay: return base + Port_Polling_Delay;
      default: return base + Port_Link_Address;
    }
  }();
  Set(model.Image, reg, c.before);
  Clear_Flags();
  model.Port_Table.Enter(c.row, c.port - 1, c.typed);
  EXPECT_EQ(Reg(reg), c.stored);
  EXPECT_EQ(model.Port_Table.Text(c.row, c.port - 1), c.shown);
  // The flags must follow the stored value, not the act of typing: an entry that leaves the
  // register as it was asks for no reset.
  const bool changed = c.before != c.stored;
  EXPECT_EQ(model.GeneralChanged, changed);
  EXPECT_EQ(model.ResetPending, changed);
}
// Link addresses are stored one lower than shown, so 5 is stored as 4, and a refused -3 over a
// stored 6 brings back 7. A polling delay wraps at 16 bits: 70000 - 65536 = 4464. A protocol
// replaces the low byte alone, so 0xAB00 becomes 0xAB0B for code 11. RS 485 on port 2 is written
// as 0x8000, yet a stored 3 is shown as RS 485 too and is not rewritten by an unlisted text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1PortEntry,
    testing::Values(
        Port_Entry{"rs485_typed_on_port_2", PT::Mode, 2, "RS 485", 0, 0x8000, "RS 485"},
        Port_Entry{"rs485_stored_3_shows_rs485", PT::Mode, 2, "nothing listed", 3, 3, "RS 485"},
        Port_Entry{"rs485_unlisted_on_port_1", PT::Mode, 1, "RS 485", 1, 1, "CTS RTS CTRL"},
        Port_Entry{"gsm_modem_on_port_4", PT::Mode, 4, "GSM modem", 0, 4, "GSM modem"},
        Port_Entry{"protocol_11_keeps_high_byte", PT::Protocol, 3, "EVS-EN 62056-21:2003; down", 0xAB00, 0xAB0B,
                   "EVS-EN 62056-21:2003; down"},
        Port_Entry{"sarvo_is_code_9", PT::Protocol, 1, "Sarvo; down", 0, 9, "Sarvo; down"},
        Port_Entry{"baud_item", PT::Baud_Rate, 1, "19200", 0, 8, "19200"},
        Port_Entry{"link_address_minus_1", PT::Link_Address, 1, "5", 0, 4, "5"},
        Port_Entry{"negative_brings_back", PT::Link_Address, 1, "-3", 6, 6, "7"},
        Port_Entry{"no_number_brings_back", PT::Link_Address, 1, "abc", 6, 6, "7"},
        Port_Entry{"polling_delay_modulo_65536", PT::Polling_Delay, 1, "70000", 0, 4464, "4464"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1Tables, ChoosingAProtocolTurnsTheDirectionAndTheColours) {
  Port_Protocol(2, 5);  // ModBus; down
  EXPECT_EQ(model.Image.PortProtocol[1], 5);
  EXPECT_EQ(model.Port_Table.Text(PT::Direction, 1), "Downlink");
  // Silver marks a cell that does not apply under the chosen protocol, white one that does.
  // Polling delay belongs to the downlink, the link and ASDU addresses to the IEC uplink on port
  // 1.
  EXPECT_EQ(model.Port_Table.Colour(PT::Polling_Delay, 1), TQB1Colour::White);
  EXPECT_EQ(model.Port_Table.Colour(PT::Link_Address, 1), TQB1Colour::Silver);
  EXPECT_EQ(model.Port_Table.Colour(PT::Asdu_Address, 1), TQB1Colour::Silver);
  // An IEC 101 uplink: the reverse, and the IEC rows apply.
  EXPECT_EQ(model.Port_Table.Colour(PT::Polling_Delay, 0), TQB1Colour::Silver);
  EXPECT_EQ(model.Port_Table.Colour(PT::Link_Address, 0), TQB1Colour::White);
  EXPECT_EQ(model.Port_Table.Colour(PT::Object_Length, 0), TQB1Colour::White);
}

struct Stored_Error {
  const char* name;
  int32_t offset;
  uint16_t value;
  const char* label;
};
class Qb1PortError : public Qb1Tables, public testing::WithParamInterface<Stored_Error> {};

// Writes the bad code directly into the image, since Enter would refuse it, and then has the
// configuration shown again, which is what sets the error label. The cell falls back to the first
// list item.
TEST_P(Qb1PortError, ACodeOutsideItsListShowsTheFirstItemAndAnError) {
  Set(model.Image, Port_Block(2) + GetParam().offset, GetParam().value);
  model.Image.ShowConfiguration(true);
  EXPECT_EQ(model.Error_Label, GetParam().label);
  // Turns the register offset back into its table row; an offset other than protocol or baud rate
  // counts as mode.
  const int row = GetParam().offset == qb1reg::Port_Protocol ? PT::Protocol : GetParam().offset == Port_Baud ? PT::Baud_Rate : PT::Mode;
  EXPECT_EQ(model.Port_Table.Text(row, 1), model.Port_Table.Items(row, 1)[0]);
}
// These codes lie outside the lists of port 2. Mode 4 is an error here although port 4 accepts it
// as GSM modem. Baud rate and mode share one label, so the label alone does not tell which of them
// failed.
INSTANTIATE_TEST_SUITE_P(Cases, Qb1PortError,
                         testing::Values(Stored_Error{"protocol", qb1reg::Port_Protocol, 12, "ERROR 2_1"},
                                         Stored_Error{"baud", Port_Baud, 10, "ERROR 003"},
                                         Stored_Error{"mode", Port_Mode, 4, "ERROR 003"}),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------- devices table

struct Device_Entry {
  const char* name;
  int column;
  const char* typed;
  int32_t offset;
  uint16_t stored;
  const char* shown;
};
class Qb1DeviceEntry : public Qb1Tables, public testing::WithParamInterface<Device_Entry> {};

// Types into row 3, which is device 4. The registers tested start at 0 in a fresh image, so a
// non-zero stored value means a change; a case starting from another value would need a different
// flag check.
TEST_P(Qb1DeviceEntry, StoresTheRegisterAndShowsIt) {
  const Device_Entry& c = GetParam();
  Clear_Flags();
  model.Device_Table.Enter(3, c.column, c.typed);
  EXPECT_EQ(Reg(Device_Record(3) + c.offset), c.stored);
  EXPECT_EQ(model.Device_Table.Text(3, c.column), c.shown);
  EXPECT_EQ(model.DevicesChanged, c.stored != 0);
}
// Ports and addresses are stored one lower than shown. Port 7 is limited to 4 and stored as 3,
// port 0 is raised to 1 and stored as 0, while 500 is a special port kept as it is. The in-use
// mark is the top bit, 0x8000, of the link address register, so the two columns share one
// register.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1DeviceEntry,
    testing::Values(Device_Entry{"port_7_becomes_4", DT::Port, "7", Device_Port, 3, "4"},
                    Device_Entry{"port_0_becomes_1", DT::Port, "0", Device_Port, 0, "1"},
                    Device_Entry{"port_500", DT::Port, "500", Device_Port, 500, "500"},
                    Device_Entry{"prot_ver_300_becomes_255", DT::Protocol_Version, "300", Device_Protocol_Version, 255,
                                 "255"},
                    Device_Entry{"link_address", DT::Link_Address, "12", Device_Link_Address, 11, "12"},
                    Device_Entry{"link_address_0_refused", DT::Link_Address, "0", Device_Link_Address, 0, "1"},
                    Device_Entry{"asdu_length", DT::Asdu_Address_Length, "2", Device_Asdu_Address_Length, 1, "2"},
                    Device_Entry{"in_use", DT::In_Use, "YES", Device_Link_Address, 0x8000, "YES"},
                    Device_Entry{"in_use_unlisted", DT::In_Use, "maybe", Device_Link_Address, 0, "NO"},
                    Device_Entry{"not_a_number", DT::Asdu_Address, "x", Device_Asdu_Address, 0, "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second device asking for port 500 gets its previous port back, here port 3, stored as 2. Port
// 500 has no row in the port table, so its protocol cell reads DO/DI.
TEST_F(Qb1Tables, OnlyOneDeviceTakesPort500) {
  model.Device_Table.Enter(0, DT::Port, "500");
  model.Device_Table.Enter(1, DT::Port, "3");
  model.Device_Table.Enter(1, DT::Port, "500");
  EXPECT_EQ(Reg(Device_Record(1) + Device_Port), 2);  // its previous port
  EXPECT_EQ(model.Device_Table.Text(1, DT::Port), "3");
  EXPECT_EQ(model.Device_Table.Text(0, DT::Protocol), "DO/DI");
  EXPECT_EQ(model.Device_Table.Text(1, DT::Protocol), "IEC 60870-5-101; up");
  // A stored 9 is neither one of the four ports nor 500. Enter would limit it, hence the direct
  // write; the protocol cell then shows a dash.
  Set(model.Image, Device_Record(2) + Device_Port, 9);
  model.Image.ShowConfiguration(true);
  EXPECT_EQ(model.Device_Table.Text(2, DT::Protocol), "-");
}

TEST_F(Qb1Tables, TheObjectCountIsConfirmedFirst) {
  model.Device_Table.Enter(1, DT::Object_Count, "3");
  EXPECT_TRUE(model.Confirm.Visible);
  EXPECT_EQ(model.Confirm.Message, "Change the count of objects? (new count=3)");
  // Until the question is answered the cell already shows the typed count while the register keeps
  // the old one.
  EXPECT_EQ(model.Device_Table.Text(1, DT::Object_Count), "3");
  EXPECT_EQ(Reg(Device_Record(1)), 1);
  model.Confirm_Ok();
  // The register counts the status object as well, the cell does not: 3 typed is 4 stored, and a
  // fresh device holds 1 and shows 0.
  EXPECT_EQ(Reg(Device_Record(1)), 4);
  EXPECT_EQ(model.Image.Devices[1].ObjectCount, 4);
  EXPECT_EQ(model.Device_Table.Text(1, DT::Object_Count), "3");
  EXPECT_EQ(model.ObjectsChanged, 1);
  EXPECT_EQ(model.DevicesChanged, 1);

  // Cancel: the stored count comes back; a negative count is 0.
  model.Device_Table.Enter(1, DT::Object_Count, "-5");
  EXPECT_EQ(model.Confirm.Message, "Change the count of objects? (new count=0)");
  model.Confirm_Cancel();
  EXPECT_EQ(model.Device_Table.Text(1, DT::Object_Count), "3");
  EXPECT_EQ(Reg(Device_Record(1)), 4);
  // The stored count again asks nothing.
  model.Device_Table.Enter(1, DT::Object_Count, "3");
  EXPECT_FALSE(model.Confirm.Visible);
}

// Object columns change their meaning with the protocol of the device's port. Device 5 is put on
// port 3, marked in use and given two objects: the status object in row 0 and an ordinary one in
// row 1.
TEST_F(Qb1Tables, AnIec103DeviceShowsItsOwnColumns) {
  Port_Protocol(3, 3);  // IEC 60870-5-103; down
  model.Device_Table.Enter(4, DT::Port, "3");
  // Needed for the colour checks below: a device not in use is light grey even in columns that
  // would otherwise be silver or white.
  model.Device_Table.Enter(4, DT::In_Use, "YES");
  model.Image.SetDeviceObjectCount(4, 2, -1);
  model.Show_Device(4);
  for (int c = DT::Asdu_Address; c <= DT::Object_Address_Length; ++c)
    EXPECT_EQ(model.Device_Table.Colour(4, c), TQB1Colour::Silver);
  EXPECT_EQ(model.Device_Table.Colour(4, DT::Link_Address), TQB1Colour::White);
  EXPECT_EQ(model.Device_Table.Colour(5, DT::Link_Address), TQB1Colour::LightGrey);  // not in use
  EXPECT_EQ(model.Device_Table.Colour(5, DT::Asdu_Address), TQB1Colour::LightGrey);

  OT& t = model.Object_Table;
  EXPECT_EQ(t.Colour(1, OT::Lower_Address), TQB1Colour::Silver);
  // Back on an IEC 101 port and again on the IEC 103 one: the colours follow.
  model.Device_Table.Enter(4, DT::Port, "1");
  // The object table is not shown again in between; changing the port in the device table has to
  // recolour it by itself.
  EXPECT_EQ(t.Colour(1, OT::Lower_Address), TQB1Colour::White);
  model.Device_Table.Enter(4, DT::Port, "3");
  t.Enter(1, OT::Function_Type, "300");  // cut to 8 bits
  t.Enter(1, OT::Information_Number, "17");
  t.Enter(1, OT::Index, "5");
  t.Enter(1, OT::Lower_Address, "1234");  // no lower address here
  const int32_t r = Record(model.Image, 4, 1);
  // Under IEC 103 the lower address register holds the information number in its high byte and the
  // function type in its low byte. 300 cut to 8 bits is 44, so the result is 17 * 256 + 44 = 4396.
  // The refused 1234 would have overwritten both.
  EXPECT_EQ(Reg(r + Object_Lower_Address), (17 << 8) | 44);
  // The index sits in the high byte of the address-high register, which other protocols use for
  // the lower address or the invert mark.
  EXPECT_EQ(Reg(r + Object_Address_High) >> 8, 5);
  EXPECT_EQ(t.Text(1, OT::Function_Type), "44");
  EXPECT_EQ(t.Text(1, OT::Information_Number), "17");
  EXPECT_EQ(t.Text(1, OT::Index), "5");
  EXPECT_EQ(t.Text(1, OT::Lower_Address), "");
  EXPECT_EQ(t.Colour(1, OT::Lower_Address), TQB1Colour::Silver);
  EXPECT_EQ(t.Colour(1, OT::Function_Type), TQB1Colour::White);
  // Downlink port 3: its port column is silver.
  EXPECT_EQ(t.Colour(1, OT::Port_3), TQB1Colour::Silver);
  EXPECT_EQ(t.Colour(1, OT::Port_1), TQB1Colour::White);
  EXPECT_EQ(t.Index_Label(), "5 : 0 (prot: IEC 60870-5-103; down)");
  EXPECT_EQ(t.In_Use_Label(), "Device is in use");
}

// Builds its own model because the fixture fixes the count at 20. The locals keep the fixture's
// order for the same lifetime reasons.
TEST(Qb1TablesOf28Devices, Devices21To28HaveTheirRowsAndCopyEntries) {
  testing_support::TempDir dir;
  Qb1_Settings settings;
  settings.Start_Folder = dir.path();
  TQB1_form_model::Services services;
  services.Settings = &settings;
  rpn_class_type parser;
  formula_class formulas{parser};
  TQB1_form_model model{formulas, 28, services};
  model.FormShow(settings);
  EXPECT_EQ(model.Device_Table.Rows(), 28);
  ASSERT_EQ(model.Copy_Items().size(), 28u);
  EXPECT_EQ(model.Copy_Items()[27], "Device 28");
  model.Show_Device(27);
  EXPECT_EQ(model.Object_Table.Rows(), 1);
  EXPECT_EQ(model.Device_Write_Caption(), "Write device nr. 28 conf.");
  model.Open_Copy_Panel();
  EXPECT_EQ(model.Copy_Panel.Source, 27);
  // Device 28 has no successor, so the panel proposes the one before it, index 26.
  EXPECT_EQ(model.Copy_Panel.Destination, 26);
}

// -------------------------------------------------------- objects table

class Qb1ObjectTable : public Qb1Tables {
 protected:
  // Gives device 4 a status object and three ordinary ones and shows it, then clears the flags so
  // that later checks see the effect of the test's own entries.
  Qb1ObjectTable() {
    model.Image.SetDeviceObjectCount(3, 4, -1);
    model.Show_Device(3);
    Clear_Flags();
  }
  // Looks the record up on each call, which keeps it right after objects have been added or
  // deleted.
  int32_t R(int32_t row) const { return Record(model.Image, 3, row); }
  OT& t = model.Object_Table;
};

TEST_F(Qb1ObjectTable, ShowsTheStatusObjectAndTheRest) {
  ASSERT_EQ(t.Rows(), 4);
  EXPECT_EQ(t.Text(0, OT::Type), "STATUS DI");
  EXPECT_EQ(t.Text(0, OT::Lower_Address), "");
  EXPECT_EQ(t.Text(1, OT::Type), "DI");
  EXPECT_EQ(t.Text(1, OT::Deadband), "0.00");
  EXPECT_EQ(t.Text(1, OT::Port_1), "Y");
  EXPECT_EQ(t.Colour(0, OT::Type), TQB1Colour::SkyBlue);
  for (int c = OT::Lower_Address; c <= OT::Index; ++c) EXPECT_EQ(t.Colour(0, c), TQB1Colour::Silver);
  // Three objects at lower address 0: duplicates, until they differ.
  EXPECT_EQ(t.Colour(1, OT::Lower_Address), TQB1Colour::Yellow);
  t.Enter(1, OT::Lower_Address, "1");
  t.Enter(2, OT::Lower_Address, "2");
  EXPECT_EQ(t.Colour(1, OT::Lower_Address), TQB1Colour::White);
  EXPECT_EQ(t.Colour(1, OT::Function_Type), TQB1Colour::Silver);
  // The address entries above raised the flags; clearing them lets the last check prove that the
  // refused type change raised none.
  Clear_Flags();
  EXPECT_EQ(model.Device_Write_Caption(), "Write device nr. 4 conf.");
  EXPECT_EQ(t.In_Use_Label(), "Device is not in use");
  t.Select(2);
  EXPECT_EQ(t.Index_Label(), "4 : 2 (prot: IEC 60870-5-101; up)");
  // The device has four rows, so row 9 is out of range; the label turns into a question mark.
  t.Select(9);
  EXPECT_EQ(t.Index_Label(), "?");
  // The status object's type stays.
  t.Enter(0, OT::Type, "AI16");
  EXPECT_EQ(t.Text(0, OT::Type), "STATUS DI");
  EXPECT_EQ(model.ObjectsChanged, 0);
}

TEST_F(Qb1Tables, TheObjectsPageOpensOnAllDevicesThenOnThePressedDevice) {
  model.Open_Objects_Page();
  EXPECT_EQ(model.Page, 2);
  EXPECT_EQ(model.Object_Table.Device(), -1);
  // With device -1 the table lists the objects of all devices together: 20 devices with one status
  // object each.
  EXPECT_EQ(model.Object_Table.Rows(), 20);
  model.Show_Device(5);
  model.Page = 0;
  model.Open_Objects_Page();
  EXPECT_EQ(model.Object_Table.Device(), 5);
  EXPECT_EQ(model.Device_Write_Caption(), "Write device nr. 6 conf.");
}

TEST_F(Qb1ObjectTable, ZeroObjectsAndAllDevices) {
  model.Show_Device(-1);
  // 19 devices with one object and device 4 with four give 23 rows. Devices 1 to 3 fill global
  // rows 0 to 2, so device 4 starts at row 3.
  EXPECT_EQ(t.Rows(), 23);
  EXPECT_EQ(t.In_Use_Label(), "");
  EXPECT_EQ(t.Text(3, OT::Type), "STATUS DI");  // device 4's status object, global row 3
  model.Image.SetDeviceObjectCount(7, 0, -1);
  model.Show_Device(7);
  // A count of 0 means not even a status object. The table still keeps one row, a message that
  // cannot be edited, so its row count must not be taken for the object count; ObjectsShown is 0.
  EXPECT_EQ(t.Rows(), 1);
  EXPECT_EQ(t.Text(0, OT::Type), "zero objects!");
  EXPECT_FALSE(t.Editable(0, OT::Type));
  EXPECT_EQ(model.Image.ObjectsShown, 0);
}

// The mask picks the part of the register that belongs to the column, since several fields share a
// register. The object name is not kept in one, so its case uses mask 0 and relies on the shown
// text and the flags.
struct Object_Entry {
  const char* name;
  int port_protocol_item;  // of port 1, device 4's port
  int row;
  int column;
  const char* typed;
  int32_t offset;
  uint16_t mask;
  uint16_t stored;
  const char* shown;
};
class Qb1ObjectEntry : public Qb1ObjectTable, public testing::WithParamInterface<Object_Entry> {};

TEST_P(Qb1ObjectEntry, StoresTheRegisterAndShowsIt) {
  const Object_Entry& c = GetParam();
  Port_Protocol(1, c.port_protocol_item);
  // Row 1 holds upper address 500 and lower address 70000 (non-ModBus).
  t.Enter(1, OT::Upper_Address, "500");
  t.Enter(1, OT::Lower_Address, "700");
  t.Enter(c.row, c.column, c.typed);
  EXPECT_EQ(Reg(R(c.row) + c.offset) & c.mask, c.stored);
  EXPECT_EQ(t.Text(c.row, c.column), c.shown);
  EXPECT_EQ(model.ObjectsChanged, 1);
  EXPECT_EQ(model.ResetPending, 1);
}
constexpr int Iec101 = 0, Modbus = 4;
// Addresses have 24 bits: 16777300 - 16777216 = 84. The low 16 bits have their own register and
// the top byte goes to the address-high register, low half for the upper address, high half for
// the lower one: 70000 = 1 * 65536 + 4464. On ModBus that high half carries the invert mark
// instead, so the lower address is cut to 16 bits. The deadband is stored in hundredths, 1.5 as
// 150, and a set port bit means excluded.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1ObjectEntry,
    testing::Values(
        Object_Entry{"upper_plus", Iec101, 2, OT::Upper_Address, "+", Object_Upper_Address, 0xFFFF, 501, "501"},
        Object_Entry{"upper_cut_to_24_bits", Iec101, 2, OT::Upper_Address, "16777300", Object_Upper_Address, 0xFFFF, 84,
                     "84"},
        Object_Entry{"upper_high_bits", Iec101, 2, OT::Upper_Address, "70000", Object_Address_High, 0x00FF, 1,
                     "70000"},
        Object_Entry{"lower_plus", Iec101, 2, OT::Lower_Address, "+", Object_Lower_Address, 0xFFFF, 701, "701"},
        Object_Entry{"lower_24_bits", Iec101, 2, OT::Lower_Address, "16777300", Object_Address_High, 0xFF00, 0,
                     "84"},
        Object_Entry{"lower_high_byte", Iec101, 2, OT::Lower_Address, "70000", Object_Address_High, 0xFF00, 0x0100,
                     "70000"},
        Object_Entry{"lower_modbus_16_bits", Modbus, 2, OT::Lower_Address, "70000", Object_Lower_Address, 0xFFFF,
                     4464, "4464"},
        Object_Entry{"do_invert_on_modbus", Modbus, 2, OT::Type, "DO_INVERT", Object_Address_High, 0xFF00, 0x0100,
                     "DO_INVERT"},
        Object_Entry{"di_double_is_code_6", Iec101, 2, OT::Type, "DI_DOUBLE", Object_Type, 0x00FF, 6, "DI_DOUBLE"},
        Object_Entry{"di_single_is_code_9", Iec101, 2, OT::Type, "DI_SINGLE", Object_Type, 0x00FF, 9, "DI_SINGLE"},
        Object_Entry{"deadband", Iec101, 2, OT::Deadband, "1.5", Object_Deadband, 0xFFFF, 150, "1.50"},
        Object_Entry{"min_signed", Iec101, 2, OT::Min, "-2", Object_Min, 0xFFFF, 0xFFFE, "-2"},
        Object_Entry{"max", Iec101, 2, OT::Max, "1000", Object_Max, 0xFFFF, 1000, "1000"},
        Object_Entry{"port_2_excluded", Iec101, 2, OT::Port_2, "n", Object_Type, 1u << 8, 1u << 8, "N"},
        Object_Entry{"name", Iec101, 0, OT::Object_Name, "=E01-Q1", Object_Identity, 0, 0, "=E01-Q1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The invert mark shares its byte with the top of the lower address, so off ModBus the choice is
// refused and the previous type stays. On ModBus the type code is 3 with the mark beside it, and
// choosing CNT has to clear the mark.
TEST_F(Qb1ObjectTable, DoInvertIsRefusedOffModbus) {
  t.Enter(2, OT::Type, "DO");
  t.Enter(2, OT::Type, "DO_INVERT");
  EXPECT_EQ(t.Text(2, OT::Type), "DO");
  EXPECT_EQ(Reg(R(2) + Object_Address_High), 0);
  // On ModBus, choosing another type clears the invert flag again.
  Port_Protocol(1, Modbus);
  t.Enter(2, OT::Type, "DO_INVERT");
  EXPECT_EQ(Reg(R(2) + Object_Type) & 0xFF, 3);
  t.Enter(2, OT::Type, "CNT");
  EXPECT_EQ(Reg(R(2) + Object_Address_High), 0);
  // An unlisted text and a port cell other than Y or N change nothing.
  Clear_Flags();
  t.Enter(2, OT::Type, "ANALOG");
  t.Enter(2, OT::Port_1, "maybe");
  EXPECT_EQ(t.Text(2, OT::Type), "CNT");
  EXPECT_EQ(model.ObjectsChanged, 0);
}

TEST_F(Qb1ObjectTable, EnterTogglesThePortCells) {
  t.Toggle_Port(1, OT::Port_4);
  EXPECT_EQ(t.Text(1, OT::Port_4), "N");
  // Bit 10 excludes port 4. The whole register can be compared because a fresh DI object has type
  // code 0 and no other port excluded.
  EXPECT_EQ(Reg(R(1) + Object_Type), 1u << 10);
  t.Toggle_Port(1, OT::Port_4);
  EXPECT_EQ(t.Text(1, OT::Port_4), "Y");
}

TEST_F(Qb1ObjectTable, ADuplicateUpperAddressIsYellow) {
  t.Enter(1, OT::Upper_Address, "77");
  t.Enter(2, OT::Upper_Address, "77");
  EXPECT_EQ(t.Colour(1, OT::Upper_Address), TQB1Colour::Yellow);
  EXPECT_EQ(t.Colour(2, OT::Upper_Address), TQB1Colour::Yellow);
  t.Enter(2, OT::Upper_Address, "78");
  // Row 1 was not touched; changing row 2 must recolour its former partner as well.
  EXPECT_EQ(t.Colour(1, OT::Upper_Address), TQB1Colour::White);
  t.Enter(1, OT::Lower_Address, "5");
  t.Enter(3, OT::Lower_Address, "5");
  EXPECT_EQ(t.Colour(3, OT::Lower_Address), TQB1Colour::Yellow);
}

// Numbers the rows 100 to 103 so that each can be followed as it moves. Adding puts an empty
// object after the selected row, and the registers and the name list have to shift together, or
// names would end up on the wrong objects.
TEST_F(Qb1ObjectTable, AddAndDeleteOnRow3OfDevice4) {
  for (int32_t row = 0; row < 4; ++row) t.Enter(row, OT::Upper_Address, std::to_string(100 + row));
  t.Enter(2, OT::Object_Name, "third");
  // Names are indexed across all devices, so the row is offset by the first object of device 4.
  const int32_t third = model.Image.Device_First_Object(3) + 2;
  t.Select(2);  // row 3
  model.Add_Object_Button();
  EXPECT_EQ(model.Confirm.Message, "Add an object?");
  model.Confirm_Ok();
  ASSERT_EQ(model.Image.Devices[3].ObjectCount, 5);
  EXPECT_EQ(Reg(Device_Record(3)), 5);
  EXPECT_EQ(t.Text(2, OT::Upper_Address), "102");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Reg(R(3) + i), 0) << i;
  EXPECT_EQ(model.Image.ObjectNames[static_cast<size_t>(third)], "third");
  EXPECT_EQ(model.Image.ObjectNames[static_cast<size_t>(third + 1)], "");
  EXPECT_EQ(t.Text(4, OT::Upper_Address), "103");
  EXPECT_EQ(model.DevicesChanged, 1);
  EXPECT_EQ(model.ObjectsChanged, 1);

  t.Select(2);
  model.Delete_Object_Button();
  EXPECT_EQ(model.Confirm.Message, "Delete the object?");
  model.Confirm_Ok();
  ASSERT_EQ(model.Image.Devices[3].ObjectCount, 4);
  // Deleting row 2 removes the object with address 102 and its name. The empty one takes its place
  // and 103 returns to row 3.
  EXPECT_EQ(t.Text(2, OT::Upper_Address), "0");  // the added one moved up
  EXPECT_EQ(model.Image.ObjectNames[static_cast<size_t>(third)], "");
  EXPECT_EQ(t.Text(3, OT::Upper_Address), "103");

  // The status object is not deleted.
  t.Select(0);
  model.Delete_Object_Button();
  EXPECT_FALSE(model.Confirm.Visible);
}

// A pending question blocks typing in all three tables, and the refused entries raise no reset.
// Once it is cancelled the same entry is accepted.
TEST_F(Qb1ObjectTable, NoEntryWhileAConfirmationIsOpen) {
  model.Read_Button();
  ASSERT_TRUE(model.Confirm.Visible);
  t.Enter(1, OT::Upper_Address, "9");
  model.Port_Table.Enter(PT::Link_Address, 0, "9");
  model.Device_Table.Enter(0, DT::Link_Address, "9");
  EXPECT_EQ(t.Text(1, OT::Upper_Address), "0");
  EXPECT_EQ(model.Port_Table.Text(PT::Link_Address, 0), "1");
  EXPECT_EQ(model.Device_Table.Text(0, DT::Link_Address), "1");
  EXPECT_EQ(model.ResetPending, 0);
  model.Confirm_Cancel();
  t.Enter(1, OT::Upper_Address, "9");
  EXPECT_EQ(t.Text(1, OT::Upper_Address), "9");
}

TEST_F(Qb1ObjectTable, CopyDevice) {
  t.Enter(1, OT::Upper_Address, "41");
  t.Enter(2, OT::Upper_Address, "42");
  model.Open_Copy_Panel();
  EXPECT_TRUE(model.Copy_Panel.Visible);
  EXPECT_EQ(model.Copy_Panel.Source, 3);
  EXPECT_EQ(model.Copy_Panel.Destination, 4);
  EXPECT_EQ(model.Copy_Items().size(), 20u);
  EXPECT_EQ(model.Copy_Items()[0], "Device 1");
  // The label leaves out the status object: four stored objects read as 3.
  EXPECT_EQ(model.Copy_Count_Label(3), "Obj. count: 3");
  // Device 5 starts with one object; this option lets the copy raise its count to the 4 of the
  // source, so that row 2 exists there to receive address 42.
  model.Copy_Panel.Create_Same_Count = true;
  model.Copy_Panel_Copy();
  EXPECT_FALSE(model.Copy_Panel.Visible);
  ASSERT_EQ(model.Image.Devices[4].ObjectCount, 4);
  EXPECT_EQ(Reg(Record(model.Image, 4, 2) + Object_Upper_Address), 42);

  // The last device copies to the one before; all devices offer 1 and 2.
  model.Show_Device(19);
  model.Open_Copy_Panel();
  EXPECT_EQ(model.Copy_Panel.Destination, 18);
  model.Copy_Panel_Cancel();
  model.Show_Device(-1);
  model.Open_Copy_Panel();
  EXPECT_EQ(model.Copy_Panel.Source, 0);
  EXPECT_EQ(model.Copy_Panel.Destination, 1);
}

}  // namespace
}  // namespace legacy
