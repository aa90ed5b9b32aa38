// The language of the application's own texts: chooses the language bundle
// ("<code>.lproj" in the main bundle), stores the choice under "LocalLanguageKey" and hands the
// bundle to every part that shows text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/bundle.h"

class HLChangeLanguage {
 public:
  // The codes offered to the user, in the order of the language popover.
  static constexpr const char* kLanguageCodes[] = {"zh-Hans", "zh-HK", "en", "ja", "id-ID"};
  // A first start begins in this language.
  static constexpr const char* kStartLanguage = "id-ID";
  // The bundle used for a code that has no language folder.
  static constexpr const char* kFallbackLanguage = "en";

  // The current language bundle; nullptr before the first load.
  static std::shared_ptr<ns::Bundle> bundle();
  // Loads the bundle of the stored language, which stays as the user chose it; stores and loads
  // "id-ID" when none is stored (a first start) or the stored one is none of the languages.
  static void initUserLanguage();
  // The stored "LocalLanguageKey", or nothing.
  static std::optional<std::string> userLanguage();
  // Switches to `code` unless it is the stored one already. A code without a language folder is
  // stored all the same, and the English bundle is used for it.
  static void setUserLanguage(const std::string& code);

  // The text of `key` in the current bundle's table "InfoPlist"; the key itself when the table
  // lacks it.
  static std::string localizedString(const std::string& key);

  // Forgets the current bundle (tests).
  static void reset();

 private:
  static void loadBundle(const std::string& code);
};
