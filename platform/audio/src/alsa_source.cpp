// ALSA capture on a thread of its own: a non-blocking PCM polled together with an eventfd that
// stop() uses to wake the thread, so stopping never waits for the device.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"

namespace audio {

namespace {

constexpr unsigned kPeriodMicroseconds = 20'000;
constexpr unsigned kBufferMicroseconds = 200'000;

thread_local const void* tDelivering = nullptr;  // the source whose sink runs on this thread

class AlsaSource final : public CaptureSource {
 public:
  explicit AlsaSource(std::string device) : device_(std::move(device)) {}
  ~AlsaSource() override { stop(); }

  std::string backendName() const override { return "alsa"; }

  bool start(Sink sink, std::string* error) override {
    std::lock_guard control(control_);
    if (thread_.joinable()) {
      if (running_) {
        if (error) *error = "ALSA: the capture is already running";
        return false;
      }
      release();  // what a stop from inside the sink left behind
    }
    std::string reason;
    if (!open(&reason)) {
      release();
      if (error) *error = "ALSA: " + device_ + ": " + reason;
      return false;
    }
    sink_ = std::move(sink);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (tDelivering == this) {  // inside the sink, on the capture thread
      running_ = false;
      return;  // the thread ends after this call; it is joined by the next start() or stop()
    }
    std::lock_guard control(control_);
    release();
  }

 private:
  // Needs control_.
  bool open(std::string* reason) {
    int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
      pcm_ = nullptr;
      *reason = snd_strerror(rc);
      return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned period = kPeriodMicroseconds;
    unsigned buffer = kBufferMicroseconds;
    int dir = 0;
    auto fail = [&](const char* step, int code) {
      *reason = std::string(step) + ": " + snd_strerror(code);
      return false;
    };
    if ((rc = snd_pcm_hw_params_any(pcm_, hw)) < 0) return fail("no configuration", rc);
    if ((rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return fail("access", rc);
    if ((rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0) return fail("16-bit format", rc);
    if ((rc = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels)) < 0) return fail("mono", rc);
    snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
    if ((rc = snd_pcm_hw_params_set_rate(pcm_, hw, kSampleRate, 0)) < 0) return fail("16000 Hz", rc);
    if ((rc = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer, &dir)) < 0) return fail("buffer", rc);
    if ((rc = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period, &dir)) < 0) return fail("period", rc);
    if ((rc = snd_pcm_hw_params(pcm_, hw)) < 0) return fail("hardware parameters", rc);
    snd_pcm_uframes_t frames = 0;
    snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
    periodFrames_ = frames > 0 ? frames : kSampleRate / 50;
    if ((rc = snd_pcm_prepare(pcm_)) < 0) return fail("prepare", rc);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return fail("eventfd", -errno);
    return true;
  }

  // Needs control_; not on the capture thread. Afterwards the sink is not called again.
  void release() {
    running_ = false;
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    sink_ = nullptr;
  }

  // The capture thread.
  void run() {
    pthread_setname_np(pthread_self(), "audio-capture");
    std::vector<std::uint8_t> buffer(periodFrames_ * kBytesPerFrame);
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    fds[0] = {wake_, POLLIN, 0};
    snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
    snd_pcm_start(pcm_);
    while (running_) {
      for (auto& fd : fds) fd.revents = 0;
      if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0 || !running_) break;
      unsigned short events = 0;
      snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count), &events);
      if ((events & (POLLIN | POLLERR)) == 0) continue;
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, buffer.data(), periodFrames_);
      if (got == -EAGAIN) continue;
      if (got < 0) {
        // An overrun (-EPIPE) or a suspend (-ESTRPIPE): recover and go on; anything else ends capture.
        if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) break;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
        continue;
      }
      if (got == 0) continue;
      tDelivering = this;
      sink_(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got) * kBytesPerFrame));
      tDelivering = nullptr;
    }
  }

  const std::string device_;
  std::mutex control_;  // start and stop from outside the sink
  // Set under control_ while no capture thread runs; the thread reads them.
  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;
  snd_pcm_uframes_t periodFrames_ = 0;
  Sink sink_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureSource> makeAlsaSource(std::string device) {
  return std::make_unique<AlsaSource>(std::move(device));
}

}  // namespace audio
