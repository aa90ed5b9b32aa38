/*
 * Handles primary-button clicks on a translation button. A press inside marks the button down and
 * sends its action at once, and the matching release only clears that state and redraws.
 */
#include "HLWorldTranslationButton.h"

#include <QMouseEvent>

#include "foundation/log.h"

void HLWorldTranslationButton::logHover(bool entered, bool cursorSet) {
  ns::systemLog(entered ? "enter button" : "exited button");
  if (cursorSet) ns::systemLog(entered ? "enter button set" : "exited button set");
}

void HLWorldTranslationButton::mousePressEvent(QMouseEvent* event) {
  if (!primaryButton(event)) return;
  ns::systemLog("button mouseDwon");
  if (!inside(event->position())) return;
  setMouseDown(true);
  sendAction();
}

void HLWorldTranslationButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!primaryButton(event)) return;
  ns::systemLog("button mouseUp");
  // A release after a press that fell outside, or after no press at all, changes nothing.
  if (!mouseDown()) return;
  setMouseDown(false);
  setNeedsDisplay();
}
