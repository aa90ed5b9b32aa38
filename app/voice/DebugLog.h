// Lines that carry what the user said or had translated go to the system log only at debug level:
// when $NORVO_DEBUG is set.
#pragma once

#include <string_view>

void debugLog(std::string_view line);
