/*
 * Decodes the four entities in one left-to-right pass, copying every other byte as it stands.
 */
#include "TextEntities.h"

#include <array>
#include <string_view>
#include <utility>

namespace text_entities {

std::string decode(const std::string& text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEntities = {
      {{"&quot;", "\""}, {"&lt;", "<"}, {"&amp;", "&"}, {"&gt;", ">"}}};
  std::string out;
  out.reserve(text.size());
  const std::string_view rest(text);
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        // substr clips at the end, so an entity cut short, as "&am" at the end, fails the compare
        // and the '&' is copied.
        if (rest.substr(i, entity.size()) == entity) {
          out += character;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace text_entities
