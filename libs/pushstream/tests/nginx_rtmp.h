// nginx with its RTMP module as a real publishing server on 127.0.0.1, recording what is published
// to FLV files, and a runner for the independent decoders (ffprobe, ffmpeg) that read them.
//
// The server runs as the current user from its own temporary folder (configuration, pid file,
// error log, recordings) on a port of its own. nginx starts as a daemon: the starting process
// exits once the listening socket is open, so nothing has to wait for readiness. This process
// makes itself the subreaper of its descendants, so the daemon is its child and stopping waits
// for it to exit.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/temp_folder.h"

extern char** environ;

namespace ps_test {

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not run or was killed
  std::string output;  // standard output and standard error together
};

// Runs a program (found on PATH) with the given arguments, without a shell, and waits for it.
// Its output is read through a pipe; a program that leaves a daemon behind (which would hold the
// pipe open) writes it to output_file instead, read back once the program has exited.
inline RunResult run_program(const std::vector<std::string>& args, const std::string& output_file = "") {
  RunResult result;
  int fds[2] = {-1, -1};
  if (args.empty() || (output_file.empty() && pipe(fds) != 0)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output_file.empty()) {
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  if (spawned != 0) {
    result.output = "cannot run " + args[0];
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (!output_file.empty()) {
    std::ifstream in(output_file);
    std::stringstream s;
    s << in.rdbuf();
    result.output = s.str();
  }
  return result;
}

inline bool on_path(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

inline int free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

class NginxRtmp {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";
  static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

  NginxRtmp() {
    std::string tmpl = testsupport::temporaryPattern("ps-nginx-XXXXXX");
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    port_ = free_tcp_port();
  }
  ~NginxRtmp() {
    stop(SIGTERM);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  NginxRtmp(const NginxRtmp&) = delete;
  NginxRtmp& operator=(const NginxRtmp&) = delete;

  // Why the server cannot run on this machine at all (empty when it can).
  static std::string missing() {
    if (access(kBinary, X_OK) != 0) return std::string(kBinary) + " is not installed (Debian nginx-light)";
    if (access(kModule, R_OK) != 0) return std::string(kModule) + " is not installed (Debian libnginx-mod-rtmp)";
    return {};
  }

  // Starts the server (again, on the same port); false with error() saying why.
  bool start() {
    if (dir_.empty() || port_ == 0) return fail("no temporary folder or free port");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::filesystem::create_directories(recordings());
    write_config();
    RunResult r = run_program({kBinary, "-p", dir_ + "/", "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"},
                              dir_ + "/start.log");
    if (r.status != 0) return fail("nginx did not start: " + r.output + log());
    running_ = true;
    return true;
  }

  // Stops the server and waits for it to exit: SIGQUIT lets it finish what it is recording,
  // SIGTERM drops everything at once.
  void stop(int signal_number = SIGQUIT) {
    if (!running_) return;
    running_ = false;
    std::ifstream pid_file(dir_ + "/nginx.pid");
    pid_t pid = 0;
    // The pid file is written before the daemon starts its worker, so it is there by the time
    // anything has been served.
    if (!(pid_file >> pid) || pid <= 0) return;
    kill(pid, signal_number);
    waitpid(pid, nullptr, 0);
  }

  int port() const { return port_; }
  std::string url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
  }
  std::string recordings() const { return dir_ + "/recordings"; }
  // The file the server records a stream into.
  std::string recording(const std::string& stream) const { return recordings() + "/" + stream + ".flv"; }
  const std::string& error() const { return error_; }
  std::string log() const {
    std::ifstream in(dir_ + "/error.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  void write_config() const {
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << "load_module " << kModule << ";\n";
    if (geteuid() == 0) {
      // The workers would otherwise switch to an account that cannot write the recordings.
      const passwd* user = getpwuid(geteuid());
      const group* grp = getgrgid(getegid());
      if (user && grp) conf << "user " << user->pw_name << " " << grp->gr_name << ";\n";
    }
    conf << "daemon on;\n"
            "master_process on;\n"
            "worker_processes 1;\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
            "rtmp {\n"
            "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    application live {\n"
            "      live on;\n"
            "      record all;\n"
         << "      record_path " << recordings() << ";\n"
         << "    }\n"
            "  }\n"
            "}\n";
  }

  std::string dir_;
  int port_ = 0;
  bool running_ = false;
  std::string error_;
};

}  // namespace ps_test
