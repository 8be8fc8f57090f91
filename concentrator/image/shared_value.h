#pragma once
// A value that several threads read and write: hand-over flags, per-second
// countdowns, counters and states in the channel and controller records.
// Reads acquire and writes release, so a requester that fills plain data
// fields and then sets a flag publishes those fields to the thread that sees
// the flag. Copying a record copies the current values.

#include <atomic>
#include <mutex>
#include <type_traits>

namespace conc {

template <class T>
class Shared {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Shared() noexcept : value_(T{}) {}
  Shared(T v) noexcept : value_(v) {}  // NOLINT: reads like the plain field it replaces
  Shared(const Shared& other) noexcept : value_(other.load()) {}
  Shared& operator=(const Shared& other) noexcept {
    store(other.load());
    return *this;
  }
  Shared& operator=(T v) noexcept {
    store(v);
    return *this;
  }

  operator T() const noexcept { return load(); }  // NOLINT
  T load() const noexcept { return value_.load(std::memory_order_acquire); }
  void store(T v) noexcept { value_.store(v, std::memory_order_release); }
  T exchange(T v) noexcept { return value_.exchange(v, std::memory_order_acq_rel); }
  bool compare_exchange(T& expected, T desired) noexcept {
    return value_.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
  }

  // Arithmetic in one atomic step; the result is the new value, wrapped to T.
  T operator+=(T d) noexcept
    requires std::is_arithmetic_v<T>
  {
    if constexpr (std::is_integral_v<T>)
      return static_cast<T>(value_.fetch_add(d, std::memory_order_acq_rel) + d);
    else
      return value_.fetch_add(d, std::memory_order_acq_rel) + d;
  }
  T operator-=(T d) noexcept
    requires std::is_arithmetic_v<T>
  {
    if constexpr (std::is_integral_v<T>)
      return static_cast<T>(value_.fetch_sub(d, std::memory_order_acq_rel) - d);
    else
      return value_.fetch_sub(d, std::memory_order_acq_rel) - d;
  }
  T operator++() noexcept
    requires std::is_integral_v<T>
  {
    return *this += T{1};
  }
  T operator--() noexcept
    requires std::is_integral_v<T>
  {
    return *this -= T{1};
  }

  // Decrements by one while above zero (the per-second countdowns); returns
  // the value after the step.
  T Count_Down() noexcept
    requires std::is_arithmetic_v<T>
  {
    const T before = Step_Down();
    return before > T{0} ? static_cast<T>(before - T{1}) : before;
  }

  // Increments by one while below `cap` (the per-second counters that
  // count up), in one atomic step: a reset by another thread in between is
  // never overwritten with the count from before it. The value after.
  T Count_Up(T cap) noexcept
    requires std::is_arithmetic_v<T>
  {
    T current = load();
    while (current < cap) {
      if (value_.compare_exchange_weak(current, static_cast<T>(current + T{1}), std::memory_order_acq_rel))
        return static_cast<T>(current + T{1});
    }
    return current;
  }

  // The same step; true only for the call that takes the value from 1 to 0.
  // A countdown that another thread cleared meanwhile has not expired: its
  // owner finished in time, and what it reported must stay.
  bool Count_Down_Expired() noexcept
    requires std::is_arithmetic_v<T>
  {
    return Step_Down() == T{1};
  }

 private:
  // Decrements by one while above zero, in one atomic step; the value
  // before the step.
  T Step_Down() noexcept {
    T current = load();
    while (current > T{0}) {
      if (value_.compare_exchange_weak(current, static_cast<T>(current - T{1}), std::memory_order_acq_rel))
        return current;
    }
    return current;
  }

  std::atomic<T> value_;
};

// A lock kept inside a record that is copied and assigned (a configuration
// load resets the channel records by assignment). A copy is a new, free
// lock and an assignment leaves the lock as it was: records are copied or
// assigned whole only while no thread uses them (docs/concurrency.md,
// rule 4), so nobody holds the lock then.
class Record_Mutex {
 public:
  Record_Mutex() = default;
  Record_Mutex(const Record_Mutex&) noexcept {}
  Record_Mutex& operator=(const Record_Mutex&) noexcept { return *this; }

  void lock() { mutex_.lock(); }
  void unlock() noexcept { mutex_.unlock(); }
  bool try_lock() noexcept { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

}  // namespace conc
