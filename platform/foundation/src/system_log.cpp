/*
 * Sends log messages to a replaceable sink function or, when none is set, to standard error as a
 * line with a millisecond timestamp, the program name and the process id. One mutex guards both
 * the sink and the writing, so lines from different threads never interleave and replacing the
 * sink never races a write.
 */
#include "foundation/system_log.h"

#include <cstdlib>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>



namespace ns {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void setSystemLogSink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(logMutex());
  sink() = std::move(s);
}

void debugLog(std::string_view message) {
  // The environment variable is read once, on the first call, and later changes to it are ignored.
  static const bool enabled = std::getenv("NORVO_DEBUG") != nullptr;
  if (enabled) systemLog(message);
}

void systemLog(std::string_view message) {
  std::lock_guard lock(logMutex());
  if (sink()) {
    // The sink runs while the mutex is held, so a sink that logs through systemLog again would
    // deadlock on the non-recursive mutex.
    sink()(std::string(message));
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // The milliseconds come from tv_usec / 1000 and are printed with three digits after the seconds.
  std::fprintf(stderr, "%s.%03ld %s[%d] %.*s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
               program_invocation_short_name, static_cast<int>(getpid()), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
}

}  // namespace ns
