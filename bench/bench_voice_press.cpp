// One press of the dictation button, as a user makes it, against the local stand-ins of the
// maker's services (speech address and speech WebSocket service, Python processes on 127.0.0.1),
// in real time with the file microphone:
//
//   first frame: from the key-down notification to the first audio frame going out on the speech
//     connection. The pump waits 0.4 s by design, so the target is 400 ms ± 20 ms; every captured
//     byte must reach the service (checked against what the service decoded).
//   paste: from the final reply reaching the main queue to the text on the desktop's clipboard
//     (the paste key is not posted here: there is no desktop to post it to).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "HLAVCaptureAudio.h"
#include "HLCoreVoiceController.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketManager.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "appkit/pasteboard.h"
#include "audio/capture.h"
#include "bench_report.h"
#include "dispatch/dispatch.h"
#include "standin.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NoPopups : public HLCorePopups {
 public:
  void showAudioRecorderViewWithTitle(const std::string&) override {}
  void closeRecordingWindow() override {}
  void showAudioRecorderFailViewWithTitle(const std::string&) override {}
  std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController() const override {
    return nullptr;
  }
  void closeWithDelayTime(int, const std::shared_ptr<HLCoreRecordFailedWindowController>&) override {}
  void showDictationWithText(const std::string&, bool) override {}
  void showTranslationWindowsWithText(const std::string&, bool) override {}
  void setTranslationData(const std::string&, const std::string&) override {}
  void showVoiceAssistantWindowWithText(const std::string&) override {}
  void showVoiceAssistantWindowWithText(const std::string&, const std::string&) override {}
  void closeAllAlter() override {}
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void key(HLCoreVoiceController& controller, const char* type) {
  auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str("80")}});
  controller.allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
}

void BM_DictationPress(benchmark::State& state) {
  static voicetest::PrivateHome home;
  const auto record = home.path() / "speech";
  voicetest::StandIn speech("speech_ws.py", {"--record", record.string(), "--end-idle", "30"});
  voicetest::StandIn address("speech_address.py", {"--addresses", speech.address()});
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setString(address.url(), speech::settings::kSpeechAddressBaseURL);
  defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
  defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                     speech::settings::kServiceSigningSecret);
  defaults.setString("64", settings::kDictationValue);

  // Ten seconds of a tone as the microphone; every press plays it from its start.
  const auto wav = home.path() / "voice.pcm";
  {
    std::ofstream out(wav, std::ios::binary);
    for (int i = 0; i < 160000; ++i) {
      const auto v = static_cast<std::int16_t>((i / 20) % 2 ? 6000 : -6000);
      out.put(static_cast<char>(v & 0xff)).put(static_cast<char>((v >> 8) & 0xff));
    }
  }
  auto hub = std::make_shared<audio::CaptureHub>([p = wav.string()] { return audio::makeFileSource(p); });
  auto capture = std::make_shared<HLAVCaptureAudio>(hub);
  auto manager = HLPLWebSocketManager::create();
  HLPLAudioManager pump(manager, capture);

  Clock::time_point pressed, firstFrame, finalReply, pasted;
  bool sawFirst = false, sawFinal = false, sawPaste = false;
  manager->setFrameObserver([&](const std::string&, std::size_t bytes) {
    if (bytes > 0 && !sawFirst) {
      firstFrame = Clock::now();
      sawFirst = true;
    }
  });
  HLCoreVoiceServices services;
  services.startPump = [&](const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                           HLCoreVoiceServices::SessionCallback cb) {
    pump.start(param, [&, cb](bool status, const ns::Id& object) {
      if (status && ns::cast<ns::Array>(object) && !sawFinal) {
        finalReply = Clock::now();
        sawFinal = true;
      }
      cb(status, object);
    });
  };
  services.stopPump = [&] { pump.stop(); };
  services.insertText = [&](const HLCoreVoiceServices::Insertion& insertion) {
    appkit::Pasteboard::general()->setString(insertion.text, appkit::kPasteboardTypeString);
    pasted = Clock::now();
    sawPaste = true;
  };
  HLCoreVoiceController controller(services, std::make_shared<NoPopups>());

  std::vector<double> firstFrameMs, pasteUs;
  long lostBytes = 0;
  int connection = 0;
  for (auto _ : state) {
    sawFirst = sawFinal = sawPaste = false;
    controller.initialize();
    pressed = Clock::now();
    key(controller, "10");
    ++connection;
    if (!voicetest::waitFor([&] { return sawFirst; }, 10s)) {
      state.SkipWithError("no audio frame left");
      break;
    }
    voicetest::waitFor([] { return false; }, 600ms);  // the button is held a while
    key(controller, "11");
    if (!voicetest::waitFor([&] { return sawPaste; }, 10s)) {
      state.SkipWithError("no text reached the clipboard");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(firstFrame - pressed).count();
    state.SetIterationTime(ms / 1000.0);
    firstFrameMs.push_back(ms);
    pasteUs.push_back(std::chrono::duration<double, std::micro>(pasted - finalReply).count());
    // Every captured byte reached the service.
    const auto captured = static_cast<long>(capture->bufferLength());
    const auto pcm = record / ("conn-" + std::to_string(connection) + ".pcm");
    voicetest::waitFor([&] { return static_cast<long>(voicetest::readFile(pcm).size()) >= captured; }, 2s);
    lostBytes += captured - static_cast<long>(voicetest::readFile(pcm).size());
  }
  state.counters["first_frame_ms_p50"] = percentile(firstFrameMs, 0.5);
  state.counters["first_frame_ms_min"] = percentile(firstFrameMs, 0.0);
  state.counters["first_frame_ms_max"] = percentile(firstFrameMs, 1.0);
  state.counters["paste_us_p50"] = percentile(pasteUs, 0.5);
  state.counters["paste_us_p99"] = percentile(pasteUs, 0.99);
  state.counters["bytes_lost"] = static_cast<double>(lostBytes);
  if (!firstFrameMs.empty()) {
    benchreport::reportAbsolute("dictation key down to first frame p50", percentile(firstFrameMs, 0.5), "ms", "<=420");
    benchreport::reportAbsolute("dictation reply to clipboard p50", percentile(pasteUs, 0.5), "us", "-");
    benchreport::reportAbsolute("dictation captured bytes lost", static_cast<double>(lostBytes), "bytes", "<=0");
  }
  manager->abandonSessionWithError(ns::Error::withDescription("bench", 0, "done"));
}
BENCHMARK(BM_DictationPress)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
