// The small operator dialogs without a display: the controller reset, the
// numeric board and the About window.

#include <gtest/gtest.h>

#include <string>

#include "app/operator/numeric_board_model.h"
#include "app/operator/reset_about_models.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/settings.h"

namespace conc {
namespace {

// Drives the models behind three small operator dialogs and checks what they leave in global
// state, with no window involved. A reset is typed as controller number and code, and Send either
// stores the code in one controller's Command_Code or shows a message. The numeric board model
// turns its calls into request flags, and the About texts are built from the settings. Channels,
// the board requests and Settings are shared by all tests, so the fixture resets them before and
// after each one, and a test must place its controllers before it sends.
class OperatorDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    Reset_Message_Texts();
    Settings = TConcentratorSettings{};
  }
  void TearDown() override {
    Reset_Process_Image();
    Settings = TConcentratorSettings{};
  }
  // Puts one controller into a channel. The protocol belongs to the whole channel, so a second
  // call for the same channel overwrites it, while controllers in other slots stay. These tests
  // count channels and slots from 1.
  static void Controller(int channel, TChannelProtocol protocol, int slot, int16_t number) {
    TChannelRec& ch = Channels[static_cast<size_t>(channel)];
    ch.Protocol = protocol;
    ch.In_Use = 1;
    ch.Controllers[static_cast<size_t>(slot)].Number = number;
    ch.Controllers[static_cast<size_t>(slot)].In_Use = 1;
  }
};

// A refused case leaves out the last three fields. With channel 0 and slot 0 no pair in the
// checking loop matches, so every Command_Code must still be 0.
struct ResetCase {
  const char* name;
  const char* number;
  const char* code;
  const char* message;  // "" when none is shown
  int channel = 0;      // the controller that got the code
  int slot = 0;
  uint8_t stored = 0;
};

