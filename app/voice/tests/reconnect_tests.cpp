// A dictation whose connection drops in mid-session, end to end: the voice controller on the real
// audio pump and speech client (a file played as the microphone) against the speech stand-in, and
// on the vendor's real streaming client against its stand-in. Each stand-in recognises what it
// hears on each connection, so a connection made again recognises the recording again from its
// start. The clock is the manual one; the network is real (127.0.0.1). The pasteboard, the paste
// key and the pop-ups are the edge.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "HLAVCaptureAudio.h"
#include "HLCoreVoiceController.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketManager.h"
#include "HLWebSocketManager.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "audio/capture.h"
#include "dispatch/dispatch.h"
#include "standin.h"
#include "vendor_fixture.h"
#include "voice_fakes.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

constexpr int kDictationKey = 80;

const std::vector<std::string> kAlphabet = {"alpha", "bravo", "charlie", "delta", "echo",   "foxtrot", "golf",
                                            "hotel", "india", "juliett", "kilo",  "lima",   "mike",    "november",
                                            "oscar", "papa",  "quebec",  "romeo", "sierra", "tango"};

// A recording that spells `words` for a stand-in that recognises what it hears: each word fills
// `bytesPerWord` bytes, written over and over.
std::vector<std::uint8_t> spoken(const std::vector<std::string>& words, std::size_t bytesPerWord) {
  std::vector<std::uint8_t> pcm;
  for (const auto& word : words) {
    std::string piece;
    while (piece.size() + word.size() + 1 <= bytesPerWord) piece += word + " ";
    piece.resize(bytesPerWord, ' ');
    pcm.insert(pcm.end(), piece.begin(), piece.end());
  }
  return pcm;
}

std::string sentence(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// True when some word follows itself, or a run of words comes again right after itself.
bool repeatsItself(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  for (std::size_t length = 1; 2 * length <= words.size(); ++length)
    for (std::size_t at = 0; at + 2 * length <= words.size(); ++at)
      if (std::equal(words.begin() + at, words.begin() + at + length, words.begin() + at + length)) return true;
  return false;
}

class ReconnectTest : public ::testing::Test, protected voicefakes::VoiceParts {
 protected:
  // The speech stand-in dropping its first connection after `closeAfter` audio frames the way
  // `kind` says, and answering with a final segment of the words heard every five frames.
  void startSpeech(const std::string& kind, int closeAfter, const std::vector<std::uint8_t>& recording) {
    speech = std::make_unique<StandIn>("speech_ws.py",
                                       std::vector<std::string>{"--mode", "close-mid", "--close-after",
                                                                std::to_string(closeAfter), "--close-with", kind,
                                                                "--transcribe", "--segments", "5", "--end-idle", "60"});
    address =
        std::make_unique<StandIn>("speech_address.py", std::vector<std::string>{"--addresses", speech->address()});
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString(address->url(), speech::settings::kSpeechAddressBaseURL);
    d.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    d.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                speech::settings::kServiceSigningSecret);
    d.setString("64", settings::kDictationValue);
    const auto file = home.path() / "microphone.pcm";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(recording.data()), recording.size());
    recordingBytes = recording.size();
    capture = std::make_shared<HLAVCaptureAudio>(std::make_shared<audio::CaptureHub>([file] {
      return audio::makeFileSource(file.string());
    }));
    manager = HLPLWebSocketManager::create();
    pump = std::make_unique<HLPLAudioManager>(manager, capture);
    HLCoreVoiceServices services = machine.services();
    services.startPump = [this](const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                                HLCoreVoiceServices::SessionCallback callBack) {
      pump->start(param, std::move(callBack));
    };
    services.stopPump = [this] { pump->stop(); };
    controller = std::make_unique<HLCoreVoiceController>(std::move(services), popups);
    controller->initialize();
  }

  void key(const char* type) {
    auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str(std::to_string(kDictationKey))}});
    controller->allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
  }

  // Moves the clock to `until` (since the key down) in 20 ms steps; after each step the capture has
  // taken what the microphone played by then, and the main queue has run.
  void advanceTo(dispatch::Duration until) {
    while (elapsed < until) {
      clock.advance(20ms);
      elapsed += 20ms;
      if (pump->recording) {
        const auto played =
            std::min<std::size_t>(recordingBytes,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 32);
        ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return capture->bufferLength() >= played; }, 20s));
      }
      dispatch::drainMainQueue();
    }
  }

  bool waitFor(const std::function<bool()>& condition) { return voicetest::waitFor(condition, 30s); }

  // A dictation held for `held`, whose connection the stand-in drops around `dropAt`: the session
  // connects again, and once the end of the audio has gone out on the new connection the clock
  // stands while its replies come.
  void dictate(dispatch::Duration held, dispatch::Duration dropAt) {
    key("10");
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "the speech connection did not open";
    advanceTo(dropAt);
    ASSERT_TRUE(waitFor([&] { return !manager->isOpen(); })) << "the connection was not dropped";
    advanceTo(elapsed + HLPLWebSocketManager::kFirstReconnectDelay);
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "no reconnect";
    advanceTo(held);
    key("11");
    while (manager->sessionState() != HLPLWebSocketManager::SessionState::draining && manager->isSessionActive()) {
      advanceTo(elapsed + 20ms);
    }
    ASSERT_TRUE(waitFor([&] { return !manager->isSessionActive(); })) << "the session did not end";
    dispatch::drainMainQueue();
  }

  std::vector<std::string> shownTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : popups->calls)
      if (call.rfind("dictation:", 0) == 0) texts.push_back(call.substr(10));
    return texts;
  }

  std::unique_ptr<StandIn> speech, address;
  std::shared_ptr<HLAVCaptureAudio> capture;
  std::shared_ptr<HLPLWebSocketManager> manager;
  std::unique_ptr<HLPLAudioManager> pump;
  std::size_t recordingBytes = 0;
  dispatch::Duration elapsed{0};
};

}  // namespace

