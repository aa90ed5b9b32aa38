// Desktop entries and the key files they are written in (the freedesktop.org Desktop Entry
// format): the one reader for every place that lists, names or starts applications, so that what
// a list shows is what a spoken name or a stored action reaches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ns {

// One group of a key file: "[Name]" and the "Key=Value" lines under it, in file order, values as
// written (blanks around "=" and at the ends dropped, escapes kept).
struct KeyFileGroup {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// The groups of a key file's text, in file order; comment lines ("#"), blank lines and lines
// outside any group or without "=" are passed over.
std::vector<KeyFileGroup> parseKeyFile(std::string_view text);
// Key files (desktop entries, mimeapps.list, mimeinfo.cache) larger than this are not read.
inline constexpr std::size_t kMaxKeyFileSize = 4u << 20;
// The key file at `path` (a regular file of at most kMaxKeyFileSize bytes, links followed);
// nothing when it cannot be read.
std::optional<std::vector<KeyFileGroup>> readKeyFile(const std::string& path);
// A string value with its escapes undone: "\s" a blank, "\n", "\t", "\r", "\\"; any other
// backslash stays as it is (for the Exec line's own quoting to read).
std::string unescapeKeyFileValue(std::string_view value);

// The locale whose names a desktop entry gives: $LC_ALL, else $LC_MESSAGES, else $LANG (the first
// that is set and not empty); "" when none is.
std::string messageLocale();

// The keys of a desktop entry's [Desktop Entry] group that this program uses, escapes undone.
struct DesktopEntry {
  std::string type;           // Type: "Application", "Link", "Directory"
  std::string name;           // Name
  std::string localizedName;  // the Name for the locale (see readDesktopEntry); Name without one
  std::string exec;           // Exec (its quoting and field codes are the launcher's to read)
  std::string icon;           // Icon: a file's absolute path or a name in the icon theme
  bool noDisplay = false;     // NoDisplay=true: not to be offered in lists of applications
  bool hidden = false;        // Hidden=true: deleted, as if the file were not there

  // An application that can be started: Type=Application and not Hidden.
  bool isApplication() const { return type == "Application" && !hidden; }
  // An application to list and to name: one that can be started and is not NoDisplay.
  bool isListedApplication() const { return isApplication() && !noDisplay; }
};

// The desktop entry of a key file's text: the keys of its [Desktop Entry] group (keys of other
// groups, such as actions, never count; of a key written twice, the later); nothing without that
// group. The localized name is the
// first of Name[lang_COUNTRY@MODIFIER], Name[lang_COUNTRY], Name[lang@MODIFIER], Name[lang] that
// the entry has for `locale` ("lang_COUNTRY.ENCODING@MODIFIER", the encoding ignored; "C" and
// "POSIX" have none), else Name.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale);
// The same for the file at `path` (read as readKeyFile reads), in the locale of messageLocale()
// unless one is given.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::string_view locale);

}  // namespace ns
