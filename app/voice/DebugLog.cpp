/*
 * Checks the environment once, on the first call, then forwards or drops each line.
 */
#include "DebugLog.h"

#include <cstdlib>

#include "foundation/system_log.h"

void debugLog(std::string_view line) {
  static const bool enabled = std::getenv("NORVO_DEBUG") != nullptr;
  if (enabled) ns::systemLog(line);
}
