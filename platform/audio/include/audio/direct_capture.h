#pragma once
// Direct microphone capture in 16 kHz mono signed 16-bit big-endian PCM: a capture source of
// capture.h (PulseAudio when a PulseAudio server answers, else ALSA) whose samples are handed on
// in the byte order of an AIFF file. Unlike a source shared through a hub, this is one reader's
// own stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/capture.h"

namespace audio {

inline constexpr std::uint32_t kDirectFramesPerRead = kFramesPerDelivery;  // 20 ms at 16 kHz

class DirectCapture {
 public:
  // Receives whole big-endian samples on the capture thread, in capture order; the bytes are
  // valid only during the call. It must not call stop().
  using Delivery = std::function<void(std::span<const std::uint8_t> pcm)>;

  virtual ~DirectCapture();
  // "pulseaudio" or "alsa".
  virtual std::string backendName() const = 0;
  // The device or source asked for ("default" when none was named): what names the device.
  virtual std::string deviceName() const = 0;
  // The frames of one delivery: those the device settled on at the last start, before that the
  // frames asked for.
  virtual std::uint32_t bufferFrames() const = 0;
  // The device's own name as the sound system gave it at the last start (PulseAudio's source,
  // ALSA's card); before that, or when the sound system gives none, the name asked for.
  virtual std::string openedDeviceName() const { return deviceName(); }
  // Opens the device and starts capturing; false, with the reason in `*error` (when given),
  // when the device cannot be opened or the capture already runs. A capture that was stopped,
  // or that ended by itself because the device failed, can be started again.
  virtual bool start(Delivery delivery, std::string* error) = 0;
  // Returns once nothing more will be delivered; it never waits for the device. Does nothing
  // when not running.
  virtual void stop() = 0;
};

// PulseAudio: `server` empty: the default server (never started on demand); `sourceName` empty:
// its default source.
std::unique_ptr<DirectCapture> makePulseDirectCapture(std::string server = {}, std::string sourceName = {});
// ALSA `device`.
std::unique_ptr<DirectCapture> makeAlsaDirectCapture(std::string device = "default");
// PulseAudio's default source when a server answers at `pulseServer`, else ALSA's "default"
// device: the same choice as makeSource().
std::unique_ptr<DirectCapture> makeDirectCapture(const std::string& pulseServer = {});

}  // namespace audio
