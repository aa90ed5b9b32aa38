/*
 * Holds one process-wide string lookup behind a mutex; VTLocalizedString copies it out under the
 * lock, calls it unlocked, and falls back to the key itself when unset or unmatched.
 */
#include "netclient/localized.h"

#include <mutex>

namespace netclient {

namespace {
std::mutex lookupMutex;
VTStringLookup& lookupSlot() {
  static VTStringLookup slot;
  return slot;
}
}  // namespace

void VTSetStringLookup(VTStringLookup lookup) {
  std::lock_guard lock(lookupMutex);
  lookupSlot() = std::move(lookup);
}

std::string VTLocalizedString(std::string_view key) {
  VTStringLookup lookup;
  {
    std::lock_guard lock(lookupMutex);
    lookup = lookupSlot();
  }
  if (lookup)
    if (auto text = lookup(kVTStringTable, key)) return *text;
  return std::string(key);
}

}  // namespace netclient
