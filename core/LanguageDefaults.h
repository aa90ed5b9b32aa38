// The language settings that go with an interface language, in one place, as data: the four
// language choices (dictation, voice-translation target, word-translation source and target),
// each stored as a display text and the code the services are sent.
#pragma once

#include <span>
#include <string>

namespace language_defaults {

// One language choice: the text the pages show and the code the services are sent.
struct Choice {
  const char* text;
  const char* value;
};

// The four language choices.
struct Languages {
  Choice dictation;
  Choice translationTarget;
  Choice wordOriginal;
  Choice wordTarget;
};

// How a row names its interface languages.
enum class Match { exact, contains };
// Whether a row holds with the IP-location setting on, off, or either way.
enum class IpLocation { either, on, off };

struct Row {
  const char* language;
  const char* alsoLanguage;  // a second language of the same row, or nullptr
  IpLocation ipLocation;
  Languages languages;
};

// Rows tested in order, the first that holds wins; `otherwise` when none does.
struct Table {
  Match match;
  std::span<const Row> rows;
  Languages otherwise;
};

// A dictation choice stored by its name rather than by a number, with the code the services are
// sent for it. The speech session takes the code of every one; a translation's source only of
// those marked (another name counts as 0 there, as any text that is no number).
struct NamedCode {
  const char* name;
  const char* code;
  bool translationSource;
};
inline constexpr NamedCode kNamedCodes[] = {{"en_us", "3", true}, {"cantonese", "1", false}};

// The entry of kNamedCodes for a stored dictation choice, or nullptr.
const NamedCode* namedCode(const std::string& value);

// Written at first use.
extern const Languages kFirstUse;
// Written when the user picks another interface language.
extern const Table kInterfaceLanguageChange;
// The pairs for each interface language, as the start-up's language update writes them.
extern const Table kInterfaceLanguagePairs;

// The languages of `table` for the interface language and the IP-location setting.
const Languages& languagesFor(const Table& table, const std::string& interfaceLanguage, bool ipLocation);

// Stores the four choices in the user settings; with `synchronizeEachPair`, the settings are
// written out after each choice.
void store(const Languages& languages, bool synchronizeEachPair);

}  // namespace language_defaults
