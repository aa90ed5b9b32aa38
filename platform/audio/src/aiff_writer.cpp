/*
 * Writes an AIFF file in three steps. create() lays down a 54-byte header whose sizes are zero,
 * append() streams sample bytes after it, and close() patches the three size fields in place with
 * pwrite. The descriptor, channel count, byte total and a sticky failure flag carry state between
 * these calls. The destructor calls close(), and a later close() returns the outcome kept by the
 * first.
 */
#include "audio/aiff_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace audio {

namespace {

constexpr std::size_t kHeaderSize = 54;  // FORM, COMM (18 bytes of data), SSND up to its data
// Byte offsets inside the header of the FORM chunk size, COMM's sample-frame count and the SSND
// chunk size; close() rewrites exactly these.
constexpr off_t kFormSizeAt = 4, kFramesAt = 22, kSoundSizeAt = 42;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The sample rate as the 80-bit IEEE extended number AIFF stores.
void putExtended(std::vector<std::uint8_t>& out, std::uint32_t rate) {
  if (rate == 0) {
    out.insert(out.end(), 10, 0);
    return;
  }
  // The exponent is the highest set bit. For 16000 that is bit 13, giving the field 16383 + 13 =
  // 16396, and shifting by 50 moves that bit to bit 63, the explicit integer bit.
  int exponent = 31;
  while (!(rate & (1u << exponent))) --exponent;
  put16(out, static_cast<std::uint16_t>(16383 + exponent));
  const std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - exponent);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(mantissa >> shift));
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // Interrupted writes are retried. A write that returns zero counts as failure so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAt(int fd, off_t at, std::uint32_t value) {
  std::vector<std::uint8_t> bytes;
  put32(bytes, value);
  // pwrite leaves the file offset alone, and a short write counts as failure.
  return ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::unique_ptr<AiffWriter> AiffWriter::create(const std::string& path, std::uint32_t sampleRate,
                                               std::uint16_t channels, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // A file that was there keeps its mode through O_TRUNC: the recording is the user's voice.
  if (::fchmod(fd, 0600) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::vector<std::uint8_t> header;
  putTag(header, "FORM");
  put32(header, 0);
  putTag(header, "AIFF");
  putTag(header, "COMM");
  put32(header, 18);
  put16(header, channels);
  put32(header, 0);   // sample frames
  put16(header, 16);  // bits per sample
  putExtended(header, sampleRate);
  putTag(header, "SSND");
  put32(header, 0);
  put32(header, 0);  // offset
  put32(header, 0);  // block size
  // The size check keeps the header layout in step with the patch offsets above.
  if (header.size() != kHeaderSize || !writeAll(fd, header.data(), header.size())) {
    if (error) *error = path + ": cannot write the header";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<AiffWriter>(new AiffWriter(fd, channels));
}

AiffWriter::~AiffWriter() { close(); }

bool AiffWriter::append(std::span<const std::uint8_t> pcm) {
  if (fd_ < 0 || failed_) return false;
  if (!writeAll(fd_, pcm.data(), pcm.size())) {
    failed_ = true;
    return false;
  }
  bytes_ += pcm.size();
  return true;
}

bool AiffWriter::close() {
  // Already closed: report the result kept from the earlier close.
  if (fd_ < 0) return !failed_;
  const std::uint32_t data = static_cast<std::uint32_t>(bytes_);
  // Zero channels is treated as one so the frame count below never divides by zero. For example,
  // mono 640 bytes gives 320 frames.
  const std::uint32_t frameBytes = 2u * (channels_ ? channels_ : 1);
  bool ok = !failed_;
  // Sound data of an odd length would take a pad byte; 16-bit frames never are odd.
  ok = writeAt(fd_, kFormSizeAt, static_cast<std::uint32_t>(kHeaderSize - 8) + data) && ok;
  ok = writeAt(fd_, kFramesAt, data / frameBytes) && ok;
  // SSND's size includes its 4-byte offset and 4-byte block-size fields.
  ok = writeAt(fd_, kSoundSizeAt, 8 + data) && ok;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  failed_ = !ok;
  return ok;
}

}  // namespace audio
