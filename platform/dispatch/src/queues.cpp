#include "dispatch/queues.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal.h"

namespace dispatch {

namespace detail {

// The shared part of a queue; its worker threads keep it alive until they exit.
struct WorkerCore {
    explicit WorkerCore(std::string l) : label(std::move(l)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stopping = false;
    int sleepers = 0;                  // workers blocked on `cv`
    std::vector<std::thread> threads;  // touched only by the owning queue object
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

std::shared_ptr<WorkerCore> startCore(std::string label, std::size_t width) {
    if (width == 0) throw std::invalid_argument("dispatch: queue width must be at least 1");
    auto core = std::make_shared<WorkerCore>(std::move(label));
    core->threads.reserve(width);
    for (std::size_t i = 0; i < width; ++i) core->threads.emplace_back(workerMain, core);
    return core;
}

void push(WorkerCore& core, Task task) {
    if (!task) throw std::invalid_argument("dispatch: empty task");
    std::lock_guard lock(core.mutex);
    core.tasks.push_back(std::move(task));
    // A worker that is not asleep checks the queue under the lock before it sleeps, so it needs
    // no wake-up. Notify under the lock: once the task has run, its effects may lead the owner to
    // destroy the queue.
    if (core.sleepers > 0) core.cv.notify_one();
}

// Lets queued tasks finish, then ends the workers. When the queue dies inside one of its own
// tasks, that worker is detached and finishes on its own reference to the core.
void stopCore(WorkerCore& core) {
    {
        std::lock_guard lock(core.mutex);
        core.stopping = true;
    }
    core.cv.notify_all();
    for (auto& thread : core.threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : core_(startCore(std::move(label), 1)) {}

SerialQueue::~SerialQueue() {
    retire();
    stopCore(*core_);
}

void SerialQueue::async(Task task) { push(*core_, std::move(task)); }
bool SerialQueue::isCurrent() const { return tCurrentCore == core_.get(); }
const std::string& SerialQueue::label() const { return core_->label; }

ConcurrentQueue::ConcurrentQueue(std::string label, std::size_t width) : core_(startCore(std::move(label), width)) {}

ConcurrentQueue::~ConcurrentQueue() {
    retire();
    stopCore(*core_);
}

void ConcurrentQueue::async(Task task) { push(*core_, std::move(task)); }
bool ConcurrentQueue::isCurrent() const { return tCurrentCore == core_.get(); }
const std::string& ConcurrentQueue::label() const { return core_->label; }
std::size_t ConcurrentQueue::width() const { return core_->threads.size(); }

ConcurrentQueue& globalQueue() {
    static ConcurrentQueue* queue =
        new ConcurrentQueue("global", std::max<std::size_t>(2, std::thread::hardware_concurrency()));
    return *queue;
}

}  // namespace dispatch
