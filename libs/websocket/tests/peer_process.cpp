/*
 * Starts a peer program with posix_spawn, its standard output connected to a pipe, and lets a test
 * read that output line by line within a deadline. readLine keeps unread bytes in pending_ across
 * calls, and waitForPort is a single readLine that parses a "PORT <n>" line. wait reaps the child
 * and sets exited_. That flag tells the destructor not to signal or wait for a process that is
 * already gone; otherwise the destructor sends SIGTERM and reaps it.
 */
#include "peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace wstest {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 file action below still gives the
  // child its standard output, because dup2 clears close-on-exec on the new descriptor.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child inherits the whole current environment; the extra entries are appended after it.
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : extraEnvironment) envStrings.push_back(e);
  std::vector<char*> env;
  // env holds pointers into envStrings, so envStrings has to outlive the posix_spawn call.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read() returns 0 once the child has exited. Otherwise
  // readLine could never see the end of the output.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    // Setting pid_ to -1 stops the destructor from signalling a process that never started.
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
  }
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGTERM);
    int status;
    // A blocking waitpid reaps the terminated child, so it does not stay behind as a zombie.
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> PeerProcess::readLine(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A line from an earlier read is served first. One 4096-byte read can carry several lines.
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // On a timeout (0) or an interrupted poll (-1), the loop runs again: the deadline check above
    // ends it once the time is used up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    // Partial output without a newline stays in pending_.
    if (n <= 0) return std::nullopt;  // the program closed its output
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::uint16_t PeerProcess::waitForPort() {
  auto line = readLine();
  // rfind with position 0 is a prefix test, so "PORT 43121" gives 43121 from substr(5).
  if (!line || line->rfind("PORT ", 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

std::optional<int> PeerProcess::wait(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Child exit has no waitable descriptor here: look again shortly.
    pollfd none{-1, 0, 0};
    // poll with no descriptors acts as a 10 ms sleep between checks.
    poll(&none, 0, 10);
  }
  return std::nullopt;
}

}  // namespace wstest
