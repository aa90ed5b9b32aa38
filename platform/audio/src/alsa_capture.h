#pragma once
// The ALSA side shared by the capture source and the direct capture: a non-blocking PCM opened
// for 16 kHz mono 16-bit capture, read on a thread of its own that polls it together with an
// eventfd, so stopping never waits for the device. Overruns and suspends are recovered from.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

namespace audio::detail {

class AlsaCapture {
 public:
  using Deliver = std::function<void(std::span<const std::uint8_t> pcm)>;

  AlsaCapture() = default;
  ~AlsaCapture() { release(); }
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // Opens `device`. With `bigEndian` the samples are delivered big-endian (swapped on the
  // capture thread where the device takes only little-endian ones), else little-endian. False,
  // with the reason in `*reason`, when the device cannot be opened or configured; call release()
  // then.
  bool open(const std::string& device, bool bigEndian, std::string* reason);
  // After a successful open(): starts the capture thread, named `threadName`, which hands each
  // period read to `deliver` until stopped or the device fails.
  void start(const char* threadName, Deliver deliver);
  // Asks the capture thread to end after the current delivery; safe from inside `deliver`.
  void requestStop() { running_ = false; }
  // Not on the capture thread: ends and joins the capture thread and closes the device.
  // Afterwards `deliver` is not called again.
  void release();

  bool started() const { return thread_.joinable(); }
  bool running() const { return running_; }
  // The device's buffer in frames, once opened.
  std::uint32_t bufferFrames() const { return bufferFrames_; }

 private:
  void run(const char* threadName);

  // Set while no capture thread runs; the thread reads them.
  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;
  bool swap_ = false;
  snd_pcm_uframes_t periodFrames_ = 0;
  Deliver deliver_;
  std::atomic<std::uint32_t> bufferFrames_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace audio::detail
