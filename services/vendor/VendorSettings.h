// Deployment settings of the outside speech vendor's services (text translation, streaming
// dictation, the assistant and file transcription): their host names and the credentials the
// requests are signed with. The values live in the user defaults (registered defaults from
// Defaults.plist); nothing here is built in. Credentials never go to a log.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "foundation/setting_values.h"

namespace vendor::settings {

inline constexpr const char* kAppId = "NorvoVendorAppId";
inline constexpr const char* kApiKey = "NorvoVendorApiKey";
inline constexpr const char* kApiSecret = "NorvoVendorApiSecret";
inline constexpr const char* kAIUIApiKey = "NorvoVendorAIUIApiKey";
inline constexpr const char* kFileSecretKey = "NorvoVendorFileSecretKey";
// Host names (a port may follow after a colon); every service is reached over TLS.
inline constexpr const char* kTranslationHost = "NorvoVendorTranslationHost";
inline constexpr const char* kDictationHost = "NorvoVendorDictationHost";
inline constexpr const char* kAIUIHost = "NorvoVendorAIUIHost";
inline constexpr const char* kFileTranscriptionHost = "NorvoVendorFileTranscriptionHost";
// The user's dictation language and punctuation switch, which the dictation frames carry.
inline constexpr const char* kDictationValue = "dictationValue";
inline constexpr const char* kSymbolSwitchOn = "k_symbolSwitchOn";

// The rules of the settings above, one each: what a value must be and what replaces a wrong one
// (the application checks them all at start).
std::span<const ns::setting::Rule> rules();

// The setting's text (as its rule takes it, for the settings above); empty when it is not set.
std::string value(const char* key);

std::string appId();
std::string apiKey();
std::string apiSecret();
std::string aiuiApiKey();
std::string fileSecretKey();

}  // namespace vendor::settings

namespace vendor {

// The wall clock the requests are dated and signed with. Tests set their own; an empty function
// restores the system clock.
std::chrono::system_clock::time_point now();
void setClock(std::function<std::chrono::system_clock::time_point()> clock);

// The date text the vendor's signatures cover: an HTTP date, "Sun, 06 Dec 2026 02:57:15 GMT",
// always in English and GMT.
std::string httpDate(std::chrono::system_clock::time_point when);

// A credential or signature for a log line: its length and its first four characters.
std::string redacted(const std::string& secret);

}  // namespace vendor
