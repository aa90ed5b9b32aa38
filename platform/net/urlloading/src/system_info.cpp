/*
 * Collects host facts for URL loading: the user's preferred languages from the locale environment
 * variables, the kernel release from uname, and MIME types by file extension. The MIME table is
 * built once, on first use. It is read from a mime.types file, whose path an environment variable
 * can override, with a built-in list added after it, and is only read afterwards.
 */
#include "net/system_info.h"
#include "foundation/ascii.h"
#include "foundation/file_manager.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace net {

// Drops the codeset and modifier and turns underscores into hyphens, keeping the case. For
// example, "pt_BR.UTF-8@euro" becomes "pt-BR".
std::string languageTagFromLocaleName(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  auto cut = locale.find_first_of(".@");
  std::string_view base = locale.substr(0, cut);
  std::string tag;
  for (char c : base) tag += c == '_' ? '-' : c;
  return tag;
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    // Skips the C and POSIX locales, including forms like "C.UTF-8", and any tag already listed.
    // Each language therefore appears once, in first-seen order.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.") return;
    std::string tag = languageTagFromLocaleName(locale);
    if (tag.empty()) return;
    for (const auto& t : out)
      if (t == tag) return;
    out.push_back(tag);
  };
  // LANGUAGE counts only when a real locale is selected, as gettext reads it.
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcMessages = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  // Precedence is a non-empty LC_ALL, else a non-empty LC_MESSAGES, else LANG even when it is
  // empty.
  std::string selected = lcAll && *lcAll ? lcAll : lcMessages && *lcMessages ? lcMessages : lang ? lang : "";
  const char* language = std::getenv("LANGUAGE");
  if (language && *language && !selected.empty() && selected != "C" && selected != "POSIX") {
    std::string_view list(language);
    // Splits LANGUAGE on colons, so "de:fr_FR" adds "de" then "fr-FR". Empty items from "::" are
    // dropped by add.
    while (!list.empty()) {
      auto colon = list.find(':');
      add(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  // The selected locale comes last, after every LANGUAGE entry.
  add(selected);
  return out;
}

std::string operatingSystemVersionString() {
  struct utsname u {};
  // When uname fails, the result is the text "unknown".
  if (uname(&u) != 0) return "unknown";
  return u.release;
}

namespace {

const std::unordered_map<std::string, std::string>& mimeTable() {
  // A function-local static is initialized once even when several threads make the first call, so
  // the table is built only once.
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    const char* path = std::getenv("NORVO_MIME_TYPES");
    const auto text = ns::readRegularFile(path && *path ? path : "/etc/mime.types", 4 << 20, ns::Links::follow);
    // When no text could be read, value_or supplies an empty string and only the built-in entries
    // follow.
    std::istringstream in(text.value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      // Each line is a type followed by zero or more extensions. A line of blanks yields no type
      // and is skipped.
      if (!(words >> type)) continue;
      while (words >> ext) t.emplace(ns::ascii::lowered(ext), type);  // the first type naming an extension wins
    }
    // Built in, for systems without the file; the file's entries come first.
    static const std::pair<const char*, const char*> builtIn[] = {
        {"txt", "text/plain"},      {"html", "text/html"},
        {"htm", "text/html"},       {"css", "text/css"},
        {"js", "text/javascript"},  {"json", "application/json"},
        {"xml", "application/xml"}, {"plist", "application/x-plist"},
        {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"bmp", "image/bmp"},       {"tif", "image/tiff"},
        {"tiff", "image/tiff"},     {"ico", "image/vnd.microsoft.icon"},
        {"svg", "image/svg+xml"},   {"pdf", "application/pdf"},
        {"zip", "application/zip"}, {"gz", "application/gzip"},
        {"wav", "audio/wav"},       {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
        {"mp4", "video/mp4"},       {"mov", "video/quicktime"},
        {"pcm", "audio/L16"},       {"csv", "text/csv"},
    };
    // emplace keeps an existing key, so a file mapping for "js" wins over the built-in
    // text/javascript.
    for (const auto& [e, m] : builtIn) t.emplace(e, m);
    return t;
  }();
  return table;
}

}  // namespace

// Both the table keys and the query are lowered, so lookup ignores case. An empty or unknown
// extension gives nullopt.
std::optional<std::string> preferredMIMETypeForExtension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  const auto& t = mimeTable();
  auto it = t.find(ns::ascii::lowered(extension));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace net
