// The form in which spoken texts and the names of actions and applications are compared.
#pragma once

#include <optional>
#include <string>

namespace spoken_names {

// The text's letters, marks and numbers (Unicode general categories L, M and N), taken by whole
// code points, joined and lower-cased; nothing for a missing or empty text.
std::optional<std::string> normalised(const std::optional<std::string>& text);

}  // namespace spoken_names
