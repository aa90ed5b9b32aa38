// One copy per user: the socket in the runtime folder or in a private folder of the user's, the
// reopen request, stale sockets, launches that race, requests that are something else, and
// sockets, folders and connections of other users.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SingleInstance.h"
#include "test_support.h"
#include "testsupport/temp_folder.h"

namespace {

// Sets (or, with nothing, removes) an environment variable for the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder of the test's own, removed afterwards, with the given mode (one that lets others in is
// where they can reach it).
class Folder : public testsupport::TempFolder {
 public:
  explicit Folder(mode_t mode = 0700)
      : TempFolder("norvo-run-XXXXXX", (mode & 0007) ? testsupport::Reach::everyone : testsupport::Reach::owner) {
    ::chmod(path().c_str(), mode);
  }
};

// A runtime folder of its own, as the desktop session gives one ($XDG_RUNTIME_DIR, mode 0700).
class RuntimeFolder {
 public:
  explicit RuntimeFolder(mode_t mode = 0700) : folder_(mode), variable_("XDG_RUNTIME_DIR", folder_.path()) {}
  const std::string& path() const { return folder_.path(); }

 private:
  Folder folder_;
  ScopedVariable variable_;
};

// No runtime folder: the temporary folder and the caches are the test's own. The temporary
// folder is open to everyone, as /tmp is.
class NoRuntimeFolder {
 public:
  NoRuntimeFolder()
      : temporary_(01777),
        caches_(0700),
        runtime_("XDG_RUNTIME_DIR", std::nullopt),
        tmpdir_("TMPDIR", temporary_.path()),
        cacheHome_("XDG_CACHE_HOME", caches_.path()) {
    ::chmod(temporary_.path().c_str(), 01777);
  }
  std::string privateFolder() const { return temporary_.path() + "/norvo-test-" + std::to_string(::getuid()); }
  std::string cachesFolder() const { return caches_.path() + "/norvo-test-" + std::to_string(::getuid()); }
  std::string socketName() const { return "norvo-test-" + std::to_string(::getuid()) + ".socket"; }

