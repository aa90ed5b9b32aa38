// What the speech service sends is bounded: dictation against the speech stand-in with the
// application's own voice pipeline (real pump, speech connection, pop-up windows on offscreen Qt
// and pasteboard; only the microphone is a file and the paste key a record). A transcript of
// 1 MB (under the 1 MiB limit) is pasted whole while the pop-up is handed only what it can show;
// one of 5 MB (over it) ends the session as a failure without growing the process, and the next
// press works.
#include <QApplication>
#include <QPlainTextEdit>

#include <cmath>
#include <fstream>

#include "HLCoreDictationResultWindowController.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "appkit/pasteboard.h"
#include "offscreen_environment.h"
#include "standin.h"
#include "test_support.h"
#include "testsupport/resident_memory.h"

using namespace std::chrono_literals;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<PBApplication>(gApp, "app_speech_bounds_tests", NORVO_RESOURCE_DIR));

using testsupport::kResidentSizeTellsUse;
using testsupport::statusKiB;

// Words of plain text, `bytes` long.
std::string transcript(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  static const char* const kWords[] = {"meet ", "me ", "at ", "noon ", "by ", "the ", "river "};
  for (std::size_t i = 0; text.size() < bytes; ++i) text += kWords[i % 7];
  text.resize(bytes);
  text.back() = 'x';
  return text;
}

class SpeechBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three seconds of a tone as the microphone; every press plays it from its start.
    const auto wav = home_.path() / "voice.pcm";
    {
      std::ofstream out(wav, std::ios::binary);
      for (int i = 0; i < 48000; ++i) {
        const auto v = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 330 * i / 16000.0));
        out.put(static_cast<char>(v & 0xff)).put(static_cast<char>((v >> 8) & 0xff));
      }
    }
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setString("file", speech::settings::kAudioBackend);
    defaults.setString(wav.string(), speech::settings::kAudioFile);
    defaults.setString("64", settings::kDictationValue);
    HLCoreVoiceServices services = HLCoreVoiceServices::system();
    services.startRecorder = [](const std::string&) {
      return std::unique_ptr<HLAudioRecorder>();
    };  // no recording file
    services.insertText = [this, insert = services.insertText](const HLCoreVoiceServices::Insertion& insertion) {
      insert(insertion);
      ++pastes_;
    };
    popups_ = std::make_shared<HLCorePopupWindows>();
    controller_ = std::make_unique<HLCoreVoiceController>(std::move(services), popups_);
    controller_->initialize();
    controller_->baseData();
    appkit::Pasteboard::general()->clearContents();
  }

  // A speech service whose final reply is `final`, and its address service. A press may end
  // without a frame the service can tell from the middle of a recording (the last one full, or
  // none): two quiet seconds after the audio end it too.
  void serve(const std::string& final) {
    const auto script = home_.path() / ("script-" + std::to_string(++services_) + ".json");
    std::ofstream(script) << R"({"partials": [], "every": 1000, "final": ")" << final << "\"}";
    speech_ = std::make_unique<voicetest::StandIn>("speech_ws.py", std::vector<std::string>{"--script", script.string(),
                                                                                            "--end-idle", "2"});
    address_ = std::make_unique<voicetest::StandIn>("speech_address.py",
                                                    std::vector<std::string>{"--addresses", speech_->address()});
    ns::UserDefaults::standardUserDefaults().setString(address_->url(), speech::settings::kSpeechAddressBaseURL);
  }

  void key(const char* type) {
    auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str("80")}});
    controller_->allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
  }

  // Holds the dictation key for a second and waits (generously: a loaded machine, sanitizers)
  // until the press has ended in a paste or the failure window.
  bool press() {
    const int pastesBefore = pastes_;
    controller_->initialize();  // a new press, as the benchmark of a press starts one
    key("10");
    voicetest::waitFor([] { return false; }, 1s);
    key("11");
    return voicetest::waitFor(
        [&] {
          return pastes_ > pastesBefore || (popups_->coreRecordFailedWindowController() &&
                                            popups_->coreRecordFailedWindowController()->isVisible());
        },
        90s);
  }

  std::string pasteboard() const {
    return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString).value_or("");
  }
  std::size_t shownCharacters() const {
    auto* window = popups_->coreDictationResultWindowController().get();
    return window && window->dictationTextView
               ? static_cast<std::size_t>(window->dictationTextView->toPlainText().size())
               : 0;
  }

  voicetest::PrivateHome home_;
  int services_ = 0;
  std::unique_ptr<voicetest::StandIn> speech_, address_;
  std::shared_ptr<HLCorePopupWindows> popups_;
  std::unique_ptr<HLCoreVoiceController> controller_;
  int pastes_ = 0;
};

}  // namespace

TEST_F(SpeechBounds, ALongTranscriptIsPastedWholeAndAnOverlongOneFailsTheSessionOnly) {
  dispatch::drainMainQueue();
  testsupport::resetPeakResidentSize();
  const std::uint64_t before = statusKiB("VmRSS");
  ASSERT_GT(before, 0u);

  // 1 MB: under the limit. Pasted whole (with its end mark); the pop-up shows its beginning.
  const std::string long1 = transcript(1000000);
  serve(long1);
  ASSERT_TRUE(press()) << "the 1 MB press did not end";
  EXPECT_EQ(pastes_, 1);
  EXPECT_EQ(pasteboard().size(), long1.size() + 1);
  EXPECT_EQ(pasteboard().compare(0, long1.size(), long1), 0) << "the pasted text is the whole transcript";
  ASSERT_TRUE(voicetest::waitFor([&] { return shownCharacters() > 0; }, 10s));
  EXPECT_LE(shownCharacters(), 4096u);
  EXPECT_FALSE(popups_->coreRecordFailedWindowController() && popups_->coreRecordFailedWindowController()->isVisible());
  popups_->closeAllAlter();

  // 5 MB: over the limit. The session fails: the failure window, nothing pasted.
  serve(transcript(5000000));
  ASSERT_TRUE(press()) << "the 5 MB press did not end";
  EXPECT_TRUE(popups_->coreRecordFailedWindowController() && popups_->coreRecordFailedWindowController()->isVisible());
  EXPECT_EQ(pastes_, 1);
  EXPECT_EQ(pasteboard().size(), long1.size() + 1) << "the pasteboard is left as it was";
  const std::uint64_t peak = statusKiB("VmHWM");
  popups_->closeAllAlter();

  // The next press works.
  serve("see you soon");
  ASSERT_TRUE(press()) << "the press after the failure did not end";
  EXPECT_EQ(pastes_, 2);
  EXPECT_EQ(pasteboard(), "see you soon.");

  // The 1 MB text is held a few times over (reply, record, texts, pasteboard, pop-up's share);
  // a reply taken whole at 5 MB, or laid out whole, costs far more.
  if (kResidentSizeTellsUse) {
    EXPECT_LT(peak - before, 96u * 1024) << "peak " << peak << " KiB, before " << before;
  }
}
