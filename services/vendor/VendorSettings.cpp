/*
 * Reads the vendor's host and credential settings through one rule table, and keeps a replaceable
 * clock that request dates are taken from.
 */
#include "VendorSettings.h"

#include <mutex>

#include "foundation/date_formatter.h"
#include "foundation/setting_values.h"

namespace vendor::settings {

namespace {

using ns::setting::Kind;

constexpr ns::setting::Rule kRules[] = {
    {.key = kAppId, .kind = Kind::credential},           {.key = kApiKey, .kind = Kind::credential},
    {.key = kApiSecret, .kind = Kind::credential},       {.key = kAIUIApiKey, .kind = Kind::credential},
    {.key = kFileSecretKey, .kind = Kind::credential},   {.key = kTranslationHost, .kind = Kind::host},
    {.key = kDictationHost, .kind = Kind::host},         {.key = kAIUIHost, .kind = Kind::host},
    {.key = kFileTranscriptionHost, .kind = Kind::host},
};

}  // namespace

std::span<const ns::setting::Rule> rules() { return kRules; }

std::string value(const char* key) { return ns::setting::text(kRules, key); }

std::string appId() { return value(kAppId); }
std::string apiKey() { return value(kApiKey); }
std::string apiSecret() { return value(kApiSecret); }
std::string aiuiApiKey() { return value(kAIUIApiKey); }
std::string fileSecretKey() { return value(kFileSecretKey); }

}  // namespace vendor::settings

namespace vendor {
namespace {
std::mutex clockMutex;
std::function<std::chrono::system_clock::time_point()>& clockFunction() {
  static std::function<std::chrono::system_clock::time_point()> clock;
  return clock;
}
}  // namespace

std::chrono::system_clock::time_point now() {
  // The function is copied under the lock and called outside it, so a slow clock, or one that
  // calls setClock, never holds or deadlocks on the mutex; an empty function falls back to the
  // system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  {
    std::lock_guard lock(clockMutex);
    clock = clockFunction();
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

void setClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(clockMutex);
  clockFunction() = std::move(clock);
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  ns::DateFormatter formatter;
  formatter.setDateFormat("E, dd MMM yyyy HH:mm:ss 'GMT'");
  formatter.setTimeZone(ns::TimeZone::withName("GMT"));
  formatter.setLocaleIdentifier("en_US");
  // The formatter takes seconds since the epoch as a double. The fixed en_US locale and GMT zone
  // keep the day and month names in English whatever the user's settings.
  return formatter.stringFromDate(std::chrono::duration<double>(when.time_since_epoch()).count());
}

std::string redacted(const std::string& secret) {
  // A 12-character value becomes "<12 characters: " followed by its first four characters and
  // "...>"; the rest of it never appears.
  return "<" + std::to_string(secret.size()) + " characters: " + secret.substr(0, 4) + "...>";
}

}  // namespace vendor
