// A file played as a microphone, paced by a timer on the process clock.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "dispatch/clock.h"
#include "dispatch/delayed.h"
#include "dispatch/queues.h"

namespace audio {

namespace {

constexpr auto kChunkDuration = std::chrono::milliseconds(20);
constexpr std::size_t kChunkBytes = kBytesPerMillisecond * 20;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where the samples of an open file are: [offset, offset + length).
struct PcmRange {
  long offset = 0;
  std::uint64_t length = 0;
};

bool readExactly(std::FILE* f, void* into, std::size_t n) { return std::fread(into, 1, n, f) == n; }

// A RIFF/WAVE file: finds the format and data chunks and checks the format.
std::optional<PcmRange> parseWave(std::FILE* f, std::uint64_t fileSize, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<PcmRange> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  std::array<std::uint8_t, 12> riff{};
  if (!readExactly(f, riff.data(), riff.size()) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return fail("not a WAVE file (RIFF header without WAVE)");
  }
  bool haveFormat = false;
  std::uint64_t position = 12;
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    if (!readExactly(f, header.data(), header.size())) {
      return fail(haveFormat ? "WAVE file without a data chunk" : "WAVE file without a format chunk");
    }
    position += 8;
    const std::uint32_t size = le32(header.data() + 4);
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      if (size < 16) return fail("WAVE format chunk too short");
      std::array<std::uint8_t, 16> fmt{};
      if (!readExactly(f, fmt.data(), fmt.size())) return fail("WAVE format chunk cut short");
      std::uint16_t tag = le16(fmt.data());
      const unsigned channels = le16(fmt.data() + 2);
      const std::uint32_t rate = le32(fmt.data() + 4);
      const unsigned bits = le16(fmt.data() + 14);
      if (tag == 0xFFFE && size >= 40) {  // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
        std::array<std::uint8_t, 10> ext{};
        if (!readExactly(f, ext.data(), ext.size())) return fail("WAVE format chunk cut short");
        tag = le16(ext.data() + 8);
      }
      if (tag != 1 || channels != kChannels || rate != static_cast<std::uint32_t>(kSampleRate) ||
          bits != static_cast<unsigned>(kBitsPerSample)) {
        return fail("the WAVE file holds " +
                    std::string(tag == 1 ? "PCM" : "non-PCM (format " + std::to_string(tag) + ")") + " audio at " +
                    std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), " + std::to_string(bits) +
                    "-bit; 16000 Hz mono 16-bit PCM is needed");
      }
      haveFormat = true;
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!haveFormat) return fail("WAVE data chunk before the format chunk");
      // A writer that streamed the file may have left the size unset: the data then runs to the end.
      const std::uint64_t available = fileSize > position ? fileSize - position : 0;
      const std::uint64_t length =
          size == 0 || size == 0xFFFFFFFFu ? available : std::min<std::uint64_t>(size, available);
      return PcmRange{static_cast<long>(position), length - length % kBytesPerFrame};
    }
    position += size + (size & 1);  // chunks are padded to an even size
    if (position > fileSize || std::fseek(f, static_cast<long>(position), SEEK_SET) != 0) {
      return fail(haveFormat ? "WAVE file without a data chunk" : "WAVE file without a format chunk");
    }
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
    File file(std::fopen(path_.c_str(), "rb"));
    if (!file) {
      if (error) *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long end = std::ftell(file.get());
    std::rewind(file.get());
    const std::uint64_t fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::array<std::uint8_t, 4> magic{};
    PcmRange range{0, fileSize - fileSize % kBytesPerFrame};
    if (readExactly(file.get(), magic.data(), magic.size()) &&
        (std::memcmp(magic.data(), "RIFF", 4) == 0 || std::memcmp(magic.data(), "RIFX", 4) == 0 ||
         std::memcmp(magic.data(), "RF64", 4) == 0)) {
      if (std::memcmp(magic.data(), "RIFF", 4) != 0) {
        if (error) *error = path_ + ": only little-endian RIFF WAVE files are supported";
        return false;
      }
      std::rewind(file.get());
      auto wave = parseWave(file.get(), fileSize, path_, error);
      if (!wave) return false;
      range = *wave;
    }
    if (std::fseek(file.get(), range.offset, SEEK_SET) != 0) {
      if (error) *error = path_ + ": cannot seek to the samples";
      return false;
    }
    // Whatever the previous run left on the queue has been dropped by stop().
    file_ = std::move(file);
    left_ = range.length;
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
      file_.reset();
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
        if (!running_ || !file_) return;
        const auto due = static_cast<std::uint64_t>((dispatch::now() - started_) / kChunkDuration);
        if (delivered_ >= due) return;
        if (left_ == 0) {
          timer_.invalidate();  // end of file: nothing more to play
          return;
        }
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, left_)));
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file_.get());
        chunk.resize(got - got % kBytesPerFrame);
        left_ = got == 0 ? 0 : left_ - chunk.size();
        ++delivered_;
        if (chunk.empty()) continue;
        sink = sink_;
      }
      (*sink)(chunk);
    }
  }

  const std::string path_;
  std::mutex mutex_;
  bool running_ = false;
  File file_;                    // read on the queue
  std::uint64_t left_ = 0;       // bytes still to play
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
