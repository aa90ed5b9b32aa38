// Test support: the local stand-ins of the maker's services, started as separate processes
// (Python, from tools/standin), a private home folder for settings and Documents, and small
// readers of what the stand-ins recorded.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/main_queue.h"
#include "foundation/json.h"
#include "foundation/user_defaults.h"
#include "testsupport/temp_folder.h"

extern char** environ;

namespace voicetest {

namespace fs = std::filesystem;

// Settings and the Documents folder of this test program live in a folder of their own.
class PrivateHome {
 public:
  PrivateHome() {
    fs::create_directories(dir_.file("config"));
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", dir_.file("Documents").c_str(), 1);
    ns::UserDefaults::resetStandardUserDefaults();
  }
  const fs::path& path() const { return path_; }

 private:
  testsupport::TempFolder dir_;
  fs::path path_ = dir_.path();
};

// Starts a program (argument vector, no shell) with its standard output (and, when asked, its
// standard error) on a pipe; returns the pipe's reading end, or -1 when the program cannot start.
inline int spawnWithOutput(std::vector<std::string> argv, pid_t& pid, bool withErrors = false) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  return out[0];
}

// One stand-in process. The first line it prints is "listening 127.0.0.1:PORT".
class StandIn {
 public:
  StandIn(const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(NORVO_STANDIN_DIR) + "/" + script, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int out = spawnWithOutput(argv, pid_);
    if (out < 0) throw std::runtime_error("cannot start " + script);
    out_ = ::fdopen(out, "r");
    char line[128] = {0};
    if (!std::fgets(line, sizeof line, out_)) throw std::runtime_error(script + " did not start");
    std::string text(line);
    const auto colon = text.rfind(':');
    if (text.rfind("listening ", 0) != 0 || colon == std::string::npos) {
      throw std::runtime_error(script + " said: " + text);
    }
    port_ = std::atoi(text.c_str() + colon + 1);
  }
  ~StandIn() {
    if (pid_ > 0) {
      // A stand-in in the middle of a deliberate delay may take its time to stop: give it a moment.
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (out_) std::fclose(out_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + address(); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

// Runs the main queue until `condition` holds or `timeout` (real time) passes. The condition may
// change on other threads (capture, network), so it is looked at every few milliseconds.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatch::runMainLoopUntil(condition, std::chrono::milliseconds(2));
  }
  return true;
}

// Hands `pcm` to a simple speech client as its caller would: a first frame, middle frames and an
// end frame, each of at most `frame` bytes.
template <typename Client>
void sendAsFrames(Client& client, std::span<const std::uint8_t> pcm, std::size_t frame = 3840) {
  for (std::size_t at = 0; at < pcm.size(); at += frame) {
    auto piece = pcm.subspan(at, std::min(frame, pcm.size() - at));
    if (at == 0) client.sendHeader(piece);
    else if (at + frame >= pcm.size()) client.sendEnd(piece);
    else client.sendMiddle(piece);
  }
}

// Waits for work on other threads without running the main queue.
inline bool waitWithoutMainQueue(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Waits up to `timeout` for the child process `pid` to end, without running the main queue. A
// child still running then is killed (with its process group when `group`). Its wait status, or
// none when it had to be killed.
inline std::optional<int> waitForChild(pid_t pid, std::chrono::nanoseconds timeout, bool group = false) {
  int status = 0;
  if (waitWithoutMainQueue([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return status;
  ::kill(group ? -pid : pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
  const std::string s = readFile(path);
  return {s.begin(), s.end()};
}

// The JSON objects of a JSON-lines file.
inline std::vector<ns::Ref<ns::Dictionary>> readJsonLines(const fs::path& path) {
  std::vector<ns::Ref<ns::Dictionary>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto d = ns::cast<ns::Dictionary>(ns::json::parse(line))) lines.push_back(d);
  }
  return lines;
}

inline ns::Ref<ns::Dictionary> readJson(const fs::path& path) {
  return ns::cast<ns::Dictionary>(ns::json::parse(readFile(path)));
}

}  // namespace voicetest
