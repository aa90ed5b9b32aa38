/*
 * Checks stored values against the application's own names and holds the rule table of the
 * deployment settings; text, flag and baseAddress each hand that one table to ns::setting with the
 * key asked for.
 */
#include "SettingsValues.h"

#include <algorithm>
#include <iterator>
#include <regex>

#include "HLChangeLanguage.h"
#include "SettingsKeys.h"

std::string backgroundImageName(const std::string& stored) {
  // regex_match must cover the whole text: "bgImage-12" is kept, while "bgImage-0", "bgImage-012"
  // or "bgImage-1000" fall back to "bgImage-1".
  static const std::regex name("bgImage-[1-9][0-9]{0,2}");
  return std::regex_match(stored, name) ? stored : std::string("bgImage-1");
}

// Compares against HLChangeLanguage::kLanguageCodes by exact text, so case matters.
bool isInterfaceLanguage(const std::string& code) {
  return std::find(std::begin(HLChangeLanguage::kLanguageCodes), std::end(HLChangeLanguage::kLanguageCodes), code) !=
         std::end(HLChangeLanguage::kLanguageCodes);
}

namespace settings {

namespace {

using ns::setting::Kind;

constexpr ns::setting::Rule kRules[] = {
    {.key = kProductUpdateBaseURL, .kind = Kind::address},
    {.key = kAllowHttpUpdateURL, .kind = Kind::flag, .fallback = "NO"},
    {.key = kProductSiteBaseURL, .kind = Kind::address},
    {.key = kWebSiteBaseURL, .kind = Kind::address},
    {.key = kPermissionHelpBaseURL, .kind = Kind::address},
    {.key = kApplicationsFolder, .kind = Kind::folder, .fallback = "/usr/share/applications"},
};

}  // namespace

std::span<const ns::setting::Rule> rules() { return kRules; }

std::string text(const char* key) { return ns::setting::text(kRules, key); }

bool flag(const char* key) { return ns::setting::flag(kRules, key); }

std::string baseAddress(const char* key) { return ns::setting::baseAddress(kRules, key); }

std::string versionEndpoint() {
  const std::string base = baseAddress(kProductUpdateBaseURL);
  // An unset base stays empty instead of becoming a bare path.
  return base.empty() ? base : base + "/api/admin/product/Product/get_product_update?fr_id=9";
}

}  // namespace settings
