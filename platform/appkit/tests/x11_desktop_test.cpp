// The pasteboards and the global mouse monitor on a real X server: Xvfb, the xcb platform, XTest
// for the pointer and another client owning the PRIMARY selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "appkit/application.h"
#include "appkit/event_monitor.h"
#include "appkit/nib.h"
#include "appkit/pasteboard.h"
#include "dispatch/dispatch.h"
#include "testsupport/temp_folder.h"
#include "x11_clipboard.h"
#include "x11_queries.h"
#include "x11_fixture.h"  // after Qt: Xlib's macros
#include "x11_selection_owner.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <mutex>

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
    // A runtime folder of the program's own: without one Qt makes up runtime-<user> in the
    // temporary folder and leaves it there.
    runtime_ = std::make_unique<testsupport::TempFolder>("norvo-runtime-XXXXXX");
    ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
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
    ::unsetenv("XDG_RUNTIME_DIR");
    runtime_.reset();
  }

 private:
  std::unique_ptr<input::Xvfb> server_;
  std::unique_ptr<testsupport::TempFolder> runtime_;
  int argc_ = 1;
  char name_[20] = "appkit_x11_tests";
  char* argv_[2] = {name_, nullptr};
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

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
  // The monitor records on a thread of its own: marker clicks on the root window until the first
  // one is seen show that the recording is under way; their events are then forgotten.
  template <class Events>
  void waitUntilRecording(Events& seen) {
    moveTo(5, 5);
    for (int i = 0; i < 100 && seen.empty(); ++i) {
      button(1, true);
      button(1, false);
      dispatch::runMainLoopUntil([&] { return !seen.empty(); }, 100ms);
    }
    ASSERT_FALSE(seen.empty());
    dispatch::runMainLoopUntil([] { return false; }, 200ms);
    seen.clear();
  }

  // Gives `window` the keyboard focus, again until the server says it has it: a window of this
  // process that a test before showed may still take it meanwhile.
  void giveFocus(Window window) {
    for (int i = 0; i < 100; ++i) {
      XSetInputFocus(pointer_, window, RevertToParent, CurrentTime);
      XSync(pointer_, False);
      dispatch::runMainLoopUntil([] { return false; }, 20ms);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(pointer_, &focus, &revert);
      if (focus == window) return;
    }
    ADD_FAILURE() << "the window never had the focus";
  }

  Display* pointer_ = nullptr;
};

// The word-translation trigger's events: left presses, drags and releases.
const auto kLeftButtonMask = appkit::eventMaskFor(appkit::EventType::leftMouseDown) |
                             appkit::eventMaskFor(appkit::EventType::leftMouseUp) |
                             appkit::eventMaskFor(appkit::EventType::leftMouseDragged);

struct Seen {
  appkit::EventType type;
  QPointF at;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.type) << "@(" << s.at.x() << "," << s.at.y() << ")";
}

// Another client whose window has the keyboard focus: the application a paste key goes to. It
// takes part in the desktop's ping unless told not to and answers it from its event loop, which
// stands still while it is busy. Asked to, it fetches the clipboard's text as a paste does. Its
// window's class (WM_CLASS) is `windowClass`, where one is given.
class PasteTarget {
 public:
  enum class Ping { offered, notOffered };

