#include "HLVolumeSize.h"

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
  const int index = static_cast<int>(power * _scaleFactor);
  return _meterTable[static_cast<std::size_t>(index)];
}
