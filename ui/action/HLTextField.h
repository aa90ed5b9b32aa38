// Text-field helpers.
#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QLineEdit;

// The field's placeholder in the given colour (light grey when none is given), with the field's
// current font.
void msSetPlaceholder(QLineEdit* field, const QString& placeholder, std::optional<QColor> color = std::nullopt);
