/*
 * Routes log text to one of three outputs. Debug-level text is dropped unless the debug flag is
 * on; that flag starts from the environment and can be changed at run time. Under one mutex, an
 * installed sink receives every entry from either channel. Without a sink, System-channel text
 * goes to standard error with a timestamp, the program name and the pid, and File-channel text
 * goes to the file writer, which is called after the lock is released. The scoped types swap in a
 * sink or writer and restore the previous one when destroyed, so nested scopes must end in reverse
 * order of creation.
 */
#include "foundation/log.h"
#include "foundation/scoped_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>
#include <sys/time.h>
#include <unistd.h>

namespace ns::log {

namespace {

struct State {
  // Held while an entry is handed to the sink or written to standard error, so lines never
  // interleave and a sink need not lock.
  std::mutex mutex;
  std::function<void(const Entry&)> sink;
  std::function<void(const std::string&)> fileWriter;
};

State& state() {
  static State* s = new State;  // outlives every static that logs while the process ends
  return *s;
}

std::atomic<bool>& debugFlag() {
  // The flag starts on when NORVO_DEBUG is set to any value, even an empty one; setDebugEnabled
  // overrides it later. Relaxed ordering is enough because no other data depends on the flag.
  static std::atomic<bool> on{std::getenv("NORVO_DEBUG") != nullptr};
  return on;
}

void writeStandardError(std::string_view text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char stamp[40];
  // The stamp holds 19 characters plus NUL; fprintf appends milliseconds, so tv_usec 123456 prints
  // as ".123".
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // %.*s prints exactly text.size() bytes, because a string_view need not end in NUL.
  std::fprintf(stderr, "%s.%03ld %s[%d] %.*s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
               program_invocation_short_name, static_cast<int>(getpid()), static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void dispatchEntry(Channel channel, Category category, Level level, std::string_view text) {
  // The debug filter runs before the lock is taken, so suppressed entries cost no locking.
  if (level == Level::Debug && !debugEnabled()) return;
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.sink) {
    // The sink gets an owned copy of the text, because the caller's view may not outlive the call.
    s.sink(Entry{channel, category, level, std::string(text)});
    return;
  }
  if (channel == Channel::System) {
    writeStandardError(text);
    return;
  }
  // The file writer hands the entry to the log's own thread; it is called unlocked so that it may
  // itself log.
  auto writer = s.fileWriter;
  lock.unlock();
  // With no sink and no writer, File-channel text is dropped.
  if (writer) writer(std::string(text));
}

}  // namespace

const char* name(Category category) {
  switch (category) {
    case Category::General: return "general";
    case Category::Http: return "http";
    case Category::Speech: return "speech";
    case Category::WebSocket: return "websocket";
    case Category::Store: return "store";
  }
  // This is reached only for a value outside the listed enumerators.
  return "general";
}

void write(Category category, Level level, std::string_view text) {
  dispatchEntry(Channel::System, category, level, text);
}

void writeFile(Category category, Level level, std::string_view text) {
  dispatchEntry(Channel::File, category, level, text);
}

bool debugEnabled() { return debugFlag().load(std::memory_order_relaxed); }

void setDebugEnabled(bool on) { debugFlag().store(on, std::memory_order_relaxed); }

std::string userText(std::string_view text, std::string_view withheld) {
  // Unless debug is on, the placeholder is returned instead of the user's text.
  return std::string(debugEnabled() ? text : withheld);
}

void setFileWriter(std::function<void(const std::string&)> writer) {
  std::lock_guard lock(state().mutex);
  state().fileWriter = std::move(writer);
}

void setSink(std::function<void(const Entry&)> sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

ScopedSink::ScopedSink(std::function<void(const Entry&)> sink) {
  std::lock_guard lock(state().mutex);
  // The replaced sink is kept so the destructor can put it back, even if it was empty.
  previous_ = std::exchange(state().sink, std::move(sink));
}

ScopedSink::~ScopedSink() {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(previous_);
}

ScopedFileWriter::ScopedFileWriter(std::function<void(const std::string&)> writer) {
  std::lock_guard lock(state().mutex);
  previous_ = std::exchange(state().fileWriter, std::move(writer));
}

ScopedFileWriter::~ScopedFileWriter() {
  std::lock_guard lock(state().mutex);
  state().fileWriter = std::move(previous_);
}

}  // namespace ns::log
