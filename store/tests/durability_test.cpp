// Writers killed mid-batch leave a sound file with whole batches; threads share the store safely.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "store_support.h"

using namespace store_test;

using DurabilityTest = StoreTest;

namespace {

// Rows per inserts call; the check at the end wants every surviving batch to hold exactly this
// many rows, with prices 0.0 to 39.0.
constexpr int kBatchSize = 40;

// The writer: inserts batches until it is killed, reporting each committed batch with one byte.
[[noreturn]] void writeBatches(int round, int reportFd) {
  for (int b = 0; b < 100000; ++b) {
    // round * 100000 + b keeps each round in its own range: round 2, b 5 gives 200005.
    const long long batch = round * 100000LL + b;
    std::vector<ns::Id> rows;
    for (int i = 0; i < kBatchSize; ++i)
      rows.push_back(row("row " + std::to_string(batch) + "/" + std::to_string(i) + std::string(200, 'x'), batch, i));
    // _exit skips the test process's atexit handlers and stdio flushing; the codes 2 and 3 show up
    // in the parent's message when inserting or reporting failed.
    if (!TVK_ModelSqlite::inserts(rows)) _exit(2);
    char one = 1;
    // The byte is sent only after inserts returned true for the whole batch, so each byte the
    // parent reads stands for one finished batch.
    if (write(reportFd, &one, 1) != 1) _exit(3);
  }
  // Reached only if every batch finished before the kill, which the parent reports as a failure.
  _exit(0);
}

}  // namespace

TEST_F(DurabilityTest, KilledWritersLeaveOnlyWholeBatches) {
  const auto& cls = StoreRow::classObject();
  std::random_device device;
  const unsigned seed = device();
  // The seed is printed with any failure, so the same kill points can be run again with a fixed
  // seed.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  constexpr int kRounds = 12;

  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writeBatches(round, fds[1]);
    }
    // With the write end closed here, a read returns end-of-file once the child is gone instead of
    // blocking.
    close(fds[1]);
    // Let it commit a few batches (none in some rounds), then kill it at a random point of the
    // next one.
    const int waitFor = round == 0 ? 1 + static_cast<int>(rng() % 3) : static_cast<int>(rng() % 4);
    for (int i = 0; i < waitFor; ++i) {
      char c;
      if (read(fds[0], &c, 1) != 1) break;
    }
    // The volatile keeps this loop of up to 2,000,000 steps from being removed, so the kill lands
    // at a varying point.
    const unsigned spin = rng() % 2000000;
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < spin; ++i) sink = sink + i;
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping here keeps the next round's writer from running alongside a dying one.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
  }

  // The next open rolls back whatever a killed writer left half done.
  const std::uint64_t total = TVK_ModelSqlite::count(cls);
  const std::string path = folder() + "StoreRow_v1.0.sqlite";
  EXPECT_EQ(rawRows(path, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  // One row per surviving batch; a half-written batch would show fewer than 40 rows or a wrong
  // price range.
  auto batches = rawRows(path, "SELECT batch, count(*), min(price), max(price) FROM StoreRow GROUP BY batch");
  std::uint64_t sum = 0;
  for (const auto& b : batches) {
    EXPECT_EQ(b[1], std::to_string(kBatchSize)) << "batch " << b[0];
    EXPECT_EQ(b[2], "0.0");
    EXPECT_EQ(b[3], std::to_string(kBatchSize - 1) + ".0");
    sum += std::stoull(b[1]);
  }
  // The group sizes must add up to what the store itself counts.
  EXPECT_EQ(sum, total);
  ASSERT_TRUE(TVK_ModelSqlite::insert(row("after")));
  EXPECT_EQ(TVK_ModelSqlite::count(cls), total + 1);
}

TEST_F(DurabilityTest, EightThreadsOfMixedOperationsKeepTheExactCount) {
  const auto& cls = StoreRow::classObject();
  constexpr int kThreads = 8, kRows = 30, kDeleted = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &cls, &failures] {
      auto fail = [&] { failures.fetch_add(1); };
      // Ten batches of three per thread; after each, this thread's count must be exactly i + 3.
      for (int i = 0; i < kRows; i += 3) {
        std::vector<ns::Id> batch;
        for (int j = i; j < i + 3; ++j) batch.push_back(row("t" + std::to_string(t) + "-" + std::to_string(j), t, j));
        if (!TVK_ModelSqlite::inserts(batch)) fail();
        // The result is dropped; the call adds reads running against other threads' writes.
        TVK_ModelSqlite::query(cls);
        if (TVK_ModelSqlite::count(cls, "batch = ?", {ns::num(t)}) != static_cast<std::uint64_t>(i + 3)) fail();
      }
      // Removes t-0 to t-9, leaving 20 rows per thread.
      for (int j = 0; j < kDeleted; ++j)
        if (!TVK_ModelSqlite::deleteWhere(cls, "name = ?",
                                          {ns::str("t" + std::to_string(t) + "-" + std::to_string(j))}))
          fail();
      // The surviving prices 10 to 29 become 110 to 129.
      if (!TVK_ModelSqlite::updateValueWhere(cls, "price = price + 100", "batch = ?", {ns::num(t)})) fail();
      auto mine = as<StoreRow>(TVK_ModelSqlite::queryWhereOrder(cls, "batch = ?", "by price", {ns::num(t)}));
      if (mine.size() != static_cast<std::size_t>(kRows - kDeleted) || mine.front()->price != 100 + kDeleted) fail();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads * 20 rows = 160.
  EXPECT_EQ(TVK_ModelSqlite::count(cls), static_cast<std::uint64_t>(kThreads * (kRows - kDeleted)));
  std::map<long long, int> perThread;
  for (auto& r : as<StoreRow>(TVK_ModelSqlite::query(cls))) ++perThread[r->batch];
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kRows - kDeleted);
}
