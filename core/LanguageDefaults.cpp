/*
 * Chooses four default language choices (dictation, translation target, and the original and
 * target of word translation), each a display text with a value, from the interface language and
 * an IP-location flag, and writes them to user defaults. A Table pairs a matching mode with
 * ordered rows and a fallback set. languagesFor returns the first row whose name test and location
 * test both pass, else the fallback. store writes one set under eight keys.
 */
#include "LanguageDefaults.h"

#include "SettingsKeys.h"
#include "foundation/user_defaults.h"

namespace language_defaults {

namespace {

using enum IpLocation;

// Shared by the "vi" row and the fallback of the change table.
constexpr Languages kVietnameseToEnglishUS{
    {"Vietnamese", "64"}, {"English(US)", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}};

// Substring tests, in this order: "zh-Hans", "zh-Hant", "zh-HK", "vi", "id", "ja".
constexpr Row kChangeRows[] = {
    {"zh-Hans",
     "zh-Hant",
     on,
     {{"普通话(中国)", "zh_cn"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语(美国)", "3"}}},
    {"zh-Hans", "zh-Hant", off, {{"普通话(中国)", "0"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语(US)", "3"}}},
    {"zh-HK", nullptr, on, {{"普通話(中國)", "zh_cn"}, {"英語(美國)", "3"}, {"繁體(中國)", "2"}, {"英語(美國)", "3"}}},
    {"zh-HK", nullptr, off, {{"繁體(中國)", "2"}, {"英語(美國)", "3"}, {"繁體(中國)", "2"}, {"英語(美國)", "3"}}},
    {"vi", nullptr, either, kVietnameseToEnglishUS},
    {"id", nullptr, either, {{"Vietnamese", "64"}, {"English", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}}},
    {"ja", nullptr, either, {{"日本語", "18"}, {"英語(アメリカ)", "3"}, {"日本語", "18"}, {"英語(アメリカ)", "3"}}},
};

// Exact names, in this order: "zh-Hans" or "zh-Hant", "zh-HK", "vi", "id", "ja", any other.
constexpr Row kPairRows[] = {
    {"zh-Hans", "zh-Hant", on, {{"普通话(中国)", "zh_cn"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语", "3"}}},
    {"zh-Hans", "zh-Hant", off, {{"普通话(中国)", "0"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语", "3"}}},
    {"zh-HK", nullptr, on, {{"普通話(中國)", "zh_cn"}, {"英語", "3"}, {"中文簡體(中國)", "0"}, {"英語", "3"}}},
    {"zh-HK", nullptr, off, {{"普通話(中國)", "0"}, {"英語", "3"}, {"中文簡體(中國)", "0"}, {"英語", "3"}}},
    {"vi",
     nullptr,
     on,
     {{"Tiếng Việt (Việt Nam)", "64"}, {"英语", "3"}, {"Tiếng Việt (Việt Nam)", "64"}, {"English(US)", "3"}}},
    {"vi",
     nullptr,
     off,
     {{"Tiếng Việt (Việt Nam)", "64"}, {"English", "3"}, {"Tiếng Việt (Việt Nam)", "64"}, {"English(US)", "3"}}},
    {"id", nullptr, either, {{"Vietnamese", "64"}, {"English", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}}},
    {"ja", nullptr, either, {{"日本語", "18"}, {"英語(アメリカ)", "3"}, {"日本語", "18"}, {"英語(アメリカ)", "3"}}},
    {nullptr, nullptr, on, {{"English(US)", "en_us"}, {"Japanese", "18"}, {"English(US)", "3"}, {"Japanese", "18"}}},
};

// Whether a row applies to the language. With contains, "zh-Hans-CN" matches "zh-Hans"; with
// exact, only equal strings match.
bool names(const Row& row, Match match, const std::string& language) {
  auto one = [&](const char* name) {
    if (!name) return false;
    return match == Match::exact ? language == name : language.find(name) != std::string::npos;
  };
  // A row with both names null matches every language, so it acts as a catch-all at its place in
  // the table.
  return (!row.language && !row.alsoLanguage) || one(row.language) || one(row.alsoLanguage);
}

}  // namespace

const Languages kFirstUse{{"Vietnamese", "64"}, {"English", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}};

// Substring matching makes row order decide; a language containing none of the names gets
// kVietnameseToEnglishUS.
const Table kInterfaceLanguageChange{Match::contains, kChangeRows, kVietnameseToEnglishUS};

// An unmatched language gets the nameless row when ipLocation is true and this fallback set when
// it is false.
const Table kInterfaceLanguagePairs{
    Match::exact, kPairRows, {{"English(US)", "3"}, {"Japanese", "18"}, {"English(US)", "3"}, {"Japanese", "18"}}};

const Languages& languagesFor(const Table& table, const std::string& interfaceLanguage, bool ipLocation) {
  for (const Row& row : table.rows) {
    if (!names(row, table.match, interfaceLanguage)) continue;
    // An either row applies whatever the flag; otherwise the row's flag must equal ipLocation.
    // "zh-Hans" with ipLocation false skips the first row and takes the second.
    if (row.ipLocation == either || (row.ipLocation == on) == ipLocation) return row.languages;
  }
  return table.otherwise;
}

// First entry whose name equals value exactly; nullptr when none does.
const NamedCode* namedCode(const std::string& value) {
  for (const NamedCode& named : kNamedCodes) {
    if (value == named.name) return &named;
  }
  return nullptr;
}

void store(const Languages& languages, bool synchronizeEachPair) {
  auto& d = ns::UserDefaults::standardUserDefaults();
  // Each choice with its text key and its value key.
  const std::pair<const Choice&, std::pair<const char*, const char*>> pairs[] = {
      {languages.dictation, {settings::kDictationString, settings::kDictationValue}},
      {languages.translationTarget, {settings::kTranslationTargetString, settings::kTranslationTargetValue}},
      {languages.wordOriginal, {settings::kWordOriginalTranslationString, settings::kWordOriginalTranslationValue}},
      {languages.wordTarget, {settings::kWordTargetTranslationString, settings::kWordTargetTranslationValue}},
  };
  for (const auto& [choice, keys] : pairs) {
    d.setString(choice.text, keys.first);
    d.setString(choice.value, keys.second);
    // With synchronizeEachPair, defaults are synchronized after each of the four pairs; without
    // it, nothing here synchronizes.
    if (synchronizeEachPair) d.synchronize();
  }
}

}  // namespace language_defaults
