// The pasteboards and the global mouse monitor on a real X server: Xvfb, the xcb platform, XTest
// for the pointer and another client owning the PRIMARY selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "appkit/application.h"
#include "appkit/event_monitor.h"
#include "appkit/nib.h"
#include "appkit/pasteboard.h"
#include "dispatch/dispatch.h"
#include "x11_fixture.h"  // after Qt: Xlib's macros

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/eventfd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kScreenHeight = 240;  // the fixture's Xvfb screen is 320x240

input::Xvfb* gServer = nullptr;
appkit::Application* gApp = nullptr;
std::string gEnvironmentAtStart;  // $QT_QPA_PLATFORM right after the application started

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (input::findProgram("Xvfb").empty()) return;
    server_ = std::make_unique<input::Xvfb>();
    if (!server_->start()) return;
    gServer = server_.get();
    ::setenv("DISPLAY", server_->name().c_str(), 1);
    // A Wayland session with XWayland, as many set one up for Qt: the application's choice wins.
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::setenv("WAYLAND_DISPLAY", "norvo-test-no-compositor", 1);
    gApp = new appkit::Application(argc_, argv_);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    gEnvironmentAtStart = platform ? platform : "(unset)";
    // The tests below are about X11 alone.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    delete gApp;
    gApp = nullptr;
    gServer = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<input::Xvfb> server_;
  int argc_ = 1;
  char name_[20] = "appkit_x11_tests";
  char* argv_[2] = {name_, nullptr};
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Another client that owns PRIMARY and answers requests for its text, counting them.
class SelectionOwner {
 public:
  SelectionOwner(const std::string& display, std::string text) : text_(std::move(text)) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
    XSync(display_, False);
    owned_ = XGetSelectionOwner(display_, XA_PRIMARY) == window_;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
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

 private:
  void serve() {
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, 2, -1);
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
    if (r.target == targets_) {
      Atom offered[] = {targets_, utf8_};
      XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
    } else if (r.target == utf8_) {
      ++textRequests_;
      XChangeProperty(display_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
    } else {
      reply.property = 0;  // refused
    }
    XSendEvent(display_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  std::string text_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom targets_ = 0, utf8_ = 0;
  bool owned_ = false;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<int> textRequests_{0};
};

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gApp) GTEST_SKIP() << "no Xvfb";
    pointer_ = XOpenDisplay(gServer->name().c_str());
    ASSERT_NE(pointer_, nullptr);
  }
  void TearDown() override {
    if (pointer_) XCloseDisplay(pointer_);
  }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(pointer_, 0, x, y, CurrentTime);
    XFlush(pointer_);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(pointer_, number, down, CurrentTime);
    XFlush(pointer_);
  }

  Display* pointer_ = nullptr;
};

struct Seen {
  appkit::EventType type;
  QPointF at;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.type) << "@(" << s.at.x() << "," << s.at.y() << ")";
}

}  // namespace

TEST_F(X11DesktopTest, MonitorReportsLeftPressesDragsAndReleasesOfOtherClients) {
  auto monitor = appkit::makeGlobalEventMonitor();
  ASSERT_TRUE(monitor->isAvailable()) << monitor->unavailableReason();
  std::vector<Seen> seen;
  const auto mask = appkit::eventMaskFor(appkit::EventType::leftMouseDown) |
                    appkit::eventMaskFor(appkit::EventType::leftMouseUp) |
                    appkit::eventMaskFor(appkit::EventType::leftMouseDragged);
  ASSERT_NE(monitor->addGlobalMonitorForEventsMatchingMask(mask,
                                                           [&](const appkit::Event& e) {
                                                             seen.push_back({e.type, e.locationInWindow});
                                                           }),
            0u);
  // The recording starts on the monitor's thread: a marker click shows when it is under way.
  moveTo(5, 5);
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    button(1, true);
    button(1, false);
    dispatch::runMainLoopUntil([&] { return !seen.empty(); }, 100ms);
  }
  ASSERT_FALSE(seen.empty());
  dispatch::runMainLoopUntil([] { return false; }, 200ms);
  seen.clear();

  moveTo(40, 50);   // motion without a button: not a drag
  button(3, true);  // the right button: not reported
  button(3, false);
  button(1, true);
  moveTo(46, 52);
  moveTo(60, 55);
  button(1, false);
  moveTo(70, 70);   // after the release: not a drag
  button(1, true);  // an end marker
  const std::vector<Seen> expected = {
      {appkit::EventType::leftMouseDown, QPointF(40, kScreenHeight - 50)},
      {appkit::EventType::leftMouseDragged, QPointF(46, kScreenHeight - 52)},
      {appkit::EventType::leftMouseDragged, QPointF(60, kScreenHeight - 55)},
      {appkit::EventType::leftMouseUp, QPointF(60, kScreenHeight - 55)},
      {appkit::EventType::leftMouseDown, QPointF(70, kScreenHeight - 70)},
  };
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return seen.size() >= expected.size(); }, 10s));
  EXPECT_EQ(seen, expected);
  button(1, false);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return seen.size() == expected.size() + 1; }, 10s));

  // A removed monitor hears nothing more; a monitor of one type hears only that type.
  std::vector<Seen> ups;
  monitor->addGlobalMonitorForEventsMatchingMask(appkit::eventMaskFor(appkit::EventType::leftMouseUp),
                                                 [&](const appkit::Event& e) {
                                                   ups.push_back({e.type, e.locationInWindow});
                                                 });
  monitor->removeMonitor(1);
  seen.clear();
  button(1, true);
  moveTo(80, 80);
  button(1, false);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return !ups.empty(); }, 10s));
  EXPECT_EQ(ups, (std::vector<Seen>{{appkit::EventType::leftMouseUp, QPointF(80, kScreenHeight - 80)}}));
  EXPECT_TRUE(seen.empty());
}

