// speech-session: runs one voice session of a recorded file through the speech service, the way
// the application does when a button is held for the length of the recording.
//
//   speech-session [--address-url URL] [--ws-scheme ws|wss] [--lang CODE] [-Setting value ...] FILE
//
// FILE is a WAV file or raw PCM, 16 kHz mono 16-bit little-endian; it is played in real time as
// the microphone. The service is the one the application is configured for (its settings and
// Defaults.plist) unless --address-url names the base URL of the speech-address endpoint; any
// setting can be given for this run as "-Name value", as the application takes them.
//
// One line per event on standard output:
//   partial: TEXT     a partial result
//   final: TEXT       a final result
//   closed: CODE REASON
//   restarted         a connection made again recognises the recording anew from its start: the
//                     results after this line replace those before it
//   error: ...        the session failed, the service refused or reported an error
// Exit status: 0 the session ended normally with a text, 1 texts came but no final result (the
// service fell silent after the audio), 2 the service refused the authentication, 3 the service
// reported an error code, 4 a network failure (no address, no connection, a connection lost for
// good), 5 the session ended without any text (the service never answered, or answered nothing
// but empty texts), 64 a bad command line, 66 the file cannot be played.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HLAVCaptureAudio.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketManager.h"
#include "ServiceSettings.h"
#include "audio/capture.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "foundation/values.h"

namespace {

enum Exit {
  kOk = 0,
  kNoFinal = 1,
  kRefused = 2,
  kServiceError = 3,
  kNetwork = 4,
  kNoText = 5,
  kUsage = 64,
  kNoInput = 66
};

// The usage, after what was wrong with the command line when something was.
int usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "speech-session: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: speech-session [--address-url URL] [--ws-scheme ws|wss] [--lang CODE] [-Setting value ...] "
               "FILE\n");
  return kUsage;
}

// The speech-address endpoint's base as the setting takes it: an http or https address with a
// host, without user info, query or fragment.
bool isServiceAddress(const std::string& text) {
  const auto url = ns::URL::withString(text);
  if (!url || ns::addressWithoutUserInfo(text) != text) return false;
  const auto scheme = url->scheme();
  const auto host = url->host();
  return scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty() && !url->query() &&
         !url->fragment();
}

std::string transcriptOf(const ns::Id& object) {
  auto result = ns::cast<HLPLWebSocketSendDataResult>(object);
  auto text = result ? result->contentResult()->transcript : nullptr;
  return text ? text->utf8() : std::string();
}

