#pragma once
// Setting the PC clock, for the clock synchronisation that a control
// centre sends. Setting the clock of the machine needs CAP_SYS_TIME; the
// default only reports what it would set, so that a concentrator sets its
// clock only where its configuration asks for it (clock_control = system).

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace platform {

// What a setting of the clock came to: set, or refused with the system's
// reason (an errno value), so that a caller can say no to whoever asked.
struct Clock_Set_Result {
  int Error = 0;  // 0: set
  explicit operator bool() const { return Error == 0; }
  // The system's text of the reason ("Operation not permitted").
  std::string Reason() const;
};

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the local time (its Summer_Time picks the pass of the autumn's
  // repeated hour).
  virtual Clock_Set_Result Set_Local_Time(const TSystemTime& t) = 0;
};

// Sets the system clock with clock_settime, the local time read in the
// machine's time zone; a time the zone's clocks never show is refused
// (EINVAL). The setting call can be replaced (a test's refusal); it
// returns 0 or the errno value of its failure.
class SystemClockSetter final : public ClockSetter {
 public:
  using Settime = std::function<int(const timespec&)>;
  SystemClockSetter();
  explicit SystemClockSetter(Settime settime) : settime_(std::move(settime)) {}
  Clock_Set_Result Set_Local_Time(const TSystemTime& t) override;

 private:
  Settime settime_;
};

// Hands the time to a reporter (the program's log) and sets nothing.
class ReportingClockSetter final : public ClockSetter {
 public:
  explicit ReportingClockSetter(std::function<void(const TSystemTime&)> report) : report_(std::move(report)) {}
  Clock_Set_Result Set_Local_Time(const TSystemTime& t) override;

 private:
  std::function<void(const TSystemTime&)> report_;
};

// Remembers the last time set; refuses every setting with an errno value
// once told to.
class FakeClockSetter final : public ClockSetter {
 public:
  Clock_Set_Result Set_Local_Time(const TSystemTime& t) override;
  std::optional<TSystemTime> Last() const;
  int Count() const;
  void Refuse_With(int error);

 private:
  mutable std::mutex mutex_;
  std::optional<TSystemTime> last_;
  int count_ = 0;
  int refusal_ = 0;
};

// The setter used by the program: one that sets nothing unless another is
// installed. The setter must outlive its installation.
ClockSetter& Current_Clock_Setter();
void Install_Clock_Setter(ClockSetter* setter);  // nullptr restores the default

}  // namespace platform
