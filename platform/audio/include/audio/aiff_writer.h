#pragma once
// An AIFF file of 16-bit PCM (big-endian, as AIFF stores it), written as audio arrives: the
// header's sizes are filled in when the file is closed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace audio {

class AiffWriter {
 public:
  // Creates `path` (replacing a file there, never following a symbolic link), readable by the
  // user only; nullptr, with the reason in `*error`, when it cannot.
  static std::unique_ptr<AiffWriter> create(const std::string& path, std::uint32_t sampleRate, std::uint16_t channels,
                                            std::string* error = nullptr);
  ~AiffWriter();  // closes
  AiffWriter(const AiffWriter&) = delete;
  AiffWriter& operator=(const AiffWriter&) = delete;

  // Appends big-endian samples (whole frames). False once a write has failed.
  bool append(std::span<const std::uint8_t> pcm);
  // Writes the sizes into the header and closes the file; false when anything failed.
  bool close();
  std::uint64_t bytesWritten() const { return bytes_; }

 private:
  AiffWriter(int fd, std::uint16_t channels) : fd_(fd), channels_(channels) {}
  int fd_;
  std::uint16_t channels_;
  std::uint64_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace audio
