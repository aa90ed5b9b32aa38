/*
 * Implements the process clock and the delayed-work queues behind it. Each DelayedQueue keeps its
 * entries in a heap ordered by deadline. The real clock's queue is served by a detached timer
 * thread; a manual clock's queue runs only inside advance. A ScopedManualClock becomes current by
 * setting a global pointer under gClockMutex, with an atomic flag that lets reads skip the lock
 * while no manual clock is installed. currentSchedule hands new work the queue and the current
 * time of whichever clock is current.
 */
#include "dispatch/clock.h"

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "internal.h"

namespace dispatch {

namespace detail {

// Gives the code here the private queue of a manual clock.
struct ClockAccess {
  static std::shared_ptr<DelayedQueue> queue(const ManualClock& clock) { return clock.queue_; }
};

void DelayedQueue::schedule(TimePoint deadline, std::shared_ptr<Pending> pending) {
  {
    std::lock_guard lock(mutex_);
    // Each entry takes the next sequence number, so entries with equal deadlines can still be told
    // apart by scheduling order.
    heap_.push(Entry{deadline, nextSeq_++, std::move(pending)});
  }
  // Wakes a timer thread waiting on a later deadline so it re-checks the new top entry.
  cv_.notify_one();
}

std::optional<Entry> DelayedQueue::popDue(TimePoint limit) {
  std::lock_guard lock(mutex_);
  if (heap_.empty() || heap_.top().deadline > limit) return std::nullopt;
  Entry entry = heap_.top();
  heap_.pop();
  return entry;
}

void DelayedQueue::fire(const Entry& entry, TimePoint now) {
  auto pending = entry.pending;
  if (!pending->active()) return;
  // The task is wrapped so that run() decides at run time whether it still goes ahead.
  if (!pending->target->post([pending] { pending->run(); })) {
    pending->deactivate();  // the target executor is gone
    return;
  }
  if (pending->repeats) {
    TimePoint next = deadlineAfter(entry.deadline, pending->interval);
    // Example: interval 10 ms, deadline 100, now 135. Next is 110, missed = (135-110)/10 = 2, and
    // next becomes 110 + 20 + 10 = 140, so the ticks at 110 to 130 are skipped.
    if (next <= now && next != TimePoint::max()) {  // the timer thread fell behind: skip the missed ticks
      const auto missed = (now - next) / pending->interval;
      next = deadlineAfter(deadlineAfter(next, missed * pending->interval), pending->interval);
    }
    if (next == TimePoint::max()) return;  // the next tick lies beyond the clock's range
    schedule(next, std::move(pending));
  }
}

// The lock is held except while an entry fires, so fire can call schedule (which takes the same
// mutex) without deadlock.
void DelayedQueue::runRealTime() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (heap_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const TimePoint now = std::chrono::steady_clock::now();
    const TimePoint deadline = heap_.top().deadline;
    if (deadline > now) {
      cv_.wait_until(lock, deadline);
      continue;
    }
    Entry entry = heap_.top();
    heap_.pop();
    lock.unlock();
    fire(entry, now);
    // Releases this loop's reference to the pending item before the lock is taken again.
    entry = {};
    lock.lock();
  }
}

void DelayedQueue::dropAll() {
  // Entries are swapped out under the lock and deactivated after it is released.
  std::priority_queue<Entry, std::vector<Entry>, EntryLater> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(heap_);
  }
  for (; !dropped.empty(); dropped.pop()) dropped.top().pending->deactivate();
}

namespace {

std::mutex gClockMutex;
ManualClock* gManualClock = nullptr;  // guarded by gClockMutex
// Whether a manual clock is installed; written under gClockMutex. While none is (as in the
// application), reading the time takes no lock: a clock installed meanwhile is one installed
// just after the read.
std::atomic<bool> gManualClockInstalled{false};

// The real clock's queue and its timer thread live for the whole process.
const std::shared_ptr<DelayedQueue>& realTimeQueue() {
  // The shared_ptr is allocated and never freed, so the raw pointer handed to the thread stays
  // valid for the process. The thread starts on first use.
  static const std::shared_ptr<DelayedQueue>* queue = [] {
    auto* q = new std::shared_ptr<DelayedQueue>(std::make_shared<DelayedQueue>());
    std::thread([raw = q->get()] {
      pthread_setname_np(pthread_self(), "dispatch-timer");
      raw->runRealTime();
    }).detach();
    return q;
  }();
  return *queue;
}

}  // namespace

std::pair<std::shared_ptr<DelayedQueue>, TimePoint> currentSchedule() {
  // The flag is re-checked under the lock because the clock can be uninstalled between the two
  // reads.
  if (!gManualClockInstalled.load(std::memory_order_acquire)) {
    return {realTimeQueue(), std::chrono::steady_clock::now()};
  }
  std::lock_guard lock(gClockMutex);
  if (gManualClock != nullptr) return {ClockAccess::queue(*gManualClock), gManualClock->now()};
  return {realTimeQueue(), std::chrono::steady_clock::now()};
}

}  // namespace detail

Clock::~Clock() = default;

TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

// Starts at the real steady clock's reading; from then on it moves only through advance.
ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now().time_since_epoch().count()),
      queue_(std::make_shared<detail::DelayedQueue>()) {}

// Deactivates everything still pending, so handles report not pending and timers become invalid.
ManualClock::~ManualClock() { queue_->dropAll(); }

TimePoint ManualClock::now() const { return TimePoint(TimePoint::duration(now_.load())); }

void ManualClock::advance(Duration by) {
  if (by < Duration::zero()) throw std::invalid_argument("dispatch::ManualClock: cannot go back in time");
  // Serialises concurrent advances so deadlines are fired in order.
  std::lock_guard lock(advanceMutex_);
  const TimePoint target = detail::deadlineAfter(now(), by);
  while (auto entry = queue_->popDue(target)) {
    // The clock moves forward only, so an entry whose deadline is already past does not move it
    // back.
    if (entry->deadline > now()) now_.store(entry->deadline.time_since_epoch().count());
    // now() here equals the entry's deadline, so a repeating timer reschedules exactly one
    // interval later; if that is still at or before target, the same loop pops it again. A 1 s
    // timer advanced by 3 s ticks three times.
    queue_->fire(*entry, now());
  }
  now_.store(target.time_since_epoch().count());
}

ScopedManualClock::ScopedManualClock() {
  std::lock_guard lock(detail::gClockMutex);
  // The previous clock is kept so nested clocks unwind in order.
  previous_ = detail::gManualClock;
  detail::gManualClock = this;
  detail::gManualClockInstalled.store(true, std::memory_order_release);
}

ScopedManualClock::~ScopedManualClock() {
  std::lock_guard lock(detail::gClockMutex);
  // When a different clock is current, the global pointer is left as it is; the flag still follows
  // whatever remains installed.
  if (detail::gManualClock == this) detail::gManualClock = previous_;
  detail::gManualClockInstalled.store(detail::gManualClock != nullptr, std::memory_order_release);
}

TimePoint now() {
  if (!detail::gManualClockInstalled.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  std::lock_guard lock(detail::gClockMutex);
  return detail::gManualClock != nullptr ? detail::gManualClock->now() : std::chrono::steady_clock::now();
}

}  // namespace dispatch
