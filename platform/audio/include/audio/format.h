#pragma once
// The one PCM format the application captures and records: 16 kHz, mono, signed 16-bit
// little-endian, interleaved, no header.

#include <cstddef>

namespace audio {

inline constexpr int kSampleRate = 16000;
inline constexpr int kChannels = 1;
inline constexpr int kBitsPerSample = 16;
inline constexpr std::size_t kBytesPerFrame = kChannels * kBitsPerSample / 8;  // 2
inline constexpr std::size_t kBytesPerSecond = kSampleRate * kBytesPerFrame;   // 32,000
inline constexpr std::size_t kBytesPerMillisecond = kBytesPerSecond / 1000;    // 32

}  // namespace audio
