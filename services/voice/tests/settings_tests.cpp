// The deployment settings of the voice services as the clients read them: a value of another kind
// or outside the setting's values is not taken, and one log line says what was found and what is
// used instead.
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
       R"(setting NorvoSpeechMaximumMessageSize: "big" is not a number greater than 0; 1048576 is used instead)"},
      {"NorvoSpeechMaximumMessageSize", ns::Number::withInt(-5), nullptr, size, "1048576",
       R"(setting NorvoSpeechMaximumMessageSize: "-5" is not a number greater than 0; 1048576 is used instead)"},
      {"NorvoSpeechMaximumMessageSize", nullptr, "4096", size, "4096", ""},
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
