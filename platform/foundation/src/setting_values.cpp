#include "foundation/setting_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "foundation/ascii.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "foundation/values.h"

namespace ns::setting {

namespace {

// A value the rule takes: as text, and as a number for numbers and flags.
struct Taken {
  std::string text;
  double number = 0;
};

bool isSet(const Id& value) {
  auto text = cast<String>(value);
  return value && !(text && text->empty());
}

// A number in its shortest decimal form: "1048576", "0.5", "1e+300".
std::string shownNumber(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9e15) return std::to_string(static_cast<long long>(value));
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// A size in bytes as a person reads it: "1 MiB", "64 KiB", "1000 bytes".
std::string shownSize(double bytes) {
  const auto whole = static_cast<unsigned long long>(bytes);
  if (whole >= (1ull << 20) && whole % (1ull << 20) == 0) return std::to_string(whole >> 20) + " MiB";
  if (whole >= (1ull << 10) && whole % (1ull << 10) == 0) return std::to_string(whole >> 10) + " KiB";
  return std::to_string(whole) + " bytes";
}

// What a value found looks like in a log line: a text or a number in quotes, anything else by its
// kind.
std::string shownValue(const Id& value) {
  if (auto text = cast<String>(value)) return "\"" + text->utf8() + "\"";
  if (auto number = cast<Number>(value)) {
    if (number->isBool()) return "a boolean";
    if (!number->isFloatingPoint()) return "\"" + number->stringValue() + "\"";
    // A real stays one: 1.0 is shown "1.0", not "1" (which a flag would take).
    std::string real = shownNumber(number->doubleValue());
    if (std::isfinite(number->doubleValue()) && real.find_first_of(".en") == std::string::npos) real += ".0";
    return "\"" + real + "\"";
  }
  if (cast<Array>(value)) return "a list";
  if (cast<Dictionary>(value)) return "a dictionary";
  if (cast<Data>(value)) return "data";
  if (cast<Date>(value)) return "a date";
  return "a value of another kind";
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

// The whole text as a number, or nothing.
std::optional<double> parsedNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool visibleAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// "name" or "name:port": labels of letters, digits and "-" joined by dots.
bool isHost(std::string_view text) {
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return false;
    }
    text = text.substr(0, colon);
  }
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return ascii::isAlnum(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A text refused as an address or a host, as the line that refuses it shows it: everything after
// its scheme's "//" (from its start without one) up to its last "@" is left out. Such a text need
// not follow the rules of an address: a password with an unencoded "/", "?" or "#"
// ("https://alice:Pw0rd/Secret3@host/") ends the authority before its "@", and a host has no "//"
// at all ("carol:Secret9@host:9" is shown as "host:9").
std::string withoutUserInfo(std::string_view text) {
  std::size_t start = 0;
  if (text.starts_with("//")) {
    start = 2;
  } else if (const std::size_t colon = text.find("://");
             colon != std::string_view::npos && colon > 0 && ascii::isAlpha(text[0]) &&
             std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](char c) { return ascii::isAlnum(c) || c == '+' || c == '-' || c == '.'; })) {
    start = colon + 3;
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

bool isBaseAddress(const std::string& text) {
  // User info (a name and password before "@") would be sent with every request and written into
  // every line that names the address.
  if (!visibleAscii(text) || withoutUserInfo(text) != text) return false;
  auto url = URL::withString(text);
  if (!url) return false;
  const auto scheme = url->scheme();
  const auto host = url->host();
  return scheme && (ascii::equalsIgnoringCase(*scheme, "http") || ascii::equalsIgnoringCase(*scheme, "https")) &&
         host && !host->empty() && !url->query() && !url->fragment();
}

// What the rule's values are, for the log line of one that is not.
std::string expected(const Rule& rule) {
  switch (rule.kind) {
    case Kind::choice: return "one of " + joined(rule.choices);
    case Kind::number:
      return std::string(rule.whole ? "a whole number" : "a number") + " from " + shownNumber(rule.minimum) + " to " +
             shownNumber(rule.maximum);
    case Kind::flag: return "one of YES, NO, true, false, 1 or 0";
    case Kind::address: return "an http or https address without user info, query or fragment";
    case Kind::host: return "a host name, with :port or without";
    case Kind::folder: return "an existing folder";
    case Kind::file: return "a regular file of at most " + shownSize(rule.maximum) + " that can be read";
    case Kind::path: return "an absolute path";
    case Kind::credential: return "a text of visible ASCII characters without blanks";
    case Kind::custom: break;
  }
  return std::string(rule.what);
}

// The value as the rule takes it; nothing, with what it is not in `*what`, when it breaks the rule.
// `againstMachine`: folders and files are looked for, too.
std::optional<Taken> evaluate(const Rule& rule, const Id& value, bool againstMachine, std::string* what) {
  auto wrong = [&](std::string why) -> std::optional<Taken> {
    if (what) *what = std::move(why);
    return std::nullopt;
  };
  const auto number = cast<Number>(value);
  const auto string = cast<String>(value);
  if (rule.kind == Kind::number) {
    std::optional<double> found;
    if (number && !number->isBool()) found = number->doubleValue();
    if (string) found = parsedNumber(string->utf8());
    if (!found || !std::isfinite(*found) || *found < rule.minimum || *found > rule.maximum ||
        (rule.whole && *found != std::floor(*found))) {
      return wrong(expected(rule));
    }
    return Taken{shownNumber(*found), *found};
  }
  if (rule.kind == Kind::flag) {
    std::optional<bool> on;
    if (number && (number->isBool() || (!number->isFloatingPoint() && (number->longLongValue() | 1) == 1))) {
      on = number->boolValue();
    }
    if (string) {
      const std::string t = ascii::lowered(string->utf8());
      if (t == "yes" || t == "true" || t == "1") on = true;
      if (t == "no" || t == "false" || t == "0") on = false;
    }
    if (!on) return wrong(expected(rule));
    return Taken{*on ? "YES" : "NO", *on ? 1.0 : 0.0};
  }
  if (!string) return wrong(expected(rule));
  const std::string& text = string->utf8();
  bool keeps = true;
  std::string why = expected(rule);
  switch (rule.kind) {
    case Kind::choice: keeps = std::find(rule.choices.begin(), rule.choices.end(), text) != rule.choices.end(); break;
    case Kind::address: keeps = isBaseAddress(text); break;
    case Kind::host: keeps = isHost(text); break;
    case Kind::folder: {
      bool isDirectory = false;
      keeps = !againstMachine || (FileManager::defaultManager().fileExistsAtPath(text, &isDirectory) && isDirectory);
      break;
    }
    case Kind::file: {
      int error = 0;
      keeps =
          !againstMachine || isReadableRegularFile(text, static_cast<std::size_t>(rule.maximum), Links::follow, &error);
      if (!keeps) why += " (" + refusalReason(error) + ")";
      break;
    }
    case Kind::path:
      keeps = text.front() == '/' && std::none_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; });
      break;
    case Kind::credential: keeps = visibleAscii(text); break;
    case Kind::custom:
      if (rule.problem) {
        why = rule.problem(text);
        keeps = why.empty();
      }
      break;
    case Kind::number:
    case Kind::flag: break;
  }
  if (!keeps) return wrong(std::move(why));
  return Taken{text, 0};
}

// Writes the line once per key and value found.
void report(std::string_view key, const std::string& shown, std::string_view predicate, const std::string& used) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.emplace(std::string(key), shown).second) return;
  }
  log::write(log::Category::General, log::Level::Warning,
             "setting " + std::string(key) + ": " + shown + " is not " + std::string(predicate) + "; " + used +
                 " is used instead");
}

