/*
 * Records captured PCM into one file at a fixed path. Every control call runs synchronously on the
 * Impl's serial queue, which also does the file writes, while the capture hub's thread hands
 * samples to onPcm. onPcm appends whole frames to a pending buffer under the mutex, adds to the
 * meter sums, and posts at most one flush at a time. A duration limit counts bytes down and posts
 * the end of the recording. Each subscription gets a session number, so samples from a replaced or
 * ended subscription are dropped.
 */
#include "audio/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "dispatch/delayed.h"
#include "dispatch/queues.h"

namespace audio {

namespace {

constexpr float kSilence = -160.0f;

// Measures against full scale 32768, so 16384 gives about -6.02 dB and 32768 gives 0; zero,
// negative or very quiet input is floored to kSilence.
float toDecibels(double amplitude) {
  if (amplitude <= 0.0) return kSilence;
  const double db = 20.0 * std::log10(amplitude / 32768.0);
  return static_cast<float>(std::clamp(db, static_cast<double>(kSilence), 0.0));
}

// Rounds to whole samples, e.g. round(0.5 * kSampleRate) frames for half a second; non-finite,
// non-positive, sub-sample or huge durations give nullopt so callers return false.
std::optional<std::size_t> bytesForSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return std::nullopt;
  const double samples = std::round(seconds * kSampleRate);
  if (samples < 1.0 || samples > 1e15) return std::nullopt;
  return static_cast<std::size_t>(samples) * kBytesPerFrame;
}

std::string describeErrno(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

// Control operations run on `queue` (dispatch::sync from the caller), which also writes the file,
// so `fd`, `token`, `session` and `delayedStart` belong to the queue. The capture sink shares the
// rest with the queue under `mutex`.
struct Recorder::Impl {
  enum class Phase { idle, recording, paused };

  Impl(std::string p, CaptureHub& h) : path(std::move(p)), hub(h) {}

  const std::string path;
  CaptureHub& hub;

  // Queue only.
  int fd = -1;
  // Hub subscription handle; 0 while not subscribed.
  CaptureHub::Token token = 0;
  std::uint64_t session = 0;  // numbers the subscriptions
  bool writeFailed = false;   // in the current recording
  // Pending scheduled start; every start, pause, stop and delete cancels it.
  dispatch::DelayedWork delayedStart;

  mutable std::mutex mutex;
  Phase phase = Phase::idle;
  std::uint64_t acceptedSession = 0;     // the subscription whose samples are kept; 0: none
  std::optional<std::size_t> bytesLeft;  // of a recording for a duration
  std::vector<std::uint8_t> pending;     // captured, not yet written
  // True from the moment a flush task is posted until that task takes the pending bytes, so the
  // capture thread posts one task per batch.
  bool flushPosted = false;
  bool metering = false;
  // Raw sums since the last updateMeters; peakPower and averagePower hold what it last published.
  int peakSample = 0;
  double sumSquares = 0.0;
  std::uint64_t sampleCount = 0;
  float peakPower = kSilence;
  float averagePower = kSilence;
  std::function<void(bool)> finishHandler;
  std::function<void(const std::string&)> errorHandler;

  // Last, so it goes first: the tasks still queued run while everything else is alive.
  dispatch::SerialQueue queue{"audio.recorder"};

  // Blocks the caller until f has run on the queue; a non-void result must be
  // default-constructible because it is built before f runs.
  template <class F>
  auto onQueue(F f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      dispatch::sync(queue, f);
    } else {
      R result{};
      dispatch::sync(queue, [&] { result = f(); });
      return result;
    }
  }

  // Capture thread.
  void onPcm(std::uint64_t from, std::span<const std::uint8_t> pcm) {
    std::lock_guard lock(mutex);
    // Session numbers start at 1, so acceptedSession 0 matches no subscription.
    if (from != acceptedSession) return;
    // A trailing partial frame is cut off and not carried into the next chunk.
    std::size_t n = pcm.size() - pcm.size() % kBytesPerFrame;
    bool durationEnds = false;
    if (bytesLeft) {
      // Clipping the chunk makes the file hold exactly the requested bytes.
      n = std::min(n, *bytesLeft);
      *bytesLeft -= n;
      durationEnds = *bytesLeft == 0;
    }
    if (metering) {
      // Samples are little-endian signed 16-bit.
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        const int sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
        peakSample = std::max(peakSample, std::abs(sample));
        sumSquares += static_cast<double>(sample) * sample;
      }
      sampleCount += n / kBytesPerFrame;
    }
    pending.insert(pending.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(n));
    // Later chunks ride on the flush already posted; a failed write ends the recording and
    // notifies the finish handler.
    if (n > 0 && !flushPosted) {
      flushPosted = true;
      queue.async([this] {
        if (!flush()) endRecording(true);
      });
    }
    // Clearing acceptedSession at once keeps any byte past the limit out; the end task checks
    // session and phase so a recording restarted or stopped meanwhile is left alone.
    if (durationEnds) {
      acceptedSession = 0;
      queue.async([this, from] {
        if (from == session && currentPhase() == Phase::recording) endRecording(true);
      });
    }
  }

