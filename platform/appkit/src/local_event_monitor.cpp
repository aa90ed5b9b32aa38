#include "appkit/local_event_monitor.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <map>
#include <vector>

namespace appkit {

namespace {

// The filter on the Qt application: it sees every event before its receiver does. A press is
// taken where it reaches its window (a QWindow): from there Qt hands it to the widget under the
// pointer and on to its parents, and each of those steps passes the filter again.
class Filter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* receiver, QEvent* event) override;
};

struct State {
  LocalEventMonitor::MonitorId next = 1;
  std::map<LocalEventMonitor::MonitorId, std::pair<EventMask, LocalEventMonitor::Handler>> handlers;
  QPointer<Filter> filter;
};

State& state() {
  static State s;
  return s;
}

bool Filter::eventFilter(QObject* receiver, QEvent* event) {
  const auto type = event->type();
  // A double click reaches the window as two presses, the second followed by a double-click
  // event of its own, which is not a press more.
  if (type != QEvent::MouseButtonPress || !receiver->isWindowType()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  auto* window = static_cast<QWindow*>(receiver);
  // The platform's window coordinates: origin at the bottom-left of the window.
  const QPointF p = mouse->position();
  const Event e{EventType::leftMouseDown, QPointF(p.x(), window->height() - p.y())};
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
    s.filter = new Filter(app);  // goes with the application
    app->installEventFilter(s.filter);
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
