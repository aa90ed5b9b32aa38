#include "x11_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "paste_outcome.h"
#include "x11_queries.h"
#include "x11_selection_server.h"
// Last: Xlib's macros would break the headers above.
#include "x11_connection.h"

namespace appkit::x11_clipboard {

namespace {

QNativeInterface::QX11Application* x11Application() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// Watches the paste keys: which application each one went to, and what its requests for the
// clipboard say of its outcome, as the table in paste_outcome.h decides. The selection server
// answers the requests for the offered text on Qt's connection (Qt sees only the others) and says
// who asked for what; the queries ask the server, on a connection of their own, who has the focus
// and which process a client is, and hear of the target's windows being destroyed and of its
// answers to the ping.
//
// What the queries learn on their own connection, and a timer running out, may overtake on the way
// in a request of the same application for the text on Qt's connection: before an outcome holds,
// a mark goes out on Qt's connection (behind the answers given so far), and once the mark comes
// back every request the server saw before it has been heard of.
class PasteWatch final : public QObject,
                         public QAbstractNativeEventFilter,
                         private SelectionServer::Listener,
                         private XQueries::Listener {
 public:
  PasteWatch(xcb_connection_t* qt, QObject* parent)
      : QObject(parent), server_(qt, *this), queries_(qt, displayName(), *this) {}

  ~PasteWatch() override {
    for (const auto& paste : pastes_) cancelTimers(*paste);
  }

  // The clipboard holds `data` (Qt's from now on) with `text`: requests for it are answered here
  // for as long as Qt keeps it.
  void serve(QMimeData* data, const std::string& text) {
    server_.serve(data, text);
    takenOver_ = false;
  }

  void watch(const PasteTimes& times, std::function<void(const PasteReport&)> report) {
    auto paste = std::make_shared<Paste>();
    paste->report = std::move(report);
    paste->times = times;
    paste->served = server_.served();
    pastes_.push_back(paste);
    if (!queries_.connect()) {
      // The target cannot be told apart from other clients: the first fetch counts.
      paste->anyClient = true;
      run(paste, paste_outcome::begin(paste_outcome::Target::anyReader, false, 1));
      return;
    }
    const xcb_window_t focus = queries_.focusedWindow();
    paste->client = queries_.clientOf(focus);
    if (focus == XCB_NONE) {
      run(paste, paste_outcome::begin(paste_outcome::Target::none, false, 1));  // the key reached no window
      return;
    }
    if (paste->client == server_.ownClient()) {
      // A window of this process: it pastes without asking.
      run(paste, paste_outcome::begin(paste_outcome::Target::ownWindow, false, 1));
      return;
    }
    // Its windows' end is heard of; a window already gone cannot paste.
    if (!queries_.watchWindow(focus)) {
      run(paste, paste_outcome::begin(paste_outcome::Target::none, false, 1));
      return;
    }
    paste->focus = focus;
    // The application is its process where the server can tell (one of its connections may own
    // the focused window and another read the clipboard), else the one connection.
    if (const auto pid = queries_.processOf(focus); pid && *pid != ::getpid()) paste->process = *pid;
    paste->pingWindow = queries_.windowAnsweringPings(focus);
    if (paste->pingWindow != XCB_NONE && paste->pingWindow != focus) queries_.watchWindow(paste->pingWindow);
    // A text given up for the same application is no longer awaited: a key went to it since.
    for (const auto& earlier : std::vector(pastes_)) {
      if (earlier != paste && !earlier->anyClient && sameApplication(*earlier, *paste)) {
        feed(earlier, paste_outcome::Event::Kind::nextKey);
      }
    }
    const int awaited = readsInTwo_.contains(applicationOf(*paste)) ? 2 : 1;
    run(paste, paste_outcome::begin(paste_outcome::Target::application, paste->pingWindow != XCB_NONE, awaited));
    if (takenOver_) feed(paste, paste_outcome::Event::Kind::takenOver);
  }

  // The top-level window a key goes to now (0 for none), asked on Qt's connection.
  std::uint64_t focusedTopLevel() { return queries_.focusedTopLevel(); }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    return server_.handle(static_cast<xcb_generic_event_t*>(message));
  }

