// The RTU module window's model without a channel thread: the posts it
// makes, its questions and timer, the common controls, cells and db.csv
// places.

#include "legacy/devices/rtu_module_model.h"

#include <gtest/gtest.h>

#include "concentrator/config/captions_file.h"
#include "concentrator/image/process_image.h"
#include "legacy/devices/rtu_module_csv.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace legacy {
namespace {

// Sets up channel 1 with controller 1 on a serial IEC line in the shared process image, with no
// channel thread running. What the model posts therefore stays in the mailboxes and flags, where a
// test can read it. The image is global, so it is reset both before and after each test.
class RtuModel : public testing::Test {
 protected:
  void SetUp() override {
    conc::Reset_Message_Texts();
    Reset();
    conc::TChannelRec& ch = conc::Channels[1];
    ch.In_Use = 1;
    ch.Protocol = conc::TChannelProtocol::Iec;
    ch.Baud_Index = 12;
    ch.Controllers[1].In_Use = 1;
    ch.Controllers[1].Number = 1;
    model.Start_Folder = dir.path();
    // The shared folder is looked up below the drive root. Pointing the root at the temporary
    // folder keeps the tests off the real drive, and the old root is put back in TearDown.
    drive_root_ = platform::Drive_Root();
    platform::Set_Drive_Root(dir.path());
  }
  void TearDown() override {
    Reset();
    platform::Set_Drive_Root(drive_root_);
  }
  static void Reset() {
    conc::Reset_Process_Image();
    auto& lt = conc::Legacy_Transfers();
    {
      // Tables and Owner are plain data shared with the channel threads and are changed under this
      // mutex. The flags cleared below are atomics and need no lock.
      std::lock_guard lock(lt.Mutex);
      lt.Tables = {};
      lt.Owner = {};
    }
    for (auto* f : {&lt.Module_Read_Pending, &lt.Module_Common_Write, &lt.Module_AI_Transfer, &lt.Module_DI_Transfer,
                    &lt.Module_DO_Transfer})
      *f = 0;
  }

