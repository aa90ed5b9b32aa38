#include "appkit/event_hook.h"

#include <QEvent>

namespace appkit {

EventHook::EventHook(QObject* watched, Hook hook, QObject* parent) : QObject(parent), hook_(std::move(hook)) {
  if (watched) watch(watched);
}

void EventHook::watch(QObject* object) { object->installEventFilter(this); }

bool EventHook::eventFilter(QObject* watched, QEvent* event) { return hook_(watched, event); }

EventHook::Hook whenShown(std::function<void()> onShow, Shows shows) {
  return [onShow = std::move(onShow), shows](QObject*, QEvent* event) {
    if (event->type() == QEvent::Show && (shows == Shows::all || !event->spontaneous())) onShow();
    return false;
  };
}

EventHook::Hook whenEnteredOrLeft(std::function<void()> onEnter, std::function<void()> onLeave) {
  return [onEnter = std::move(onEnter), onLeave = std::move(onLeave)](QObject*, QEvent* event) {
    if (event->type() == QEvent::Enter) onEnter();
    if (event->type() == QEvent::Leave) onLeave();
    return false;
  };
}

}  // namespace appkit
