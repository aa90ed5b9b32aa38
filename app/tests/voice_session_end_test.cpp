// A voice session ends once: the real voice controller with the real services (audio pump over a
// file played as the microphone, the speech client against its stand-in, the maker's translation
// against its stand-in), the core's pop-up windows on offscreen Qt, the real pasteboard and a
// scripted paste key, on the manual clock. Only the file recorder is left out.
#include <QApplication>
#include <QLabel>

#include <fstream>

#include "HLChangeLanguage.h"
#include "HLCorePopupWindows.h"
#include "HLCoreRecordFailedWindowController.h"
#include "HLCoreTranslationWindowController.h"
#include "HLCoreVoiceController.h"
#include "HLPLAudioManager.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "appkit/pasteboard.h"
#include "foundation/notification_center.h"
#include "input/key_synthesizer.h"
#include "offscreen_environment.h"
#include "standin.h"
#include "store/TVK_ModelSqlite.h"
#include "test_support.h"
#include "testsupport/scoped_observer.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<PBApplication>(gApp, "app_voice_session_tests", NORVO_RESOURCE_DIR));

constexpr int kDictationKey = 80;
constexpr int kTranslationKey = 79;
constexpr int kAssistantKey = 90;

class VoiceSessionEnd : public ::testing::Test {
 protected:
  // The stand-ins and settings of one run: the speech service in `speechMode`, the translation
  // service with `phrases` (a JSON object of text to translation).
  void startServices(const std::string& speechMode, const std::string& phrases = "{}") {
    speech =
        std::make_unique<StandIn>("speech_ws.py",
                                  std::vector<std::string>{"--mode", speechMode, "--delay", "0.3", "--end-idle", "30",
                                                           "--record", (home.path() / "speech-record").string()});
    address =
        std::make_unique<StandIn>("speech_address.py", std::vector<std::string>{"--addresses", speech->address()});
    std::ofstream(home.path() / "phrases.json") << phrases;
    translation =
        std::make_unique<StandIn>("translation.py",
                                  std::vector<std::string>{"--phrases", (home.path() / "phrases.json").string()});
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString(address->url(), speech::settings::kSpeechAddressBaseURL);
    d.setString(translation->url(), speech::settings::kTranslationBaseURL);
    d.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    d.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                speech::settings::kServiceSigningSecret);
    d.setString("1008", speech::settings::kSpeechMessageId);
    d.setString("file", speech::settings::kAudioBackend);
    d.setString(writeRecording(), speech::settings::kAudioFile);
    d.setString("64", settings::kDictationValue);
    d.setString("3", settings::kTranslationTargetValue);

