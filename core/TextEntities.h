// The entities the maker's translation service writes into its translations.
#pragma once

#include <string>

namespace text_entities {

// The text with "&quot;", "&lt;", "&amp;" and "&gt;" replaced by the characters they stand for,
// in one pass: what a replacement gives is never read again, so "&amp;gt;" becomes "&gt;".
std::string decode(const std::string& text);

}  // namespace text_entities
