// The keyboard focus in the application's windows: one colour for the focus mark, drawn by the
// custom buttons in their own painting and by the style-sheet buttons as a border, so a user
// who moves with Tab sees where Space or Enter will act.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPushButton;

namespace keyboard_focus {

// The focus mark's colour: the blue of a chosen tab.
QColor ringColor();
// The focus mark's width, in pixels.
constexpr double kRingWidth = 2.0;

// Draws the focus mark just inside `bounds`, following the corner radius.
void drawRing(QPainter& painter, const QRectF& bounds, double cornerRadius);

// A push button drawn by its style sheet becomes a control of the keyboard: Tab reaches it (a
// click leaves the focus where it was), Space and Enter press it, and a border in the ring colour
// shows the focus. The rule is added to the button's style sheet: call again after replacing it.
void makeFocusable(QPushButton* button);

}  // namespace keyboard_focus
