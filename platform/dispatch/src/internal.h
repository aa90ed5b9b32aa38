#pragma once
// Shared internals of the dispatch library.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "dispatch/clock.h"
#include "dispatch/executor.h"

namespace dispatch::detail {

// Deferred posts (delayed work, timer ticks, group notifications) reach their executor through
// this anchor, which the executor clears when it retires.
struct ExecutorAnchor {
  explicit ExecutorAnchor(Executor* t) : target(t) {}

  // Posts while holding the lock so the executor cannot retire halfway; false once retired.
  bool post(Task task) {
    std::lock_guard lock(mutex);
    if (target == nullptr) return false;
    target->async(std::move(task));
    return true;
  }
  void clear() noexcept {
    std::lock_guard lock(mutex);
    target = nullptr;
  }

  std::mutex mutex;
  Executor* target;
};

// One delayed task or timer. It is active while it still has its handler.
struct Pending {
  Pending(std::shared_ptr<ExecutorAnchor> t, Task h, Duration i, bool r)
      : handler(std::make_shared<const Task>(std::move(h))), target(std::move(t)), interval(i), repeats(r) {}

  bool active() {
    std::lock_guard lock(mutex);
    return handler != nullptr;
  }
  void deactivate() noexcept {
    std::shared_ptr<const Task> dropped;  // the closure is destroyed outside the lock
    std::lock_guard lock(mutex);
    dropped = std::move(handler);
  }
  // Runs on the target executor.
  void run() {
    std::shared_ptr<const Task> h;
    {
      std::lock_guard lock(mutex);
      h = handler;
      if (!h) return;
      if (!repeats) handler.reset();
    }
    (*h)();
  }

  std::mutex mutex;
  std::shared_ptr<const Task> handler;
  const std::shared_ptr<ExecutorAnchor> target;
  const Duration interval;
  const bool repeats;
};

struct Entry {
  TimePoint deadline;
  std::uint64_t seq;
  std::shared_ptr<Pending> pending;
};

struct EntryLater {
  bool operator()(const Entry& a, const Entry& b) const {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.seq > b.seq;
  }
};

// Pending items of one clock, earliest deadline first, ties in submission order.
class DelayedQueue {
 public:
  void schedule(TimePoint deadline, std::shared_ptr<Pending> pending);
  std::optional<Entry> popDue(TimePoint limit);
  // Posts a due item and re-arms it when it repeats. Called without the queue lock.
  void fire(const Entry& entry, TimePoint now);
  // The real-time timer thread's loop; never returns.
  [[noreturn]] void runRealTime();
  // Deactivates everything still pending.
  void dropAll();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, EntryLater> heap_;
  std::uint64_t nextSeq_ = 0;
};

// `t + d` for a deadline: a sum beyond the clock's range is the clock's last moment ("never"),
// since an overflowing time point would wrap into the past.
inline TimePoint deadlineAfter(TimePoint t, Duration d) {
  const auto step = std::chrono::duration_cast<TimePoint::duration>(d);
  if (step > TimePoint::max() - t) return TimePoint::max();
  return t + step;
}

// Where new delayed work goes right now, and the current time of that clock.
std::pair<std::shared_ptr<DelayedQueue>, TimePoint> currentSchedule();

// Waits with a timeout that may be huge (Duration::max() means "practically forever").
template <class Lock, class Pred>
bool waitFor(std::condition_variable& cv, Lock& lock, std::optional<Duration> timeout, Pred pred) {
  if (!timeout) {
    cv.wait(lock, pred);
    return true;
  }
  constexpr Duration cap = std::chrono::hours(24 * 365 * 10);
  return cv.wait_for(lock, std::min(*timeout, cap), pred);
}

}  // namespace dispatch::detail
