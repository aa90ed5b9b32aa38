/*
 * An Executor owns a shared anchor that deferred posts reach it through, and retire() clears the
 * anchor so later posts are dropped instead of touching a dead executor. sync() hands a task to an
 * executor and blocks the caller until it has run, passing any exception back to the caller.
 */
#include "dispatch/executor.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "internal.h"

namespace dispatch {

namespace detail {
std::shared_ptr<ExecutorAnchor> anchorOf(const Executor& executor) { return executor.anchor_; }
}  // namespace detail

// The anchor keeps a raw pointer back to this executor, valid only until retire() clears it.
Executor::Executor() : anchor_(std::make_shared<detail::ExecutorAnchor>(this)) {}

Executor::~Executor() { retire(); }

void Executor::retire() noexcept { anchor_->clear(); }

void sync(Executor& executor, Task task) {
  if (!task) throw std::invalid_argument("dispatch::sync: empty task");
  // Running inline when already on the executor keeps a serial queue from waiting on itself
  // forever.
  if (executor.isCurrent()) {
    task();
    return;
  }
  struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto completion = std::make_shared<Completion>();
  // Capturing task by reference relies on this call blocking until the closure is done with it;
  // the completion is shared so the worker can still notify after the caller has returned.
  executor.async([completion, &task] {
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      // Caught here and stored, then rethrown on the calling thread once the wait ends.
      error = std::current_exception();
    }
    {
      std::lock_guard lock(completion->mutex);
      completion->error = error;
      completion->done = true;
    }
    completion->cv.notify_one();
  });
  std::unique_lock lock(completion->mutex);
  completion->cv.wait(lock, [&] { return completion->done; });
  if (completion->error) std::rethrow_exception(completion->error);
}

}  // namespace dispatch
