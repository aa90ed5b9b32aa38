// Helpers shared by the HTTP client tests: running a Python peer script, draining input streams.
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

#include "foundation/archiver.h"
#include "net/input_stream.h"
#include "testsupport/temp_folder.h"

namespace nctest {

// `object` through the keyed archiver and back, decoded as `cls`; nullptr (and *error) on failure.
template <class T>
ns::Ref<T> archiveRoundTrip(const ns::Id& object, const ns::Class& cls, ns::Ref<ns::Error>* error = nullptr) {
  ns::Ref<ns::Error> failure;
  auto data = ns::archivedDataWithRootObject(object, &failure);
  auto back = data ? ns::cast<T>(ns::unarchivedObjectOfClasses({&cls}, *data, &failure)) : nullptr;
  if (error) *error = failure;
  return back;
}

inline std::string peersDir() { return NORVO_NETCLIENT_PEERS_DIR; }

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
inline std::string runPython(const std::string& script, const std::vector<std::string>& args,
                             const std::string& input = {}) {
  testsupport::TempFolder dir;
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

namespace nctest {

inline void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Certificates made for one test run with the openssl tool (nothing is kept): a certificate
// authority and leaves for 127.0.0.1 signed by it (valid, wrong host, expired), a self-signed
// leaf, and a chain that appends the authority's certificate to the self-signed leaf.
class TestPKI {
 public:
  TestPKI() {
    const std::string d = dir_.path();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    sh("cd " + d + " && openssl req -x509 " + ec +
       " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Norvo Test CA' 2>/dev/null");
    leaf("good", "subjectAltName=DNS:localhost,IP:127.0.0.1", "2");
    leaf("wrong", "subjectAltName=DNS:wrong.example", "2");
    leaf("expired", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-1");
    sh("cd " + d + " && openssl req -x509 " + ec +
       " -keyout self.key -out self.pem -days 2 -subj '/CN=127.0.0.1' "
       "-addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    sh("cd " + d + " && cat self.pem ca.pem > bypass.pem && cp self.key bypass.key");
  }
  std::string path(const std::string& file) const { return dir_.file(file); }
  std::string pem(const std::string& name) const { return readFile(path(name + ".pem")); }

 private:
  void leaf(const std::string& name, const std::string& san, const std::string& days) {
    const std::string d = dir_.path();
    writeFile(dir_.file(name + ".ext"), san + "\n");
    sh("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
       ".key -out " + name + ".csr -subj '/CN=localhost' 2>/dev/null && openssl x509 -req -in " + name +
       ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name + ".pem -days " + days + " -extfile " + name +
       ".ext 2>/dev/null");
  }
  testsupport::TempFolder dir_;
};

}  // namespace nctest

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nctest {

inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool canConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// nginx serving `root()` on 127.0.0.1, run as the test's own user from a temporary prefix:
// "/" unthrottled, "/slow/" (the same files) at `slowRate` bytes per second.
class Nginx {
 public:
  explicit Nginx(const std::string& slowRate = "2m") {
    port_ = freePort();
    std::filesystem::create_directories(dir_.file("www/slow"));
    std::filesystem::create_directories(dir_.file("tmp"));
    std::string conf =
        "daemon off; master_process off; worker_processes 1;\n"
        "error_log " +
        dir_.file("error.log") + ";\npid " + dir_.file("nginx.pid") +
        ";\n"
        "events { worker_connections 256; }\n"
        "http {\n access_log off;\n client_body_temp_path " +
        dir_.file("tmp") +
        ";\n"
        " proxy_temp_path " +
        dir_.file("tmp") + ";\n fastcgi_temp_path " + dir_.file("tmp") +
        ";\n"
        " uwsgi_temp_path " +
        dir_.file("tmp") + ";\n scgi_temp_path " + dir_.file("tmp") +
        ";\n"
        " types { application/json json; application/octet-stream bin; }\n"
        " keepalive_requests 100000;\n"
        " server {\n  listen 127.0.0.1:" +
        std::to_string(port_) + ";\n  root " + dir_.file("www") +
        ";\n"
        "  location /slow/ { alias " +
        dir_.file("www") + "/; limit_rate " + slowRate + "; }\n }\n}\n";
    writeFile(dir_.file("nginx.conf"), conf);
    std::vector<std::string> argv{"/usr/sbin/nginx", "-p", dir_.path(), "-c", dir_.file("nginx.conf")};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // nginx must not hold the caller's output open after it goes away.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("nginx");
    for (int i = 0; i < 500 && !canConnect(port_); ++i) usleep(10000);
    if (!canConnect(port_)) throw std::runtime_error("nginx did not start: " + readFile(dir_.file("error.log")));
  }
  ~Nginx() {
    ::kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  std::string root() const { return dir_.file("www"); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  testsupport::TempFolder dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace nctest
