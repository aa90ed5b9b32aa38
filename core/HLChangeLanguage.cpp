/*
 * Keeps the current language bundle in a mutex-guarded global and ties it to the stored language
 * setting. initUserLanguage and setUserLanguage store a code and then call loadBundle, which looks
 * the bundle up and swaps it in. bundle() and localizedString read the global under the same mutex
 * and hold their own shared_ptr, so a bundle stays alive while in use even if a load replaces it.
 */
#include "HLChangeLanguage.h"

#include "SettingsValues.h"

#include <mutex>

#include "SettingsKeys.h"
#include "foundation/log.h"
#include "foundation/setting_values.h"
#include "foundation/user_defaults.h"

namespace {
// Guards only gBundle; loadBundle's lookup on disk runs outside it.
std::mutex gMutex;
std::shared_ptr<ns::Bundle> gBundle;
}  // namespace

std::shared_ptr<ns::Bundle> HLChangeLanguage::bundle() {
  std::lock_guard lock(gMutex);
  return gBundle;
}

void HLChangeLanguage::reset() {
  std::lock_guard lock(gMutex);
  gBundle.reset();
}

void HLChangeLanguage::loadBundle(const std::string& code) {
  auto& main = ns::Bundle::mainBundle();
  std::shared_ptr<ns::Bundle> found;
  // Only the application's own languages: the code becomes a folder name.
  if (isInterfaceLanguage(code)) {
    if (auto path = main.pathForResource(code, "lproj")) found = ns::Bundle::bundleWithPath(*path);
  }
  // Reached when the code is no interface language or its folder is missing; if the fallback
  // folder is missing too, gBundle becomes nullptr and localizedString returns keys.
  if (!found) {
    ns::systemLog("no language folder for \"" + code + "\"; texts come from \"" + kFallbackLanguage + "\"");
    if (auto path = main.pathForResource(kFallbackLanguage, "lproj")) found = ns::Bundle::bundleWithPath(*path);
  }
  // Locked only for the swap, so the folder lookup never blocks readers.
  std::lock_guard lock(gMutex);
  gBundle = std::move(found);
}

void HLChangeLanguage::initUserLanguage() {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  // The language the user chose stays from one start to the next; a first start (nothing stored)
  // begins in the start language, and so does a stored value that is none of the languages.
  const ns::Id stored = defaults.objectForKey(settings::kLocalLanguage);
  // A stored value that is not a string casts to null and is treated as invalid.
  const auto text = ns::cast<ns::String>(stored);
  if (text && isInterfaceLanguage(text->utf8())) {
    loadBundle(text->utf8());
    return;
  }
  // A stored number, for instance, is reported by its description before "id-ID" replaces it.
  if (stored) {
    ns::setting::reportReplaced(settings::kLocalLanguage, text ? text->utf8() : stored->description(),
                                "an interface language", std::string("\"") + kStartLanguage + "\"");
  }
  // Stored before loading, so the next start finds a valid value.
  defaults.setString(kStartLanguage, settings::kLocalLanguage);
  defaults.synchronize();
  loadBundle(kStartLanguage);
}

std::optional<std::string> HLChangeLanguage::userLanguage() {
  auto value = ns::UserDefaults::standardUserDefaults().stringForKey(settings::kLocalLanguage);
  if (!value) return std::nullopt;
  return value->utf8();
}

void HLChangeLanguage::setUserLanguage(const std::string& code) {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  // The same code already stored returns early: no write, no synchronize and no reload.
  if (auto stored = defaults.stringForKey(settings::kLocalLanguage); stored && stored->utf8() == code) return;
  defaults.setString(code, settings::kLocalLanguage);
  defaults.synchronize();
  loadBundle(code);
}

std::string HLChangeLanguage::localizedString(const std::string& key) {
  auto b = bundle();
  // Before any load, or when no bundle was found, the key itself is the text.
  if (!b) return key;
  return b->localizedStringForKey(key, "", settings::kStringTable);
}
