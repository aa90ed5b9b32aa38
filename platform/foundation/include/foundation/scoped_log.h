// Scoped log catchers: a sink (or a file writer) installed for the life of an object, then the one
// it replaced put back. Declared after what it writes to, a catcher is gone before that is, also
// when a test's assertion leaves the scope early.
#pragma once

#include <functional>
#include <string>

#include "foundation/log.h"

namespace ns::log {

// The guard waits for an entry being handed to the sink when it ends.
class ScopedSink {
 public:
  explicit ScopedSink(std::function<void(const Entry&)> sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::function<void(const Entry&)> previous_;
};

// A file writer is called outside the log's lock: one called on another thread may still be
// running when the guard ends.
class ScopedFileWriter {
 public:
  explicit ScopedFileWriter(std::function<void(const std::string&)> writer);
  ~ScopedFileWriter();
  ScopedFileWriter(const ScopedFileWriter&) = delete;
  ScopedFileWriter& operator=(const ScopedFileWriter&) = delete;

 private:
  std::function<void(const std::string&)> previous_;
};

}  // namespace ns::log
