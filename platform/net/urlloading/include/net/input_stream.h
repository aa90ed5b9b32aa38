// Byte streams: input streams over bytes or a file, and an output stream to a file.
//
// Contract of `read` for every input stream here: a positive count is bytes placed; 0 with the
// status at end means the stream is complete; 0 with the status still open means "nothing now"
// (a throttled stream, see availableAt); -1 is a failure described by streamError(). Readers ask
// hasBytesAvailable() first. A stream is read by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/values.h"

namespace net {

// NSStreamStatus.
enum class StreamStatus : unsigned long {
  NotOpen = 0,
  Opening = 1,
  Open = 2,
  Reading = 3,
  Writing = 4,
  AtEnd = 5,
  Closed = 6,
  Error = 7,
};

class InputStream : public ns::Object {
  NS_OBJECT_DECL(InputStream)
 public:
  static ns::Ref<InputStream> withData(ns::Ref<ns::Data> data);
  static ns::Ref<InputStream> withFileAtPath(std::string path);
  // A file URL gives a file stream; any other URL nullptr.
  static ns::Ref<InputStream> withURL(const ns::Ref<ns::URL>& url);

  virtual void open() {}
  virtual void close() {}
  virtual long read(std::uint8_t* buffer, std::size_t maxLength);
  virtual bool hasBytesAvailable() const { return false; }
  virtual StreamStatus streamStatus() const { return StreamStatus::NotOpen; }
  virtual ns::Ref<ns::Error> streamError() const { return nullptr; }
  // When a stream holds bytes back on purpose (throttling), the moment they become available on
  // the process clock. Readers wait until then instead of spinning.
  virtual std::optional<std::chrono::steady_clock::time_point> availableAt() const { return std::nullopt; }
  // A fresh stream that yields the same bytes from the start, or nullptr when this stream's
  // content cannot be produced again (a caller-supplied stream is consumed once).
  virtual ns::Ref<InputStream> copyStream() const { return nullptr; }
};

class DataInputStream final : public InputStream {
 public:
  explicit DataInputStream(ns::Ref<ns::Data> data);
  void open() override;
  void close() override;
  long read(std::uint8_t* buffer, std::size_t maxLength) override;
  bool hasBytesAvailable() const override;
  StreamStatus streamStatus() const override;
  ns::Ref<InputStream> copyStream() const override;

 private:
  ns::Ref<ns::Data> data_;
  std::size_t offset_ = 0;
  StreamStatus status_ = StreamStatus::NotOpen;
};

class FileInputStream final : public InputStream {
 public:
  explicit FileInputStream(std::string path);
  ~FileInputStream() override;
  void open() override;
  void close() override;
  long read(std::uint8_t* buffer, std::size_t maxLength) override;
  bool hasBytesAvailable() const override;
  StreamStatus streamStatus() const override;
  ns::Ref<ns::Error> streamError() const override;
  ns::Ref<InputStream> copyStream() const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  StreamStatus status_ = StreamStatus::NotOpen;
  ns::Ref<ns::Error> error_;
};

class OutputStream : public ns::Object {
  NS_OBJECT_DECL(OutputStream)
 public:
  OutputStream(std::string path, bool append);
  ~OutputStream() override;
  static ns::Ref<OutputStream> toFileAtPath(std::string path, bool append);
  static ns::Ref<OutputStream> withURL(const ns::Ref<ns::URL>& url, bool append);

  void open();
  void close();
  // Writes at most `length` bytes; returns how many were written (possibly fewer) or -1.
  // Callers loop until everything is written.
  virtual long write(const std::uint8_t* buffer, std::size_t length);
  bool hasSpaceAvailable() const;
  StreamStatus streamStatus() const { return status_; }
  ns::Ref<ns::Error> streamError() const { return error_; }

 private:
  std::string path_;
  bool append_;
  int fd_ = -1;
  StreamStatus status_ = StreamStatus::NotOpen;
  ns::Ref<ns::Error> error_;
};

// An error in the POSIX domain for `errnum`, with the system's text.
ns::Ref<ns::Error> posixError(int errnum, const std::string& path = {});

}  // namespace net
