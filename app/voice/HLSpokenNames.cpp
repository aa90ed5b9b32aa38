#include "HLSpokenNames.h"

#include <QChar>
#include <QString>

namespace spoken_names {

std::optional<std::string> normalised(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // Code points, not UTF-16 units: a character outside the basic plane is kept or dropped whole
  // by its own category (an emoji is dropped; a letter of another script is kept).
  std::u32string kept;
  for (const char32_t c : QString::fromStdString(*text).toStdU32String()) {
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) kept.push_back(c);
  }
  return QString::fromStdU32String(kept).toLower().toStdString();
}

}  // namespace spoken_names