  PasteTarget(const std::string& name, Ping ping, const char* windowClass = nullptr) {
    display_ = XOpenDisplay(name.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 40, 40, 0, 0, 0);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    if (ping == Ping::offered) XSetWMProtocols(display_, window_, &ping_, 1);
    if (windowClass) {
      std::string instance = QString::fromLatin1(windowClass).toLower().toStdString();
      std::string klass = windowClass;
      XClassHint hint{instance.data(), klass.data()};
      XSetClassHint(display_, window_, &hint);
    }
    XMapWindow(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~PasteTarget() {
    if (thread_.joinable()) {
      stop_ = true;
      signal();
      thread_.join();
      ::close(wake_);
    }
    if (display_) XCloseDisplay(display_);
  }
  PasteTarget(const PasteTarget&) = delete;
  PasteTarget& operator=(const PasteTarget&) = delete;

  // While busy its events wait, pings among them.
  void setBusy(bool busy) {
    busy_ = busy;
    signal();
  }
  // Fetches the clipboard's text from its event loop (once it is not busy), before it handles the
  // events waiting, as a paste key among them would have it do: asks for each of `targets` in
  // turn, the next once the owner answered, and keeps the text of the last answer that had one.
  void paste(std::vector<std::string> targets = {"UTF8_STRING"}) {
    {
      std::lock_guard lock(mutex_);
      targets_ = std::move(targets);
    }
    pasteAsked_ = true;
    signal();
  }
  // A text sent in parts is read up to `parts` parts, and no further (a reader that stops).
  void readParts(int parts) { maxParts_ = parts; }
  // The parts of a text in parts it has read.
  int partsRead() const { return partsRead_.load(); }
  // The requests the owner answered, with the text or without (refused).
  int answers() const { return answers_.load(); }
  void destroyWindow() {
    destroy_ = true;
    signal();
  }
  std::optional<std::string> pasted() const {
    std::lock_guard lock(mutex_);
    return pasted_;
  }
  int pingsAnswered() const { return pingsAnswered_.load(); }
  Window window() const { return window_; }

 private:
  void signal() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  void serve() {
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom property = XInternAtom(display_, "PASTED", False);
    while (!stop_) {
      std::uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
      if (!busy_) {
        if (destroy_.exchange(false)) {
          XDestroyWindow(display_, window_);
          XSync(display_, False);
        }
        auto askNext = [&] {
          std::lock_guard lock(mutex_);
          if (targets_.empty()) return;
          XConvertSelection(display_, clipboard, XInternAtom(display_, targets_.front().c_str(), False), property,
                            window_, CurrentTime);
          targets_.erase(targets_.begin());
          XFlush(display_);
        };
        if (pasteAsked_.exchange(false)) askNext();
        while (XPending(display_)) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
              static_cast<Atom>(e.xclient.data.l[0]) == ping_) {
            // Counted before the pong goes out: the watcher may decide on the pong at once.
            ++pingsAnswered_;
            XEvent pong = e;
            pong.xclient.window = DefaultRootWindow(display_);
            XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &pong);
            XFlush(display_);
          } else if (e.type == SelectionNotify && e.xselection.property == 0) {
            ++answers_;
            askNext();
            dispatch::wakeMainLoop();
          } else if (e.type == PropertyNotify && incremental_ && e.xproperty.atom == property &&
                     e.xproperty.state == PropertyNewValue) {
            // The next part of a text in parts: taken (deleted) while it reads on; an empty one ends it.
            if (partsRead_.load() >= maxParts_.load()) continue;
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                                   &after, &data) == Success &&
                data) {
              if (n == 0) {
                incremental_ = false;
                std::lock_guard lock(mutex_);
                pasted_ = whole_;
                ++answers_;
              } else {
                whole_.append(reinterpret_cast<const char*>(data), n);
                ++partsRead_;
              }
            }
            if (data) XFree(data);
            dispatch::wakeMainLoop();
          } else if (e.type == SelectionNotify) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            const Atom incr = XInternAtom(display_, "INCR", False);
            // A text in parts: its parts are heard of from before the announcement is taken.
            XSelectInput(display_, window_, PropertyChangeMask);
            if (XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                                   &after, &data) == Success &&
                data && type == incr) {
              incremental_ = true;
              whole_.clear();
              XFree(data);
              XFlush(display_);
              continue;
            }
            if (data && format == 8) {
              std::lock_guard lock(mutex_);
              pasted_ = std::string(reinterpret_cast<const char*>(data), n);
            }
            if (data) XFree(data);
            ++answers_;
            askNext();
            dispatch::wakeMainLoop();
          }
        }
      }
      pollfd fds[2] = {{wake_, POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
      ::poll(fds, busy_ ? 1 : 2, -1);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom protocols_ = 0, ping_ = 0;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, busy_{false}, pasteAsked_{false}, destroy_{false};
  std::atomic<int> pingsAnswered_{0}, answers_{0}, maxParts_{1 << 30}, partsRead_{0};
  bool incremental_ = false;  // reading a text in parts (its thread only)
  std::string whole_;         // the parts read so far
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::optional<std::string> pasted_;
};

}  // namespace

TEST_F(X11DesktopTest, MonitorReportsLeftPressesDragsAndReleasesOfOtherClients) {
  auto monitor = appkit::makeGlobalEventMonitor();
  ASSERT_TRUE(monitor->isAvailable()) << monitor->unavailableReason();
  std::vector<Seen> seen;
  const auto mask = kLeftButtonMask;
  ASSERT_NE(monitor->addGlobalMonitorForEventsMatchingMask(mask,
                                                           [&](const appkit::Event& e) {
                                                             seen.push_back({e.type, e.locationInWindow});
                                                           }),
            0u);
  ASSERT_NO_FATAL_FAILURE(waitUntilRecording(seen));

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

// Selecting text in a field of the application's own (a drag in its window) is the application's
// own event: the monitor reports none of it, while the same drag over another client's window is
// reported.
TEST_F(X11DesktopTest, MonitorLeavesOutDragsInTheApplicationsOwnWindows) {
  QLineEdit field("a name the user selects");
  field.setGeometry(20, 20, 200, 30);  // no window manager: the window stays where it is put
  field.show();
  Display* client = XOpenDisplay(gServer->name().c_str());
  ASSERT_NE(client, nullptr);
  const auto own = static_cast<Window>(field.winId());
  XWindowAttributes attributes{};
  ASSERT_TRUE(dispatch::runMainLoopUntil(
      [&] { return XGetWindowAttributes(client, own, &attributes) && attributes.map_state == IsViewable; }, 10s));
  const Window other = XCreateSimpleWindow(client, DefaultRootWindow(client), 20, 120, 200, 30, 0, 0, 0);
  XMapWindow(client, other);
  XSync(client, False);

  auto monitor = appkit::makeGlobalEventMonitor();
  ASSERT_TRUE(monitor->isAvailable()) << monitor->unavailableReason();
  std::vector<Seen> seen;
  const auto mask = kLeftButtonMask;
  monitor->addGlobalMonitorForEventsMatchingMask(mask, [&](const appkit::Event& e) {
    seen.push_back({e.type, e.locationInWindow});
  });
  ASSERT_NO_FATAL_FAILURE(waitUntilRecording(seen));

  // Across the field's text: the field selects it.
  moveTo(25, 35);
  button(1, true);
  moveTo(60, 35);
  moveTo(200, 36);
  button(1, false);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return field.hasSelectedText(); }, 10s));
  // Across the other client's window.
  moveTo(25, 135);
  button(1, true);
  moveTo(200, 136);
  button(1, false);
  const std::vector<Seen> expected = {
      {appkit::EventType::leftMouseDown, QPointF(25, kScreenHeight - 135)},
      {appkit::EventType::leftMouseDragged, QPointF(200, kScreenHeight - 136)},
      {appkit::EventType::leftMouseUp, QPointF(200, kScreenHeight - 136)},
  };
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return seen.size() >= expected.size(); }, 10s));
  EXPECT_EQ(seen, expected);
  XDestroyWindow(client, other);
  XCloseDisplay(client);
}

