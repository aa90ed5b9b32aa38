// SLWebSocket against the Boost.Beast echo server on loopback, with Beast's own client measured
// in the same benchmarks: round trips of 64- and 3,840-byte messages (p50 and p99 of wall time,
// and the process's CPU time per round trip, every thread counted), each client in processes of
// its own taking turns, and once more both in one process taking turns (for information: there
// the scheduler tends to put Beast's client thread and its server thread on one core, which its
// client alone does not get, so that figure flatters the anchor several times over); one-way
// throughput of 1 MiB and 16 MiB messages (the server's "/sink" path answers each with one
// byte; both clients send each message as one frame written in 256 KiB pieces), and the masking
// loop against memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "bench_report.h"
#include "bench_websocket_beast.hpp"
#include <asio/post.hpp>

#include "dispatch/main_queue.h"
#include "peer_process.hpp"
#include "sockline/SLWebSocket.hpp"
#include "sockline/frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::uint16_t serverPort() {
  // Stopped when the program ends.
  static wstest::PeerProcess server({WS_BEAST_SERVER});
  static std::uint16_t port = server.waitForPort();
  return port;
}

// Results kept for the summary printed after the run.
std::mutex gResultsMutex;
std::map<std::string, double> gResults;

void record(const std::string& key, double value) {
  std::lock_guard<std::mutex> lock(gResultsMutex);
  gResults[key] = value;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[i];
}

// --- our client --------------------------------------------------------------------------------

// The delegate runs on the main queue, which the benchmark thread (the main thread) runs while
// it waits, as an application's main thread would.
class Waiter : public sockline::SLWebSocketDelegate {
 public:
  void webSocketDidOpen(sockline::SLWebSocket&) override { ++count; }
  void webSocketDidReceiveMessage(sockline::SLWebSocket&, const sockline::SLMessage&) override { ++count; }
  void webSocketDidFailWithError(sockline::SLWebSocket&, const sockline::SLError& e) override {
    std::fprintf(stderr, "socket failed: %s\n", e.localizedDescription.c_str());
    ++count;
  }
  void webSocketDidCloseWithCode(sockline::SLWebSocket&, std::int64_t, const std::optional<std::string>&,
                                 bool) override {
    ++count;
  }
  void waitFor(std::uint64_t n) {
    while (!dispatch::runMainLoopUntil([&] { return count >= n; }, std::chrono::seconds(60))) {
    }
  }
  std::uint64_t count = 0;  // main thread only
};

struct OurClient {
  std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  std::shared_ptr<sockline::SLWebSocket> ws;
  std::uint64_t expected = 1;

  explicit OurClient(const std::string& path) {
    ws = sockline::SLWebSocket::initWithURL("ws://127.0.0.1:" + std::to_string(serverPort()) + path);
    ws->setDelegate(waiter);
    ws->open();
    waiter->waitFor(1);
  }
  ~OurClient() {
    ws->close();
    waiter->waitFor(expected + 1);
  }
  void roundTrip(const sockline::SLData& message) {
    ws->send(message);
    waiter->waitFor(++expected);
  }
};

// --- Beast's client (its own file: Boost.Asio and standalone Asio do not mix in one file) --

struct BeastClient {
  BeastEchoClient client;
  explicit BeastClient(const std::string& path) : client(serverPort(), path) {}
  void roundTrip(const sockline::SLData& message) { client.roundTrip(message); }
};

// --- benchmarks --------------------------------------------------------------------------------

// Both clients are measured in the same benchmark, in alternating blocks whose order flips from
// block to block, so that both meet the same state of a shared machine; both are warmed up first
// and do the same number of round trips with the same messages.
constexpr int kWarmUpRoundTrips = 300;
constexpr int kRoundTripsPerBlock = 250;

