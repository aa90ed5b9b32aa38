/*
 * Runs UTF-8 text through an ICU transliterator chain that turns it into plain ASCII, returning
 * nullopt when the transliterator cannot be built.
 */
#include "text_transform.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace netclient {

std::optional<std::string> VTTransformToASCII(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // A fresh transliterator is built on every call.
  std::unique_ptr<icu::Transliterator> transform(
      icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transform) return std::nullopt;
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  transform->transliterate(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace netclient
