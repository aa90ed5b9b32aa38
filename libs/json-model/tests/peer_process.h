// A Python peer started by a test: /usr/bin/python3 with a script from tests/peers. Standard input
// is a pipe (closing it ends the peer); the first line of standard output is the port it serves.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace jmtest {

class PeerProcess {
 public:
  explicit PeerProcess(const std::string& script) {
    // argv[0] is also the executable that posix_spawn runs; the script path is the peers directory
    // plus the script name.
    std::vector<std::string> argv{"/usr/bin/python3", std::string(NORVO_JSON_MODEL_PEERS_DIR) + "/" + script};
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's read end becomes stdin and out's write end becomes stdout; the
    // parent's ends are closed in the child so that closing stdin_ reaches the peer as EOF.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn " + script);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
    char line[64] = {0};
    // Blocks until the peer prints its first line; EOF first means the peer exited without
    // serving.
    if (!fgets(line, sizeof line, stdout_)) throw std::runtime_error("peer did not start: " + script);
    // atoi gives 0 for a line without a leading number.
    port_ = std::atoi(line);
  }
  // Closing stdin lets the peer end on its own; SIGTERM follows regardless, and waitpid reaps the
  // child.
  ~PeerProcess() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    fclose(stdout_);
  }
  // Each object owns one child and its descriptors, which the destructor releases exactly once.
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
};

}  // namespace jmtest
