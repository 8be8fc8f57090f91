// The control window's model without a display: the layout by object, the
// set point as typed, the key colours, the board lamps and the timed
// take-over of an untaken command.

#include "app/operator/control_window_model.h"

#include <functional>
#include <optional>
#include <string>

#include "window_fixture.h"

namespace conc {
namespace {

using M = TControlWindowModel;

// Sets up one IEC channel with one controller and five objects. No channel thread runs, so a
// command stays where the model put it until a test plays the thread's part.
class ControlWindowModelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = TChannelProtocol::Iec;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    // The controller's number differs from its slot: objects name controller 4, and the model has
    // to find it in slot 1.
    ch.Controllers[1].Number = 4;
    ch.Controllers[1].In_Use = 1;
    ch.Controllers[1].Prot_Ver = 101;
    // The order matters to tests that use Object_At, which counts from 1: Id 10 is object 1 and Id
    // 14 is object 5.
    Set_Objects({Object(10, TObjectType::BO_S_E), Object(11, TObjectType::AO), Object(12, TObjectType::AO_SE),
                 Object(13, TObjectType::AI), Object(14, TObjectType::BI)});
  }

  static TObjectRec Object(int32_t id, TObjectType type) {
    TObjectRec o;
    o.Id = id;
    o.Object_Type = type;
    o.Routing = TRoutingCode::Iec_To_Iec;
    o.Source_Controller = 4;
    // Makes the address predictable from the Id, so a command for object 10 must carry address
    // 110.
    o.Source_Address = 100 + id;
    o.Scale_Max = 100;
    return o;
  }

  M Window(const std::string& id) {
    M m(Services());
    m.Set_Object(id, "Name", TControlColour::Red);
    return m;
  }

  // Refers to the live record, so a later call sees what the model has written since.
  const TControllerRec& Controller() const { return Channels[1].Controllers[1]; }
};

// In the layout the first flag goes with the set point object, the second with the on/off object,
// and the third with both. An object that is not found leaves the three flags false.
struct LayoutCase {
  const char* name;
  const char* id;
  M::TLayout layout;
};

// WindowTest already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second base.
class ControlWindowLayout : public ControlWindowModelTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ControlWindowLayout, ActivationShowsTheControlsOfTheObject) {
  M m = Window(GetParam().id);
  m.FormActivate();
  EXPECT_EQ(m.Layout(), GetParam().layout);
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Black);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Black);
}

// Ids 12 and 13 exist in the object table, yet their types give the same empty layout as 99, which
// does not exist.
INSTANTIATE_TEST_SUITE_P(Table, ControlWindowLayout,
                         testing::Values(LayoutCase{"on_off", "10", {false, true, true}},
                                         LayoutCase{"setpoint", "11", {true, false, true}},
                                         LayoutCase{"ao_se_is_not_found", "12", {false, false, false}},
                                         LayoutCase{"analog_input_is_not_found", "13", {false, false, false}},
                                         LayoutCase{"unknown_id", "99", {false, false, false}},
                                         LayoutCase{"id_not_a_number", "XXXXX", {false, false, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlWindowModelTest, OnAndOffCommandTheObjectAndRecolourTheKeys) {
  M m = Window("10");
  m.On();
  EXPECT_EQ(Controller().Pending_Command.load(), 32);
  EXPECT_EQ(Controller().Command_Address, 110);
  EXPECT_EQ(Controller().Command_Value, 1);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Red);
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Black);

  // Without this the first command would still be pending, and Off would start the grace period
  // instead of writing its value at once.
  Channels[1].Controllers[1].Pending_Command = Command_Done;  // the thread reports
  m.Off();
  EXPECT_EQ(Controller().Command_Value, 0);
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Red);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Black);
}

// An empty sent value means that nothing may reach the controller or wake the channel.
struct SetpointCase {
  const char* name;
  const char* typed;
  std::optional<int16_t> sent;
};

class ControlWindowSetpoint : public ControlWindowModelTest, public testing::WithParamInterface<SetpointCase> {};

// The fixture's program locale writes a decimal comma.
TEST_P(ControlWindowSetpoint, IsReadWithTheLocaleSeparatorOnly) {
  M m = Window("11");
  m.Set_Setpoint_Text(GetParam().typed);
  // For a set point object the On key sends the typed value.
  m.On();
  if (GetParam().sent) {
    EXPECT_EQ(Controller().Pending_Command.load(), 80);
    EXPECT_EQ(Controller().Command_Value, *GetParam().sent);
  } else {
    EXPECT_EQ(Controller().Pending_Command.load(), 0);
    EXPECT_EQ(Channels[1].Request.load(), 0);
  }
}

