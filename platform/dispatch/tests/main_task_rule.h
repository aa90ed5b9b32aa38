// The main queue's rule for a task that throws, as every main loop keeps it: the loop writes what
// the task threw to the system log and goes on with the next task. The tests of the library's own
// loop and of the Qt loop check it with the same cases.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"

namespace dispatchtest {

// On the installed loop, drained and run until a condition: three tasks, the first throwing a
// std::exception, the second something else, all run in order; each throw is one line of the log,
// and nothing leaves the call that ran them.
inline void expectThrowingTasksAreLoggedAndTheNextOneRuns() {
  std::mutex mutex;
  std::vector<std::string> logged;
  const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) {
    std::lock_guard lock(mutex);
    if (entry.text.rfind("main queue:", 0) == 0) logged.push_back(entry.text);
  });
  for (const bool drain : {true, false}) {
    SCOPED_TRACE(drain ? "drainMainQueue" : "runMainLoopUntil");
    std::vector<int> ran;
    dispatch::mainQueue().async([&] {
      ran.push_back(1);
      throw std::runtime_error("no such file");
    });
    dispatch::mainQueue().async([&] {
      ran.push_back(2);
      throw 42;
    });
    dispatch::mainQueue().async([&] { ran.push_back(3); });
    const auto runTasks = [&] {
      return drain ? dispatch::drainMainQueue() == 3
                   : dispatch::runMainLoopUntil([&] { return ran.size() == 3; }, std::chrono::seconds(30));
    };
    bool allRan = false;
    EXPECT_NO_THROW(allRan = runTasks());
    EXPECT_TRUE(allRan);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(logged, (std::vector<std::string>{"main queue: task threw: no such file",
                                                "main queue: task threw something other than a std::exception"}));
    logged.clear();
  }
}

}  // namespace dispatchtest
