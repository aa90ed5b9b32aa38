#include "crypto_glue.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "crypto/crypto.h"

namespace sockline::detail {

namespace {

// Bumped in a forked child, so a child never reuses mask keys its parent drew.
std::atomic<unsigned> gForkGeneration{0};

void registerForkHandler() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
}

// Mask keys drawn from the system's cryptographic generator a few hundred at a time: one draw
// costs about as much for 1 KiB as for 4 bytes, and a frame then pays for a copy, not a draw.
// Each thread has its own pool; no key is handed out twice.
struct MaskKeyPool {
  static constexpr std::size_t kKeys = 256;
  std::vector<std::uint8_t> bytes;
  std::size_t next = 0;
  unsigned generation = 0;

  std::array<std::uint8_t, 4> take() {
    unsigned current = gForkGeneration.load(std::memory_order_relaxed);
    if (next >= bytes.size() || generation != current) {
      bytes = crypto::randomBytes(kKeys * 4);
      next = 0;
      generation = current;
    }
    std::array<std::uint8_t, 4> key;
    std::memcpy(key.data(), bytes.data() + next, 4);
    std::memset(bytes.data() + next, 0, 4);  // used keys do not linger in memory
    next += 4;
    return key;
  }
};

}  // namespace

std::vector<std::uint8_t> randomBytes(std::size_t count) { return crypto::randomBytes(count); }

std::array<std::uint8_t, 4> randomMaskKey() {
  registerForkHandler();
  thread_local MaskKeyPool pool;
  return pool.take();
}

std::string base64(const std::vector<std::uint8_t>& bytes) { return crypto::base64Encode(bytes); }

std::string sha1Base64(std::string_view bytes) { return crypto::base64Encode(crypto::sha1(bytes)); }

}  // namespace sockline::detail
