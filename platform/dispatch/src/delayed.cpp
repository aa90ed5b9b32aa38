/*
 * Delayed work and timers wrap a detail::Pending that holds the task, the target executor's
 * anchor, the interval and whether it repeats. The Pending goes on the current clock's delayed
 * queue at now plus the delay, or straight to the executor when the delay is not positive.
 * DelayedWork and Timer share that Pending with the queue. cancel() and invalidate() drop its
 * handler, so any run still queued or already posted finds nothing and returns. Timer also
 * deactivates on destruction and on being move-assigned over.
 */
#include "dispatch/delayed.h"

#include <algorithm>
#include <stdexcept>

#include "internal.h"

namespace dispatch {

namespace {

// Floor for repeating intervals only: a repeating Timer asked for 0s or 10µs ticks every 100µs,
// while a one-shot keeps its value clamped at zero.
constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);

}  // namespace

DelayedWork::DelayedWork(std::shared_ptr<detail::Pending> pending) : pending_(std::move(pending)) {}

void DelayedWork::cancel() {
  if (pending_) pending_->deactivate();
}

bool DelayedWork::isPending() const { return pending_ && pending_->active(); }

DelayedWork asyncAfter(Executor& executor, Duration delay, Task task) {
  if (!task) throw std::invalid_argument("dispatch::asyncAfter: empty task");
  auto pending =
      std::make_shared<detail::Pending>(detail::anchorOf(executor), std::move(task), Duration::zero(), false);
  // A zero or negative delay skips the clock and posts at once, yet still goes through
  // pending->run(), so a cancel() before the executor reaches it still stops the task.
  if (delay <= Duration::zero()) {
    executor.async([pending] { pending->run(); });
  } else {
    auto [queue, now] = detail::currentSchedule();
    // deadlineAfter saturates, so Duration::max() yields the clock's last moment and the work
    // simply never comes due.
    queue->schedule(detail::deadlineAfter(now, delay), pending);
  }
  return DelayedWork(std::move(pending));
}

Timer::Timer(Duration interval, bool repeats, Executor& target, Task handler) {
  if (!handler) throw std::invalid_argument("dispatch::Timer: empty handler");
  if (repeats) {
    interval = std::max(interval, kMinimumRepeatInterval);
  } else {
    interval = std::max(interval, Duration::zero());
  }
  pending_ = std::make_shared<detail::Pending>(detail::anchorOf(target), std::move(handler), interval, repeats);
  auto [queue, now] = detail::currentSchedule();
  queue->schedule(detail::deadlineAfter(now, interval), pending_);
}

// Deactivating here means a destroyed timer never ticks again, even though the queue still holds
// its Pending.
Timer::~Timer() { invalidate(); }

// The moved-from timer is left with a null pending_, so its destructor does nothing and its
// queries report false or zero.
Timer::Timer(Timer&& other) noexcept : pending_(std::move(other.pending_)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // The timer being overwritten is stopped first; otherwise its Pending would keep ticking with
    // no owner able to cancel it.
    invalidate();
    pending_ = std::move(other.pending_);
  }
  return *this;
}

void Timer::invalidate() {
  if (pending_) pending_->deactivate();
}

bool Timer::isValid() const { return pending_ && pending_->active(); }

// Reports the interval after clamping, such as 100µs for a repeating timer created with 0s.
Duration Timer::interval() const { return pending_ ? pending_->interval : Duration::zero(); }

bool Timer::repeats() const { return pending_ && pending_->repeats; }

}  // namespace dispatch