template <class Client>
void timeRoundTrips(Client& client, const sockline::SLData& message, std::vector<double>& samples,
                    benchreport::Side& side) {
  benchreport::measure(side, kRoundTripsPerBlock, [&] {
    for (int i = 0; i < kRoundTripsPerBlock; ++i) {
      auto start = Clock::now();
      client.roundTrip(message);
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  });
}

// Each client in a process of its own: `kRounds` rounds, each starting one process per client
// (the order flipping from round to round); each process connects, warms up, and times its round
// trips. The samples and the CPU time of every process come back to this one.
constexpr int kOwnProcessRounds = 6;
constexpr int kRoundTripsPerProcess = 500;

template <class Client>
std::optional<benchreport::Side> roundTripsInOwnProcess(const sockline::SLData& message, std::vector<double>& samples) {
  return benchreport::inOwnProcess(
      [&](benchreport::Side& side, std::vector<double>& taken) {
        Client client("/");
        for (int i = 0; i < kWarmUpRoundTrips; ++i) client.roundTrip(message);
        benchreport::measure(side, kRoundTripsPerProcess, [&] {
          for (int i = 0; i < kRoundTripsPerProcess; ++i) {
            auto start = Clock::now();
            client.roundTrip(message);
            taken.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          }
        });
        return true;
      },
      &samples);
}

void reportRoundTrips(benchmark::State& state, const std::string& prefix, const char* who,
                      const std::vector<double>& samples, const benchreport::Side& side) {
  const double p50 = percentile(samples, 0.50), p99 = percentile(samples, 0.99);
  const std::string size = std::to_string(state.range(0));
  state.counters[std::string(who) + "_p50_us"] = p50;
  state.counters[std::string(who) + "_p99_us"] = p99;
  state.counters[std::string(who) + "_cpu_us"] = side.cpuPerOp() * 1e6;
  record(prefix + "rt/" + who + "/" + size, p50);
  record(prefix + "rt99/" + who + "/" + size, p99);
  record(prefix + "rtcpu/" + who + "/" + size, side.cpuPerOp() * 1e6);
}

void BM_RoundTripOwnProcess(benchmark::State& state) {
  serverPort();  // started once, here, for every process
  sockline::SLData message(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<double> oursSamples, beastSamples;
  benchreport::Side oursSide, beastSide;
  for (auto _ : state) {
    for (int r = 0; r < kOwnProcessRounds; ++r) {
      bool ok;
      if (r % 2 == 0) {
        ok = benchreport::accumulate(oursSide, roundTripsInOwnProcess<OurClient>(message, oursSamples)) &&
             benchreport::accumulate(beastSide, roundTripsInOwnProcess<BeastClient>(message, beastSamples));
      } else {
        ok = benchreport::accumulate(beastSide, roundTripsInOwnProcess<BeastClient>(message, beastSamples)) &&
             benchreport::accumulate(oursSide, roundTripsInOwnProcess<OurClient>(message, oursSamples));
      }
      if (!ok) {
        state.SkipWithError("a round-trip process failed");
        return;
      }
    }
  }
  reportRoundTrips(state, "", "ours", oursSamples, oursSide);
  reportRoundTrips(state, "", "beast", beastSamples, beastSide);
}

// Both clients in this process, in alternating blocks whose order flips from block to block.
void BM_RoundTrip(benchmark::State& state) {
  OurClient ours("/");
  BeastClient beast("/");
  sockline::SLData message(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (int i = 0; i < kWarmUpRoundTrips; ++i) ours.roundTrip(message);
  for (int i = 0; i < kWarmUpRoundTrips; ++i) beast.roundTrip(message);
  std::vector<double> oursSamples, beastSamples;
  benchreport::Side oursSide, beastSide;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      timeRoundTrips(ours, message, oursSamples, oursSide);
      timeRoundTrips(beast, message, beastSamples, beastSide);
    } else {
      timeRoundTrips(beast, message, beastSamples, beastSide);
      timeRoundTrips(ours, message, oursSamples, oursSide);
    }
    oursFirst = !oursFirst;
  }
  reportRoundTrips(state, "same/", "ours", oursSamples, oursSide);
  reportRoundTrips(state, "same/", "beast", beastSamples, beastSide);
}

// One-way throughput: each message is answered by the server with one byte. The clients take
// turns in blocks of about 8 MiB.
void BM_OneWay(benchmark::State& state) {
  OurClient ours("/sink");
  BeastClient beast("/sink");
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  sockline::SLData message(size);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
  ours.roundTrip(message);  // warm
  beast.roundTrip(message);
  const int perBlock = static_cast<int>(std::max<std::size_t>(1, (8u << 20) / size));
  const double mibPerBlock = static_cast<double>(perBlock) * static_cast<double>(size) / (1 << 20);
  benchreport::Side oursSide, beastSide;  // one operation: one MiB
  auto block = [&](auto& client, benchreport::Side& side) {
    benchreport::measure(side, mibPerBlock, [&] {
      for (int i = 0; i < perBlock; ++i) client.roundTrip(message);
    });
  };
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      block(ours, oursSide);
      block(beast, beastSide);
    } else {
      block(beast, beastSide);
      block(ours, oursSide);
    }
    oursFirst = !oursFirst;
  }
  state.counters["ours_MiB_per_s"] = oursSide.ops / oursSide.wall;
  state.counters["beast_MiB_per_s"] = beastSide.ops / beastSide.wall;
  record("tp/ours/" + std::to_string(size), oursSide.ops / oursSide.wall);
  record("tp/beast/" + std::to_string(size), beastSide.ops / beastSide.wall);
  record("tpcpu/ours/" + std::to_string(size), oursSide.cpuPerOp() * 1e3);
  record("tpcpu/beast/" + std::to_string(size), beastSide.cpuPerOp() * 1e3);
}

