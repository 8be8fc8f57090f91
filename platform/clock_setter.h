#pragma once
// Setting the PC clock, for the clock synchronisation that a control
// centre sends. Setting the clock of the machine needs CAP_SYS_TIME; the
// default only reports what it would set, so that a concentrator sets its
// clock only where its configuration asks for it (clock_control = system).

#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace platform {

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the local time (its Summer_Time picks the pass of the autumn's
  // repeated hour); false when the system refused.
  virtual bool Set_Local_Time(const TSystemTime& t) = 0;
};

// Sets the system clock with clock_settime, the local time read in the
// machine's time zone; a time the zone's clocks never show is refused.
class SystemClockSetter final : public ClockSetter {
 public:
  bool Set_Local_Time(const TSystemTime& t) override;
};

// Hands the time to a reporter (the program's log) and sets nothing.
class ReportingClockSetter final : public ClockSetter {
 public:
  explicit ReportingClockSetter(std::function<void(const TSystemTime&)> report) : report_(std::move(report)) {}
  bool Set_Local_Time(const TSystemTime& t) override;

 private:
  std::function<void(const TSystemTime&)> report_;
};

// Remembers the last time set.
class FakeClockSetter final : public ClockSetter {
 public:
  bool Set_Local_Time(const TSystemTime& t) override;
  std::optional<TSystemTime> Last() const;
  int Count() const;

 private:
  mutable std::mutex mutex_;
  std::optional<TSystemTime> last_;
  int count_ = 0;
};

// The setter used by the program: one that sets nothing unless another is
// installed. The setter must outlive its installation.
ClockSetter& Current_Clock_Setter();
void Install_Clock_Setter(ClockSetter* setter);  // nullptr restores the default

}  // namespace platform