TEST_F(X11DesktopTest, SelectionIsReadFromPrimaryAndLeavesTheClipboardAlone) {
  auto general = appkit::Pasteboard::general();
  auto selection = appkit::Pasteboard::selection();
  ASSERT_TRUE(selection->isAvailable());
  ASSERT_TRUE(general->setString("the user's clipboard", appkit::kPasteboardTypeString));

  SelectionOwner owner(gServer->name(), "Xin chào <b>các</b> bạn");
  ASSERT_TRUE(owner.owns());
  EXPECT_EQ(selection->types(), std::vector<std::string>{appkit::kPasteboardTypeString});
  EXPECT_EQ(selection->stringForType(appkit::kPasteboardTypeString), "Xin chào <b>các</b> bạn");
  EXPECT_EQ(selection->stringForType("public.png"), std::nullopt);
  EXPECT_GE(owner.textRequests(), 1);
  EXPECT_EQ(general->stringForType(appkit::kPasteboardTypeString), "the user's clipboard");
}

TEST(EventMonitorChoiceTest, WaylandSessionHasNoGlobalMonitor) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  auto monitor = appkit::makeGlobalEventMonitor();
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(monitor->isAvailable());
  EXPECT_NE(monitor->unavailableReason().find("Wayland"), std::string::npos);
  EXPECT_EQ(monitor->addGlobalMonitorForEventsMatchingMask(~appkit::EventMask{0}, [](const appkit::Event&) {}), 0u);

  auto unreachable = appkit::makeX11EventMonitor(":4999");
  EXPECT_FALSE(unreachable->isAvailable());
  EXPECT_NE(unreachable->unavailableReason().find(":4999"), std::string::npos);
}

// What another client (the window manager, XWayland's compositor) sees of a panel: a window it
// must leave alone, of the utility type that XWayland compositors never focus, whose hints say it
// takes no input focus.
TEST_F(X11DesktopTest, NonActivatingPanelIsOverrideRedirectUtilityWithoutInputFocus) {
  QWidget panel;
  panel.resize(120, 40);
  panel.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  appkit::makeNonActivatingPanel(&panel);
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  panel.show();
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return panel.isVisible(); }, 10s));
  QApplication::processEvents();
  const auto id = static_cast<Window>(panel.winId());

  Display* other = XOpenDisplay(gServer->name().c_str());
  ASSERT_NE(other, nullptr);
  XWindowAttributes attributes{};
  ASSERT_TRUE(dispatch::runMainLoopUntil(
      [&] { return XGetWindowAttributes(other, id, &attributes) && attributes.map_state == IsViewable; }, 10s));
  EXPECT_TRUE(attributes.override_redirect);
  XWMHints* hints = XGetWMHints(other, id);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(other, id, XInternAtom(other, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM,
                               &type, &format, &count, &after, &data),
            Success);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(other, "_NET_WM_WINDOW_TYPE_UTILITY", False));
  XFree(data);
  XCloseDisplay(other);
}

// A Wayland session with XWayland whose environment asks every Qt application for Wayland: the
// application runs on X11 all the same, and the environment its children get is the session's.
TEST_F(X11DesktopTest, AWaylandSessionsWishForWaylandLeavesTheApplicationOnX11AndTheEnvironmentAsItWas) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  EXPECT_EQ(gEnvironmentAtStart, "wayland");
}
