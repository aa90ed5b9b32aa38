// The X11 global event monitor: the RECORD extension, on two connections of the monitor's own
// thread (one to control the recording context, one that receives the recorded events), and a
// third that asks whose window a press went to.
#include "appkit/event_monitor.h"

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/log.h"
#include "x11_connection.h"

namespace appkit {

namespace {

// Asks the X server whose window a point of the screen lies in. An X connection of its own: its
// replies carry their errors (a window that went meanwhile), so no process-wide error handler is
// involved.
class WindowOwners {
 public:
  explicit WindowOwners(const std::string& displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    root_ = screens.data->root;
    static const char kName[] = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof kName - 1, kName), nullptr);
    if (atom) pidAtom_ = atom->atom;
    std::free(atom);
  }
  ~WindowOwners() { xcb_disconnect(connection_); }
  WindowOwners(const WindowOwners&) = delete;
  WindowOwners& operator=(const WindowOwners&) = delete;

  // Whether the point (root coordinates) lies in a window of this process: the windows under it,
  // from the top-level one (or the window manager's frame around it) down, are asked which
  // process made them (_NET_WM_PID, which the toolkit sets on each of its windows).
  bool isOwnWindowAt(int x, int y) {
    if (!root_ || !pidAtom_) return false;
    const auto self = static_cast<std::uint32_t>(::getpid());
    xcb_window_t window = root_;
    for (int depth = 0; depth < 16; ++depth) {
      xcb_generic_error_t* error = nullptr;
      auto* under = xcb_translate_coordinates_reply(connection_,
                                                    xcb_translate_coordinates(connection_, root_, window,
                                                                              static_cast<std::int16_t>(x),
                                                                              static_cast<std::int16_t>(y)),
                                                    &error);
      std::free(error);
      const xcb_window_t child = under ? under->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
      std::free(under);
      if (child == XCB_WINDOW_NONE) return false;
      error = nullptr;
      auto* pid =
          xcb_get_property_reply(connection_,
                                 xcb_get_property(connection_, 0, child, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), &error);
      std::free(error);
      const bool own = pid && pid->format == 32 && xcb_get_property_value_length(pid) == 4 &&
                       *static_cast<const std::uint32_t*>(xcb_get_property_value(pid)) == self;
      std::free(pid);
      if (own) return true;
      window = child;
    }
    return false;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

class X11EventMonitor final : public GlobalEventMonitor {
 public:
  explicit X11EventMonitor(std::string displayName) : displayName_(std::move(displayName)) {
    Display* display = open();
    if (!display) {
      reason_ = "cannot open the X display " + (displayName_.empty() ? std::string("$DISPLAY") : displayName_);
      return;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(display, &major, &minor)) {
      reason_ = "the X server has no RECORD extension";
    }
    XCloseDisplay(display);
  }

  ~X11EventMonitor() override {
    stopDelivering();
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  bool isAvailable() const override { return reason_.empty(); }
  std::string unavailableReason() const override { return reason_; }

 protected:
  void startWatching() override {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      ns::systemLog("global event monitor: no eventfd");
      return;
    }
    thread_ = std::thread([this] { run(); });
  }

 private:
  Display* open() const { return XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str()); }

  void run() {
    std::atomic<bool> lost{false};
    Display* control = open();
    Display* data = open();
    if (!control || !data) {
      ns::systemLog("global event monitor: cannot open the X display");
      if (control) XCloseDisplay(control);
      if (data) XCloseDisplay(data);
      return;
    }
    x11::watchForLostConnection(control, &lost);
    x11::watchForLostConnection(data, &lost);
    WindowOwners owners(displayName_);
    owners_ = &owners;

    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = ButtonPress;
    range->device_events.last = MotionNotify;  // ButtonPress, ButtonRelease, MotionNotify
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control, False);
    if (!context ||
        !XRecordEnableContextAsync(data, context, &X11EventMonitor::intercept, reinterpret_cast<XPointer>(this))) {
      ns::systemLog("global event monitor: the X server refused the recording context");
      if (context) XRecordFreeContext(control, context);
      XCloseDisplay(data);
      XCloseDisplay(control);
      return;
    }

    while (!lost.load()) {
      XRecordProcessReplies(data);
      pollfd fds[2] = {{ConnectionNumber(data), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    if (!lost.load()) {
      XRecordDisableContext(control, context);
      XRecordFreeContext(control, context);
      XSync(control, False);
    }
    owners_ = nullptr;
    XCloseDisplay(data);
    XCloseDisplay(control);
  }

  // On the monitor's thread, for each recorded event.
  static void intercept(XPointer closure, XRecordInterceptData* record) {
    auto* self = reinterpret_cast<X11EventMonitor*>(closure);
    if (record->category == XRecordFromServer && record->data_len * 4u >= sizeof(xEvent)) {
      xEvent event;
      std::memcpy(&event, record->data, sizeof event);
      self->handle(event);
    }
    XRecordFreeData(record);
  }

  void handle(const xEvent& event) {
    const int type = event.u.u.type & 0x7f;
    const QPointF position(event.u.keyButtonPointer.rootX, event.u.keyButtonPointer.rootY);
    // The left button is button 1. Motion while it is held is a drag; the button's state is
    // followed here, since recorded motion does not reliably carry it. A press in a window of this
    // process is the application's own event: neither it nor its drags and release are reported.
    if (type == ButtonPress && event.u.u.detail == Button1) {
      leftDown_ = true;
      ownPress_ = owners_ && owners_->isOwnWindowAt(event.u.keyButtonPointer.rootX, event.u.keyButtonPointer.rootY);
      if (ownPress_) {
        ns::debugLog("global event monitor: a press in a window of the application's own; not reported");
      } else {
        deliver(Event{EventType::leftMouseDown, position}, Coordinates::topLeft);
      }
    } else if (type == ButtonRelease && event.u.u.detail == Button1) {
      leftDown_ = false;
      if (!ownPress_) deliver(Event{EventType::leftMouseUp, position}, Coordinates::topLeft);
      ownPress_ = false;
    } else if (type == MotionNotify && leftDown_ && !ownPress_) {
      deliver(Event{EventType::leftMouseDragged, position}, Coordinates::topLeft);
    }
  }

  std::string displayName_;
  std::string reason_;
  int wakeFd_ = -1;
  std::thread thread_;
  // The monitor's thread only.
  bool leftDown_ = false;
  bool ownPress_ = false;  // the held press went to a window of this process
  WindowOwners* owners_ = nullptr;
};

}  // namespace

std::unique_ptr<GlobalEventMonitor> makeX11EventMonitor(const std::string& displayName) {
  return std::make_unique<X11EventMonitor>(displayName);
}

}  // namespace appkit
