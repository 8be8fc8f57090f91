#include <gtest/gtest.h>

#include "platform/clock_setter.h"

namespace platform {
namespace {

TEST(ClockSetter, TheDefaultSetsNothingAndAnInstalledSetterTakesTheTime) {
  EXPECT_TRUE(Current_Clock_Setter().Set_Local_Time({2024, 1, 1, 1, 0, 0, 0, 0}));
  FakeClockSetter fake;
  Install_Clock_Setter(&fake);
  const TSystemTime t{2024, 4, 3, 3, 14, 5, 10, 0};
  EXPECT_TRUE(Current_Clock_Setter().Set_Local_Time(t));
  Install_Clock_Setter(nullptr);
  ASSERT_TRUE(fake.Last());
  EXPECT_EQ(*fake.Last(), t);
  EXPECT_EQ(fake.Count(), 1);
}

TEST(ClockSetter, TheReportingSetterReportsTheTime) {
  TSystemTime seen{};
  ReportingClockSetter setter([&](const TSystemTime& t) { seen = t; });
  EXPECT_TRUE(setter.Set_Local_Time({2025, 6, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(seen, (TSystemTime{2025, 6, 0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace platform
