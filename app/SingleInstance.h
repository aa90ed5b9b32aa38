// One running copy per user. The first copy listens on a socket of its own in the user's runtime
// folder; a later launch finds it there, asks it to bring its main window back, and ends.
//
// A plain local stream socket watched by the main thread's event loop: the copies exchange one
// line, which needs no more than the system's sockets.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

class SingleInstance : public QObject {
 public:
  // `name` identifies the application (its bundle identifier).
  explicit SingleInstance(std::string name);
  ~SingleInstance() override;

  // True when another copy answered and was asked to reopen: this one should end.
  bool askRunningCopyToReopen();
  // Starts listening; `reopen` runs on the main thread whenever a later launch asks.
  bool listen(std::function<void()> reopen);

  // Where the socket lives: $XDG_RUNTIME_DIR, else the temporary folder, named by the name and
  // the user id.
  const std::string& socketPath() const { return path_; }

 private:
  struct Connection;
  void acceptPending();
  void readFrom(int fd);
  void drop(int fd);

  std::string path_;
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> listenerNotifier_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::function<void()> reopen_;
};
