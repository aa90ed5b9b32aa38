// PulseAudio through the asynchronous API driven by a private main loop, so every wait has a
// time limit and the server is never spawned on demand.
#include "system/audio_system.h"

#include <poll.h>
#include <pulse/pulseaudio.h>

#include <chrono>

namespace sys {
namespace {

// Each wait gets its own deadline: the connection, the stream settling and each list. So one call
// can take several of these limits.
constexpr auto kTimeLimit = std::chrono::seconds(5);

class PulseSession {
 public:
  // Any failed step returns with ready_ still false, and the destructor releases whatever was
  // created.
  explicit PulseSession(const std::string& server) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Norvo");
    if (!context_) return;
    // An empty server passes nullptr, so the library picks its default server.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return;
    }
    // The wait stops at READY or at any failed or terminated state, so a refused connection ends
    // early. ready_ is true only when the state reached is READY.
    ready_ = runUntil([&] {
               auto state = pa_context_get_state(context_);
               return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
             }) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  ~PulseSession() {
    if (context_) {
      // The context is dropped before the loop is freed, because the context runs on the loop's
      // API.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  bool ready() const { return ready_; }
  pa_context* context() const { return context_; }

  // Runs the loop until `done` holds; false when the time limit passed first.
  template <class Done>
  bool runUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (!done()) {
      // The time left is recomputed on each turn, so the poll wait never goes past the one
      // deadline, however many turns run.
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Runs an operation to its end.
  bool finish(pa_operation* op, const bool& done) {
    if (!op) return false;
    // The wait stops when the callback set done, or when the operation left the running state
    // without setting it. The result is true only if done was set.
    bool ok = runUntil([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
    return ok && done;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::string server) : server_(std::move(server)) {}

  std::string backendName() const override { return "pulseaudio"; }

  MicrophoneAuthorization microphoneAuthorization() override {
    PulseSession session(server_);
    if (!session.ready()) {
      // A context that failed to connect still carries its error, which separates access denied
      // from every other failure.
      return pa_context_errno(session.context()) == PA_ERR_ACCESS ? MicrophoneAuthorization::denied
                                                                  : MicrophoneAuthorization::restricted;
    }
    // A record stream on the default source (nullptr device) tests real access; the 16 kHz mono
    // 16-bit spec is only the request.
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_stream* stream = pa_stream_new(session.context(), "microphone check", &spec, nullptr);
    if (!stream) return MicrophoneAuthorization::restricted;
    auto result = MicrophoneAuthorization::restricted;
    if (pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_NOFLAGS) == 0) {
      bool settled = session.runUntil([&] {
        auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      });
      if (settled && pa_stream_get_state(stream) == PA_STREAM_READY) {
        result = MicrophoneAuthorization::authorized;
      } else if (pa_context_errno(session.context()) == PA_ERR_ACCESS) {
        result = MicrophoneAuthorization::denied;
      }
      // Disconnect runs only after a successful connect; unref runs in both cases.
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    return result;
  }

  std::optional<std::vector<AudioDevice>> deviceList() override {
    PulseSession session(server_);
    if (!session.ready()) return std::nullopt;
    // Both callbacks receive this struct through their data pointer, and done is reset between the
    // two lists.
    struct Collect {
      std::vector<AudioDevice> devices;
      bool done = false;
    } collect;
    auto sources = pa_context_get_source_info_list(
        session.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* c = static_cast<Collect*>(data);
          if (eol) {
            c->done = true;
            return;
          }
          // A sink's monitor is the sink's output seen as a source, not a device of its own.
          if (info->monitor_of_sink != PA_INVALID_INDEX) return;
          // For a source the channel count goes in the input slot and the output slot stays empty;
          // sinks below do the opposite.
          c->devices.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                info->channel_map.channels, std::nullopt});
        },
        &collect);
    // If either list fails or times out, the result is nullopt rather than a partial list.
    if (!session.finish(sources, collect.done)) return std::nullopt;
    collect.done = false;
    auto sinks = pa_context_get_sink_info_list(
        session.context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* c = static_cast<Collect*>(data);
          if (eol) {
            c->done = true;
            return;
          }
          c->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", std::nullopt,
                                info->channel_map.channels});
        },
        &collect);
    if (!session.finish(sinks, collect.done)) return std::nullopt;
    return collect.devices;
  }

 private:
  std::string server_;
};

}  // namespace

std::unique_ptr<AudioSystem> makePulseAudioSystem(std::string server) {
  return std::make_unique<PulseAudioSystem>(std::move(server));
}

// A whole session is connected and then dropped only to test reachability; each later call
// connects again.
bool pulseServerAnswers(const std::string& server) { return PulseSession(server).ready(); }

}  // namespace sys
