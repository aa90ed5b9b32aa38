// A file played as a microphone, paced by a timer on the process clock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.h"
#include "dispatch/clock.h"
#include "dispatch/delayed.h"
#include "dispatch/queues.h"
#include "foundation/file_manager.h"

namespace audio {

namespace {

constexpr auto kChunkDuration = std::chrono::milliseconds(20);
constexpr std::size_t kChunkBytes = kBytesPerMillisecond * 20;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Where the samples of the file's bytes are: [offset, offset + length).
struct PcmRange {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A RIFF/WAVE file: finds the format and data chunks and checks the format.
std::optional<PcmRange> parseWave(std::string_view bytes, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<PcmRange> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  auto at = [&](std::size_t offset) { return reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset; };
  if (bytes.size() < 12 || bytes.substr(8, 4) != "WAVE") return fail("not a WAVE file (RIFF header without WAVE)");
  bool haveFormat = false;
  std::size_t position = 12;
  for (;;) {
    if (bytes.size() - position < 8) {
      return fail(haveFormat ? "WAVE file without a data chunk" : "WAVE file without a format chunk");
    }
    const std::string_view id = bytes.substr(position, 4);
    const std::uint32_t size = le32(at(position + 4));
    position += 8;
    const std::size_t available = bytes.size() - position;
    if (id == "fmt ") {
      if (size < 16) return fail("WAVE format chunk too short");
      if (available < 16) return fail("WAVE format chunk cut short");
      const std::uint8_t* fmt = at(position);
      std::uint16_t tag = le16(fmt);
      const unsigned channels = le16(fmt + 2);
      const std::uint32_t rate = le32(fmt + 4);
      const unsigned bits = le16(fmt + 14);
      if (tag == 0xFFFE && size >= 40) {  // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
        if (available < 26) return fail("WAVE format chunk cut short");
        tag = le16(fmt + 24);
      }
      if (tag != 1 || channels != kChannels || rate != static_cast<std::uint32_t>(kSampleRate) ||
          bits != static_cast<unsigned>(kBitsPerSample)) {
        return fail("the WAVE file holds " +
                    std::string(tag == 1 ? "PCM" : "non-PCM (format " + std::to_string(tag) + ")") + " audio at " +
                    std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " + std::to_string(bits) +
                    "-bit; 16000 Hz mono 16-bit PCM is needed");
      }
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return fail("WAVE data chunk before the format chunk");
      // A writer that streamed the file may have left the size unset: the data then runs to the end.
      const std::size_t length = size == 0 || size == 0xFFFFFFFFu ? available : std::min<std::size_t>(size, available);
      return PcmRange{position, length - length % kBytesPerFrame};
    }
    const std::size_t skip = std::size_t{size} + (size & 1);  // chunks are padded to an even size
    if (skip > available) {
      return fail(haveFormat ? "WAVE file without a data chunk" : "WAVE file without a format chunk");
    }
    position += skip;
  }
}

class FileSource final : public CaptureSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  ~FileSource() override { stop(); }

  std::string backendName() const override { return "file"; }

  bool start(Sink sink, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (running_) {
      if (error) *error = path_ + ": the file source is already running";
      return false;
    }
    int code = 0;
    auto bytes = ns::readRegularFile(path_, kMaxFileSourceSize, ns::Links::follow, &code);
    if (!bytes) {
      if (error) {
        *error = path_ + ": not a regular file of at most " + std::to_string(kMaxFileSourceSize >> 20) +
                 " MiB that can be read (" + ns::refusalReason(code) + ")";
      }
      return false;
    }
    const std::string_view magic = std::string_view(*bytes).substr(0, 4);
    PcmRange range{0, bytes->size() - bytes->size() % kBytesPerFrame};
    if (magic == "RIFF" || magic == "RIFX" || magic == "RF64") {
      if (magic != "RIFF") {
        if (error) *error = path_ + ": only little-endian RIFF WAVE files are supported";
        return false;
      }
      auto wave = parseWave(*bytes, path_, error);
      if (!wave) return false;
      range = *wave;
    }
    // Whatever the previous run left on the queue has been dropped by stop().
    bytes->erase(0, range.offset);
    bytes->resize(range.length);
    samples_ = std::move(*bytes);
    played_ = 0;
    sink_ = std::make_shared<const Sink>(std::move(sink));
    delivered_ = 0;
    running_ = true;
    started_ = dispatch::now();
    timer_ = dispatch::Timer(kChunkDuration, true, queue_, [this] { tick(); });
    return true;
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
      timer_.invalidate();
    }
    // A tick under way finishes before this returns (inline when called from the sink).
    dispatch::sync(queue_, [this] {
      std::lock_guard lock(mutex_);
      if (running_) return;  // started again meanwhile
      samples_.clear();
      sink_ = nullptr;
    });
  }

 private:
  // On the queue: delivers every whole chunk that is due by the clock, so ticks that ran late or
  // were skipped lose nothing.
  void tick() {
    for (;;) {
      std::vector<std::uint8_t> chunk;
      std::shared_ptr<const Sink> sink;
      {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        const auto due = static_cast<std::uint64_t>((dispatch::now() - started_) / kChunkDuration);
        if (delivered_ >= due) return;
        if (played_ == samples_.size()) {
          timer_.invalidate();  // end of file: nothing more to play
          return;
        }
        const std::size_t size = std::min(kChunkBytes, samples_.size() - played_);
        chunk.assign(samples_.begin() + static_cast<std::ptrdiff_t>(played_),
                     samples_.begin() + static_cast<std::ptrdiff_t>(played_ + size));
        played_ += size;
        ++delivered_;
        sink = sink_;
      }
      (*sink)(chunk);
    }
  }

  const std::string path_;
  std::mutex mutex_;
  bool running_ = false;
  std::string samples_;          // the file's samples, played on the queue
  std::size_t played_ = 0;       // bytes of them played
  std::uint64_t delivered_ = 0;  // chunks handed out since start
  dispatch::TimePoint started_;
  std::shared_ptr<const Sink> sink_;
  dispatch::Timer timer_;
  dispatch::SerialQueue queue_{"audio.file"};  // last: gone first, before what its tasks use
};

}  // namespace

std::unique_ptr<CaptureSource> makeFileSource(std::string path) {
  return std::make_unique<FileSource>(std::move(path));
}

}  // namespace audio
