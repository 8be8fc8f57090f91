// The QB1 window's model without a display and without a station: the
// panels, the close check, the reset and the register ranges of the
// write operations.

#include "legacy/qb1/qb1_window_model.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/devices/legacy_messages.h"
#include "platform/file_io.h"
#include "platform/text_helpers.h"
#include "legacy/formula/qb1_image_fixture.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// Gives each test its own temporary folder, settings and model of a 20-device window, already
// shown. What the model would send or log lands in resets and logs instead, so a test can count
// calls and compare texts.
class Qb1WindowModel : public testing::Test {
 protected:
  // The start folder has to be set before FormShow gets the settings. Set_Geometry takes the
  // window's 800 by 600 first and the panel's 300 by 120 second; the confirmation test relies on
  // these sizes.
  Qb1WindowModel() {
    settings.Start_Folder = dir.path();
    model.Number_Box = "7__";
    model.Set_Geometry(800, 600, 300, 120);
    model.FormShow(settings);
  }
  TQB1_form_model::Services Services() {
    TQB1_form_model::Services s;
    s.Send_Reset = [this](const std::string& n, const std::string& c) { resets.push_back(n + "/" + c); };
    s.Code_Page = 1257;
    s.Settings = &settings;
    s.Log = [this](std::string_view line) { logs.emplace_back(line); };
    return s;
  }

  // Order matters from here on: members are built top to bottom, formulas takes parser, and model
  // takes formulas plus Services(), whose callbacks and pointer lead to settings, resets and logs.
  // A model declared higher up would refer to members not yet built.
  testing_support::TempDir dir;
  Qb1_Settings settings;
  std::vector<std::string> resets;
  std::vector<std::string> logs;
  rpn_class_type parser;
  formula_class formulas{parser};
  TQB1_form_model model{formulas, 20, Services()};
};

TEST_F(Qb1WindowModel, ClosingWithOnlyResetPendingAsksForTheResetAndDoOnlyResetCloses) {
  model.ResetPending = 1;
  EXPECT_FALSE(model.CloseQuery());
  EXPECT_TRUE(model.Reminder.Visible);
  EXPECT_EQ(model.Reminder.Message, "You haven't done RESET to QB1! Do you want to do RESET?");
  EXPECT_TRUE(model.Reminder.Close_Visible);
  EXPECT_EQ(model.Reminder.Position, (Qb1_Point{40, 40}));
  model.Do_Only_Reset();
  EXPECT_EQ(resets, std::vector<std::string>{"7__/2"});
  EXPECT_EQ(model.ResetPending, 0);
  EXPECT_TRUE(model.Closed);
  // Two lines: the number without the box's blanks, then the name of the last setup file, still
  // empty because none was loaded or saved.
  EXPECT_EQ(platform::Read_File(dir.path() / "settings.txt").value_or(""), "7\r\n\r\n");
}

TEST_F(Qb1WindowModel, ClosingWithAChangeAsksToWriteIt) {
  model.Mark_Changed(model.ObjectsChanged);
  EXPECT_FALSE(model.CloseQuery());
  EXPECT_EQ(model.Reminder.Message, "You changed the configuration! Do you want to write it to QB1?");
  EXPECT_FALSE(model.Closed);
}

TEST_F(Qb1WindowModel, TheResetButtonWithChangesRemindsAndStaysOpen) {
  model.Mark_Changed(model.GeneralChanged);
  model.Reset_Button();
  EXPECT_TRUE(resets.empty());
  EXPECT_EQ(model.Reminder.Message, "You have changed the configuration! Do you want to write it to QB1?");
  EXPECT_FALSE(model.Reminder.Close_Visible);
  // Reset_Button leaves this mark for Do_Only_Reset: with it at 1 the reset is sent but the window
  // stays, whereas the same call after CloseQuery closes it.
  EXPECT_EQ(model.StayOpenAfterReset, 1);
  model.Do_Only_Reset();
  EXPECT_EQ(resets.size(), 1u);
  EXPECT_FALSE(model.Closed);  // stays open after the reset
}

struct Close_Case {
  const char* name;
  uint8_t stay_open;
  bool closed;
};
class Qb1WindowClose : public Qb1WindowModel, public testing::WithParamInterface<Close_Case> {};

