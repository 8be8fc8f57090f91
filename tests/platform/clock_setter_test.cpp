#include <gtest/gtest.h>

#include "platform/clock_setter.h"

#include <cerrno>

#include "support/time_zone.h"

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

// The system's refusal reaches the caller with its reason: a service
// without CAP_SYS_TIME gets EPERM from clock_settime.
TEST(ClockSetter, TheSystemSettersRefusalReachesTheCallerWithItsReason) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  std::optional<timespec> asked;
  SystemClockSetter refused([&](const timespec& ts) {
    asked = ts;
    return EPERM;
  });
  const Clock_Set_Result r = refused.Set_Local_Time({2024, 10, 0, 27, 3, 30, 0, 250, false});
  EXPECT_FALSE(r);
  EXPECT_EQ(r.Error, EPERM);
  EXPECT_EQ(r.Reason(), "Operation not permitted");
  ASSERT_TRUE(asked);
  // The second 03:30 of the repeated hour: 01:30 UTC.
  EXPECT_EQ(asked->tv_sec, 1729992600);
  EXPECT_EQ(asked->tv_nsec, 250000000);

  SystemClockSetter accepting([](const timespec&) { return 0; });
  EXPECT_TRUE(accepting.Set_Local_Time({2024, 10, 0, 27, 3, 30, 0, 250, true}));
  // A time of the spring's gap is refused before the system is asked.
  asked.reset();
  EXPECT_EQ(refused.Set_Local_Time({2024, 3, 0, 31, 3, 30, 0, 0}).Error, EINVAL);
  EXPECT_FALSE(asked);
}

TEST(ClockSetter, TheFakeRefusesOnceToldTo) {
  FakeClockSetter fake;
  fake.Refuse_With(EPERM);
  EXPECT_EQ(fake.Set_Local_Time({2024, 1, 1, 1, 0, 0, 0, 0}).Error, EPERM);
  EXPECT_EQ(fake.Count(), 0);
  EXPECT_FALSE(fake.Last());
}

}  // namespace
}  // namespace platform
