#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/capture.h"
#include "audio_test_support.h"
#include "testsupport/temp_folder.h"
#include "dispatch/clock.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace audio::testing;

// Counts how the hub drives a real file source.
class CountedSource final : public CaptureSource {
 public:
  CountedSource(std::unique_ptr<CaptureSource> inner, std::atomic<int>& starts, std::atomic<int>& stops)
      : inner_(std::move(inner)), starts_(starts), stops_(stops) {}
  std::string backendName() const override { return inner_->backendName(); }
  bool start(Sink sink, std::string* error) override {
    ++starts_;
    return inner_->start(std::move(sink), error);
  }
  void stop() override {
    ++stops_;
    inner_->stop();
  }

 private:
  std::unique_ptr<CaptureSource> inner_;
  std::atomic<int>& starts_;
  std::atomic<int>& stops_;
};

class CaptureHubTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir_.file("voice.pcm"), pcm_); }

  CaptureHub::Factory factory() {
    return [this] {
      ++made_;
      return std::make_unique<CountedSource>(makeFileSource(dir_.file("voice.pcm")), starts_, stops_);
    };
  }

  testsupport::TempFolder dir_;
  const Bytes pcm_ = ramp(32000);
  dispatch::ScopedManualClock clock_;
  std::atomic<int> made_{0}, starts_{0}, stops_{0};
};

TEST_F(CaptureHubTest, ReadersShareOneSourceAndTheLastOneStopsIt) {
  CaptureHub hub(factory());
  EXPECT_FALSE(hub.isRunning());
  EXPECT_EQ(hub.backendName(), "");
  Collector first, second;
  std::string error;
  const auto a = hub.subscribe(first.sink(), &error);
  ASSERT_NE(a, 0u) << error;
  EXPECT_TRUE(hub.isRunning());
  EXPECT_EQ(hub.backendName(), "file");
  clock_.advance(40ms);
  ASSERT_TRUE(first.waitForSize(1280));

  const auto b = hub.subscribe(second.sink());
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  clock_.advance(60ms);
  ASSERT_TRUE(second.waitForSize(1920));
  ASSERT_TRUE(first.waitForSize(3200));
  EXPECT_EQ(first.bytes(), slice(pcm_, 0, 3200));
  EXPECT_EQ(second.bytes(), slice(pcm_, 1280, 3200));

  hub.unsubscribe(a);  // the first reader hears nothing more; the second goes on
  EXPECT_TRUE(hub.isRunning());
  clock_.advance(40ms);
  ASSERT_TRUE(second.waitForSize(3200));
  EXPECT_EQ(second.bytes(), slice(pcm_, 1280, 4480));
  EXPECT_EQ(first.size(), 3200u);

  hub.unsubscribe(b);
  EXPECT_FALSE(hub.isRunning());
  EXPECT_EQ(stops_, 1);
  hub.unsubscribe(b);  // unknown by now: ignored
  hub.unsubscribe(12345);

  // A new first reader starts the same source again.
  Collector third;
  ASSERT_NE(hub.subscribe(third.sink()), 0u);
  clock_.advance(20ms);
  ASSERT_TRUE(third.waitForSize(640));
  EXPECT_EQ(third.bytes(), slice(pcm_, 0, 640));
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(starts_, 2);
}

TEST_F(CaptureHubTest, ASourceThatCannotStartAddsNoReader) {
  std::filesystem::remove(dir_.file("voice.pcm"));
  CaptureHub hub(factory());
  std::string error;
  EXPECT_EQ(hub.subscribe([](auto) {}, &error), 0u);
  EXPECT_NE(error.find("voice.pcm"), std::string::npos) << error;
  EXPECT_FALSE(hub.isRunning());

  writeFile(dir_.file("voice.pcm"), pcm_);  // the microphone is back
  Collector got;
  ASSERT_NE(hub.subscribe(got.sink(), &error), 0u) << error;
  clock_.advance(20ms);
  ASSERT_TRUE(got.waitForSize(640));

  CaptureHub empty([] { return nullptr; });
  EXPECT_EQ(empty.subscribe([](auto) {}, &error), 0u);
  EXPECT_FALSE(error.empty());
}

TEST_F(CaptureHubTest, AReaderCanLeaveFromInsideItsSink) {
  CaptureHub hub(factory());
  Collector leaving, staying;
  auto record = leaving.sink();
  std::atomic<CaptureHub::Token> token{0};
  std::atomic<bool> gone{false};
  const auto stay = hub.subscribe(staying.sink());
  token = hub.subscribe([&](std::span<const std::uint8_t> pcm) {
    EXPECT_FALSE(gone.load());
    record(pcm);
    hub.unsubscribe(token);
    gone = true;
  });
  ASSERT_NE(token.load(), 0u);
  clock_.advance(100ms);
  ASSERT_TRUE(staying.waitForSize(3200));
  EXPECT_EQ(leaving.calls(), 1);
  EXPECT_TRUE(hub.isRunning());

  // The last reader leaving from inside its sink stops the source as well.
  hub.unsubscribe(stay);
  Collector last;
  auto recordLast = last.sink();
  std::atomic<CaptureHub::Token> lastToken{0};
  lastToken = hub.subscribe([&](std::span<const std::uint8_t> pcm) {
    hub.unsubscribe(lastToken);
    recordLast(pcm);
  });
  clock_.advance(100ms);
  ASSERT_TRUE(last.waitForSize(640));
  // The source was stopped: a new reader starts it afresh.
  Collector after;
  ASSERT_NE(hub.subscribe(after.sink()), 0u);
  clock_.advance(20ms);
  ASSERT_TRUE(after.waitForSize(640));
  EXPECT_EQ(last.calls(), 1);
  EXPECT_EQ(after.bytes(), slice(pcm_, 0, 640));
}

