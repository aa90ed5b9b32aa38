// Application-wide local monitors: handlers that see the left mouse presses and the key presses
// and releases made in any window of this application before the window does (the platform's
// local event monitors; the global ones of appkit/event_monitor.h see only other applications'
// input).
//
// An event is reported once, where it reaches its window; a double click is two presses, a held
// key repeats its key-down events. The handlers only watch: every event goes on to its window
// unchanged. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "appkit/event_monitor.h"

namespace appkit {

class LocalEventMonitor {
 public:
  using Handler = std::function<void(const Event&)>;
  using MonitorId = std::uint64_t;

  // Calls `handler` for every event of a type in `mask` (EventType::leftMouseDown, keyDown and
  // keyUp are watched) from now until removeMonitor. Returns 0 and installs nothing without a Qt
  // application or a handler.
  static MonitorId addLocalMonitorForEventsMatchingMask(EventMask mask, Handler handler);
  // Removes the monitor; 0 and unknown ids are ignored. Safe from inside a handler: a removed
  // monitor sees no later event.
  static void removeMonitor(MonitorId id);
  // The number of installed monitors.
  static std::size_t count();
};

}  // namespace appkit
