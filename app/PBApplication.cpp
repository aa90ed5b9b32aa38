#include "PBApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Sends `slot` along the responder chain from the focused widget: the first widget that has the
// slot gets it. False when none has.
bool sendAction(const char* slot) {
  QByteArray signature = QByteArray(slot) + "()";
  for (QObject* o = QApplication::focusWidget(); o; o = o->parent()) {
    if (o->metaObject()->indexOfMethod(signature.constData()) >= 0) {
      return QMetaObject::invokeMethod(o, slot, Qt::DirectConnection);
    }
  }
  return false;
}

}  // namespace

bool PBApplication::sendEvent(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !receiver->isWidgetType()) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  const Qt::KeyboardModifiers flags = key->modifiers() & ~Qt::KeypadModifier;
  const char* slot = nullptr;
  if (flags == Qt::ControlModifier) {
    switch (key->key()) {
      case Qt::Key_X: slot = "cut"; break;
      case Qt::Key_C: slot = "copy"; break;
      case Qt::Key_V: slot = "paste"; break;
      case Qt::Key_Z: slot = "undo"; break;
      case Qt::Key_A: slot = "selectAll"; break;
      default: break;
    }
  } else if (flags == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z) {
    slot = "redo";
  }
  if (!slot) return false;
  if (sendAction(slot)) return true;
  // The application answers undo and redo itself.
  const std::string name(slot);
  if (name == "undo") {
    undo();
    return true;
  }
  if (name == "redo") {
    redo();
    return true;
  }
  return false;
}
