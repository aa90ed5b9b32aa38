// Direct capture in big-endian 16-bit PCM: PulseAudio's simple API on a thread of its own, or
// ALSA polled together with an eventfd that stop() uses to wake the thread.
#include "audio/direct_capture.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "alsa_capture.h"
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
  std::uint32_t bufferFrames() const override { return capture_.bufferFrames(); }

  bool start(Delivery delivery, std::string* error) override {
    std::lock_guard control(control_);
    if (capture_.started()) {
      if (error) *error = "ALSA: the capture is already running";
      return false;
    }
    std::string reason;
    if (!capture_.open(device_, /*bigEndian=*/true, &reason)) {
      capture_.release();
      if (error) *error = "ALSA: " + device_ + ": " + reason;
      return false;
    }
    capture_.start("direct-capture", std::move(delivery));
    return true;
  }

  void stop() override {
    std::lock_guard control(control_);
    capture_.release();
  }

 private:
  const std::string device_;
  std::mutex control_;
  detail::AlsaCapture capture_;  // under control_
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