    keyRecord = home.path() / "keys.txt";
    std::filesystem::remove(keyRecord);
    input::EventTapOptions options;
    options.keyRecord = keyRecord.string();
    std::shared_ptr<input::KeySynthesizer> synthesizer =
        input::makeKeySynthesizer(input::BackendKind::scripted, options);
    HLCoreVoiceServices services = HLCoreVoiceServices::system();
    services.startRecorder = [](const std::string&) {
      return std::unique_ptr<HLAudioRecorder>();
    };  // no second recording
    services.insertText = [synthesizer, insert = services.insertText](const HLCoreVoiceServices::Insertion& insertion) {
      insert(insertion);
      synthesizer->post(input::kPasteChord);
    };
    // The desktop only writes down what it is asked to open; the translations asked are counted.
    auto opens = [this](const std::string& what) { opened.push_back(what); };
    services.openURL = [opens](const std::string& url) {
      opens(url);
      return true;
    };
    services.launchApplication = [opens](const std::string& name) {
      opens(name);
      return true;
    };
    services.openURLReporting = [opens](const std::string& url, HLCoreVoiceServices::Opened) { opens(url); };
    services.openFile = [opens](const std::string& path, HLCoreVoiceServices::Opened) { opens(path); };
    services.openWithDefaultApplication = [opens](const std::string& target, const std::string&,
                                                  HLCoreVoiceServices::Opened) { opens(target); };
    services.translate = [this, translate = services.translate](const ns::Ref<HLPLTranslationParam>& param,
                                                                HLCoreVoiceServices::TranslationCallback done) {
      ++translations;
      translate(param, std::move(done));
    };
    popups = std::make_shared<HLCorePopupWindows>();
    controller = std::make_unique<HLCoreVoiceController>(std::move(services), popups);
    controller->initialize();
    appkit::Pasteboard::general()->setString("before", appkit::kPasteboardTypeString);
  }

  void TearDown() override {
    // The process-wide speech client forgets this test's session and connection.
    auto manager = HLPLWebSocketManager::pl_webSocketManager();
    manager->abandonSessionWithError(ns::Error::withDescription("test", 0, "the test is over"));
    controller.reset();
    dispatch::drainMainQueue();
    TVK_ModelSqlite::close();
  }

  // Two seconds of a square wave, raw PCM. The microphone is made once for the process, so the
  // file lives as long as the process.
  static std::string writeRecording() {
    static testsupport::TempFolder folder;
    const auto path = folder.file("voice.pcm");
    std::string pcm;
    for (int i = 0; i < 32000; ++i) {
      const std::int16_t v = (i / 18) % 2 ? 8000 : -8000;
      pcm.push_back(static_cast<char>(v & 0xff));
      pcm.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    std::ofstream(path, std::ios::binary) << pcm;
    return path;
  }

  void key(const char* type, int code) {
    auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str(std::to_string(code))}});
    controller->allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
  }

  // Moves the manual clock on by `span` in 20 ms steps; after each step the capture has taken
  // what the file played by then and the main queue has run.
  void advance(dispatch::Duration span) {
    auto& pump = HLPLAudioManager::pl_PLAudioManager();
    for (dispatch::Duration done{0}; done < span; done += 20ms) {
      clock.advance(20ms);
      elapsed += 20ms;
      if (pump.recording) {
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - pressed).count();
        const auto played = static_cast<std::size_t>(held) * 32;
        ASSERT_TRUE(voicetest::waitWithoutMainQueue(
            [&] { return pump.CaptureAudio()->bufferLength() >= std::min<std::size_t>(played, 64000); }, 20s));
      }
      QApplication::processEvents();
      dispatch::drainMainQueue();
    }
  }

  // Runs the main queue for a while of real time; the clock stands.
  void settle(std::chrono::milliseconds span) {
    voicetest::waitFor(
        [&] {
          QApplication::processEvents();
          return false;
        },
        span);
  }

  // Runs the main queue (real time, the clock stands) until `condition` holds.
  bool waitFor(const std::function<bool()>& condition) {
    return voicetest::waitFor(
        [&] {
          QApplication::processEvents();
          return condition();
        },
        30s);
  }

  // One press of `keyCode` held for a second, with the connection open before the audio flows;
  // returns once the audio has gone out.
  void press(int keyCode) {
    key("10", keyCode);
    pressed = elapsed;
    auto manager = HLPLWebSocketManager::pl_webSocketManager();
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "the speech connection did not open";
    advance(1000ms);
    key("11", keyCode);
    advance(600ms);
  }

  // Like press(), but the key goes up only once the controller has heard `heard`, so that what
  // the service answered while the button was held has arrived before the end frame goes out.
  void pressHearing(int keyCode, const std::string& heard) {
    key("10", keyCode);
    pressed = elapsed;
    auto manager = HLPLWebSocketManager::pl_webSocketManager();
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "the speech connection did not open";
    advance(1000ms);
    ASSERT_TRUE(waitFor([&] { return controller->displaysave() == heard; })) << "not heard: " << heard;
    key("11", keyCode);
    advance(600ms);
  }

  ns::Ref<ns::Dictionary> summary() const {
    return voicetest::readJson(home.path() / "speech-record" / "summary.json");
  }
  long long replies(const char* kind) const {
    auto s = summary();
    auto conns = s ? ns::cast<ns::Array>(s->objectForKey("conns")) : nullptr;
    auto first = conns && conns->count() > 0 ? ns::cast<ns::Dictionary>(conns->objectAtIndex(0)) : nullptr;
    auto counts = first ? ns::cast<ns::Dictionary>(first->objectForKey("replies")) : nullptr;
    auto n = counts ? ns::cast<ns::Number>(counts->objectForKey(kind)) : nullptr;
    return n ? n->longLongValue() : 0;
  }
  std::string pasteboard() const {
    return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString).value_or("");
  }
  std::string pastes() const { return voicetest::readFile(keyRecord); }
  bool failureShown() const {
    return popups->coreRecordFailedWindowController() &&
           popups->coreRecordFailedWindowController()->window()->isVisible();
  }
  std::string failureTitle() const {
    return failureShown() ? popups->coreRecordFailedWindowController()->recordingFailTitleTF->text().toStdString() : "";
  }

  voicetest::PrivateHome home;
  dispatch::ScopedManualClock clock;
  dispatch::Duration elapsed{0};
  dispatch::Duration pressed{0};  // when the key went down
  std::unique_ptr<StandIn> speech, address, translation;
  std::filesystem::path keyRecord;
  std::shared_ptr<HLCorePopupWindows> popups;
  std::unique_ptr<HLCoreVoiceController> controller;
  std::vector<std::string> opened;
  int translations = 0;
};

}  // namespace