TEST_F(X11DesktopTest, SelectionIsReadFromPrimaryAndLeavesTheClipboardAlone) {
  auto general = appkit::Pasteboard::general();
  auto selection = appkit::Pasteboard::selection();
  ASSERT_TRUE(selection->isAvailable());
  ASSERT_TRUE(general->setString("the user's clipboard", appkit::kPasteboardTypeString));

  input::SelectionOwner owner(gServer->name(), "Xin chào <b>các</b> bạn");
  ASSERT_TRUE(owner.owns());
  EXPECT_EQ(selection->types(), std::vector<std::string>{appkit::kPasteboardTypeString});
  EXPECT_EQ(selection->stringForType(appkit::kPasteboardTypeString), "Xin chào <b>các</b> bạn");
  EXPECT_EQ(selection->stringForType("public.png"), std::nullopt);
  EXPECT_GE(owner.textRequests(), 1);
  EXPECT_EQ(general->stringForType(appkit::kPasteboardTypeString), "the user's clipboard");
}

// What another client gets when it pastes the clipboard, asked from a thread while the main loop
// runs (this process answers from there).
std::optional<std::string> pasteFromAnotherClient(const std::string& name) {
  std::optional<std::string> text;
  std::atomic<bool> finished{false};
  std::thread client([&] {
    text = input::pasteSelection(name);
    finished = true;
    dispatch::wakeMainLoop();
  });
  dispatch::runMainLoopUntil([&] { return finished.load(); }, 30s);
  client.join();
  return text;
}

// The clipboard as the desktop pastes it: read back through the X server, so a client that takes
// the clipboard back as soon as it loses it is seen although Qt may still take itself for the
// owner; and a paste of another client fetching the text is seen.
TEST_F(X11DesktopTest, ClipboardIsConfirmedByTheServerAndItsFetchesAreSeen) {
  auto general = appkit::Pasteboard::general();
  auto confirm = [&](const std::string& text) {
    std::optional<bool> holds;
    general->confirmString(text, [&](bool h) { holds = h; });
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return holds.has_value(); }, 20s));
    return holds.value_or(false);
  };
  ASSERT_TRUE(general->setString("Meet me at noon.", appkit::kPasteboardTypeString));
  EXPECT_TRUE(confirm("Meet me at noon."));
  EXPECT_FALSE(confirm("another text"));

  // A client that takes the clipboard back whenever it loses it.
  input::SelectionOwner greedy(gServer->name(), "what the user copied before", "CLIPBOARD",
                               input::SelectionOwner::Retake::yes);
  ASSERT_TRUE(greedy.owns());
  // A window of this process shows (as the result window does before a paste): Qt sees the
  // server's time move past the other client's claim, so its write takes the clipboard.
  QWidget window;
  window.setWindowTitle("Meet me at noon.");
  window.show();
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                                         10s));
  ASSERT_TRUE(general->setString("Meet me at noon.", appkit::kPasteboardTypeString));
  // Its retake wakes nobody here: the loop looks again every little while.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (greedy.retaken() < 1 && std::chrono::steady_clock::now() < deadline) {
    dispatch::runMainLoopUntil([&] { return greedy.retaken() >= 1; }, 20ms);
  }
  ASSERT_GE(greedy.retaken(), 1);
  EXPECT_FALSE(confirm("Meet me at noon."));
  EXPECT_EQ(pasteFromAnotherClient(gServer->name()), "what the user copied before");
}

