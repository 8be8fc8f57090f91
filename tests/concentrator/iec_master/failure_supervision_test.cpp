#include "concentrator/iec_master/failure_supervision.h"

#include <gtest/gtest.h>

#include "concentrator/iec_master/controller_object_renewal.h"
#include "iec_unit_fixture.h"
#include "support/gui_thread.h"

namespace conc {
namespace {

class FailureSupervision : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    // The renewal runs in the GUI thread.
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
  }
  void TearDown() override {
    gui_thread->Stop();
    IecUnitTest::TearDown();
  }
  std::unique_ptr<testing_support::GuiThread> gui_thread;
};

TEST_F(FailureSupervision, TheThirdFailedExchangeDeclaresTheFailure) {
  Settings.allowed_comm_err = 3;
  TControllerRec& c = Channels[1].Controllers[1];
  c.Status_Object = 500;
  c.Sarvo_Address = 5;
  c.Status_Point = 9;
  c.State = State_In_Contact;
  Check_Channel_Failure(*thread, state);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  Check_Channel_Failure(*thread, state);
  EXPECT_EQ(c.State.load(), State_Failed);
  EXPECT_EQ(c.Error_Count.load(), 3);  // every failed exchange of a controller in contact counts
  EXPECT_TRUE(marks.Has('S', 5, 9));
  EXPECT_TRUE(marks.Has('O', 500, 1));
  EXPECT_EQ(state.Ctl[1].Reinit_Request, 1);
  Update_Controller_State(*thread, state);
  EXPECT_EQ(c.State.load(), State_In_Contact);
  EXPECT_TRUE(marks.Has('C', 5, 9));
  EXPECT_TRUE(marks.Has('O', 500, 0));
}

TEST_F(FailureSupervision, TheErrorCounterWrapsBeforeItIsShown) {
  TControllerRec& c = Channels[1].Controllers[1];
  c.Error_Count = 65533;
  Count_Comm_Error(c);
  EXPECT_EQ(c.Error_Count.load(), 0);
}

TEST_F(FailureSupervision, ObjectsAreMarkedNotTopicalAndRestored) {
  const int32_t a = Add_Iec_Object(1, TObjectType::AI, 10);
  Objects[0].Scale_Min = -100;
  Objects[0].Scale_Max = 100;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Objects[0];
    o.Valid = 1;
    o.Values[1] = 0.5;
    o.Slot_Type[1] = 36;
    o.Slot_Quality[1] = 0x01;
  }
  Mark_Controller_Objects(*thread, Renew_Not_Topical, 1);
  EXPECT_EQ(At(a).Slot, 2);
  EXPECT_EQ(Quality(a), 0x41);
  EXPECT_EQ(At(a).Slot_Type[2], 13);
  EXPECT_DOUBLE_EQ(Value(a), 0.5);
  EXPECT_EQ(At(a).Status & 0x0002, 0x0002);
  Mark_Controller_Objects(*thread, Renew_Restore, 1);
  EXPECT_EQ(Quality(a), 0x01);
  EXPECT_EQ(At(a).Status & 0x0002, 0);
}

TEST_F(FailureSupervision, WithoutNotTopicalsTheObjectsKeepTheirValue) {
  Settings.without_not_topicals = 1;
  const int32_t a = Add_Iec_Object(1, TObjectType::BI, 10);
  Objects[0].Valid = 1;
  Mark_Controller_Objects(*thread, Renew_Not_Topical, 1);
  EXPECT_EQ(At(a).Slot, 1);
}

TEST_F(FailureSupervision, TheRedundancySwitchFindsPartnersBeyondChannelTwenty) {
  Channels[1].Partner = 1;
  Channels[57].Number = 57;
  Channels[57].In_Use = 1;
  Channels[57].Partner = 1;
  Channels[57].Standby = 1;
  EXPECT_TRUE(Switch_To_Redundant(*thread));
  EXPECT_EQ(Channels[57].Standby.load(), 0);
  EXPECT_EQ(Channels[1].Standby.load(), 1);
  Channels[1].Partner = 0;
  EXPECT_FALSE(Switch_To_Redundant(*thread));
}

}  // namespace
}  // namespace conc
