/*
 * Puts four entries into the global upper channel table, runs one timer tick of the model and
 * checks the rows, their state texts and the cleared refresh request.
 */
#include "app/operator/upper_channels_model.h"

#include "window_fixture.h"

namespace conc {
namespace {

using M = TUpperChannelsModel;

TEST_F(WindowTest, UpperChannelRowsShowTheirStates) {
  // The gaps in the numbers keep row and channel apart: row 0 is channel 2, with port 2 + 10 = 12.
  const std::pair<int, uint8_t> channels[] = {{2, 0}, {3, 251}, {5, 255}, {7, 4}};
  for (const auto& [u, state] : channels) {
    TUpperChannelRec& up = Upper_Channels[static_cast<size_t>(u)];
    up.In_Use = 1;
    up.Number = static_cast<uint8_t>(u);
    up.Port = static_cast<uint16_t>(u + 10);
    up.Comment = "Centre " + std::to_string(u);
    up.State = state;
  }
  M model(Services());
  // Raised before the tick, which must leave it at 0.
  program_->Upper_View_Refresh = 1;
  model.Timer1Timer();
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ((QStringList{model.Cell_Text(0, 0), model.Cell_Text(0, 1), model.Cell_Text(0, 2)}),
            (QStringList{"2", "12", "Centre 2"}));
  QStringList states;
  for (int r = 0; r < 4; ++r) states << model.Cell_Text(r, M::Col_State);
  EXPECT_EQ(states, (QStringList{"OK", "Failed", "-", "Seisab"}));
  EXPECT_EQ(program_->Upper_View_Refresh, 0);
}

}  // namespace
}  // namespace conc
