/*
 * Provides in-memory and file-backed input streams and a file output stream over POSIX
 * descriptors. Each stream keeps a StreamStatus that moves from NotOpen through open() to Open,
 * then on to AtEnd, Error or Closed. Reads and writes are allowed only while the status is Open.
 * The file streams share openStreamFile and closeStreamFile, and a failed system call is kept as
 * an error in the POSIX domain built by posixError.
 */
#include "net/input_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/url_error.h"

namespace net {

// The error code is errnum, and strerror supplies the localized description. The path is added
// under "NSFilePath" only when it is non-empty.
ns::Ref<ns::Error> posixError(int errnum, const std::string& path) {
  auto info = ns::MutableDictionary::create();
  std::string text = std::strerror(errnum);
  info->setObject(ns::str(text), ns::kLocalizedDescriptionKey);
  if (!path.empty()) info->setObject(ns::str(path), "NSFilePath");
  return ns::Error::create(kPOSIXErrorDomain, errnum, info);
}

namespace {

// Opens the file of a stream that has not been opened yet; a failure leaves the error and the
// Error status.
void openStreamFile(int& fd, const std::string& path, int flags, StreamStatus& status, ns::Ref<ns::Error>& error) {
  // Only a NotOpen stream is opened, so calling open() again after a close or an error changes
  // nothing.
  if (status != StreamStatus::NotOpen) return;
  // The 0644 mode matters only when O_CREAT is set, which the output stream does; the process
  // umask can narrow it further.
  fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    error = posixError(errno, path);
    status = StreamStatus::Error;
    return;
  }
  status = StreamStatus::Open;
}

void closeStreamFile(int& fd, StreamStatus& status) {
  if (fd >= 0) ::close(fd);
  // Setting fd to -1 keeps the destructor, or a second close(), from closing the descriptor again.
  fd = -1;
  status = StreamStatus::Closed;
}

}  // namespace

const ns::Class& InputStream::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<InputStream>("NSInputStream", &ns::Object::classObject()).abstract().build();
  return cls;
}

const ns::Class& OutputStream::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<OutputStream>("NSOutputStream", &ns::Object::classObject()).abstract().build();
  return cls;
}

// The abstract base stream has no bytes, so every read fails.
long InputStream::read(std::uint8_t*, std::size_t) { return -1; }

ns::Ref<InputStream> InputStream::withData(ns::Ref<ns::Data> data) {
  return std::make_shared<DataInputStream>(std::move(data));
}

ns::Ref<InputStream> InputStream::withFileAtPath(std::string path) {
  return std::make_shared<FileInputStream>(std::move(path));
}

ns::Ref<InputStream> InputStream::withURL(const ns::Ref<ns::URL>& url) {
  // Only file URLs map to a stream; any other URL, or a null one, gives nullptr.
  if (!url || !url->isFileURL()) return nullptr;
  return withFileAtPath(url->path());
}

// ---- Bytes --------------------------------------------------------------------------------------

DataInputStream::DataInputStream(ns::Ref<ns::Data> data) : data_(data ? std::move(data) : ns::Data::create()) {}

void DataInputStream::open() {
  // Empty data opens straight to AtEnd, so the first read returns 0 rather than -1.
  if (status_ == StreamStatus::NotOpen) status_ = data_->length() ? StreamStatus::Open : StreamStatus::AtEnd;
}

void DataInputStream::close() { status_ = StreamStatus::Closed; }

long DataInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (status_ != StreamStatus::Open) return status_ == StreamStatus::AtEnd ? 0 : -1;
  // With a length of 10, an offset of 7 and a maxLength of 8, n is 3; the offset becomes 10 and
  // the status becomes AtEnd.
  std::size_t n = std::min(maxLength, data_->length() - offset_);
  if (n) std::memcpy(buffer, data_->bytes().data() + offset_, n);
  offset_ += n;
  if (offset_ == data_->length()) status_ = StreamStatus::AtEnd;
  return static_cast<long>(n);
}

bool DataInputStream::hasBytesAvailable() const { return status_ == StreamStatus::Open; }
StreamStatus DataInputStream::streamStatus() const { return status_; }
// The copy shares the same data but starts NotOpen at offset 0.
ns::Ref<InputStream> DataInputStream::copyStream() const { return std::make_shared<DataInputStream>(data_); }

// ---- Files --------------------------------------------------------------------------------------

FileInputStream::FileInputStream(std::string path) : path_(std::move(path)) {}

FileInputStream::~FileInputStream() {
  if (fd_ >= 0) ::close(fd_);
}

void FileInputStream::open() { openStreamFile(fd_, path_, O_RDONLY | O_CLOEXEC, status_, error_); }

void FileInputStream::close() { closeStreamFile(fd_, status_); }

long FileInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (status_ == StreamStatus::AtEnd) return 0;
  if (status_ != StreamStatus::Open) return -1;
  // A zero-length read returns 0 without touching the descriptor and leaves the status Open.
  if (maxLength == 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, maxLength);
    // A read cut short by a signal is retried instead of being reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = posixError(errno, path_);
      status_ = StreamStatus::Error;
      return -1;
    }
    // Only a zero-byte read marks the end; a short positive read leaves the stream Open.
    if (n == 0) status_ = StreamStatus::AtEnd;
    return static_cast<long>(n);
  }
}

bool FileInputStream::hasBytesAvailable() const { return status_ == StreamStatus::Open; }
StreamStatus FileInputStream::streamStatus() const { return status_; }
ns::Ref<ns::Error> FileInputStream::streamError() const { return error_; }
// The copy opens the path again from the start, so it reads the file as it is at that time.
ns::Ref<InputStream> FileInputStream::copyStream() const { return std::make_shared<FileInputStream>(path_); }

// ---- Output -------------------------------------------------------------------------------------

OutputStream::OutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}

OutputStream::~OutputStream() {
  if (fd_ >= 0) ::close(fd_);
}

ns::Ref<OutputStream> OutputStream::toFileAtPath(std::string path, bool append) {
  return std::make_shared<OutputStream>(std::move(path), append);
}

ns::Ref<OutputStream> OutputStream::withURL(const ns::Ref<ns::URL>& url, bool append) {
  if (!url || !url->isFileURL()) return nullptr;
  return toFileAtPath(url->path(), append);
}

void OutputStream::open() {
  // Append mode keeps the file's contents, while otherwise the file is truncated on open.
  openStreamFile(fd_, path_, O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC), status_, error_);
}

void OutputStream::close() { closeStreamFile(fd_, status_); }

long OutputStream::write(const std::uint8_t* buffer, std::size_t length) {
  if (status_ != StreamStatus::Open) return -1;
  for (;;) {
    ssize_t n = ::write(fd_, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = posixError(errno, path_);
      status_ = StreamStatus::Error;
      return -1;
    }
    // This is a single write, so the count can be less than length, and the remainder is left to
    // the caller.
    return static_cast<long>(n);
  }
}

// Reports space whenever the stream is Open, without asking the file.
bool OutputStream::hasSpaceAvailable() const { return status_ == StreamStatus::Open; }

}  // namespace net
