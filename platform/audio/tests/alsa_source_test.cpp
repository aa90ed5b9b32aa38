// Runs with ALSA's configuration from alsa-null.conf: "default" is the null device, a
// microphone that hears silence, so the source can be opened without a sound card.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/capture.h"
#include "audio_test_support.h"
#include "testsupport/program_environment.h"

namespace audio {
namespace {

// ALSA reads its configuration once per process: set before anything of it runs.
const auto* const gAlsaConfiguration = ::testing::AddGlobalTestEnvironment(
    new testsupport::ProgramEnvironment({{"ALSA_CONFIG_PATH", NORVO_ALSA_NULL_CONF}}));

using namespace audio::testing;

TEST(AlsaSource, CapturesFromTheDefaultDeviceUntilStopped) {
  auto source = makeAlsaSource("default");
  EXPECT_EQ(source->backendName(), "alsa");
  for (int run = 0; run < 2; ++run) {  // a stopped source starts again
    SCOPED_TRACE(run);
    Collector got;
    std::string error;
    ASSERT_TRUE(source->start(got.sink(), &error)) << error;
    std::string again;
    EXPECT_FALSE(source->start([](auto) {}, &again));
    EXPECT_NE(again.find("already running"), std::string::npos) << again;
    ASSERT_TRUE(got.waitForSize(640));
    source->stop();
    const std::size_t size = got.size();
    const Bytes bytes = got.bytes();
    EXPECT_EQ(size % kBytesPerFrame, 0u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    source->stop();  // stopping twice is harmless
  }
}

TEST(AlsaSource, StopFromInsideTheSinkIsTheLastCall) {
  auto source = makeAlsaSource("default");
  Collector got;
  auto record = got.sink();
  ASSERT_TRUE(source->start(
      [&](std::span<const std::uint8_t> pcm) {
        source->stop();
        record(pcm);
      },
      nullptr));
  ASSERT_TRUE(got.waitForSize(2));
  Collector next;  // starting again joins the thread the inner stop ended
  ASSERT_TRUE(source->start(next.sink(), nullptr));
  ASSERT_TRUE(next.waitForSize(2));
  source.reset();
  EXPECT_EQ(got.calls(), 1);
}

TEST(AlsaSource, ReportsADeviceThatCannotBeOpened) {
  std::string error;
  EXPECT_FALSE(makeAlsaSource("no_such_device")->start([](auto) {}, &error));
  EXPECT_NE(error.find("no_such_device"), std::string::npos) << error;
}

}  // namespace
}  // namespace audio
