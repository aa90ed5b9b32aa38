#pragma once
// Background queues, each with its own worker threads.

#include <cstddef>
#include <memory>
#include <string>

#include "dispatch/executor.h"

namespace dispatch {

namespace detail {
struct WorkerCore;
}

// FIFO, one task at a time, on its own thread. Destroying the queue lets the tasks already
// queued finish first (also when the last owner goes away inside one of its own tasks).
class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;

  void async(Task task) override;
  bool isCurrent() const override;
  const std::string& label() const;

 private:
  std::shared_ptr<detail::WorkerCore> core_;
};

// Up to `width` tasks at a time, started in FIFO order.
class ConcurrentQueue final : public Executor {
 public:
  ConcurrentQueue(std::string label, std::size_t width);
  ~ConcurrentQueue() override;

  void async(Task task) override;
  bool isCurrent() const override;
  const std::string& label() const;
  std::size_t width() const;

 private:
  std::shared_ptr<detail::WorkerCore> core_;
};

// The process-wide concurrent queue (width: the hardware concurrency, at least 2).
ConcurrentQueue& globalQueue();

}  // namespace dispatch
