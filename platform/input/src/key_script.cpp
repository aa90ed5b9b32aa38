#include "input/key_script.h"

#include <charconv>
#include <cmath>

#include "foundation/file_manager.h"
#include "input/scripted_tap.h"

namespace input {
namespace {

// Longer than any demonstration or test: a time past it is a typing error.
constexpr double kLatestSeconds = 1'000'000;
// Far more lines than any demonstration or test plays.
constexpr std::size_t kMaxKeyScriptSize = 1 << 20;

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestSeconds) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::optional<std::uint16_t> parseKeyCode(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value >= kUnknownKeyCode) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::vector<ScriptedKey>> parseKeyScript(std::string_view text, std::string* error) {
  std::vector<ScriptedKey> keys;
  std::size_t lineNumber = 0;
  auto fail = [&](const std::string& why) -> std::optional<std::vector<ScriptedKey>> {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const auto w = words(line);
    if (w.empty() || w[0].front() == '#') continue;
    if (w.size() != 3) return fail("expected \"SECONDS down|up KEYCODE\"");
    const auto at = parseSeconds(w[0]);
    if (!at) return fail("the time is not a number of seconds from 0 to 1000000");
    const auto code = parseKeyCode(w[2]);
    if (!code) return fail("the key code is not a number below 65535");
    if (w[1] == "down") {
      keys.push_back({*at, ScriptedEventTap::keyDown(*code)});
    } else if (w[1] == "up") {
      keys.push_back({*at, ScriptedEventTap::keyUp(*code)});
    } else {
      return fail("expected \"down\" or \"up\"");
    }
  }
  return keys;
}

std::optional<std::vector<ScriptedKey>> loadKeyScript(const std::string& path, std::string* error) {
  int code = 0;
  const auto text = ns::readRegularFile(path, kMaxKeyScriptSize, ns::Links::follow, &code);
  if (!text) {
    if (error) *error = "cannot be read (" + ns::refusalReason(code) + ")";
    return std::nullopt;
  }
  return parseKeyScript(*text, error);
}

}  // namespace input