// What another client gets for one type of the clipboard (`answered` false: refused).
struct Answer {
  bool answered = false;
  std::string type;
  std::string data;
  std::vector<std::string> types;  // for TARGETS
  int parts = 0;                   // sent in parts (INCR): how many, the empty last one left out
};

// Runs `read` as another client, with a connection of its own to the X server, on a thread while the
// main loop runs (this process answers the clipboard's requests from there).
void readAsAnotherClient(const std::function<void(Display*)>& read) {
  std::atomic<bool> finished{false};
  std::thread client([&] {
    Display* display = XOpenDisplay(gServer->name().c_str());
    read(display);
    XCloseDisplay(display);
    finished = true;
    dispatch::wakeMainLoop();
  });
  dispatch::runMainLoopUntil([&] { return finished.load(); }, 60s);
  client.join();
}

Answer convertFromAnotherClient(const std::string& target) {
  Answer answer;
  readAsAnotherClient([&](Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // A text in parts is asked for by deleting the property: the owner's new values are heard of.
    XSelectInput(display, window, PropertyChangeMask);
    const Atom property = XInternAtom(display, "ASKED", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, target.c_str(), False),
                      property, window, CurrentTime);
    XFlush(display);
    auto take = [&](Atom& type, int& format) {
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      std::string bytes;
      if (data && format == 8) bytes.assign(reinterpret_cast<const char*>(data), n);
      if (data && format == 32 && type == XA_ATOM) {
        for (unsigned long i = 0; i < n; ++i) {
          char* name = XGetAtomName(display, reinterpret_cast<const Atom*>(data)[i]);
          answer.types.emplace_back(name);
          XFree(name);
        }
      }
      if (data) XFree(data);
      return bytes;
    };
    for (;;) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type != SelectionNotify) continue;
      if (e.xselection.property != 0) {
        answer.answered = true;
        Atom type = 0;
        int format = 0;
        answer.data = take(type, format);
        if (type == incr) {
          answer.data.clear();
          for (bool more = true; more;) {
            XNextEvent(display, &e);
            if (e.type != PropertyNotify || e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) {
              continue;
            }
            const std::string part = take(type, format);
            more = !part.empty();
            if (more) ++answer.parts;
            answer.data += part;
          }
        }
        if (type != 0) {
          char* name = XGetAtomName(display, type);
          answer.type = name;
          XFree(name);
        }
      }
      break;
    }
  });
  return answer;
}

// The clipboard offers the text under the types toolkits ask for first (GTK asks for
// text/plain;charset=utf-8, browsers for UTF8_STRING) and answers each with the text; a type it
// does not have is refused, never answered as an empty success.
TEST_F(X11DesktopTest, TheClipboardOffersTheTextInTheTypesToolkitsAskForAndRefusesOthers) {
  auto general = appkit::Pasteboard::general();
  struct Case {
    const char* text;
    bool latin1;
  };
  for (const Case& c : {Case{"Meet me at noon, café.", true}, Case{"golf một hai — ba.", false}}) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(general->setString(c.text, appkit::kPasteboardTypeString));
    const Answer targets = convertFromAnotherClient("TARGETS");
    ASSERT_TRUE(targets.answered);
    for (const char* type : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
      EXPECT_NE(std::find(targets.types.begin(), targets.types.end(), type), targets.types.end()) << type;
    }
    EXPECT_EQ(std::find(targets.types.begin(), targets.types.end(), "STRING") != targets.types.end(), c.latin1);
    for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
      const Answer answer = convertFromAnotherClient(type);
      EXPECT_TRUE(answer.answered) << type;
      EXPECT_EQ(answer.type, type);
      EXPECT_EQ(answer.data, c.text) << type;
    }
    const Answer text = convertFromAnotherClient("TEXT");
    EXPECT_TRUE(text.answered);
    // TEXT leaves the encoding to the owner: Latin-1 where it fits, UTF-8 otherwise.
    EXPECT_EQ(text.type, c.latin1 ? "STRING" : "UTF8_STRING");
    EXPECT_EQ(c.latin1 ? QString::fromLatin1(text.data).toStdString() : text.data, c.text);
    const Answer latin1 = convertFromAnotherClient("STRING");
    EXPECT_EQ(latin1.answered, c.latin1);
    if (c.latin1) {
      EXPECT_EQ(QString::fromLatin1(latin1.data).toStdString(), c.text);
    }
    for (const char* type : {"GTK_TEXT_BUFFER_CONTENTS", "image/png", "text/html"}) {
      const Answer refused = convertFromAnotherClient(type);
      EXPECT_FALSE(refused.answered) << type << " answered as " << refused.type << ": " << refused.data;
    }
  }
}

