// A peer program started by a test (a Python or Beast server): started with an argument
// vector, its standard output read line by line, stopped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wstest {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line of its output (without the newline); nothing when none came in time.
  std::optional<std::string> readLine(std::chrono::seconds limit = std::chrono::seconds(60));
  // Reads the "PORT <n>" line a server prints when it listens (0 when it did not).
  std::uint16_t waitForPort();
  // Waits for the program to end by itself; its exit status, or nothing.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  bool exited_ = false;
};

}  // namespace wstest
