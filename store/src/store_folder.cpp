// The store's default folder, in the application's data folder, and the one move of a store that
// earlier versions kept in the caches folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies the regular file `from` to the new file `to` (0600) and flushes it; 0, or the errno value.
int copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno;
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
  auto first = ns::readRegularFile(a, std::size_t(1) << 40, ns::Links::refuse);
  auto second = ns::readRegularFile(b, std::size_t(1) << 40, ns::Links::refuse);
  return first && second && *first == *second;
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

}  // namespace tvk_sqlite

using namespace tvk_sqlite;

bool TVK_ModelSqlite::moveStoreFromCachesFolder() {
  auto guard = TVK_StoreAccess::lock();
  const std::string from = cachesStoreFolder(), to = dataStoreFolder();
  if (!isFolder(from)) return true;  // nothing to move (a link there is not followed)
  // A connection open on the old folder's file is closed before the file moves.
  TVK_StoreAccess::closeConnection();
  if (!ns::FileManager::defaultManager().createDirectoryAtPath(parentOf(to), true, 0700)) {
    log("the store in " + from + " cannot be moved to " + to + ": its folder cannot be made; it is used where it is");
    return false;
  }
  if (!isFolder(to)) {
    // The same file system: one rename moves the folder with every file and journal at once.
    if (::rename(from.c_str(), to.c_str()) == 0) {
      syncPath(parentOf(to));
      syncPath(parentOf(from));
      log("the store was moved from " + from + " to " + to);
      return true;
    }
    if (errno != EXDEV) {
      log("the store in " + from + " cannot be moved to " + to + " (" + std::strerror(errno) +
          "); it is used where it is");
      return false;
    }
    // Another file system: copied under a temporary name (what an interrupted copy left there is
    // started anew), flushed, and renamed into place whole.
    const std::string staging = to + ".moving";
    removeFolder(staging);
    int error = ::mkdir(staging.c_str(), 0700) == 0 ? 0 : errno;
    for (const std::string& name : namesIn(from)) {
      if (error) break;
      if (isRegularFile(from + "/" + name)) error = copyFile(from + "/" + name, staging + "/" + name);
    }
    if (!error && !syncPath(staging)) error = errno;
    if (!error && ::rename(staging.c_str(), to.c_str()) != 0) error = errno;
    if (error) {
      removeFolder(staging);
      log("the store in " + from + " cannot be copied to " + to + " (" + std::strerror(error) +
          "); it is used where it is");
      return false;
    }
    syncPath(parentOf(to));
    log("the store was copied from " + from + " to " + to);
  }
  // The data folder holds the store: what it holds alike is removed from the old folder. A file it
  // holds otherwise (a store of its own was made there) stays where it is, and the log says so.
  for (const std::string& name : namesIn(from)) {
    const std::string old = from + "/" + name;
    if (isRegularFile(old) && sameContents(old, to + "/" + name)) {
      ::unlink(old.c_str());
    } else {
      log(old + " is not moved: " + to + " holds a store of its own");
    }
  }
  if (::rmdir(from.c_str()) == 0) syncPath(parentOf(from));
  return true;
}