// A paste key went to the application whose window has the focus: only its request for the text
// counts as the paste fetching it, not a program reading the clipboard meanwhile; a busy
// application is waited for however long; one that is not busy and did not ask, or whose window
// is gone, did not paste.
TEST_F(X11DesktopTest, APasteCountsAsFetchedOnlyByTheFocusedApplicationWhichIsWaitedForWhileBusy) {
  dispatch::ScopedManualClock clock;
  auto general = appkit::Pasteboard::general();
  ASSERT_TRUE(general->setString("Meet me at noon.", appkit::kPasteboardTypeString));
  std::optional<bool> fetched;
  auto watch = [&] {
    fetched.reset();
    general->watchPaste([&](bool f) { fetched = f; });
  };
  // Time passes on the manual clock while the main loop runs the X traffic.
  auto pass = [&](dispatch::Duration time) {
    clock.advance(time);
    dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 300ms);
  };
  const appkit::x11_clipboard::PasteTimes times;
  // What the watch concluded, once it has.
  auto outcome = [&] {
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 20s));
    return fetched;
  };

  {
    SCOPED_TRACE("a program reads the clipboard, then the application fetches it");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    target.setBusy(true);
    watch();
    EXPECT_EQ(pasteFromAnotherClient(gServer->name()), "Meet me at noon.");
    pass(0s);
    EXPECT_FALSE(fetched.has_value());
    // Busy for a minute: asked whether it is, it does not answer, and is waited for.
    pass(60s);
    EXPECT_FALSE(fetched.has_value());
    // No longer busy, it handles the paste key (asks for the text) before the ping after it. It
    // gets the text, which this process hands out from the main loop; its reads are over once it
    // has been quiet a while.
    target.paste();
    target.setBusy(false);
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pasted().has_value(); }, 20s));
    EXPECT_EQ(target.pasted(), "Meet me at noon.");
    pass(times.readsQuiet);
    EXPECT_EQ(outcome(), true);
  }
  {
    SCOPED_TRACE("it asks for a type the clipboard does not have first, then reads twice");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    watch();
    // A refused request is no fetch: it starts the paste, and the text is still awaited.
    target.paste({"GTK_TEXT_BUFFER_CONTENTS"});
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 1; }, 20s));
    pass(times.readsQuiet);
    EXPECT_FALSE(fetched.has_value());
    EXPECT_EQ(target.pasted(), std::nullopt);
    target.paste({"TARGETS", "text/plain;charset=utf-8"});
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pasted().has_value(); }, 20s));
    EXPECT_EQ(target.pasted(), "Meet me at noon.");
    // It reads again a moment later, as browsers do: the text is still the one it gets.
    pass(times.readsQuiet - 50ms);
    EXPECT_FALSE(fetched.has_value());
    target.paste({"UTF8_STRING"});
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 4; }, 20s));
    pass(times.readsQuiet - 50ms);
    EXPECT_FALSE(fetched.has_value());
    pass(50ms);
    EXPECT_EQ(outcome(), true);
    EXPECT_EQ(target.pingsAnswered(), 0);
  }
  {
    SCOPED_TRACE("the application is not busy and does not ask");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    watch();
    // However quick its answer to the ping would be, nothing is concluded before its time is over.
    pass(times.bound - 1s);
    EXPECT_FALSE(fetched.has_value());
    EXPECT_EQ(target.pingsAnswered(), 0);
    pass(1s);
    EXPECT_EQ(outcome(), false);
    EXPECT_EQ(target.pingsAnswered(), 1);
  }
  {
    SCOPED_TRACE("it is not busy, and asks for the text only seconds later (a browser whose page is busy)");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    watch();
    pass(6s);
    EXPECT_FALSE(fetched.has_value());
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pasted().has_value(); }, 20s));
    EXPECT_EQ(target.pasted(), "Meet me at noon.");
    pass(times.readsQuiet);
    EXPECT_EQ(outcome(), true);
  }
  {
    SCOPED_TRACE(
        "busy past its time, it asks for a type the clipboard does not have, answers the ping, then asks "
        "for the text (GtkTextView)");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    target.setBusy(true);
    watch();
    pass(times.bound);  // asked whether it is busy: no answer
    EXPECT_FALSE(fetched.has_value());
    target.paste({"GTK_TEXT_BUFFER_CONTENTS", "UTF8_STRING"});
    target.setBusy(false);
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pasted().has_value(); }, 20s));
    EXPECT_EQ(target.pasted(), "Meet me at noon.");
    EXPECT_GE(target.pingsAnswered(), 1);
    EXPECT_FALSE(fetched.has_value());
    pass(times.readsQuiet);
    EXPECT_EQ(outcome(), true);
  }
  {
    SCOPED_TRACE("an application reads at the key, and again once its page gets to it, whatever its name");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered, "SomeEditor");
    giveFocus(target.window());
    watch();
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 1; }, 20s));
    pass(times.readsQuiet);
    EXPECT_EQ(outcome(), true);
    // Its second read, late, is this key's: it is known to read in two from now on.
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 2; }, 20s));
    EXPECT_EQ(target.pasted(), "Meet me at noon.");
    // The next key to it awaits both reads.
    watch();
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 3; }, 20s));
    pass(times.readsQuiet);
    pass(3s);
    EXPECT_FALSE(fetched.has_value());
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 4; }, 20s));
    pass(times.readsQuiet);
    EXPECT_EQ(outcome(), true);
    // A page that pastes nothing: the awaited read never comes within the bound.
    watch();
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.answers() == 5; }, 20s));
    pass(times.bound - 1s);
    EXPECT_FALSE(fetched.has_value());
    pass(1s);
    EXPECT_EQ(outcome(), false);
  }
  {
    SCOPED_TRACE("the application's window is gone");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    target.setBusy(true);
    watch();
    pass(1s);
    target.setBusy(false);
    target.destroyWindow();
    EXPECT_EQ(outcome(), false);
  }
  {
    SCOPED_TRACE("the application cannot be asked");
    PasteTarget target(gServer->name(), PasteTarget::Ping::notOffered);
    giveFocus(target.window());
    target.setBusy(true);
    watch();
    pass(9s);
    EXPECT_FALSE(fetched.has_value());
    pass(1s);
    EXPECT_EQ(outcome(), false);
  }
  {
    SCOPED_TRACE("a window of this process has the focus: it pastes its own clipboard");
    QLineEdit field;
    field.show();
    ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return field.windowHandle() && field.windowHandle()->isExposed(); },
                                           10s));
    giveFocus(field.windowHandle()->winId());
    watch();
    EXPECT_EQ(outcome(), true);
  }
}

