// The targets an action may open, checked before the action is stored. The voice assistant opens
// them later when their name is spoken, so a target is data with one fixed meaning: a web address
// (http or https only), an application by its desktop-entry id (launched with an argument
// vector, never through a shell), or a file by its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace action_targets {

// The applications folder from the user defaults (registration domain included,
// settings::kApplicationsFolder): an existing folder, else (logged when the setting names another)
// the default, /usr/share/applications.
std::string applicationsFolder();

// A web address as it is stored: the text without surrounding blanks, "http://" put in front of
// a text that begins with "www."; nothing unless the result is an http or https URL with a host
// and no blank or control character. The stored address is opened as it stands: the assistant
// adds a scheme only to an address without "http" anywhere ("www.httpbin.org" would get none).
std::optional<std::string> webAddress(std::string_view text);

// An application offered as a target: what the lists show of an ns::DesktopEntry, with the
// entry's id and file.
struct ApplicationEntry {
  std::string id;    // "org.example.Editor.desktop"; "sub-tool.desktop" for "sub/tool.desktop"
  std::string name;  // the entry's Name in the message locale (ns::readDesktopEntry), or the id
  std::string path;  // the entry's file
  std::string icon;  // the entry's Icon, or empty
};

// The application entries of a folder and its sub-folders, sorted by name then id: files ending
// in ".desktop" that ns::readDesktopEntry reads as listed applications (Type=Application, neither
// NoDisplay=true nor Hidden=true).
std::vector<ApplicationEntry> applicationEntries(const std::string& folder);
// The application entries of the folder itself, not of its sub-folders, in the order the folder
// lists them: the applications the voice assistant knows by name (of two with the same name, the
// later one counts) and the adapted-applications page shows. Hidden files are skipped, and the
// entries are chosen as above.
std::vector<ApplicationEntry> applicationEntriesInListingOrder(const std::string& folder);
// True for a well-formed desktop-entry id: letters, digits, '.', '-', '_', ending in ".desktop".
bool isDesktopEntryId(std::string_view id);
// The application entry with `id` in the folder, or nothing.
std::optional<ApplicationEntry> applicationEntry(const std::string& folder, std::string_view id);

// The existing file or folder a file target names: an absolute path, or a "file://" URL text
// (with or without percent escapes). Nothing otherwise.
std::optional<std::string> filePath(std::string_view text);
// The target text shown and stored for a chosen file: "file://" and the path, unescaped.
std::string fileTargetText(const std::string& path);

}  // namespace action_targets
