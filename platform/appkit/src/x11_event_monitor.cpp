// The X11 global event monitor: the RECORD extension, on two connections of the monitor's own
// thread (one to control the recording context, one that receives the recorded events).
#include "appkit/event_monitor.h"

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/log.h"
#include "x11_connection.h"

namespace appkit {

namespace {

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
    // followed here, since recorded motion does not reliably carry it.
    if (type == ButtonPress && event.u.u.detail == Button1) {
      leftDown_ = true;
      deliver(Event{EventType::leftMouseDown, position}, Coordinates::topLeft);
    } else if (type == ButtonRelease && event.u.u.detail == Button1) {
      leftDown_ = false;
      deliver(Event{EventType::leftMouseUp, position}, Coordinates::topLeft);
    } else if (type == MotionNotify && leftDown_) {
      deliver(Event{EventType::leftMouseDragged, position}, Coordinates::topLeft);
    }
  }

  std::string displayName_;
  std::string reason_;
  int wakeFd_ = -1;
  std::thread thread_;
  bool leftDown_ = false;  // the monitor's thread only
};

}  // namespace

std::unique_ptr<GlobalEventMonitor> makeX11EventMonitor(const std::string& displayName) {
  return std::make_unique<X11EventMonitor>(displayName);
}

}  // namespace appkit
