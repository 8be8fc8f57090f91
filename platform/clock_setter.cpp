#include "platform/clock_setter.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

ReportingClockSetter g_default([](const TSystemTime&) {});
std::atomic<ClockSetter*> g_setter{&g_default};

}  // namespace

bool SystemClockSetter::Set_Local_Time(const TSystemTime& t) {
  // A time no clock of the zone shows (31 February, the spring's gap) is
  // refused rather than moved to some neighbouring time.
  if (!Local_Time_Exists(t)) return false;
  const TInstant at = Local_To_Instant(t);
  const timespec ts{static_cast<std::time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000L};
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

bool ReportingClockSetter::Set_Local_Time(const TSystemTime& t) {
  if (report_) report_(t);
  return true;
}

bool FakeClockSetter::Set_Local_Time(const TSystemTime& t) {
  std::lock_guard lock(mutex_);
  last_ = t;
  ++count_;
  return true;
}

std::optional<TSystemTime> FakeClockSetter::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

int FakeClockSetter::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

ClockSetter& Current_Clock_Setter() { return *g_setter.load(std::memory_order_acquire); }

void Install_Clock_Setter(ClockSetter* setter) {
  g_setter.store(setter ? setter : &g_default, std::memory_order_release);
}

}  // namespace platform
