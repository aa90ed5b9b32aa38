#pragma once
// The process clock. Delayed work and timers read it; tests replace it with a manual clock
// (`ScopedManualClock clock; clock.advance(std::chrono::seconds(3));`) so time never needs a sleep.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "dispatch/executor.h"

namespace dispatch {

using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {
class DelayedQueue;
struct ClockAccess;
}  // namespace detail

class Clock {
 public:
  virtual ~Clock();
  virtual TimePoint now() const = 0;
};

// The default: the monotonic system clock. Delayed work on it is run by one timer thread.
class RealClock final : public Clock {
 public:
  TimePoint now() const override;
};

// Time that moves only when told. Delayed work and timers scheduled while it is installed
// belong to it: `advance` posts every item whose deadline is reached to its target executor, in
// deadline order (ties in submission order), moving `now()` to each deadline on the way; a
// repeating timer posts one tick per interval covered. Work still pending when the clock goes
// away is dropped and its timers become invalid.
class ManualClock : public Clock {
 public:
  ~ManualClock() override;
  TimePoint now() const override;
  // Throws std::invalid_argument for a negative duration.
  void advance(Duration by);

 protected:
  ManualClock();

 private:
  friend struct detail::ClockAccess;
  std::atomic<TimePoint::rep> now_;
  std::mutex advanceMutex_;
  std::shared_ptr<detail::DelayedQueue> queue_;
};

// Installs a manual clock as the process clock for its lifetime (nesting restores the previous).
class ScopedManualClock final : public ManualClock {
 public:
  ScopedManualClock();
  ~ScopedManualClock() override;
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

 private:
  ManualClock* previous_;
};

// The current time of the process clock.
TimePoint now();

}  // namespace dispatch
