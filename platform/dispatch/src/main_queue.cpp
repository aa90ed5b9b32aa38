#include "dispatch/main_queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>

#include "foundation/log.h"
#include "internal.h"

namespace dispatch {

namespace {

// Recorded during static initialisation, which runs on the main thread.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// The main thread sleeps on a futex word of its own rather than on a condition variable: a
// condition variable takes its mutex back on waking as if others wanted it, so every wake-up
// cost a second system call to release it.
class Wakeup {
 public:
  // Any thread: ends the current or the next wait.
  void signal() {
    word_.store(1, std::memory_order_release);
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // True when signalled, false at the deadline (steady clock, as the kernel's monotonic one).
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (word_.exchange(0, std::memory_order_acquire) == 1) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      const auto since = deadline.time_since_epoch();
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
      timespec at{};
      at.tv_sec = static_cast<time_t>(secs.count());
      at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
      syscall(SYS_futex, &word_, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
  }

 private:
  std::atomic<std::uint32_t> word_{0};
};

// The loop the library owns: the main thread runs the queue, and sleeps while it is empty.
class DefaultMainLoop final : public MainLoop {
 public:
  void post(Task task) override {
    const bool wake = tasks_.locked([&](std::deque<Task>& tasks) {
      tasks.push_back(std::move(task));
      return std::exchange(sleeping_, false);
    });
    if (wake) wakeup_.signal();
  }

  void wake() override {
    const bool wake = tasks_.locked([&](std::deque<Task>&) {
      woken_ = true;
      return std::exchange(sleeping_, false);
    });
    if (wake) wakeup_.signal();
  }

  bool runUntil(const std::function<bool()>& done, Duration realTimeout) override {
    constexpr Duration cap = std::chrono::hours(24 * 365 * 10);
    const auto deadline = std::chrono::steady_clock::now() + std::min(realTimeout, cap);
    for (;;) {
      if (done()) return true;
      Task task;
      const bool ready = tasks_.locked([&](std::deque<Task>& tasks) {
        if (!tasks.empty()) {
          task = std::move(tasks.front());
          tasks.pop_front();
          return true;
        }
        if (woken_) {
          woken_ = false;
          return true;
        }
        sleeping_ = true;  // whoever clears it signals
        return false;
      });
      if (task) runMainTask(task);
      if (ready) continue;
      if (!wakeup_.waitUntil(deadline)) {
        // Nobody cleared it: nothing came before the deadline. Else a signal is on its way, and
        // the next wait returns at once.
        if (tasks_.locked([&](std::deque<Task>&) { return std::exchange(sleeping_, false); })) break;
      }
    }
    return done();
  }

  std::size_t drain() override { return tasks_.drain(); }

  std::deque<Task> takeAll() {
    return tasks_.locked([](std::deque<Task>& tasks) { return std::exchange(tasks, {}); });
  }

 private:
  Wakeup wakeup_;
  MainTaskQueue tasks_;
  // Under the queue's lock:
  bool woken_ = false;
  bool sleeping_ = false;  // the loop waits (or is about to) on wakeup_
};

struct MainState {
  std::mutex mutex;
  std::shared_ptr<DefaultMainLoop> builtin = std::make_shared<DefaultMainLoop>();
  std::shared_ptr<MainLoop> backend = builtin;
};

// Never destroyed: tasks may be posted from threads that outlive static destruction.
MainState& mainState() {
  static MainState* state = new MainState();
  return *state;
}

std::shared_ptr<MainLoop> currentBackend() {
  auto& state = mainState();
  std::lock_guard lock(state.mutex);
  return state.backend;
}

class MainQueueExecutor final : public Executor {
 public:
  void async(Task task) override {
    if (!task) throw std::invalid_argument("dispatch: empty task");
    currentBackend()->post(std::move(task));
  }
  bool isCurrent() const override { return isMainThread(); }
};

void requireMainThread(const char* what) {
  if (!isMainThread()) throw std::logic_error(std::string(what) + " must be called on the main thread");
}

}  // namespace

MainLoop::~MainLoop() = default;

void runMainTask(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    ns::systemLog(std::string("main queue: task threw: ") + e.what());
  } catch (...) {
    ns::systemLog("main queue: task threw something other than a std::exception");
  }
}

std::size_t MainTaskQueue::drain() {
  const std::size_t queued = locked([](std::deque<Task>& tasks) { return tasks.size(); });
  std::size_t ran = 0;
  for (; ran < queued; ++ran) {
    Task task;
    const bool taken = locked([&](std::deque<Task>& tasks) {
      if (tasks.empty()) return false;
      task = std::move(tasks.front());
      tasks.pop_front();
      return true;
    });
    if (!taken) break;
    runMainTask(task);
  }
  return ran;
}

bool MainLoop::runUntil(const std::function<bool()>&, Duration) {
  throw std::logic_error("this main loop cannot be run from dispatch::runMainLoopUntil");
}

std::size_t MainLoop::drain() { throw std::logic_error("this main loop cannot be drained from dispatch"); }

Executor& mainQueue() {
  static MainQueueExecutor* queue = new MainQueueExecutor();
  return *queue;
}

bool isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

void setMainLoopBackend(std::shared_ptr<MainLoop> backend) {
  auto& state = mainState();
  std::lock_guard lock(state.mutex);
  if (!backend) backend = state.builtin;
  if (backend == state.backend) return;
  const bool leavingBuiltin = state.backend == state.builtin;
  state.backend = backend;
  if (leavingBuiltin) {
    for (auto& task : state.builtin->takeAll()) backend->post(std::move(task));
  }
}

bool runMainLoopUntil(std::function<bool()> done, Duration realTimeout) {
  requireMainThread("dispatch::runMainLoopUntil");
  if (!done) throw std::invalid_argument("dispatch::runMainLoopUntil: empty condition");
  return currentBackend()->runUntil(done, realTimeout);
}

std::size_t drainMainQueue() {
  requireMainThread("dispatch::drainMainQueue");
  return currentBackend()->drain();
}

void wakeMainLoop() { currentBackend()->wake(); }

}  // namespace dispatch
