// The direct capture against a private PulseAudio daemon whose microphone is a pipe (what the
// test writes, little-endian, must arrive big-endian), and the AIFF writer's file, read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "audio/aiff_writer.h"
#include "audio/direct_capture.h"
#include "audio_test_support.h"
#include "testsupport/temp_folder.h"
#include "pulse_server.h"

namespace audio {
namespace {

using namespace audio::testing;

// Exchanges the two bytes of every 16-bit sample, turning the little-endian PCM written into the
// pipe into the big-endian order the direct capture hands to its sink. With an odd length, the
// last byte stays where it is.
Bytes swapped(const Bytes& pcm) {
  Bytes out = pcm;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// True when played appears as one contiguous run anywhere in captured. Silence or older bytes
// captured before it therefore do not matter.
bool contains(const Bytes& captured, const Bytes& played) {
  return std::search(captured.begin(), captured.end(), played.begin(), played.end()) != captured.end();
}

class DirectPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The FIFO sits in the private server's folder, and module-pipe-source reads it as a 16 kHz
    // mono S16LE microphone named testpipe.
    fifo_ = (server_.folder() / "mic.fifo").string();
    std::string why;
    ASSERT_TRUE(server_.start(
        {"module-pipe-source source_name=testpipe file=" + fifo_ + " format=s16le rate=16000 channels=1"}, &why))
        << why;
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
  }
  void play(const Bytes& pcm) {
    // The writer is opened lazily and non-blocking, then kept open across plays; TearDown closes
    // it.
    if (writer_ < 0) writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    std::size_t done = 0;
    while (done < pcm.size()) {
      // A short write only advances done, so the loop resumes from the first byte not yet written.
      const ssize_t n = ::write(writer_, pcm.data() + done, pcm.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        // When nothing was written, this waits up to 10 s for room in the pipe; a timeout fails
        // the test.
        pollfd p{writer_, POLLOUT, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0);
      }
    }
  }

