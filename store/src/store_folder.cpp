// The store's default folder, in the application's data folder, and the one move of a store that
// earlier versions kept in the caches folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "sqlite_internal.h"

namespace tvk_sqlite {

namespace {

constexpr const char* kFolderName = "TVKSqlite";

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The application's data folder: as the recording's, named by the application's identifier.
std::string applicationDataFolder() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::applicationSupport);
  const std::string base =
      withoutTrailingSlashes(folders.empty() ? ns::homeDirectory() + "/.local/share" : folders.front());
  std::string name = ns::Bundle::mainBundle().bundleIdentifier();
  if (name.empty()) name = "Norvo";
  return base + "/" + name;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The names in `folder`, without "." and "..".
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A regular file is at `path`, or a symbolic link to one.
bool leadsToFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both paths lead to one file or folder.
bool sameObject(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Where a symbolic link leads, for the log.
std::string target(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = resolved;
  ::free(resolved);
  return out;
}

// Copies the regular file at `from` (a link to one is followed) to the new file `to` (0600) and
// flushes it; 0, or the errno value.
int copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = errno;
        break;
      }
      done += put;
    }
    if (error) break;
  }
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  return error;
}

bool sameContents(const std::string& a, const std::string& b) {
  auto first = ns::readRegularFile(a, std::size_t(1) << 40, ns::Links::follow);
  auto second = ns::readRegularFile(b, std::size_t(1) << 40, ns::Links::follow);
  return first && second && *first == *second;
}

enum class Rows { none, some, unknown };

// Whether the database at `path` holds a row in any of its tables; unknown when it cannot be read.
Rows rowsIn(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return Rows::unknown;
  }
  std::vector<std::string> tables;
  Rows rows = Rows::unknown;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_'",
                         -1, &st, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (rc == SQLITE_DONE) rows = Rows::none;
  }
  sqlite3_finalize(st);
  for (std::size_t i = 0; rows == Rows::none && i < tables.size(); ++i) {
    st = nullptr;
    const std::string sql = "SELECT EXISTS (SELECT 1 FROM " + quoteIdentifier(tables[i]) + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW)
      rows = Rows::unknown;
    else if (sqlite3_column_int(st, 0)) rows = Rows::some;
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  return rows;
}

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

bool isStoreName(const std::string& name) {
  return name.size() > 7 && name.compare(name.size() - 7, 7, ".sqlite") == 0;
}

// Puts a copy of the store `from` (with its journals) in place of the store `to`, whose own journals
// go: copied beside it under temporary names and flushed first, then renamed over it.
bool replaceWithCopy(const std::string& from, const std::string& to) {
  std::vector<std::string> suffixes;
  for (const std::string suffix : {"", "-journal", "-wal", "-shm"})
    if (suffix.empty() || leadsToFile(from + suffix)) suffixes.push_back(suffix);
  int error = 0;
  for (const std::string& suffix : suffixes) {
    ::unlink((to + ".taking" + suffix).c_str());
    if (!error) error = copyFile(from + suffix, to + ".taking" + suffix);
  }
  if (!error) {
    for (const char* companion : kCompanions) ::unlink((to + companion).c_str());
    for (const std::string& suffix : suffixes)  // the store first: a journal never meets another file
      if (!error && ::rename((to + ".taking" + suffix).c_str(), (to + suffix).c_str()) != 0) error = errno;
  }
  for (const std::string& suffix : suffixes) ::unlink((to + ".taking" + suffix).c_str());
  return !error;
}

// Something (a dangling link included) is at `path`.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// `name` is the journal of a store file named in `names`.
bool isCompanionOfStoreIn(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string suffix : kCompanions) {
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string store = name.substr(0, name.size() - suffix.size());
    if (isStoreName(store) && std::find(names.begin(), names.end(), store) != names.end()) return true;
  }
  return false;
}