  Phase currentPhase() const {
    std::lock_guard lock(mutex);
    return phase;
  }

  // Queue. Writes what is pending; false when this write failed (reported to the error handler).
  bool flush() {
    // Taking the bytes and clearing flushPosted under one lock means a chunk arriving just after
    // posts a new flush.
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(mutex);
      bytes.swap(pending);
      flushPosted = false;
    }
    // Without an open file, or after a failed write in this recording, the bytes are discarded and
    // no further error is reported.
    if (bytes.empty() || fd < 0 || writeFailed) return true;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // Interrupted writes retry; a write of zero bytes is reported as ENOSPC.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reportWriteError(n < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void reportWriteError(int err) {
    writeFailed = true;
    // The handler is copied under the lock and called outside it, so it may call setErrorHandler
    // or other locked members.
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex);
      handler = errorHandler;
    }
    if (handler) handler(describeErrno("cannot write", path, err));
  }

  bool openFile() {
    // An already open file is kept, so a prepared file is not truncated a second time.
    if (fd >= 0) return true;
    // The recording is the user's voice: the user's file alone, and never a file that a symbolic
    // link in its place points to.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    writeFailed = false;
    if (fd < 0) return false;
    // A regular file that was already there keeps its mode through O_TRUNC.
    struct stat st {};
    // Only a failed fchmod closes the file; errno is restored after close so the caller reports
    // fchmod's error.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
      const int err = errno;
      ::close(fd);
      fd = -1;
      errno = err;
      return false;
    }
    return true;
  }

  // Stops reading the hub and writes everything captured so far.
  void detach(Phase next) {
    // Clearing acceptedSession first drops anything the hub delivers before unsubscribe returns;
    // the flush then writes what was accepted.
    CaptureHub::Token leaving = 0;
    {
      std::lock_guard lock(mutex);
      acceptedSession = 0;
      bytesLeft.reset();
      phase = next;
      peakSample = 0;
      sumSquares = 0.0;
      sampleCount = 0;
      peakPower = averagePower = kSilence;
    }
    std::swap(leaving, token);
    if (leaving != 0) hub.unsubscribe(leaving);  // no sample arrives after this
    flush();
  }

  bool startRecording(std::optional<std::size_t> limit, std::string* error) {
    delayedStart.cancel();
    {
      std::lock_guard lock(mutex);
      // While recording, a new limit replaces the remaining count and a call without one keeps it.
      if (phase == Phase::recording) {
        if (limit) bytesLeft = limit;
        return true;
      }
    }
    if (!openFile()) {
      if (error) *error = describeErrno("cannot create", path, errno);
      return false;
    }
    // acceptedSession is set before subscribing, so a chunk arriving during subscribe is kept.
    // From paused the same open file is appended to, so pause and record continue one recording.
    const std::uint64_t mine = ++session;
    {
      std::lock_guard lock(mutex);
      acceptedSession = mine;
      bytesLeft = limit;
    }
    CaptureHub::Token subscribed =
        hub.subscribe([this, mine](std::span<const std::uint8_t> pcm) { onPcm(mine, pcm); }, error);
    std::lock_guard lock(mutex);
    // The hub fills `error`; the file stays open and the phase stays idle or paused.
    if (subscribed == 0) {
      acceptedSession = 0;
      bytesLeft.reset();
      return false;
    }
    token = subscribed;
    phase = Phase::recording;
    return true;
  }

  // Ends the recording under way (recording or paused); with `notify`, tells the finish handler.
  void endRecording(bool notify) {
    delayedStart.cancel();
    // When idle the file stays open, keeping a prepared file ready.
    if (currentPhase() == Phase::idle) return;
    detach(Phase::idle);
    // A close error is reported only when no write error was reported already.
    bool success = !writeFailed;
    if (fd >= 0 && ::close(fd) != 0 && !writeFailed) {
      reportWriteError(errno);
      success = false;
    }
    fd = -1;
    if (!notify) return;
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mutex);
      handler = finishHandler;
    }
    if (handler) handler(success);
  }

  bool scheduleStart(double delaySeconds, std::optional<std::size_t> limit) {
    if (!std::isfinite(delaySeconds) || delaySeconds < 0.0) return false;
    return onQueue([&] {
      // Opening the file here lets file errors reach the caller; failures of the later start go to
      // the error handler because nobody waits for them.
      if (currentPhase() == Phase::recording) return false;
      if (!openFile()) return false;
      delayedStart.cancel();
      const auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(delaySeconds));
      delayedStart = dispatch::asyncAfter(queue, delay, [this, limit] {
        std::string error;
        if (startRecording(limit, &error)) return;
        std::function<void(const std::string&)> handler;
        {
          std::lock_guard lock(mutex);
          handler = errorHandler;
        }
        if (handler) handler("recording could not start: " + error);
      });
      return true;
    });
  }
};

