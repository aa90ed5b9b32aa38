/*
 * A Group counts outstanding work: enter() raises the count, leave() lowers it, and reaching zero
 * wakes every waiter and posts the queued notifications through their executors' anchors. The
 * count lives in a shared State that in-flight tasks and leave() hold, so the Group object may be
 * destroyed while they finish. Semaphore is a plain counter behind a mutex and condition variable
 * whose wait() takes one unit.
 */
#include "dispatch/group.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "internal.h"

namespace dispatch {

struct Group::State {
  std::mutex mutex;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<std::shared_ptr<detail::ExecutorAnchor>, Task>> notifications;

  void leave() {
    std::vector<std::pair<std::shared_ptr<detail::ExecutorAnchor>, Task>> ready;
    {
      std::lock_guard lock(mutex);
      // An unbalanced leave() throws and leaves the count at zero.
      if (count == 0) throw std::logic_error("dispatch::Group: leave() without enter()");
      if (--count > 0) return;
      // Notifications are taken under the lock but posted after it is released, so a notification
      // task that enters or notifies again cannot deadlock on this mutex.
      ready.swap(notifications);
    }
    cv.notify_all();
    // post() drops the task when its executor has already retired.
    for (auto& [anchor, task] : ready) anchor->post(std::move(task));
  }
};

Group::Group() : state_(std::make_shared<State>()) {}
Group::~Group() = default;

void Group::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void Group::leave() {
  // Hold the state: a waiter may destroy the group as soon as the count reaches zero.
  auto state = state_;
  state->leave();
}

void Group::async(Executor& executor, Task task) {
  if (!task) throw std::invalid_argument("dispatch::Group: empty task");
  // Entering before posting means a wait() cannot see zero while the task is still on its way; if
  // async throws, the catch below undoes the enter.
  enter();
  try {
    executor.async([state = state_, task = std::move(task)] {
      // The guard leaves even when the task throws, and it uses the State copy held by the
      // closure, not the Group.
      struct Leave {
        State& state;
        ~Leave() { state.leave(); }
      } leave{*state};
      task();
    });
  } catch (...) {
    leave();
    throw;
  }
}

void Group::notify(Executor& executor, Task task) {
  if (!task) throw std::invalid_argument("dispatch::Group: empty task");
  {
    std::lock_guard lock(state_->mutex);
    // With nothing outstanding the notification is posted right away through executor.async, not
    // through the anchor.
    if (state_->count > 0) {
      state_->notifications.emplace_back(detail::anchorOf(executor), std::move(task));
      return;
    }
  }
  executor.async(std::move(task));
}

// No timeout waits indefinitely; returns false if the count is still above zero when the timeout
// ends.
bool Group::wait(std::optional<Duration> timeout) {
  std::unique_lock lock(state_->mutex);
  return detail::waitFor(state_->cv, lock, timeout, [&] { return state_->count == 0; });
}

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable cv;
  long count;
};

Semaphore::Semaphore(long initial) : state_(std::make_unique<State>()) {
  if (initial < 0) throw std::invalid_argument("dispatch::Semaphore: negative initial value");
  state_->count = initial;
}

Semaphore::~Semaphore() = default;

void Semaphore::signal() {
  // Notify under the lock: a waiter may destroy the semaphore as soon as its wait returns.
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  state_->cv.notify_one();
}

bool Semaphore::wait(std::optional<Duration> timeout) {
  std::unique_lock lock(state_->mutex);
  // On timeout no unit is consumed.
  if (!detail::waitFor(state_->cv, lock, timeout, [&] { return state_->count > 0; })) return false;
  --state_->count;
  return true;
}

}  // namespace dispatch
