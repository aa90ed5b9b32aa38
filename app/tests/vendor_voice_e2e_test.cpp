// The second dictation path end to end on offscreen Qt: the core's pop-up windows, the outside
// vendor's streaming dictation against its TLS stand-in (trusted through the extra-CA setting),
// the real pasteboard and the scripted key synthesizer. Only the microphone is left out: the
// recording is a file.
#include <QApplication>
#include <QPlainTextEdit>

#include <fstream>

#include "HLCoreDictationResultWindowController.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "appkit/pasteboard.h"
#include "input/key_synthesizer.h"
#include "offscreen_environment.h"
#include "test_support.h"
#include "vendor_fixture.h"

using namespace std::chrono_literals;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<PBApplication>(gApp, "app_vendor_voice_tests", NORVO_RESOURCE_DIR));

class VendorVoiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    standIns = std::make_unique<vendortest::VendorStandIns>(std::vector<std::string>{}, true);
    keyRecord = standIns->home() / "keys.txt";
    input::EventTapOptions options;
    options.keyRecord = keyRecord.string();
    // The scripted synthesizer writes each posted chord to keyRecord as a line, so the tests read
    // pastes back from that file.
    std::shared_ptr<input::KeySynthesizer> synthesizer =
        input::makeKeySynthesizer(input::BackendKind::scripted, options);
    HLCoreVoiceServices services = HLCoreVoiceServices::system();
    // A null recorder: the audio comes only from the file passed to dictationWithAudioPath.
    services.startRecorder = [](const std::string&) { return std::unique_ptr<HLAudioRecorder>(); };  // no microphone
    // The original insertion runs first, so the text is on the pasteboard before the paste chord
    // is posted.
    services.insertText = [synthesizer, insert = services.insertText](const HLCoreVoiceServices::Insertion& insertion) {
      insert(insertion);
      synthesizer->post(input::kPasteChord);
    };
    popups = std::make_shared<HLCorePopupWindows>();
    controller = std::make_unique<HLCoreVoiceController>(std::move(services), popups);
    controller->initialize();
    // Emptied so that the pasteboard check sees only what this test's dictation put there.
    appkit::Pasteboard::general()->clearContents();
  }

  // Writes `bytes` of non-silent raw audio; byte i is i*11 truncated to a char, e.g. i=24 gives
  // 264, stored as 8, and since 11 is odd the pattern repeats every 256 bytes.
  std::string recording(std::size_t bytes) {
    const auto path = standIns->home() / "olvane_mouse.pcm";
    std::string pcm(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>(i * 11);
    std::ofstream(path, std::ios::binary) << pcm;
    return path.string();
  }

  // Runs the manual clock and the main queue until `condition` holds (or 20 s of real time).
  bool runUntil(const std::function<bool()>& condition) {
    // Each poll moves the manual clock by 10 ms, so the controller's timers fire while the test
    // waits on real time.
    return voicetest::waitFor(
        [&] {
          clock.advance(10ms);
          QApplication::processEvents();
          return condition();
        },
        20s);
  }

  std::string shownDictation() const {
    auto* window = popups->coreDictationResultWindowController().get();
    // Empty when the result window or its text view does not exist.
    return window && window->dictationTextView ? window->dictationTextView->toPlainText().toStdString() : "";
  }

  dispatch::ScopedManualClock clock;
  std::unique_ptr<vendortest::VendorStandIns> standIns;
  std::filesystem::path keyRecord;
  std::shared_ptr<HLCorePopupWindows> popups;
  std::unique_ptr<HLCoreVoiceController> controller;
};

}  // namespace

TEST_F(VendorVoiceEndToEnd, ARecordingIsDictatedShownAndPasted) {
  controller->setMode(voice::VoiceMode::dictation);
  controller->dictationBegin();
  ASSERT_TRUE(popups->coreRecordingWindowController());
  auto manager = HLWebSocketManager::webSocketManager();
  // The audio is handed over only once the socket is open.
  ASSERT_TRUE(runUntil([&] { return manager->hl_socketStatus() == HLWebSocketManager::kStatusOpen; }));

  // 20,000 bytes is sent as two 8,000-byte frames followed by a 4,000-byte final frame.
  controller->dictationWithAudioPath(recording(20000));
  // The recording window is expected to close as soon as the file is handed over, before any reply
  // arrives.
  EXPECT_FALSE(popups->coreRecordingWindowController());
  ASSERT_TRUE(runUntil([&] { return !voicetest::readFile(keyRecord).empty(); }))
      << "nothing was pasted; keys: " << voicetest::readFile(keyRecord);
  // The corrected text: "hello", then "hello world" replacing it, then "." appended.
  EXPECT_EQ(shownDictation(), "hello world.");
  EXPECT_EQ(appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString).value_or(""), "hello world.");
  EXPECT_FALSE(popups->coreRecordFailedWindowController());
  // One paste chord, so the text was inserted exactly once.
  EXPECT_EQ(voicetest::readFile(keyRecord), "post 9 control\n");

  // What the service received: 8,000 + 8,000 + 4,000 bytes, statuses 0, 1, 2.
  auto frames = standIns->dictationRecords();
  ASSERT_EQ(frames.size(), 3u);
  // Each row holds a frame's expected status, then its byte count.
  const long long expected[3][2] = {{0, 8000}, {1, 8000}, {2, 4000}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ns::cast<ns::Number>(frames[i]->objectForKey("status"))->longLongValue(), expected[i][0]);
    EXPECT_EQ(ns::cast<ns::Number>(frames[i]->objectForKey("audio_bytes"))->longLongValue(), expected[i][1]);
  }
}

TEST_F(VendorVoiceEndToEnd, AWrongKeyGivesTheFailureWindow) {
  ns::UserDefaults::standardUserDefaults().setString("0123456789abcdef0123456789abcdef", vendor::settings::kApiSecret);
  controller->setMode(voice::VoiceMode::dictation);
  controller->dictationBegin();
  auto manager = HLWebSocketManager::webSocketManager();
  // The service refuses the signed connection.
  ASSERT_TRUE(runUntil([&] { return manager->hl_socketStatus() == HLWebSocketManager::kStatusFailed; }));
  controller->dictationWithAudioPath(recording(20000));
  ASSERT_TRUE(runUntil([&] { return popups->coreRecordFailedWindowController() != nullptr; }));
  EXPECT_TRUE(popups->coreRecordFailedWindowController()->window()->isVisible());
  // With the connection failed, no audio frame reached the service and nothing was pasted.
  EXPECT_TRUE(standIns->dictationRecords().empty());
  EXPECT_EQ(voicetest::readFile(keyRecord), "");
  // The failure window closes by itself five seconds later.
  clock.advance(5s);
  // Runs the work queued by the five-second timer so that the window has closed before the check.
  dispatch::drainMainQueue();
  EXPECT_FALSE(popups->coreRecordFailedWindowController() &&
               popups->coreRecordFailedWindowController()->window()->isVisible());
}