// Registered first: the processes are forked before this one starts the network thread.
BENCHMARK(BM_RoundTripOwnProcess)->Arg(64)->Arg(3840)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(3840)->Iterations(3000 / kRoundTripsPerBlock)->UseRealTime();
BENCHMARK(BM_OneWay)->Arg(1 << 20)->Arg(16 << 20)->MinTime(4.0)->UseRealTime();

// The floor of the socket's threading: a task handed to the network thread that hands one back
// to the main queue, with no I/O at all (a round trip costs two such hand-overs).
void BM_ThreadHandoff(benchmark::State& state) {
  std::vector<double> samples;
  net::IoThread& thread = sockline::SL_networkRunLoop();
  for (auto _ : state) {
    bool back = false;
    auto start = Clock::now();
    asio::post(thread.context(), [&back] { dispatch::mainQueue().async([&back] { back = true; }); });
    while (!dispatch::runMainLoopUntil([&] { return back; }, std::chrono::seconds(60))) {
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
  record("handoff", percentile(samples, 0.50));
}
BENCHMARK(BM_ThreadHandoff)->Iterations(3000)->UseManualTime();

void BM_MaskCopy(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 1), dst(src.size());
  std::array<std::uint8_t, 4> key{1, 2, 3, 4};
  for (auto _ : state) {
    sockline::maskCopy(dst.data(), src.data(), src.size(), key);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<std::size_t>(state.range(0)), 1), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_MaskCopy)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(16 << 20);

void printSummary() {
  std::lock_guard<std::mutex> lock(gResultsMutex);
  std::printf(
      "\nSLWebSocket against Beast's client, same server; round trips: each client in processes of its own, taking turns\n");
  for (int size : {64, 3840}) {
    std::string s = std::to_string(size);
    std::string figure = "websocket round trip " + s + " B";
    benchreport::report(figure + " p50 wall", gResults["rt/ours/" + s], gResults["rt/beast/" + s], "us", "<=1.5");
    benchreport::report(figure + " p99 wall", gResults["rt99/ours/" + s], gResults["rt99/beast/" + s], "us", "-");
    benchreport::report(figure + " CPU", gResults["rtcpu/ours/" + s], gResults["rtcpu/beast/" + s], "us/op", "<=1.2");
  }
  for (int size : {64, 3840}) {
    std::string s = std::to_string(size);
    std::string figure = "websocket round trip " + s + " B, one process";
    benchreport::report(figure + " p50 wall", gResults["same/rt/ours/" + s], gResults["same/rt/beast/" + s], "us", "-");
    benchreport::report(figure + " CPU", gResults["same/rtcpu/ours/" + s], gResults["same/rtcpu/beast/" + s], "us/op",
                        "-");
  }
  for (int size : {1 << 20, 16 << 20}) {
    std::string s = std::to_string(size);
    std::string figure = "websocket throughput " + std::to_string(size >> 20) + " MiB";
    benchreport::report(figure, gResults["tp/ours/" + s], gResults["tp/beast/" + s], "MiB/s", ">=0.95");
    benchreport::report(figure + " CPU", gResults["tpcpu/ours/" + s], gResults["tpcpu/beast/" + s], "ms/MiB", "<=1.2");
  }
  std::printf("thread hand-over to the network thread and back (no I/O): p50 %.1f us\n", gResults["handoff"]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
