/*
 * Validates UTF-8 incrementally, so a character may be split between calls to feed. Across calls
 * it keeps how many continuation bytes are still due (need_) and the allowed range of the next one
 * (lo_ to hi_). A failure sticks, and every later call returns false at once.
 */
#include "sockline/utf8.hpp"

#include <cstring>

namespace sockline {

bool Utf8Validator::feed(const std::uint8_t* p, std::size_t n) {
  if (failed_) return false;
  const std::uint8_t* end = p + n;
  while (p < end) {
    if (need_ == 0) {
      // ASCII runs are the common case: look at eight bytes at a time.
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        p += 8;
      }
      if (p == end) break;
      std::uint8_t b = *p++;
      if (b < 0x80) continue;
      // Each lead byte sets how many continuation bytes follow and the range of the first one.
      // Bytes 0x80 to 0xC1, and 0xF5 and above, reach the final else and fail.
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        lo_ = 0x80;
        hi_ = 0xBF;
      } else if (b == 0xE0) {
        need_ = 2;
        lo_ = 0xA0;
        hi_ = 0xBF;  // no overlong 3-byte forms
      } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need_ = 2;
        lo_ = 0x80;
        hi_ = 0xBF;
      } else if (b == 0xED) {
        need_ = 2;
        lo_ = 0x80;
        hi_ = 0x9F;  // no surrogates
      } else if (b == 0xF0) {
        need_ = 3;
        lo_ = 0x90;
        hi_ = 0xBF;  // no overlong 4-byte forms
      } else if (b >= 0xF1 && b <= 0xF3) {
        need_ = 3;
        lo_ = 0x80;
        hi_ = 0xBF;
      } else if (b == 0xF4) {
        need_ = 3;
        lo_ = 0x80;
        hi_ = 0x8F;  // nothing above U+10FFFF
      } else {
        failed_ = true;
        return false;
      }
    } else {
      std::uint8_t b = *p++;
      if (b < lo_ || b > hi_) {
        failed_ = true;
        return false;
      }
      --need_;
      // Only the first continuation byte has a narrowed range, so the rest are reset to 0x80 to
      // 0xBF.
      lo_ = 0x80;
      hi_ = 0xBF;
    }
  }
  return true;
}

bool isValidUtf8(const std::uint8_t* data, std::size_t size) {
  Utf8Validator v;
  // feed returns true when the input stops in the middle of a character, so the whole-string check
  // also needs complete().
  return v.feed(data, size) && v.complete();
}

}  // namespace sockline
