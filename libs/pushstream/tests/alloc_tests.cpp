// The tracker is switched on once per process, so its whole life runs in one test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pushstream/ps_debug_alloc.h"

namespace {

TEST(DebugAlloc, LifecycleCountsAndReportsLeaks) {
  // Untracked before init: quiet, zeroed, totals stay 0.
  testing::internal::CaptureStdout();
  auto* early = static_cast<unsigned char*>(PS_ALLOC(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(early[i], 0);
  PS_FREE(early);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ps_debug_total_alloc_size(), 0u);
  EXPECT_EQ(ps_debug_total_free_size(), 0u);

  ps_debug_alloc_init();
  testing::internal::CaptureStdout();
  void* a = PS_ALLOC(10);
  void* b = PS_ALLOC(20);
  PS_FREE(a);
  ps_debug_alloc_print();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" ---分配了10个字节 "), std::string::npos) << out;
  EXPECT_NE(out.find(" ---分配了20个字节 "), std::string::npos) << out;
  EXPECT_NE(out.find(" ---释放了10个字节 "), std::string::npos) << out;
  EXPECT_NE(out.find("[debug alloc] total alloc size(30), total free size(10), leak size(20)\n\n"), std::string::npos)
      << out;
  EXPECT_EQ(ps_debug_total_alloc_size(), 30u);
  EXPECT_EQ(ps_debug_total_free_size(), 10u);

  // A second init changes nothing.
  ps_debug_alloc_init();
  EXPECT_EQ(ps_debug_total_alloc_size(), 30u);

  // A block the tracker never saw is reported and still released (ASan would flag a leak).
  void* foreign = std::malloc(8);
  testing::internal::CaptureStdout();
  ps_debug_free(foreign);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ERROR] when debug_alloc_do_free cant find pointer("), std::string::npos) << out;
  EXPECT_EQ(ps_debug_total_free_size(), 10u);

  // A source file name longer than a record holds is cut, not overrun.
  std::string long_name(600, 'f');
  testing::internal::CaptureStdout();
  void* c = ps_debug_alloc(4, long_name.c_str(), 7);
  PS_FREE(c);
  PS_FREE(b);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ps_debug_total_alloc_size(), 34u);
  EXPECT_EQ(ps_debug_total_free_size(), 34u);

  // Reset stops tracking for good.
  ps_debug_alloc_reset();
  EXPECT_EQ(ps_debug_total_alloc_size(), 0u);
  ps_debug_alloc_init();
  testing::internal::CaptureStdout();
  PS_FREE(PS_ALLOC(5));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ps_debug_total_alloc_size(), 0u);
}

}  // namespace
