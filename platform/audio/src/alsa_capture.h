#pragma once
// The ALSA side of the capture source: a non-blocking PCM opened for 16 kHz mono S16LE capture,
// read on a thread of its own that polls it together with an eventfd, so stopping never waits
// for the device. Overruns and suspends are recovered from.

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

  // Opens `device`. False, with the reason in `*reason`, when the device cannot be opened or
  // configured; call release() then.
  bool open(const std::string& device, std::string* reason);
  // After a successful open(): starts the capture thread, named `threadName`, which hands each
  // period read to `deliver` until stopped or the device fails (then running() turns false).
  void start(const char* threadName, Deliver deliver);
  // Asks the capture thread to end after the current delivery; safe from inside `deliver`.
  void requestStop() { running_ = false; }
  // Not on the capture thread: ends and joins the capture thread and closes the device.
  // Afterwards `deliver` is not called again.
  void release();

  bool started() const { return thread_.joinable(); }
  // After a successful open(): the PCM's own name (its card's, else the name it was opened by)
  // and the frames of one period, one delivery.
  const std::string& openedName() const { return openedName_; }
  // The opened device's card number; -1 when it has none.
  int openedCard() const { return openedCard_; }
  std::uint32_t periodFrames() const { return static_cast<std::uint32_t>(periodFrames_); }
  // False once stopping was asked for or the capture thread ended by itself.
  bool running() const { return running_; }

 private:
  void run(const char* threadName);

  // Set while no capture thread runs; the thread reads them.
  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;
  snd_pcm_uframes_t periodFrames_ = 0;
  std::string openedName_;
  int openedCard_ = -1;
  Deliver deliver_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace audio::detail
