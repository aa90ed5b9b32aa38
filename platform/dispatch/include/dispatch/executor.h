#pragma once
// Executors: the one interface that code below the UI layer uses to hand work to a thread.

#include <chrono>
#include <functional>
#include <memory>

namespace dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

class Executor;

namespace detail {
struct ExecutorAnchor;
std::shared_ptr<ExecutorAnchor> anchorOf(const Executor& executor);
}  // namespace detail

// Something that runs tasks. `async` may be called from any thread and never runs the task
// inline; tasks posted from one thread to a serial executor run in the order they were posted.
class Executor {
 public:
  Executor();
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  virtual void async(Task task) = 0;

  // True when the calling thread is currently running a task of this executor.
  virtual bool isCurrent() const { return false; }

 protected:
  // Concrete executors call this first in their destructor: delayed work, timers and group
  // notifications still aimed at this executor are dropped instead of reaching a dead object.
  void retire() noexcept;

 private:
  friend std::shared_ptr<detail::ExecutorAnchor> detail::anchorOf(const Executor&);
  std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

// Runs `task` on `executor` and returns when it has finished; an exception thrown by the task
// is rethrown here. When the caller is already running on `executor` (a serial queue calling
// itself, the main thread calling the main queue) the task runs inline, since waiting for the
// queue would wait for ourselves.
void sync(Executor& executor, Task task);

}  // namespace dispatch
