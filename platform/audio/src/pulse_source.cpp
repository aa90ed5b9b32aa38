// PulseAudio capture through the asynchronous API on a threaded main loop. The loop's thread is
// the capture thread: the sink runs there with the loop locked, so stopping (which takes that
// lock) waits for a delivery under way and nothing is delivered afterwards. The simple API would
// block in a read that a source without data never ends, which would make stop() hang.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.h"

namespace audio {

namespace {

constexpr pa_usec_t kConnectTimeLimit = 5 * PA_USEC_PER_SEC;

thread_local const void* tDelivering = nullptr;  // the source whose sink runs on this thread

class PulseSource final : public CaptureSource {
 public:
  PulseSource(std::string server, std::string sourceName)
      : server_(std::move(server)), sourceName_(std::move(sourceName)) {}
  ~PulseSource() override { stop(); }

  std::string backendName() const override { return "pulseaudio"; }

  bool start(Sink sink, std::string* error) override {
    std::lock_guard control(control_);
    if (loop_ && active_) {
      if (error) *error = "PulseAudio: the capture is already running";
      return false;
    }
    teardown();  // what a stop from inside the sink or a failed stream left behind
    std::string reason;
    if (!open(std::move(sink), &reason)) {
      teardown();
      if (error) *error = "PulseAudio: " + reason;
      return false;
    }
    return true;
  }

  OpenedDevice openedDevice() const override {
    std::lock_guard control(control_);
    return opened_;
  }

  void stop() override {
    if (tDelivering == this) {  // inside the sink, on the loop thread, with the loop locked
      active_ = false;
      return;  // the loop is taken down by the next start() or stop() from outside, or the destructor
    }
    std::lock_guard control(control_);
    teardown();
  }

 private:
  // Needs control_. Connects and waits, with a time limit, until the stream records.
  bool open(Sink sink, std::string* reason) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
      *reason = "cannot make a main loop";
      return false;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api, "Norvo");
    if (!context_) {
      *reason = "cannot make a context";
      return false;
    }
    pa_context_set_state_callback(context_, &PulseSource::onStateChange, this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
      *reason = pa_strerror(pa_context_errno(context_));
      return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      *reason = "cannot start the main loop";
      return false;
    }

    pa_threaded_mainloop_lock(loop_);
    timedOut_ = false;
    pa_time_event* timeout =
        pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeLimit, &PulseSource::onTimeout, this);
    auto waitFor = [&](auto done) {
      while (!done() && !timedOut_) pa_threaded_mainloop_wait(loop_);
      return done();
    };
    bool ok = waitFor([&] {
                auto state = pa_context_get_state(context_);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
              }) &&
              pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ok) {
      *reason = timedOut_ ? "the server did not answer in time" : pa_strerror(pa_context_errno(context_));
    } else {
      const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(kSampleRate),
                                  static_cast<std::uint8_t>(kChannels)};
      stream_ = pa_stream_new(context_, "Microphone", &format, nullptr);
      if (!stream_) {
        ok = false;
        *reason = pa_strerror(pa_context_errno(context_));
      }
    }
    if (ok) {
      pa_stream_set_state_callback(stream_, &PulseSource::onStreamStateChange, this);
      pa_stream_set_read_callback(stream_, &PulseSource::onReadable, this);
      sink_ = std::move(sink);
      active_ = true;
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(kFramesPerDelivery * kBytesPerFrame);
      if (pa_stream_connect_record(stream_, sourceName_.empty() ? nullptr : sourceName_.c_str(), &attr,
                                   PA_STREAM_ADJUST_LATENCY) < 0) {
        ok = false;
      } else {
        ok = waitFor([&] {
               auto state = pa_stream_get_state(stream_);
               return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
             }) &&
             pa_stream_get_state(stream_) == PA_STREAM_READY;
      }
      if (!ok) {
        active_ = false;
        *reason = timedOut_ ? "the record stream did not open in time" : pa_strerror(pa_context_errno(context_));
        if (!sourceName_.empty()) *reason += " (source \"" + sourceName_ + "\")";
      } else {
        // The source the server connected (its default when none was named) and the fragment
        // it settled on.
        const char* name = pa_stream_get_device_name(stream_);
        const pa_buffer_attr* settled = pa_stream_get_buffer_attr(stream_);
        opened_ = {};
        opened_.name = name ? name : sourceName_;
        const std::uint32_t index = pa_stream_get_device_index(stream_);
        if (index != PA_INVALID_INDEX) opened_.index = index;
        if (settled && settled->fragsize >= kBytesPerFrame) opened_.frames = settled->fragsize / kBytesPerFrame;
      }
    }
    if (timeout) pa_threaded_mainloop_get_api(loop_)->time_free(timeout);
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  // Needs control_; not on the loop thread. Afterwards the sink is not called again.
  void teardown() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    active_ = false;
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    sink_ = nullptr;
  }

  // On the loop thread. A connection or stream that failed (the server or the source went away)
  // ends the capture: start() may then open it again without a stop().
  static void onStateChange(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseSource*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->active_ = false;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  static void onStreamStateChange(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSource*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->active_ = false;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* source = static_cast<PulseSource*>(self);
    source->timedOut_ = true;
    pa_threaded_mainloop_signal(source->loop_, 0);
  }

  // On the loop thread, with the loop locked.
  static void onReadable(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseSource*>(userdata);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (self->active_) {
        std::span<const std::uint8_t> pcm;
        if (data) {
          pcm = {static_cast<const std::uint8_t*>(data), bytes - bytes % kBytesPerFrame};
        } else {  // a hole in the stream: the time passed in silence
          self->silence_.assign(bytes - bytes % kBytesPerFrame, 0);
          pcm = self->silence_;
        }
        if (!pcm.empty()) {
          tDelivering = self;
          self->sink_(pcm);
          tDelivering = nullptr;
        }
      }
      pa_stream_drop(stream);
    }
  }

  const std::string server_;
  const std::string sourceName_;
  mutable std::mutex control_;  // start and stop from outside the sink
  OpenedDevice opened_;         // under control_
  // Set under control_; the loop objects and the fields below are used with the loop locked.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Sink sink_;
  std::atomic<bool> active_{false};
  bool timedOut_ = false;
  std::vector<std::uint8_t> silence_;
};

}  // namespace

std::unique_ptr<CaptureSource> makePulseSource(std::string server, std::string sourceName) {
  return std::make_unique<PulseSource>(std::move(server), std::move(sourceName));
}

}  // namespace audio