TEST_F(VoiceSessionEnd, WhatFollowsTheFinalReplyChangesNothing) {
  struct Case {
    const char* speechMode;
    const char* follows;
  };
  for (const Case& c :
       {Case{"final-twice", "a second final reply"}, Case{"reset-after-final", "a connection failure"}}) {
    SCOPED_TRACE(c.follows);
    startServices(c.speechMode);
    int errors = 0;
    testsupport::ScopedObserver observer(std::string(speech::kWebSocketErrorNotification),
                                         [&](const ns::Notification&) { ++errors; });
    press(kDictationKey);
    ASSERT_TRUE(waitFor([&] { return !pastes().empty(); })) << "nothing was pasted";
    EXPECT_EQ(pasteboard(), "hello world.");

    // What the connection sends after the final reply reaches the client, and goes no further.
    auto manager = HLPLWebSocketManager::pl_webSocketManager();
    if (std::string(c.speechMode) == "final-twice") {
      ASSERT_TRUE(waitFor([&] { return replies("final") == 2; }));
      settle(500ms);  // the second final's way through the client
    } else {
      ASSERT_TRUE(waitFor([&] { return manager->pl_socketStatus() == HLPLWebSocketManager::kStatusFailed; }));
    }
    advance(10s);  // the quiet timer, the failure window's life
    observer.remove();
    EXPECT_EQ(pastes(), "post 9 control\n") << "pasted once";
    EXPECT_EQ(pasteboard(), "hello world.");
    EXPECT_FALSE(popups->coreRecordFailedWindowController()) << "no failure window";
    // The connection's failure is posted (nothing the user sees); a second final posts nothing.
    EXPECT_EQ(errors, std::string(c.speechMode) == "reset-after-final" ? 1 : 0);
    EXPECT_FALSE(manager->isSessionActive());
    TearDown();
  }
}

TEST_F(VoiceSessionEnd, AnEmptyTranslationIsAFailedTranslation) {
  struct Case {
    const char* phrases;
    const char* shown;       // the translation window's result
    const char* pasteboard;  // what the pasteboard holds afterwards
    bool pasted;
  };
  const Case cases[] = {
      {R"({"hello world.": "xin chào thế giới"})", "xin chào thế giới", "xin chào thế giới", true},
      {R"({"hello world.": ""})", "翻译失败", "before", false},
      {R"({"hello world.": " \t\u3000\u00a0\n"})", "翻译失败", "before", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrases);
    startServices("normal", c.phrases);
    press(kTranslationKey);
    ASSERT_TRUE(waitFor([&] {
      auto* window = popups->coreTranslationWindowController().get();
      return window && !window->translationTextTF->text().isEmpty();
    })) << "no translation shown";
    advance(100ms);
    EXPECT_EQ(popups->coreTranslationWindowController()->originTextTF->text().toStdString(), "hello world.");
    EXPECT_EQ(popups->coreTranslationWindowController()->translationTextTF->text().toStdString(), c.shown);
    EXPECT_EQ(pasteboard(), c.pasteboard);
    EXPECT_EQ(pastes(), c.pasted ? "post 9 control\n" : "");
    EXPECT_FALSE(popups->coreRecordFailedWindowController());
    TearDown();
  }
}

TEST_F(VoiceSessionEnd, NoReplyAfterTheAudioEndedFailsInEveryMode) {
  // The service answers while the button is held ("hello"), then stalls once the audio has
  // ended: what was heard so far is not the result, whatever the mode.
  // An action the partial text would open.
  auto action = std::make_shared<HLActionModel>();
  action->name = ns::str("hello");
  action->type = HLActionModel::TypeURL;
  action->url = ns::str("https://hello.example/");
  ASSERT_TRUE(TVK_ModelSqlite::insert(action));
  struct Case {
    int key;
    const char* title;
  };
  for (const Case& c : {Case{kDictationKey, "recording_dictation_TitleString"},
                        Case{kTranslationKey, "recording_translation_TitleString"},
                        Case{kAssistantKey, "recording_assistant_TitleString"}}) {
    SCOPED_TRACE(c.title);
    startServices("stall-after-end");
    opened.clear();
    translations = 0;
    pressHearing(c.key, "hello");
    ASSERT_FALSE(failureShown());
    advance(HLPLWebSocketManager::kEndGuard + 500ms);
    EXPECT_EQ(failureTitle(), HLChangeLanguage::localizedString(c.title));
    EXPECT_EQ(pastes(), "");
    EXPECT_EQ(pasteboard(), "before");
    EXPECT_EQ(opened, std::vector<std::string>{}) << "no action, application or search";
    EXPECT_EQ(translations, 0);
    EXPECT_EQ(replies("final"), 0);
    EXPECT_FALSE(HLPLWebSocketManager::pl_webSocketManager()->isSessionActive());
    TearDown();
  }
}

TEST_F(VoiceSessionEnd, APartialAfterTheAudioEndedIsInsertedOnceTheServiceIsQuiet) {
  // The service answers the end of the audio with a partial reply only; the quiet timer then ends
  // the session and the partial is the text, inserted as it came.
  startServices("partial-after-end");
  pressHearing(kDictationKey, "hello");
  ASSERT_TRUE(waitFor([&] { return controller->displaysave() == "hello world."; })) << "no reply to the end";
  advance(HLPLWebSocketManager::kQuietInterval * 2 + 500ms);
  ASSERT_TRUE(waitFor([&] { return !pastes().empty(); })) << "nothing was pasted";
  EXPECT_EQ(pastes(), "post 9 control\n");
  EXPECT_EQ(pasteboard(), "hello world.");
  EXPECT_FALSE(popups->coreRecordFailedWindowController());
  EXPECT_FALSE(HLPLWebSocketManager::pl_webSocketManager()->isSessionActive());
}
