// The resident memory of this process, as the kernel counts it in /proc/self/status.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

// A field of /proc/self/status ("VmRSS" the present size, "VmHWM" the peak) in KiB; 0 when it is
// missing.
inline std::uint64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// Sets the kernel's record of the peak resident size (VmHWM) back to the present size, so that it
// afterwards tells the peak of what follows (earlier tests may have used more).
inline void resetPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

// AddressSanitizer keeps freed memory aside for a while and ThreadSanitizer adds shadow memory for
// what is touched, so under either the resident size tells nothing about what the code under test
// holds on to: bounds on it are checked in the other builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeTellsUse = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kResidentSizeTellsUse = false;
#else
inline constexpr bool kResidentSizeTellsUse = true;
#endif
#else
inline constexpr bool kResidentSizeTellsUse = true;
#endif

}  // namespace testsupport
