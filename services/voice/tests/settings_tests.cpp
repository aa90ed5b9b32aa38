// The deployment settings of the voice services as the clients read them: a value of another kind,
// outside the setting's values or its range is not taken, and one log line says what was found
// (never a credential) and what is used instead.
#include <gtest/gtest.h>

#include <functional>

#include "ServiceSettings.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "standin.h"

TEST(ServiceSettingsTest, AWrongValueIsReplacedAndOneLogLineNamesTheKeyTheValueAndTheReplacement) {
  struct Case {
    const char* key;
    ns::Id value;                         // in the settings file
    const char* commandLine;              // or given for the run, "-Key value"
    std::function<std::string()> reader;  // what the client takes
    std::string taken;
    std::string line;  // the log line, or none
  };
  auto scheme = [] { return speech::settings::webSocketScheme(); };
  auto backend = [] { return speech::settings::audioBackend(); };
  auto size = [] { return std::to_string(speech::settings::speechMaximumMessageSize()); };
  auto messageId = [] { return speech::settings::value(speech::settings::kSpeechMessageId); };
  auto recording = [] { return std::string(speech::settings::writeDirectRecording() ? "YES" : "NO"); };
  auto address = [] { return speech::settings::endpoint(speech::settings::kSpeechAddressBaseURL, "/websocket"); };
  auto secret = [] { return speech::settings::signingSecret(); };
  const Case cases[] = {
      {"NorvoSpeechWebSocketScheme", nullptr, "WSS", scheme, "ws",
       R"(setting NorvoSpeechWebSocketScheme: "WSS" is not one of ws or wss; "ws" is used instead)"},
      {"NorvoSpeechWebSocketScheme", nullptr, "wss", scheme, "wss", ""},
      {"NorvoSpeechWebSocketScheme", nullptr, nullptr, scheme, "ws", ""},
      {"NorvoAudioBackend", ns::Number::withInt(3), nullptr, backend, "pulseaudio",
       R"(setting NorvoAudioBackend: "3" is not one of pulseaudio, alsa or file; "pulseaudio" is used instead)"},
      {"NorvoAudioBackend", nullptr, "bogus", backend, "pulseaudio",
       R"(setting NorvoAudioBackend: "bogus" is not one of pulseaudio, alsa or file; "pulseaudio" is used instead)"},
      {"NorvoAudioBackend", ns::str("file"), nullptr, backend, "file", ""},
      {"NorvoAudioBackend", ns::str(""), nullptr, backend, "pulseaudio", ""},
      {"NorvoSpeechMaximumMessageSize", nullptr, "big", size, "1048576",
       R"(setting NorvoSpeechMaximumMessageSize: "big" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {"NorvoSpeechMaximumMessageSize", ns::Number::withInt(-5), nullptr, size, "1048576",
       R"(setting NorvoSpeechMaximumMessageSize: "-5" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      // Out of range: never converted to an integer it does not fit.
      {"NorvoSpeechMaximumMessageSize", nullptr, "1e300", size, "1048576",
       R"(setting NorvoSpeechMaximumMessageSize: "1e300" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {"NorvoSpeechMaximumMessageSize", nullptr, "4096", size, "4096", ""},
      {"NorvoSpeechMessageId", nullptr, "abc", messageId, "1008",
       R"(setting NorvoSpeechMessageId: "abc" is not a whole number from 1 to 2147483647; 1008 is used instead)"},
      {"NorvoSpeechMessageId", ns::str("2042"), nullptr, messageId, "2042", ""},
      {"NorvoWriteDirectRecording", nullptr, "maybe", recording, "NO",
       R"(setting NorvoWriteDirectRecording: "maybe" is not one of YES, NO, true, false, 1 or 0; NO is used instead)"},
      {"NorvoWriteDirectRecording", ns::Number::withBool(true), nullptr, recording, "YES", ""},
      {"NorvoSpeechAddressBaseURL", nullptr, "speech.example.org", address, "/websocket",
       R"(setting NorvoSpeechAddressBaseURL: "speech.example.org" is not an http or https address without user info, query or fragment; none is used instead)"},
      {"NorvoSpeechAddressBaseURL", nullptr, "http://127.0.0.1:8080/", address, "http://127.0.0.1:8080/websocket", ""},
      // A credential's value is never written out.
      {"NorvoServiceSigningSecret", nullptr, "a secret", secret, "",
       "setting NorvoServiceSigningSecret: the value given is not a text of visible ASCII characters without blanks; "
       "the default is used instead"},
  };
  std::vector<std::string> lines;
  const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) {
    if (entry.text.rfind("setting ", 0) == 0) lines.push_back(entry.text);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.value ? c.value->description() : c.commandLine ? c.commandLine : "-"));
    voicetest::PrivateHome home;
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    if (c.value) defaults.setObject(c.value, c.key);
    if (c.commandLine) defaults.setArgumentDomainFromArguments({std::string("-") + c.key, c.commandLine});
    lines.clear();
    // Read as a client reads it, session after session: one line for the value, however often.
    EXPECT_EQ(c.reader(), c.taken);
    EXPECT_EQ(c.reader(), c.taken);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}
