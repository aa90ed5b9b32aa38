// Variables of the environment a test program relies on, set by the program itself, so that it
// runs the same started by ctest, by hand or by a debugger.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <initializer_list>
#include <utility>

namespace testsupport {

// Sets the variables as soon as it is made, that is while the program starts when it is made for
// a global test environment: before the first test, and before anything in it reads them once
// for the whole process (the time zone, ALSA's configuration).
//
//   const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
//       new testsupport::ProgramEnvironment({{"TZ", "Asia/Ho_Chi_Minh"}}));
class ProgramEnvironment : public ::testing::Environment {
 public:
  explicit ProgramEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables) {
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);
    ::tzset();
  }
};

}  // namespace testsupport
