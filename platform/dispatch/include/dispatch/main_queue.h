#pragma once
// The main queue: tasks that must run on the main thread. The backend is pluggable: by default
// the library owns a plain loop that tests and headless tools run with `runMainLoopUntil` or
// `drainMainQueue`; the UI layer installs a backend that posts into its own event loop.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "dispatch/executor.h"

namespace dispatch {

// The rule of every main loop (the library's own, which `runMainLoopUntil` and `drainMainQueue`
// run, and the application's Qt loop): a task that throws does not end the loop. What it threw is
// written to the system log ("main queue: task threw: ...") and the loop goes on with the next
// task; nothing a task throws leaves `runMainLoopUntil`, `drainMainQueue` or the Qt loop.
void runMainTask(const Task& task);

// The tasks waiting for a main loop, in posting order. A loop keeps its wake-up bookkeeping
// beside them under the same lock, and runs them with `drain` (or one by one with `runMainTask`).
class MainTaskQueue {
 public:
  // Calls `f` with the queued tasks under the queue's lock and returns what it returns.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(tasks_);
  }

  // Main thread: runs the tasks queued at the moment of the call, in order, each by
  // `runMainTask`; a task posted meanwhile waits for the next drain. Returns how many ran.
  std::size_t drain();

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

class MainLoop {
 public:
  virtual ~MainLoop();
  // Called from any thread; the task later runs on the main thread, in posting order.
  virtual void post(Task task) = 0;
  // Makes a loop blocked in `runUntil` re-check its condition.
  virtual void wake() = 0;
  // Runs tasks until `done()` is true (checked before waiting and after every task) or the
  // real-time timeout passes; returns whether `done()` became true. Default: unsupported.
  virtual bool runUntil(const std::function<bool()>& done, Duration realTimeout);
  // Runs the tasks queued at the moment of the call; returns how many ran. Default: unsupported.
  virtual std::size_t drain();
};

Executor& mainQueue();

// True on the process's main thread (the thread that ran static initialisation).
bool isMainThread();

// Installs a main-loop backend; nullptr restores the library's own loop. Tasks still queued in
// the library's own loop move over to the new backend, in order.
void setMainLoopBackend(std::shared_ptr<MainLoop> backend);

// Run the main loop of the installed backend; both must be called on the main thread.
bool runMainLoopUntil(std::function<bool()> done, Duration realTimeout);
std::size_t drainMainQueue();
// Wakes `runMainLoopUntil` so it re-checks a condition changed from another thread.
void wakeMainLoop();

}  // namespace dispatch
