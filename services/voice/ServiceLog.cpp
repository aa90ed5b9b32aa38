/*
 * Keeps one replaceable line writer behind a mutex; logFile copies it under the lock and calls the
 * copy.
 */
#include "ServiceLog.h"

#include <mutex>

namespace speech {
namespace {
std::mutex& writerMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& writerSlot() {
  static std::function<void(const std::string&)> w;
  return w;
}
}  // namespace

void setLogFileWriter(std::function<void(const std::string&)> writer) {
  std::lock_guard lock(writerMutex());
  writerSlot() = std::move(writer);
}

void logFile(const std::string& line) {
  std::function<void(const std::string&)> writer;
  {
    std::lock_guard lock(writerMutex());
    writer = writerSlot();
  }
  // The writer runs outside the lock, so it may log or be replaced itself without deadlock; while
  // none is set the line is dropped.
  if (writer) writer(line);
}

}  // namespace speech
