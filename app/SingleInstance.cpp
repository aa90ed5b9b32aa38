#include "SingleInstance.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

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

}  // namespace

struct SingleInstance::Connection {
  std::unique_ptr<QSocketNotifier> notifier;
  std::string received;
};

SingleInstance::SingleInstance(std::string name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? runtime : "/tmp";
  path_ = folder + "/" + name + "-" + std::to_string(::getuid()) + ".socket";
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

bool SingleInstance::askRunningCopyToReopen() {
  sockaddr_un address;
  if (!makeAddress(path_, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A copy too busy to take the connection or the line within a second counts as none.
  timeval second{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  bool asked = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    asked = ::send(fd, kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kReopen - 1);
  }
  ::close(fd);
  return asked;
}

bool SingleInstance::listen(std::function<void()> reopen) {
  reopen_ = std::move(reopen);
  sockaddr_un address;
  if (listener_ >= 0 || !makeAddress(path_, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only this user may connect: the socket file is made with the owner's rights alone.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  auto bindTo = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bindTo();
  if (!bound && errno == EADDRINUSE) {
    // A socket left by a copy that ended without cleaning up: nobody answered on it above.
    ::unlink(path_.c_str());
    bound = bindTo();
  }
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  listener_ = fd;
  listenerNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(listenerNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptPending(); });
  return true;
}

void SingleInstance::acceptPending() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (or an error that the next connection will see again)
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
