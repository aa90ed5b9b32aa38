// Feeds arbitrary bytes to the frame reader in arbitrary chunks. The first input byte picks the
// chunk size; the reader must never crash, read out of bounds, or deliver after it has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sockline/frame.hpp"

namespace {

struct Checker : sockline::FrameReader::Handler {
  bool ended = false;
  void onText(std::string&& text) override {
    if (ended || !sockline::isValidUtf8(text)) std::abort();
  }
  void onBinary(std::vector<std::uint8_t>&&) override {
    if (ended) std::abort();
  }
  void onPing(std::vector<std::uint8_t>&& p) override {
    if (ended || p.size() > 125) std::abort();
  }
  void onPong(std::vector<std::uint8_t>&& p) override {
    if (ended || p.size() > 125) std::abort();
  }
  void onClose(std::uint16_t code, std::optional<std::string> reason) override {
    if (ended) std::abort();
    if (code != 1005 && !sockline::isValidReceivedCloseCode(code)) std::abort();
    if (reason && !sockline::isValidUtf8(*reason)) std::abort();
    ended = true;
  }
  void onFailure(std::uint16_t code, std::string) override {
    if (ended || (code != 1002 && code != 1007 && code != 1009)) std::abort();
    ended = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  sockline::FrameReader reader(sockline::FrameReader::Options{.maxMessageSize = 1 << 20});
  Checker checker;
  std::size_t at = 0;
  while (at < size && !reader.finished()) {
    std::size_t n = chunk < size - at ? chunk : size - at;
    std::size_t used = reader.feed(data + at, n, checker);
    if (used > n) std::abort();
    if (used < n && !reader.finished()) std::abort();
    at += n;
  }
  if (reader.finished() != checker.ended) std::abort();
  return 0;
}
