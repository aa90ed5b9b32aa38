// The HTTP client against nginx on loopback:
//   - sequential JSON GETs through VTHTTPSessionManager, beside a reused raw libcurl easy handle
//     fetching the same document (the per-request overhead of the whole stack);
//   - 64 concurrent tasks (requests per second);
//   - a 100 MiB multipart file upload to the scripted peer, reporting how much the peak resident
//     memory grew.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>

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

long peakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Ref<VTHTTPSessionManager>& manager() {
  static Ref<VTHTTPSessionManager> m = VTHTTPSessionManager::manager();
  return m;
}

void BM_MultipartUpload100MiB(benchmark::State& state) {
  nctest::TempDir dir;
  {
    std::ofstream out(dir.file("big.bin"), std::ios::binary);
    std::string chunk(1 << 20, 'u');
    for (int i = 0; i < 100; ++i) out << chunk;
  }
  // The upload goes to the scripted Python peer, which reads the whole body before it answers.
  static auto peer = nctest::startHttpPeer();
  const std::string url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/upload";
  auto m = manager();
  m->setResponseSerializer(VTHTTPResponseSerializer::serializer());
  long before = peakRSSKiB();
  for (auto _ : state) {
    bool done = false;
    Ref<ns::Error> error;
    m->POST(url, nullptr,
            [&](VTMultipartFormData& f) { f.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("big.bin")), "file", nullptr); },
            nullptr, [&](const auto&, ns::Id) { done = true; },
            [&](const auto&, Ref<ns::Error> e) {
              error = e;
              done = true;
            });
    dispatch::runMainLoopUntil([&] { return done; }, std::chrono::seconds(120));
    if (error) state.SkipWithError(error->description().c_str());
  }
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakRSSKiB() - before) / 1024.0;
  state.SetBytesProcessed(state.iterations() * (100LL << 20));
}
BENCHMARK(BM_MultipartUpload100MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SequentialJSONGet(benchmark::State& state) {
  auto m = manager();
  m->setResponseSerializer(VTJSONResponseSerializer::serializer());
  const std::string url = server().url("/reply.json");
  for (auto _ : state) {
    bool done = false;
    bool failed = false;
    m->GET(url, nullptr, [&](const auto&, ns::Id) { done = true; }, [&](const auto&, Ref<ns::Error>) { failed = done = true; });
    dispatch::runMainLoopUntil([&] { return done; }, std::chrono::seconds(10));
    if (failed) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_SequentialJSONGet)->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::size_t sink(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->assign(data, size * n);
  return size * n;
}

void BM_RawCurlReusedHandle(benchmark::State& state) {
  const std::string url = server().url("/reply.json");
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_RawCurlReusedHandle)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ConcurrentTasks64(benchmark::State& state) {
  auto m = manager();
  m->setResponseSerializer(VTJSONResponseSerializer::serializer());
  const std::string url = server().url("/reply.json");
  for (auto _ : state) {
    int done = 0;
    for (int i = 0; i < 64; ++i)
      m->GET(url, nullptr, [&](const auto&, ns::Id) { ++done; }, [&](const auto&, Ref<ns::Error>) { ++done; });
    dispatch::runMainLoopUntil([&] { return done == 64; }, std::chrono::seconds(30));
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ConcurrentTasks64)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
