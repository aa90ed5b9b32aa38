#include "audio/capture.h"
#include "system/audio_system.h"

namespace audio {

std::unique_ptr<CaptureSource> makeSource(const std::string& backend, const std::string& filePath) {
  if (backend.empty() || backend == "pulseaudio") {
    // Without a PulseAudio server the microphone is reached through ALSA directly.
    if (sys::makeAudioSystem()->backendName() == "pulseaudio") return makePulseSource();
    return makeAlsaSource();
  }
  if (backend == "alsa") return makeAlsaSource();
  if (backend == "file") return makeFileSource(filePath);
  return nullptr;
}

}  // namespace audio
