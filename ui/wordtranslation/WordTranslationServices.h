// The translation services the word-translation views ask, as the views see them: the request
// they send and the answer they show. The application binds them to its service clients and
// hands them to the trigger window, which hands them on to the window it opens; the views know
// no client of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace wordtranslation {

// What the maker's text translation answered.
struct MakerAnswer {
  // The request failed, or the reply was no translation reply.
  bool failed = true;
  // The service's code: 8000 when the text was translated.
  long long code = 0;
  // The reply's translated text, as received (none when the reply had none).
  std::optional<std::string> translatedText;
};

// Asks the maker's text translation for `text`, from one language id of the settings to another;
// `done` runs once, on the main queue.
using MakerTranslator = std::function<void(const std::string& text, long long sourceTid, long long targetTid,
                                           std::function<void(const MakerAnswer&)> done)>;

// Asks the outside vendor's text translation for `text`, from one language code to another;
// `done` runs once, on the main queue, with the translation, or none when there is none (the
// request failed, the service refused it, or the reply held no translation).
using VendorTranslator = std::function<void(const std::string& text, const std::string& from, const std::string& to,
                                            std::function<void(const std::optional<std::string>& translation)> done)>;

struct Translators {
  MakerTranslator maker;
  VendorTranslator vendor;
};

}  // namespace wordtranslation
