// Direct capture in big-endian 16-bit PCM: PulseAudio's simple API on a thread of its own, or
// ALSA polled together with an eventfd that stop() uses to wake the thread.
#include "audio/direct_capture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/format.h"
#include "system/audio_system.h"

namespace audio {

DirectCapture::~DirectCapture() = default;

namespace {

constexpr std::size_t kReadBytes = kDirectFramesPerRead * kBytesPerFrame;

// PulseAudio's simple API has no way to interrupt a read, and a source may stop delivering (a
// pipe without a writer does): stop() therefore waits a bounded time for the read under way and,
// past it, leaves the thread to end on its own with the stream it owns. Either way nothing is
// delivered once stop() has returned.
class PulseDirectCapture final : public DirectCapture {
 public:
  static constexpr std::chrono::milliseconds kStopWait{500};

  PulseDirectCapture(std::string server, std::string sourceName)
      : server_(std::move(server)), sourceName_(std::move(sourceName)) {}
  ~PulseDirectCapture() override { stop(); }

  std::string backendName() const override { return "pulseaudio"; }
  std::string deviceName() const override { return sourceName_.empty() ? "default source" : sourceName_; }
  std::uint32_t bufferFrames() const override { return kDirectFramesPerRead; }

  bool start(Delivery delivery, std::string* error) override {
    std::lock_guard control(control_);
    if (state_) {
      if (error) *error = "PulseAudio: the capture is already running";
      return false;
    }
    const pa_sample_spec format{PA_SAMPLE_S16BE, static_cast<std::uint32_t>(kSampleRate),
                                static_cast<std::uint8_t>(kChannels)};
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kReadBytes);
    int code = 0;
    pa_simple* stream = pa_simple_new(server_.empty() ? nullptr : server_.c_str(), "Norvo", PA_STREAM_RECORD,
                                      sourceName_.empty() ? nullptr : sourceName_.c_str(), "Direct microphone",
                                      &format, nullptr, &attr, &code);
    if (!stream) {
      if (error) *error = std::string("PulseAudio: ") + pa_strerror(code);
      return false;
    }
    state_ = std::make_shared<State>(stream, std::move(delivery));
    thread_ = std::thread([state = state_] { run(state); });
    return true;
  }

  void stop() override {
    std::lock_guard control(control_);
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->running = false;  // taken while no delivery runs: none follows
    if (state_->ended.wait_for(lock, kStopWait, [&] { return state_->done; })) {
      lock.unlock();
      thread_.join();
    } else {
      lock.unlock();
      thread_.detach();  // its read ends when the source delivers again or the server goes
    }
    state_.reset();
  }

 private:
  // Shared by the object and its capture thread; the stream is freed by the last of them.
  struct State {
    State(pa_simple* s, Delivery d) : stream(s), delivery(std::move(d)) {}
    ~State() { pa_simple_free(stream); }
    pa_simple* const stream;  // the capture thread's alone
    const Delivery delivery;
    std::mutex mutex;
    std::condition_variable ended;
    bool running = true;  // guarded by mutex
    bool done = false;    // guarded by mutex
  };

  static void run(const std::shared_ptr<State>& state) {
    pthread_setname_np(pthread_self(), "direct-capture");
    std::vector<std::uint8_t> buffer(kReadBytes);
    for (;;) {
      int code = 0;
      const bool read = pa_simple_read(state->stream, buffer.data(), buffer.size(), &code) >= 0;
      std::lock_guard lock(state->mutex);
      if (!read || !state->running) break;
      state->delivery(buffer);
    }
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
  }

  const std::string server_;
  const std::string sourceName_;
  std::mutex control_;
  std::shared_ptr<State> state_;  // under control_
  std::thread thread_;            // under control_
};

class AlsaDirectCapture final : public DirectCapture {
 public:
  explicit AlsaDirectCapture(std::string device) : device_(std::move(device)) {}
  ~AlsaDirectCapture() override { stop(); }

  std::string backendName() const override { return "alsa"; }
  std::string deviceName() const override { return device_; }
  std::uint32_t bufferFrames() const override { return bufferFrames_; }

  bool start(Delivery delivery, std::string* error) override {
    std::lock_guard control(control_);
    if (thread_.joinable()) {
      if (error) *error = "ALSA: the capture is already running";
      return false;
    }
    std::string reason;
    if (!open(&reason)) {
      release();
      if (error) *error = "ALSA: " + device_ + ": " + reason;
      return false;
    }
    delivery_ = std::move(delivery);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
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
    auto fail = [&](const char* step, int code) {
      *reason = std::string(step) + ": " + snd_strerror(code);
      return false;
    };
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned period = 20'000, buffer = 200'000;
    int dir = 0;
    if ((rc = snd_pcm_hw_params_any(pcm_, hw)) < 0) return fail("no configuration", rc);
    if ((rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return fail("access", rc);
    swap_ = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_BE) < 0;
    if (swap_ && (rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0) return fail("16-bit format", rc);
    if ((rc = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels)) < 0) return fail("mono", rc);
    snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
    if ((rc = snd_pcm_hw_params_set_rate(pcm_, hw, kSampleRate, 0)) < 0) return fail("16000 Hz", rc);
    if ((rc = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer, &dir)) < 0) return fail("buffer", rc);
    if ((rc = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period, &dir)) < 0) return fail("period", rc);
    if ((rc = snd_pcm_hw_params(pcm_, hw)) < 0) return fail("hardware parameters", rc);
    snd_pcm_uframes_t frames = 0;
    snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
    periodFrames_ = frames > 0 ? frames : kDirectFramesPerRead;
    snd_pcm_uframes_t total = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &total);
    bufferFrames_ = static_cast<std::uint32_t>(total);
    if ((rc = snd_pcm_prepare(pcm_)) < 0) return fail("prepare", rc);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return fail("eventfd", -errno);
    return true;
  }

  // Needs control_. Afterwards nothing is delivered.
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
    delivery_ = nullptr;
  }

  void run() {
    pthread_setname_np(pthread_self(), "direct-capture");
    std::vector<std::uint8_t> buffer(periodFrames_ * kBytesPerFrame);
    const int count = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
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
      if (got == -EAGAIN || got == 0) continue;
      if (got < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) break;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
        continue;
      }
      const std::size_t bytes = static_cast<std::size_t>(got) * kBytesPerFrame;
      if (swap_) {
        for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(buffer[i], buffer[i + 1]);
      }
      delivery_(std::span<const std::uint8_t>(buffer.data(), bytes));
    }
  }

  const std::string device_;
  std::mutex control_;
  // Set under control_ while no capture thread runs; the thread reads them.
  snd_pcm_t* pcm_ = nullptr;
  int wake_ = -1;
  bool swap_ = false;
  snd_pcm_uframes_t periodFrames_ = 0;
  std::atomic<std::uint32_t> bufferFrames_{0};
  Delivery delivery_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DirectCapture> makePulseDirectCapture(std::string server, std::string sourceName) {
  return std::make_unique<PulseDirectCapture>(std::move(server), std::move(sourceName));
}

std::unique_ptr<DirectCapture> makeAlsaDirectCapture(std::string device) {
  return std::make_unique<AlsaDirectCapture>(std::move(device));
}

std::unique_ptr<DirectCapture> makeDirectCapture(const std::string& pulseServer) {
  if (sys::makeAudioSystem(pulseServer)->backendName() == "pulseaudio") return makePulseDirectCapture(pulseServer);
  return makeAlsaDirectCapture();
}

}  // namespace audio
