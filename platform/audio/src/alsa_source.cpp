// ALSA capture on a thread of its own: a non-blocking PCM polled together with an eventfd that
// stop() uses to wake the thread, so stopping never waits for the device.
#include <mutex>
#include <span>
#include <string>

#include "alsa_capture.h"
#include "audio/capture.h"

namespace audio {

namespace {

thread_local const void* tDelivering = nullptr;  // the source whose sink runs on this thread

class AlsaSource final : public CaptureSource {
 public:
  explicit AlsaSource(std::string device) : device_(std::move(device)) {}
  ~AlsaSource() override { stop(); }

  std::string backendName() const override { return "alsa"; }

  bool start(Sink sink, std::string* error) override {
    std::lock_guard control(control_);
    if (capture_.started()) {
      if (capture_.running()) {
        if (error) *error = "ALSA: the capture is already running";
        return false;
      }
      capture_.release();  // what a stop from inside the sink or a device failure left behind
    }
    std::string reason;
    if (!capture_.open(device_, &reason)) {
      capture_.release();
      if (error) *error = "ALSA: " + device_ + ": " + reason;
      return false;
    }
    opened_ = {capture_.openedName(), capture_.openedCard(), capture_.periodFrames()};
    capture_.start("audio-capture", [this, sink = std::move(sink)](std::span<const std::uint8_t> pcm) {
      tDelivering = this;
      sink(pcm);
      tDelivering = nullptr;
    });
    return true;
  }

  OpenedDevice openedDevice() const override {
    std::lock_guard control(control_);
    return opened_;
  }

  void stop() override {
    if (tDelivering == this) {  // inside the sink, on the capture thread
      capture_.requestStop();
      return;  // the thread ends after this call; it is joined by the next start() or stop()
    }
    std::lock_guard control(control_);
    capture_.release();
  }

 private:
  const std::string device_;
  mutable std::mutex control_;   // start and stop from outside the sink
  detail::AlsaCapture capture_;  // under control_, but for a stop from inside the sink
  OpenedDevice opened_;          // under control_
};

}  // namespace

std::unique_ptr<CaptureSource> makeAlsaSource(std::string device) {
  return std::make_unique<AlsaSource>(std::move(device));
}

}  // namespace audio
