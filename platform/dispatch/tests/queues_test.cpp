#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 30s;  // generous bound on real waits; never reached when things work

TEST(SerialQueue, RunsTasksOneAtATimeInPostingOrderPerProducer) {
  dispatch::SerialQueue queue("test.serial");
  std::vector<std::pair<int, int>> seen;  // touched only on the queue
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) {
        queue.async([&, p, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          seen.emplace_back(p, i);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();

  std::vector<std::pair<int, int>> snapshot;
  dispatch::sync(queue, [&] { snapshot = seen; });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(snapshot.size(), 2000u);
  std::vector<int> next(4, 0);
  for (auto [p, i] : snapshot) EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST(SerialQueue, SyncRunsInlineOnItsOwnQueueAndRethrows) {
  dispatch::SerialQueue queue("test.sync");
  EXPECT_EQ(queue.label(), "test.sync");
  EXPECT_FALSE(queue.isCurrent());

  bool innerRan = false;
  bool wasCurrent = false;
  dispatch::sync(queue, [&] {
    wasCurrent = queue.isCurrent();
    dispatch::sync(queue, [&] { innerRan = true; });  // would deadlock without the inline rule
  });
  EXPECT_TRUE(wasCurrent);
  EXPECT_TRUE(innerRan);

  EXPECT_THROW(dispatch::sync(queue, [] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
  dispatch::sync(queue, [&] { after = 1; });  // the queue survives a throwing sync task
  EXPECT_EQ(after, 1);
}

TEST(SerialQueue, DestructionFinishesQueuedTasks) {
  std::atomic<int> ran{0};
  {
    dispatch::SerialQueue queue("test.drain");
    for (int i = 0; i < 200; ++i) queue.async([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 200);
}

TEST(SerialQueue, LastOwnerMayReleaseTheQueueInsideItsOwnTask) {
  auto queue = std::make_shared<dispatch::SerialQueue>("test.selfrelease");
  dispatch::Semaphore done;
  auto* raw = queue.get();
  raw->async([queue = std::move(queue), &done]() mutable {
    queue.reset();  // destroys the queue on its own worker thread
    done.signal();
  });
  EXPECT_TRUE(done.wait(kBound));
}

TEST(ConcurrentQueue, RunsUpToItsWidthAtOnce) {
  constexpr int kWidth = 3;
  dispatch::ConcurrentQueue queue("test.concurrent", kWidth);
  EXPECT_EQ(queue.width(), 3u);
  dispatch::Semaphore started;
  dispatch::Semaphore release;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  dispatch::Group group;
  for (int i = 0; i < 4 * kWidth; ++i) {
    group.async(queue, [&] {
      int now = running.fetch_add(1) + 1;
      int prev = maxRunning.load();
      while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {
      }
      started.signal();
      release.wait(kBound);
      running.fetch_sub(1);
    });
  }
  // All of the first `width` tasks are blocked at the same time, so all must have started.
  for (int i = 0; i < kWidth; ++i) ASSERT_TRUE(started.wait(kBound));
  for (int i = 0; i < 4 * kWidth; ++i) release.signal();
  ASSERT_TRUE(group.wait(kBound));
  EXPECT_EQ(maxRunning.load(), kWidth);
}

// Posting wakes a worker only when one sleeps; a busy worker finds the task when it looks for
// more. Chains of hand-offs between queues and the main loop must never leave a task behind, and
// a batch as wide as the queue must still get every worker.
TEST(ConcurrentQueue, HandOffsReachBusyAndSleepingWorkers) {
  constexpr int kWidth = 4;
  dispatch::SerialQueue serial("test.handoff.serial");
  dispatch::ConcurrentQueue concurrent("test.handoff.concurrent", kWidth);
  for (int round = 0; round < 300; ++round) {
    // main -> serial -> concurrent -> main
    bool back = false;
    serial.async([&] { concurrent.async([&] { dispatch::mainQueue().async([&] { back = true; }); }); });
    ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return back; }, kBound)) << "round " << round;

    // kWidth tasks that only finish once all of them run at the same time.
    std::atomic<int> arrived{0};
    dispatch::Group group;
    for (int i = 0; i < kWidth; ++i) {
      group.async(concurrent, [&] {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (arrived.load() < kWidth && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      });
    }
    ASSERT_TRUE(group.wait(kBound));
    ASSERT_EQ(arrived.load(), kWidth) << "round " << round;
  }
}

std::size_t threadsOfThisProcess() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// Threads start when work comes, up to the queue's width: queues nobody uses cost no thread, a
// serial queue never has more than one, and a concurrent one grows only as far as its width.
TEST(ConcurrentQueue, ThreadsStartOnDemandUpToTheWidth) {
  // A runtime's own helper thread (a sanitizer's, say) may start with the first thread made.
  std::thread([] {}).join();
  const std::size_t before = threadsOfThisProcess();
  {
    std::vector<std::unique_ptr<dispatch::SerialQueue>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<dispatch::SerialQueue>("test.idle"));
    dispatch::ConcurrentQueue wide("test.idle.wide", 16);
    EXPECT_EQ(wide.width(), 16u);
    EXPECT_EQ(threadsOfThisProcess(), before);

    for (int i = 0; i < 50; ++i) dispatch::sync(*idle[0], [] {});
    EXPECT_EQ(threadsOfThisProcess(), before + 1);

    constexpr int kWidth = 3;
    dispatch::ConcurrentQueue queue("test.ondemand", kWidth);
    dispatch::Semaphore started, release;
    dispatch::Group group;
    for (int i = 0; i < 10; ++i) {
      group.async(queue, [&] {
        started.signal();
        release.wait(kBound);
      });
    }
    for (int i = 0; i < kWidth; ++i) ASSERT_TRUE(started.wait(kBound));
    EXPECT_EQ(threadsOfThisProcess(), before + 1 + kWidth);
    for (int i = 0; i < 10; ++i) release.signal();
    ASSERT_TRUE(group.wait(kBound));
    EXPECT_EQ(threadsOfThisProcess(), before + 1 + kWidth);
  }
  // A joined thread may still be listed for a moment while the kernel finishes its exit.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (threadsOfThisProcess() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST(ConcurrentQueue, GlobalQueueIsConcurrentAndKnowsItsThreads) {
  auto& global = dispatch::globalQueue();
  EXPECT_GE(global.width(), 2u);
  EXPECT_FALSE(global.isCurrent());
  bool inside = false;
  dispatch::sync(global, [&] { inside = global.isCurrent(); });
  EXPECT_TRUE(inside);
  EXPECT_THROW(dispatch::ConcurrentQueue("test.zero", 0), std::invalid_argument);
}

}  // namespace
