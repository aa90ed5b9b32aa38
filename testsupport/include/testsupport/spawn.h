// Starting a program for a test: an argument vector and an exact environment, never a shell; its
// standard output and error are appended to a log file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The new process's id, or -1 when it could not start. `ownGroup` puts it in a process group of
// its own, so whatever it starts can be stopped with it.
inline pid_t spawnLogged(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log,
                         bool ownGroup = false) {
  std::vector<char*> rawArgv, rawEnv;
  for (auto& a : argv) rawArgv.push_back(a.data());
  rawArgv.push_back(nullptr);
  for (auto& e : env) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (::posix_spawn(&pid, rawArgv[0], &actions, &attributes, rawArgv.data(), rawEnv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

}  // namespace testsupport
