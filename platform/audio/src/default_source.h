#pragma once
// The machine's microphone as the capture sources reach it, shared by makeSource() and the
// direct capture.

#include <memory>
#include <string>

#include "audio/capture.h"

namespace audio::detail {

// PulseAudio's default source when a PulseAudio server answers at `pulseServer` (empty: the
// default server), else ALSA's "default" device: without a PulseAudio server the microphone is
// reached through ALSA directly.
std::unique_ptr<CaptureSource> makeDefaultSource(const std::string& pulseServer = {});

}  // namespace audio::detail
