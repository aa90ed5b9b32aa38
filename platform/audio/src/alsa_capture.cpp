/*
 * Opens an ALSA PCM for non-blocking capture in the shared format and reads it on a thread of its
 * own. open() configures the device and makes the eventfd, start() runs run() on a new thread, and
 * release() wakes and joins it before closing both handles. The loop polls the eventfd in slot 0
 * next to the PCM's descriptors, so a write to the eventfd ends the wait without any device data.
 */
#include "alsa_capture.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "audio/capture.h"

namespace audio::detail {

namespace {

// Multiplying before dividing keeps integer precision: for example, 320 frames at 16000 Hz give
// 320000000 / 16000 = 20000 µs.
constexpr unsigned kPeriodMicroseconds = kFramesPerDelivery * 1'000'000u / kSampleRate;
// Ten periods of buffer let the device hold ten deliveries before an overrun.
constexpr unsigned kBufferMicroseconds = 10 * kPeriodMicroseconds;

}  // namespace

bool AlsaCapture::open(const std::string& device, std::string* reason) {
  // With SND_PCM_NONBLOCK, snd_pcm_readi() returns -EAGAIN instead of blocking, so the thread only
  // waits in poll().
  int rc = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) {
    // Reset so that release() does not close a handle that was never opened.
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
  // Allows resampling so that set_rate can accept 16000 Hz on hardware without it; its result is
  // not checked.
  snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
  if ((rc = snd_pcm_hw_params_set_rate(pcm_, hw, kSampleRate, 0)) < 0) return fail("16000 Hz", rc);
  if ((rc = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer, &dir)) < 0) return fail("buffer", rc);
  // The near setters may adjust `buffer` and `period` to what the device supports.
  if ((rc = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period, &dir)) < 0) return fail("period", rc);
  if ((rc = snd_pcm_hw_params(pcm_, hw)) < 0) return fail("hardware parameters", rc);
  snd_pcm_uframes_t frames = 0;
  // The period size the device settled on sets the read size, and so the size of each delivery.
  snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
  periodFrames_ = frames > 0 ? frames : kFramesPerDelivery;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_alloca(&info);
  const char* cardName = snd_pcm_info(pcm_, info) == 0 ? snd_pcm_info_get_name(info) : nullptr;
  openedName_ = cardName && *cardName ? cardName : snd_pcm_name(pcm_);
  openedCard_ = cardName ? snd_pcm_info_get_card(info) : -1;  // negative for a card-less device
  // The PCM must be prepared before snd_pcm_start() in run() can start it.
  if ((rc = snd_pcm_prepare(pcm_)) < 0) return fail("prepare", rc);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Negated so that snd_strerror() gets a negative code, as ALSA returns.
  if (wake_ < 0) return fail("eventfd", -errno);
  return true;
}

void AlsaCapture::start(const char* threadName, Deliver deliver) {
  deliver_ = std::move(deliver);
  running_ = true;
  // `threadName` is read on the new thread, so it must stay valid until run() has named the
  // thread.
  thread_ = std::thread([this, threadName] { run(threadName); });
}

void AlsaCapture::release() {
  running_ = false;
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Wakes poll() through fds[0], so the join does not wait for device data or the one-second
    // timeout.
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (pcm_) snd_pcm_close(pcm_);
  pcm_ = nullptr;
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  deliver_ = nullptr;
}

void AlsaCapture::run(const char* threadName) {
  pthread_setname_np(pthread_self(), threadName);
  std::vector<std::uint8_t> buffer(periodFrames_ * kBytesPerFrame);
  // Slot 0 holds the eventfd, and the PCM's own descriptors follow it.
  const int count = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
  std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
  fds[0] = {wake_, POLLIN, 0};
  snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
  snd_pcm_start(pcm_);
  while (running_) {
    for (auto& fd : fds) fd.revents = 0;
    // The one-second timeout rechecks running_, so requestStop() ends the loop even when no data
    // arrives; EINTR just retries.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0 || !running_) break;
    unsigned short events = 0;
    // ALSA translates its descriptors' revents into PCM events, because those descriptors may not
    // map one to one.
    snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count), &events);
    if ((events & (POLLIN | POLLERR)) == 0) continue;
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, buffer.data(), periodFrames_);
    if (got == -EAGAIN || got == 0) continue;
    if (got < 0) {
      // An overrun (-EPIPE) or a suspend (-ESTRPIPE): recover and go on; anything else ends capture.
      if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) break;
      // Recovery leaves a capture PCM prepared but not running, so it must be started again.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
      continue;
    }
    deliver_(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got) * kBytesPerFrame));
  }
  running_ = false;  // also when the device failed: the capture has ended
}

}  // namespace audio::detail