TEST_P(Qb1WindowClose, CloseQB1ConfClosesUnlessStayOpen) {
  model.ResetPending = 1;
  EXPECT_FALSE(model.CloseQuery());
  model.StayOpenAfterReset = GetParam().stay_open;
  model.Close_QB1Conf();
  EXPECT_FALSE(model.Reminder.Visible);
  EXPECT_EQ(model.Closed, GetParam().closed);
  EXPECT_TRUE(resets.empty());
}
INSTANTIATE_TEST_SUITE_P(Cases, Qb1WindowClose,
                         testing::Values(Close_Case{"closes", 0, true}, Close_Case{"stays_open", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1WindowModel, XOnlyHidesTheReminder) {
  model.ResetPending = 1;
  model.CloseQuery();
  model.Reminder_X();
  EXPECT_FALSE(model.Reminder.Visible);
  EXPECT_FALSE(model.Closed);
  EXPECT_EQ(model.ResetPending, 1);
}

TEST_F(Qb1WindowModel, TheConfirmationStaysInsideTheWindowWithCancelFocused) {
  model.AskConfirm("Write all objects?", 9, true, {700, 590});
  // At {700, 590} a panel of 300 by 120 would reach 1000 and 710, beyond 800 by 600, so it moves
  // to {470, 450}, leaving 30 free at the right and bottom edges. At {10, 10} it ends at 310 and
  // 130 and stays where it was asked for.
  EXPECT_EQ(model.Confirm.Position, (Qb1_Point{800 - 300 - 30, 600 - 120 - 30}));
  EXPECT_TRUE(model.Confirm.Cancel_Focused);
  EXPECT_EQ(model.Confirm.Ok_Caption, "Download");
  EXPECT_TRUE(model.Confirm.Copy_Visible);
  EXPECT_FALSE(model.Edits_Allowed());
  // Every other button is refused while it is open.
  model.Read_Button();
  // Read_Button left the waiting operation 9 in place; had it replaced the code, OK would run
  // something other than the question on the panel.
  EXPECT_EQ(model.QB1_Pending_Operation, 9);
  model.Confirm_Cancel();
  EXPECT_TRUE(model.Edits_Allowed());
  EXPECT_EQ(model.QB1_Pending_Object_Count, -1);
  model.AskConfirm("Add an object?", 19, false, {10, 10});
  EXPECT_EQ(model.Confirm.Ok_Caption, "OK");
  EXPECT_FALSE(model.Confirm.Copy_Visible);
  EXPECT_EQ(model.Confirm.Position, (Qb1_Point{10, 10}));
}

TEST_F(Qb1WindowModel, AFailedStartKeepsTheFlagsAndSendsNoReset) {
  model.Number_Box = "___";
  model.Mark_Changed(model.GeneralChanged);
  model.Write_General_Button();
  model.Confirm_Ok();
  EXPECT_EQ(model.Error_Label, Legacy_Message(275));
  // The flag must survive a refused write, or closing would no longer remind of the unsent change.
  EXPECT_EQ(model.GeneralChanged, 1);
  EXPECT_TRUE(resets.empty());
  EXPECT_TRUE(model.Edits_Allowed());
}

TEST_F(Qb1WindowModel, TheVersionLabelsComeFromRegistersZeroAndOne) {
  qb1_test::Set(model.Image, qb1reg::Hardware_Version, 4);
  // One register holds the version number 23 together with the option bits; the version label must
  // leave the bits out, and the two option labels each pick their own share of them.
  qb1_test::Set(model.Image, qb1reg::Program_Version,
                qb1reg::Option_20_Devices | qb1reg::Option_Modbus_No_Sepam | qb1reg::Option_Modbus | qb1reg::Option_Iec62056 | 23);
  EXPECT_EQ(model.Hardware_Version_Label(), "4");
  EXPECT_EQ(model.Program_Version_Label(), "23");
  EXPECT_EQ(model.Options_Label(), "Modbus, EVS-EN 62056-21:2003");
  EXPECT_EQ(model.Capability_Label(), "20 devices;  Modbus with no sepam1000");
  qb1_test::Set(model.Image, qb1reg::Program_Version, 21);
  EXPECT_EQ(model.Capability_Label(), "");
  EXPECT_EQ(model.Caption(), "QB1: ");
}

struct Range_Case {
  const char* name;
  int code;
  std::vector<Qb1_Range> ranges;
};
class Qb1WindowRanges : public Qb1WindowModel, public testing::WithParamInterface<Range_Case> {};

TEST_P(Qb1WindowRanges, EachWriteCoversItsRegisters) {
  // N = 20: objects from 240; devices 1 and 3 hold 3 and 2 objects.
  model.Image.SetDeviceObjectCount(0, 3, -1);
  // The index counts from 0, so 2 is device 3. The other 18 devices hold one object each, which
  // makes 3 + 2 + 18 = 23.
  model.Image.SetDeviceObjectCount(2, 2, -1);
  model.Image.ShowConfiguration(true);
  // Also counted from 0: device 3 follows the three objects of device 1 and the one of device 2,
  // so its two are objects 4 and 5. At 8 registers each from 240 that is 272 up to, but not
  // including, 288.
  model.Shown_Device = 2;
  EXPECT_EQ(model.Ranges_Of(GetParam().code), GetParam().ranges);
}

// T = 23 objects: the formula area starts at 240 + 184 = 424.
INSTANTIATE_TEST_SUITE_P(
    Codes, Qb1WindowRanges,
    testing::Values(Range_Case{"general", 5, {{3, 73}}},
                    Range_Case{"devices_objects_formulas", 7, {{80, 239}, {240, 424}, {424, 644}}},
                    Range_Case{"all_objects", 9, {{240, 424}}},
                    Range_Case{"shown_device", 11, {{240 + 8 * 4, 240 + 8 * 6}}},
                    Range_Case{"formulas", 15, {{424, 644}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1WindowModel, LoadingAFileSetsEveryFlagAndAFailedOneChangesNothing) {
  const auto file = dir.path() / "copy.txt";
  model.Image.SetDeviceObjectCount(1, 4, -1);
  model.Image.ShowConfiguration(true);
  model.Save_QB1_Setup_File(file);
  EXPECT_EQ(model.QB1_Setup_Caption, file.string());
  // A second model that was not shown and has an empty number box, so the number and registers it
  // holds after the load came from the file.
  TQB1_form_model other{formulas, 20, Services()};
  other.Load_QB1_Setup_File(file);
  EXPECT_EQ(other.Image.Registers, model.Image.Registers);
  EXPECT_EQ(other.Number_Box, "7__");
  EXPECT_EQ(other.ResetPending + other.GeneralChanged + other.DevicesChanged + other.ObjectsChanged +
                other.FormulasChanged,
            5);
  // The loading window's own (empty) number box goes into settings.txt.
  EXPECT_EQ(platform::Read_File(dir.path() / "settings.txt").value_or(""), "0\r\n" + file.string() + "\r\n");

  const auto bad = dir.path() / "bad.txt";
  // The file is readable, so the refusal has to come from its content.
  ASSERT_TRUE(platform::Write_File_Atomically(bad, std::string_view("ver004\r\ncnf\r\n1\r\nset\r\n")));
  const auto before = other.Image.Registers;
  // Cleared first, because the good load had set it; a failed load that set the flag again would
  // now show.
  other.GeneralChanged = 0;
  other.Load_QB1_Setup_File(bad);
  EXPECT_EQ(other.Error_Label, Legacy_Message(284));
  EXPECT_EQ(other.Image.Registers, before);
  EXPECT_EQ(other.GeneralChanged, 0);
  other.Load_QB1_Setup_File(dir.path() / "missing.txt");
  EXPECT_EQ(other.QB1_Setup_Caption, "Error reading: " + (dir.path() / "missing.txt").string());
}

// Every action that remembers the number and the last file in
// settings.txt says once in the log when it cannot, and its own result
// stays what the window shows.
struct Settings_Log_Case {
  const char* name;
  // Gets the folder as an argument because the cases are built before any fixture, and so before
  // its temporary folder, exists.
  std::function<void(TQB1_form_model&, const std::filesystem::path& dir)> act;
  std::string error_label;
};
class Qb1WindowSettingsLog : public Qb1WindowModel, public testing::WithParamInterface<Settings_Log_Case> {};

TEST_P(Qb1WindowSettingsLog, AnUnwritableSettingsFileIsLoggedOnce) {
  // A folder that does not exist makes just the settings file fail; the action itself gets the
  // existing folder and can still write copy.txt there.
  settings.Start_Folder = dir.path() / "gone";
  GetParam().act(model, dir.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("settings.txt not written: cannot create ")) << logs[0];
  EXPECT_EQ(model.Error_Label, GetParam().error_label);
}
// Saving and closing succeed despite the log line and leave the label at "-", while the missing
// file shows the load's own message 284. No change or reset is pending in the close case, so
// CloseQuery returns true.
INSTANTIATE_TEST_SUITE_P(
    Actions, Qb1WindowSettingsLog,
    testing::Values(
        Settings_Log_Case{"save_setup_file",
                          [](TQB1_form_model& m, const std::filesystem::path& dir) { m.Save_QB1_Setup_File(dir / "copy.txt"); },
                          "-"},
        Settings_Log_Case{"load_missing_setup_file",
                          [](TQB1_form_model& m, const std::filesystem::path& dir) { m.Load_QB1_Setup_File(dir / "missing.txt"); },
                          Legacy_Message(284)},
        Settings_Log_Case{"close", [](TQB1_form_model& m, const std::filesystem::path&) { EXPECT_TRUE(m.CloseQuery()); }, "-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace legacy
