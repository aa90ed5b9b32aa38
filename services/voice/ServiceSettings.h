// Deployment settings of the maker's services: where they are and the credentials the client
// signs with. The values live in the user defaults (registered defaults from Defaults.plist, a
// value in the user's settings file taking precedence); nothing here is built in.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/setting_values.h"

namespace speech::settings {

// Setting keys.
inline constexpr const char* kSpeechAddressBaseURL = "NorvoSpeechAddressBaseURL";
inline constexpr const char* kSpeechWebSocketScheme = "NorvoSpeechWebSocketScheme";
inline constexpr const char* kTranslationBaseURL = "NorvoTranslationBaseURL";
inline constexpr const char* kIpLocationBaseURL = "NorvoIpLocationBaseURL";
inline constexpr const char* kServiceAppKey = "NorvoServiceAppKey";
inline constexpr const char* kServiceSigningSecret = "NorvoServiceSigningSecret";
inline constexpr const char* kSpeechMessageId = "NorvoSpeechMessageId";
inline constexpr const char* kSpeechMaximumMessageSize = "NorvoSpeechMaximumMessageSize";
inline constexpr const char* kAudioBackend = "NorvoAudioBackend";
inline constexpr const char* kAudioFile = "NorvoAudioFile";
// Read only by the direct microphone capture (HLMacAudioController): it also writes "Record.aiff".
inline constexpr const char* kWriteDirectRecording = "NorvoWriteDirectRecording";
// The mouse's serial number, sent as the device identifier.
inline constexpr const char* kMouseSerialNumber = "MouseSerialNumber";

// The rules of the settings above, one each: what a value must be and what replaces a wrong one
// (the application checks them all at start).
std::span<const ns::setting::Rule> rules();

// The setting's text as its rule takes it (a number in its decimal form); empty when it is not set.
std::string value(const char* key);

// A base URL with the path appended (a trailing "/" of the base is dropped).
std::string endpoint(const char* baseKey, const std::string& path);

std::string appKey();
std::string signingSecret();
// "ws" or "wss", as the setting says; "ws" when it is unset or says anything else (logged).
std::string webSocketScheme();
// The microphone: "pulseaudio", "alsa" or "file", as the setting says; "pulseaudio" when it is
// unset or says anything else (logged).
std::string audioBackend();

// Whether the direct microphone capture also writes what it captures to a file; off when unset
// or wrong (logged).
bool writeDirectRecording();

// The largest reply a speech connection takes, in bytes: the setting when it is a whole number from
// 4 KiB to 64 MiB, else (logged when it is set) 1 MiB (a recognition reply is a few hundred bytes; a
// longer one ends the session as a failure).
std::uint64_t speechMaximumMessageSize();
// What a speech connection may have waiting to be written, in bytes: four of the largest replies.
// The client sends audio frames of a few KiB; anything near this is a peer that does not read (or
// floods pings to be answered), and the connection fails instead of holding on to it.
std::uint64_t speechMaximumPendingWriteSize();

}  // namespace speech::settings
