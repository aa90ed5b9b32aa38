// The pointer as the user moves it on offscreen Qt: entering and leaving a widget, and a click: the
// pointer enters, the left button goes down and up, the pointer leaves; the clicked control's
// action follows on the main queue, which is run.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

#include "dispatch/main_queue.h"

inline void enter(QWidget* w) {
  const QPointF at(3, 3);
  QEnterEvent in(at, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &in);
}

inline void leave(QWidget* w) {
  QEvent out(QEvent::Leave);
  QApplication::sendEvent(w, &out);
}

inline void userClick(QWidget* w) {
  const QPointF at(3, 3);
  enter(w);
  QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
  leave(w);
  dispatch::drainMainQueue();
}