// Writes the line whole: a transcript may hold any character, a NUL included.
void line(const std::string& text) {
  const std::string out = text + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The application's settings: its resources (Defaults.plist), its settings domain, and
  // "-Name value" pairs of the command line for this run.
  ns::Bundle::setMainBundlePath(NORVO_RESOURCES_DIR);
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  if (auto plist = ns::Bundle::mainBundle().pathForResource("Defaults", "plist")) {
    defaults.registerDefaultsFromFile(*plist);
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> pairs;
  std::string file, lang;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= arguments.size()) return false;
      into = arguments[++i];
      return true;
    };
    std::string value;
    if (arg == "--address-url") {
      if (!next(value)) return usage("--address-url needs a URL");
      if (!isServiceAddress(value)) {
        return usage("--address-url takes an http or https address with a host (http://HOST:PORT): " +
                     ns::addressWithoutUserInfo(value));
      }
      pairs.insert(pairs.end(), {std::string("-") + speech::settings::kSpeechAddressBaseURL, value});
    } else if (arg == "--ws-scheme") {
      if (!next(value) || (value != "ws" && value != "wss")) return usage("--ws-scheme takes ws or wss");
      pairs.insert(pairs.end(), {std::string("-") + speech::settings::kSpeechWebSocketScheme, value});
    } else if (arg == "--lang") {
      if (!next(lang)) return usage("--lang needs a code");
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return kOk;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && i + 1 < arguments.size()) {
      pairs.insert(pairs.end(), {arg, arguments[++i]});
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      return usage(arg + " needs a value");
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option: " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return usage("one file only: " + arg);
    }
  }
  if (file.empty()) return usage("no file given");
  defaults.setArgumentDomainFromArguments(pairs);
  if (lang.empty()) {
    auto chosen = defaults.stringForKey("dictationValue");
    lang = chosen && !chosen->empty() ? chosen->utf8() : "64";
  }
  std::string messageId = speech::settings::value(speech::settings::kSpeechMessageId);
  if (messageId.empty()) messageId = "1008";

  // The file stands in for the microphone; its length is how long the button is held.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    std::fprintf(stderr, "speech-session: %s: %s\n", file.c_str(), ec.message().c_str());
    return kNoInput;
  }
  {
    std::string error;
    auto probe = audio::makeFileSource(file);
    if (!probe->start([](std::span<const std::uint8_t>) {}, &error)) {
      std::fprintf(stderr, "speech-session: %s\n", error.c_str());
      return kNoInput;
    }
    probe->stop();
  }
  const auto held = std::chrono::milliseconds(size * 1000 / 32000 + 100);

  auto hub = std::make_shared<audio::CaptureHub>([file] { return audio::makeFileSource(file); });
  auto capture = std::make_shared<HLAVCaptureAudio>(hub);
  auto manager = HLPLWebSocketManager::create();
  HLPLAudioManager pump(manager, capture);

  int status = kNoFinal;
  bool refused = false, serviceError = false;
  manager->setConnectionObserver([&](HLPLWebSocketManager::ConnectionEvent event, long long code,
                                     const std::string& text) {
    using E = HLPLWebSocketManager::ConnectionEvent;
    switch (event) {
      case E::refused:
        refused = true;
        line("error: the service refused the authentication (code " + std::to_string(code) + ")");
        break;
      case E::serviceError:
        if (!serviceError)
          line("error: the service reported code " + std::to_string(code) + (text.empty() ? "" : " " + text));
        serviceError = true;
        break;
      case E::closed: line("closed: " + std::to_string(code) + " " + text); break;
      case E::failed:
      case E::opened: break;
    }
  });
  bool gotText = false;  // a partial or final result with text came
  pump.start(HLPLWebSocketAuthenticationParam::make(lang, messageId), [&](bool ok, const ns::Id& object) {
    if (ok && ns::cast<HLPLWebSocketSendDataResult>(object)) {
      const std::string text = transcriptOf(object);
      gotText = gotText || !text.empty();
      line("partial: " + text);
    } else if (auto list = ok ? ns::cast<ns::Array>(object) : nullptr) {
      if (list->count() > 0) {
        const std::string text = transcriptOf(list->objectAtIndex(list->count() - 1));
        gotText = gotText || !text.empty();
        line("final: " + text);
      }
      status = kOk;
    } else if (auto text = ok ? ns::cast<ns::String>(object) : nullptr;
               text && text->utf8() == speech::kSessionRestarted) {
      line("restarted");
    } else if (auto error = ns::cast<ns::Error>(object)) {
      // The service's own answer to a failed address request is no line of this tool's.
      if (error->domain() == speech::kSpeechSessionErrorDomain && error->code() == speech::kSpeechErrorNoAddress) {
        line("error: no usable speech service address came from " +
             ns::addressWithoutUserInfo(speech::settings::value(speech::settings::kSpeechAddressBaseURL)));
      } else {
        line("error: " + error->localizedDescription());
      }
      // A service that fell silent after the audio is no failure of the network: without any
      // text the session gave nothing, with partial texts it gave no final result.
      const bool silent =
          error->domain() == speech::kSpeechSessionErrorDomain && error->code() == speech::kSpeechErrorNoReply;
      status = !silent ? kNetwork : gotText ? kNoFinal : kNoText;
    } else {
      status = kOk;  // the session ended without a final reply
    }
  });
  dispatch::asyncAfter(dispatch::mainQueue(), held, [&pump] { pump.stop(); });

  const auto limit = held + std::chrono::seconds(60);
  // Done when the session has ended and its connection too (the one current then: a connection
  // closed earlier in the session does not count).
  const bool finished = dispatch::runMainLoopUntil(
      [&] { return !manager->isSessionActive() && (!manager->isOpen() || status == kNetwork); }, limit);
  if (!finished && status != kNetwork) {
    line("error: no final result in time");
    return gotText ? kNoFinal : kNoText;
  }
  if (status == kNetwork) return kNetwork;
  if (refused) return kRefused;
  if (serviceError) return kServiceError;
  if (status == kNoText) return kNoText;
  if (status == kOk && !gotText) {
    line("error: the session ended without any text");
    return kNoText;
  }
  return status;
}
