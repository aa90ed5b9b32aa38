#include "HLVolumeSize.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kMinDecibels = -60.0f;
constexpr int kTableSize = 300;
}  // namespace

HLVolumeSize::HLVolumeSize() {
  const float step = kMinDecibels / static_cast<float>(kTableSize - 1);  // -0.2006689 dB
  _scaleFactor = 1.0f / step;
  const float minAmplitude = std::pow(10.0f, 0.05f * kMinDecibels);
  const float inverseRange = 1.0f / (1.0f - minAmplitude);
  for (int i = 0; i < kTableSize; ++i) {
    const float decibels = static_cast<float>(i) * step;
    _meterTable[static_cast<std::size_t>(i)] = (std::pow(10.0f, 0.05f * decibels) - minAmplitude) * inverseRange;
  }
}

float HLVolumeSize::valueForPower(float power) const {
  if (power < kMinDecibels) return 0.0f;
  if (power >= 0.0f) return 1.0f;
  const float scaled = power * _scaleFactor;
  // Not a number (no comparison above holds for it) reads the first entry, as would anything
  // before the table; nothing reads past its end.
  if (!(scaled >= 0.0f)) return _meterTable[0];
  const int index = std::min(static_cast<int>(scaled), kTableSize - 1);
  return _meterTable[static_cast<std::size_t>(index)];
}