  testing_support::TempDir dir;
  Rtu_Module_Model model;
  std::filesystem::path drive_root_;
};

// A protocol and the number of seconds a read may take on it.
struct CountdownCase {
  const char* name;
  conc::TChannelProtocol protocol;
  uint16_t seconds;
};

class RtuModelCountdown : public RtuModel, public testing::WithParamInterface<CountdownCase> {};

// The window's countdown must equal the channel's own time limit. If it were shorter, the window
// would give up on a transfer that is still running.
TEST_P(RtuModelCountdown, TheWindowWaitsAsLongAsTheChannel) {
  conc::Channels[1].Protocol = GetParam().protocol;
  model.Show_Module(Module_Kind::Analog);
  model.ReadFromController();
  // Checked first, since a read that was refused would leave no countdown worth comparing; the
  // message then tells why.
  ASSERT_TRUE(model.Module_Read_Pending) << model.Message;
  EXPECT_EQ(model.Module_Read_Countdown, GetParam().seconds);
  EXPECT_EQ(model.Module_Read_Countdown, conc::Legacy_Transfer_Timeout(conc::Channels[1]));
}

// The serial line gets 60 seconds, and the GPRS and TCP protocols get 300.
INSTANTIATE_TEST_SUITE_P(Protocols, RtuModelCountdown,
                         testing::Values(CountdownCase{"iec_serial", conc::TChannelProtocol::Iec, 60},
                                         CountdownCase{"gprs_11", conc::TChannelProtocol::Iec_Gprs, 300},
                                         CountdownCase{"gprs_104_14", conc::TChannelProtocol::Iec_Gprs_4, 300},
                                         CountdownCase{"tcp_121", conc::TChannelProtocol::Iec_Tcp_Ip, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The combined kind has analog, digital and output blocks, so one read raises all three block
// flags along with the common one, and then hands the request to channel 1 through its mailbox.
TEST_F(RtuModel, AReadPostsTheKindsBlocksLayoutAndTotal) {
  model.Show_Module(Module_Kind::Combined);
  model.ReadFromController();
  EXPECT_EQ(model.Message, "Oota kuni andmeid küsitakse");
  auto& lt = conc::Legacy_Transfers();
  EXPECT_EQ(lt.Module_AI_Transfer.load(), 1);
  EXPECT_EQ(lt.Module_DI_Transfer.load(), 1);
  EXPECT_EQ(lt.Module_DO_Transfer.load(), 1);
  EXPECT_EQ(lt.Module_Common_Write.load(), 1);
  EXPECT_EQ(lt.Module_Read_Pending.load(), 1);
  EXPECT_EQ(lt.Transfer_Total_Words.load(), 416u);
  EXPECT_EQ(conc::Channels[1].Mailbox_Read_Controller.load(), 1);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 1);
  // The block layout is not atomic, so it is read under the mutex, unlike the flags above.
  std::lock_guard lock(lt.Mutex);
  EXPECT_EQ(lt.Tables.Module_Block_Layout.DO_First, 65056);
}

TEST_F(RtuModel, ATimeOutWithdrawsTheRequestAndEndsTheChain) {
  model.Show_Module(Module_Kind::Analog);
  model.ReadFromController();
  // Set by hand as if a write chain were waiting; the time-out has to drop it, or the common block
  // would be sent after a failed transfer.
  model.ChainCommonAfterIo = true;
  // Each tick takes one second off the countdown, which starts at 60 on this serial channel, so
  // the last tick is the one that gives up.
  for (int tick = 0; tick < 60; ++tick) model.Timer1Timer();
  EXPECT_EQ(model.Message, "Ei jõudnud ära oodata!");
  EXPECT_FALSE(model.Module_Read_Pending);
  EXPECT_FALSE(model.ChainCommonAfterIo);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
  EXPECT_EQ(conc::Channels[1].Mailbox_Read_Controller.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().Module_Read_Pending.load(), 0);
  // No channel thread took the request, so there is no owner to wait for and the withdrawal is
  // complete at once.
  EXPECT_EQ(conc::Current_Legacy_Owner().Kind, conc::Legacy_Transfer_Kind::None);  // never taken
}

// A "no" is not carried out on the spot: ConfirmLoadIo leaves the request set together with
// Load_Answer_No, and the next timer tick clears both the request and the message without posting
// anything.
TEST_F(RtuModel, AnsweringNoClearsTheRequestTheMessageAndTheChain) {
  model.Confirm = [](const std::string& q) {
    EXPECT_EQ(q, "Do you want to overwrite the configuration ?");
    return false;
  };
  model.ConfirmLoadIo();
  EXPECT_TRUE(model.Load_Io_Request);
  EXPECT_TRUE(model.Load_Answer_No);
  EXPECT_FALSE(model.ChainCommonAfterIo);
  // A leftover message makes it visible that the tick clears the line.
  model.Message = "left";
  model.Timer1Timer();
  EXPECT_FALSE(model.Load_Io_Request);
  EXPECT_EQ(model.Message, "");
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
}

// With no transfer pending, Cancel must leave the final "OK" in place, but it still ends a chain
// that would go on to the reset.
TEST_F(RtuModel, ACancelAfterTheEndShowsNothing) {
  model.Message = "OK";
  model.ChainResetAfterCommon = true;
  model.Cancel();
  EXPECT_EQ(model.Message, "OK");
  EXPECT_FALSE(model.ChainResetAfterCommon);
}

TEST_F(RtuModel, ACellThatDoesNotFitItsWordRefusesTheWriteBeforeAnythingIsPosted) {
  model.Show_Module(Module_Kind::Analog);
  // The cell is sent in hundredths as a 16-bit word, which ends at 65535. Index 2 is reported as
  // row 3, because the message counts from 1.
  model.Texts.Analog[2][5] = "1000";  // 100000 hundredths
  model.Confirm = [](const std::string&) { return true; };
  model.ConfirmLoadIo();
  // Confirming just records the request. The cells are encoded in the tick, so the refusal appears
  // here, before a flag or mailbox is touched.
  model.Timer1Timer();
  EXPECT_EQ(model.Message, "Deadb.1 (row 3): \"1000\"");
  EXPECT_FALSE(model.Module_Write_Pending);
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().Module_AI_Transfer.load(), 0);
}

TEST_F(RtuModel, AStrictCommonFieldRefusesTheCommonWrite) {
  // A number with trailing letters is refused as a whole and not read as 12.
  model.Texts.Common[OBJ_BASE_ADDR] = "12x";
  model.ConfirmLoadCommon(true);
  model.Timer1Timer();
  EXPECT_EQ(model.Message, "Obj. base address: \"12x\"");
  EXPECT_EQ(conc::Channels[1].Mailbox_Request.load(), 0);
}

TEST_F(RtuModel, AnUnknownNumberIsNamed) {
  model.Controller_Box = "77";
  model.ReadFromController();
  EXPECT_EQ(model.Message, "Control nr.77 not found");
  // The check on leaving the box uses the same controller list: 77 is unknown and marks the box
  // invalid, while 1 was set up in the fixture and makes it valid again.
  model.Controller_Box_Changed();
  EXPECT_FALSE(model.Controller_Box_Valid);
  model.Controller_Box = "1";
  model.Controller_Box_Changed();
  EXPECT_TRUE(model.Controller_Box_Valid);
}

// A text typed into one column of a table, and the text the cell must hold afterwards.
struct CellCase {
  const char* name;
  Module_Table table;
  int column;
  const char* typed;
  const char* kept;
};

class RtuModelCells : public RtuModel, public testing::WithParamInterface<CellCase> {};

TEST_P(RtuModelCells, AnEndedEditKeepsAValidText) {
  EXPECT_EQ(model.Validated_Cell(GetParam().table, GetParam().column, GetParam().typed), GetParam().kept);
}

// A valid text stays, and anything else becomes the column's default. That default differs by
// column: "x" gives "0 - In use" for an analog row, while "?" gives "0 - Removed" for a control
// row and "1 - No" for the digital time tag. "0 - +- 5 mA" is not the listed spelling and is
// replaced by it. Operators may be empty, and a formula input may be negative.
INSTANTIATE_TEST_SUITE_P(
    Cells, RtuModelCells,
    testing::Values(CellCase{"analog_in_use", Module_Table::Analog, 1, "x", "0 - In use"},
                    CellCase{"range", Module_Table::Analog, 2, "0 - +- 5 mA", "0 - +-5mA"},
                    CellCase{"range_listed", Module_Table::Analog, 2, "7 - +-10V", "7 - +-10V"},
                    CellCase{"time_tag", Module_Table::Analog, 6, "", "0 - No TimeTag"},
                    CellCase{"zero_zone", Module_Table::Analog, 4, "1.005", "1.00"},
                    CellCase{"deadband_2_none", Module_Table::Analog, 8, "x", "0.00"},
                    CellCase{"whole", Module_Table::Analog, 7, "3000", "3000"},
                    CellCase{"whole_none", Module_Table::Analog, 3, "", "0"},
                    CellCase{"digital_type", Module_Table::Digital, 2, "?", "0 - Single"},
                    CellCase{"digital_time_tag", Module_Table::Digital, 3, "?", "1 - No"},
                    CellCase{"operator", Module_Table::Formulas, 3, "and", "OR"},
                    CellCase{"operator_empty", Module_Table::Formulas, 5, "", ""},
                    CellCase{"input", Module_Table::Formulas, 4, "-2", "-2"},
                    CellCase{"control_in_use", Module_Table::Controls, 1, "?", "0 - Removed"},
                    CellCase{"direct_execute", Module_Table::Controls, 2, "?", "0 - No"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs are made by walking down from row 0. Row 0 takes row 1, whose own "1 - Double" is then
// passed over, and row 2 takes row 3. Pairing each double with the row below it, without this
// walk, would wrongly mark row 2 as a partner.
TEST_F(RtuModel, DoubleRowsPairFromTheTop) {
  model.Texts.Digital[0][2] = "1 - Double";
  model.Texts.Digital[1][2] = "1 - Double";  // the partner: starts nothing
  model.Texts.Digital[2][2] = "3 - Counter(double)";
  // A plain counter needs one row, so row 6 must stay unpaired.
  model.Texts.Digital[5][2] = "2 - Counter";
  model.Texts.Digital[23][2] = "1 - Double";  // the last row has no partner
  const auto second = model.Paired_Second_Rows();
  EXPECT_FALSE(second[0]);
  EXPECT_TRUE(second[1]);
  EXPECT_FALSE(second[2]);
  EXPECT_TRUE(second[3]);
  EXPECT_FALSE(second[6]);
}

// The window's kind, the version text read from the module, and what the placement should be for
// the two.
struct PlacementCase {
  const char* name;
  Module_Kind kind;
  const char* identity;
  bool version_5;
  bool no_sync_shown;
};

class RtuModelPlacement : public RtuModel, public testing::WithParamInterface<PlacementCase> {};

// Version 5 hides five controls and moves two others into places that became free. The No_Sync box
// is checked apart, since it depends on the module type as well as on the version.
TEST_P(RtuModelPlacement, Version5HidesAndMovesTheCommonControls) {
  model.Show_Module(GetParam().kind);
  model.Texts.Common[VER_NO] = GetParam().identity;
  model.ShowCommonTexts();
  const Common_Placement& p = model.Placement;
  EXPECT_EQ(p.Contr_Addr_Shown, !GetParam().version_5);
  EXPECT_EQ(p.Asdu_Addr_Shown, !GetParam().version_5);
  EXPECT_EQ(p.Handshake_Shown, !GetParam().version_5);
  EXPECT_EQ(p.Gps_Shown, !GetParam().version_5);
  EXPECT_EQ(p.Short_Gps_Shown, !GetParam().version_5);
  EXPECT_EQ(p.Obj_Base_At_Contr_Addr, GetParam().version_5);
  EXPECT_EQ(p.No_Sync_At_Asdu_Addr, GetParam().version_5);
  EXPECT_EQ(p.No_Sync_Shown, GetParam().no_sync_shown);
  // Showing the texts must end with the suppression lifted, or later edits in the controls would
  // no longer reach the stored texts.
  EXPECT_FALSE(model.SuppressCommonCopy);
  model.ArrangeAnalogColumns();
  EXPECT_EQ(model.Analog_Column_Shown[7], !GetParam().version_5);
  EXPECT_EQ(model.Analog_Column_Shown[6], false);
}

// The version 5 modules "AI" and "DO" lose the No_Sync box, while "DI" and "CMB" keep it.
// "cmb_v5_on_analog" shows that the identity text decides and not the kind of the window. An
// identity of "-" is treated like an older version.
INSTANTIATE_TEST_SUITE_P(Modules, RtuModelPlacement,
                         testing::Values(PlacementCase{"ai_v4", Module_Kind::Analog, "AI 4.03", false, true},
                                         PlacementCase{"ai_v5", Module_Kind::Analog, "AI 5.01", true, false},
                                         PlacementCase{"di_v5", Module_Kind::Digital, "DI 5.01", true, true},
                                         PlacementCase{"do_v5", Module_Kind::Control, "DO 5.00", true, false},
                                         PlacementCase{"cmb_v5_on_analog", Module_Kind::Analog, "CMB 5.00", true, true},
                                         PlacementCase{"unknown", Module_Kind::Analog, "-", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtuModel, StoredCommonTextsFollowTheControlsOnlyWhenNotSuppressed) {
  // Until ShowCommonTexts has run, the controls do not yet reflect the stored texts, so a change
  // signal must not copy them back over those texts.
  model.Controls[CONTR_ADDR] = "9";
  model.Common_Control_Changed();  // suppressed from creation
  EXPECT_EQ(model.Texts.Common[CONTR_ADDR], "0");
  model.ShowCommonTexts();
  // Entered a second time, because ShowCommonTexts fills the controls from the stored texts and so
  // replaces the first 9.
  model.Controls[CONTR_ADDR] = "9";
  model.Controls[GPS_SHORT_TIME] = "True";
  model.Common_Control_Changed();
  EXPECT_EQ(model.Texts.Common[CONTR_ADDR], "9");
  // The box reports "True", but the stored form of a ticked box is "-1", as in db.csv.
  EXPECT_EQ(model.Texts.Common[GPS_SHORT_TIME], "-1");
  // A field nobody changed must come through the copy with its old value.
  EXPECT_EQ(model.Texts.Common[SP_BUFF_LEN], "45");
}

TEST_F(RtuModel, TheFileIsTakenFromTheStartFolderThenTheSharedFolder) {
  // Nothing anywhere: the tables stay empty, and closing writes the start
  // folder's file.
  model.FormShow();
  EXPECT_EQ(model.Texts.Digital, Empty_Module_Texts().Digital);
  model.FormClose();
  EXPECT_TRUE(std::filesystem::exists(dir / "db.csv"));

  // Only the shared folder's file: it is read and written back there.
  std::filesystem::remove(dir / "db.csv");
  // With the drive root redirected, this is the shared folder the model falls back to when the
  // start folder has no db.csv.
  std::filesystem::create_directories(dir / "Svx_contr_config");
  Rtu_Module_Texts shared = Empty_Module_Texts();
  shared.Digital[0][1] = "shared";
  std::string error;
  ASSERT_TRUE(Save_Module_Csv(dir / "Svx_contr_config" / "db.csv", shared, 1252, error)) << error;
  // A new model is used, since the first one has already settled on the start folder as the place
  // of its file.
  Rtu_Module_Model other;
  other.Start_Folder = dir.path();
  other.FormShow();
  EXPECT_EQ(other.Texts.Digital[0][1], "shared");
  other.Texts.Digital[0][1] = "changed";
  other.FormClose();
  // Closing writes to the place the file was read from. A copy in the start folder would hide the
  // shared file at the next opening.
  EXPECT_FALSE(std::filesystem::exists(dir / "db.csv"));
  EXPECT_NE(dir.Read("Svx_contr_config/db.csv").find("changed"), std::string::npos);
}

TEST_F(RtuModel, ARefusedFileChangesNothingAndNamesTheFile) {
  // The file stops after the common heading, so it carries the right marker but lacks the common
  // line and is refused, not ignored.
  dir.Write("db.csv", ";,;1\r\n#RTU Modules;\r\n#Common, com_conf.db\r\n");
  model.Texts.Digital[0][1] = "kept";
  EXPECT_FALSE(model.LoadCsvFile(dir / "db.csv"));
  EXPECT_EQ(model.Texts.Digital[0][1], "kept");
  EXPECT_NE(model.Message.find("db.csv"), std::string::npos);
}

}  // namespace
}  // namespace legacy