TEST_F(CaptureHubTest, AReaderJoiningFromTheStartGetsEverythingCapturedSinceTheSourceStarted) {
  CaptureHub hub(factory());
  Collector first, late, plain;
  const auto a = hub.subscribe(first.sink());
  ASSERT_NE(a, 0u);
  clock_.advance(40ms);
  ASSERT_TRUE(first.waitForSize(1280));
  // The 40 ms so far come in the subscription itself; what follows comes as it is captured.
  const auto b = hub.subscribeFromStart(late.sink());
  ASSERT_NE(b, 0u);
  EXPECT_EQ(late.bytes(), slice(pcm_, 0, 1280));
  const auto c = hub.subscribe(plain.sink());
  clock_.advance(60ms);
  ASSERT_TRUE(late.waitForSize(3200));
  ASSERT_TRUE(plain.waitForSize(1920));
  EXPECT_EQ(late.bytes(), slice(pcm_, 0, 3200));
  EXPECT_EQ(plain.bytes(), slice(pcm_, 1280, 3200));
  for (auto token : {a, b, c}) hub.unsubscribe(token);
  EXPECT_FALSE(hub.isRunning());

  // The first reader of a run asking for the start: nothing before it, the run is new.
  Collector fresh;
  ASSERT_NE(hub.subscribeFromStart(fresh.sink()), 0u);
  EXPECT_EQ(fresh.size(), 0u);
  clock_.advance(20ms);
  ASSERT_TRUE(fresh.waitForSize(640));
  EXPECT_EQ(fresh.bytes(), slice(pcm_, 0, 640));
}

TEST_F(CaptureHubTest, OnlyTheFirstSecondsOfARunAreKeptAndNeverWithAGap) {
  const std::size_t seconds = CaptureHub::kStartBacklogLimit / kBytesPerSecond + 1;
  const Bytes longer = ramp(seconds * kSampleRate);
  writeFile(dir_.file("voice.pcm"), longer);
  CaptureHub hub(factory());
  Collector first, late;
  ASSERT_NE(hub.subscribe(first.sink()), 0u);
  clock_.advance(std::chrono::seconds(seconds - 1));
  ASSERT_TRUE(first.waitForSize(CaptureHub::kStartBacklogLimit));
  ASSERT_NE(hub.subscribeFromStart(late.sink()), 0u);
  EXPECT_EQ(late.size(), CaptureHub::kStartBacklogLimit);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(first.waitForSize(longer.size()));
  ASSERT_TRUE(late.waitForSize(longer.size()));
  EXPECT_EQ(late.bytes(), longer);
  // Past the limit a joining reader gets only what comes after it.
  Collector later;
  ASSERT_NE(hub.subscribeFromStart(later.sink()), 0u);
  EXPECT_EQ(later.size(), 0u);
}

// A reader joins from the start on another thread while the source delivers: it gets the same
// bytes as the reader that started the source, none twice and none missing.
TEST_F(CaptureHubTest, JoiningFromTheStartWhileTheSourceDeliversLeavesNoGap) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CaptureHub hub(factory());
    Collector first, late;
    const auto a = hub.subscribe(first.sink());
    ASSERT_NE(a, 0u);
    std::thread clockDriver([&] {
      for (int i = 0; i < 40; ++i) {
        clock_.advance(20ms);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < round * 20; ++i) std::this_thread::yield();  // a different moment each round
    const auto b = hub.subscribeFromStart(late.sink());
    ASSERT_NE(b, 0u);
    clockDriver.join();
    // Every 20 ms the clock went on is delivered to both.
    ASSERT_TRUE(first.waitForSize(40 * 640));
    ASSERT_TRUE(late.waitForSize(40 * 640));
    hub.unsubscribe(a);
    hub.unsubscribe(b);
    EXPECT_EQ(first.bytes(), slice(pcm_, 0, 40 * 640));
    EXPECT_EQ(late.bytes(), first.bytes());
  }
}

// Readers come and go on several threads while the source delivers; once unsubscribe has
// returned, the reader's sink must never run again.
TEST_F(CaptureHubTest, UnsubscribeIsFinalUnderConcurrency) {
  CaptureHub hub(factory());
  std::atomic<bool> done{false};
  std::atomic<int> lateCalls{0};
  std::thread clockDriver([&] {
    while (!done) {
      clock_.advance(20ms);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto left = std::make_shared<std::atomic<bool>>(false);
        auto token = hub.subscribe([left, &lateCalls](auto) {
          if (*left) ++lateCalls;
        });
        ASSERT_NE(token, 0u);
        std::this_thread::yield();
        hub.unsubscribe(token);
        *left = true;
      }
    });
  }
  for (auto& r : readers) r.join();
  done = true;
  clockDriver.join();
  EXPECT_EQ(lateCalls, 0);
  EXPECT_FALSE(hub.isRunning());
  EXPECT_EQ(starts_.load(), stops_.load());
}

}  // namespace
}  // namespace audio
