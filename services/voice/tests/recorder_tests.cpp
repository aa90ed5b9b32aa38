// The file recorder of a voice session over a file source on the manual clock.
#include <gtest/gtest.h>

#include "HLAudioRecorder.h"
#include "dispatch/dispatch.h"
#include "foundation/scoped_log.h"
#include "standin.h"

using namespace std::chrono_literals;

TEST(AudioRecorderTest, RecordsWhatTheMicrophoneHeardUntilStopped) {
  voicetest::PrivateHome home;
  EXPECT_EQ(HLAudioRecorder::initWithContentsOfURL(std::nullopt), nullptr);

  dispatch::ScopedManualClock clock;
  const auto source = home.path() / "voice.pcm";
  std::string pcm;
  for (int i = 0; i < 16000; ++i) {
    const std::int16_t v = (i / 8) % 2 ? 32767 : -32768;  // a full-scale square wave
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  std::ofstream(source, std::ios::binary) << pcm;
  auto hub = std::make_shared<audio::CaptureHub>([s = source.string()] { return audio::makeFileSource(s); });

  const auto file = home.path() / "Documents" / "olvane_mouse.pcm";
  voicetest::fs::create_directories(file.parent_path());
  auto recorder = HLAudioRecorder::initWithContentsOfURL(file.string(), hub);
  ASSERT_TRUE(recorder);
  EXPECT_TRUE(recorder->isRecording());
  std::atomic<int> finished{0};
  recorder->finishCallback = [&](bool ok, const ns::Ref<ns::Error>& error) { finished = ok && !error ? 1 : -1; };

  // A second reader of the same microphone tells when half a second has been heard.
  std::atomic<std::size_t> heard{0};
  const auto token = hub->subscribe([&](std::span<const std::uint8_t> pcm) { heard += pcm.size(); });
  clock.advance(500ms);
  ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return heard >= 16000; }, 10s));
  hub->unsubscribe(token);
  ASSERT_TRUE(voicetest::waitWithoutMainQueue(
      [&] {
        recorder->updateMeters();
        return recorder->peakValueForChannel(0) > 0.99f;
      },
      10s));
  EXPECT_GT(recorder->averageValueForChannel(0), 0.99f);
  recorder->stop();
  ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return finished != 0; }, 10s));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(recorder->isRecording());
  const std::string written = voicetest::readFile(file);
  EXPECT_EQ(written.size(), 16000u);
  EXPECT_TRUE(written == pcm.substr(0, 16000));  // half a second, raw, no header

  // A file that cannot be made gives no recorder.
  EXPECT_EQ(HLAudioRecorder::initWithContentsOfURL((home.path() / "missing" / "x.pcm").string(), hub), nullptr);
}

namespace {

// A microphone that opens and tells its sound system's name and number for it, and delivers nothing.
class NamedSource final : public audio::CaptureSource {
 public:
  std::string backendName() const override { return "pulseaudio"; }
  bool start(audio::Sink, std::string*) override {
    opened_ = true;
    return true;
  }
  void stop() override {}
  OpenedDevice openedDevice() const override {
    if (!opened_) return {};
    return {"alsa_input.usb-Maker_Headset_0123ABCD-00.mono-fallback", 7, 320};
  }

 private:
  bool opened_ = false;
};

}  // namespace

TEST(AudioRecorderTest, WritesWhichMicrophoneItOpenedToTheSystemLogWithoutItsName) {
  voicetest::PrivateHome home;
  auto hub = std::make_shared<audio::CaptureHub>([] { return std::make_unique<NamedSource>(); });
  const auto file = home.path() / "Documents" / "olvane_mouse.pcm";
  voicetest::fs::create_directories(file.parent_path());
  std::vector<ns::log::Entry> entries;
  std::unique_ptr<HLAudioRecorder> recorder;
  const bool wasDebug = ns::log::debugEnabled();
  ns::log::setDebugEnabled(true);
  {
    const ns::log::ScopedSink catcher([&](const ns::log::Entry& e) { entries.push_back(e); });
    recorder = HLAudioRecorder::initWithContentsOfURL(file.string(), hub);
  }
  ns::log::setDebugEnabled(wasDebug);
  ASSERT_TRUE(recorder);
  std::vector<std::string> system, debug;
  for (const auto& e : entries) (e.level == ns::log::Level::Debug ? debug : system).push_back(e.text);
  // The number the sound system gave the microphone; its name (here with the headset's serial
  // number in it) only at debug level.
  EXPECT_EQ(system, std::vector<std::string>{"default input device: pulseaudio 7"});
  EXPECT_EQ(debug, std::vector<std::string>{
                       "default input device name: alsa_input.usb-Maker_Headset_0123ABCD-00.mono-fallback"});
  recorder->stop();
}
