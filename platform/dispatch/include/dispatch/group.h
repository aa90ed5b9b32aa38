#pragma once
// Groups track a set of tasks; semaphores count. Blocking waits use real time.

#include <memory>
#include <optional>

#include "dispatch/executor.h"

namespace dispatch {

class Group {
 public:
  Group();
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void enter();
  // Throws std::logic_error when there is no matching enter().
  void leave();
  // Runs `task` on `executor` as a member of the group.
  void async(Executor& executor, Task task);
  // Posts `task` to `executor` once the group is empty (at once if it is empty now).
  void notify(Executor& executor, Task task);
  // Blocks until the group is empty; false when the timeout passed first.
  bool wait(std::optional<Duration> timeout = std::nullopt);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // Takes one unit, blocking while there is none; false when the timeout passed first.
  bool wait(std::optional<Duration> timeout = std::nullopt);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dispatch
