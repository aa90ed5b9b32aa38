// Key scripts: timed key events for the scripted event tap, so a demonstration or a test drives
// the key capture of a running process from outside. One event a line:
//
//   0.5 down 80
//   3.0 up 80
//
// the time in seconds after the capture starts (a decimal number, not negative), "down" or "up",
// and the virtual key code (decimal). Blank lines and lines whose first non-blank character is '#'
// are skipped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/key_event.h"

namespace input {

struct ScriptedKey {
  std::chrono::nanoseconds at{0};  // after the capture's start
  KeyEvent event;

  friend bool operator==(const ScriptedKey&, const ScriptedKey&) = default;
};

// The events of a script, in the order written; nothing, with the reason in `*error` ("line 3:
// ..."), when a line does not parse.
std::optional<std::vector<ScriptedKey>> parseKeyScript(std::string_view text, std::string* error = nullptr);

// The same for a file; nothing, with the reason, when it cannot be read or does not parse.
std::optional<std::vector<ScriptedKey>> loadKeyScript(const std::string& path, std::string* error = nullptr);

}  // namespace input
