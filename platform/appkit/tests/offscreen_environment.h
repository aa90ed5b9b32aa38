// The Qt application of a test program on the offscreen platform: created before the first test
// (with the resources of `bundlePath`) and deleted after the last.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "foundation/bundle.h"

template <class App>
class OffscreenEnvironment : public ::testing::Environment {
 public:
  // `app` is pointed at the application while the tests run; `name` is the program's argv[0].
  OffscreenEnvironment(App*& app, std::string name, std::string bundlePath)
      : app_(app), name_(std::move(name)), bundlePath_(std::move(bundlePath)) {}

  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    argv_[0] = name_.data();
    ns::Bundle::setMainBundlePath(bundlePath_);
    app_ = new App(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  App*& app_;
  std::string name_, bundlePath_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
};
