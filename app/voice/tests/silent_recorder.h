// The file recorder of the voice tests: a real HLAudioRecorder on a microphone that hears
// nothing, telling when it starts and when its recording ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "HLAudioRecorder.h"
#include "audio/capture.h"

namespace voicefakes {

// A microphone that starts and hears nothing.
class SilentSource final : public audio::CaptureSource {
 public:
  std::string backendName() const override { return "file"; }
  bool start(audio::Sink, std::string*) override { return true; }
  void stop() override {}
};

// A recorder recording into `path`; `note` hears `started` at once and `stopped` when the
// recording ends. nullptr (and nothing noted) when the file cannot be made.
inline std::unique_ptr<HLAudioRecorder> silentRecorder(const std::string& path,
                                                       std::function<void(const std::string&)> note,
                                                       const std::string& started = "record",
                                                       const std::string& stopped = "stopRecord") {
  auto hub = std::make_shared<audio::CaptureHub>([] { return std::make_unique<SilentSource>(); });
  auto recorder = HLAudioRecorder::initWithContentsOfURL(path, std::move(hub));
  if (!recorder) return nullptr;
  note(started);
  // Told from the recorder's queue while stop() waits for it.
  recorder->finishCallback = [note, stopped](bool, const ns::Ref<ns::Error>&) { note(stopped); };
  return recorder;
}

}  // namespace voicefakes
