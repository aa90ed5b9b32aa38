/*
 * Reads INI-style key files and desktop entries. parseKeyFile splits text into named groups of
 * trimmed key/value pairs. parseDesktopEntry takes the "Desktop Entry" groups and fills a
 * DesktopEntry, picking the Name[...] that best matches a locale taken from the environment
 * through messageLocale.
 */
#include "foundation/desktop_entry.h"

#include <cstdlib>

#include "foundation/ascii.h"
#include "foundation/file_manager.h"

namespace ns {

namespace {

// The keys a locale's names are looked up under, most specific first.
std::vector<std::string> localeSuffixes(std::string_view locale) {
  // "sr_RS.UTF-8@latin" gives sr_RS@latin, sr_RS, sr@latin, sr; the encoding after '.' is ignored.
  std::string_view modifier;
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view lang = locale, country;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    lang = locale.substr(0, underscore);
    country = locale.substr(underscore + 1);
  }
  // Empty, C and POSIX locales have no localized keys, so only the plain Name is used.
  if (lang.empty() || lang == "C" || lang == "POSIX") return {};
  const std::string l(lang), c(country), m(modifier);
  std::vector<std::string> keys;
  if (!c.empty() && !m.empty()) keys.push_back(l + "_" + c + "@" + m);
  if (!c.empty()) keys.push_back(l + "_" + c);
  if (!m.empty()) keys.push_back(l + "@" + m);
  keys.push_back(l);
  return keys;
}

}  // namespace

// Lines are trimmed after a trailing CR is removed; blank and '#' lines are skipped. Pairs before
// the first group header and lines without '=' are dropped.
std::vector<KeyFileGroup> parseKeyFile(std::string_view text) {
  std::vector<KeyFileGroup> groups;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = ascii::trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header that does not end in ']' opens no group.
      if (line.back() == ']') groups.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    const auto eq = line.find('=');
    if (groups.empty() || eq == std::string_view::npos) continue;
    groups.back().entries.emplace_back(ascii::trimmed(line.substr(0, eq)), ascii::trimmed(line.substr(eq + 1)));
  }
  return groups;
}

std::optional<std::vector<KeyFileGroup>> readKeyFile(const std::string& path) {
  auto bytes = readRegularFile(path, kMaxKeyFileSize, Links::follow);
  if (!bytes) return std::nullopt;
  return parseKeyFile(*bytes);
}

std::string unescapeKeyFileValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char c = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

// First non-empty of LC_ALL, LC_MESSAGES and LANG, or empty when none is set.
std::string messageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// Returns null when there is no "Desktop Entry" group. Later keys override earlier ones, and
// NoDisplay and Hidden are true only for the exact raw text "true".
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale) {
  // A group written twice is one group, its keys in file order.
  std::vector<const std::pair<std::string, std::string>*> keys;
  bool found = false;
  const auto groups = parseKeyFile(text);
  for (const auto& group : groups) {
    if (group.name != "Desktop Entry") continue;
    found = true;
    // Pointers into groups stay valid because groups is not changed until the function returns.
    for (const auto& entry : group.entries) keys.push_back(&entry);
  }
  if (!found) return std::nullopt;
  const auto suffixes = localeSuffixes(locale);
  // Lower rank means a more specific suffix; ties go to the entry that comes later in the file.
  std::size_t nameRank = suffixes.size();  // the rank of the localized name taken; none yet
  DesktopEntry entry;
  for (const auto* pair : keys) {
    const auto& [key, raw] = *pair;
    if (key == "Type") entry.type = unescapeKeyFileValue(raw);
    else if (key == "Name") entry.name = unescapeKeyFileValue(raw);
    else if (key == "Exec") entry.exec = unescapeKeyFileValue(raw);
    else if (key == "Icon") entry.icon = unescapeKeyFileValue(raw);
    else if (key == "NoDisplay") entry.noDisplay = raw == "true";
    else if (key == "Hidden") entry.hidden = raw == "true";
    else if (key.size() > 6 && key.compare(0, 5, "Name[") == 0 && key.back() == ']') {
      const std::string_view suffix = std::string_view(key).substr(5, key.size() - 6);
      // For de_DE the suffixes are [de_DE, de]: Name[de] then Name[de_DE] ends with the de_DE
      // value, while the reverse order keeps de_DE, because the search stops above the current
      // rank.
      for (std::size_t rank = 0; rank < suffixes.size() && rank <= nameRank; ++rank) {
        if (suffixes[rank] != suffix) continue;
        entry.localizedName = unescapeKeyFileValue(raw);
        nameRank = rank;
      }
    }
  }
  // Falls back to Name when no localized name matched.
  if (nameRank == suffixes.size()) entry.localizedName = entry.name;
  return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
  return readDesktopEntry(path, messageLocale());
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::string_view locale) {
  auto bytes = readRegularFile(path, kMaxKeyFileSize, Links::follow);
  if (!bytes) return std::nullopt;
  return parseDesktopEntry(*bytes, locale);
}

}  // namespace ns
