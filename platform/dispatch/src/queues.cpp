#include "dispatch/queues.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"

namespace dispatch {

namespace detail {

// The shared part of a queue; its worker threads keep it alive until they exit.
// Its threads start on demand, up to `width`: a queue nobody uses costs no thread.
struct WorkerCore {
  WorkerCore(std::string l, std::size_t w) : label(std::move(l)), width(w) {}

  const std::string label;
  const std::size_t width;
  std::mutex mutex;  // guards the fields below
  std::condition_variable cv;
  std::deque<Task> tasks;
  bool stopping = false;
  int sleepers = 0;  // workers blocked on `cv`
  std::vector<std::thread> threads;
};

}  // namespace detail

namespace {

using detail::WorkerCore;

thread_local const WorkerCore* tCurrentCore = nullptr;

// An idle worker sleeps on the queue's condition variable until a task or the stop comes: it
// costs nothing while there is no work.
void workerMain(std::shared_ptr<WorkerCore> core) {
  tCurrentCore = core.get();
  pthread_setname_np(pthread_self(), core->label.substr(0, 15).c_str());
  for (;;) {
    Task task;
    {
      std::unique_lock lock(core->mutex);
      if (!core->stopping && core->tasks.empty()) {
        ++core->sleepers;
        core->cv.wait(lock, [&] { return core->stopping || !core->tasks.empty(); });
        --core->sleepers;
      }
      if (core->tasks.empty()) return;  // stopping, and everything queued has run
      task = std::move(core->tasks.front());
      core->tasks.pop_front();
    }
    task();
  }
}

std::shared_ptr<WorkerCore> makeCore(std::string label, std::size_t width) {
  if (width == 0) throw std::invalid_argument("dispatch: queue width must be at least 1");
  return std::make_shared<WorkerCore>(std::move(label), width);
}

// Called with the core's lock held. A thread that cannot be made is only an error when the
// queue has none to run its tasks.
void startWorker(const std::shared_ptr<WorkerCore>& core) {
  try {
    core->threads.emplace_back(workerMain, core);
  } catch (const std::system_error&) {
    if (core->threads.empty()) throw;
  }
}

void push(const std::shared_ptr<WorkerCore>& core, Task task) {
  if (!task) throw std::invalid_argument("dispatch: empty task");
  // Once the task has run, its effects may lead the owner to destroy the queue: this reference
  // keeps the core alive for the wake-up, which comes after the lock is released so that the
  // woken worker does not find it still held.
  std::shared_ptr<WorkerCore> keep;
  {
    std::lock_guard lock(core->mutex);
    core->tasks.push_back(std::move(task));
    // A worker that is not asleep checks the queue under the lock before it sleeps, so it
    // needs no wake-up. While more tasks wait than workers sleep, another worker starts, up
    // to the queue's width.
    if (core->sleepers > 0) keep = core;
    if (core->tasks.size() > static_cast<std::size_t>(core->sleepers) && !core->stopping &&
        core->threads.size() < core->width) {
      startWorker(core);
    }
  }
  if (keep) keep->cv.notify_one();
}

// Lets queued tasks finish, then ends the workers. When the queue dies inside one of its own
// tasks, that worker is detached and finishes on its own reference to the core.
void stopCore(const std::shared_ptr<WorkerCore>& core) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(core->mutex);
    core->stopping = true;
    threads.swap(core->threads);
  }
  core->cv.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : core_(makeCore(std::move(label), 1)) {}

SerialQueue::~SerialQueue() {
  retire();
  stopCore(core_);
}

void SerialQueue::async(Task task) { push(core_, std::move(task)); }
bool SerialQueue::isCurrent() const { return tCurrentCore == core_.get(); }
const std::string& SerialQueue::label() const { return core_->label; }

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t width) : core_(makeCore(std::move(label), width)) {}

ConcurrentQueue::~ConcurrentQueue() {
  retire();
  stopCore(core_);
}

void ConcurrentQueue::async(Task task) { push(core_, std::move(task)); }
bool ConcurrentQueue::isCurrent() const { return tCurrentCore == core_.get(); }
const std::string& ConcurrentQueue::label() const { return core_->label; }
std::size_t ConcurrentQueue::width() const { return core_->width; }

ConcurrentQueue& globalQueue() {
  static ConcurrentQueue* queue =
      new ConcurrentQueue("global", std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return *queue;
}

}  // namespace dispatch
