/*
 * Tests dispatch::Group and dispatch::Semaphore. A group counts enters against leaves, and async
 * wraps a task in one of each. wait reports whether the count reached zero before its time-out,
 * and notify posts a task to a queue once the count is zero. A semaphore counts units: signal adds
 * one, and wait takes one or times out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

// Reaching this bound means a task or a wake-up was lost.
constexpr auto kBound = 30s;

TEST(Group, NotifiesOnceEveryTrackedTaskHasFinished) {
  dispatch::Group group;
  std::atomic<int> finished{0};
  for (int i = 0; i < 50; ++i) group.async(dispatch::globalQueue(), [&] { finished.fetch_add(1); });
  int seenAtNotify = -1;
  group.notify(dispatch::mainQueue(), [&] { seenAtNotify = finished.load(); });

  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return seenAtNotify >= 0; }, kBound));
  EXPECT_EQ(seenAtNotify, 50);
  // With every task finished, a zero time-out already succeeds.
  EXPECT_TRUE(group.wait(0ns));
}

TEST(Group, WaitTimesOutUntilEveryEnterIsLeft) {
  dispatch::Group group;
  group.enter();
  group.enter();
  // Two enters need two leaves, so one leave still leaves the wait timing out.
  EXPECT_FALSE(group.wait(1ms));
  group.leave();
  EXPECT_FALSE(group.wait(1ms));

  dispatch::SerialQueue queue("test.leaver");
  queue.async([&] { group.leave(); });
  EXPECT_TRUE(group.wait(kBound));
  EXPECT_TRUE(group.wait());
  // A leave with no enter left to match is refused.
  EXPECT_THROW(group.leave(), std::logic_error);
}

TEST(Group, NotifyOnAnEmptyGroupPostsAtOnce) {
  dispatch::Group group;
  bool ran = false;
  group.notify(dispatch::mainQueue(), [&] { ran = true; });
  // One task ran: nothing was tracked, so notify posted straight away.
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);
  EXPECT_TRUE(ran);
}

TEST(Group, NotificationForAQueueThatIsGoneIsDropped) {
  dispatch::Group group;
  std::atomic<bool> ran{false};
  group.enter();
  {
    dispatch::SerialQueue queue("test.gone");
    group.notify(queue, [&] { ran = true; });
  }
  // The queue is gone before the count reaches zero, so the notification is dropped unrun.
  group.leave();  // must not touch the destroyed queue
  EXPECT_FALSE(ran);
}

TEST(Semaphore, CountsUnitsAndTimesOut) {
  dispatch::Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.wait(0ns));
  EXPECT_TRUE(semaphore.wait(0ns));
  // The two initial units are used up, so this wait times out.
  EXPECT_FALSE(semaphore.wait(1ms));
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait());
  EXPECT_THROW(dispatch::Semaphore(-1), std::invalid_argument);
}

TEST(Semaphore, HandsEverySignalToAWaiterOnAnotherThread) {
  dispatch::Semaphore semaphore;
  dispatch::SerialQueue producer("test.producer");
  producer.async([&] {
    for (int i = 0; i < 1000; ++i) semaphore.signal();
  });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(semaphore.wait(kBound)) << i;
  // A thousand signals and a thousand waits bring the count back to zero.
  EXPECT_FALSE(semaphore.wait(0ns));
}

}  // namespace
