/*
 * Returns the extra trust anchors named by a setting, parsed from the PEM file it names, and
 * caches them. The cache is keyed by path, last write time and size, and a static mutex guards it.
 * Callers get a copy of the cached anchors.
 */
#include "net/extra_authorities.hpp"

#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/file_manager.h"

namespace net {

std::vector<DerCertificate> extraAuthorities() {
  static std::mutex mutex;
  static std::string lastPath;
  static std::filesystem::file_time_type lastTime;
  static std::uintmax_t lastSize = 0;
  static std::vector<DerCertificate> anchors;
  const std::string path = ns::setting::text(kExtraAuthoritiesRule);
  std::error_code timeError, sizeError;
  const auto time =
      path.empty() ? std::filesystem::file_time_type() : std::filesystem::last_write_time(path, timeError);
  const auto size = path.empty() ? std::uintmax_t(0) : std::filesystem::file_size(path, sizeError);
  std::lock_guard l(mutex);
  // A failed stat on either value bypasses the cache, so the file is read again on the next call.
  if (path == lastPath && time == lastTime && size == lastSize && !timeError && !sizeError) return anchors;
  lastPath = path;
  lastTime = time;
  lastSize = size;
  anchors.clear();
  if (path.empty()) return anchors;
  const auto pem =
      ns::readRegularFile(path, static_cast<std::size_t>(kExtraAuthoritiesRule.maximum), ns::Links::follow);
  // If reading or parsing fails, the anchors stay empty and the setting is reported as replaced by
  // none.
  if (auto certs = pem ? certificatesFromPEM(*pem) : std::nullopt) {
    anchors = std::move(*certs);
  } else {
    ns::setting::reportReplaced(kExtraAuthoritiesDefaultsKey, path, "a PEM file of certificates", "none");
  }
  return anchors;
}

}  // namespace net
