// A locale for the calling thread's C library functions while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

namespace testsupport {

// The test fails when the locale is missing (scripts/setup-deps generates the ones the tests use).
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, nullptr)) {
    EXPECT_NE(locale_, nullptr) << name << " is missing: run scripts/setup-deps";
    if (locale_) previous_ = uselocale(locale_);
  }
  ~ThreadLocale() {
    if (!locale_) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t locale_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace testsupport
