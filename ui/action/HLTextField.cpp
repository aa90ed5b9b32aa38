#include "HLTextField.h"

#include <QLineEdit>
#include <QPalette>

void msSetPlaceholder(QLineEdit* field, const QString& placeholder, std::optional<QColor> color) {
  // The platform's light grey: white 2/3.
  const QColor c = color.value_or(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
  QPalette palette = field->palette();
  palette.setColor(QPalette::PlaceholderText, c);
  field->setPalette(palette);
  field->setPlaceholderText(placeholder);  // placeholders are plain text
}
