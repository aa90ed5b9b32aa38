// Another X client owning a selection (PRIMARY or CLIPBOARD) and answering requests for its
// text; on request it takes the selection back whenever another client takes it. And what a
// client gets when it pastes a selection.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace input {

// The selection's text as its owner hands it out (UTF8_STRING) to a client of its own; nothing
// when it refuses or has no owner, or no answer came within `timeout`.
inline std::optional<std::string> pasteSelection(const std::string& name, const char* selection = "CLIPBOARD",
                                                 std::chrono::seconds timeout = std::chrono::seconds(20)) {
  // Uses a connection of its own, closed on every path after this point.
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return std::nullopt;
  std::optional<std::string> text;
  // A 1×1 window that is never mapped. It only serves as the requestor whose property receives the
  // converted text.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "PASTED", False);
  XConvertSelection(display, XInternAtom(display, selection, False), XInternAtom(display, "UTF8_STRING", False),
                    property, window, CurrentTime);
  // Flushes so that the conversion request reaches the server before the wait starts.
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // When nothing is queued, the connection is polled for at most 100 ms, so the deadline is
    // checked again regularly.
    if (!XPending(display)) {
      pollfd pfd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    if (e.type != SelectionNotify) continue;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A property of 0 means there was no text: the owner refused, or the selection had no owner.
    // In either case the result stays empty.
    if (e.xselection.property != 0 &&
        XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      text = std::string(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    // Stops at the first SelectionNotify, whether or not it carried text.
    break;
  }
  XCloseDisplay(display);
  return text;
}

// Owns a selection on a connection of its own. A thread answers requests for TARGETS and
// UTF8_STRING, and when retake is set it takes the selection back after each SelectionClear.
class SelectionOwner {
 public:
  enum class Retake { no, yes };

  SelectionOwner(const std::string& display, std::string text, const char* selection = "PRIMARY",
                 Retake retake = Retake::no)
      : text_(std::move(text)), retake_(retake == Retake::yes) {
    display_ = XOpenDisplay(display.c_str());
    // Without a display, no thread is started and owns() stays false.
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(display_, selection, False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    // Ownership is read back after XSync, because setting the owner gives no result of its own.
    owned_ = XGetSelectionOwner(display_, selection_) == window_;
    // Written by the destructor to wake the serving thread out of its poll.
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, once every field the thread reads has been set.
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
    // The thread is joined before the display is closed, because the thread uses that connection.
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
      ::close(wake_);
    }
    if (display_) XCloseDisplay(display_);
  }
  bool owns() const { return owned_; }
  int textRequests() const { return textRequests_.load(); }
  // How often it took the selection back.
  int retaken() const { return retaken_.load(); }

 private:
  void serve() {
    for (;;) {
      // Handles every queued event before going back to poll, since XPending may already have read
      // events from the socket.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == SelectionClear && retake_) {
          XSetSelectionOwner(display_, selection_, window_, CurrentTime);
          XSync(display_, False);
          ++retaken_;
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      // A readable wake descriptor ends the loop, which only happens on destruction.
      if (fds[1].revents) return;
    }
  }
  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = r.property;
    reply.time = r.time;
    // A TARGETS request is answered with two 32-bit atoms: TARGETS itself and UTF8_STRING.
    if (r.target == targets_) {
      Atom offered[] = {targets_, utf8_};
      XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
    } else if (r.target == utf8_) {
      ++textRequests_;
      XChangeProperty(display_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
    } else {
      // Any other target is refused by replying with no property.
      reply.property = 0;  // refused
    }
    // An event mask of 0 delivers the reply to the client that created the requestor window.
    XSendEvent(display_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  std::string text_;
  const bool retake_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, targets_ = 0, utf8_ = 0;
  bool owned_ = false;
  int wake_ = -1;
  std::thread thread_;
  // Atomic because the serving thread increments these counters while the test thread reads them.
  std::atomic<int> textRequests_{0};
  std::atomic<int> retaken_{0};
};

}  // namespace input