std::unique_ptr<Recorder> Recorder::create(std::string path, CaptureHub& hub, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no file given for the recording";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(std::move(path), hub);
  int err = 0;
  bool opened = impl->onQueue([&] {
    if (impl->openFile()) return true;
    err = errno;  // errno belongs to the queue's thread
    return false;
  });
  if (!opened) {
    if (error) *error = describeErrno("cannot create", impl->path, err);
    return nullptr;
  }
  return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Recorder::~Recorder() {
  // Ends without notifying and closes a file left open by prepareToRecord or an idle recorder.
  impl_->onQueue([&] {
    impl_->delayedStart.cancel();
    impl_->endRecording(false);
    if (impl_->fd >= 0) ::close(impl_->fd);
    impl_->fd = -1;
  });
}

bool Recorder::prepareToRecord() {
  return impl_->onQueue([&] { return impl_->openFile(); });
}

bool Recorder::record() {
  return impl_->onQueue([&] { return impl_->startRecording(std::nullopt, nullptr); });
}

bool Recorder::recordForDuration(double seconds) {
  auto bytes = bytesForSeconds(seconds);
  if (!bytes) return false;
  return impl_->onQueue([&] { return impl_->startRecording(bytes, nullptr); });
}

bool Recorder::recordAtTime(double delaySeconds) { return impl_->scheduleStart(delaySeconds, std::nullopt); }

bool Recorder::recordAtTime(double delaySeconds, double duration) {
  auto bytes = bytesForSeconds(duration);
  if (!bytes) return false;
  return impl_->scheduleStart(delaySeconds, bytes);
}

void Recorder::pause() {
  impl_->onQueue([&] {
    impl_->delayedStart.cancel();
    // Paused keeps the file open; detach has already flushed what was captured.
    if (impl_->currentPhase() == Impl::Phase::recording) impl_->detach(Impl::Phase::paused);
  });
}

void Recorder::stop() {
  impl_->onQueue([&] { impl_->endRecording(true); });
}

bool Recorder::isRecording() const { return impl_->currentPhase() == Impl::Phase::recording; }

bool Recorder::deleteRecording() {
  return impl_->onQueue([&] {
    // Refuses while recording or paused; after unlink the next record creates the file again
    // through openFile.
    if (impl_->currentPhase() != Impl::Phase::idle) return false;
    impl_->delayedStart.cancel();
    if (impl_->fd >= 0) ::close(impl_->fd);
    impl_->fd = -1;
    return ::unlink(impl_->path.c_str()) == 0;
  });
}

void Recorder::setMeteringEnabled(bool enabled) {
  // Toggling also clears the sums and published values, so stale levels never show.
  std::lock_guard lock(impl_->mutex);
  impl_->metering = enabled;
  impl_->peakSample = 0;
  impl_->sumSquares = 0.0;
  impl_->sampleCount = 0;
  impl_->peakPower = impl_->averagePower = kSilence;
}

bool Recorder::isMeteringEnabled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->metering;
}

void Recorder::updateMeters() {
  std::lock_guard lock(impl_->mutex);
  // With no new samples the previous values stay; otherwise a peak of 16384 publishes about -6.02
  // dB, and a square wave of amplitude A has an average power equal to its peak.
  if (!impl_->metering || impl_->sampleCount == 0) return;
  impl_->peakPower = toDecibels(impl_->peakSample);
  impl_->averagePower = toDecibels(std::sqrt(impl_->sumSquares / static_cast<double>(impl_->sampleCount)));
  impl_->peakSample = 0;
  impl_->sumSquares = 0.0;
  impl_->sampleCount = 0;
}

float Recorder::peakPowerForChannel(int channel) const {
  std::lock_guard lock(impl_->mutex);
  // Only channel 0 has a level; any other channel, or metering off, gives kSilence.
  return channel == 0 && impl_->metering ? impl_->peakPower : kSilence;
}

float Recorder::averagePowerForChannel(int channel) const {
  std::lock_guard lock(impl_->mutex);
  return channel == 0 && impl_->metering ? impl_->averagePower : kSilence;
}

void Recorder::setFinishHandler(std::function<void(bool successfully)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->finishHandler = std::move(handler);
}

void Recorder::setErrorHandler(std::function<void(const std::string& error)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->errorHandler = std::move(handler);
}

}  // namespace audio
