#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 30s;

TEST(MainQueue, KnowsTheMainThread) {
  EXPECT_TRUE(dispatch::isMainThread());
  EXPECT_TRUE(dispatch::mainQueue().isCurrent());
  dispatch::SerialQueue queue("test.notmain");
  bool onMain = true;
  dispatch::sync(queue, [&] { onMain = dispatch::isMainThread() || dispatch::mainQueue().isCurrent(); });
  EXPECT_FALSE(onMain);
}

TEST(MainQueue, DrainRunsOnlyWhatIsQueuedNowInOrder) {
  dispatch::SerialQueue queue("test.poster");
  std::vector<int> order;  // touched only on the main thread
  dispatch::sync(queue, [&] {
    for (int i = 0; i < 100; ++i) dispatch::mainQueue().async([&order, i] { order.push_back(i); });
  });
  dispatch::mainQueue().async([&] { dispatch::mainQueue().async([&] { order.push_back(-1); }); });

  EXPECT_EQ(dispatch::drainMainQueue(), 101u);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);  // the task posted while draining
  EXPECT_EQ(order.back(), -1);
  EXPECT_EQ(dispatch::drainMainQueue(), 0u);
}

TEST(MainQueue, RunLoopServesSyncFromBackgroundAndStopsWhenDone) {
  dispatch::SerialQueue queue("test.background");
  bool done = false;
  int fromMain = 0;
  queue.async([&] {
    int value = 0;
    dispatch::sync(dispatch::mainQueue(), [&] { value = 42; });  // waits for the main loop
    dispatch::mainQueue().async([&, value] {
      fromMain = value;
      done = true;
    });
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return done; }, kBound));
  EXPECT_EQ(fromMain, 42);

  // From the main thread itself, sync onto the main queue runs inline instead of deadlocking.
  int inlineValue = 0;
  dispatch::sync(dispatch::mainQueue(), [&] { inlineValue = 7; });
  EXPECT_EQ(inlineValue, 7);
}

TEST(MainQueue, RunLoopTimesOutOrWakesForOutsideConditions) {
  EXPECT_FALSE(dispatch::runMainLoopUntil([] { return false; }, 10ms));

  std::atomic<bool> flag{false};
  dispatch::SerialQueue queue("test.waker");
  queue.async([&] {
    flag = true;
    dispatch::wakeMainLoop();
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return flag.load(); }, kBound));
}

TEST(MainQueue, RunningTheLoopOffTheMainThreadIsRefused) {
  dispatch::SerialQueue queue("test.offmain");
  bool drainRefused = false;
  bool runRefused = false;
  dispatch::sync(queue, [&] {
    try {
      dispatch::drainMainQueue();
    } catch (const std::logic_error&) {
      drainRefused = true;
    }
    try {
      dispatch::runMainLoopUntil([] { return true; }, 1s);
    } catch (const std::logic_error&) {
      runRefused = true;
    }
  });
  EXPECT_TRUE(drainRefused);
  EXPECT_TRUE(runRefused);
}

class RecordingLoop final : public dispatch::MainLoop {
 public:
  void post(dispatch::Task task) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
  }
  void wake() override {}
  std::mutex mutex;
  std::deque<dispatch::Task> tasks;
};

TEST(MainQueue, InstalledBackendReceivesPendingAndNewTasks) {
  std::vector<int> order;
  dispatch::mainQueue().async([&] { order.push_back(1); });  // queued in the built-in loop
  auto loop = std::make_shared<RecordingLoop>();
  dispatch::setMainLoopBackend(loop);
  dispatch::mainQueue().async([&] { order.push_back(2); });
  EXPECT_THROW(dispatch::drainMainQueue(), std::logic_error);  // this backend runs itself

  ASSERT_EQ(loop->tasks.size(), 2u);
  for (auto& task : loop->tasks) task();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  dispatch::setMainLoopBackend(nullptr);
  dispatch::mainQueue().async([&] { order.push_back(3); });
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);
  EXPECT_EQ(order.back(), 3);
}

}  // namespace