  // Whether this process still serves the text it last put on the clipboard.
  bool servesOwnText() const { return server_.servesOwnText(); }

 private:
  struct Paste {
    std::function<void(const PasteReport&)> report;
    PasteTimes times;
    paste_outcome::State state;
    ServedText served;                   // the text at its key
    bool anyClient = false;              // whoever reads is taken as its application
    std::uint32_t client = 0;            // the client of the focused window (its resource id base)
    xcb_window_t focus = XCB_NONE;       // the window the key went to
    std::optional<pid_t> process;        // the process of the application, where the server can tell
    xcb_window_t pingWindow = XCB_NONE;  // the window that answers the ping, none when it cannot
    std::map<std::uint32_t, bool> ofIt;  // other clients, whether they are of its process
    std::uint32_t pingStamp = 0;
    bool pinging = false;
    dispatch::DelayedWork bound, quiet, limit, late;
  };

  static void cancelTimers(Paste& paste) {
    paste.bound.cancel();
    paste.quiet.cancel();
    paste.limit.cancel();
    paste.late.cancel();
  }

  // The application, as the learned readers in two are kept: its process, else its client.
  static std::int64_t applicationOf(const Paste& paste) {
    return paste.process ? static_cast<std::int64_t>(*paste.process) : -static_cast<std::int64_t>(paste.client) - 1;
  }
  static bool sameApplication(const Paste& a, const Paste& b) {
    return a.focus != XCB_NONE && b.focus != XCB_NONE && applicationOf(a) == applicationOf(b);
  }

  // Runs the actions of a step of the table, in order.
  void run(const std::shared_ptr<Paste>& paste, const paste_outcome::Transition& step) {
    using Kind = paste_outcome::Action::Kind;
    paste->state = step.state;
    for (const auto& action : step.actions) {
      switch (action.kind) {
        case Kind::startBound: later(paste, paste->bound, paste->times.bound, Event::boundOver); break;
        case Kind::startQuiet: later(paste, paste->quiet, paste->times.readsQuiet, Event::quietOver); break;
        case Kind::startLimit: later(paste, paste->limit, paste->times.readsLimit, Event::limitOver); break;
        case Kind::startLate:
          // A second read comes within the time a key is given; a text given up is watched longer.
          later(paste, paste->late,
                paste->state.stage == paste_outcome::Stage::fetched ? paste->times.bound : paste->times.lateReads,
                Event::lateOver);
          break;
        case Kind::ping: askIfBusy(*paste); break;
        case Kind::mark:
          server_.sendMark();
          marks_.push_back(paste);
          break;
        case Kind::report: {
          PasteReport report{toReport(action.outcome), {}};
          if (report.outcome == PasteOutcome::readLate) report.text = *paste->served.text;
          if (auto tell = paste->report) dispatch::mainQueue().async([tell, report] { tell(report); });
          break;
        }
        case Kind::learnReadsInTwo:
          readsInTwo_.insert(applicationOf(*paste));
          ns::systemLog("paste watch: the application reads the clipboard twice for one paste key");
          break;
        case Kind::forgetReadsInTwo: readsInTwo_.erase(applicationOf(*paste)); break;
        case Kind::stop: cancelTimers(*paste); break;
      }
    }
    const auto stage = paste->state.stage;
    if (paste->pinging && stage != paste_outcome::Stage::asking && stage != paste_outcome::Stage::concluding) {
      paste->pinging = false;
      queries_.endPinging();
    }
    if (paste_outcome::isOver(paste->state)) drop(paste);
  }

  using Event = paste_outcome::Event::Kind;

  void feed(const std::shared_ptr<Paste>& paste, Event event) {
    if (paste_outcome::isOver(paste->state)) return;
    run(paste, paste_outcome::next(paste->state, paste_outcome::Event{event}));
  }

  static PasteOutcome toReport(paste_outcome::Outcome outcome) {
    switch (outcome) {
      case paste_outcome::Outcome::fetched: return PasteOutcome::fetched;
      case paste_outcome::Outcome::notFetched: return PasteOutcome::notFetched;
      case paste_outcome::Outcome::readLate: return PasteOutcome::readLate;
      case paste_outcome::Outcome::unread: return PasteOutcome::unread;
    }
    return PasteOutcome::notFetched;
  }