// A text sent in parts counts as fetched only once its reader has asked for the end: a reader that
// takes the first part and stops has not pasted it.
TEST_F(X11DesktopTest, ATextInPartsIsFetchedOnlyOnceItsLastPartWasAskedFor) {
  dispatch::ScopedManualClock clock;
  auto general = appkit::Pasteboard::general();
  const appkit::x11_clipboard::PasteTimes times;
  const std::string text(300000, 'w');
  struct Case {
    const char* name;
    int parts;  // read before it stops
    bool fetched;
  };
  for (const Case& c : {Case{"the first part only", 1, false}, Case{"every part", 1 << 30, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(general->setString(text, appkit::kPasteboardTypeString));
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    target.readParts(c.parts);
    giveFocus(target.window());
    std::optional<bool> fetched;
    general->watchPaste([&](bool f) { fetched = f; });
    target.paste();
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.partsRead() >= std::min(c.parts, 5); }, 20s));
    if (c.fetched) {
      EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pasted().has_value(); }, 20s));
      EXPECT_EQ(target.pasted()->size(), text.size());
    }
    auto pass = [&](dispatch::Duration time) {
      clock.advance(time);
      dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 300ms);
    };
    pass(times.readsQuiet);
    EXPECT_EQ(fetched.has_value(), c.fetched);
    if (!c.fetched) {
      // Its time over, it answers the ping without having asked for more: not fetched.
      pass(times.bound);
      EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 20s));
    }
    EXPECT_EQ(fetched, c.fetched);
  }
}

// A clipboard manager that takes each new text over with the same content answers the
// application's reads itself, which cannot be seen: the text counts as fetched once the application
// has handled the paste key (it answers the ping after it), without its time running out. A program
// that took the clipboard with another content makes the text not fetched at once.
TEST_F(X11DesktopTest, ATextAClipboardManagerTookOverCountsAsFetchedOnceTheApplicationHandledTheKey) {
  dispatch::ScopedManualClock clock;
  auto general = appkit::Pasteboard::general();
  const appkit::x11_clipboard::PasteTimes times;
  struct Case {
    const char* held;  // what the other program holds
    bool fetched;
  };
  for (const Case& c : {Case{"Meet me at noon.", true}, Case{"what the user copied before", false}}) {
    SCOPED_TRACE(c.held);
    // A window of this process shows: Qt sees the server's time move past the last case's owner.
    QWidget window;
    window.show();
    ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                                           10s));
    ASSERT_TRUE(general->setString("Meet me at noon.", appkit::kPasteboardTypeString));
    ASSERT_EQ(pasteFromAnotherClient(gServer->name()), "Meet me at noon.");
    PasteTarget target(gServer->name(), PasteTarget::Ping::offered);
    giveFocus(target.window());
    input::SelectionOwner manager(gServer->name(), c.held, "CLIPBOARD");
    ASSERT_TRUE(manager.owns());
    std::optional<bool> fetched;
    general->watchPaste([&](bool f) { fetched = f; });
    auto pass = [&](dispatch::Duration time) {
      clock.advance(time);
      dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 300ms);
    };
    auto outcome = [&] {
      EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 20s));
      return fetched;
    };
    if (c.fetched) {
      EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return target.pingsAnswered() == 1; }, 20s));
      EXPECT_FALSE(fetched.has_value());
      // Its answer reaches this process a moment later: time passes in small steps until then, all
      // of them well within its time.
      dispatch::Duration passed{0};
      while (!fetched && passed < times.bound - 1s) {
        pass(times.readsQuiet / 3);
        passed += times.readsQuiet / 3;
      }
      EXPECT_LT(passed, times.bound - 1s);
    }
    // A program that took the clipboard with another content: the text can no longer be fetched,
    // which is told without waiting for the application's time to be over.
    EXPECT_EQ(outcome(), c.fetched);
  }
}

