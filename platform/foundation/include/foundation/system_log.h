// The system log: one line per message on standard error, prefixed with the program name and
// process id, as the desktop session's journal collects it. Safe from any thread; lines of
// different threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ns {

void systemLog(std::string_view message);
// A line at debug level: written only when $NORVO_DEBUG is set. Lines that carry what the user
// said, selected or had translated go here.
void debugLog(std::string_view message);

// Replaces where lines go (tests capture them); an empty function restores standard error.
void setSystemLogSink(std::function<void(const std::string&)> sink);

}  // namespace ns
