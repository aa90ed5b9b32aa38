#include "foundation/setting_values.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "foundation/values.h"

namespace ns::setting {

namespace {

// What a value looks like in a log line: a text as it is, anything else as its description.
std::string shown(const Id& value) {
  if (auto text = cast<String>(value)) return text->utf8();
  return value ? value->description() : std::string();
}

std::string joined(std::span<const std::string_view> values) {
  std::string out;
  std::size_t i = 0;
  for (auto v : values) {
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += v;
    ++i;
  }
  return out;
}

}  // namespace

void reportReplaced(std::string_view key, std::string_view value, std::string_view what, std::string_view used) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.emplace(std::string(key), std::string(value)).second) return;
  }
  log::write(log::Category::General, log::Level::Warning,
             "setting " + std::string(key) + ": \"" + std::string(value) + "\" is not " + std::string(what) + "; " +
                 std::string(used) + " is used instead");
}

std::string choice(std::string_view key, std::span<const std::string_view> values, std::string_view fallback) {
  const Id value = UserDefaults::standardUserDefaults().objectForKey(key);
  if (!value) return std::string(fallback);
  if (auto text = cast<String>(value)) {
    if (text->empty()) return std::string(fallback);
    for (auto v : values) {
      if (text->utf8() == v) return text->utf8();
    }
  }
  reportReplaced(key, shown(value), "one of " + joined(values), "\"" + std::string(fallback) + "\"");
  return std::string(fallback);
}

double positiveNumber(std::string_view key, double fallback) {
  const Id value = UserDefaults::standardUserDefaults().objectForKey(key);
  if (!value) return fallback;
  double number = 0;
  bool isNumber = false;
  if (auto n = cast<Number>(value); n && !n->isBool()) {
    number = n->doubleValue();
    isNumber = true;
  } else if (auto text = cast<String>(value); text && !text->empty()) {
    // The whole text must be the number ("-Name 4096" on the command line gives a text).
    const std::string& t = text->utf8();
    char* end = nullptr;
    number = std::strtod(t.c_str(), &end);
    isNumber = end == t.c_str() + t.size();
  }
  if (isNumber && std::isfinite(number) && number > 0) return number;
  std::string used = std::to_string(fallback);
  if (fallback == std::floor(fallback)) used = std::to_string(static_cast<long long>(fallback));
  reportReplaced(key, shown(value), "a number greater than 0", used);
  return fallback;
}

}  // namespace ns::setting
