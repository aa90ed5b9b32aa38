/*
 * Chooses a capture source by backend name, or the default source by asking the audio system which
 * server answers.
 */
#include "default_source.h"
#include "system/audio_system.h"

namespace audio {

namespace detail {

std::unique_ptr<CaptureSource> makeDefaultSource(const std::string& pulseServer) {
  if (sys::makeAudioSystem(pulseServer)->backendName() == "pulseaudio") return makePulseSource(pulseServer);
  return makeAlsaSource();
}

}  // namespace detail

std::unique_ptr<CaptureSource> makeSource(const std::string& backend, const std::string& filePath) {
  if (backend.empty() || backend == "pulseaudio") return detail::makeDefaultSource();
  if (backend == "alsa") return makeAlsaSource();
  if (backend == "file") return makeFileSource(filePath);
  // Any other backend name yields no source.
  return nullptr;
}

}  // namespace audio
