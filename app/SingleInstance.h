// One running copy per user. The first copy listens on a socket of its own in a folder only the
// user can reach; a later launch finds it there, asks it to bring its main window back, and ends.
//
// A plain local stream socket watched by the main thread's event loop: the copies exchange one
// line, which needs no more than the system's sockets. Both ends check the other's user
// (SO_PEERCRED): a socket of another user is never taken for a running copy, and a connection of
// another user is never obeyed.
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

  // True when another copy of this user answered and was asked to reopen: this one should end.
  bool askRunningCopyToReopen();

  enum class Listening {
    started,            // this copy is the running one
    otherCopyAnswered,  // a copy that started meanwhile was asked to reopen: this one should end
    unavailable,        // no socket could be had: this copy runs on without one
  };
  // Starts listening; `reopen` runs on the main thread whenever a later launch asks. A socket
  // already at the path is asked once more: a copy of this user that answers keeps it, anything
  // else (a socket left by a copy that died, one of another user) is replaced.
  Listening listen(std::function<void()> reopen);

  // Where the socket lives: in $XDG_RUNTIME_DIR when it is set; else in the folder
  // "<temporary folder>/<name>-<uid>", made by this user with mode 0700 and checked (a folder
  // that is a link, of another owner or open to others is not used); failing that in
  // "<caches>/<name>-<uid>", checked the same way. Empty when no such folder could be had.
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
