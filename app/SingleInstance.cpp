#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <unistd.h>

namespace {
constexpr const char kReopen[] = "reopen\n";
}

SingleInstance::SingleInstance(std::string name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? runtime : "/tmp";
  path_ = folder + "/" + name + "-" + std::to_string(::getuid()) + ".socket";
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunningCopyToReopen() {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path_));
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kReopen, sizeof kReopen - 1);
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen(std::function<void()> reopen) {
  reopen_ = std::move(reopen);
  server_ = std::make_unique<QLocalServer>();
  // Only this user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(QString::fromStdString(path_))) {
    // A socket left by a copy that ended without cleaning up: nobody answered on it above.
    QLocalServer::removeServer(QString::fromStdString(path_));
    if (!server_->listen(QString::fromStdString(path_))) return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // The one request there is; anything else is ignored.
        if (socket->canReadLine() && socket->readLine(64) == kReopen && reopen_) reopen_();
        socket->disconnectFromServer();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return true;
}
