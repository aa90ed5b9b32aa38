// The keyboard focus in the application's windows: one colour for the focus mark, drawn by the
// custom buttons in their own painting and by the style-sheet buttons as a border, so a user
// who moves with Tab sees where Space or Enter will act.
#pragma once

#include <QColor>
#include <QRectF>
#include <functional>

class QAbstractItemView;
class QPainter;
class QPushButton;
class QWidget;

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

// Space, Return and Enter: the keys that press the control with the focus.
bool isPressKey(int key);

// A button that paints itself becomes a control of the keyboard: Tab reaches it (a click leaves
// the focus where it was); a press of Space or Enter runs `click` once, and neither its
// auto-repeat nor its release does more; other keys reach the button as before. The button is
// repainted as it gains or loses the focus, so that its painting can mark the focus (drawRing
// while it has it). `click` may close the button's window and delete the button.
void clickWithKeys(QWidget* button, std::function<void()> click);

// `widget` takes the keyboard focus each time its window shows (a popover's first control).
void focusWhenShown(QWidget* widget);

// Escape in `window`, from whichever of its controls has the focus, runs `cancel`: what the
// window's Cancel (or closing) button does.
void cancelOnEscape(QWidget* window, std::function<void()> cancel);

// The list of a picker worked from the keyboard: the list takes the focus when its window shows,
// Up and Down (Home, End and the page keys) move its current row, a ring in the focus colour
// marks that row, and Space or Enter hand it to `choose`, which does what a click on the row does.
// The rows may be drawn by widgets of their own: the ring is drawn above them.
void makeChoosable(QAbstractItemView* list, std::function<void(int row)> choose);
// Makes `row` the current row of a list (the row of the chosen value, when its picker opens).
void setCurrentRow(QAbstractItemView* list, int row);

}  // namespace keyboard_focus
