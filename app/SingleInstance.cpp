#include "SingleInstance.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/log.h"

namespace {

constexpr const char kReopen[] = "reopen\n";
// The longest request read from a connection; the one request there is fits well within it.
constexpr std::size_t kMaxRequest = 64;

bool makeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether the other end of a connected socket runs as this user.
bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::geteuid();
}

// Makes `folder` (mode 0700) when it is missing and checks that it is this user's alone: a real
// folder (not a link), owned by this user. Open to others as well, it is closed to them first. On
// refusal, `why` says what is wrong.
bool privateFolder(const std::string& folder, std::string& why) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = S_ISLNK(st.st_mode) ? "is a link" : "is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = "belongs to user " + std::to_string(st.st_uid);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    // The folder checked above, and no other: opened without following a link.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    const bool closed = same && ::fchmod(fd, 0700) == 0;
    if (fd >= 0) ::close(fd);
    if (!closed) {
      why = "is open to other users";
      return false;
    }
  }
  return true;
}

enum class Answer { none, thisUser, otherUser };

// Connects to the socket at `path`; when a copy of this user listens there, sends it the reopen
// line. Another user's socket is told nothing.
Answer askToReopen(const std::string& path) {
  sockaddr_un address;
  if (!makeAddress(path, address)) return Answer::none;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::none;
  // A copy too busy to take the connection or the line within a second counts as none.
  timeval second{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  Answer answer = Answer::none;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    if (!peerIsThisUser(fd)) {
      ns::systemLog("single copy: the socket " + path + " is another user's; it is not taken for a running copy");
      answer = Answer::otherUser;
    } else if (::send(fd, kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kReopen - 1)) {
      answer = Answer::thisUser;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

struct SingleInstance::Connection {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string received;
};

SingleInstance::SingleInstance(std::string name) {
  const std::string uid = std::to_string(::getuid());
  const std::string file = name + "-" + uid + ".socket";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    path_ = std::string(runtime) + "/" + file;
    return;
  }
  // No runtime folder: a folder of this user's own, in the temporary folder, else among the caches.
  const auto caches = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::caches);
  const std::string cachesFolder = caches.empty() ? std::string() : caches.front();
  for (const std::string& parent : {ns::temporaryDirectory(), cachesFolder}) {
    if (parent.empty()) continue;
    if (parent == cachesFolder) ns::FileManager::defaultManager().createDirectoryAtPath(parent, true, 0700);
    const std::string folder = parent + "/" + name + "-" + uid;
    std::string why;
    if (privateFolder(folder, why)) {
      path_ = folder + "/" + file;
      return;
    }
    ns::systemLog("single copy: the folder " + folder + " " + why + "; it is not used");
  }
  ns::systemLog("single copy: no private folder for the socket; this copy runs without one");
}

SingleInstance::~SingleInstance() {
  for (auto& [fd, connection] : connections_) {
    connection->notifier.reset();
    ::close(fd);
  }
  connections_.clear();
  if (listener_ >= 0) {
    listenerNotifier_.reset();
    ::close(listener_);
    ::unlink(path_.c_str());
  }
}

bool SingleInstance::askRunningCopyToReopen() { return askToReopen(path_) == Answer::thisUser; }

SingleInstance::Listening SingleInstance::listen(std::function<void()> reopen) {
  reopen_ = std::move(reopen);
  sockaddr_un address;
  if (listener_ >= 0) return Listening::started;
  if (!makeAddress(path_, address)) return Listening::unavailable;
  // Launches that race hold the socket's folder in turn, so the one that comes second finds the
  // first one listening.
  const int folder = ::open(ns::stringByDeletingLastPathComponent(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  struct FolderLock {
    int fd;
    ~FolderLock() {
      if (fd >= 0) ::close(fd);  // closing lets the lock go
    }
  } folderLock{folder};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Listening::unavailable;
  // Only this user may connect: the socket file is made with the owner's rights alone.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  auto bindTo = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bindTo();
  if (!bound && errno == EADDRINUSE) {
    // Asked once more: a copy of this user that started since keeps its socket. A socket nobody
    // answers on (left by a copy that died) or another user's is replaced.
    if (askToReopen(path_) == Answer::thisUser) {
      ::close(fd);
      return Listening::otherCopyAnswered;
    }
    ::unlink(path_.c_str());
    bound = bindTo();
  }
  if (!bound || ::listen(fd, 8) != 0) {
    ns::systemLog("single copy: cannot listen on " + path_ + ": " + std::strerror(errno));
    ::close(fd);
    return Listening::unavailable;
  }
  listener_ = fd;
  listenerNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(listenerNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
  return Listening::started;
}

void SingleInstance::acceptPending() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (or an error that the next connection will see again)
    }
    if (!peerIsThisUser(fd)) {
      ns::systemLog("single copy: a connection of another user was refused");
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    connections_[fd] = std::move(connection);
  }
}

void SingleInstance::readFrom(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  std::string& received = it->second->received;
  char buffer[kMaxRequest];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, kMaxRequest - received.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest of the line comes later
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = received.find('\n');
    if (n > 0 && end == std::string::npos && received.size() < kMaxRequest) continue;
    // A whole line, the end of the stream, too much or an error: the one request there is, when
    // it is that, runs; anything else is ignored. Either way the connection ends here.
    const bool asked = end != std::string::npos && received.compare(0, end + 1, kReopen) == 0;
    drop(fd);
    if (asked && reopen_) reopen_();
    return;
  }
}

void SingleInstance::drop(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  auto connection = std::move(it->second);
  connections_.erase(it);
  connection->notifier->setEnabled(false);
  // Deleted once the notifier's own signal has returned.
  connection->notifier.release()->deleteLater();
  ::close(fd);
}