// The line of `value`, which is not `what`, replaced by `used`. Of a credential, neither is written
// out: `secret` stands for the value and `secretUsed` for what replaces it.
void reportWrong(const Rule& rule, const Id& value, const std::string& what, const Taken& used, std::string_view secret,
                 std::string_view secretUsed) {
  if (rule.kind == Kind::credential) return report(rule.key, std::string(secret), what, std::string(secretUsed));
  // An address or a host is shown without its user info.
  auto text = cast<String>(value);
  const std::string shown = (rule.kind == Kind::address || rule.kind == Kind::host) && text
                                ? "\"" + withoutUserInfo(text->utf8()) + "\""
                                : shownValue(value);
  std::string shownUsed;
  if (used.text.empty()) shownUsed = rule.none.empty() ? "none" : std::string(rule.none);
  else if (rule.kind == Kind::number || rule.kind == Kind::flag) shownUsed = used.text;
  else shownUsed = "\"" + used.text + "\"";
  report(rule.key, shown, what, shownUsed);
}

// The registered value when it keeps the rule (by its form), else (logged when one is registered)
// the rule's fallback.
Taken defaultOf(const Rule& rule) {
  Taken fallback;
  if (!rule.fallback.empty()) {
    fallback =
        evaluate(rule, str(std::string(rule.fallback)), false, nullptr).value_or(Taken{std::string(rule.fallback), 0});
  }
  const Id registered = UserDefaults::standardUserDefaults().registeredObjectForKey(rule.key);
  if (!isSet(registered)) return fallback;
  std::string what;
  if (auto taken = evaluate(rule, registered, false, &what)) return *taken;
  reportWrong(rule, registered, what, fallback, "the registered value",
              fallback.text.empty() ? "none" : "the built-in one");
  return fallback;
}

Taken read(const Rule& rule) {
  const Id value = UserDefaults::standardUserDefaults().userObjectForKey(rule.key);
  if (!isSet(value)) return defaultOf(rule);
  std::string what;
  if (auto taken = evaluate(rule, value, true, &what)) return *taken;
  const Taken fallback = defaultOf(rule);
  // Neither a credential found nor its default is written out.
  reportWrong(rule, value, what, fallback, "the value given", "the default");
  return fallback;
}

}  // namespace

void reportReplaced(std::string_view key, std::string_view value, std::string_view what, std::string_view used) {
  report(key, "\"" + std::string(value) + "\"", what, std::string(used));
}

std::string text(const Rule& rule) { return read(rule).text; }

double number(const Rule& rule) { return rule.kind == Kind::number ? read(rule).number : 0; }

bool flag(const Rule& rule) { return rule.kind == Kind::flag && read(rule).number != 0; }

std::string text(std::span<const Rule> rules, std::string_view key) {
  if (const Rule* rule = find(rules, key)) return text(*rule);
  auto stored = UserDefaults::standardUserDefaults().stringForKey(key);
  return stored ? stored->utf8() : std::string();
}

double number(std::span<const Rule> rules, std::string_view key) {
  const Rule* rule = find(rules, key);
  return rule ? number(*rule) : 0;
}

bool flag(std::span<const Rule> rules, std::string_view key) {
  const Rule* rule = find(rules, key);
  return rule && flag(*rule);
}

std::string baseAddress(std::span<const Rule> rules, std::string_view key) {
  std::string base = text(rules, key);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

const Rule* find(std::span<const Rule> rules, std::string_view key) {
  for (const Rule& rule : rules) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

void check(std::span<const Rule> rules) {
  for (const Rule& rule : rules) read(rule);
}

}  // namespace ns::setting
