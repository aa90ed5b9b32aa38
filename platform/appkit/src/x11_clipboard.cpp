#include "x11_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
// Last: Xlib's macros would break the headers above.
#include "x11_connection.h"

namespace appkit::x11_clipboard {

namespace {

QNativeInterface::QX11Application* x11Application() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// Sees, on Qt's own connection, every request of another client for the clipboard's content;
// Qt answers each after the filter has seen it.
class FetchWatch final : public QAbstractNativeEventFilter {
 public:
  explicit FetchWatch(xcb_connection_t* connection) {
    clipboard_ = internAtom(connection, "CLIPBOARD");
    for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) {
      notContent_.push_back(internAtom(connection, name));
    }
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    if (request->selection != clipboard_) return false;
    for (xcb_atom_t atom : notContent_) {
      if (request->target == atom) return false;
    }
    // Once Qt has answered (it does so right after this filter), the waiting ones go on.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) {
      w->timeout.cancel();
      dispatch::mainQueue().async([done = std::move(w->done)] { done(); });
    }
    return false;
  }

  void add(std::chrono::milliseconds timeout, std::function<void()> done) {
    auto waiter = std::make_shared<Waiter>();
    waiter->done = std::move(done);
    std::weak_ptr<Waiter> weak = waiter;
    waiter->timeout = dispatch::asyncAfter(dispatch::mainQueue(), timeout, [this, weak] {
      auto w = weak.lock();
      if (!w) return;
      std::erase(waiting_, w);
      w->done();
    });
    waiting_.push_back(std::move(waiter));
  }

 private:
  struct Waiter {
    std::function<void()> done;
    dispatch::DelayedWork timeout;
  };
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> notContent_;
  std::vector<std::shared_ptr<Waiter>> waiting_;
};

// Waits for the next event of `type` (for `window`) on `display`, up to `deadline`.
bool waitForEvent(Display* display, const std::atomic<bool>& lost, int type, Window window, XEvent& event,
                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (!lost.load() && XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (lost.load() || left.count() <= 0) return false;
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

bool isActive() { return QGuiApplication::platformName() == "xcb" && x11Application() != nullptr; }

std::string displayName() {
  if (auto* x11 = x11Application(); x11 && x11->display()) return DisplayString(x11->display());
  const char* env = std::getenv("DISPLAY");
  return env ? env : "";
}

std::optional<std::string> readText(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return std::nullopt;
  std::atomic<bool> lost{false};
  x11::watchForLostConnection(display, &lost);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  const Atom property = XInternAtom(display, "NORVO_CLIPBOARD_TEXT", False);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);

  std::optional<std::string> text;
  XEvent event;
  // Reads the property and deletes it (which, for an incremental transfer, asks for the next part).
  auto take = [&](Atom& type) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string part;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      if (format == 8) part.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return part;
  };
  if (waitForEvent(display, lost, SelectionNotify, window, event, deadline) &&
      event.xselection.property != 0 /* None: refused, or no owner */) {
    Atom type = 0;
    std::string value = take(type);
    if (type == incr) {
      // Sent in parts, each announced by a new value of the property; an empty part ends it.
      std::string whole;
      for (;;) {
        bool fresh = false;
        while (!fresh && waitForEvent(display, lost, PropertyNotify, window, event, deadline)) {
          fresh = event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
        }
        if (!fresh) break;
        std::string part = take(type);
        if (part.empty()) {
          text = std::move(whole);
          break;
        }
        whole += part;
      }
    } else if (type == utf8) {
      text = std::move(value);
    }
  }
  if (!lost.load()) XDestroyWindow(display, window);
  XCloseDisplay(display);
  return text;
}

void whenFetched(std::chrono::milliseconds timeout, std::function<void()> done) {
  // One watch per application object (kept with it, as Qt's connection is).
  static FetchWatch* watch = nullptr;
  static QCoreApplication* watched = nullptr;
  if (!watch || watched != QCoreApplication::instance()) {
    auto* x11 = x11Application();
    if (!x11 || !x11->connection()) {
      dispatch::mainQueue().async(std::move(done));
      return;
    }
    watch = new FetchWatch(x11->connection());
    watched = QCoreApplication::instance();
    watched->installNativeEventFilter(watch);
  }
  watch->add(timeout, std::move(done));
}

}  // namespace appkit::x11_clipboard
