// What the paste watch asks the X server and the applications on it: which window has the focus,
// which process made a window, whether an application has handled its events (the desktop's ping),
// whether a clipboard manager runs and whether the clipboard still holds a text. Most questions go
// on a connection of its own, which also hears of the watched windows' end and of the pings'
// answers; the ping and the focused top level go on the connection the clipboard is owned on.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <xcb/xcb.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace appkit::x11_clipboard {

class XQueries final : public QObject {
 public:
  // Hears, on the main thread, what the connection of its own learns.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A window watched (`watchWindow`) is gone.
    virtual void windowGone(xcb_window_t window) = 0;
    // The ping sent with `stamp` was answered.
    virtual void pingAnswered(std::uint32_t stamp) = 0;
  };

  // `owner` is the connection the clipboard is owned on (Qt's), to the X server `display`.
  XQueries(xcb_connection_t* owner, std::string display, Listener& listener);
  ~XQueries() override;

  // Opens the connection of its own, again where it broke; false when it cannot be opened.
  bool connect();

  // The client (its resource id base) that made `window`.
  std::uint32_t clientOf(xcb_window_t window) const { return window & ~idMask_; }

  // The window the keys go to now: the focus window, or with the focus following the pointer, the
  // deepest window under it. None when the keys go nowhere.
  xcb_window_t focusedWindow();
  // The top-level window a key goes to now (0 for none), asked on the owner's connection.
  std::uint64_t focusedTopLevel();
  // The process of the client that made `window`, as the server knows it (X-Resource 1.2, a local
  // client); none where it cannot tell.
  std::optional<pid_t> processOf(xcb_window_t window);

  // The end of `window` is heard of from now on; false when it is already gone.
  bool watchWindow(xcb_window_t window);
  void unwatchWindow(xcb_window_t window);

  // The window, from `window` up to the top level, that carries the desktop protocols; itself when
  // those include the ping, else none.
  xcb_window_t windowAnsweringPings(xcb_window_t window);
  // Answers to pings are heard of between a `beginPinging` and its `endPinging`.
  void beginPinging();
  void endPinging();
  // The ping of the desktop's protocols: the client answers it from its event loop, after the
  // events before it (the paste key among them), by sending it back to the root window.
  void ping(xcb_window_t window, std::uint32_t stamp);

  // Reads the clipboard's text through a connection of its own, on a thread of its own, and tells
  // `done` on the main thread whether it is `text`. The read ends early, and `done` is not told,
  // when this object goes.
  void probeClipboard(std::shared_ptr<const std::string> text, std::function<void(bool same)> done);

  // Whether a client owns the CLIPBOARD_MANAGER selection, asked on `connection`.
  static bool clipboardManagerRuns(xcb_connection_t* connection);

 private:
  struct Probe {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  bool selectEvents(xcb_window_t window, std::uint32_t mask);
  void readOwnSoon();
  void readOwn();

  xcb_connection_t* owner_;
  std::string display_;
  Listener& listener_;
  xcb_connection_t* own_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool resChecked_ = false, resAvailable_ = false;
  xcb_atom_t protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE;
  std::uint32_t idMask_ = 0;
  xcb_window_t root_ = XCB_NONE;
  int pinging_ = 0;
  // The probes under way, each ended and waited for when this object goes.
  std::list<Probe> probes_;
  int cancelProbes_ = -1;  // readable once this object goes
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace appkit::x11_clipboard
