// The Qt application of a test program on the offscreen platform: created before the first test
// (with the resources of `bundlePath`) and deleted after the last. It has a runtime folder of its
// own (XDG_RUNTIME_DIR, which Qt otherwise makes up as runtime-<user> in the temporary folder and
// leaves there), removed with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "foundation/bundle.h"
#include "testsupport/temp_folder.h"

template <class App>
class OffscreenEnvironment : public ::testing::Environment {
 public:
  // `app` is pointed at the application while the tests run; `name` is the program's argv[0].
  OffscreenEnvironment(App*& app, std::string name, std::string bundlePath)
      : app_(app), name_(std::move(name)), bundlePath_(std::move(bundlePath)) {}

  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    runtime_ = std::make_unique<testsupport::TempFolder>("norvo-runtime-XXXXXX");
    ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    argv_[0] = name_.data();
    ns::Bundle::setMainBundlePath(bundlePath_);
    app_ = new App(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    ::unsetenv("XDG_RUNTIME_DIR");
    runtime_.reset();
  }

 private:
  App*& app_;
  std::string name_, bundlePath_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<testsupport::TempFolder> runtime_;
};
