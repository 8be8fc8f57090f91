// The operator windows' models over a live image: the scripted IEC 101
// station on a pseudo-terminal, polled by the real IEC master thread of a
// program loaded from real tables, while the IEC objects model refreshes
// and the device state model supervises every round. Run under
// ThreadSanitizer: the models read what the thread writes.

#include <memory>

#include "app/operator/device_state_model.h"
#include "app/operator/iec_objects_model.h"
#include "station_fixture.h"

namespace conc {
namespace {

class IecStationWindowsTest : public StationProgramTest {
 protected:
  void SetUp() override {
    StationProgramTest::SetUp();
    Start_Station({Object_Row("100", "BI", "100", "Breaker"), Object_Row("110", "BI", "110", "Alarm"),
                   Object_Row("202", "AI", "202", "Voltage")},
                  {{1, 100, 1, 0, {}}, {30, 110, 1, 0, {0x10, 0x27, 5, 14, 3, 4, 24}}, {13, 202, 12.5, 0, {}}});
    ASSERT_EQ(Object_Count, 3);

    TWindowServices services_for_windows{*program_};
    services_for_windows.Beeper = &beeper_;
    services_for_windows.Decimal_Separator = ',';
    objects_ = std::make_unique<TIecObjectsModel>(services_for_windows);
    devices_ = std::make_unique<TDeviceStateModel>(services_for_windows);
    objects_->Set_Visible(true);
    devices_->Set_Visible(true);
  }

  void Round() override {
    StationProgramTest::Round();
    objects_->Timer1Timer();
    devices_->update_status_values();
  }
  QString Object_Cell(int row, int column) const { return objects_->Cell_Text(row, column); }
  QString Device_State() const { return devices_->Cell_Text(0, TDeviceStateModel::Col_State); }

  platform::FakeBeeper beeper_;
  std::unique_ptr<TIecObjectsModel> objects_;
  std::unique_ptr<TDeviceStateModel> devices_;
};

TEST_F(IecStationWindowsTest, PolledValuesAndTheFailureAndRecoveryOfTheStationAppear) {
  using M = TIecObjectsModel;
  // Rows by Objektid row: 100, 110, 202.
  ASSERT_TRUE(Rounds_Until([&] { return Object_Cell(2, M::Col_Value) == "12,5" && Object_Cell(1, M::Col_Iec_Type) == "30"; }));
  EXPECT_EQ(Object_Cell(2, M::Col_Iec_Type), "13");
  EXPECT_EQ(Object_Cell(2, M::Col_Quality), "0");
  EXPECT_TRUE(Object_Cell(2, M::Col_Time).endsWith("!"));  // stamped with the local clock
  EXPECT_EQ(Object_Cell(1, M::Col_Time), "3.4.24   14:5:10.0");  // the station's own time
  EXPECT_EQ(Object_Cell(0, M::Col_Name), "Breaker");
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "OK"; }));
  EXPECT_FALSE(view_.alarm);
  EXPECT_EQ(beeper_.Count(), 0u);

  station_->Set_Silent(true);
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "Seisab"; }));
  EXPECT_TRUE(view_.alarm);
  EXPECT_EQ(Sarvo_Address_Blocked[7].load(), 1);
  const size_t beeps = beeper_.Count();
  EXPECT_GE(beeps, 1u);
  for (int i = 1; i <= 3; ++i) {
    Round();
    EXPECT_EQ(beeper_.Count(), beeps + static_cast<size_t>(i));  // one beep per refresh
  }
  EXPECT_EQ(beeper_.Calls().back(), (platform::FakeBeeper::Call{600, 500}));

  station_->Set_Silent(false);
  ASSERT_TRUE(Rounds_Until([&] { return Device_State() == "OK"; }));
  EXPECT_FALSE(view_.alarm);
  EXPECT_EQ(Sarvo_Address_Blocked[7].load(), 0);
}

}  // namespace
}  // namespace conc
