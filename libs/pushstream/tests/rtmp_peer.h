// Runs peers/rtmp_peer.py, an independent RTMP publishing server on 127.0.0.1, and reads its
// report lines.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern char** environ;

namespace ps_test {

class Peer {
 public:
  // On the given port, or any free one for 0.
  explicit Peer(int port = 0) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char python[] = "/usr/bin/python3";
    char script[] = PS_RTMP_PEER;
    std::string port_text = std::to_string(port);
    char* argv[] = {python, script, port ? port_text.data() : nullptr, nullptr};
    if (posix_spawn(&pid_, python, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    lines_ = fdopen(fds[0], "r");
    std::string first = line();
    if (first.rfind("PORT ", 0) == 0) port_ = std::stoi(first.substr(5));
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (lines_) fclose(lines_);
  }
  int port() const { return port_; }
  std::string url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
  }
  // The next line the server reports (blocking); empty when it has gone.
  std::string line() {
    std::string s;
    int c;
    while (lines_ && (c = fgetc(lines_)) != EOF && c != '\n') s += static_cast<char>(c);
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  int port_ = 0;
};

inline std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace ps_test