  // After `delay` (the work `slot` held before is dropped), `event` reaches the paste.
  void later(const std::shared_ptr<Paste>& paste, dispatch::DelayedWork& slot, std::chrono::milliseconds delay,
             Event event) {
    slot.cancel();  // a handle dropped does not cancel its work
    std::weak_ptr<Paste> weak = paste;
    slot = dispatch::asyncAfter(dispatch::mainQueue(), delay, [this, weak, event] {
      if (auto p = weak.lock()) feed(p, event);
    });
  }

  // Nothing more to tell: the paste is let go, and its windows are no longer watched.
  void drop(std::shared_ptr<Paste> paste) {
    cancelTimers(*paste);
    std::erase(pastes_, paste);
    for (xcb_window_t window : {paste->focus, paste->pingWindow}) {
      if (window == XCB_NONE) continue;
      const bool stillWatched = std::any_of(pastes_.begin(), pastes_.end(), [&](const auto& p) {
        return p->focus == window || p->pingWindow == window;
      });
      if (!stillWatched) queries_.unwatchWindow(window);
    }
  }

  // The ping of the desktop's protocols: the application answers it once it has handled the events
  // before it (the paste key among them).
  void askIfBusy(Paste& paste) {
    paste.pingStamp = ++stamps_;
    if (!paste.pinging) {
      paste.pinging = true;
      queries_.beginPinging();
    }
    queries_.ping(paste.pingWindow, paste.pingStamp);
  }

  // The paste of the application `from` belongs to that its request is for; none. Its latest paste
  // while that one's reads go on (the reads at its key); else its oldest paste open to a late read
  // (a page that reads once it gets to the key, after the next key's reads at the key), which is
  // served its own text: each key gets its own text, in order.
  std::shared_ptr<Paste> pasteOf(const Requestor& from) {
    std::vector<std::shared_ptr<Paste>> its;
    for (const auto& paste : pastes_) {
      if (paste_outcome::isOver(paste->state)) continue;
      if (paste->anyClient) return paste;
      if (paste->focus == XCB_NONE) continue;
      if (paste->client == from.client) {
        its.push_back(paste);
        continue;
      }
      if (!paste->process || from.window == XCB_NONE) continue;
      auto [seen, fresh] = paste->ofIt.try_emplace(from.client, false);
      if (fresh) seen->second = queries_.processOf(from.window) == paste->process;
      if (seen->second) its.push_back(paste);
    }
    if (its.empty()) return nullptr;
    if (!paste_outcome::servesOwnText(its.back()->state)) return its.back();
    return its.front();
  }

  // A late read of a key is served the text of that key.
  const ServedText* textFor(const Requestor& from) override {
    const auto paste = pasteOf(from);
    return paste && paste_outcome::servesOwnText(paste->state) ? &paste->served : nullptr;
  }

  void heard(const Requestor& from, Read read, bool ahead) override {
    const auto paste = pasteOf(from);
    if (!paste) return;
    feed(paste, read == Read::asked ? Event::asked : ahead ? Event::fetchedAhead : Event::fetched);
  }

  // Another client took the clipboard: when it serves the same text (a clipboard manager taking
  // each new content over), the text is on the clipboard still, and the pastes waiting are told;
  // else the clipboard holds another program's content.
  void clipboardTaken() override {
    const std::uint64_t generation = server_.generation();
    queries_.probeClipboard(server_.served().text, [this, generation](bool same) {
      if (generation != server_.generation()) return;
      if (same) {
        takenOver_ = true;
        ns::systemLog("clipboard: another program took the text over, the same; its reads are no longer seen");
      }
      for (const auto& paste : std::vector(pastes_)) feed(paste, same ? Event::takenOver : Event::clipboardLost);
    });
  }

  void markBack() override {
    if (marks_.empty()) return;
    const std::weak_ptr<Paste> weak = marks_.front();
    marks_.pop_front();
    if (auto paste = weak.lock()) feed(paste, Event::markBack);
  }

