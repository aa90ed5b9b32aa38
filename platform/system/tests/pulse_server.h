// A private PulseAudio server for tests: its own socket, runtime and configuration folders in a
// temporary folder, the given modules loaded, run as the current user (root included: PulseAudio
// then only warns). Stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/audio_system.h"
#include "test_files.h"
#include "testsupport/temp_folder.h"

namespace sys::testing {

inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

class PulseServer {
 public:
  PulseServer() = default;
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Loads `modules` (each as a "-L" argument), then the native protocol on the socket, and waits
  // until the server answers there. False, with the reason in `*why` (when given), otherwise.
  bool start(const std::vector<std::string>& modules, std::string* why = nullptr) {
    auto fail = [&](std::string reason) {
      if (why) *why = std::move(reason);
      return false;
    };
    const std::string program = findProgram("pulseaudio");
    if (program.empty()) return fail("pulseaudio is not installed");
    std::filesystem::create_directories(dir_.file("runtime"));
    std::filesystem::permissions(dir_.file("runtime"), std::filesystem::perms::owner_all);
    socket_ = dir_.file("native");
    std::vector<std::string> args = {program,
                                     "-n",
                                     "--daemonize=no",
                                     "--system=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--disable-shm=yes",
                                     "--log-target=stderr"};
    for (const auto& m : modules) args.insert(args.end(), {"-L", m});
    // Last, so that a server answering on its socket has its devices already.
    args.insert(args.end(), {"-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"});
    std::vector<std::string> env = {"HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.file("runtime"),
                                    "XDG_CONFIG_HOME=" + dir_.file("config"), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = dir_.file("pulseaudio.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return fail(std::string("cannot start pulseaudio: ") + std::strerror(rc));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket_) && makePulseAudioSystem(address())->deviceList()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return fail("pulseaudio exited: " + readText(log));
      }
      ::poll(nullptr, 0, 50);
    }
    return fail("pulseaudio did not answer: " + readText(log));
  }

  std::string address() const { return "unix:" + socket_; }
  // The server's own folder (for a FIFO of a pipe source, say).
  std::filesystem::path folder() const { return dir_.path(); }

 private:
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testsupport::TempFolder dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace sys::testing