 private:
  Folder temporary_, caches_;
  ScopedVariable runtime_, tmpdir_, cacheHome_;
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

// A listening socket of this process at `path`; what reaches it is counted by `connections()`.
class Listener {
 public:
  explicit Listener(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    const sockaddr_un address = addressOf(path);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  int connections() {
    int n = 0;
    for (int fd; (fd = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(fd);
    return n;
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The user other users' sockets run as, in tests that can change user (run as root).
constexpr uid_t kOtherUser = 65534;

// A program of another user (Python, run as root, dropping to kOtherUser), on a real socket:
//   listen PATH: makes PATH's folder when missing (open to all), listens at PATH (open to all),
//     says "ready"; once its input ends it says what reached it, as a Python bytes literal;
//   connect PATH: sends the reopen line, ends its side and says "closed" when the other side
//     closes (or resets) the connection without a word.
constexpr const char* kOtherUserProgram = R"(
import os, socket, sys
role, path, uid = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.setgroups([]); os.setgid(uid); os.setuid(uid)
if role == "listen":
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.mkdir(folder)
        os.chmod(folder, 0o777)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, 0o777)
    s.listen(8)
    print("ready", flush=True)
    sys.stdin.read()
    s.setblocking(False)
    got = b""
    try:
        while True:
            c, _ = s.accept()
            c.settimeout(30)
            while True:
                d = c.recv(100)
                if not d:
                    break
                got += d
    except BlockingIOError:
        pass
    print(repr(got), flush=True)
else:
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(path)
    c.settimeout(30)
    try:
        c.sendall(b"reopen\n")
        c.shutdown(socket.SHUT_WR)
        d = c.recv(1)
    except (BrokenPipeError, ConnectionResetError):  # closed before or with the line unread
        d = b""
    print("closed" if d == b"" else "answered", flush=True)
)";

class OtherUser {
 public:
  OtherUser(const std::string& role, const std::string& path) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{"/usr/bin/python3", "-c", kOtherUserProgram, role, path, std::to_string(kOtherUser)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~OtherUser() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The next line it says, waiting for it with a generous deadline.
  std::string line() {
    std::string text;
    char c;
    while (output_ >= 0) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') break;
      text += c;
    }
    return text;
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

bool canChangeUser() { return ::geteuid() == 0; }

// The checks every launch that must go ahead passes: it finds no running copy, listens, and a
// later launch of this user reaches it.
void expectTheLaunchGoesAhead(const std::string& name) {
  SingleInstance first(name);
  ASSERT_FALSE(first.socketPath().empty());
  EXPECT_FALSE(first.askRunningCopyToReopen());
  int reopened = 0;
  ASSERT_EQ(first.listen([&] { ++reopened; }), SingleInstance::Listening::started);
  SingleInstance second(name);
  EXPECT_EQ(second.socketPath(), first.socketPath());
  EXPECT_TRUE(second.askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return reopened == 1; }));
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
    ASSERT_EQ(first.listen([&] { ++reopened; }), SingleInstance::Listening::started);
    EXPECT_EQ(first.socketPath(), runtime.path() + "/norvo-test-" + std::to_string(::getuid()) + ".socket");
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
  ASSERT_EQ(instance.listen([&] { ++reopened; }), SingleInstance::Listening::started);
  EXPECT_TRUE(SingleInstance("norvo-test").askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return reopened == 1; }));
}

TEST(SingleInstanceTest, OnlyTheReopenLineReopens) {
  RuntimeFolder runtime;
  SingleInstance instance("norvo-test");
  int reopened = 0;
  ASSERT_EQ(instance.listen([&] { ++reopened; }), SingleInstance::Listening::started);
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

// Two launches that both found nobody: the one that listens second asks the first once more and
// ends instead of taking its socket.
TEST(SingleInstanceTest, OfTwoLaunchesThatRaceOnlyOneRuns) {
  RuntimeFolder runtime;
  SingleInstance first("norvo-test"), second("norvo-test");
  EXPECT_FALSE(first.askRunningCopyToReopen());
  EXPECT_FALSE(second.askRunningCopyToReopen());
  int reopened = 0;
  ASSERT_EQ(first.listen([&] { ++reopened; }), SingleInstance::Listening::started);
  EXPECT_EQ(second.listen([] { ADD_FAILURE() << "the second launch must not listen"; }),
            SingleInstance::Listening::otherCopyAnswered);
  EXPECT_TRUE(settle([&] { return reopened == 1; }));
  // The first copy's socket is still there and still answers.
  EXPECT_TRUE(SingleInstance("norvo-test").askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return reopened == 2; }));
}

// Without a runtime folder the socket lives in a folder of the user's own, made with mode 0700;
// one left open to others is closed to them.
TEST(SingleInstanceTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolder) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "the folder is there, open to all" : "no folder yet");
    NoRuntimeFolder environment;
    if (existing) {
      ASSERT_EQ(::mkdir(environment.privateFolder().c_str(), 0700), 0);
      ASSERT_EQ(::chmod(environment.privateFolder().c_str(), 0777), 0);
    }
    EXPECT_EQ(SingleInstance("norvo-test").socketPath(), environment.privateFolder() + "/" + environment.socketName());
    struct stat st {};
    ASSERT_EQ(::lstat(environment.privateFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    expectTheLaunchGoesAhead("norvo-test");
  }
}

// The private folder's place taken by someone else: the launch goes ahead in a private folder
// among the caches, and whatever listens in the taken place hears nothing.
TEST(SingleInstanceTest, ASquattedPrivateFolderDoesNotStopTheLaunch) {
  struct Case {
    const char* name;
    bool needsOtherUser;
  };
  for (const Case& c : {Case{"another user's folder with their socket inside", true},
                        Case{"a link to a folder with a listening socket inside", false},
                        Case{"a file in the folder's place", false}}) {
    SCOPED_TRACE(c.name);
    if (c.needsOtherUser && !canChangeUser()) {
      std::printf("skipped (needs root to run a program as another user): %s\n", c.name);
      continue;
    }
    NoRuntimeFolder environment;
    const std::string taken = environment.privateFolder();
    std::optional<OtherUser> other;
    std::optional<Folder> elsewhere;
    std::optional<Listener> listener;
    if (c.needsOtherUser) {
      other.emplace("listen", taken + "/" + environment.socketName());
      ASSERT_EQ(other->line(), "ready");
      struct stat st {};
      ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
      ASSERT_EQ(st.st_uid, kOtherUser);
    } else if (std::string(c.name).find("link") != std::string::npos) {
      elsewhere.emplace(0700);
      ASSERT_EQ(::symlink(elsewhere->path().c_str(), taken.c_str()), 0);
      listener.emplace(elsewhere->path() + "/" + environment.socketName());
      ASSERT_TRUE(listener->bound());
    } else {
      std::ofstream(taken) << "a file";
    }
    EXPECT_EQ(SingleInstance("norvo-test").socketPath(), environment.cachesFolder() + "/" + environment.socketName());
    expectTheLaunchGoesAhead("norvo-test");
    if (other) {
      other->closeInput();
      EXPECT_EQ(other->line(), "b''");
    }
    if (listener) {
      EXPECT_EQ(listener->connections(), 0);
    }
  }
}

// Another user listening at the very path (a runtime folder open to others): the launch neither
// takes it for a running copy nor tells it anything, and takes the path over; a connection of
// another user to the running copy is closed unanswered.
TEST(SingleInstanceTest, AnotherUsersSocketOrConnectionIsNeverTakenForThisUsers) {
  if (!canChangeUser()) GTEST_SKIP() << "needs root to run a program as another user";
  RuntimeFolder runtime(01777);
  SingleInstance instance("norvo-test");
  OtherUser squatter("listen", instance.socketPath());
  ASSERT_EQ(squatter.line(), "ready");
  EXPECT_FALSE(instance.askRunningCopyToReopen());
  int reopened = 0;
  ASSERT_EQ(instance.listen([&] { ++reopened; }), SingleInstance::Listening::started);
  squatter.closeInput();
  EXPECT_EQ(squatter.line(), "b''");
  EXPECT_TRUE(SingleInstance("norvo-test").askRunningCopyToReopen());
  EXPECT_TRUE(settle([&] { return reopened == 1; }));

  // Opened to all, so that the other user's connection gets as far as the running copy.
  ASSERT_EQ(::chmod(instance.socketPath().c_str(), 0777), 0);
  OtherUser caller("connect", instance.socketPath());
  // The running copy's loop runs while the other program waits for its answer.
  std::atomic<bool> answered{false};
  std::string answer;
  std::thread reader([&] {
    answer = caller.line();
    answered = true;
    dispatch::wakeMainLoop();
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return answered.load(); }, std::chrono::seconds(60)));
  reader.join();
  EXPECT_EQ(answer, "closed");
  dispatch::drainMainQueue();
  EXPECT_EQ(reopened, 1);
}
