/*
 * Tests for delayed work and timers under a ScopedManualClock, where time moves only when
 * advance() is called and due items are then posted to their executors. drainMainQueue()
 * afterwards runs whatever reached the main queue, so each step can be checked on the test thread.
 * The tests cover ordering, cancellation, repeating and one-shot timers, huge delays, nested
 * clocks and retired target queues, and a final test uses the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

class ManualClockTest : public ::testing::Test {
 protected:
  // Runs everything the clock posted to the main queue.
  std::size_t advance(dispatch::Duration by) {
    // The clock only posts due work; nothing runs until the main queue is drained, and the
    // returned count is the number of tasks drained.
    clock.advance(by);
    return dispatch::drainMainQueue();
  }

  dispatch::ScopedManualClock clock;
  std::vector<std::string> log;  // touched only on the main thread
};

TEST_F(ManualClockTest, PostsDueWorkInDeadlineOrderWithTiesInSubmissionOrder) {
  auto& main = dispatch::mainQueue();
  const auto start = dispatch::now();
  dispatch::asyncAfter(main, 3s, [&] { log.push_back("c"); });
  dispatch::asyncAfter(main, 1s, [&] { log.push_back("a"); });
  dispatch::asyncAfter(main, 2s, [&] { log.push_back("b1"); });
  dispatch::asyncAfter(main, 2s, [&] { log.push_back("b2"); });
  dispatch::asyncAfter(main, 5s, [&] { log.push_back("late"); });

  // At 999ms nothing is due yet. Another 2001ms brings the clock to 3s, which makes a (1s), b1 and
  // b2 (2s, in submission order) and c (3s) due, four in all, while late waits for 5s.
  EXPECT_EQ(advance(999ms), 0u);
  EXPECT_EQ(advance(2001ms), 4u);  // a deadline exactly reached is due
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b1", "b2", "c"}));
  EXPECT_EQ(dispatch::now() - start, 3s);
  EXPECT_EQ(advance(2s), 1u);
  EXPECT_EQ(log.back(), "late");
}

TEST_F(ManualClockTest, TimerTicksInterleaveWithDelayedWorkByDeadline) {
  dispatch::Timer timer(1s, true, dispatch::mainQueue(), [&] { log.push_back("tick"); });
  dispatch::asyncAfter(dispatch::mainQueue(), 2500ms, [&] { log.push_back("work"); });
  advance(3s);
  // Ticks fall at 1s, 2s and 3s, and the work at 2.5s lands between the second and third.
  EXPECT_EQ(log, (std::vector<std::string>{"tick", "tick", "work", "tick"}));
}

TEST_F(ManualClockTest, CancelledWorkNeverRuns) {
  bool early = false;
  bool posted = false;
  bool kept = false;
  auto cancelledEarly = dispatch::asyncAfter(dispatch::mainQueue(), 1s, [&] { early = true; });
  auto cancelledAfterPost = dispatch::asyncAfter(dispatch::mainQueue(), 1s, [&] { posted = true; });
  auto keptWork = dispatch::asyncAfter(dispatch::mainQueue(), 1s, [&] { kept = true; });
  EXPECT_TRUE(cancelledEarly.isPending());

  cancelledEarly.cancel();
  // The clock has already handed all three runs to the main queue here, so the second cancel has
  // to be honoured by run() itself, which finds the handler gone.
  clock.advance(1s);  // now on the main queue, not yet run
  cancelledAfterPost.cancel();
  dispatch::drainMainQueue();

  EXPECT_FALSE(early);
  EXPECT_FALSE(posted);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(cancelledEarly.isPending());
  // A one-shot run drops its handler, so finished work no longer counts as pending.
  EXPECT_FALSE(keptWork.isPending());  // it has run
}

TEST_F(ManualClockTest, ZeroDelayPostsWithoutWaitingForTheClock) {
  bool ran = false;
  dispatch::asyncAfter(dispatch::mainQueue(), 0s, [&] { ran = true; });
  // Nothing advanced the clock, yet one task is on the main queue.
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);
  EXPECT_TRUE(ran);
}

TEST_F(ManualClockTest, RepeatingTimerTicksOncePerIntervalCovered) {
  int ticks = 0;
  dispatch::Timer timer(1s, true, dispatch::mainQueue(), [&] { ++ticks; });
  EXPECT_TRUE(timer.isValid());
  EXPECT_EQ(timer.interval(), 1s);

  // Every interval covered posts one tick, even in a single jump: after 10s there are 10, 10.999s
  // still 10, 11s makes 11, and thirty 100ms steps reach 14s and 14 ticks.
  advance(10s);  // one jump over ten intervals
  EXPECT_EQ(ticks, 10);
  advance(999ms);
  EXPECT_EQ(ticks, 10);
  advance(1ms);
  EXPECT_EQ(ticks, 11);
  for (int i = 0; i < 30; ++i) advance(100ms);  // many small steps
  EXPECT_EQ(ticks, 14);

  timer.invalidate();
  EXPECT_FALSE(timer.isValid());
  advance(5s);
  EXPECT_EQ(ticks, 14);
}

TEST_F(ManualClockTest, TimerInvalidatedInsideItsOwnTickStopsThere) {
  int ticks = 0;
  std::optional<dispatch::Timer> timer;
  timer.emplace(1s, true, dispatch::mainQueue(), [&] {
    if (++ticks == 3) timer->invalidate();
  });
  // The later seven ticks are already queued when the third drops the handler, so their run()
  // returns without calling it.
  advance(10s);  // ten ticks were posted; those after the third must not run
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->isValid());
  advance(10s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(ManualClockTest, OneShotTimerFiresOnceAndDestroyedTimerNever) {
  int oneShot = 0;
  int dropped = 0;
  dispatch::Timer timer(2s, false, dispatch::mainQueue(), [&] { ++oneShot; });
  {
    // Destroyed before its first deadline, so it never ticks.
    dispatch::Timer shortLived(1s, true, dispatch::mainQueue(), [&] { ++dropped; });
  }
  advance(1s);
  // At 1s the one-shot due at 2s is still waiting; after it fires once it reports invalid.
  EXPECT_TRUE(timer.isValid());
  advance(10s);
  EXPECT_EQ(oneShot, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_FALSE(timer.isValid());
}

TEST_F(ManualClockTest, WorkRunsOnItsTargetQueueAndIsDroppedWhenTheQueueIsGone) {
  dispatch::SerialQueue queue("test.target");
  std::atomic<bool> onQueue{false};
  dispatch::asyncAfter(queue, 1s, [&] { onQueue = queue.isCurrent(); });
  clock.advance(1s);
  // The serial queue runs in order, so this sync returns only after the delayed task posted ahead
  // of it.
  dispatch::sync(queue, [] {});
  EXPECT_TRUE(onQueue);

  std::atomic<int> ran{0};
  std::optional<dispatch::Timer> timer;
  {
    dispatch::SerialQueue doomed("test.doomed");
    dispatch::asyncAfter(doomed, 1s, [&] { ran.fetch_add(1); });
    timer.emplace(1s, true, doomed, [&] { ran.fetch_add(1); });
  }
  // Destroying the queue retired its anchor, so both posts are dropped, and the timer is expected
  // to report invalid afterwards.
  clock.advance(5s);  // must not reach the destroyed queue
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(ManualClockTest, NestedClockOwnsItsWorkAndDropsItAtTheEnd) {
  bool outerRan = false;
  dispatch::asyncAfter(dispatch::mainQueue(), 1s, [&] { outerRan = true; });
  dispatch::DelayedWork innerWork;
  {
    // While the inner clock lives it is where new delayed work goes, and advancing it leaves the
    // outer clock's work untouched.
    dispatch::ScopedManualClock inner;
    bool innerRan = false;
    dispatch::asyncAfter(dispatch::mainQueue(), 1s, [&] { innerRan = true; });
    innerWork = dispatch::asyncAfter(dispatch::mainQueue(), 2s, [] {});
    inner.advance(1s);
    dispatch::drainMainQueue();
    EXPECT_TRUE(innerRan);
    EXPECT_FALSE(outerRan);
    EXPECT_EQ(dispatch::now(), inner.now());
  }
  EXPECT_FALSE(innerWork.isPending());  // dropped with its clock
  EXPECT_EQ(dispatch::now(), clock.now());
  advance(1s);
  EXPECT_TRUE(outerRan);
  // The manual clock rejects going backwards.
  EXPECT_THROW(clock.advance(-1s), std::invalid_argument);
}

TEST_F(ManualClockTest, DelaysBeyondTheClocksRangeNeverCome) {
  bool ran = false;
  auto never = dispatch::asyncAfter(dispatch::mainQueue(), dispatch::Duration::max(), [&] { ran = true; });
  dispatch::Timer timer(dispatch::Duration::max(), true, dispatch::mainQueue(), [&] { ran = true; });
  // Duration::max() saturates to the clock's last moment, so even a hundred years of advancing
  // does not reach it.
  advance(24h * 365 * 100);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(never.isPending());
  EXPECT_TRUE(timer.isValid());
  advance(dispatch::Duration::max());  // the clock stops at its last moment, and stays there
  advance(1s);
  EXPECT_EQ(dispatch::now(), dispatch::TimePoint::max());
}

TEST(RealClock, DelayedWorkAndTimersRunOnTheTimerThread) {
  // A generous bound so a slow machine does not fail the waits; the expected delays are
  // milliseconds.
  constexpr auto kBound = 30s;
  dispatch::SerialQueue queue("test.realtime");
  dispatch::Semaphore ran;
  dispatch::asyncAfter(queue, 5ms, [&] { ran.signal(); });
  EXPECT_TRUE(ran.wait(kBound));

  // A tick already handed to the queue may still run after invalidate(): it keeps its own
  // reference to the semaphore, which may outlive this test's scope.
  auto ticked = std::make_shared<dispatch::Semaphore>();
  dispatch::Timer timer(1ms, true, dispatch::globalQueue(), [ticked] { ticked->signal(); });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ticked->wait(kBound));
  timer.invalidate();

  // A one-hour delay cancelled at once; the failing body shows it never ran.
  auto cancelled = dispatch::asyncAfter(queue, 1h, [] { FAIL() << "cancelled work ran"; });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isPending());
}

}  // namespace
