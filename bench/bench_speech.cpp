// The speech session client under load:
//
// BM_PumpCostPerSecondOfAudio: a live session against the speech stand-in (Python, a separate
//   process on 127.0.0.1), the file source playing a long raw PCM recording on the manual clock.
//   One iteration is one second of audio through the whole chain: capture thread, pump on the
//   main queue, Base64 + JSON in the client, masking and writing on the network thread. The time
//   reported is the process's CPU time (every thread of ours; the stand-in is another process and
//   is not counted) per second of audio.
//
// BM_FrameToSocketLatency: from the hand-over of one 3,840-byte frame to the client on the main
//   thread to the arrival of the whole WebSocket frame at a raw TCP peer in this process, with
//   frames 100 ms apart as the pump sends them.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HLAVCaptureAudio.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketManager.h"
#include "ServiceSettings.h"
#include "audio/capture.h"
#include "bench_report.h"
#include "crypto/crypto.h"
#include "dispatch/dispatch.h"
#include "foundation/values.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 3840;         // what the pump cuts: 120 ms of audio
constexpr std::size_t kBytesPerMillisecond = 32;  // 16 kHz mono 16-bit
constexpr auto kStep = 20ms;                      // the file source delivers every 20 ms
constexpr int kPumpSeconds = 120;                 // seconds of audio measured
constexpr int kPumpWarmupSeconds = 2;             // before measuring: connection up, first frame out
constexpr auto kPumpInterval = 100ms;             // the pump's pace, kept by the latency benchmark
constexpr int kLatencySamples = 200;

// Settings, the Documents folder and the stand-ins' records live in a folder of this run; made
// before any thread of ours starts (it sets environment variables).
voicetest::PrivateHome& privateHome() {
  static voicetest::PrivateHome home;
  return home;
}

// The credentials the speech stand-in expects, in this run's own settings.
void useStandInCredentials() {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
  defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                     speech::settings::kServiceSigningSecret);
}

// Answers the address list with one address, on the main queue as the HTTP fetch would, but
// without a request: an address fetch is no part of what is measured.
HLPLWebSocketManager::AddressFetcher answerWith(std::string address) {
  return [address](std::function<void(int, ns::Id)> done) {
    dispatch::mainQueue().async([address, done] { done(0, ns::Array::create({ns::str(address)})); });
  };
}

