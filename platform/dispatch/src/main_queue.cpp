#include "dispatch/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal.h"

namespace dispatch {

namespace {

// Recorded during static initialisation, which runs on the main thread.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// The loop the library owns: a locked FIFO the main thread runs.
class DefaultMainLoop final : public MainLoop {
 public:
  void post(Task task) override {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      wake = sleeping_;
    }
    if (wake) cv_.notify_one();
  }

  void wake() override {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
      wake = sleeping_;
    }
    if (wake) cv_.notify_one();
  }

  bool runUntil(const std::function<bool()>& done, Duration realTimeout) override {
    constexpr Duration cap = std::chrono::hours(24 * 365 * 10);
    const auto deadline = std::chrono::steady_clock::now() + std::min(realTimeout, cap);
    for (;;) {
      if (done()) return true;
      Task task;
      {
        std::unique_lock lock(mutex_);
        sleeping_ = true;
        const bool ready = cv_.wait_until(lock, deadline, [&] { return !tasks_.empty() || woken_; });
        sleeping_ = false;
        if (!ready) break;
        woken_ = false;
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      if (task) task();
    }
    return done();
  }

  std::size_t drain() override {
    std::size_t queued;
    {
      std::lock_guard lock(mutex_);
      queued = tasks_.size();
    }
    std::size_t ran = 0;
    for (; ran < queued; ++ran) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return ran;
  }

  std::deque<Task> takeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool woken_ = false;
  bool sleeping_ = false;  // the loop is blocked on cv_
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
