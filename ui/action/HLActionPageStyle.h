// The looks the action page gives its controls (rounded translucent panels, bordered fields,
// coloured buttons), kept on each widget as properties so that they can be read back, and the
// platform's named colours the page uses.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

// Registers the widget classes that the page's interface files name. Idempotent.
void registerActionPageViewClasses();

namespace action_page_style {

// The platform's named colours.
inline QColor blueColor() { return QColor::fromRgbF(0, 0, 1); }
inline QColor lightGrayColor() { return QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3); }
inline QColor orangeColor() { return QColor::fromRgbF(1, 0.5f, 0); }
inline QColor whiteColor() { return QColor::fromRgbF(1, 1, 1); }
inline QColor clearColor() { return QColor::fromRgbF(0, 0, 0, 0); }
// White at alpha 0.14: the translucent panels.
inline QColor panelColor() { return QColor::fromRgbF(1, 1, 1, 0.14f); }

// A label's text, always plain.
void setText(QLabel* label, const std::string& text);
// A rounded panel in the panel colour.
void setPanel(QWidget* view, int cornerRadius);
// A text field with a rounded white border.
void setField(QLineEdit* field, int cornerRadius, int borderWidth);

// Button looks. Each setter changes one part of the look and re-applies the whole look.
void setTitleColor(QPushButton* button, const QColor& color);
QColor titleColor(const QPushButton* button);
void setBackgroundColor(QPushButton* button, const QColor& color);  // clear: none
QColor backgroundColor(const QPushButton* button);
void setBorder(QPushButton* button, int width, const QColor& color);
int borderWidth(const QPushButton* button);
void setCornerRadius(QWidget* view, int radius);
int cornerRadius(const QWidget* view);

}  // namespace action_page_style
