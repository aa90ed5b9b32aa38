// Text to ASCII through ICU's transliteration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netclient {

// `text` (UTF-8) through the transform "Any-Latin; Latin-ASCII; [:^ASCII:] Remove": other scripts
// spelled in Latin letters, accents taken off, whatever is left outside ASCII removed. nullopt
// when ICU cannot make the transform.
std::optional<std::string> VTTransformToASCII(std::string_view text);

}  // namespace netclient