class ResetWindow : public OperatorDialogsTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(ResetWindow, StoresTheCodeOrSaysWhyNot) {
  const ResetCase& k = GetParam();
  // Channel 1: Modbus controller 3 and an empty slot (number 0); channels 2
  // and 4: IEC controllers of number 5; channel 3: IEC controller 3.
  Controller(1, TChannelProtocol::Modbus, 1, 3);
  // Number 5 stands on channels 2 and 4, and number 3 on the Modbus channel 1 and the IEC channel
  // 3. The lower channel decides: 5 goes to channel 2, while 3 is refused because the search stops
  // at the Modbus controller.
  Controller(2, TChannelProtocol::Iec, 1, 5);
  Controller(3, TChannelProtocol::Iec_Bal_D, 1, 3);
  Controller(4, TChannelProtocol::Iec_Tcp_Ip, 1, 5);
  TResetControllerModel m;
  m.Set_Number_Text(k.number);
  m.Set_Code_Text(k.code);
  m.Send();
  EXPECT_EQ(m.Message_Visible(), k.message[0] != 0);
  if (k.message[0]) {
    EXPECT_EQ(m.Message(), k.message);
  }
  // All eight slots are looked at, so a code stored in the wrong place fails as well. For code_100
  // slot 2/1 must hold 100 and the other seven 0.
  for (int ch = 1; ch <= 4; ++ch)
    for (int s = 1; s <= 2; ++s)
      EXPECT_EQ(Channels[static_cast<size_t>(ch)].Controllers[static_cast<size_t>(s)].Command_Code.load(),
                ch == k.channel && s == k.slot ? k.stored : 0)
          << ch << "/" << s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResetWindow,
    testing::Values(ResetCase{"code_1", "5__", "1__", "", 2, 1, 1},
                    ResetCase{"code_5", "5", "5", "", 2, 1, 5},
                    ResetCase{"code_100", "5", "100", "", 2, 1, 100},
                    ResetCase{"code_255", "_5_", "255", "", 2, 1, 255},
                    ResetCase{"code_0", "5", "0", "Vale Reseti kood!"},
                    ResetCase{"code_6", "5", "6", "Vale Reseti kood!"},
                    ResetCase{"code_99", "5", "99", "Vale Reseti kood!"},
                    // Its low eight bits would ask the controller for another reset.
                    ResetCase{"code_256", "5", "256", "Vale Reseti kood!"},
                    ResetCase{"code_999", "5", "999", "Vale Reseti kood!"},
                    ResetCase{"unknown_number", "9", "1", "Puudub selline kontrolleri nr."},
                    // No slot without a controller is ever reset.
                    ResetCase{"number_0", "0", "1", "Puudub selline kontrolleri nr."},
                    ResetCase{"modbus_first", "3", "1", "Pole IEC kontroller!"},
                    ResetCase{"two_iec_channels_lower_wins", "5", "2", "", 2, 1, 2},
                    ResetCase{"number_empty", "___", "1", "Puudulikud andmed!"},
                    ResetCase{"code_empty", "5", "", "Puudulikud andmed!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Code 7 is refused and its message shown. Only the code is corrected before the second Send, so
// the model must have kept number 5 and must clear the old message itself.
TEST_F(OperatorDialogsTest, AResetMessageGoesWithTheNextGoodSend) {
  Controller(2, TChannelProtocol::Iec, 1, 5);
  TResetControllerModel m;
  m.Set_Number_Text("5");
  m.Set_Code_Text("7");
  m.Send();
  EXPECT_TRUE(m.Message_Visible());
  m.Set_Code_Text("3");
  m.Send();
  EXPECT_FALSE(m.Message_Visible());
  EXPECT_EQ(Channels[2].Controllers[1].Command_Code.load(), 3);
}

TEST_F(OperatorDialogsTest, TheNumericBoardRaisesItsRequests) {
  // The requests are cleared by hand because Reset_Process_Image leaves the switch-on and
  // brightness requests at 1, which would hide whether the model raised them.
  Num_Board_On_Request = 0;
  Num_Board_Off_Request = 0;
  Num_Board_Brightness_Request = 0;
  Num_Board_Brightness = 50;
  TNumericBoardModel m;
  m.On();
  EXPECT_EQ(Num_Board_On_Request.load(), 1);
  m.Off();
  EXPECT_EQ(Num_Board_Off_Request.load(), 1);

  // Texts that give no brightness above zero, or hold a stray letter, must neither raise a request
  // nor touch the 50 set before.
  for (const char* nothing : {"0", "__", "", "00", "1x"}) {
    m.Brightness_Changed(nothing);
    EXPECT_EQ(Num_Board_Brightness_Request.load(), 0) << nothing;
    EXPECT_EQ(Num_Board_Brightness.load(), 50) << nothing;
  }
  m.Brightness_Changed("7_");
  EXPECT_EQ(Num_Board_Brightness.load(), 7);
  // The exchange checks the flag and clears it in one step, so the 1 seen after "75" can only come
  // from the second change.
  EXPECT_EQ(Num_Board_Brightness_Request.exchange(0), 1);
  m.Brightness_Changed("75");
  EXPECT_EQ(Num_Board_Brightness.load(), 75);
  EXPECT_EQ(Num_Board_Brightness_Request.load(), 1);
}

// Runs outside the fixture, so it resets the process image itself before reading the starting
// requests.
TEST(NumericBoardStart, TheBoardIsSwitchedOnAndGivenItsBrightnessAtStart) {
  Reset_Process_Image();
  EXPECT_EQ(Num_Board_On_Request.load(), 1);
  EXPECT_EQ(Num_Board_Off_Request.load(), 0);
  EXPECT_EQ(Num_Board_Brightness_Request.load(), 1);
}

struct AboutCase {
  const char* name;
  const char* globalid;
  const char* format;
};

class AboutWindow : public OperatorDialogsTest, public testing::WithParamInterface<AboutCase> {};

// The lines go through the settings parser, so this covers the path from settings text to shown
// text. Both "2" and "new" must come out as "2".
TEST_P(AboutWindow, ShowsTheGlobalIdFormatAndTheQb1Limit) {
  Apply_Settings_Line(std::string("globalid = ") + GetParam().globalid);
  Apply_Settings_Line("max_qb1_devices = 24");
  const TAboutTexts t = About_FormShow();
  EXPECT_EQ(t.Global_Id_Format, GetParam().format);
  EXPECT_EQ(t.Qb1_Devices, "24");
}

INSTANTIATE_TEST_SUITE_P(Table, AboutWindow,
                         testing::Values(AboutCase{"two", "2", "2"}, AboutCase{"new", "new", "2"},
                                         AboutCase{"one", "1", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
