/*
 * Splits both texts at dots and compares the components pairwise by their leading digits, padding
 * the shorter list with zeros.
 */
#include "VersionCompare.h"

#include <algorithm>
#include <vector>

namespace {

long long componentValue(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stopping past 10^12 keeps long digit runs from overflowing.
    if (value > 1'000'000'000'000LL) break;
  }
  return value;
}

std::vector<std::string> split(const std::string& text) {
  // One empty part to start: "1." splits as "1" and "", which counts 0.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace

bool versionIsLower(const std::string& version, const std::string& than) {
  const auto a = split(version);
  const auto b = split(than);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const long long x = i < a.size() ? componentValue(a[i]) : 0;
    const long long y = i < b.size() ? componentValue(b[i]) : 0;
    if (x != y) return x < y;
  }
  return false;
}