// 16 kHz mono 16-bit PCM standing in for speech: two tones plus noise. Base64, the JSON text and
// the copies do not depend on what the samples are; the content only has to be real samples.
std::vector<std::uint8_t> makeRecording(std::size_t seconds) {
  const std::size_t samples = seconds * 16000;
  std::vector<std::uint8_t> pcm(samples * 2);
  std::uint32_t noise = 0x2545F491u;
  for (std::size_t i = 0; i < samples; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    const double v = 6000.0 * std::sin(2 * M_PI * 180.0 * t) + 2500.0 * std::sin(2 * M_PI * 1100.0 * t) +
                     static_cast<double>(static_cast<std::int32_t>(noise >> 20) - 2048);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    pcm[2 * i] = static_cast<std::uint8_t>(s & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  return pcm;
}

// Starts a stand-in with its log (standard error) going to `logPath`, so that only the
// benchmark's table is printed.
std::unique_ptr<voicetest::StandIn> startStandIn(const std::string& script, std::vector<std::string> args,
                                                 const fs::path& logPath) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (saved < 0 || log < 0) throw std::runtime_error("cannot redirect the stand-in's log");
  ::dup2(log, 2);
  ::close(log);
  std::unique_ptr<voicetest::StandIn> standIn;
  try {
    standIn = std::make_unique<voicetest::StandIn>(script, std::move(args));
  } catch (...) {
    ::dup2(saved, 2);
    ::close(saved);
    throw;
  }
  ::dup2(saved, 2);
  ::close(saved);
  return standIn;
}

// Waits without running the main queue, looking every millisecond (few looks: each one is CPU
// of this process and lands in the measurement).
bool waitQuietly(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (!condition()) {
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

long long numberIn(const ns::Ref<ns::Dictionary>& d, const char* key) {
  auto n = d ? ns::cast<ns::Number>(d->objectForKey(key)) : nullptr;
  return n ? n->longLongValue() : -1;
}

// CPU time (ns) of this process's threads, summed by role: "main", "capture" (the file
// source's queue), "network" (the WebSocket thread). From the scheduler's accounting per thread;
// threads of other roles are left out (the process total is the benchmark's CPU time).
std::map<std::string, double> cpuByRole() {
  std::map<std::string, double> roles;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return roles;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const fs::path task = fs::path("/proc/self/task") / entry->d_name;
    std::string name = voicetest::readFile(task / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    std::string role;
    if (std::atoi(entry->d_name) == ::getpid()) {
      role = "main";
    } else if (name == "audio.file") {
      role = "capture";
    } else if (name == sockline::SLNetworkThreadShortName) {
      role = "network";
    } else {
      continue;
    }
    roles[role] += std::strtod(voicetest::readFile(task / "schedstat").c_str(), nullptr);
  }
  ::closedir(tasks);
  return roles;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5)];
}

// ---- The pump ---------------------------------------------------------------------------------

// The stand-in runs in mode "silence": it checks and records every frame but never answers. The
// replies of a real session (a partial every five frames, parsed on the main queue) are work of
// the receiving side; without them the figure is what sending the audio costs, nothing else.
//
// Each iteration moves the manual clock one second in 20 ms steps. After each step the capture
// thread has taken the 640 bytes the file source played (waited for without running the main
// queue), then the main queue runs what is due (the pump's 100 ms ticks). At the end of the
// second we wait until the stand-in has decoded every audio byte handed over so far (the size of
// its recording of the connection, which it flushes after every frame), so the network thread's
// work for that second falls inside it. Real time is not reported: it is mostly waiting for the
// stand-in and the capture thread, a product of how the clock is driven, not of the client.
// What the harness itself adds (the steps' looks at the buffer, the file-size looks) is small
// but is in the figure.
//
// Counters, per second of audio: the audio bytes and frames handed to the client, the bytes of
// the JSON texts it sent, and the CPU split by thread (main, capture, network). The capture
// share is the file source's: its serial queue watches for 200 us after each of its 50 deliveries
// a second before it sleeps, which is most of that share; the PulseAudio and ALSA sources deliver
// on threads of their own without that queue, so with a microphone this share differs.
void BM_PumpCostPerSecondOfAudio(benchmark::State& state) {
  auto& home = privateHome();
  useStandInCredentials();
  const fs::path dir = home.path() / "pump";
  fs::create_directories(dir);
  const fs::path recordingPath = dir / "recording.pcm";
  const fs::path recordDir = dir / "speech";
  const fs::path received = recordDir / "conn-1.pcm";

  const auto seconds = static_cast<std::size_t>(state.max_iterations) + kPumpWarmupSeconds + 2;
  const std::vector<std::uint8_t> recording = makeRecording(seconds);
  std::ofstream(recordingPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(recording.data()), static_cast<std::streamsize>(recording.size()));

  auto speech =
      startStandIn("speech_ws.py", {"--mode", "silence", "--record", recordDir.string(), "--end-idle", "3600"},
                   dir / "speech_ws.log");

  // Main thread only.
  std::size_t frames = 0, audioBytes = 0, textBytes = 0;
  std::vector<std::string> failures;

  dispatch::ScopedManualClock clock;
  const std::string source = recordingPath.string();
  auto hub = std::make_shared<audio::CaptureHub>([source] { return audio::makeFileSource(source); });
  auto capture = std::make_shared<HLAVCaptureAudio>(hub);
  auto client = HLPLWebSocketManager::create(answerWith(speech->address()));
  client->setFrameObserver([&](const std::string& text, std::size_t bytes) {
    if (bytes == 0) return;  // the authentication frame
    ++frames;
    audioBytes += bytes;
    textBytes += text.size();
  });
  auto pump = std::make_unique<HLPLAudioManager>(client, capture);
  pump->start(HLPLWebSocketAuthenticationParam::make("64", "1008"), [&](bool status, const ns::Id& object) {
    if (status) return;
    auto error = ns::cast<ns::Error>(object);
    failures.push_back(error ? error->localizedDescription() : "the session ended");
  });
  if (!voicetest::waitFor([&] { return client->isOpen(); }, 15s)) {
    state.SkipWithError("the connection to the speech stand-in did not open");
    return;
  }

  dispatch::Duration elapsed{0};  // since the capture started
  auto step = [&]() -> bool {
    clock.advance(kStep);
    elapsed += kStep;
    if (pump->recording) {
      const auto played = std::min<std::size_t>(
          recording.size(),
          static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) *
              kBytesPerMillisecond);
      if (!voicetest::waitWithoutMainQueue([&] { return capture->bufferLength() >= played; }, 10s)) return false;
    }
    dispatch::drainMainQueue();
    return true;
  };
  auto delivered = [&] {
    return waitQuietly(
        [&] {
          std::error_code ec;
          const auto size = fs::file_size(received, ec);
          return !ec && size >= audioBytes;
        },
        10s);
  };

  for (int i = 0; i < kPumpWarmupSeconds * 50; ++i) {
    if (!step()) {
      state.SkipWithError("the capture did not keep up with the clock");
      return;
    }
  }
  if (frames == 0 || !delivered()) {
    state.SkipWithError("no audio reached the speech stand-in");
    return;
  }

  const std::size_t framesBefore = frames, audioBefore = audioBytes, textBefore = textBytes;
  bool ok = true;
  const auto cpuBefore = cpuByRole();
  const double processBefore = benchreport::processCPUSeconds();
  for (auto _ : state) {
    for (int i = 0; i < 50 && ok; ++i) ok = step();
    ok = ok && delivered();
    if (!ok) {
      state.SkipWithError("the capture or the stand-in did not keep up");
      break;
    }
  }
  auto cpuAfter = cpuByRole();
  const double processCPU = benchreport::processCPUSeconds() - processBefore;
  if (!ok) return;
  const auto measuredFrames = static_cast<double>(frames - framesBefore);
  const auto measuredAudio = static_cast<double>(audioBytes - audioBefore);
  const auto measuredText = static_cast<double>(textBytes - textBefore);

  // The session ends as a key-up would end it; then everything sent is checked at the stand-in.
  pump->stop();
  for (int i = 0; i < 20 && ok; ++i) ok = step();
  ok = ok && delivered() &&
       voicetest::waitWithoutMainQueue(
           [&] {
             auto summary = voicetest::readJson(recordDir / "summary.json");
             auto conns = summary ? ns::cast<ns::Array>(summary->objectForKey("conns")) : nullptr;
             auto conn = conns && conns->count() > 0 ? ns::cast<ns::Dictionary>(conns->objectAtIndex(0)) : nullptr;
             return numberIn(conn, "audio_bytes") == static_cast<long long>(audioBytes);
           },
           10s);
  auto summary = voicetest::readJson(recordDir / "summary.json");
  const auto got = voicetest::readBytes(received);
  const std::size_t captured = capture->bufferLength();
  if (!ok || numberIn(summary, "connections") != 1 || numberIn(summary, "violations") != 0) {
    state.SkipWithError(("the speech stand-in saw faults: " + voicetest::readFile(recordDir / "summary.json")).c_str());
  } else if (got.size() != captured || !std::equal(got.begin(), got.end(), recording.begin())) {
    state.SkipWithError("the stand-in did not receive exactly what was captured");
  } else if (!failures.empty()) {
    state.SkipWithError(("the session failed: " + failures.front()).c_str());
  }

  state.counters["audio_bytes_per_s"] = benchmark::Counter(measuredAudio, benchmark::Counter::kAvgIterations);
  state.counters["message_bytes_per_s"] = benchmark::Counter(measuredText, benchmark::Counter::kAvgIterations);
  state.counters["frames_per_s"] = benchmark::Counter(measuredFrames, benchmark::Counter::kAvgIterations);
  for (const char* role : {"main", "capture", "network"}) {
    const double before = cpuBefore.count(role) ? cpuBefore.at(role) : 0;
    state.counters[std::string(role) + "_cpu_us"] =
        benchmark::Counter((cpuAfter[role] - before) / 1e3, benchmark::Counter::kAvgIterations);
  }
  if (ok && state.iterations() > 0)
    benchreport::reportAbsolute("speech pump process CPU per second of audio",
                                processCPU * 1e6 / static_cast<double>(state.iterations()), "us/s", "-");
  pump.reset();
  client.reset();
}
BENCHMARK(BM_PumpCostPerSecondOfAudio)
    ->Iterations(kPumpSeconds)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Hand-over to socket ----------------------------------------------------------------------

