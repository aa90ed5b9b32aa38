// Global event monitors: the left mouse button's presses, drags and releases made in other
// applications, handed to handlers on the main queue with the pointer's position. A press in one
// of the application's own windows, with its drags and its release, is not reported: those
// events are the application's own.
//
// The desktop's own sources:
//  - X11: the RECORD extension (libXtst) records the server's device events on a thread of the
//    monitor; positions are root-window coordinates, as the events carry them. The window a press
//    lies in is asked for the process that made it.
//  - Wayland: a client never sees pointer events meant for other clients, and no protocol lets
//    it ask; the monitor is unavailable there and says so (`unavailableReason`). Under XWayland
//    the RECORD extension would see the X clients' events only, so it is not used either.
//  - Tests and the demo: a scripted monitor fed by the caller.
//
// Unlike the platform's monitors, watching other applications' input needs no accessibility
// trust on X11: any client of the display may record its device events.
#pragma once

#include <QPointF>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace appkit {

// Event types, in the platform's numbering.
enum class EventType : int { leftMouseDown = 1, leftMouseUp = 2, leftMouseDragged = 6, keyDown = 10, keyUp = 11 };

using EventMask = std::uint64_t;
constexpr EventMask eventMaskFor(EventType type) { return EventMask{1} << static_cast<int>(type); }

struct Event {
  EventType type = EventType::leftMouseDown;
  // For a global event: the pointer's position in screen coordinates (origin at the bottom-left
  // of the main screen, y growing upwards).
  QPointF locationInWindow;
  // For a key event: the key (a Qt::Key value).
  int keyCode = 0;

  // The pointer's position now, in the same coordinates.
  static QPointF mouseLocation();
};

class GlobalEventMonitor {
 public:
  using Handler = std::function<void(const Event&)>;
  using MonitorId = std::uint64_t;

  GlobalEventMonitor();
  virtual ~GlobalEventMonitor();
  GlobalEventMonitor(const GlobalEventMonitor&) = delete;
  GlobalEventMonitor& operator=(const GlobalEventMonitor&) = delete;

  // Calls `handler` on the main queue for every event of a type in `mask`, from now until the
  // monitor is removed or goes. The first monitor starts the watching. Returns 0 (and installs
  // nothing) when the monitor is unavailable.
  MonitorId addGlobalMonitorForEventsMatchingMask(EventMask mask, Handler handler);
  void removeMonitor(MonitorId id);

  virtual bool isAvailable() const = 0;
  // Why the monitor is unavailable ("" while it is available).
  virtual std::string unavailableReason() const = 0;

 protected:
  enum class Coordinates { platform, topLeft };
  // From any thread: queues the event for the handlers. A position in `topLeft` coordinates
  // (the desktop's, origin at the top-left of the virtual screen) is turned into platform
  // coordinates on the main thread.
  void deliver(Event event, Coordinates coordinates);
  // Called once, from the first addGlobalMonitorForEventsMatchingMask, on the main thread.
  virtual void startWatching() = 0;
  // Called from the destructor of a backend before its own members go: no event is delivered
  // after this.
  void stopDelivering();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

// The monitor of the desktop this process runs on: X11 when $DISPLAY is set and the session is not
// Wayland, else an unavailable monitor that says why.
std::unique_ptr<GlobalEventMonitor> makeGlobalEventMonitor();

// The X11 monitor on `displayName` ("" = $DISPLAY).
std::unique_ptr<GlobalEventMonitor> makeX11EventMonitor(const std::string& displayName = {});

// A monitor that never sees anything, with the reason.
class UnavailableEventMonitor final : public GlobalEventMonitor {
 public:
  explicit UnavailableEventMonitor(std::string reason) : reason_(std::move(reason)) {}
  bool isAvailable() const override { return false; }
  std::string unavailableReason() const override { return reason_; }

 protected:
  void startWatching() override {}

 private:
  std::string reason_;
};

// Events pushed by the caller (tests, the demo), in platform coordinates.
class ScriptedEventMonitor final : public GlobalEventMonitor {
 public:
  ~ScriptedEventMonitor() override { stopDelivering(); }
  bool isAvailable() const override { return true; }
  std::string unavailableReason() const override { return {}; }
  // Queues the event for the handlers (they run on the main queue).
  void push(EventType type, QPointF location) { deliver(Event{type, location}, Coordinates::platform); }
  bool isWatching() const { return watching_; }

 protected:
  void startWatching() override { watching_ = true; }

 private:
  bool watching_ = false;
};

}  // namespace appkit
