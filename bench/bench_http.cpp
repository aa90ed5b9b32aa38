// The HTTP client against nginx on loopback, every figure with wall time and the CPU time of the
// whole process (every thread):
//   - a 100 MiB multipart file upload to the scripted peer: how much the peak resident memory grew
//     (bound: 16 MiB) and the bytes per second of wall time. It runs before anything else in this
//     process raises the peak (the sequential GETs before it run in processes of their own);
//   - sequential JSON GETs through VTHTTPSessionManager against a reused raw libcurl easy handle
//     fetching the same document (the per-request overhead of the whole stack): each side in
//     processes of its own, taking turns, before this process starts any thread of its own; and
//     once more both in this process, interleaved in batches, for information (there the
//     scheduler tends to keep the raw handle's thread and nginx's worker on one core, which the
//     raw handle alone does not get: that figure flatters the anchor about twice over);
//   - 64 concurrent tasks (requests per second).
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>

#include "bench_report.h"
#include "dispatch/dispatch.h"
#include "netclient/http_session_manager.h"
#include "test_support.h"

using namespace netclient;

namespace {

nctest::Nginx& server() {
  // Stopped when the program exits.
  static std::unique_ptr<nctest::Nginx> nginx = [] {
    auto n = std::make_unique<nctest::Nginx>("100m");
    nctest::writeFile(n->root() + "/reply.json",
                      R"({"code":0,"data":{"version":"1.2.3","url":"http://example.invalid/x","list":[1,2,3,4,5]}})");
    return n;
  }();
  return *nginx;
}

Ref<VTHTTPSessionManager>& manager() {
  static Ref<VTHTTPSessionManager> m = VTHTTPSessionManager::manager();
  return m;
}

bool multipartUpload100MiB() {
  constexpr long long kBytes = 100LL << 20;
  testsupport::TempFolder dir;
  {
    std::ofstream out(dir.file("big.bin"), std::ios::binary);
    std::string chunk(1 << 20, 'u');
    for (int i = 0; i < 100; ++i) out << chunk;
  }
  // The upload goes to the scripted Python peer, which reads the whole body before it answers.
  auto peer = nctest::startHttpPeer();
  const std::string url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/upload";
  auto m = manager();
  m->setResponseSerializer(VTHTTPResponseSerializer::serializer());
  const double peakBefore = benchreport::peakRSSMiB();
  bool done = false;
  Ref<ns::Error> error;
  benchreport::Side side;
  benchreport::measure(side, 1, [&] {
    m->POST(
        url, nullptr,
        [&](VTMultipartFormData& f) {
          f.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("big.bin")), "file", nullptr);
        },
        nullptr, [&](const auto&, ns::Id) { done = true; },
        [&](const auto&, Ref<ns::Error> e) {
          error = e;
          done = true;
        });
    dispatch::runMainLoopUntil([&] { return done; }, std::chrono::seconds(120));
  });
  if (!done || error) {
    std::fprintf(stderr, "upload failed: %s\n", error ? error->description().c_str() : "timed out");
    return false;
  }
  benchreport::reportAbsolute("http upload 100 MiB peak RSS growth", benchreport::peakRSSMiB() - peakBefore, "MiB",
                              "<=16");
  benchreport::reportAbsolute("http upload 100 MiB throughput", static_cast<double>(kBytes) / (1 << 20) / side.wall,
                              "MiB/s", "-");
  benchreport::reportAbsolute("http upload 100 MiB CPU", side.cpu * 1e3 / 100.0, "ms/MiB", "-");
  return true;
}

std::size_t sink(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->assign(data, size * n);
  return size * n;
}

constexpr int kWarmUpGets = 200;

// Our stack: one GET at a time through the manager, the main loop run until it completes.
auto oursGets(const Ref<VTHTTPSessionManager>& m, const std::string& url, bool& failed) {
  return [m, url, &failed](int n) {
    for (int i = 0; i < n && !failed; ++i) {
      // Shared with the callbacks: a GET that timed out may still complete later.
      struct Outcome {
        bool done = false, failed = false;
      };
      auto outcome = std::make_shared<Outcome>();
      m->GET(
          url, nullptr, [outcome](const auto&, ns::Id) { outcome->done = true; },
          [outcome](const auto&, Ref<ns::Error>) { outcome->failed = outcome->done = true; });
      if (!dispatch::runMainLoopUntil([&] { return outcome->done; }, std::chrono::seconds(10)) || outcome->failed)
        failed = true;
    }
  };
}