  sys::testing::PulseServer server_;
  std::string fifo_;
  int writer_ = -1;
};

TEST_F(DirectPulseTest, AToneArrivesBigEndianAndStopEndsTheThread) {
  auto capture = makePulseDirectCapture(server_.address(), "testpipe");
  EXPECT_EQ(capture->backendName(), "pulseaudio");
  Collector collected;
  std::string error;
  ASSERT_TRUE(capture->start(collected.sink(), &error)) << error;
  // A second start on a running capture must be refused.
  EXPECT_FALSE(capture->start(collected.sink(), &error));
  const Bytes tone = sine(25 * kDirectFramesPerRead, 12000, 440);
  play(tone);
  // The capture delivers big-endian samples, so the expected bytes are the tone with each sample's
  // bytes swapped.
  const Bytes expected = swapped(tone);
  EXPECT_TRUE(collected.waitUntil([&](const Bytes& b) { return contains(b, expected); }))
      << "captured " << collected.size() << " bytes without the tone";
  // The pipe has nothing more to give: stop returns all the same, and nothing arrives after it.
  capture->stop();
  const std::size_t after = collected.size();
  // Whatever arrived before the stop is a whole number of 16-bit samples.
  EXPECT_EQ(after % 2, 0u);
  // A tone written after the stop must add no bytes during the 100 ms sleep; poll with no
  // descriptors only waits.
  play(sine(1600, 12000, 440));
  ::poll(nullptr, 0, 100);
  EXPECT_EQ(collected.size(), after);
  // Started again, it captures again.
  Collector again;
  ASSERT_TRUE(capture->start(again.sink(), &error)) << error;
  const Bytes second = sine(13 * kDirectFramesPerRead, 9000, 880);
  play(second);
  EXPECT_TRUE(again.waitUntil([&](const Bytes& b) { return contains(b, swapped(second)); }))
      << again.size() << " bytes, first call after " << after;
  capture->stop();
}

// Asked for the default source, the capture learns which one it is, and its fragment, when it
// opens; both are kept after the stop.
TEST_F(DirectPulseTest, TheOpenedSourceAndItsFragmentAreKnownOnceStarted) {
  auto capture = makePulseDirectCapture(server_.address());
  // Before any start, both names read "default" and bufferFrames falls back to
  // kDirectFramesPerRead.
  EXPECT_EQ(capture->deviceName(), "default");
  EXPECT_EQ(capture->openedDeviceName(), "default");
  EXPECT_EQ(capture->bufferFrames(), kDirectFramesPerRead);
  std::string error;
  ASSERT_TRUE(capture->start([](auto) {}, &error)) << error;
  // Once opened, the capture reports the server's real source; testpipe is the only one loaded.
  EXPECT_EQ(capture->openedDeviceName(), "testpipe");
  EXPECT_GT(capture->bufferFrames(), 0u);
  const std::uint32_t frames = capture->bufferFrames();
  capture->stop();
  EXPECT_EQ(capture->openedDeviceName(), "testpipe");
  EXPECT_EQ(capture->bufferFrames(), frames);
}

TEST_F(DirectPulseTest, ASourceThatIsNotThereIsAnError) {
  auto capture = makePulseDirectCapture(server_.address(), "no-such-source");
  std::string error;
  EXPECT_FALSE(capture->start([](auto) {}, &error));
  // The failure message names PulseAudio.
  EXPECT_NE(error.find("PulseAudio"), std::string::npos) << error;
}

// Reads a big-endian 32-bit value at offset at; the caller must leave four bytes there.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(AiffWriterTest, TheFileHoldsTheHeaderTheSamplesAndTheirCount) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("Record.aiff");
  // The later exact size check proves that create truncated this 5000-byte file.
  writeFile(path, Bytes(5000, 7));  // an earlier file is replaced
  std::string error;
  auto writer = AiffWriter::create(path, 16000, 1, &error);
  ASSERT_TRUE(writer) << error;
  // The writer takes big-endian samples, so the ramps are swapped first. Two appends of different
  // lengths check that the counts add up.
  const Bytes first = swapped(ramp(300)), second = swapped(ramp(21));
  ASSERT_TRUE(writer->append(first));
  ASSERT_TRUE(writer->append(second));
  ASSERT_TRUE(writer->close());
  const Bytes file = readFile(path);
  const std::size_t data = first.size() + second.size();
  // The 54 header bytes are 12 for FORM, its size and AIFF, 26 for COMM (an 8-byte chunk header
  // plus 18 bytes of body), and 16 for SSND (an 8-byte chunk header plus the offset and block-size
  // fields).
  ASSERT_EQ(file.size(), 54 + data);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
  // The FORM size counts everything after its own 8 bytes: 54 - 8 + data.
  EXPECT_EQ(be32(file, 4), 46 + data);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "AIFFCOMM");
  EXPECT_EQ(be32(file, 16), 18u);
  EXPECT_EQ(file[20] * 256 + file[21], 1);  // channels
  // Mono 16-bit audio has two bytes per frame, so the frame count is the byte count halved.
  EXPECT_EQ(be32(file, 22), data / 2);      // sample frames
  EXPECT_EQ(file[26] * 256 + file[27], 16);
  EXPECT_EQ(slice(file, 28, 38), (Bytes{0x40, 0x0C, 0xFA, 0, 0, 0, 0, 0, 0, 0}));  // 16000 as an 80-bit float
  EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "SSND");
  // The SSND size covers its offset and block-size fields (8 bytes) plus the samples.
  EXPECT_EQ(be32(file, 42), 8 + data);
  EXPECT_EQ(be32(file, 46), 0u);
  EXPECT_EQ(be32(file, 50), 0u);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(slice(file, 54, file.size()), both);
  // The finished file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AiffWriterTest, ASymbolicLinkIsNotFollowed) {
  testsupport::TempFolder dir;
  writeFile(dir.file("target"), Bytes{1, 2, 3});
  // Record.aiff is a link to target. create must fail rather than write through it, and target
  // keeps its three bytes.
  std::filesystem::create_symlink(dir.file("target"), dir.file("Record.aiff"));
  std::string error;
  EXPECT_FALSE(AiffWriter::create(dir.file("Record.aiff"), 16000, 1, &error));
  EXPECT_EQ(readFile(dir.file("target")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace audio
