#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "main_task_rule.h"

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

// Posts from other threads that race the loop's waits all run, once each: while the loop waits
// with short time-outs (some of which end just as a task comes), and while it waits once for all
// of them (a lost wake-up would leave it asleep). A wait left with a late wake-up still times out.
TEST(MainQueue, PostsRacingTheLoopsWaitsAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  constexpr int kAll = kThreads * kPerThread;
  for (bool shortWaits : {true, false}) {
    SCOPED_TRACE(shortWaits ? "short waits" : "one long wait");
    int ran = 0;  // main thread only
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&ran, t] {
        for (int i = 0; i < kPerThread; ++i) {
          dispatch::mainQueue().async([&ran] { ++ran; });
          if (i % (3 + t) == 0) std::this_thread::sleep_for(std::chrono::microseconds(100 + 50 * t));
        }
      });
    }
    if (shortWaits) {
      const auto giveUp = std::chrono::steady_clock::now() + kBound;
      while (ran < kAll && std::chrono::steady_clock::now() < giveUp) {
        dispatch::runMainLoopUntil([&] { return ran == kAll; }, std::chrono::microseconds(150));
      }
    } else {
      // At the deadline the loop gives up and reports the condition as it stands: the deadline
      // reached is the sign of a lost wake-up.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return ran == kAll; }, kBound));
      EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << "woken for the last task";
    }
    for (auto& p : posters) p.join();
    dispatch::drainMainQueue();
    EXPECT_EQ(ran, kAll);
    EXPECT_FALSE(dispatch::runMainLoopUntil([] { return false; }, 10ms));
  }
}

TEST(MainQueue, ATaskThatThrowsIsLoggedAndTheNextOneRuns) {
  dispatchtest::expectThrowingTasksAreLoggedAndTheNextOneRuns();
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
