#include "x11_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <thread>
#include <vector>

#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "paste_outcome.h"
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
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// Texts above this size go out in parts, as GTK and Qt send them: Tk, for one, reads no more than
// 400,000 bytes in one piece.
constexpr std::size_t kIncrementalAbove = 256 * 1024;
constexpr std::size_t kIncrementalPart = 64 * 1024;
// A reader that asks for no further part within this long has given up.
constexpr std::chrono::seconds kIncrementalStall{10};

// The text this process serves, as it was when a paste key went out: a late reader of that key
// gets it, whatever the clipboard holds by then.
struct Served {
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> latin1;  // where the text fits Latin-1
};

// Serves the text this process put on the clipboard, and watches the paste keys: which application
// each one went to, and what its requests for the clipboard say of its outcome, as the table in
// paste_outcome.h decides. The requests pass on Qt's own connection; the filter answers those for
// the offered text itself (Qt sees only the others). A connection of the watch's own asks the
// server who has the focus and which process a client is, hears of the target's windows being
// destroyed and of its answers to the ping.
//
// What the watch learns on its own connection, and a timer running out, may overtake on the way
// in a request of the same application for the text on Qt's connection: before an outcome holds,
// a mark goes out on Qt's connection (a property change on a window of the watch's own there),
// and once the mark comes back every request the server saw before it has passed the filter.
class PasteWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  PasteWatch(xcb_connection_t* qt, QObject* parent) : QObject(parent), qt_(qt) {
    clipboard_ = internAtom(qt_, "CLIPBOARD");
    targets_ = internAtom(qt_, "TARGETS");
    for (const char* name : {"TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) qtTargets_.push_back(internAtom(qt_, name));
    multiple_ = qtTargets_[1];
    utf8_ = internAtom(qt_, "UTF8_STRING");
    utf8Mime_ = internAtom(qt_, "text/plain;charset=utf-8");
    text_ = internAtom(qt_, "TEXT");
    incr_ = internAtom(qt_, "INCR");
    protocols_ = internAtom(qt_, "WM_PROTOCOLS");
    ping_ = internAtom(qt_, "_NET_WM_PING");
    markAtom_ = internAtom(qt_, "_NORVO_PASTE_MARK");
    const xcb_setup_t* setup = xcb_get_setup(qt_);
    idMask_ = setup->resource_id_mask;
    root_ = xcb_setup_roots_iterator(setup).data->root;
    mark_ = xcb_generate_id(qt_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(qt_, XCB_COPY_FROM_PARENT, mark_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(qt_);
    ownClient_ = mark_ & ~idMask_;
  }

  ~PasteWatch() override {
    for (const auto& paste : pastes_) cancelTimers(*paste);
    for (const auto& transfer : transfers_) transfer->stall.cancel();
    notifier_.reset();
    if (own_) xcb_disconnect(own_);
  }

  // The clipboard holds `data` (Qt's from now on) with `text`: requests for it are answered here
  // for as long as Qt keeps it.
  void serve(QMimeData* data, const std::string& text) {
    served_ = data;
    Served served;
    served.text = std::make_shared<const std::string>(text);
    const QString wide = QString::fromStdString(text);
    if (std::all_of(wide.begin(), wide.end(), [](QChar c) { return c.unicode() < 0x100; })) {
      served.latin1 = std::make_shared<const std::string>(wide.toLatin1().toStdString());
    }
    servedText_ = std::move(served);
    ++servedGeneration_;
    takenOver_ = false;
  }

  void watch(const PasteTimes& times, std::function<void(const PasteReport&)> report) {
    auto paste = std::make_shared<Paste>();
    paste->report = std::move(report);
    paste->times = times;
    paste->served = servedText_;
    pastes_.push_back(paste);
    if (!connectOwn()) {
      // The target cannot be told apart from other clients: the first fetch counts.
      paste->anyClient = true;
      run(paste, paste_outcome::begin(paste_outcome::Target::anyReader, false, 1));
      return;
    }
    const xcb_window_t focus = focusedWindow();
    paste->client = focus & ~idMask_;
    if (focus == XCB_NONE) {
      run(paste, paste_outcome::begin(paste_outcome::Target::none, false, 1));  // the key reached no window
      return;
    }
    if (paste->client == ownClient_) {
      // A window of this process: it pastes without asking.
      run(paste, paste_outcome::begin(paste_outcome::Target::ownWindow, false, 1));
      return;
    }
    // Its windows' end is heard of; a window already gone cannot paste.
    if (!selectEvents(focus, XCB_EVENT_MASK_STRUCTURE_NOTIFY)) {
      run(paste, paste_outcome::begin(paste_outcome::Target::none, false, 1));
      return;
    }
    paste->focus = focus;
    // The application is its process where the server can tell (one of its connections may own
    // the focused window and another read the clipboard), else the one connection.
    if (const auto pid = processOf(focus); pid && *pid != ::getpid()) paste->process = *pid;
    paste->pingWindow = windowAnsweringPings(focus);
    if (paste->pingWindow != XCB_NONE && paste->pingWindow != focus) {
      selectEvents(paste->pingWindow, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    }
    xcb_flush(own_);
    readOwnSoon();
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
  std::uint64_t focusedTopLevel() {
    auto focus = owned(xcb_get_input_focus_reply(qt_, xcb_get_input_focus(qt_), nullptr));
    if (!focus || focus->focus == XCB_NONE) return 0;
    xcb_window_t window = focus->focus;
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
      auto pointer = owned(xcb_query_pointer_reply(qt_, xcb_query_pointer(qt_, root_), nullptr));
      return pointer ? pointer->child : 0;
    }
    for (int depth = 0; depth < 64; ++depth) {
      auto tree = owned(xcb_query_tree_reply(qt_, xcb_query_tree(qt_, window), nullptr));
      if (!tree || tree->parent == XCB_NONE || tree->parent == root_) break;
      window = tree->parent;
    }
    return window;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const auto type = event->response_type & 0x7F;
    if (type == XCB_PROPERTY_NOTIFY) {
      auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (property->window == mark_) {
        markReturned();
        return true;
      }
      return partTaken(*property);
    }
    if (type == XCB_SELECTION_CLEAR) {
      const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      if (clear->selection == clipboard_ && served_) checkTakenOver();
      return false;  // Qt drops its content
    }
    if (type != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    if (request->selection != clipboard_) return false;
    const auto paste = pasteOf(request->requestor & ~idMask_, request->requestor);
    if (std::find(qtTargets_.begin(), qtTargets_.end(), request->target) != qtTargets_.end()) {
      // Qt answers: several types at once (MULTIPLE) bring the text with them.
      heard(paste, request->target == multiple_ ? Read::fetched : Read::asked);
      return false;
    }
    if (!served_) {
      // Qt's own content (not put there through this watch): Qt answers, and a request for the
      // content counts.
      heard(paste, request->target != targets_ ? Read::fetched : Read::asked);
      return false;
    }
    // A late read of a key is served the text of that key.
    const Served& served = paste && paste_outcome::servesOwnText(paste->state) ? paste->served : servedText_;
    // A request made at no event's time is not tied to the key the reader handles.
    heard(paste, answer(*request, served), request->time == XCB_CURRENT_TIME);
    return true;
  }

  // Whether this process still serves the text it last put on the clipboard.
  bool servesOwnText() const { return served_ != nullptr; }

 private:
  enum class Read { asked, fetched };

  struct Paste {
    std::function<void(const PasteReport&)> report;
    PasteTimes times;
    paste_outcome::State state;
    Served served;                       // the text at its key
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
  // A text going out in parts to one reader: each part once the reader has deleted the last one.
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::shared_ptr<const std::string> bytes;
    std::size_t sent = 0;
    std::uint32_t client = 0;
    bool ahead = false;  // asked for at no event's time
    dispatch::DelayedWork stall;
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
        case Kind::mark: {
          const std::uint32_t value = 0;
          xcb_change_property(qt_, XCB_PROP_MODE_REPLACE, mark_, markAtom_, XCB_ATOM_CARDINAL, 32, 1, &value);
          xcb_flush(qt_);
          marks_.push_back(paste);
          break;
        }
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
      if (--pinging_ == 0 && own_) {
        selectEvents(root_, XCB_EVENT_MASK_NO_EVENT);
        readOwnSoon();
      }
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
    if (own_) {
      for (xcb_window_t window : {paste->focus, paste->pingWindow}) {
        if (window == XCB_NONE) continue;
        const bool stillWatched = std::any_of(pastes_.begin(), pastes_.end(), [&](const auto& p) {
          return p->focus == window || p->pingWindow == window;
        });
        if (stillWatched) continue;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(own_, window, XCB_CW_EVENT_MASK, &none);  // a window gone: an error, ignored
      }
      xcb_flush(own_);
    }
  }

  bool isOffered(xcb_atom_t target, const Served& served) const {
    return target == utf8_ || target == utf8Mime_ || target == text_ ||
           (target == XCB_ATOM_STRING && served.latin1 != nullptr);
  }

  // Answers a request for `served`: fetched when it handed the whole text out at once; a text in
  // parts is fetched only once the reader asked for its end (partTaken).
  Read answer(const xcb_selection_request_event_t& request, const Served& served) {
    // A requestor of the obsolete kind names no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    bool given = false;
    Read read = Read::asked;
    auto put = [&](xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data) {
      // A requestor gone meanwhile makes an error, which is no business of Qt's.
      auto cookie = xcb_change_property_checked(qt_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                                                count, data);
      xcb_discard_reply(qt_, cookie.sequence);
      given = true;
    };
    if (request.target == targets_) {
      std::vector<xcb_atom_t> offered = {targets_, utf8_, utf8Mime_, text_};
      if (served.latin1) offered.push_back(XCB_ATOM_STRING);
      offered.insert(offered.end(), qtTargets_.begin(), qtTargets_.end() - 1);  // TIMESTAMP, MULTIPLE
      put(XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(offered.size()), offered.data());
    } else if (isOffered(request.target, served)) {
      // TEXT goes as Latin-1 where it fits, which every client of the type reads, else as UTF-8.
      const bool latin1 = request.target == XCB_ATOM_STRING || (request.target == text_ && served.latin1);
      const auto& bytes = latin1 ? served.latin1 : served.text;
      const xcb_atom_t type = latin1                    ? static_cast<xcb_atom_t>(XCB_ATOM_STRING)
                              : request.target == text_ ? utf8_
                                                        : request.target;
      if (bytes->size() > kIncrementalAbove) {
        // The reader deletes the property to ask for each part: its deletions are heard of from now
        // on, before it can learn of the transfer.
        selectOnQt(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE);
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
        put(incr_, 32, 1, &size);
        auto transfer = std::make_shared<Transfer>();
        transfer->requestor = request.requestor;
        transfer->property = property;
        transfer->type = type;
        transfer->bytes = bytes;
        transfer->client = request.requestor & ~idMask_;
        transfer->ahead = request.time == XCB_CURRENT_TIME;
        transfers_.push_back(transfer);
        stallLater(transfer);
      } else {
        put(type, 8, static_cast<std::uint32_t>(bytes->size()), bytes->data());
        read = Read::fetched;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = given ? property : static_cast<xcb_atom_t>(XCB_NONE);
    auto cookie = xcb_send_event_checked(qt_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                         reinterpret_cast<const char*>(&notify));
    xcb_discard_reply(qt_, cookie.sequence);
    xcb_flush(qt_);
    return read;
  }

  // A reader of a text in parts deleted the property: the next part goes out, or the empty one
  // that ends the transfer. Whether the event was about a transfer.
  bool partTaken(const xcb_property_notify_event_t& event) {
    const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
      return t->requestor == event.window && t->property == event.atom;
    });
    if (found == transfers_.end()) return false;
    if (event.state != XCB_PROPERTY_DELETE) return true;
    const std::shared_ptr<Transfer> transfer = *found;
    const std::size_t size = std::min(kIncrementalPart, transfer->bytes->size() - transfer->sent);
    auto cookie =
        xcb_change_property_checked(qt_, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property, transfer->type,
                                    8, static_cast<std::uint32_t>(size), transfer->bytes->data() + transfer->sent);
    xcb_discard_reply(qt_, cookie.sequence);
    transfer->sent += size;
    if (size == 0) endTransfer(transfer);  // the empty part went out: the reader has it all
    else stallLater(transfer);
    xcb_flush(qt_);
    // The text is fetched once the reader took its last part and asked for the end.
    heard(pasteOf(transfer->client, transfer->requestor), size == 0 ? Read::fetched : Read::asked, transfer->ahead);
    return true;
  }

  void stallLater(const std::shared_ptr<Transfer>& transfer) {
    transfer->stall.cancel();
    std::weak_ptr<Transfer> weak = transfer;
    transfer->stall = dispatch::asyncAfter(dispatch::mainQueue(), kIncrementalStall, [this, weak] {
      if (auto t = weak.lock()) endTransfer(t);
    });
  }

  void endTransfer(const std::shared_ptr<Transfer>& transfer) {
    transfer->stall.cancel();
    std::erase(transfers_, transfer);
    const bool stillRead = std::any_of(transfers_.begin(), transfers_.end(),
                                       [&](const auto& t) { return t->requestor == transfer->requestor; });
    if (!stillRead) {
      selectOnQt(transfer->requestor, XCB_EVENT_MASK_NO_EVENT);
      xcb_flush(qt_);
    }
  }

  // Selects the events of a window of another client on Qt's connection; a window gone meanwhile
  // makes an error, which is no business of Qt's.
  void selectOnQt(xcb_window_t window, std::uint32_t mask) {
    auto cookie = xcb_change_window_attributes_checked(qt_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(qt_, cookie.sequence);
  }

  // The paste of the application `client` belongs to that its request is for; none. Its latest
  // paste while that one's reads go on (the reads at its key); else its oldest paste open to a late
  // read (a page that reads once it gets to the key, after the next key's reads at the key), which
  // is served its own text: each key gets its own text, in order.
  std::shared_ptr<Paste> pasteOf(std::uint32_t client, xcb_window_t requestor) {
    std::vector<std::shared_ptr<Paste>> its;
    for (const auto& paste : pastes_) {
      if (paste_outcome::isOver(paste->state)) continue;
      if (paste->anyClient) return paste;
      if (paste->focus == XCB_NONE) continue;
      if (paste->client == client) {
        its.push_back(paste);
        continue;
      }
      if (!paste->process || requestor == XCB_NONE) continue;
      auto [seen, fresh] = paste->ofIt.try_emplace(client, false);
      if (fresh) seen->second = processOf(requestor) == paste->process;
      if (seen->second) its.push_back(paste);
    }
    if (its.empty()) return nullptr;
    if (!paste_outcome::servesOwnText(its.back()->state)) return its.back();
    return its.front();
  }

  void heard(const std::shared_ptr<Paste>& paste, Read read, bool ahead = false) {
    if (!paste) return;
    feed(paste, read == Read::asked ? Event::asked : ahead ? Event::fetchedAhead : Event::fetched);
  }

  // Another client took the clipboard: when it serves the same text (a clipboard manager taking
  // each new content over), the text is on the clipboard still, and the pastes waiting are told;
  // else the clipboard holds another program's content.
  void checkTakenOver() {
    const std::uint64_t generation = servedGeneration_;
    std::weak_ptr<int> alive = alive_;
    std::thread([this, alive, generation, text = servedText_.text, display = displayName()] {
      const bool same = readText(display, std::chrono::seconds(3)) == *text;
      dispatch::mainQueue().async([this, alive, generation, same] {
        if (alive.expired() || generation != servedGeneration_) return;
        if (same) {
          takenOver_ = true;
          ns::systemLog("clipboard: another program took the text over, the same; its reads are no longer seen");
        }
        for (const auto& paste : std::vector(pastes_)) feed(paste, same ? Event::takenOver : Event::clipboardLost);
      });
    }).detach();
  }

  bool connectOwn() {
    if (own_ && !xcb_connection_has_error(own_)) return true;
    notifier_.reset();
    if (own_) xcb_disconnect(own_);
    resChecked_ = false;
    own_ = xcb_connect(displayName().c_str(), nullptr);
    if (xcb_connection_has_error(own_)) {
      xcb_disconnect(own_);
      own_ = nullptr;
      return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(own_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readOwn(); });
    return true;
  }

  // The process of the client that made `window`, as the server knows it (X-Resource 1.2, a local
  // client); none where it cannot tell.
  std::optional<pid_t> processOf(xcb_window_t window) {
    if (!own_) return std::nullopt;
    if (!resChecked_) {
      resChecked_ = true;
      resAvailable_ = false;
      const auto* extension = xcb_get_extension_data(own_, &xcb_res_id);
      if (extension && extension->present) {
        auto version = owned(xcb_res_query_version_reply(own_, xcb_res_query_version(own_, 1, 2), nullptr));
        resAvailable_ = version && (version->server_major > 1 || version->server_minor >= 2);
      }
    }
    if (!resAvailable_) return std::nullopt;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto reply = owned(xcb_res_query_client_ids_reply(own_, xcb_res_query_client_ids(own_, 1, &spec), nullptr));
    readOwnSoon();
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
          xcb_res_client_id_value_value_length(it.data) == 1) {
        return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
      }
    }
    return std::nullopt;
  }

  // The window the keys go to now: the focus window, or with the focus following the pointer, the
  // deepest window under it. None when the keys go nowhere.
  xcb_window_t focusedWindow() {
    auto focus = owned(xcb_get_input_focus_reply(own_, xcb_get_input_focus(own_), nullptr));
    if (!focus) return XCB_NONE;
    xcb_window_t window = focus->focus;
    if (window != XCB_INPUT_FOCUS_POINTER_ROOT && window != root_) return window;
    window = root_;
    for (int depth = 0; depth < 64; ++depth) {
      auto pointer = owned(xcb_query_pointer_reply(own_, xcb_query_pointer(own_, window), nullptr));
      if (!pointer || pointer->child == XCB_NONE) break;
      window = pointer->child;
    }
    return window == root_ ? XCB_NONE : window;
  }

  bool selectEvents(xcb_window_t window, std::uint32_t mask) {
    auto error =
        owned(xcb_request_check(own_, xcb_change_window_attributes_checked(own_, window, XCB_CW_EVENT_MASK, &mask)));
    return !error;
  }

  // The first window from `window` up to the top level that has `property` of `type`, with the
  // property's value; none when no window on the way has it.
  using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
  std::pair<xcb_window_t, Property> propertyUpwards(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                    std::uint32_t longs) {
    for (int depth = 0; depth < 64 && window != XCB_NONE && window != root_; ++depth) {
      auto value =
          owned(xcb_get_property_reply(own_, xcb_get_property(own_, 0, window, property, type, 0, longs), nullptr));
      if (value && value->type == type) return {window, std::move(value)};
      auto tree = owned(xcb_query_tree_reply(own_, xcb_query_tree(own_, window), nullptr));
      if (!tree) break;
      window = tree->parent;
    }
    return {XCB_NONE, Property(nullptr, &std::free)};
  }

  // The window, from `window` up to the top level, that carries the desktop protocols; itself
  // when those include the ping, else none.
  xcb_window_t windowAnsweringPings(xcb_window_t window) {
    auto [found, property] = propertyUpwards(window, protocols_, XCB_ATOM_ATOM, 64);
    if (!property || property->format != 32) return XCB_NONE;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
    const int count = xcb_get_property_value_length(property.get()) / 4;
    return std::find(atoms, atoms + count, ping_) != atoms + count ? found : XCB_NONE;
  }

  // The ping of the desktop's protocols: the client answers it from its event loop, after the
  // events before it (the paste key among them), by sending it back to the root window.
  void askIfBusy(Paste& paste) {
    paste.pingStamp = ++stamps_;
    if (!paste.pinging) {
      paste.pinging = true;
      if (pinging_++ == 0) selectEvents(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = paste.pingWindow;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = paste.pingStamp;
    message.data.data32[2] = paste.pingWindow;
    // Sent on the connection that answers the clipboard's requests: the application gets every
    // answer given before the ping first. Sent on another connection, the ping could overtake the
    // refusal of a type it asked for, and it would answer the ping before asking for the text.
    xcb_send_event(qt_, 0, paste.pingWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(qt_);
    readOwnSoon();
  }

  // A reply waited for on the watch's connection may have brought events in with it, which its
  // socket no longer announces: they are read on the next turn.
  void readOwnSoon() {
    QMetaObject::invokeMethod(
        this, [this] { readOwn(); }, Qt::QueuedConnection);
  }

  void readOwn() {
    while (own_) {
      auto event = owned(xcb_poll_for_event(own_));
      if (!event) break;
      const auto type = event->response_type & 0x7F;
      if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event.get());
        for (const auto& paste : std::vector(pastes_)) {
          if (destroyed->window == paste->focus || destroyed->window == paste->pingWindow) {
            // A client's id is given to another client once it has gone: what was learned of it
            // by its id alone is forgotten with its window.
            if (!paste->process) readsInTwo_.erase(applicationOf(*paste));
            feed(paste, Event::windowGone);
          }
        }
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        if (message->window != root_ || message->type != protocols_ || message->data.data32[0] != ping_) continue;
        for (const auto& paste : std::vector(pastes_)) {
          if (paste->pingStamp != 0 && paste->pingStamp == message->data.data32[1]) feed(paste, Event::pingAnswered);
        }
      }
    }
    if (own_ && xcb_connection_has_error(own_)) notifier_.reset();
  }

  void markReturned() {
    if (marks_.empty()) return;
    const std::weak_ptr<Paste> weak = marks_.front();
    marks_.pop_front();
    if (auto paste = weak.lock()) feed(paste, Event::markBack);
  }

  xcb_connection_t* qt_;
  xcb_connection_t* own_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool resChecked_ = false, resAvailable_ = false;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE, markAtom_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE, utf8Mime_ = XCB_ATOM_NONE, text_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE, multiple_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> qtTargets_;  // answered by Qt: TIMESTAMP, MULTIPLE, SAVE_TARGETS
  // The text this process put on the clipboard, while Qt keeps the data it was given.
  QPointer<QMimeData> served_;
  Served servedText_;
  std::uint64_t servedGeneration_ = 0;
  bool takenOver_ = false;  // another program took the served text over, the same
  std::vector<std::shared_ptr<Transfer>> transfers_;
  std::uint32_t idMask_ = 0, ownClient_ = 0;
  xcb_window_t root_ = XCB_NONE, mark_ = XCB_NONE;
  std::uint32_t stamps_ = 0;
  int pinging_ = 0;
  std::vector<std::shared_ptr<Paste>> pastes_;
  // The pastes whose marks are out, in the order they went (a paste dropped meanwhile is skipped).
  std::deque<std::weak_ptr<Paste>> marks_;
  // The applications seen reading the clipboard twice for one paste key (by their process, else
  // their client).
  std::set<std::int64_t> readsInTwo_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for work on other threads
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
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
  auto owner = owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr));
  return owner && owner->owner != XCB_NONE;
}

}  // namespace appkit::x11_clipboard
