// Shared by the audio tests: PCM and WAV builders, and a thread-safe collector of what a sink
// receives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture.h"

namespace audio::testing {

using Bytes = std::vector<std::uint8_t>;

inline void appendSample(Bytes& out, int sample) {
  const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A ramp that climbs by 7 and wraps: every sample differs from its neighbours, so a lost,
// doubled or shifted byte shows.
inline Bytes ramp(std::size_t samples) {
  Bytes out;
  for (std::size_t i = 0; i < samples; ++i) appendSample(out, static_cast<int>((i * 7 + 1) % 60001) - 30000);
  return out;
}

inline Bytes square(std::size_t samples, int amplitude, std::size_t halfPeriod = 8) {
  Bytes out;
  for (std::size_t i = 0; i < samples; ++i) appendSample(out, (i / halfPeriod) % 2 ? -amplitude : amplitude);
  return out;
}

inline Bytes sine(std::size_t samples, double amplitude, double hertz) {
  Bytes out;
  for (std::size_t i = 0; i < samples; ++i) {
    appendSample(out, static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * hertz * i / kSampleRate))));
  }
  return out;
}

inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putTag(Bytes& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

struct WaveFormat {
  std::uint16_t tag = 1;  // PCM
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

// A RIFF/WAVE file; `extraChunk` puts an odd-sized chunk (padded) before the data chunk.
inline Bytes wave(const Bytes& pcm, WaveFormat format = {}, bool extraChunk = false) {
  Bytes body;
  putTag(body, "WAVE");
  putTag(body, "fmt ");
  put32(body, 16);
  put16(body, format.tag);
  put16(body, format.channels);
  put32(body, format.rate);
  const std::uint16_t align = static_cast<std::uint16_t>(format.channels * format.bits / 8);
  put32(body, format.rate * align);
  put16(body, align);
  put16(body, format.bits);
  if (extraChunk) {
    putTag(body, "LIST");
    put32(body, 5);
    body.insert(body.end(), {'I', 'N', 'F', 'O', 'x', 0});  // five bytes and the pad byte
  }
  putTag(body, "data");
  put32(body, static_cast<std::uint32_t>(pcm.size()));
  body.insert(body.end(), pcm.begin(), pcm.end());
  Bytes file;
  putTag(file, "RIFF");
  put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Gathers what a sink receives. Waits use real time only as a safety limit: they end as soon as
// the capture thread has delivered.
class Collector {
 public:
  Sink sink() {
    return [this](std::span<const std::uint8_t> pcm) {
      // Notified under the lock: a waiter that has what it waited for may end the collector.
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), pcm.begin(), pcm.end());
      ++calls_;
      changed_.notify_all();
    };
  }
  bool waitForSize(std::size_t size, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return bytes_.size() >= size; });
  }
  template <class Done>
  bool waitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(bytes_); });
  }
  Bytes bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Bytes bytes_;
  int calls_ = 0;
};

}  // namespace audio::testing
