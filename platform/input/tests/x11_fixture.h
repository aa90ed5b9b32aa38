// A real X server (Xvfb) for the X11 tests, a focused test client window standing for the
// application the user types into, and a recording filter.
#pragma once

// gtest first: Xlib's macros (None, Bool, ...) would break its templates.
#include <gtest/gtest.h>

#include "input/key_synthesizer.h"
#include "input/x11_tap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

extern char** environ;

namespace input {

inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// An Xvfb on a display number of its own choosing (-displayfd), so parallel tests never clash.
class Xvfb {
 public:
  // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
  bool start(const std::string& screen = "320x240x24") {
    std::string program = findProgram("Xvfb");
    if (program.empty()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {program, "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // It reports every display number it finds taken before it settles on a free one.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return false;
    }
    std::string number;
    char c;
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    name_ = ":" + number;
    return true;
  }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~Xvfb() { kill(); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The focused window of another client.
class Client {
 public:
  explicit Client(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~Client() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // Key events up to and including the first one `until` accepts (or all within the time limit).
  template <class Pred>
  std::vector<XKeyEvent> keysUntil(Pred until) {
    std::vector<XKeyEvent> keys;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        keys.push_back(e.xkey);
        if (until(e.xkey)) return keys;
      }
      pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&pfd, 1, 100);
    }
    return keys;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct TapLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<KeyEvent> keys;

  KeyCallback filter() {
    return [this](const KeyEvent& e) {
      std::lock_guard lock(mutex);
      keys.push_back(e);
      cv.notify_all();
      // Swallow F18 and F19; let F20 pass to show the forwarding.
      return e.keyCode == kVK_F18 || e.keyCode == kVK_F19 ? FilterResult::swallow : FilterResult::pass;
    };
  }
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
  bool waitFor(std::size_t count) {
    return waitUntil([&] { return keys.size() >= count; });
  }
};

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.start());
    sender_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(sender_, nullptr);
  }
  void TearDown() override {
    if (sender_) XCloseDisplay(sender_);
  }
  void send(unsigned keycode, bool down) { XTestFakeKeyEvent(sender_, keycode, down, CurrentTime); }

  Xvfb server_;
  Display* sender_ = nullptr;
};

}  // namespace input
