/*
 * Carries out a clock setting as a clock_settime call, a report or a remembered value, depending
 * on the setter behind one atomic pointer. Callers reach it through Current_Clock_Setter and get
 * back 0 or an errno value. The pointer starts at a default whose reporter does nothing, and null
 * never gets stored.
 */
#include "platform/clock_setter.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace platform {
namespace {

ReportingClockSetter g_default([](const TSystemTime&) {});
std::atomic<ClockSetter*> g_setter{&g_default};

int System_Settime(const timespec& ts) { return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno; }

}  // namespace

std::string Clock_Set_Result::Reason() const {
  return Error == 0 ? std::string("set") : std::generic_category().message(Error);
}

SystemClockSetter::SystemClockSetter() : settime_(System_Settime) {}

Clock_Set_Result SystemClockSetter::Set_Local_Time(const TSystemTime& t) {
  // A time no clock of the zone shows (31 February, the spring's gap) is
  // refused rather than moved to some neighbouring time.
  if (!Local_Time_Exists(t)) return {EINVAL};
  const TInstant at = Local_To_Instant(t);
  // Splits the milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
  const timespec ts{static_cast<std::time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000L};
  return {settime_(ts)};
}

Clock_Set_Result ReportingClockSetter::Set_Local_Time(const TSystemTime& t) {
  if (report_) report_(t);
  return {};
}

Clock_Set_Result FakeClockSetter::Set_Local_Time(const TSystemTime& t) {
  std::lock_guard lock(mutex_);
  // A refusal returns before last_ and count_ change, so both reflect accepted settings only.
  if (refusal_ != 0) return {refusal_};
  last_ = t;
  ++count_;
  return {};
}

std::optional<TSystemTime> FakeClockSetter::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

int FakeClockSetter::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void FakeClockSetter::Refuse_With(int error) {
  std::lock_guard lock(mutex_);
  refusal_ = error;
}

ClockSetter& Current_Clock_Setter() { return *g_setter.load(std::memory_order_acquire); }

void Install_Clock_Setter(ClockSetter* setter) {
  // Release pairs with the acquire load, so a thread that reads the pointer sees the setter's
  // construction.
  g_setter.store(setter ? setter : &g_default, std::memory_order_release);
}

}  // namespace platform
