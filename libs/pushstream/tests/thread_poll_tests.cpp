/*
 * Tests the ps_thread_poll worker pool. Tasks block on a shared Board until its gate opens, so
 * each test decides exactly when workers are busy. A finish callback counted under its own mutex
 * shows when a stop has completed. The tests cover concurrent adds, tasks queuing behind busy
 * workers, eviction of the oldest task from a full queue, and stop discarding the queue while the
 * running task finishes. They also cover stopping idle and null pools, and tasks serialising into
 * separate buffers side by side.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_thread_poll.h"

namespace {

// A hang guard only; the tests never wait for time to pass.
constexpr auto kGuard = std::chrono::seconds(60);

// Shared state guarded by m. Every change is followed by notify_all, so any waiter re-checks its
// predicate.
struct Board {
  std::mutex m;
  std::condition_variable cv;
  // Open by default, so gated tasks run straight through unless a test closes the gate first.
  bool gate_open = true;
  // How many tasks have entered gated_task, which tells a test how many workers are occupied.
  int started = 0;
  // Job ids in the order their tasks finished.
  std::vector<int> ran;

  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> lock(m);
    // Returns the predicate's last value, so after kGuard a failing ASSERT reports the hang
    // instead of blocking forever.
    return cv.wait_for(lock, kGuard, pred);
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(m);
    gate_open = true;
    cv.notify_all();
  }
};

struct Job {
  Board* board;
  int id;
};

// Marks itself started, waits for the gate, then records its id.
void gated_task(void* arg) {
  // The Job must outlive the task. Tests size or fill their job vectors before adding, so these
  // pointers stay valid.
  auto* job = static_cast<Job*>(arg);
  Board& b = *job->board;
  std::unique_lock<std::mutex> lock(b.m);
  b.started++;
  b.cv.notify_all();
  // cv.wait releases m while blocked, so other tasks can enter and raise `started` at the same
  // time.
  b.cv.wait(lock, [&] { return b.gate_open; });
  b.ran.push_back(job->id);
  b.cv.notify_all();
}

std::mutex g_finish_m;
std::condition_variable g_finish_cv;
// Counts every finish callback in the process; callers compare against a value read before
// stopping, since it persists across tests.
int g_finished = 0;

void on_finish() {
  std::lock_guard<std::mutex> lock(g_finish_m);
  g_finished++;
  g_finish_cv.notify_all();
}

int finished_count() {
  std::lock_guard<std::mutex> lock(g_finish_m);
  return g_finished;
}

// Stops the pool and waits for the finish callback; answers how often it ran in total.
int stop_and_wait(ps_thread_poll* pool) {
  const int before = finished_count();
  // The callback may run later on a worker thread, hence the wait that follows. A result above 1
  // means it fired more than once.
  ps_thread_poll_stop(&pool, on_finish);
  std::unique_lock<std::mutex> lock(g_finish_m);
  g_finish_cv.wait_for(lock, kGuard, [&] { return g_finished > before; });
  return g_finished - before;
}

TEST(ThreadPoll, EveryTaskAddedFromSeveralThreadsRuns) {
  // Tasks are added while workers go idle and wake again; none may be left in the queue.
  ps_thread_poll* pool = ps_thread_poll_start(3, 100000);
  Board board;
  constexpr int kAdders = 2, kPerAdder = 2000;
  std::vector<Job> jobs(kAdders * kPerAdder);
  std::vector<std::thread> adders;
  for (int a = 0; a < kAdders; ++a) {
    adders.emplace_back([&, a] {
      for (int i = 0; i < kPerAdder; ++i) {
        // Each adder fills its own slice of jobs, so the vector needs no lock.
        Job& job = jobs[a * kPerAdder + i];
        job = {&board, a * kPerAdder + i};
        ps_thread_poll_add_task(pool, gated_task, &job);
        // Yielding now and then lets workers empty the queue and go idle, so later adds must wake
        // them.
        if (i % 97 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : adders) t.join();
  ASSERT_TRUE(board.wait([&] { return board.ran.size() == jobs.size(); }))
      << board.ran.size() << " of " << jobs.size() << " ran; queued " << ps_thread_poll_task_count(pool);
  EXPECT_EQ(ps_thread_poll_task_count(pool), 0);
  EXPECT_EQ(stop_and_wait(pool), 1);
}

TEST(ThreadPoll, BusyWorkersLeaveTheSixthTaskQueued) {
  ps_thread_poll* pool = ps_thread_poll_start(5, 0);
  Board board;
  board.gate_open = false;
  std::vector<Job> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back({&board, i});
  // The gate is closed, so these five tasks occupy all five workers.
  for (int i = 0; i < 5; ++i) ps_thread_poll_add_task(pool, gated_task, &jobs[i]);
  ASSERT_TRUE(board.wait([&] { return board.started == 5; }));
  ps_thread_poll_add_task(pool, gated_task, &jobs[5]);
  // With every worker blocked, the sixth task stays queued.
  EXPECT_EQ(ps_thread_poll_task_count(pool), 1);
  board.open_gate();
  ASSERT_TRUE(board.wait([&] { return board.ran.size() == 6; }));
  EXPECT_EQ(ps_thread_poll_task_count(pool), 0);
  EXPECT_EQ(stop_and_wait(pool), 1);
}

TEST(ThreadPoll, AFullQueueDropsItsOldestTask) {
  // A single worker; limit 0 leaves the queue at 100 tasks, as the log line below shows.
  ps_thread_poll* pool = ps_thread_poll_start(1, 0);  // limit 100
  Board board;
  board.gate_open = false;
  Job blocker{&board, -1};
  // The blocker holds the only worker, so every later task queues.
  ps_thread_poll_add_task(pool, gated_task, &blocker);
  ASSERT_TRUE(board.wait([&] { return board.started == 1; }));

  std::vector<Job> jobs;
  for (int i = 0; i < 101; ++i) jobs.push_back({&board, i});
  for (int i = 0; i < 100; ++i) ps_thread_poll_add_task(pool, gated_task, &jobs[i]);
  EXPECT_EQ(ps_thread_poll_task_count(pool), 100);
  testing::internal::CaptureStdout();
  // The 101st add exceeds the limit: job 0, the oldest queued, is removed and a warning is
  // printed.
  ps_thread_poll_add_task(pool, gated_task, &jobs[100]);
  // (The allocation tracker may be logging in this process as well.)
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[w] ---- thread poll stored tasks too much, so remove the first one task\n"
                     "[w] ---- you can set task_list_limit with a larger value, current task_list_limit=100\n\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ps_thread_poll_task_count(pool), 100);

  board.open_gate();
  // 101 ids: the blocker plus jobs 1 to 100.
  ASSERT_TRUE(board.wait([&] { return board.ran.size() == 101; }));
  std::vector<int> expected{-1};
  for (int i = 1; i <= 100; ++i) expected.push_back(i);  // task 0 was dropped, the rest in order
  EXPECT_EQ(board.ran, expected);
  EXPECT_EQ(stop_and_wait(pool), 1);
}

TEST(ThreadPoll, StopLetsTheCurrentTaskEndAndDiscardsTheQueue) {
  ps_thread_poll* pool = ps_thread_poll_start(1, 0);
  Board board;
  board.gate_open = false;
  std::vector<Job> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back({&board, i});
  ps_thread_poll_add_task(pool, gated_task, &jobs[0]);
  ASSERT_TRUE(board.wait([&] { return board.started == 1; }));
  // Jobs 1 to 3 queue behind the blocked job 0.
  for (int i = 1; i < 4; ++i) ps_thread_poll_add_task(pool, gated_task, &jobs[i]);

  const int before = finished_count();
  ps_thread_poll_stop(&pool, on_finish);  // returns while the worker is still busy
  EXPECT_EQ(finished_count(), before);
  board.open_gate();
  {
    std::unique_lock<std::mutex> lock(g_finish_m);
    ASSERT_TRUE(g_finish_cv.wait_for(lock, kGuard, [&] { return g_finished > before; }));
  }
  std::lock_guard<std::mutex> lock(board.m);
  // Only job 0 ran; the three queued jobs were discarded by stop.
  EXPECT_EQ(board.ran, std::vector<int>{0});
}

TEST(ThreadPoll, StoppingIdleOrMissingPools) {
  // Idle workers are all waiting: every one must wake and end before the callback.
  for (int round = 0; round < 20; ++round) {
    ps_thread_poll* pool = ps_thread_poll_start(5, 0);
    EXPECT_EQ(stop_and_wait(pool), 1);
  }
  const int before = finished_count();
  ps_thread_poll* none = nullptr;
  // A null pool runs the callback synchronously.
  ps_thread_poll_stop(&none, on_finish);  // at once, on this thread
  EXPECT_EQ(finished_count(), before + 1);
  // A null callback and a null pool are both accepted, and a null pool counts 0 tasks.
  ps_thread_poll_stop(&none, nullptr);
  EXPECT_EQ(ps_thread_poll_task_count(nullptr), 0);
}

}  // namespace

namespace {

struct BufferJob {
  Board* board;
  int id;
  // Bytes the task produced, copied out before its buffer is freed.
  std::vector<uint8_t> bytes;
};

// Serialises FLV tags into its own buffer; a script tag measures its body meanwhile.
void serialise_task(void* arg) {
  auto* job = static_cast<BufferJob*>(arg);
  ps_data* out = nullptr;
  // Every fourth job writes an empty script tag (259 bytes expected); the others write their id 50
  // times as a uint32 (200 bytes).
  if (job->id % 4 == 0) {
    ps_flv_script_tag* t = ps_flv_alloc_script_tag();
    ps_flv_write_tag(&out, &t->common);
    ps_flv_free_script_tag(&t);
  } else {
    for (int i = 0; i < 50; ++i) ps_data_writer.write_uint32(&out, static_cast<uint32_t>(job->id));
  }
  // Copied before ps_data_free releases `out`.
  job->bytes.assign(out->bytes, out->bytes + out->size);
  ps_data_free(&out);
  std::lock_guard<std::mutex> lock(job->board->m);
  job->board->ran.push_back(job->id);
  job->board->cv.notify_all();
}

TEST(ThreadPoll, TasksUseTheirOwnBuffersSideBySide) {
  ps_thread_poll* pool = ps_thread_poll_start(4, 0);
  Board board;
  std::vector<BufferJob> jobs(40);
  // Serialisation may log; the output is captured only to keep it off the console.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 40; ++i) {
    jobs[i] = {&board, i, {}};
    ps_thread_poll_add_task(pool, serialise_task, &jobs[i]);
  }
  ASSERT_TRUE(board.wait([&] { return board.ran.size() == jobs.size(); }));
  testing::internal::GetCapturedStdout();
  for (const BufferJob& job : jobs) {
    if (job.id % 4 == 0) {
      EXPECT_EQ(job.bytes.size(), 259u) << job.id;
    } else {
      ASSERT_EQ(job.bytes.size(), 200u);
      // The test expects the id in byte 3 of the first value, so the low byte is written last; ids
      // below 40 fit in that byte.
      EXPECT_EQ(job.bytes[3], job.id);
    }
  }
  EXPECT_EQ(stop_and_wait(pool), 1);
}

}  // namespace
