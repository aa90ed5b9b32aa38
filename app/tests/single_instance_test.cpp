// One copy per user: the socket in the runtime folder, the reopen request, stale sockets and
// requests that are something else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "SingleInstance.h"
#include "test_support.h"

namespace {

// A runtime folder of its own, as the desktop session gives one ($XDG_RUNTIME_DIR, mode 0700).
class RuntimeFolder {
 public:
  RuntimeFolder() {
    char templ[] = "/tmp/norvo-run-XXXXXX";
    path_ = ::mkdtemp(templ) ? templ : "";
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_ = old ? old : "";
    hadOld_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (hadOld_) ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    ns::FileManager::defaultManager().removeItemAtPath(path_);
  }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Another program's connection: sends `bytes` and closes.
void sendRaw(const std::string& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Another program's connection that sends `bytes`, ends its side and waits until the running copy
// has dealt with it and closed the connection.
void sendAndWaitForTheEnd(const std::string& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  char byte;
  EXPECT_TRUE(settle([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }));
  ::close(fd);
}

}  // namespace

TEST(SingleInstanceTest, ALaterLaunchAsksTheRunningCopyToReopen) {
  RuntimeFolder runtime;
  std::string path;
  {
    SingleInstance first("norvo-test");
    path = first.socketPath();
    EXPECT_FALSE(first.askRunningCopyToReopen());  // nobody runs yet
    int reopened = 0;
    ASSERT_TRUE(first.listen([&] { ++reopened; }));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SingleInstance second("norvo-test");
    EXPECT_EQ(second.socketPath(), path);
    EXPECT_TRUE(second.askRunningCopyToReopen());
    EXPECT_TRUE(settle([&] { return reopened == 1; }));
    EXPECT_TRUE(second.askRunningCopyToReopen());
    EXPECT_TRUE(settle([&] { return reopened == 2; }));
  }
  // The copy that ended took its socket with it.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(SingleInstanceTest, ASocketLeftByACopyThatDiedIsTakenOver) {
  RuntimeFolder runtime;
  SingleInstance instance("norvo-test");
  {
    // Bound and closed without being removed, as by a copy that was killed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(instance.socketPath());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_FALSE(instance.askRunningCopyToReopen());
  int reopened = 0;
  ASSERT_TRUE(instance.listen([&] { ++reopened; }));
  EXPECT_TRUE(SingleInstance("norvo-test").askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return reopened == 1; }));
}

TEST(SingleInstanceTest, OnlyTheReopenLineReopens) {
  RuntimeFolder runtime;
  SingleInstance instance("norvo-test");
  int reopened = 0;
  ASSERT_TRUE(instance.listen([&] { ++reopened; }));
  struct Case {
    std::string bytes;
    int reopens;
  };
  for (const Case& c : {Case{"reopen\n", 1}, Case{"reopen", 0}, Case{"open\n", 0}, Case{"reopen\nreopen\n", 1},
                        Case{"reopen-please\n", 0}, Case{std::string(200, 'x') + "reopen\n", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.bytes);
    reopened = 0;
    sendAndWaitForTheEnd(instance.socketPath(), c.bytes);
    EXPECT_EQ(reopened, c.reopens);
    // The copy still answers a real request afterwards.
    sendRaw(instance.socketPath(), "reopen\n");
    EXPECT_TRUE(settle([&] { return reopened == c.reopens + 1; }));
  }
}
