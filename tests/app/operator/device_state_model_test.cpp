// The device state window's model: state texts, and the supervision its
// refresh does whether shown or not (Sarvo address blocking, the beep,
// the main window's alarm) and the error counter reset.

#include "app/operator/device_state_model.h"

#include <memory>

#include "window_fixture.h"

namespace conc {
namespace {

using M = TDeviceStateModel;

// Builds channels and controllers directly in the global tables, then the model on top of them. A
// test changes a controller's state and calls update_status_values to run one refresh by hand.
class DeviceStateModelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Clear_Sarvo_Image();
  }
  // Controller `number` in slot k of channel c (the channel in use).
  static TControllerRec& Controller(int c, int k, int16_t number, int32_t retr_addr = 0) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    // A channel in use is kept, so a second call adds a controller to it. One that is not in use
    // is set up afresh, so a test must clear In_Use after its last call for that channel.
    if (!ch.In_Use) ch = Iec_Channel(static_cast<uint8_t>(c), static_cast<uint16_t>(c + 2));
    ch.Controller_Count = static_cast<uint8_t>(std::max<int>(ch.Controller_Count, k));
    TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
    ctl.In_Use = 1;
    ctl.Number = number;
    ctl.Link_Addr = number + 10;
    ctl.Retr_Addr = retr_addr;
    ctl.Comment = "RTU " + std::to_string(number);
    // Steps of ten keep the status objects apart: controller 1 has 610, and the three objects
    // after it are 611 to 613.
    ctl.Status_Object = 600 + 10 * number;
    ctl.State = State_Not_Yet_In_Contact;
    return ctl;
  }
  // An object of the controller reported under Sarvo address yt1.
  static TObjectRec Reported(int16_t controller, int16_t yt1) {
    TObjectRec o;
    o.Object_Type = TObjectType::BI;
    o.Source_Controller = controller;
    o.Upper_Controllers[1] = yt1;
    return o;
  }
  // Call it once the controllers are in place: the rows are taken when the model is built, and a
  // controller added later waits for a rebuild.
  void Make(bool visible = true) {
    model = std::make_unique<M>(Services());
    model->Set_Visible(visible);
  }
  QString State(int row) const { return model->Cell_Text(row, M::Col_State); }
  // In these tests 255 is an address nothing has touched, 1 is blocked and 0 is released after a
  // recovery.
  uint8_t Blocked(int a) const { return Sarvo_Address_Blocked[static_cast<size_t>(a)].load(); }

  std::unique_ptr<M> model;
};

TEST_F(DeviceStateModelTest, RowsListEveryControllerOfInUseAndDialUpChannels) {
  Controller(1, 1, 1);
  Controller(1, 2, 2);
  Controller(3, 1, 7).Counters_Reset_Time = 45292.5;
  Controller(4, 1, 8);
  // Cleared after Controller has set the channel up, since that call needs the channel in use at
  // the end of its work.
  Channels[4].In_Use = 0;
  Channels[4].Modem_Channel = 1;  // dial-up: served by another channel's thread
  Controller(5, 1, 9);
  Channels[5].In_Use = 0;  // neither
  Make();
  // Controllers 1, 2, 7 and 8 make four rows; 9 is left out because its channel is neither in use
  // nor dial-up.
  ASSERT_EQ(model->rowCount(), 4);
  QStringList row;
  for (int c = 0; c < M::Column_Count; ++c) row << model->Cell_Text(2, c);
  // State and error count are still blanks because no refresh has run, while the reset time is
  // filled in with the rows: 45292.5 is noon on 1 January 2024.
  EXPECT_EQ(row, (QStringList{"3", "7", "5", "17", "RTU 7", " ", " ", "01.01.2024 12:00:00"}));
  EXPECT_EQ(model->Cell_Text(3, M::Col_Controller), "8");
}

// The standby flag matters together with a partner: it chooses between the "-H" and "-R" endings.
// The bound flag is the answer to whether the channel is connected over GPRS.
struct StateCase {
  const char* name;
  uint8_t state;
  uint8_t suspect;
  uint8_t partner;
  uint8_t standby;
  TChannelProtocol protocol;
  bool bound;
  const char* text;
};