// Mask blanks go after the cut to six characters, so the 9 in "250____9" is lost. Whole numbers go
// out unchanged, 250 even though Scale_Max is 100, while "0,5" goes out as 16384, half of 32768. A
// point makes the text invalid here, both as a fraction and as a thousands mark.
INSTANTIATE_TEST_SUITE_P(Table, ControlWindowSetpoint,
                         testing::Values(SetpointCase{"mask_blanks_around", "_5__", 5},
                                         SetpointCase{"comma_fraction", "0,5", 16384},
                                         SetpointCase{"point_is_not_this_locale", "0.5", std::nullopt},
                                         SetpointCase{"grouped_thousand", "1.000", std::nullopt},
                                         SetpointCase{"cut_to_six", "250____9", 250},
                                         SetpointCase{"empty", "______", std::nullopt},
                                         SetpointCase{"not_a_number", "abc", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlWindowModelTest, AnUntakenCommandIsReplacedAfterItsGraceAndKeysWaitMeanwhile) {
  M m = Window("10");
  m.On();
  ASSERT_EQ(Controller().Pending_Command.load(), 32);  // not taken: no thread runs here

  // The first command is still pending, so Off is held back: its value 0 must not overwrite the 1
  // already there, and the log notes the wait.
  m.Off();
  EXPECT_TRUE(m.Grace_Running());
  EXPECT_TRUE(Logged("Contr.op.:    32 - 70")) << Log();
  EXPECT_EQ(Controller().Command_Value, 1);
  // Had this press replaced the held one, the value after the grace would be 1 instead of 0.
  m.On();  // ignored while the grace runs
  // The keys change when the command is handed over, not before.
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Red);
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Black);

  // 2900 ms is just short of the grace, and the next 100 ms complete 3000 ms. The model is told
  // through Tick, so the clock is moved first and Tick called after it.
  clock_.Advance(std::chrono::milliseconds(2900));
  m.Tick();
  EXPECT_TRUE(m.Grace_Running());
  EXPECT_EQ(Controller().Command_Value, 1);
  clock_.Advance(std::chrono::milliseconds(100));
  m.Tick();
  EXPECT_FALSE(m.Grace_Running());
  EXPECT_EQ(Controller().Command_Value, 0);
  // The pending code is 32 as before, so the change of Command_Value to 0 is what shows that Off
  // took the place of On.
  EXPECT_EQ(Controller().Pending_Command.load(), 32);
  EXPECT_EQ(Channels[1].Request.load(), 1);
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Red);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Black);
}

// A command that goes nowhere leaves the keys as the last command that went
// left them, and says why in the message line and the log.
struct RefusedCase {
  const char* name;
  const char* id;
  const char* setpoint;
  // Runs after the first command has gone and before the refused one, so it can spoil the channel
  // without disturbing the preparation.
  std::function<void()> setup;
  const char* message;
};

class ControlWindowRefused : public ControlWindowModelTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ControlWindowRefused, KeepsTheKeysAndSaysWhy) {
  M m = Window("10");
  // A command that goes out gives the keys a known state, Off red and On black; fresh keys are
  // both black and could not show whether a refusal recoloured anything.
  m.Off();
  ASSERT_EQ(m.Off_Key_Colour(), M::TKeyColour::Red);
  // Request must be back at 0, or the check at the end could not tell a new request from the old
  // one.
  Channels[1].Request = 0;  // the thread takes the command and reports
  Channels[1].Controllers[1].Pending_Command = Command_Done;
  GetParam().setup();
  m.Set_Object(GetParam().id, "Name", TControlColour::Red);
  m.Set_Setpoint_Text(GetParam().setpoint);
  m.On();
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Red);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Black);
  EXPECT_EQ(m.Message(), GetParam().message);
  EXPECT_TRUE(Logged(std::string("Command not sent, object ") + GetParam().id + ": " + GetParam().message)) << Log();
  EXPECT_EQ(Channels[1].Request.load(), 0);
  // A refusal is final: unlike an untaken command, it is not kept for a later attempt.
  EXPECT_FALSE(m.Grace_Running());
}

// Each refusal has its own message. A busy channel refuses at once, whereas a command still
// pending in the controller starts the grace period. For objects 10 and 14 the empty set point
// plays no part.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlWindowRefused,
    testing::Values(RefusedCase{"set_point_not_a_number", "11", "abc", [] {}, "no valid set point"},
                    RefusedCase{"set_point_empty", "11", "______", [] {}, "no valid set point"},
                    RefusedCase{"channel_still_busy", "10", "", [] { Channels[1].Command_Busy = 12; },
                                "channel busy"},
                    RefusedCase{"binary_input_on_an_iec_channel", "14", "", [] {},
                                "not a command object on this channel"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ways clear the message: a command that goes out, and activating the window after a refusal.
TEST_F(ControlWindowModelTest, ACommandThatGoesClearsTheMessageLine) {
  M m = Window("14");
  m.On();
  EXPECT_EQ(m.Message(), "not a command object on this channel");
  m.Set_Object("10", "Name", TControlColour::Red);
  m.On();
  EXPECT_EQ(m.Message(), "");
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Red);
  m.Set_Object("14", "Name", TControlColour::Blue);
  m.Off();
  m.FormActivate();
  EXPECT_EQ(m.Message(), "");
}

TEST_F(ControlWindowModelTest, BoardKeysLightTheLampOfBinaryObjectsOnly) {
  M m = Window("14");
  // Zeroed first, so that the 1 found below must come from the key press.
  Board_Wakeup = 0;
  m.On_To_Board();
  {
    // The lock ends with this block, before the model is called again.
    auto lock = Lock_Image();
    const TObjectRec& o = Object_At(5);
    // On writes 0x12 with value 2 and Off writes 0x11; the manual mark is set along with them.
    EXPECT_EQ(o.Board_Command, 0x12);
    EXPECT_EQ(o.Board_Manual, 1);
    EXPECT_FLOAT_EQ(o.Board_Value, 2);
  }
  EXPECT_EQ(Board_Wakeup.load(), 1);
  // Board keys turn green although the window was opened with red.
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Green);
  m.Off_To_Board();
  {
    auto lock = Lock_Image();
    EXPECT_EQ(Object_At(5).Board_Command, 0x11);
  }
  EXPECT_EQ(m.Off_Key_Colour(), M::TKeyColour::Green);
  EXPECT_EQ(m.On_Key_Colour(), M::TKeyColour::Black);

  M command = Window("10");  // a command object has no lamp
  command.On_To_Board();
  EXPECT_EQ(Object_At(1).Board_Command, 0);
  EXPECT_EQ(command.On_Key_Colour(), M::TKeyColour::Black);
}

}  // namespace
}  // namespace conc
