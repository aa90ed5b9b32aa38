// Bundles: a folder of resources with an information dictionary (Info.plist) and string tables.
//
// A bundle's resources lie directly in its folder. Localized resources lie in "<lang>.lproj"
// sub-folders, and such a folder can itself be opened as a bundle (the application's language
// bundles). The main bundle is the "Resources" folder beside the executable unless the program
// names another one.
//
// String tables ("<table>.strings") use the platform's text format:
//   /* comment */  // comment
//   "key" = "value";
// with the escapes \" \\ \n \t \r and \Uxxxx; UTF-8 or UTF-16 with a byte-order mark. A table
// may also be a property-list dictionary.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/values.h"

namespace ns {

class Bundle {
 public:
  static Bundle& mainBundle();
  // Points the main bundle at another resource folder (tests, or a program installed elsewhere).
  static void setMainBundlePath(const std::string& path);

  // The bundle of a folder; nullptr when the folder does not exist.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

  explicit Bundle(std::string path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }

  // "<resourcePath>/<name>.<type>" (or in `subdirectory`) when that file exists.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                             std::string_view subdirectory = {}) const;

  // The text of `key` in the string table `table` ("Localizable" when empty). A key the table
  // lacks gives `value` when that is not empty, else the key itself.
  std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                    std::string_view table = {}) const;

  // Info.plist as a dictionary (empty when missing).
  Ref<Dictionary> infoDictionary() const;
  Id objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier, or "" when there is none.
  std::string bundleIdentifier() const;

 private:
  const std::map<std::string, std::string, std::less<>>& table(std::string_view name) const;

  std::string path_;
  mutable std::mutex mutex_;
  mutable Ref<Dictionary> info_;
  mutable std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
};

// Parses the text of a string table. On a syntax error parsing stops: the entries before it are
// kept and `errorLine` (when given) receives the 1-based line of the error; 0 means no error.
std::map<std::string, std::string, std::less<>> parseStringsTable(std::string_view bytes, int* errorLine = nullptr);

}  // namespace ns