  void windowGone(xcb_window_t window) override {
    for (const auto& paste : std::vector(pastes_)) {
      if (window == paste->focus || window == paste->pingWindow) {
        // A client's id is given to another client once it has gone: what was learned of it by its
        // id alone is forgotten with its window.
        if (!paste->process) readsInTwo_.erase(applicationOf(*paste));
        feed(paste, Event::windowGone);
      }
    }
  }

  void pingAnswered(std::uint32_t stamp) override {
    for (const auto& paste : std::vector(pastes_)) {
      if (paste->pingStamp != 0 && paste->pingStamp == stamp) feed(paste, Event::pingAnswered);
    }
  }

  SelectionServer server_;
  XQueries queries_;
  bool takenOver_ = false;  // another program took the served text over, the same
  std::uint32_t stamps_ = 0;
  std::vector<std::shared_ptr<Paste>> pastes_;
  // The pastes whose marks are out, in the order they went (a paste dropped meanwhile is skipped).
  std::deque<std::weak_ptr<Paste>> marks_;
  // The applications seen reading the clipboard twice for one paste key (by their process, else
  // their client).
  std::set<std::int64_t> readsInTwo_;
};

// Waits for the next event of `type` (for `window`) on `display`, up to `deadline`; gives up when
// `cancel` (a descriptor, where one is given) becomes readable.
bool waitForEvent(Display* display, const std::atomic<bool>& lost, int cancel, int type, Window window, XEvent& event,
                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (!lost.load() && XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (lost.load() || left.count() <= 0) return false;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {cancel, POLLIN, 0}};
    ::poll(fds, cancel >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (fds[1].revents != 0) return false;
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
  return readText(name, timeout, -1);
}

std::optional<std::string> readText(const std::string& name, std::chrono::milliseconds timeout, int cancel) {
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
  if (waitForEvent(display, lost, cancel, SelectionNotify, window, event, deadline) &&
      event.xselection.property != 0 /* None: refused, or no owner */) {
    Atom type = 0;
    std::string value = take(type);
    if (type == incr) {
      // Sent in parts, each announced by a new value of the property; an empty part ends it.
      std::string whole;
      for (;;) {
        bool fresh = false;
        while (!fresh && waitForEvent(display, lost, cancel, PropertyNotify, window, event, deadline)) {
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

namespace {

// One watch per application object, deleted with it (as Qt's connection is); none off X11.
PasteWatch* pasteWatch() {
  static QPointer<PasteWatch> watch;
  if (!watch) {
    auto* x11 = x11Application();
    if (!x11 || !x11->connection()) return nullptr;
    watch = new PasteWatch(x11->connection(), QCoreApplication::instance());
    QCoreApplication::instance()->installNativeEventFilter(watch);
  }
  return watch;
}

}  // namespace

void offerText(const std::string& text) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(text));
  // For Qt's own answers (several types at once: MULTIPLE).
  data->setData("text/plain;charset=utf-8", QByteArray::fromStdString(text));
  if (PasteWatch* watch = pasteWatch()) watch->serve(data, text);
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

std::optional<std::uint64_t> focusedTopLevel() {
  PasteWatch* watch = isActive() ? pasteWatch() : nullptr;
  if (!watch) return std::nullopt;
  return watch->focusedTopLevel();
}

void watchPaste(const PasteTimes& times, std::function<void(const PasteReport&)> report) {
  PasteWatch* watch = pasteWatch();
  if (!watch) {
    // Without Qt's connection no read can be seen, nor any told apart.
    dispatch::mainQueue().async([report = std::move(report)] { report({PasteOutcome::fetched, {}}); });
    return;
  }
  watch->watch(times, std::move(report));
}

bool servesOwnText() {
  PasteWatch* watch = isActive() ? pasteWatch() : nullptr;
  return watch && watch->servesOwnText();
}

bool clipboardManagerRuns() {
  auto* x11 = x11Application();
  if (!x11 || !x11->connection()) return false;
  return XQueries::clipboardManagerRuns(x11->connection());
}

}  // namespace appkit::x11_clipboard