// The Tk field, in a process of its own, with what it printed.
class TkField {
 public:
  TkField() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = NORVO_APPKIT_FIXTURES "/tk_field.py";
    std::string program = "/usr/bin/python3";
    char* argv[] = {program.data(), script.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~TkField() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  TkField(const TkField&) = delete;
  TkField& operator=(const TkField&) = delete;

  // Whether Python's Tk is there to run it.
  static bool available() { return std::system("/usr/bin/python3 -c 'import tkinter' >/dev/null 2>&1") == 0; }
  // Waits, with the main loop running (this process answers the field's reads), for `line`.
  bool waitForLine(const std::string& line, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.find(line + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      dispatch::runMainLoopUntil([] { return false; }, 50ms);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(out_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// A text over 256 KiB goes out in parts (INCR), as toolkits send large texts; one up to that size in
// one piece. Tk reads no more than 400,000 bytes in one piece: a 500,000-character text pasted
// into a Tk field in another process lands whole, and the paste counts as fetched.
TEST_F(X11DesktopTest, ATextOver256KiBGoesOutInPartsAndATkFieldGetsItWhole) {
  auto general = appkit::Pasteboard::general();
  struct Case {
    std::size_t size;
    bool inParts;
  };
  for (const Case& c : {Case{256 * 1024, false}, Case{256 * 1024 + 1, true}}) {
    SCOPED_TRACE(c.size);
    std::string text(c.size, 'a');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('b' + i % 20);
    ASSERT_TRUE(general->setString(text, appkit::kPasteboardTypeString));
    for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
      const Answer answer = convertFromAnotherClient(type);
      EXPECT_TRUE(answer.answered) << type;
      EXPECT_EQ(answer.parts > 0, c.inParts) << type;
      EXPECT_EQ(answer.data.size(), text.size()) << type;
      EXPECT_TRUE(answer.data == text) << type;
    }
  }

  if (!TkField::available()) GTEST_SKIP() << "Tk for Python (python3-tk) is not installed";
  QString characters;
  for (int i = 0; characters.size() < 500000; ++i) characters += QString("Note %1 một. ").arg(i);
  characters.truncate(500000);
  const std::string text = characters.toStdString();
  ASSERT_TRUE(general->setString(text, appkit::kPasteboardTypeString));
  const std::string expected =
      "text: 500000 " +
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
  TkField field;
  ASSERT_TRUE(field.waitForLine("ready")) << field.text();
  std::optional<bool> fetched;
  const KeyCode control = XKeysymToKeycode(pointer_, XK_Control_L), v = XKeysymToKeycode(pointer_, XK_v);
  XTestFakeKeyEvent(pointer_, control, True, CurrentTime);
  XTestFakeKeyEvent(pointer_, v, True, CurrentTime);
  XTestFakeKeyEvent(pointer_, v, False, CurrentTime);
  XTestFakeKeyEvent(pointer_, control, False, CurrentTime);
  XSync(pointer_, False);
  general->watchPaste([&](bool f) { fetched = f; });
  EXPECT_TRUE(field.waitForLine(expected)) << field.text();
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return fetched.has_value(); }, 30s));
  EXPECT_EQ(fetched, true);
}

// What a reader got that stopped partway through a text in parts and then asked for the text again,
// into the same property of the same window (as toolkits do: one property for all their reads).
struct Reread {
  bool inParts = false;     // the second answer came in parts
  std::string data;         // what the second read got
  bool strayValue = false;  // a value came into the property after that read was over
};

Reread stopAndReadAgain() {
  Reread result;
  readAsAnotherClient([&](Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "NORVO_REREAD", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The next event, none once the time is over.
    auto nextEvent = [&](XEvent& e) {
      while (XPending(display) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
      }
      XNextEvent(display, &e);
      return true;
    };
    // The next event of `type` (for the property, where it is a property's).
    auto next = [&](int type, XEvent& e) {
      while (nextEvent(e)) {
        if (e.type == type && (type != PropertyNotify || e.xproperty.atom == property)) return true;
      }
      return false;
    };
    // Takes the property's value, and deletes it (which asks for the next part).
    auto take = [&](Atom& type) {
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      std::string bytes;
      if (data && format == 8) bytes.assign(reinterpret_cast<const char*>(data), n);
      if (data) XFree(data);
      return bytes;
    };
    auto ask = [&](Atom target, Atom into) {
      XConvertSelection(display, clipboard, target, into, window, CurrentTime);
      XFlush(display);
    };
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XEvent e;
    Atom type = 0;
    // The first read: the announcement taken, the first part comes, and the reader stops there.
    ask(utf8, property);
    if (next(SelectionNotify, e) && e.xselection.property != 0) {
      take(type);
      while (next(PropertyNotify, e) && e.xproperty.state != PropertyNewValue) {
      }
    }
    // The second read, to the end.
    ask(utf8, property);
    if (next(SelectionNotify, e) && e.xselection.property != 0) {
      result.data = take(type);
      if (type == incr) {
        result.inParts = true;
        result.data.clear();
        for (bool more = true; more && next(PropertyNotify, e);) {
          if (e.xproperty.state != PropertyNewValue) continue;
          const std::string part = take(type);
          more = !part.empty();
          result.data += part;
        }
      }
    }
    // A request after it: the owner has handled the reader's last deletion once it answers, and
    // anything it put into the property since has been heard of by then.
    ask(XInternAtom(display, "TARGETS", False), XInternAtom(display, "NORVO_AFTER", False));
    while (nextEvent(e)) {
      if (e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue) {
        result.strayValue = true;
      }
      if (e.type == SelectionNotify) break;
    }
  });
  return result;
}

// A reader that stopped partway through a text in parts and asks for the text again into the same
// property gets the text whole from its start: the transfer it left is over, and nothing of it
// comes into the property afterwards.
TEST_F(X11DesktopTest, AReaderThatStoppedInPartsAndAsksAgainGetsTheWholeText) {
  auto general = appkit::Pasteboard::general();
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "Note " + std::to_string(i) + ". ";
  ASSERT_TRUE(general->setString(text, appkit::kPasteboardTypeString));
  const Reread reread = stopAndReadAgain();
  EXPECT_TRUE(reread.inParts);
  EXPECT_EQ(reread.data.size(), text.size());
  EXPECT_TRUE(reread.data == text);
  EXPECT_FALSE(reread.strayValue);
}

// The threads of this process now, by their ids.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// A probe of the clipboard (does it still hold a text?) reads it on a thread of its own. When its
// owner goes while the probe waits for an answer, the probe is ended and waited for: no thread of
// it is left behind, and nothing is told of it. (On an X server of its own, where this process's
// clipboard takes no part.)
TEST_F(X11DesktopTest, AClipboardProbeUnderWayEndsWithItsOwner) {
  input::Xvfb server;
  ASSERT_TRUE(server.start());
  // An owner of the clipboard that never answers: a read of it waits.
  Display* silent = XOpenDisplay(server.name().c_str());
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(silent, "CLIPBOARD", False);
  XSetSelectionOwner(silent, clipboard, window, CurrentTime);
  XSync(silent, False);
  ASSERT_EQ(XGetSelectionOwner(silent, clipboard), window);

  struct Deaf : appkit::x11_clipboard::XQueries::Listener {
    void windowGone(xcb_window_t) override {}
    void pingAnswered(std::uint32_t) override {}
  } listener;
  xcb_connection_t* connection = xcb_connect(server.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  bool told = false;
  std::set<std::string> started;
  {
    appkit::x11_clipboard::XQueries queries(connection, server.name(), listener);
    const auto before = threadIds();
    queries.probeClipboard(std::make_shared<const std::string>("Meet me at noon."), [&](bool) { told = true; });
    std::ranges::set_difference(threadIds(), before, std::inserter(started, started.end()));
    EXPECT_EQ(started.size(), 1u);
    dispatch::runMainLoopUntil([] { return false; }, 100ms);
  }
  for (const auto& id : started) EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + id)) << id;
  dispatch::runMainLoopUntil([] { return false; }, 200ms);
  EXPECT_FALSE(told);
  xcb_disconnect(connection);
  XCloseDisplay(silent);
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

// With an X server and no Wayland compositor, Qt starts on xcb, also after a Wayland entry of a list;
// never on a list that names a platform outside the desktop's.
TEST_F(X11DesktopTest, AnAnsweringXServerMakesXcbUsableAlsoAfterAWaylandEntry) {
  using appkit::PlatformUse;
  EXPECT_EQ(appkit::platformUse("xcb"), PlatformUse::usable);
  EXPECT_EQ(appkit::platformUse("wayland;xcb"), PlatformUse::usable);
  EXPECT_EQ(appkit::platformUse("xcb;wayland"), PlatformUse::usable);
  // A working X display does not make a list with a platform outside the desktop's usable.
  EXPECT_EQ(appkit::platformUse("vnc;xcb"), PlatformUse::notDesktop);
  EXPECT_EQ(appkit::platformUse("eglfs;xcb"), PlatformUse::notDesktop);
  EXPECT_EQ(appkit::platformUse("xcb;eglfs"), PlatformUse::notDesktop);
  // The same list from the environment: set aside, and the X server used instead.
  appkit::PlatformRequest request;
  request.environment = "vnc;xcb";
  request.x11 = true;
  const auto choice = appkit::platformForQt(request);
  EXPECT_EQ(choice.platform, "xcb");
  EXPECT_TRUE(choice.inject);
  EXPECT_FALSE(choice.refusedEnvironment.empty());
}
