#pragma once
// The main queue: tasks that must run on the main thread. The backend is pluggable: by default
// the library owns a plain loop that tests and headless tools run with `runMainLoopUntil` or
// `drainMainQueue`; the UI layer installs a backend that posts into its own event loop.

#include <cstddef>
#include <functional>
#include <memory>

#include "dispatch/executor.h"

namespace dispatch {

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
