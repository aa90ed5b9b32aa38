// HLVolumeSize: turns a level in decibels (0 dB full scale down to -60 dB) into a value between
// 0 and 1 that is linear in amplitude, through a table of 300 steps.
#pragma once

#include <array>

class HLVolumeSize {
 public:
  HLVolumeSize();
  float valueForPower(float power) const;

  float scaleFactor() const { return _scaleFactor; }
  const std::array<float, 300>& meterTable() const { return _meterTable; }

 private:
  float _scaleFactor;
  std::array<float, 300> _meterTable{};
};
