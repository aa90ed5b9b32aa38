/*
 * Keeps each control's look as named dynamic properties on the widget and turns them into a Qt
 * style sheet, so each getter reads back what its setter stored. Each button setter changes one or
 * two properties and then rebuilds the button's whole sheet from all five, so the final look does
 * not depend on the order of the setter calls. Panels and fields get their sheet once, built from
 * their arguments.
 */
#include "HLActionPageStyle.h"

#include <mutex>

#include "HLCustomButton.h"
#include "HLKeyboardFocus.h"
#include "HLVerticallyCenteredTextFieldCell.h"
#include "appkit/nib.h"

void registerActionPageViewClasses() {
  static std::once_flag once;
  // call_once lets every page controller's constructor call this, while registration runs only on
  // the first call, even across threads.
  std::call_once(once, [] {
    HLCustomButton::registerViewClass();
    appkit::registerViewClass<HLVerticallyCenteredTextFieldCell>("HLVerticallyCenteredTextFieldCell");
  });
}

namespace action_page_style {

namespace {

const char* const kTitleColor = "hlTitleColor";
const char* const kBackgroundColor = "hlBackgroundColor";
const char* const kBorderWidth = "hlBorderWidth";
const char* const kBorderColor = "hlBorderColor";
const char* const kCornerRadius = "hlCornerRadius";

// An invalid colour, such as a property never set, becomes "transparent". Otherwise the channels
// are 0–255 integers: opaque white gives "rgba(255, 255, 255, 255)".
QString css(const QColor& c) {
  if (!c.isValid()) return "transparent";
  return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// An unset property gives an invalid QVariant and so an invalid QColor. Callers read that as "not
// set".
QColor colorProperty(const QWidget* w, const char* name) {
  const QVariant v = w->property(name);
  return v.isValid() ? v.value<QColor>() : QColor();
}

void restyle(QPushButton* button) {
  const QColor title = colorProperty(button, kTitleColor);
  const QColor background = colorProperty(button, kBackgroundColor);
  const QColor border = colorProperty(button, kBorderColor);
  // toInt() on an unset property gives 0, so an unset border means a 0px border and an unset
  // radius means square corners.
  const int width = button->property(kBorderWidth).toInt();
  const int radius = button->property(kCornerRadius).toInt();
  // The two-string arg() fills %1 and %2 in one call, and the later args fill %3–%5 in order.
  // Example: only setBorder(b, 1, white) gives "color: white; background-color: transparent;
  // border: 1px solid rgba(255, 255, 255, 255); border-radius: 0px".
  button->setStyleSheet(QString("QPushButton { color: %1; background-color: %2; border: %3px solid %4; "
                                "border-radius: %5px; padding: 0px 4px; }")
                            .arg(title.isValid() ? css(title) : QString("white"), css(background))
                            .arg(width)
                            .arg(css(border))
                            .arg(radius));
  keyboard_focus::makeFocusable(button);
}

}  // namespace

void setText(QLabel* label, const std::string& text) {
  // PlainText stops Qt from rendering text that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
}

// WA_StyledBackground is needed before a plain QWidget paints a sheet background. The "#name"
// selector limits the rule to this view, not its children, so the view needs an object name.
void setPanel(QWidget* view, int cornerRadius) {
  view->setAttribute(Qt::WA_StyledBackground);
  view->setProperty(kCornerRadius, cornerRadius);
  // Stored so that cornerRadius() can read the value back. setPanel's own sheet is built from its
  // arguments, not from these properties.
  view->setProperty(kBackgroundColor, panelColor());
  view->setStyleSheet(QString("#%1 { background-color: %2; border-radius: %3px; }")
                          .arg(view->objectName(), css(panelColor()))
                          .arg(cornerRadius));
}

void setField(QLineEdit* field, int cornerRadius, int borderWidth) {
  field->setProperty(kCornerRadius, cornerRadius);
  field->setProperty(kBorderWidth, borderWidth);
  field->setAttribute(Qt::WA_MacShowFocusRect, false);  // no focus ring
  // The focus border uses name(), which drops any alpha of the ring colour. Disabled text is white
  // at alpha 150.
  field->setStyleSheet(QString("QLineEdit { background: transparent; color: white; border: %1px solid white; "
                               "border-radius: %2px; padding: 0px 6px; }"
                               "QLineEdit:disabled { color: rgba(255, 255, 255, 150); }"
                               "QLineEdit:focus { border-color: %3; }")
                           .arg(borderWidth)
                           .arg(cornerRadius)
                           .arg(keyboard_focus::ringColor().name()));
}

void setTitleColor(QPushButton* button, const QColor& color) {
  button->setProperty(kTitleColor, color);
  restyle(button);
}
QColor titleColor(const QPushButton* button) { return colorProperty(button, kTitleColor); }

void setBackgroundColor(QPushButton* button, const QColor& color) {
  button->setProperty(kBackgroundColor, color);
  restyle(button);
}
QColor backgroundColor(const QPushButton* button) { return colorProperty(button, kBackgroundColor); }

void setBorder(QPushButton* button, int width, const QColor& color) {
  button->setProperty(kBorderWidth, width);
  button->setProperty(kBorderColor, color);
  restyle(button);
}
// 0 when no border was ever set.
int borderWidth(const QPushButton* button) { return button->property(kBorderWidth).toInt(); }

void setCornerRadius(QWidget* view, int radius) {
  view->setProperty(kCornerRadius, radius);
  // Only buttons are rebuilt. For a panel or field the new radius is only stored, and its sheet
  // keeps the radius from setPanel or setField.
  if (auto* button = qobject_cast<QPushButton*>(view)) restyle(button);
}
int cornerRadius(const QWidget* view) { return view->property(kCornerRadius).toInt(); }

}  // namespace action_page_style
