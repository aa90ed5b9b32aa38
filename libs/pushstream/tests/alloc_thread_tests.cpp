#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pushstream/ps_debug_alloc.h"

namespace {

// Worker threads allocate and release through the tracker at the same time; the list and its
// totals must stay whole (run under TSan as well).
TEST(DebugAllocThreads, ConcurrentAllocationKeepsTheListWhole) {
  ps_debug_alloc_init();
  const uint64_t alloc0 = ps_debug_total_alloc_size();
  const uint64_t free0 = ps_debug_total_free_size();
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  std::vector<std::vector<void*>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kept] {
      for (int i = 0; i < kRounds; ++i) {
        void* p = PS_ALLOC(static_cast<size_t>(t + 1));
        if (i % 2) kept[t].push_back(p);
        else PS_FREE(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  uint64_t expected_leak = 0;
  for (int t = 0; t < kThreads; ++t) expected_leak += kept[t].size() * static_cast<uint64_t>(t + 1);
  EXPECT_EQ((ps_debug_total_alloc_size() - alloc0) - (ps_debug_total_free_size() - free0), expected_leak);
  for (auto& v : kept)
    for (void* p : v) PS_FREE(p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[ERROR]"), std::string::npos);
  EXPECT_EQ(ps_debug_total_alloc_size() - alloc0, ps_debug_total_free_size() - free0);
}

}  // namespace
