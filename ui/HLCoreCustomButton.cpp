/*
 * Tracks a primary-button press that began inside. The release clears that state and redraws, and
 * it sends the action only when it also lands inside.
 */
#include "HLCoreCustomButton.h"

#include <QMouseEvent>

void HLCoreCustomButton::mousePressEvent(QMouseEvent* event) {
  if (!primaryButton(event)) return;
  if (inside(event->position())) setMouseDown(true);
}

void HLCoreCustomButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!primaryButton(event) || !mouseDown()) return;
  setMouseDown(false);
  setNeedsDisplay();
  if (inside(event->position())) sendAction();
}
