#include "appkit/local_event_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <map>
#include <optional>
#include <vector>

#include "appkit/event_hook.h"

namespace appkit {

namespace {

struct State {
  LocalEventMonitor::MonitorId next = 1;
  std::map<LocalEventMonitor::MonitorId, std::pair<EventMask, LocalEventMonitor::Handler>> handlers;
  // The filter on the Qt application: it sees every event before its receiver does. An event is
  // taken where it reaches its window (a QWindow): from there Qt hands it to the widget under the
  // pointer or with the focus and on to its parents, and each of those steps passes the filter
  // again.
  QPointer<EventHook> filter;
};

State& state() {
  static State s;
  return s;
}

// The monitored event that `event` is, when it is one.
std::optional<Event> monitoredEvent(QObject* receiver, QEvent* event) {
  // Each event is taken where it reaches its window; from there Qt hands it on to a widget.
  if (!receiver->isWindowType()) return std::nullopt;
  switch (event->type()) {
    // A double click reaches the window as two presses, the second followed by a double-click
    // event of its own, which is not a press more.
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return std::nullopt;
      auto* window = static_cast<QWindow*>(receiver);
      // The platform's window coordinates: origin at the bottom-left of the window.
      const QPointF p = mouse->position();
      return Event{EventType::leftMouseDown, QPointF(p.x(), window->height() - p.y())};
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      Event e{event->type() == QEvent::KeyPress ? EventType::keyDown : EventType::keyUp, QPointF()};
      e.keyCode = key->key();
      return e;
    }
    default: return std::nullopt;
  }
}

// The application filter's hook: the handlers of a monitored event hear it.
bool runMonitors(QObject* receiver, QEvent* event) {
  const auto monitored = monitoredEvent(receiver, event);
  if (!monitored) return false;
  const Event& e = *monitored;
  std::vector<LocalEventMonitor::MonitorId> matching;
  for (const auto& [id, entry] : state().handlers) {
    if (entry.first & eventMaskFor(e.type)) matching.push_back(id);
  }
  // A handler may add or remove monitors: each one is looked up again before it is called.
  for (auto id : matching) {
    auto it = state().handlers.find(id);
    if (it == state().handlers.end()) continue;
    auto handler = it->second.second;
    handler(e);
  }
  return false;  // the event goes on unchanged
}

}  // namespace

LocalEventMonitor::MonitorId LocalEventMonitor::addLocalMonitorForEventsMatchingMask(EventMask mask, Handler handler) {
  auto* app = QCoreApplication::instance();
  if (!app || !handler) return 0;
  State& s = state();
  if (!s.filter) {
    s.filter = new EventHook(app, runMonitors, app);  // goes with the application
  }
  const MonitorId id = s.next++;
  s.handlers.emplace(id, std::make_pair(mask, std::move(handler)));
  return id;
}

void LocalEventMonitor::removeMonitor(MonitorId id) {
  State& s = state();
  s.handlers.erase(id);
  if (s.handlers.empty() && s.filter) {
    // Not deleted here: this may run inside the filter's own call.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(s.filter);
    s.filter->deleteLater();
    s.filter = nullptr;
  }
}

std::size_t LocalEventMonitor::count() { return state().handlers.size(); }

}  // namespace appkit
