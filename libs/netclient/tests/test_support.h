// Helpers shared by the HTTP client tests: temporary folders, running a Python peer script,
// draining input streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/input_stream.h"

namespace nctest {

inline std::string peersDir() { return NORVO_NETCLIENT_PEERS_DIR; }

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "netclient-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs /usr/bin/python3 with a peer script and arguments; `input` goes to its standard input
// through a file. Returns standard output; throws when the script fails.
inline std::string runPython(const std::string& script, const std::vector<std::string>& args, const std::string& input = {}) {
  TempDir dir;
  writeFile(dir.file("stdin"), input);
  std::string cmd = "/usr/bin/python3 " + shellQuote(peersDir() + "/" + script);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " < " + shellQuote(dir.file("stdin"));
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python peer failed: " + script);
  return out;
}

// Reads a stream to its end with reads of at most `chunk` bytes. Fails the test on an error.
inline std::string drain(net::InputStream& stream, std::size_t chunk = 65536) {
  std::string out;
  std::vector<std::uint8_t> buf(chunk);
  stream.open();
  for (int guard = 0; guard < 10000000; ++guard) {
    long n = stream.read(buf.data(), buf.size());
    if (n < 0) throw std::runtime_error("stream failed");
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    if (n == 0 && stream.streamStatus() != net::StreamStatus::Open) break;
  }
  return out;
}

}  // namespace nctest

#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace nctest {

// A peer process started by the test: standard input is a pipe (closing it ends the peer),
// the first line of standard output is the port it listens on.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {0};
    if (!fgets(line, sizeof line, f)) throw std::runtime_error("peer did not start: " + argv[1]);
    port_ = std::atoi(line);
    stdout_ = f;
  }
  ~PeerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (stdout_) fclose(stdout_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
};

inline std::unique_ptr<PeerProcess> startHttpPeer(std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", peersDir() + "/http_peer.py"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<PeerProcess>(argv);
}

}  // namespace nctest
