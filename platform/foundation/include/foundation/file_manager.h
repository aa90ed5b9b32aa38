// File manager and the user's standard folders.
//
// The standard folders follow the XDG base-directory and user-dirs conventions: Documents is
// $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/Documents; Caches is $XDG_CACHE_HOME or ~/.cache; the configuration folder (where user
// defaults live) is $XDG_CONFIG_HOME or ~/.config. Folders are reported, not created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "foundation/values.h"

namespace ns {

enum class SearchPathDirectory { documents, caches, applicationSupport };

// The user-domain paths for a standard folder, as NSSearchPathForDirectoriesInDomains gives them
// (tilde expanded). Linux has one folder of each kind, so the list has exactly one entry.
std::vector<std::string> searchPathForDirectoriesInDomains(SearchPathDirectory directory);

// $HOME, else the password database's home folder.
std::string homeDirectory();
// $XDG_CONFIG_HOME (when absolute) or ~/.config.
std::string userConfigDirectory();
// $TMPDIR or /tmp.
std::string temporaryDirectory();

// Error domain of file operations; the code is the errno value.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// The error of a file operation on `path` that failed with the errno value `code`.
Ref<Error> posixError(int code, const std::string& path);

// Whether a read follows a symbolic link that the path ends in.
enum class Links { follow, refuse };

// The bytes of the regular file at `path`, at most `maxSize` of them. Whatever else the path names
// (a folder, a device, a FIFO) is refused without reading or waiting: the file is opened without
// blocking; what the path names is looked at before it is opened (a device is never opened) and
// again on the open descriptor; with Links::refuse a symbolic link is refused too.
// A file that grows beyond `maxSize` while it is read is refused all the same. Nothing on failure,
// with the errno value in `*errorCode`: EISDIR for a folder, EINVAL for anything else that is no
// regular file, EFBIG beyond the cap, ELOOP for a refused link, or the error of the open or read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, Links links,
                                           int* errorCode = nullptr);
// Whether readRegularFile would take the file at `path` now, found by opening it the same way
// without reading it; false with the errno value in `*errorCode` otherwise.
bool isReadableRegularFile(const std::string& path, std::size_t maxSize, Links links, int* errorCode = nullptr);
// Why readRegularFile refused a file, for a log line: "it is a folder", "it is a device, a pipe or a
// socket", "it is larger", "it is a symbolic link", or the error's own text.
std::string refusalReason(int errorCode);

class FileManager {
 public:
  static FileManager& defaultManager();

  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // Creates the folder (and its missing parents when `intermediate`); true when it exists after.
  bool createDirectoryAtPath(const std::string& path, bool intermediate, mode_t mode = 0700,
                             Ref<Error>* error = nullptr) const;
  // Removes a file, or a folder with everything inside it. Symbolic links are removed, never
  // followed.
  bool removeItemAtPath(const std::string& path, Ref<Error>* error = nullptr) const;
  // Names of the entries of a folder (not recursive, without "." and ".."), sorted.
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path, Ref<Error>* error = nullptr) const;

  // The bytes of a regular file of at most kMaxContentsSize bytes (links followed, see
  // readRegularFile); nullptr (and the error) when the file cannot be read.
  static constexpr std::size_t kMaxContentsSize = 256u << 20;
  Ref<Data> contentsAtPath(const std::string& path, Ref<Error>* error = nullptr) const;
  // Writes `bytes` to a temporary file in the same folder created with `mode`, flushes it and
  // renames it over `path`, so readers see either the old or the new file, never a mix.
  bool writeAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                       Ref<Error>* error = nullptr) const;
};

// Keeps a file that cannot be read for the user under a new name in its folder,
// "<name>.corrupt-<YYYYMMDD-HHMMSS>" (with "-<n>" added when that is taken; nothing there is ever
// replaced), so that a new file can take its place. The new name, or nothing when the file could
// not be moved.
std::optional<std::string> moveAsideAsCorrupt(const std::string& path);

// Path helpers with the platform's string semantics.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string lastPathComponent(std::string_view path);
// The text after the last "." of the last path component ("" when there is none).
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);

}  // namespace ns
