/*
 * Offers POSIX helpers for reading and probing regular files, finding the user's folders, managing
 * files through FileManager, and handling path strings. readRegularFile and isReadableRegularFile
 * both go through openRegularFile, which checks the named object with lstat and then the opened
 * descriptor with fstat; contentsAtPath and the user-dirs.dirs lookup read through
 * readRegularFile. Folder lookups take an absolute environment variable first and otherwise fall
 * back under the home directory. FileManager methods report failures as POSIX errors, built by
 * posixError, through an optional Ref<Error> out-parameter. The path helpers work on strings alone
 * and never touch the filesystem.
 */
#include "foundation/file_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ns {

// The description is the strerror text for `code`, a colon, then the path, so one message names
// both the failure and the file; the bare path is also kept under "NSFilePath".
Ref<Error> posixError(int code, const std::string& path) {
  auto info = MutableDictionary::create();
  info->setObject(str(std::string(std::strerror(code)) + ": " + path), kLocalizedDescriptionKey);
  info->setObject(str(path), "NSFilePath");
  return Error::create(kPOSIXErrorDomain, code, info);
}

namespace {

// The regular file at `path` opened for reading, as readRegularFile takes it. What the path names
// is looked at first, and only a regular file is opened: a device or a FIFO named by a setting is
// never opened (an open alone may rewind a tape or wake a FIFO's writer). A link that may be
// followed is resolved first, so that the open itself never follows one; it is made without
// blocking, and the open descriptor must be the file looked at (same device and inode, regular):
// a path changed in between is refused. -1 with the errno value in `*errorCode` otherwise; `*size`
// (when given) gets the file's size.
int openRegularFile(const std::string& path, std::size_t maxSize, Links links, std::uint64_t* size, int* errorCode) {
  // Closes a descriptor only when one was opened, so every exit after the open leaves no
  // descriptor behind and still reports the errno.
  auto fail = [&](int code, int fd) {
    if (fd >= 0) ::close(fd);
    if (errorCode) *errorCode = code;
    return -1;
  };
  std::string target = path;
  if (links == Links::follow) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return fail(errno, -1);
    target = resolved;
    std::free(resolved);
  }
  struct stat named {};
  if (::lstat(target.c_str(), &named) != 0) return fail(errno, -1);
  if (S_ISLNK(named.st_mode)) return fail(ELOOP, -1);
  if (S_ISDIR(named.st_mode)) return fail(EISDIR, -1);
  if (!S_ISREG(named.st_mode)) return fail(EINVAL, -1);
  // Checking the size before opening refuses an oversized file without opening it; the check after
  // fstat repeats it because the file may have changed in between.
  if (named.st_size < 0 || static_cast<std::uint64_t>(named.st_size) > maxSize) return fail(EFBIG, -1);
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return fail(errno, -1);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno, fd);
  // A different device or inode means the path now names another object than the one checked, and
  // the caller gets EAGAIN.
  if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) return fail(EAGAIN, fd);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, fd);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, fd);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxSize) return fail(EFBIG, fd);
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, Links links, int* errorCode) {
  auto fail = [&](int code) -> std::optional<std::string> {
    if (errorCode) *errorCode = code;
    return std::nullopt;
  };
  std::uint64_t size = 0;
  // On failure openRegularFile has already stored the errno in `errorCode`, so nothing more is set
  // here.
  const int fd = openRegularFile(path, maxSize, links, &size, errorCode);
  if (fd < 0) return std::nullopt;
  // The destructor closes the descriptor on every return below, including the failures inside the
  // read loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string bytes;
  // The reserved size is only a hint taken from fstat; the loop reads until end of file, so a file
  // that grew or shrank since then is still read as it is now.
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    // The limit also holds for bytes actually read: with maxSize 100, 80 bytes held and 40 more
    // read, 120 exceeds 100 and the result is EFBIG.
    if (bytes.size() + static_cast<std::size_t>(got) > maxSize) return fail(EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Opens and closes without reading, so the answer holds only at the moment of the call.
bool isReadableRegularFile(const std::string& path, std::size_t maxSize, Links links, int* errorCode) {
  const int fd = openRegularFile(path, maxSize, links, nullptr, errorCode);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string refusalReason(int errorCode) {
  switch (errorCode) {
    case EISDIR: return "it is a folder";
    // Any object that is neither a link, a folder nor a regular file gets EINVAL from
    // openRegularFile.
    case EINVAL: return "it is a device, a pipe or a socket";
    case EFBIG: return "it is larger";
    case ELOOP: return "it is a symbolic link";
    default: return std::strerror(errorCode);
  }
}

namespace {

// Only an absolute value counts; an unset, empty or relative variable gives an empty string so
// that callers fall back.
std::string envPath(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return {};
}

void setError(Ref<Error>* out, int code, const std::string& path) {
  if (out) *out = posixError(code, path);
}

// The XDG_DOCUMENTS_DIR entry of user-dirs.dirs: "$HOME/relative" or an absolute path.
std::string documentsFromUserDirs(const std::string& home) {
  // The file is read with a 64 KiB limit and links followed; an unreadable file simply means no
  // answer.
  const auto text = readRegularFile(stringByAppendingPathComponent(userConfigDirectory(), "user-dirs.dirs"), 64 * 1024,
                                    Links::follow);
  if (!text) return {};
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    // Only the first matching line is used: if its value is not quoted, the search ends empty and
    // later lines are not examined.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {  // the format allows \" and \\ escapes
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    // For example, "$HOME/Docs" with home "/home/u" gives "/home/u/Docs"; any other relative value
    // gives an empty string.
    if (out.rfind("$HOME/", 0) == 0) return stringByAppendingPathComponent(home, out.substr(6));
    if (out == "$HOME") return home;
    if (!out.empty() && out[0] == '/') return out;
    return {};
  }
  return {};
}

}  // namespace

std::string homeDirectory() {
  if (auto h = envPath("HOME"); !h.empty()) return h;
  // Reached only when HOME is unset or not absolute; "/" is the last resort when the password
  // entry is missing too.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string userConfigDirectory() {
  if (auto c = envPath("XDG_CONFIG_HOME"); !c.empty()) return c;
  return stringByAppendingPathComponent(homeDirectory(), ".config");
}

std::string temporaryDirectory() {
  if (auto t = envPath("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

// Each known case yields exactly one path, with the environment variable winning over the default;
// a value outside the enum gives an empty vector.
std::vector<std::string> searchPathForDirectoriesInDomains(SearchPathDirectory directory) {
  const std::string home = homeDirectory();
  switch (directory) {
    case SearchPathDirectory::documents: {
      if (auto d = envPath("XDG_DOCUMENTS_DIR"); !d.empty()) return {d};
      if (auto d = documentsFromUserDirs(home); !d.empty()) return {d};
      return {stringByAppendingPathComponent(home, "Documents")};
    }
    case SearchPathDirectory::caches: {
      if (auto c = envPath("XDG_CACHE_HOME"); !c.empty()) return {c};
      return {stringByAppendingPathComponent(home, ".cache")};
    }
    case SearchPathDirectory::applicationSupport: {
      if (auto d = envPath("XDG_DATA_HOME"); !d.empty()) return {d};
      return {stringByAppendingPathComponent(home, ".local/share")};
    }
  }
  return {};
}

// ---- FileManager -----------------------------------------------------------------------------

FileManager& FileManager::defaultManager() {
  // A function-local static, built on the first call; C++ makes that first construction happen
  // once even across threads.
  static FileManager manager;
  return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  struct stat st {};
  // stat follows links, so a link to a folder reports a folder and a dangling link reports false.
  if (::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool intermediate, mode_t mode,
                                        Ref<Error>* error) const {
  if (path.empty()) {
    setError(error, ENOENT, path);
    return false;
  }
  bool isDir = false;
  // An existing folder, or a link to one, counts as success; any other existing object gives
  // EEXIST.
  if (fileExistsAtPath(path, &isDir)) {
    if (isDir) return true;
    setError(error, EEXIST, path);
    return false;
  }
  if (intermediate) {
    std::string parent = stringByDeletingLastPathComponent(path);
    // Parents are created first: "a/b/c" makes "a", then "a/b", then "a/b/c". Recursion stops at
    // an empty parent or one equal to the path, such as "/".
    if (!parent.empty() && parent != path && !createDirectoryAtPath(parent, true, mode, error)) return false;
  }
  // EEXIST is tolerated so that a folder created by someone else between the check and mkdir still
  // counts as success.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    setError(error, errno, path);
    return false;
  }
  return true;
}

bool FileManager::removeItemAtPath(const std::string& path, Ref<Error>* error) const {
  struct stat st {};
  // lstat does not follow links, so a link to a folder is unlinked itself and its target is left
  // untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, errno, path);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    Ref<Error> inner;
    // A listing failure goes into a local error; it then surfaces through rmdir, which fails on a
    // folder that is not empty.
    for (const auto& name : contentsOfDirectoryAtPath(path, &inner)) {
      // The first child that cannot be removed stops the walk, and the children removed before it
      // stay removed.
      if (!removeItemAtPath(stringByAppendingPathComponent(path, name), error)) return false;
    }
    if (::rmdir(path.c_str()) != 0) {
      setError(error, errno, path);
      return false;
    }
    return true;
  }
  if (::unlink(path.c_str()) != 0) {
    setError(error, errno, path);
    return false;
  }
  return true;
}

std::vector<std::string> FileManager::contentsOfDirectoryAtPath(const std::string& path, Ref<Error>* error) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    setError(error, errno, path);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no particular order, so the names are sorted bytewise to make the result the
  // same from one call to the next.
  std::sort(names.begin(), names.end());
  return names;
}

Ref<Data> FileManager::contentsAtPath(const std::string& path, Ref<Error>* error) const {
  int code = 0;
  auto bytes = readRegularFile(path, kMaxContentsSize, Links::follow, &code);
  if (!bytes) {
    setError(error, code, path);
    return nullptr;
  }
  return Data::fromString(*bytes);
}

bool FileManager::writeAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                                  Ref<Error>* error) const {
  std::string folder = stringByDeletingLastPathComponent(path);
  // A path with no slash puts the temporary file in the current folder.
  if (folder.empty()) folder = ".";
  // "/d/cfg.json" gives "/d/.cfg.json.XXXXXX"; being in the same folder keeps the later rename on
  // one filesystem.
  std::string templ = stringByAppendingPathComponent(folder, "." + lastPathComponent(path) + ".XXXXXX");
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  // mkostemp replaces the Xs in `name` in place, so `name` holds the real temporary name used by
  // the unlink and rename calls below.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, errno, path);
    return false;
  }
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(name.data());
    setError(error, code, path);
    return false;
  };
  // Sets the requested mode, since mkostemp itself creates the file with owner-only permissions.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name never points at a file whose contents
  // are not yet on disk.
  if (::fsync(fd) != 0) return fail(errno);
  // Closed apart from `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(name.data());
    setError(error, code, path);
    return false;
  }
  // rename replaces any existing file at `path` in one step, so readers see either the old file or
  // the new one.
  if (::rename(name.data(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(name.data());
    setError(error, code, path);
    return false;
  }
  return true;
}

// ---- Paths -----------------------------------------------------------------------------------

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  std::string out(path);
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  if (out.empty()) return std::string(component);
  if (out.back() != '/') out.push_back('/');
  out.append(component);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // "/" stays "/", "name" stays "name", and "/x/y/" gives "y".
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  auto dot = last.rfind('.');
  // ".bashrc" (dot first) and "a." (dot last) have no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // "name" gives an empty string, "/x" gives "/", and "a/b/" gives "a".
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Renames the file to its own name with ".corrupt-" and the local time appended, adding "-1" up to
// "-1000" while names are taken, and returns the new name, or nullopt on another error or when
// every try is taken.
std::optional<std::string> moveAsideAsCorrupt(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  const std::string base = path + ".corrupt-" + stamp;
  std::string aside = base;
  for (int n = 1; n <= 1000; ++n) {
    // Never over a name that exists, even one that appears between two tries.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    // Any error other than an existing name, such as `path` itself being missing, ends the
    // attempts at once.
    if (errno != EEXIST) return std::nullopt;
    aside = base + "-" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace ns