// A WebSocket server reduced to what the measurement needs, on its own thread with blocking
// sockets: it accepts one connection, answers the upgrade, and reads the client's frames,
// stamping each with the steady clock the moment its last byte has been read. The stand-in
// cannot serve here: its times are not on our clock, and a reply to wait for would add its own
// delays. The stamp includes this thread's wake-up from the blocking read, as any peer's would.
class RawPeer {
 public:
  struct Arrival {
    SteadyClock::time_point at;
    int opcode = 0;
    std::string payload;
  };

  RawPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 1) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the raw peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~RawPeer() {
    // Unblocks accept or a read still waiting; the sockets are closed only after the thread ends.
    ::shutdown(listen_, SHUT_RDWR);
    const int conn = conn_.load();
    if (conn >= 0) ::shutdown(conn, SHUT_RDWR);
    thread_.join();
    if (conn_.load() >= 0) ::close(conn_.load());
    ::close(listen_);
  }

  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next whole frame, or nothing after `timeout`.
  std::optional<Arrival> next(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !arrivals_.empty() || finished_; })) return std::nullopt;
    if (arrivals_.empty()) return std::nullopt;
    Arrival a = std::move(arrivals_.front());
    arrivals_.pop_front();
    return a;
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  void run() {
    serve();
    std::lock_guard lock(mutex_);
    finished_ = true;
    arrived_.notify_all();
  }

  void serve() {
    const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    conn_.store(conn);
    const int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // The upgrade request.
    std::string request;
    std::size_t end;
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
      request.append(reinterpret_cast<const char*>(buffer_.data() + begin_), filled_ - begin_);
      begin_ = filled_;
    }
    // Bytes after the request belong to the first frame.
    const std::size_t extra = request.size() - (end + 4);
    begin_ = filled_ - extra;
    request.resize(end + 2);
    std::string key;
    for (std::size_t at = 0; at < request.size();) {
      const std::size_t lineEnd = request.find("\r\n", at);
      std::string line = request.substr(at, lineEnd - at);
      at = lineEnd + 2;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name != "sec-websocket-key") continue;
      key = line.substr(colon + 1);
      key.erase(0, key.find_first_not_of(" \t"));
      key.erase(key.find_last_not_of(" \t") + 1);
    }
    if (key.empty()) return;
    const std::string accept = crypto::base64Encode(crypto::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n\r\n";
    if (!writeAll(response.data(), response.size())) return;

    // The client's frames: FIN + opcode, MASK + 7-bit length, 16- or 64-bit length, 4-byte mask.
    for (;;) {
      std::uint8_t head[2];
      if (!take(head, 2)) return;
      const int opcode = head[0] & 0x0f;
      if (!(head[1] & 0x80)) return;  // a client frame must be masked
      std::uint64_t length = head[1] & 0x7f;
      if (length == 126) {
        std::uint8_t b[2];
        if (!take(b, 2)) return;
        length = static_cast<std::uint64_t>(b[0]) << 8 | b[1];
      } else if (length == 127) {
        std::uint8_t b[8];
        if (!take(b, 8)) return;
        length = 0;
        for (std::uint8_t byte : b) length = length << 8 | byte;
      }
      std::uint8_t mask[4];
      if (!take(mask, 4) || length > (64u << 20)) return;
      std::string payload(static_cast<std::size_t>(length), '\0');
      if (!take(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size())) return;
      const auto at = SteadyClock::now();
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({at, opcode, payload});
      }
      arrived_.notify_all();
      if (opcode == 0x8) {
        // Answer the close with the client's code, then the client closes the connection.
        std::string close = {static_cast<char>(0x88), static_cast<char>(std::min<std::size_t>(payload.size(), 2))};
        close += payload.substr(0, 2);
        writeAll(close.data(), close.size());
        return;
      }
    }
  }

  // Reads more into the buffer (moving what is left to its start); false at the end or on error.
  bool fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
      filled_ -= begin_;
      begin_ = 0;
    }
    for (;;) {
      const ssize_t n = ::recv(conn_.load(), buffer_.data() + filled_, buffer_.size() - filled_, 0);
      if (n > 0) {
        filled_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool take(std::uint8_t* into, std::size_t n) {
    while (n > 0) {
      if (begin_ == filled_ && !fill()) return false;
      const std::size_t k = std::min(n, filled_ - begin_);
      std::memcpy(into, buffer_.data() + begin_, k);
      begin_ += k;
      into += k;
      n -= k;
    }
    return true;
  }

  bool writeAll(const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(conn_.load(), data, n, MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      data += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> conn_{-1};
  // Peer thread only.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);
  std::size_t begin_ = 0, filled_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Arrival> arrivals_;  // guarded by mutex_
  bool finished_ = false;         // guarded by mutex_
};

bool isAudioFrame(const RawPeer::Arrival& a) {
  return a.opcode == 0x1 && a.payload.find("\"cmd\":26") != std::string::npos && a.payload.size() > 5120;
}

// Frames go out 100 ms apart, as the pump hands them over, with the main thread idle in its loop
// in between: the network thread has then gone back to waiting for work, as it has in the
// application. Frames sent back to back would find it still watching for work right after the
// previous one and come out faster than any frame of a session does.
void BM_FrameToSocketLatency(benchmark::State& state) {
  privateHome();
  useStandInCredentials();
  RawPeer peer;
  auto client = HLPLWebSocketManager::create(answerWith(peer.address()));
  client->connectWithDictationParam(HLPLWebSocketAuthenticationParam::make("64", "1008"));
  if (!voicetest::waitFor([&] { return client->isOpen(); }, 15s)) {
    state.SkipWithError("the connection to the raw peer did not open");
    return;
  }
  auto auth = peer.next(10s);
  if (!auth || auth->opcode != 0x1 || auth->payload.find("\"cmd\":27") == std::string::npos) {
    state.SkipWithError("no authentication frame reached the raw peer");
    return;
  }

  // Frames cut from a recording, a different one each time, as the pump copies them.
  const std::vector<std::uint8_t> recording = makeRecording(4);
  const std::size_t framesInRecording = recording.size() / kFrameBytes;
  std::size_t index = 0;
  auto nextFrame = [&] {
    std::span<const std::uint8_t> frame(recording.data() + (index++ % framesInRecording) * kFrameBytes, kFrameBytes);
    return std::vector<std::uint8_t>(frame.begin(), frame.end());
  };
  auto idle = [] { dispatch::runMainLoopUntil([] { return false; }, kPumpInterval); };

  // Warm-up, not measured: the first frame and a few middle ones.
  for (int i = 0; i < 5; ++i) {
    idle();
    const auto frame = nextFrame();
    if (i == 0) {
      client->sendFirstAudioData(frame);
    } else {
      client->sendMiddleAudioData(frame);
    }
    auto a = peer.next(10s);
    if (!a || !isAudioFrame(*a)) {
      state.SkipWithError("an audio frame did not reach the raw peer");
      return;
    }
  }

  std::vector<double> samples, inCall;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  inCall.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    idle();
    const auto frame = nextFrame();
    const auto handedOver = SteadyClock::now();
    client->sendMiddleAudioData(frame);
    const auto returned = SteadyClock::now();
    auto a = peer.next(10s);
    if (!a || !isAudioFrame(*a)) {
      state.SkipWithError("an audio frame did not reach the raw peer");
      break;
    }
    const double seconds = std::chrono::duration<double>(a->at - handedOver).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
    inCall.push_back(std::chrono::duration<double>(returned - handedOver).count());
  }
  state.counters["p50_us"] = percentile(samples, 0.50) * 1e6;
  state.counters["p99_us"] = percentile(samples, 0.99) * 1e6;
  state.counters["max_us"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()) * 1e6;
  // Of that, the call itself on the main thread: Base64, the JSON text, the hand-over to the
  // network thread.
  state.counters["call_p50_us"] = percentile(inCall, 0.50) * 1e6;
  if (!samples.empty())
    benchreport::reportAbsolute("speech frame to socket p50 wall", percentile(samples, 0.50) * 1e6, "us", "-");

  // The client closes; the peer answers the close and its thread ends.
  client.reset();
  voicetest::waitFor([&] { return peer.finished(); }, 5s);
}
BENCHMARK(BM_FrameToSocketLatency)->Iterations(kLatencySamples)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