// The anchor: a reused raw easy handle, on the calling thread.
struct RawGets {
  CURL* easy = curl_easy_init();
  std::string body;
  bool failed = false;
  explicit RawGets(const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  }
  ~RawGets() { curl_easy_cleanup(easy); }
  void operator()(int n) {
    for (int i = 0; i < n; ++i) {
      if (curl_easy_perform(easy) != CURLE_OK) failed = true;
    }
  }
};

// Each side in a process of its own, `kRounds` rounds taking turns. Runs before this process
// starts any thread: a child forked later would inherit the state of threads it does not have.
bool sequentialGetsOwnProcess() {
  constexpr int kPerProcess = 500, kRounds = 6;
  const std::string url = server().url("/reply.json");
  auto ours = [&] {
    return benchreport::inOwnProcess([&](benchreport::Side& side) {
      auto m = VTHTTPSessionManager::manager();
      m->setResponseSerializer(VTJSONResponseSerializer::serializer());
      bool failed = false;
      auto gets = oursGets(m, url, failed);
      gets(kWarmUpGets);
      benchreport::measure(side, kPerProcess, [&] { gets(kPerProcess); });
      return !failed;
    });
  };
  auto raw = [&] {
    return benchreport::inOwnProcess([&](benchreport::Side& side) {
      RawGets gets(url);
      gets(kWarmUpGets);
      benchreport::measure(side, kPerProcess, [&] { gets(kPerProcess); });
      return !gets.failed;
    });
  };
  benchreport::Side oursSide, rawSide;
  for (int r = 0; r < kRounds; ++r) {
    using benchreport::accumulate;
    const bool ok = r % 2 == 0 ? accumulate(oursSide, ours()) && accumulate(rawSide, raw())
                               : accumulate(rawSide, raw()) && accumulate(oursSide, ours());
    if (!ok) {
      std::fprintf(stderr, "a sequential GET failed\n");
      return false;
    }
  }
  benchreport::reportSides("http sequential GET", oursSide, rawSide, "<=1.15", "<=1.5");
  return true;
}

// Both sides in this process, in alternating batches.
bool sequentialGetsOneProcess() {
  constexpr int kPerBatch = 100, kRounds = 30;
  auto m = manager();
  m->setResponseSerializer(VTJSONResponseSerializer::serializer());
  const std::string url = server().url("/reply.json");
  bool failed = false;
  auto ours = oursGets(m, url, failed);
  RawGets raw(url);
  ours(kWarmUpGets);
  raw(kWarmUpGets);
  benchreport::Side oursSide, rawSide;
  benchreport::interleave(
      kRounds, kPerBatch, oursSide, [&] { ours(kPerBatch); }, rawSide, [&] { raw(kPerBatch); });
  if (failed || raw.failed) {
    std::fprintf(stderr, "a sequential GET failed\n");
    return false;
  }
  benchreport::reportSides("http sequential GET, one process", oursSide, rawSide, "-", "-");
  return true;
}

bool concurrentTasks64() {
  constexpr int kRounds = 50;
  auto m = manager();
  m->setResponseSerializer(VTJSONResponseSerializer::serializer());
  const std::string url = server().url("/reply.json");
  benchreport::Side side;
  int failures = 0;
  benchreport::measure(side, 64.0 * kRounds, [&] {
    for (int r = 0; r < kRounds; ++r) {
      int done = 0;
      for (int i = 0; i < 64; ++i)
        m->GET(
            url, nullptr, [&](const auto&, ns::Id) { ++done; },
            [&](const auto&, Ref<ns::Error>) {
              ++failures;
              ++done;
            });
      dispatch::runMainLoopUntil([&] { return done == 64; }, std::chrono::seconds(30));
    }
  });
  if (failures) {
    std::fprintf(stderr, "%d concurrent GETs failed\n", failures);
    return false;
  }
  benchreport::reportAbsolute("http 64 concurrent GETs rate", side.ops / side.wall, "req/s", "-");
  benchreport::reportAbsolute("http 64 concurrent GETs CPU", side.cpuPerOp() * 1e6, "us/op", "-");
  return true;
}

}  // namespace

int main() {
  bool ok = sequentialGetsOwnProcess();
  ok = multipartUpload100MiB() && ok;
  ok = sequentialGetsOneProcess() && ok;
  ok = concurrentTasks64() && ok;
  return ok ? 0 : 1;
}