class DeviceStateTextTest : public DeviceStateModelTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DeviceStateTextTest, ShowsTheControllersState) {
  const StateCase& c = GetParam();
  TControllerRec& ctl = Controller(1, 1, 1);
  Channels[1].Partner = c.partner;
  Channels[1].Standby = c.standby;
  Channels[1].Protocol = c.protocol;
  ctl.Suspect = c.suspect;
  const bool bound = c.bound;
  // The lambda keeps its own copy of the flag, since the model calls it later, and it says yes for
  // channel 1 alone.
  program_->Services().Gprs_Channel_Bound = [bound](int channel) { return channel == 1 && bound; };
  Make();
  ctl.State = c.state;
  model->update_status_values();
  EXPECT_EQ(State(0), c.text);
}

constexpr auto Iec = TChannelProtocol::Iec;

// States 0, 9 and 10 read as OK, 1 as "Seisab", 251 as "Failed", and 3 as a dash. A suspect
// controller shows "Susp." in place of OK. The three GPRS protocols put "C: " or "N: " in front,
// before a failure text as well; plain TCP gets no prefix even when the callback reports a
// connection.
INSTANTIATE_TEST_SUITE_P(
    DeviceState, DeviceStateTextTest,
    ::testing::Values(StateCase{"ok", 0, 0, 0, 0, Iec, false, "OK"},
                      StateCase{"suspect", 0, 1, 0, 0, Iec, false, "Susp."},
                      StateCase{"standby_of_a_pair", 0, 0, 1, 1, Iec, false, "OK-H"},
                      StateCase{"active_of_a_pair", 0, 0, 1, 0, Iec, false, "OK-R"},
                      StateCase{"state_9", 9, 0, 0, 0, Iec, false, "OK"},
                      StateCase{"state_10", 10, 0, 1, 0, Iec, false, "OK-R"},
                      StateCase{"failed", 1, 0, 0, 0, Iec, false, "Seisab"},
                      StateCase{"port_failure", 251, 0, 0, 0, Iec, false, "Failed"},
                      StateCase{"other", 3, 0, 0, 0, Iec, false, "-"},
                      StateCase{"gprs_not_connected", 0, 0, 0, 0, TChannelProtocol::Iec_Gprs, false, "N: OK"},
                      StateCase{"gprs_connected", 0, 0, 0, 0, TChannelProtocol::Iec_Gprs_4, true, "C: OK"},
                      StateCase{"gprs_meter_failed", 1, 0, 0, 0, TChannelProtocol::Meter_62056_21_G, false,
                                "N: Seisab"},
                      StateCase{"tcp_without_prefix", 0, 0, 0, 0, TChannelProtocol::Iec_Tcp_Ip, true, "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

// Address 7 belongs to the controller and 4 to its object. Only 7 may change, going from 1 on
// failure to 0 on recovery, and the alarm follows it although the window is hidden.
TEST_F(DeviceStateModelTest, RetransmissionAddressIsBlockedWhileTheControllerHasFailed) {
  TControllerRec& ctl = Controller(1, 1, 1, 7);
  Set_Objects({Reported(1, 4)});  // the retransmission address wins over the objects'
  Make(false);                    // supervision runs hidden too
  ctl.State = State_Failed;
  model->update_status_values();
  EXPECT_EQ(Blocked(7), 1);
  EXPECT_EQ(Blocked(4), 255);
  EXPECT_TRUE(view_.alarm);
  ctl.State = State_In_Contact;
  model->update_status_values();
  EXPECT_EQ(Blocked(7), 0);
  EXPECT_FALSE(view_.alarm);
}

// With no address of its own, the controller is blocked through the addresses its objects report
// under: 4 and 5, but not 6, which belongs to controller 2.
TEST_F(DeviceStateModelTest, WithoutRetransmissionAddressTheObjectsAddressesAreBlocked) {
  TControllerRec& ctl = Controller(1, 1, 1, 0);
  Controller(1, 2, 2, 0);
  Set_Objects({Reported(1, 4), Reported(2, 6), Reported(1, 5), Reported(1, 49)});
  Make();
  ctl.State = State_Failed;
  model->update_status_values();
  EXPECT_EQ(Blocked(4), 1);
  EXPECT_EQ(Blocked(5), 1);
  EXPECT_EQ(Blocked(6), 255);  // another controller's
  ctl.State = State_In_Contact;
  model->update_status_values();
  EXPECT_EQ(Blocked(4), 0);
  EXPECT_EQ(Blocked(5), 0);
  EXPECT_TRUE(model->Sarvo_Failure_Rereport());
}

TEST_F(DeviceStateModelTest, ARecoveryDoesNotUnblockAnAddressAFailedControllerStillUses) {
  // Both report through address 4; the failed one comes first in the rows.
  TControllerRec& failed = Controller(1, 1, 1, 0);
  // In contact from the start, so this row would release address 4 right after the failed row had
  // blocked it. The release has to consider other failed controllers that use the same address.
  Controller(1, 2, 2, 0).State = State_In_Contact;
  Set_Objects({Reported(1, 4), Reported(2, 4)});
  Make();
  failed.State = State_Failed;
  model->update_status_values();  // the second's first refresh counts as its recovery
  // A further refresh, with no state change left to handle, must keep the block too.
  model->update_status_values();
  EXPECT_EQ(Blocked(4), 1);
}

// Dial-up leaves out the blocking alone: the state text and the beep come as for other channels.
TEST_F(DeviceStateModelTest, AFailedDialUpControllerBlocksNoAddress) {
  TControllerRec& ctl = Controller(1, 1, 1, 7);
  Channels[1].Modem_Channel = 1;
  Make();
  ctl.State = State_Failed;
  model->update_status_values();
  EXPECT_EQ(Blocked(7), 255);
  EXPECT_EQ(State(0), "Seisab");
  EXPECT_EQ(beeper_.Count(), 1u);
}

// Two controllers have failed, yet one refresh makes one call to the beeper, and the next refresh
// makes another.
TEST_F(DeviceStateModelTest, OneBeepPerRefreshWhileAnyControllerHasFailed) {
  Controller(1, 1, 1).State = State_Failed;
  Controller(2, 1, 2).State = State_Failed;
  Make();
  model->update_status_values();
  EXPECT_EQ(beeper_.Calls(), (std::vector<platform::FakeBeeper::Call>{{600, 500}}));
  model->update_status_values();
  EXPECT_EQ(beeper_.Count(), 2u);
}

// The first controller stays failed throughout. Silencing holds for the failures already known, so
// the count stays at 1 for two refreshes and rises to 2 when the second controller fails.
TEST_F(DeviceStateModelTest, SilencedBeepSoundsAgainOnlyForANewFailure) {
  TControllerRec& first = Controller(1, 1, 1);
  TControllerRec& second = Controller(1, 2, 2);
  first.State = State_Failed;
  second.State = State_In_Contact;
  Make();
  model->update_status_values();
  ASSERT_EQ(beeper_.Count(), 1u);
  model->Silence();
  model->update_status_values();
  program_->Heli_Maha();  // the main window's button does the same
  model->update_status_values();
  EXPECT_EQ(beeper_.Count(), 1u);
  second.State = State_Failed;
  model->update_status_values();
  EXPECT_EQ(beeper_.Count(), 2u);
}

TEST_F(DeviceStateModelTest, WithoutErrorBeepSettingNothingSounds) {
  Settings.without_error_beep = 1;
  // Has to come before the refreshes, because the setting reaches the beep through the main cycle.
  // The alarm in the main window is still raised.
  Tick();  // the main cycle keeps the beep off
  Controller(1, 1, 1).State = State_Failed;
  Make();
  model->update_status_values();
  model->update_status_values();
  EXPECT_EQ(beeper_.Count(), 0u);
  EXPECT_TRUE(view_.alarm);
}

// Typing "0" marks the row, and the next refresh carries out the reset: it clears both counters,
// stores the time and writes the internal objects, Ids 611 to 613.
TEST_F(DeviceStateModelTest, ZeroInTheResetCellResetsTheCountersAndTheirInternalObjects) {
  Settings.comm_errors_management = 1;
  TControllerRec& ctl = Controller(1, 1, 1);
  ctl.State = State_In_Contact;
  ctl.Error_Count = 5;
  ctl.Sent_Count = 12;
  std::vector<TObjectRec> internal;
  for (int i = 1; i <= 3; ++i) {
    TObjectRec o;
    o.Id = ctl.Status_Object + i;
    o.Object_Type = TObjectType::AI;
    o.Routing = TRoutingCode::Internal;
    internal.push_back(o);
  }
  Set_Objects(internal);
  Make();
  // Cleared beforehand, so the 1 below can come only from the reset.
  Counters_Changed = 0;
  ASSERT_TRUE(model->setData(model->index(0, M::Col_Reset), QString("0"), Qt::EditRole));
  model->update_status_values();
  EXPECT_EQ(ctl.Error_Count.load(), 0);
  EXPECT_EQ(ctl.Sent_Count.load(), 0);
  EXPECT_EQ(Counters_Changed.load(), 1);
  // Read after the reset, yet equal to the stored time, because the test clock stands still unless
  // a test advances it.
  const platform::TDateTime now = platform::To_DateTime(platform::Current_Clock().Now_Local());
  EXPECT_DOUBLE_EQ(ctl.Counters_Reset_Time.load(), now);
  EXPECT_EQ(model->Cell_Text(0, M::Col_Errors), "0");
  EXPECT_EQ(model->Cell_Text(0, M::Col_Reset), QString::fromStdString(Log_Date_Time_Text(platform::From_DateTime(now))));
  const ImageLock lock = Lock_Image();
  for (int32_t n = 1; n <= 3; ++n) {
    const TObjectRec& o = Object_At(n);
    EXPECT_EQ(o.Valid, 1) << "status object + " << n;
    // The second object, Id 612, is checked for being valid, but its value is not compared with 0.
    if (n != 2) {
      EXPECT_EQ(o.Values[o.Slot], 0) << "status object + " << n;
    }
  }
}

TEST_F(DeviceStateModelTest, ResetCellIsReadOnlyWhileShownAndOnlyForZero) {
  TControllerRec& first = Controller(1, 1, 1);
  TControllerRec& second = Controller(1, 2, 2);
  first.Error_Count = 5;
  second.Error_Count = 6;
  Make(false);
  model->Mark_All_For_Reset();
  // Both rows are marked first; typing "00" then takes the mark off the second, because only a
  // single "0" counts.
  ASSERT_TRUE(model->setData(model->index(1, M::Col_Reset), QString("00"), Qt::EditRole));
  model->update_status_values();
  // The mark is not lost while the window is hidden: the first refresh after showing it carries
  // out the reset.
  EXPECT_EQ(first.Error_Count.load(), 5);  // hidden: waits
  model->Set_Visible(true);
  model->update_status_values();
  EXPECT_EQ(first.Error_Count.load(), 0);
  EXPECT_EQ(second.Error_Count.load(), 6);
  EXPECT_EQ(model->Cell_Text(1, M::Col_Errors), "6");
}

// A row remembers which controller it was built for. When the slot holds another number, the row
// shows "Jama!" and takes no part in blocking, beeping or resetting, so a mark made for controller
// 1 cannot clear the counters of controller 5.
TEST_F(DeviceStateModelTest, ARowShowingAnotherControllerTakesNoPartUntilTheRebuild) {
  TControllerRec& ctl = Controller(1, 1, 1, 7);
  ctl.Error_Count = 3;
  Make();
  ASSERT_TRUE(model->setData(model->index(0, M::Col_Reset), QString("0"), Qt::EditRole));
  // A reload put controller 5 where the row shows controller 1.
  ctl.Number = 5;
  ctl.State = State_Failed;
  Controller(2, 1, 6).State = State_Failed;  // beyond the rows: waits for the rebuild
  model->update_status_values();
  EXPECT_EQ(State(0), "Jama!");
  EXPECT_EQ(Blocked(7), 255);
  EXPECT_EQ(beeper_.Count(), 0u);
  EXPECT_EQ(ctl.Error_Count.load(), 3);  // the mark was for controller 1
  EXPECT_EQ(model->rowCount(), 1);

  // The rebuild waits for every thread; these channels have none to wait for.
  Channels[1].Protocol = Channels[2].Protocol = TChannelProtocol::None;
  // The flag asks for a rebuild, and the timer handler performs it and clears the flag. Afterwards
  // both failed controllers have rows of their own and show their state.
  Device_View_Refresh = 1;
  model->Timer1Timer();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(State(0), "Seisab");
  EXPECT_EQ(State(1), "Seisab");
  EXPECT_EQ(Device_View_Refresh.load(), 0);
}

// In a hidden window a healthy controller's cells stay blank, and the first refresh after showing
// it fills them in.
TEST_F(DeviceStateModelTest, HiddenWindowLeavesOkTextsAndCountsAlone) {
  TControllerRec& ctl = Controller(1, 1, 1);
  ctl.State = State_In_Contact;
  ctl.Error_Count = 4;
  Make(false);
  model->update_status_values();
  EXPECT_EQ(State(0), " ");
  EXPECT_EQ(model->Cell_Text(0, M::Col_Errors), " ");
  model->Set_Visible(true);
  model->update_status_values();
  EXPECT_EQ(State(0), "OK");
  EXPECT_EQ(model->Cell_Text(0, M::Col_Errors), "4");
}

}  // namespace
}  // namespace conc