TEST_F(ReconnectTest, AConnectionMadeAgainReplacesTheWordsOfTheDroppedOne) {
  // Four words of a second each; the first connection has given its final segments for the
  // first words when it is dropped after twenty frames (2.4 s of audio).
  const std::vector<std::string> words(kAlphabet.begin(), kAlphabet.begin() + 4);
  for (const char* kind : {"1000", "1001", "fin"}) {
    SCOPED_TRACE(kind);
    popups->calls.clear();
    machine.pasteboard.clear();
    elapsed = {};
    startSpeech(kind, 20, spoken(words, 32000));
    dictate(4000ms, 2600ms);
    ASSERT_EQ(machine.pasteboard, std::vector<std::string>{sentence(words) + "."});
    // The pop-up kept what it showed until the new connection's first reply replaced it, and never
    // showed a word twice.
    const auto shown = shownTexts();
    ASSERT_FALSE(shown.empty());
    for (const auto& text : shown) {
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(repeatsItself(text)) << text;
    }
    EXPECT_EQ(popups->count("failure:"), 0u);
    controller.reset();
    pump.reset();
    manager.reset();
  }
}

TEST_F(ReconnectTest, ALongDictationDroppedAtItsEndEndsWithItsText) {
  // Twenty seconds (167 frames); the connection drops at 19.2 s of audio. The new connection gets
  // every held frame again, 40 ms apart: that takes longer than the wait for a reply after the
  // end, which starts only once the end has gone out on it.
  startSpeech("1001", 160, spoken(kAlphabet, 32000));
  dictate(20000ms, 19500ms);
  ASSERT_EQ(machine.pasteboard, std::vector<std::string>{sentence(kAlphabet) + "."});
  EXPECT_EQ(popups->count("failure:"), 0u);
}

TEST_F(ReconnectTest, TheVendorsConnectionMadeAgainReplacesTheWordsOfTheDroppedOne) {
  // The vendor's client sends a recorded file in chunks of a word each; the service answers each
  // word heard in full and drops the first connection after three chunks.
  const std::vector<std::string> words(kAlphabet.begin(), kAlphabet.begin() + 4);
  for (const char* kind : {"1000", "1001", "fin"}) {
    SCOPED_TRACE(kind);
    popups->calls.clear();
    machine.pasteboard.clear();
    vendortest::VendorStandIns standIns(
        {}, true, {"--mode", "close-mid", "--close-after", "3", "--close-with", kind, "--transcribe", "--segments"});
    const auto file = standIns.home() / "recording.pcm";
    const auto pcm = spoken(words, HLWebSocketManager::kFrameSize);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    auto vendorClient = HLWebSocketManager::create();
    int firstFrames = 0;  // one for each connection that got the recording from its start
    vendorClient->setFrameObserver([&firstFrames](int status, std::size_t, const std::string&) {
      if (status == 0) ++firstFrames;
    });
    HLCoreVoiceServices services = machine.services();
    services.connectVendorDictation = [vendorClient](const ns::Ref<HLDictationWebSocketParam>& param) {
      vendorClient->setAllBackWithAllBack(false);
      vendorClient->connectWithDictationParam(param);
    };
    services.sendVendorDictation = [vendorClient](std::vector<std::uint8_t> data,
                                                  HLCoreVoiceServices::VendorCallback callBack) {
      vendorClient->sendMessage(std::move(data), std::move(callBack));
    };
    controller = std::make_unique<HLCoreVoiceController>(std::move(services), popups);
    controller->dictationBegin();
    ASSERT_TRUE(waitFor([&] { return vendorClient->isOpen(); }));
    controller->dictationWithAudioPath(file.string());
    for (int chunk = 1; chunk < 3; ++chunk) {
      clock.advance(HLWebSocketManager::kFrameInterval);
      dispatch::drainMainQueue();
    }
    // The service drops the connection; the client connects again after its first back-off.
    ASSERT_TRUE(waitFor([&] { return !vendorClient->isOpen(); })) << "not dropped";
    clock.advance(HLWebSocketManager::kFirstReconnectDelay);
    dispatch::drainMainQueue();
    // The clock stands until the connection made again has begun the recording anew.
    ASSERT_TRUE(waitFor([&] { return firstFrames == 2; })) << "no reconnect";
    for (std::size_t chunk = 1; chunk < words.size(); ++chunk) {
      clock.advance(HLWebSocketManager::kFrameInterval);
      dispatch::drainMainQueue();
    }
    ASSERT_TRUE(waitFor([&] { return !machine.pasteboard.empty(); })) << "nothing pasted";
    EXPECT_EQ(machine.pasteboard, std::vector<std::string>{sentence(words)});
    for (const auto& text : shownTexts()) EXPECT_FALSE(repeatsItself(text)) << text;
    controller.reset();
  }
}
