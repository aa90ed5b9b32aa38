#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "net/io_thread.hpp"

using namespace std::chrono_literals;
using net::IoThread;

namespace {

constexpr auto kBound = 60s;

// Runs `task` on the thread and waits (bounded) until it has run.
bool runThere(IoThread& thread, std::function<void()> task) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  asio::post(thread.context(), [&] {
    task();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, kBound, [&] { return done; });
}

// CPU time the kernel has charged to thread `tid`, in nanoseconds.
std::uint64_t cpuTimeOf(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

}  // namespace

// Work handed over from another thread must wake the blocked thread and run; handlers posted from
// the thread itself too.
TEST(IoThread, HandOffsWakeItAndRun) {
  std::mutex m;
  std::condition_variable cv;
  int ran = 0;
  auto count = [&] {
    std::lock_guard<std::mutex> lock(m);
    ++ran;
    cv.notify_all();
  };
  IoThread thread("net.tests.handoff", "net-handoff");  // stopped before the state above goes
  for (int round = 0; round < 200; ++round) {
    asio::post(thread.context(), [&] {
      count();
      asio::post(thread.context(), count);
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return ran == 2 * (round + 1); })) << "round " << round;
  }
}

// Stopping must end the thread whether it has just worked or has never had work.
TEST(IoThread, StopsAfterWorkAndWhenItNeverWorked) {
  for (bool worked : {true, false}) {
    IoThread thread("net.tests.stop", "net-stop");
    if (worked) ASSERT_TRUE(runThere(thread, [] {}));
    thread.stop();  // joins; a thread that kept running would hang here
    EXPECT_TRUE(thread.context().stopped()) << (worked ? "after work" : "never worked");
  }
}

// After a burst of work an idle thread uses no processor.
TEST(IoThread, AnIdleThreadStopsUsingTheProcessor) {
  IoThread thread("net.tests.idle", "net-idle");
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(runThere(thread, [] {}));
  int tid = thread.nativeId();
  ASSERT_NE(tid, 0);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool idle = false;
  while (!idle && std::chrono::steady_clock::now() < deadline) {
    std::uint64_t before = cpuTimeOf(tid);
    std::this_thread::sleep_for(50ms);
    // A thread that polled for work would have used most of the 50 ms.
    idle = cpuTimeOf(tid) - before < 2'000'000;
  }
  EXPECT_TRUE(idle);
}
