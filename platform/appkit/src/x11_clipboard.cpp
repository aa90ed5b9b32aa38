#include "x11_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <climits>
#include <deque>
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
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// Serves the text this process put on the clipboard, and watches the paste keys: which client
// each one went to, whether that client fetched the text, whether its reads are over, and whether
// it still can fetch it. The requests for the clipboard pass on Qt's own connection; the filter
// answers those for the offered text itself (Qt sees only the others). A connection of the
// watch's own asks the server who has the focus, hears of the target's windows being destroyed
// and of its answers to the ping.
//
// What the watch learns on its own connection, and a timer running out, may overtake on the way
// in a request of the same client for the text on Qt's connection: before a paste is concluded, a
// mark goes out on Qt's connection (a property change on a window of the watch's own there), and
// once the mark comes back every request the server saw before it has passed the filter. A request
// of the client that passed meanwhile makes the mark void.
class PasteWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  PasteWatch(xcb_connection_t* qt, QObject* parent) : QObject(parent), qt_(qt) {
    clipboard_ = internAtom(qt_, "CLIPBOARD");
    targets_ = internAtom(qt_, "TARGETS");
    for (const char* name : {"TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) qtTargets_.push_back(internAtom(qt_, name));
    utf8_ = internAtom(qt_, "UTF8_STRING");
    utf8Mime_ = internAtom(qt_, "text/plain;charset=utf-8");
    text_ = internAtom(qt_, "TEXT");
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
    // What one property change can carry, with room for the request itself.
    maxDirect_ = static_cast<std::size_t>(xcb_get_maximum_request_length(qt_)) * 4 - 1024;
  }

  ~PasteWatch() override {
    for (const auto& paste : pastes_) {
      paste->timer.cancel();
      paste->quiet.cancel();
      paste->limit.cancel();
    }
    notifier_.reset();
    if (own_) xcb_disconnect(own_);
  }

  // The clipboard holds `data` (Qt's from now on) with `text`: requests for it are answered here
  // for as long as Qt keeps it.
  void serve(QMimeData* data, const std::string& text) {
    served_ = data;
    servedText_ = text;
    const QString wide = QString::fromStdString(text);
    servedLatin1_.reset();
    if (std::all_of(wide.begin(), wide.end(), [](QChar c) { return c.unicode() < 0x100; })) {
      servedLatin1_ = wide.toLatin1().toStdString();
    }
  }

  void watch(const PasteTimes& times, std::function<void(bool)> done) {
    auto paste = std::make_shared<Paste>();
    paste->done = std::move(done);
    paste->times = times;
    pastes_.push_back(paste);
    std::weak_ptr<Paste> weak = paste;
    if (!connectOwn()) {
      // The target cannot be told apart from other clients: the first fetch counts, and without
      // one the next text follows after a while.
      paste->anyClient = true;
      paste->timer = dispatch::asyncAfter(dispatch::mainQueue(), times.unaskedLimit, [this, weak] {
        if (auto p = weak.lock()) conclude(p, true);
      });
      return;
    }
    const xcb_window_t focus = focusedWindow();
    if (focus == XCB_NONE) {
      concludeAfterMark(paste, false);  // the key reached no window
      return;
    }
    paste->client = focus & ~idMask_;
    if (paste->client == ownClient_) {
      concludeAfterMark(paste, true);  // a window of this process: it pastes without asking
      return;
    }
    // Its windows' end is heard of; a window already gone cannot paste.
    paste->focus = focus;
    if (!selectEvents(focus, XCB_EVENT_MASK_STRUCTURE_NOTIFY)) {
      concludeAfterMark(paste, false);
      return;
    }
    paste->pingWindow = windowAnsweringPings(focus);
    if (paste->pingWindow != XCB_NONE && paste->pingWindow != focus) {
      selectEvents(paste->pingWindow, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    }
    xcb_flush(own_);
    readOwnSoon();
    if (paste->pingWindow == XCB_NONE) {
      paste->timer = dispatch::asyncAfter(dispatch::mainQueue(), times.unaskedLimit, [this, weak] {
        if (auto p = weak.lock(); p && !p->concluded) concludeAfterMark(p, false);
      });
      return;
    }
    paste->timer = dispatch::asyncAfter(dispatch::mainQueue(), times.askAfter, [this, weak] {
      if (auto p = weak.lock(); p && !p->concluded) askIfBusy(*p);
    });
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
      if (property->window != mark_) return false;
      if (!marks_.empty()) {
        const Mark mark = std::move(marks_.front());
        marks_.pop_front();
        if (mark.paste->generation == mark.generation) conclude(mark.paste, mark.fetched);
      }
      return true;
    }
    if (type != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    if (request->selection != clipboard_) return false;
    if (std::find(qtTargets_.begin(), qtTargets_.end(), request->target) != qtTargets_.end()) return false;
    const std::uint32_t client = request->requestor & ~idMask_;
    if (!served_) {
      // Qt's own content (not put there through this watch): Qt answers, and a request for the
      // content counts.
      heard(client, request->target != targets_);
      return false;
    }
    if (request->target != targets_ && isOffered(request->target) && servedText_.size() > maxDirect_) {
      heard(client, true);  // Qt sends it in parts, right after the filter
      return false;
    }
    const bool fetched = answer(*request);
    heard(client, fetched);
    return true;
  }

 private:
  struct Paste {
    std::function<void(bool)> done;
    PasteTimes times;
    bool anyClient = false;
    std::uint32_t client = 0;            // the target's client (its resource id base)
    xcb_window_t focus = XCB_NONE;       // the window that had the focus as the key went out
    xcb_window_t pingWindow = XCB_NONE;  // its top-level window that answers the ping, if any
    std::uint32_t pingStamp = 0;
    bool fetched = false;  // it has fetched the text; its reads may go on
    bool concluded = false;
    std::uint64_t generation = 0;  // a mark sent before the last request of the client is void
    dispatch::DelayedWork timer;   // the ping, or the end of waiting for a client that takes no ping
    dispatch::DelayedWork quiet;   // its reads are over
    dispatch::DelayedWork limit;   // its reads are over, however often it asks again
  };
  struct Mark {
    std::shared_ptr<Paste> paste;
    bool fetched;
    std::uint64_t generation;
  };

  bool isOffered(xcb_atom_t target) const {
    return target == utf8_ || target == utf8Mime_ || target == text_ ||
           (target == XCB_ATOM_STRING && servedLatin1_.has_value());
  }

  // Answers a request for the served text; whether it handed the text out.
  bool answer(const xcb_selection_request_event_t& request) {
    // A requestor of the obsolete kind names no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    bool given = false;
    bool fetched = false;
    auto put = [&](xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data) {
      // A requestor gone meanwhile makes an error, which is no business of Qt's.
      auto cookie = xcb_change_property_checked(qt_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                                                count, data);
      xcb_discard_reply(qt_, cookie.sequence);
      given = true;
    };
    if (request.target == targets_) {
      std::vector<xcb_atom_t> offered = {targets_, utf8_, utf8Mime_, text_};
      if (servedLatin1_) offered.push_back(XCB_ATOM_STRING);
      offered.insert(offered.end(), qtTargets_.begin(), qtTargets_.end() - 1);  // TIMESTAMP, MULTIPLE
      put(XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(offered.size()), offered.data());
    } else if (isOffered(request.target)) {
      // TEXT goes as Latin-1 where it fits, which every client of the type reads, else as UTF-8.
      const bool latin1 = request.target == XCB_ATOM_STRING || (request.target == text_ && servedLatin1_);
      const std::string& bytes = latin1 ? *servedLatin1_ : servedText_;
      const xcb_atom_t type = latin1                    ? static_cast<xcb_atom_t>(XCB_ATOM_STRING)
                              : request.target == text_ ? utf8_
                                                        : request.target;
      put(type, 8, static_cast<std::uint32_t>(bytes.size()), bytes.data());
      fetched = true;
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
    return fetched;
  }

  // A request of `client` for the clipboard passed; `fetched`: it was answered with the text.
  // The oldest paste of that client not concluded yet is the one it is for.
  void heard(std::uint32_t client, bool fetched) {
    for (const auto& paste : pastes_) {
      if (paste->concluded || !(paste->anyClient || (paste->client == client && paste->focus != XCB_NONE))) continue;
      if (!paste->fetched && !fetched) return;  // the list of types, or a refused type: not yet a fetch
      if (!paste->fetched) {
        paste->fetched = true;
        paste->timer.cancel();
        std::weak_ptr<Paste> weak = paste;
        paste->limit = dispatch::asyncAfter(dispatch::mainQueue(), paste->times.readsLimit, [this, weak] {
          if (auto p = weak.lock(); p && !p->concluded) concludeAfterMark(p, true);
        });
      }
      readsGoOn(paste);
      return;
    }
  }

  // The client asked (again): its reads are over once it stays quiet a while.
  void readsGoOn(const std::shared_ptr<Paste>& paste) {
    ++paste->generation;
    paste->quiet.cancel();  // a handle dropped does not cancel its work
    std::weak_ptr<Paste> weak = paste;
    paste->quiet = dispatch::asyncAfter(dispatch::mainQueue(), paste->times.readsQuiet, [this, weak] {
      if (auto p = weak.lock(); p && !p->concluded) concludeAfterMark(p, true);
    });
  }
  bool connectOwn() {
    if (own_ && !xcb_connection_has_error(own_)) return true;
    notifier_.reset();
    if (own_) xcb_disconnect(own_);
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

  // The window, from `window` up to the top level, that carries the desktop protocols; itself
  // when those include the ping, else none.
  xcb_window_t windowAnsweringPings(xcb_window_t window) {
    for (int depth = 0; depth < 64 && window != XCB_NONE && window != root_; ++depth) {
      auto property = owned(
          xcb_get_property_reply(own_, xcb_get_property(own_, 0, window, protocols_, XCB_ATOM_ATOM, 0, 64), nullptr));
      if (property && property->type == XCB_ATOM_ATOM && property->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
        const int count = xcb_get_property_value_length(property.get()) / 4;
        return std::find(atoms, atoms + count, ping_) != atoms + count ? window : XCB_NONE;
      }
      auto tree = owned(xcb_query_tree_reply(own_, xcb_query_tree(own_, window), nullptr));
      if (!tree) break;
      window = tree->parent;
    }
    return XCB_NONE;
  }

  // The ping of the desktop's protocols: the client answers it from its event loop, after the
  // events before it (the paste key among them), by sending it back to the root window.
  void askIfBusy(Paste& paste) {
    paste.pingStamp = ++stamps_;
    if (pinging_++ == 0) selectEvents(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = paste.pingWindow;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = paste.pingStamp;
    message.data.data32[2] = paste.pingWindow;
    xcb_send_event(own_, 0, paste.pingWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(own_);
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
          // Gone after its fetch: its reads are over.
          if (destroyed->window == paste->focus || destroyed->window == paste->pingWindow) {
            concludeAfterMark(paste, paste->fetched);
          }
        }
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        if (message->window != root_ || message->type != protocols_ || message->data.data32[0] != ping_) continue;
        for (const auto& paste : std::vector(pastes_)) {
          if (paste->pingStamp != 0 && paste->pingStamp == message->data.data32[1] && !paste->fetched) {
            concludeAfterMark(paste, false);
          }
        }
      }
    }
    if (own_ && xcb_connection_has_error(own_)) notifier_.reset();
  }

  // A conclusion reached on the watch's own connection waits for the mark (above).
  void concludeAfterMark(const std::shared_ptr<Paste>& paste, bool fetched) {
    if (paste->concluded) return;
    const std::uint32_t value = 0;
    xcb_change_property(qt_, XCB_PROP_MODE_REPLACE, mark_, markAtom_, XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(qt_);
    marks_.push_back({paste, fetched, paste->generation});
  }

  // By value: the paste may be taken out of the list it is held in.
  void conclude(std::shared_ptr<Paste> paste, bool fetched) {
    if (paste->concluded) return;
    paste->concluded = true;
    paste->timer.cancel();
    paste->quiet.cancel();
    paste->limit.cancel();
    std::erase(pastes_, paste);
    if (paste->pingStamp != 0 && --pinging_ == 0 && own_) {
      selectEvents(root_, XCB_EVENT_MASK_NO_EVENT);
      readOwnSoon();
    }
    if (own_) {
      for (xcb_window_t window : {paste->focus, paste->pingWindow}) {
        if (window == XCB_NONE) continue;
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(own_, window, XCB_CW_EVENT_MASK, &none);  // a window gone: an error, ignored
      }
      xcb_flush(own_);
    }
    dispatch::mainQueue().async([done = std::move(paste->done), fetched] { done(fetched); });
  }

  xcb_connection_t* qt_;
  xcb_connection_t* own_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE, markAtom_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE, utf8Mime_ = XCB_ATOM_NONE, text_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> qtTargets_;  // answered by Qt: TIMESTAMP, MULTIPLE, SAVE_TARGETS
  // The text this process put on the clipboard, while Qt keeps the data it was given.
  QPointer<QMimeData> served_;
  std::string servedText_;
  std::optional<std::string> servedLatin1_;
  std::size_t maxDirect_ = 0;
  std::uint32_t idMask_ = 0, ownClient_ = 0;
  xcb_window_t root_ = XCB_NONE, mark_ = XCB_NONE;
  std::uint32_t stamps_ = 0;
  int pinging_ = 0;
  std::vector<std::shared_ptr<Paste>> pastes_;
  std::deque<Mark> marks_;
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
  // For Qt's own answers (a text too large for one request, MULTIPLE).
  data->setData("text/plain;charset=utf-8", QByteArray::fromStdString(text));
  if (PasteWatch* watch = pasteWatch()) watch->serve(data, text);
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

std::optional<std::uint64_t> focusedTopLevel() {
  PasteWatch* watch = isActive() ? pasteWatch() : nullptr;
  if (!watch) return std::nullopt;
  return watch->focusedTopLevel();
}

void watchPaste(const PasteTimes& times, std::function<void(bool fetched)> done) {
  PasteWatch* watch = pasteWatch();
  if (!watch) {
    dispatch::mainQueue().async([done = std::move(done)] { done(true); });
    return;
  }
  watch->watch(times, std::move(done));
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
