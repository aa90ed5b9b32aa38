#pragma once
// Microphone capture: sources that deliver 16 kHz mono S16LE PCM (see format.h) to one sink,
// and a hub that shares one running source between several readers.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/format.h"

namespace audio {

// What a microphone source asks the sound system for per delivery: 20 ms. The sound system may
// hand over more or less at a time.
inline constexpr std::uint32_t kFramesPerDelivery = kSampleRate / 50;

// Receives captured PCM (whole samples). Called on the source's capture thread or queue, in
// capture order and never concurrently with itself. The bytes are valid only during the call.
using Sink = std::function<void(std::span<const std::uint8_t> pcm)>;

class CaptureSource {
 public:
  virtual ~CaptureSource();
  // "pulseaudio", "alsa" or "file".
  virtual std::string backendName() const = 0;
  // Opens the device or file and starts delivering to `sink`. False, with the reason in `*error`
  // (when given), when it cannot be opened or the source is already running. A stopped source
  // can be started again, and so can one whose capture ended by itself (the device failed or
  // went away) without a stop().
  virtual bool start(Sink sink, std::string* error) = 0;
  // Returns only when `sink` will not be called again. Called from inside the sink, it returns
  // at once and the call under way is the last one. Does nothing when not running.
  virtual void stop() = 0;

  // What the sound system opened at the last successful start (kept after a stop): the device's
  // own name, the sound system's number of it (PulseAudio's source index, ALSA's card number) and
  // the frames it hands over per delivery. Before the first start, or for a source that is no
  // device: an empty name, number -1 and the frames asked for.
  struct OpenedDevice {
    std::string name;
    std::int64_t index = -1;
    std::uint32_t frames = kFramesPerDelivery;
  };
  virtual OpenedDevice openedDevice() const { return {}; }
};

// PulseAudio (asynchronous API on its own threaded main loop): a record stream in the
// application's format, about 20 ms per delivery. `server` empty: the default server (never
// started on demand); `sourceName` empty: the default source.
std::unique_ptr<CaptureSource> makePulseSource(std::string server = {}, std::string sourceName = {});

// ALSA on a capture thread; an overrun is recovered with snd_pcm_recover and capture goes on.
std::unique_ptr<CaptureSource> makeAlsaSource(std::string device = "default");

// Plays a file as if it were a microphone: a WAV file (RIFF/WAVE, which must hold 16 kHz mono
// 16-bit PCM, else start() fails and says what the file holds) or, for anything that does not
// begin with "RIFF", raw PCM. Paced by a timer on the process clock, on its own serial queue:
// real time normally, the manual clock in tests. Every whole 20 ms since start() is delivered
// (640 bytes each), so advancing the clock by N ms (N a multiple of 20) delivers N * 32 bytes.
// At the end of the file the source falls silent (it does not loop); start() after stop()
// plays from the beginning. start() reads the whole file through the bounded reader: a regular
// file of at most kMaxFileSourceSize bytes (over half an hour of audio); anything else (a folder,
// a device, a FIFO, a larger file) fails the start without waiting.
inline constexpr std::size_t kMaxFileSourceSize = 64u << 20;
std::unique_ptr<CaptureSource> makeFileSource(std::string path);

// By backend name: "pulseaudio" or "" (the default) gives PulseAudio when a PulseAudio server
// answers and ALSA's "default" device otherwise; "alsa" gives ALSA's "default" device; "file"
// gives the file source on `filePath`. Any other name gives nullptr.
std::unique_ptr<CaptureSource> makeSource(const std::string& backend, const std::string& filePath = {});

// One source, several readers: every reader gets every byte captured while it is subscribed.
// The source is made by `factory` when first needed and kept for the hub's life; the first
// reader starts it, the last one stops it. Thread-safe. The hub must outlive its readers' use
// and must not be destroyed from inside one of its sinks.
class CaptureHub {
 public:
  using Token = std::uint64_t;
  using Factory = std::function<std::unique_ptr<CaptureSource>()>;

  explicit CaptureHub(Factory factory);
  ~CaptureHub();  // stops the source
  CaptureHub(const CaptureHub&) = delete;
  CaptureHub& operator=(const CaptureHub&) = delete;

  // Adds a reader; 0, with the reason in `*error`, when the source cannot be made or started.
  // From inside one of this hub's sinks it works only while the source is running.
  Token subscribe(Sink sink, std::string* error = nullptr);
  // Like subscribe(), but the reader first gets every byte the running source has captured since
  // it started (when the first reader of this run subscribed), in one call, and then every later
  // delivery: a reader that joins a capture a moment after it began misses none of it. Only the
  // first kStartBacklogLimit bytes of a run are kept; a reader joining after them gets what
  // follows its subscription only, never a stream with a gap in it.
  Token subscribeFromStart(Sink sink, std::string* error = nullptr);
  static constexpr std::size_t kStartBacklogLimit = 10 * kBytesPerSecond;
  // Removes a reader and returns only when its sink will not be called again (from inside a
  // sink: the call under way is its last). Removing the last reader stops the source. Unknown
  // tokens are ignored.
  void unsubscribe(Token token);
  bool isRunning() const;
  // The backend of the source, once made; empty before.
  std::string backendName() const;
  // What the source opened at its last start (see CaptureSource::openedDevice); empty before.
  CaptureSource::OpenedDevice openedDevice() const;

 private:
  struct Reader {
    Reader(Token t, Sink s) : token(t), sink(std::move(s)) {}
    const Token token;
    const Sink sink;
    bool removed = false;  // guarded by mutex_
  };
  enum class State { idle, starting, running, stopping };

  Token add(Sink sink, std::string* error, bool fromStart);
  // Stops a running source; called with mutex_ held through `lock`, which it releases meanwhile.
  void stopSource(std::unique_lock<std::mutex>& lock);
  void deliver(std::span<const std::uint8_t> pcm);
  bool onDeliveryThread() const;  // needs mutex_

  Factory factory_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Made once; started and stopped only by the thread that moved state_ to starting or stopping.
  std::unique_ptr<CaptureSource> source_;
  State state_ = State::idle;
  std::vector<std::shared_ptr<Reader>> readers_;
  Token nextToken_ = 1;
  bool delivering_ = false;
  std::uint64_t delivery_ = 0;      // counts deliveries
  std::thread::id deliveryThread_;  // valid while delivering_
  // What the source captured since it last started, while that fits in kStartBacklogLimit.
  std::vector<std::uint8_t> startBacklog_;
  bool startBacklogComplete_ = true;
  bool handingOver_ = false;        // the delivery under way hands a new reader the backlog
  bool stopAfterHandOver_ = false;  // its reader left inside it, and it was the last one
};

}  // namespace audio
