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

}  // namespace appkit
