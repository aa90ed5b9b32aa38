#pragma once
// Delayed work and timers, both on the process clock. The target executor must still exist
// when the deadline comes or must have retired (library queues do so on destruction).

#include <memory>

#include "dispatch/clock.h"
#include "dispatch/executor.h"

namespace dispatch {

namespace detail {
struct Pending;
}

// Handle to one delayed task. Dropping the handle does not cancel the task.
class DelayedWork {
 public:
  DelayedWork() = default;
  // The task will not start after this returns (a run already under way is not interrupted).
  void cancel();
  // True until the task has started or was cancelled.
  bool isPending() const;

 private:
  friend DelayedWork asyncAfter(Executor&, Duration, Task);
  explicit DelayedWork(std::shared_ptr<detail::Pending> pending);
  std::shared_ptr<detail::Pending> pending_;
};

// Posts `task` to `executor` once `delay` has passed on the process clock (negative: no delay).
DelayedWork asyncAfter(Executor& executor, Duration delay, Task task);

// A timer that fires after `interval` and, when repeating, every `interval` after that, posting
// `handler` to `target`. It stays valid until invalidated, until a one-shot timer has fired, or
// until the handle is destroyed. A repeating interval below 0.1 ms is raised to 0.1 ms.
class Timer {
 public:
  Timer() = default;
  Timer(Duration interval, bool repeats, Executor& target, Task handler);
  ~Timer();
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops the timer; safe from inside its own handler and from any thread. Ticks already
  // posted but not yet started do not run.
  void invalidate();
  bool isValid() const;
  Duration interval() const;
  bool repeats() const;

 private:
  std::shared_ptr<detail::Pending> pending_;
};

}  // namespace dispatch
