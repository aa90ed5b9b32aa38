#include "input/x11_tap.h"

#include "x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <vector>

namespace input {
namespace {

// X reports request errors through one process-wide handler; grabs are checked one tap at a time.
std::mutex gErrorTrapMutex;
thread_local int tlTrappedError = 0;

int trapError(Display*, XErrorEvent* error) {
  tlTrappedError = error->error_code;
  return 0;
}

}  // namespace

X11EventTap::X11EventTap(std::string displayName) : displayName_(std::move(displayName)) {}

X11EventTap::~X11EventTap() { stop(); }

bool X11EventTap::start(KeyCallback callback) {
  std::lock_guard lock(mutex_);
  if (running_) return trusted_.load();  // installed once
  callback_ = std::move(callback);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto ready = std::make_shared<std::promise<bool>>();
  auto connected = ready->get_future();
  thread_ = std::thread([this, ready] {
    XInitThreads();
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display) {
      trusted_ = false;
      ready->set_value(false);
      return;
    }
    std::atomic<bool> lost{false};
    x11::watchForLostConnection(display, &lost);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    detectable_ = supported == True;
    Window root = DefaultRootWindow(display);
    {
      // One key at a time, so that a key another client holds (BadAccess) is known by name.
      std::lock_guard trap(gErrorTrapMutex);
      auto previous = XSetErrorHandler(trapError);
      bool all = true;
      std::vector<std::uint16_t> held;
      for (int keycode : kX11MouseKeycodes) {
        tlTrappedError = 0;
        XGrabKey(display, keycode, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (tlTrappedError == 0) continue;
        all = false;
        if (tlTrappedError == BadAccess) {
          held.push_back(virtualKeyFromLinux(static_cast<std::uint16_t>(keycode - kX11KeycodeOffset)));
        }
      }
      XSetErrorHandler(previous);
      trusted_ = all;
      heldElsewhere_ = std::move(held);  // start() holds mutex_ while it waits for this
    }
    ready->set_value(true);
    loop(display, lost);
    if (!lost.load()) {
      for (int keycode : kX11MouseKeycodes) XUngrabKey(display, keycode, AnyModifier, root);
    }
    XCloseDisplay(display);  // also frees a connection that broke
    trusted_ = false;
  });
  running_ = true;
  if (!connected.get()) {
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    running_ = false;
    callback_ = nullptr;
    return false;
  }
  return trusted_.load();
}

void X11EventTap::loop(Display* display, const std::atomic<bool>& lost) {
  std::array<bool, 256> held{};
  auto deliver = [&](XEvent& event, KeyEventType type, bool repeat) {
    auto linuxCode = static_cast<std::uint16_t>(event.xkey.keycode - kX11KeycodeOffset);
    KeyEvent key{type, virtualKeyFromLinux(linuxCode), repeat, linuxCode};
    if (!callback_ || callback_(key) == FilterResult::pass) {
      // The grab kept the key from everyone: hand it to the focused window ourselves.
      Window focus;
      int revert;
      XGetInputFocus(display, &focus, &revert);
      if (focus != None && focus != PointerRoot) {
        event.xkey.window = focus;
        XSendEvent(display, focus, True, KeyPressMask | KeyReleaseMask, &event);
        XFlush(display);
      }
    }
  };
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!lost.load()) {
    while (!lost.load() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      unsigned keycode = event.xkey.keycode & 0xFF;
      if (event.type == KeyPress) {
        bool repeat = held[keycode];
        held[keycode] = true;
        deliver(event, KeyEventType::keyDown, repeat);
        continue;
      }
      if (!detectable_.load() && XEventsQueued(display, QueuedAfterReading) > 0) {
        // A repeat without detectable auto-repeat: release and press at the same time.
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
          XNextEvent(display, &next);
          deliver(next, KeyEventType::keyDown, true);
          continue;
        }
      }
      held[keycode] = false;
      deliver(event, KeyEventType::keyUp, false);
    }
    if (lost.load()) break;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
  }
}

void X11EventTap::stop() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
  callback_ = nullptr;
  running_ = false;
  trusted_ = false;
}

bool X11EventTap::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool X11EventTap::isTrusted() const { return trusted_.load(); }

std::vector<std::uint16_t> X11EventTap::keysHeldElsewhere() const {
  std::lock_guard lock(mutex_);
  return heldElsewhere_;
}

}  // namespace input
