// The direct capture's ALSA side, on the null device (see alsa-null.conf).
#include <gtest/gtest.h>

#include "audio/direct_capture.h"
#include "audio_test_support.h"

namespace audio {
namespace {

using namespace audio::testing;

// Two start and stop runs on one capture show a stopped capture starts again; the device that
// cannot open must be named in the error.
TEST(AlsaDirectCapture, CapturesUntilStoppedAndStartsAgain) {
  auto capture = makeAlsaDirectCapture("default");
  EXPECT_EQ(capture->backendName(), "alsa");
  EXPECT_EQ(capture->openedDeviceName(), "default");
  // Before start the buffer is the fixed read size; after start only a positive size is required.
  EXPECT_EQ(capture->bufferFrames(), kDirectFramesPerRead);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Collector got;
    std::string error;
    ASSERT_TRUE(capture->start(got.sink(), &error)) << error;
    EXPECT_GT(capture->bufferFrames(), 0u);
    EXPECT_FALSE(capture->openedDeviceName().empty());
    // After stop the byte count must be whole 16-bit samples, and a second stop must deliver
    // nothing more.
    ASSERT_TRUE(got.waitForSize(640));
    capture->stop();
    const std::size_t size = got.size();
    EXPECT_EQ(size % 2, 0u);
    capture->stop();
    EXPECT_EQ(got.size(), size);
  }
  std::string error;
  EXPECT_FALSE(makeAlsaDirectCapture("no_such_device")->start([](auto) {}, &error));
  EXPECT_NE(error.find("no_such_device"), std::string::npos) << error;
}

}  // namespace
}  // namespace audio
