// Incremental UTF-8 validation (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
// Bytes may arrive in any split; a character cut at a chunk boundary waits for the next chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sockline {

class Utf8Validator {
 public:
  // Checks the next bytes. Returns false once the input seen so far can no longer be valid
  // UTF-8; the validator then stays failed until reset.
  bool feed(const std::uint8_t* data, std::size_t size);
  bool feed(std::string_view s) { return feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  // True when no error was seen and no character is left unfinished.
  bool complete() const { return !failed_ && need_ == 0; }
  bool failed() const { return failed_; }
  void reset() {
    need_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
    failed_ = false;
  }

 private:
  std::uint8_t need_ = 0;   // continuation bytes still expected
  std::uint8_t lo_ = 0x80;  // allowed range of the next continuation byte
  std::uint8_t hi_ = 0xBF;
  bool failed_ = false;
};

// Whole-buffer check.
bool isValidUtf8(const std::uint8_t* data, std::size_t size);
inline bool isValidUtf8(std::string_view s) {
  return isValidUtf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace sockline
