/*
 * Checks and normalizes action targets before they are stored. Web addresses pass text rules and
 * then a strict QUrl parse. Applications are found by scanning desktop-entry files under the
 * applications folder, and files are checked by whether their path exists. Both listings build
 * entries through readEntry and filter ids with isDesktopEntryId, and lookup by id reuses the
 * recursive listing.
 */
#include "ActionTargets.h"

#include <sys/stat.h>

#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "foundation/ascii.h"
#include "foundation/desktop_entry.h"

namespace fs = std::filesystem;

namespace action_targets {

namespace {

// Only the text side is lowered, and only for ASCII letters, so the prefix must be lower case;
// every caller here passes one.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  // Files and folders both count, since stat follows symlinks; a dangling link fails.
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<ApplicationEntry> readEntry(const fs::path& file, std::string id) {
  const auto read = ns::readDesktopEntry(file.string());
  if (!read || !read->isListedApplication()) return std::nullopt;
  ApplicationEntry entry;
  // With no localized name, the entry is listed under its id, so a listed name is never empty.
  entry.name = read->localizedName.empty() ? id : read->localizedName;
  entry.id = std::move(id);
  entry.path = file.string();
  entry.icon = read->icon;
  return entry;
}

}  // namespace

std::string applicationsFolder() { return settings::text(settings::kApplicationsFolder); }

std::optional<std::string> webAddress(std::string_view text) {
  std::string t(ns::ascii::trimmed(text, ns::ascii::kSpaces));
  if (t.empty()) return std::nullopt;
  for (unsigned char c : t) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (startsWithNoCase(t, "www.")) t = "http://" + t;
  if (!startsWithNoCase(t, "http://") && !startsWithNoCase(t, "https://")) return std::nullopt;
  const QUrl url(QString::fromStdString(t), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  // The trimmed text is returned rather than QUrl's rendering of it, so the stored address keeps
  // the user's spelling.
  return t;
}

bool isDesktopEntryId(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  // The id must be longer than the suffix, so ".desktop" alone fails.
  if (id.size() <= suffix.size() || id.substr(id.size() - suffix.size()) != suffix) return false;
  if (id.front() == '.' || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::vector<ApplicationEntry> applicationEntries(const std::string& folder) {
  std::vector<ApplicationEntry> entries;
  std::error_code ec;
  const fs::path root(folder);
  // An error opening or walking the folder ends the loop, keeping the entries found so far; a
  // missing folder gives an empty list.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::string id = file.lexically_relative(root).generic_string();
    // The flattened id is checked next, so a file such as "my app.desktop" (with a space) is never
    // listed.
    std::replace(id.begin(), id.end(), '/', '-');
    if (!isDesktopEntryId(id)) continue;
    if (auto entry = readEntry(file, std::move(id))) entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(), [](const ApplicationEntry& a, const ApplicationEntry& b) {
    // Equal names are ordered by id, so the order does not depend on the walk.
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return entries;
}

std::vector<ApplicationEntry> applicationEntriesInListingOrder(const std::string& folder) {
  std::vector<ApplicationEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::string id = file.filename().string();
    if (id.empty() || id.front() == '.' || file.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    if (!isDesktopEntryId(id)) continue;
    if (auto entry = readEntry(file, std::move(id))) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<ApplicationEntry> applicationEntry(const std::string& folder, std::string_view id) {
  if (!isDesktopEntryId(id)) return std::nullopt;
  // Each lookup reads the whole folder again, so a stored id resolves only while its file is still
  // listed.
  for (auto& entry : applicationEntries(folder)) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> filePath(std::string_view text) {
  std::string t(text);
  // An embedded NUL would cut the path that stat sees, so a text holding one is refused.
  if (t.find('\0') != std::string::npos) return std::nullopt;
  if (startsWithNoCase(t, "file://")) {
    t.erase(0, 7);
    if (startsWithNoCase(t, "localhost/")) t.erase(0, 9);
    if (t.empty() || t.front() != '/') return std::nullopt;
    // The raw path is tried before decoding, so a real name containing "%20" is kept as it is; the
    // decoded form is tried only when the raw one does not exist.
    if (exists(t)) return t;
    const std::string decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(t)).toStdString();
    if (decoded.find('\0') == std::string::npos && exists(decoded)) return decoded;
    return std::nullopt;
  }
  // A plain text must be absolute: "tmp/x" is refused even when it exists relative to the working
  // directory.
  if (t.empty() || t.front() != '/') return std::nullopt;
  if (exists(t)) return t;
  return std::nullopt;
}

// Nothing is escaped; filePath reads such a text back by trying the raw path first.
std::string fileTargetText(const std::string& path) { return "file://" + path; }

}  // namespace action_targets
