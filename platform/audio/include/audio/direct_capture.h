#pragma once
// Direct microphone capture in 16 kHz mono signed 16-bit big-endian PCM, read on a capture
// thread of its own: PulseAudio's simple API when a PulseAudio server answers, else ALSA.
// Unlike the sources of capture.h (little-endian, shared through a hub), this is one reader's
// own stream, in the byte order of an AIFF file.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace audio {

inline constexpr std::uint32_t kDirectFramesPerRead = 320;  // 20 ms at 16 kHz

class DirectCapture {
 public:
  // Receives whole big-endian samples on the capture thread, in capture order; the bytes are
  // valid only during the call. It must not call stop().
  using Delivery = std::function<void(std::span<const std::uint8_t> pcm)>;

  virtual ~DirectCapture();
  // "pulseaudio" or "alsa".
  virtual std::string backendName() const = 0;
  // The device read from and its buffer size in frames, for the log.
  virtual std::string deviceName() const = 0;
  virtual std::uint32_t bufferFrames() const = 0;
  // Opens the device and starts the capture thread; false, with the reason in `*error` (when
  // given), when the device cannot be opened or the capture already runs.
  virtual bool start(Delivery delivery, std::string* error) = 0;
  // Returns once the capture thread has ended: nothing is delivered afterwards. Does nothing
  // when not running.
  virtual void stop() = 0;
};

// `server` empty: the default server (never started on demand); `sourceName` empty: its default
// source. Each read waits for 20 ms of audio, which a running microphone always gives (silence
// included), so stop() returns within about that time; for a source that has stopped delivering
// it waits at most half a second and leaves the blocked read to end by itself.
std::unique_ptr<DirectCapture> makePulseDirectCapture(std::string server = {}, std::string sourceName = {});
// ALSA `device`, polled with a wake-up descriptor so stop() never waits for the device. Where
// the device takes only little-endian samples they are swapped on the capture thread.
std::unique_ptr<DirectCapture> makeAlsaDirectCapture(std::string device = "default");
// PulseAudio when a server answers at `pulseServer`, else ALSA's "default" device.
std::unique_ptr<DirectCapture> makeDirectCapture(const std::string& pulseServer = {});

}  // namespace audio
