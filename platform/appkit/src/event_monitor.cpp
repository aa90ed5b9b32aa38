#include "appkit/event_monitor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "dispatch/main_queue.h"

namespace appkit {

namespace {

double mainScreenHeight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

QPointF flipped(QPointF p) { return QPointF(p.x(), mainScreenHeight() - p.y()); }

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

QPointF Event::mouseLocation() { return flipped(QPointF(QCursor::pos())); }

struct GlobalEventMonitor::Shared {
  std::mutex mutex;
  bool delivering = true;
  MonitorId next = 1;
  std::map<MonitorId, std::pair<EventMask, Handler>> handlers;
};

GlobalEventMonitor::GlobalEventMonitor() : shared_(std::make_shared<Shared>()) {}

GlobalEventMonitor::~GlobalEventMonitor() { stopDelivering(); }

GlobalEventMonitor::MonitorId GlobalEventMonitor::addGlobalMonitorForEventsMatchingMask(EventMask mask,
                                                                                        Handler handler) {
  if (!isAvailable() || !handler) return 0;
  MonitorId id;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->next++;
    shared_->handlers.emplace(id, std::make_pair(mask, std::move(handler)));
  }
  if (!started_) {
    started_ = true;
    startWatching();
  }
  return id;
}

void GlobalEventMonitor::removeMonitor(MonitorId id) {
  std::lock_guard lock(shared_->mutex);
  shared_->handlers.erase(id);
}

void GlobalEventMonitor::stopDelivering() {
  std::lock_guard lock(shared_->mutex);
  shared_->delivering = false;
  shared_->handlers.clear();
}

void GlobalEventMonitor::deliver(Event event, Coordinates coordinates) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->delivering) return;
  }
  std::weak_ptr<Shared> weak = shared_;
  dispatch::mainQueue().async([weak, event, coordinates]() mutable {
    auto shared = weak.lock();
    if (!shared) return;
    if (coordinates == Coordinates::topLeft) event.locationInWindow = flipped(event.locationInWindow);
    std::vector<Handler> matching;
    {
      std::lock_guard lock(shared->mutex);
      for (const auto& [id, entry] : shared->handlers) {
        if (entry.first & eventMaskFor(event.type)) matching.push_back(entry.second);
      }
    }
    // Outside the lock: a handler may add or remove monitors.
    for (const auto& handler : matching) handler(event);
  });
}

std::unique_ptr<GlobalEventMonitor> makeGlobalEventMonitor() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (set("WAYLAND_DISPLAY") || (session && std::string_view(session) == "wayland")) {
    return std::make_unique<UnavailableEventMonitor>(
        "Wayland gives no client the pointer events of other applications; selecting text to "
        "translate it is not available in this session");
  }
  if (!set("DISPLAY")) {
    return std::make_unique<UnavailableEventMonitor>("no X display ($DISPLAY is not set)");
  }
  return makeX11EventMonitor();
}

}  // namespace appkit