void removeFolder(const std::string& folder) {
  for (const std::string& name : namesIn(folder)) ::unlink((folder + "/" + name).c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

std::string dataStoreFolder() { return applicationDataFolder() + "/" + kFolderName; }

std::string cachesStoreFolder() {
  auto caches = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::caches);
  const std::string base = withoutTrailingSlashes(caches.empty() ? ns::homeDirectory() + "/.cache" : caches.front());
  return base + "/" + kFolderName;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool leadsToFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tvk_sqlite

using namespace tvk_sqlite;

namespace {

// Copies every file of `source` (what a link in it points to) into a new folder `to`: under a
// temporary name (what an interrupted copy left there is started anew), flushed, and renamed into
// place whole. A link that leads nowhere holds nothing to copy and is left out; any file that
// cannot be copied fails the whole copy, and nothing is put in place. 0, or the errno value.
int copyFolder(const std::string& source, const std::string& to) {
  const std::string staging = to + ".moving";
  removeFolder(staging);
  int error = ::mkdir(staging.c_str(), 0700) == 0 ? 0 : errno;
  for (const std::string& name : namesIn(source)) {
    if (error) break;
    const std::string old = source + "/" + name;
    if (leadsToFile(old)) {
      error = copyFile(old, staging + "/" + name);
      if (!error && isLink(old))
        TVK_ModelSqlite::log(old + " is a link: " + target(old) + ", where it leads, is copied");
    } else if (leadsToFolder(old)) {
      continue;  // no store file
    } else if (isLink(old)) {
      TVK_ModelSqlite::log(old + " is a link that leads to no file; nothing of it is copied");
    } else {
      error = EINVAL;  // a device, a pipe or a socket where a store file belongs
    }
  }
  if (!error && !syncPath(staging)) error = errno;
  if (!error && ::rename(staging.c_str(), to.c_str()) != 0) error = errno;
  if (error) removeFolder(staging);
  return error;
}

}  // namespace

bool TVK_ModelSqlite::moveStoreFromCachesFolder() {
  auto guard = TVK_StoreAccess::lock();
  const std::string from = cachesStoreFolder(), to = dataStoreFolder();
  // The old folder may be a link (to a folder elsewhere, another disk): what it leads to is copied,
  // and only the link goes; the folder it leads to is left as it is.
  const bool linked = isLink(from);
  if (!leadsToFolder(from)) {
    if (linked) log(from + " is a link that leads to no folder; there is no store to move");
    return true;
  }
  const std::string source = linked ? target(from) : from;
  if (leadsToFolder(to) && sameObject(source, to)) {
    if (linked && ::unlink(from.c_str()) == 0) log("the link " + from + " to the store's own folder was removed");
    return true;
  }
  // A connection open on the old folder's file is closed before the file moves.
  TVK_StoreAccess::closeConnection();
  if (!ns::FileManager::defaultManager().createDirectoryAtPath(parentOf(to), true, 0700)) {
    log("the store in " + from + " cannot be moved to " + to + ": its folder cannot be made; it is used where it is");
    return false;
  }
  if (!leadsToFolder(to)) {
    // The same file system, and nothing in the folder is a link (a relative one would lead
    // elsewhere afterwards): one rename moves the folder with every file and journal at once.
    bool holdsLinks = false;
    for (const std::string& name : namesIn(source)) holdsLinks = holdsLinks || isLink(source + "/" + name);
    int error = linked || holdsLinks ? EXDEV : 0;
    if (!error && ::rename(from.c_str(), to.c_str()) == 0) {
      syncPath(parentOf(to));
      syncPath(parentOf(from));
      log("the store was moved from " + from + " to " + to);
      return true;
    }
    if (!error) error = errno;
    // Another file system, or links to follow: copied.
    if (error == EXDEV) error = copyFolder(source, to);
    if (error) {
      log("the store in " + from + " cannot be moved to " + to + " (" + std::strerror(error) +
          "); it is used where it is");
      return false;
    }
    syncPath(parentOf(to));
    log("the store was copied from " + source + " to " + to);
  }
  // The data folder holds the store. A file the old folder holds and it lacks is copied in (a store
  // file with its journals). A store of its own there that holds nothing, where the old one holds
  // rows, is one that was started before the old one could be moved: the old one takes its place.
  const std::vector<std::string> oldNames = namesIn(source);
  for (const std::string& name : oldNames) {
    const std::string old = source + "/" + name, now = to + "/" + name;
    if (!leadsToFile(old)) continue;
    const bool missing = !pathExists(now);
    if (!isStoreName(name)) {
      // A journal goes with its store file, never alone.
      if (missing && !isCompanionOfStoreIn(name, oldNames) && copyFile(old, now) == 0) {
        syncPath(to);
        log(now + " was missing: " + old + " was copied in");
      }
      continue;
    }
    if (missing) {
      if (replaceWithCopy(old, now)) {
        syncPath(to);
        log(now + " was missing: the old store " + old + " was copied in");
      }
      continue;
    }
    if (!leadsToFile(now) || sameContents(old, now)) continue;
    if (rowsIn(now) != Rows::none || rowsIn(old) != Rows::some) continue;
    if (replaceWithCopy(old, now)) {
      syncPath(to);
      log(now + " held nothing while " + old + " holds rows: the old store was put in its place");
    }
  }
  // What the data folder holds alike is removed from the old folder: a link, not what it leads to.
  // A file it holds otherwise (a store of its own with rows) stays where it is, and the log says so.
  bool left = false;
  for (const std::string& name : namesIn(source)) {
    const std::string old = source + "/" + name, now = to + "/" + name;
    if (!leadsToFile(old)) continue;
    if (!sameContents(old, now)) {
      log(old + " is not moved: " + to +
          (isStoreName(name) || isCompanionOfStoreIn(name, oldNames) ? " holds a store of its own"
                                                                     : " holds another file of that name"));
      left = true;
    } else if (isLink(old)) {
      const std::string led = target(old);
      ::unlink(old.c_str());
      log("the link " + old + " was removed; " + led + ", where it led, is left as it is");
    } else if (!linked && !sameObject(old, now)) {
      ::unlink(old.c_str());
    }
  }
  if (!linked) {
    if (::rmdir(from.c_str()) == 0) syncPath(parentOf(from));
  } else if (!left && ::unlink(from.c_str()) == 0) {
    syncPath(parentOf(from));
    log("the link " + from + " was removed; " + source + ", where it led, is left as it is");
  }
  return true;
}
