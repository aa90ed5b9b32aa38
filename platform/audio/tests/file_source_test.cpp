/*
 * Tests the file capture source, which plays raw PCM or a 16 kHz mono 16-bit little-endian WAVE
 * file into a sink, paced by the process clock. Under ScopedManualClock nothing is delivered until
 * the test advances time; each whole 20 ms then yields one 640-byte chunk, taken from where the
 * file left off. stop ends delivery, including a stop from inside the sink, and a later start
 * plays from the beginning again. Wrong formats and non-regular files are refused at start, with
 * an error that names the file and the problem. makeSource chooses a backend by its name.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "audio/capture.h"
#include "audio_test_support.h"
#include "testsupport/temp_folder.h"
#include "dispatch/clock.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace audio::testing;

// One parameter set: a name, whether the PCM is wrapped by wave(), and whether wave() is asked for
// its extra chunk. PrintTo makes gtest print the name.
struct PlayCase {
  const char* name;
  bool wav;
  bool extraChunk;
  friend void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }
};

class FileSourcePlays : public ::testing::TestWithParam<PlayCase> {};

TEST_P(FileSourcePlays, AdvancingTheClockDeliversTheFileInRealTime) {
  testsupport::TempFolder dir;
  const Bytes pcm = ramp(16000);  // one second
  const std::string path = dir.file("voice");
  writeFile(path, GetParam().wav ? wave(pcm, {}, GetParam().extraChunk) : pcm);

  dispatch::ScopedManualClock clock;
  auto source = makeFileSource(path);
  EXPECT_EQ(source->backendName(), "file");
  Collector got;
  std::string error;
  ASSERT_TRUE(source->start(got.sink(), &error)) << error;

  clock.advance(100ms);
  // 100 ms at 16 kHz with 2-byte samples is 1600 samples, or 3200 bytes: five 640-byte chunks.
  ASSERT_TRUE(got.waitForSize(3200));
  EXPECT_EQ(got.bytes(), slice(pcm, 0, 3200));
  clock.advance(19ms);  // not yet another whole 20 ms
  // 19 ms plus 41 ms makes 160 ms in total, eight chunks or 5120 bytes. Time that is not yet a
  // whole chunk is therefore carried over, not dropped.
  clock.advance(41ms);
  ASSERT_TRUE(got.waitForSize(5120));
  source->stop();
  EXPECT_EQ(got.bytes(), slice(pcm, 0, 5120));

  // Stopped: nothing more. Started again: the file plays from its beginning.
  clock.advance(1s);
  Collector again;
  ASSERT_TRUE(source->start(again.sink(), &error)) << error;
  clock.advance(40ms);
  // 40 ms is two chunks, 1280 bytes, read from the start of the file.
  ASSERT_TRUE(again.waitForSize(1280));
  source->stop();
  EXPECT_EQ(again.bytes(), slice(pcm, 0, 1280));
  EXPECT_EQ(got.size(), 5120u);
}

// Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(Files, FileSourcePlays,
                         ::testing::Values(PlayCase{"Raw", false, false}, PlayCase{"Wave", true, false},
                                           PlayCase{"WaveWithOtherChunk", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSource, FallsSilentAtTheEndOfTheFile) {
  testsupport::TempFolder dir;
  // 800 samples are 1600 bytes: 640 + 640 + 320.
  const Bytes pcm = ramp(800);  // 50 ms: two whole chunks and a half one
  writeFile(dir.file("short.wav"), wave(pcm));
  dispatch::ScopedManualClock clock;
  auto source = makeFileSource(dir.file("short.wav"));
  Collector got;
  ASSERT_TRUE(source->start(got.sink(), nullptr));
  clock.advance(60ms);
  // 60 ms covers all three deliveries. The following second adds none, so the file's end yields
  // one short chunk and then silence, three calls in all.
  ASSERT_TRUE(got.waitForSize(pcm.size()));
  clock.advance(1s);
  source->stop();
  EXPECT_EQ(got.bytes(), pcm);
  EXPECT_EQ(got.calls(), 3);
}

TEST(FileSource, StopFromInsideTheSinkEndsDelivery) {
  testsupport::TempFolder dir;
  const Bytes pcm = ramp(16000);
  writeFile(dir.file("voice.pcm"), pcm);
  dispatch::ScopedManualClock clock;
  auto source = makeFileSource(dir.file("voice.pcm"));
  Collector got;
  auto record = got.sink();
  ASSERT_TRUE(source->start(
      [&](std::span<const std::uint8_t> bytes) {
        // stop runs before the bytes are recorded. Ten chunks are due at once, yet only this first
        // call reaches the sink.
        source->stop();
        record(bytes);
      },
      nullptr));
  clock.advance(200ms);  // ten chunks due, at once
  ASSERT_TRUE(got.waitForSize(640));
  // A new run delivers on the same queue, after whatever the old one might still have sent.
  Collector next;
  // Starting again straight away gives the new sink one 640-byte chunk per 20 ms, while got stays
  // at one call.
  ASSERT_TRUE(source->start(next.sink(), nullptr));
  clock.advance(20ms);
  ASSERT_TRUE(next.waitForSize(640));
  source->stop();
  EXPECT_EQ(got.calls(), 1);
  EXPECT_EQ(got.bytes(), slice(pcm, 0, 640));
}

TEST(FileSource, RefusesWhatIsNotSixteenKilohertzMonoPcm) {
  testsupport::TempFolder dir;
  const Bytes pcm = ramp(1600);
  Bytes noData = wave(pcm);
  noData.resize(36);  // the header up to the end of the format chunk
  Bytes notWave = wave(pcm);
  // Replaces the form type at offset 8, so the RIFF file no longer claims WAVE.
  std::copy_n("AVI ", 4, notWave.begin() + 8);
  Bytes bigEndian = wave(pcm);
  // A RIFX header marks big-endian RIFF data.
  std::copy_n("RIFX", 4, bigEndian.begin());
  struct Case {
    const char* file;
    Bytes content;
    const char* mentions;
  } cases[] = {
      {"cd.wav", wave(pcm, {1, 1, 44100, 16}), "44100 Hz"},
      {"stereo.wav", wave(pcm, {1, 2, 16000, 16}), "2 channel"},
      {"8bit.wav", wave(pcm, {1, 1, 16000, 8}), "8-bit"},
      {"float.wav", wave(pcm, {3, 1, 16000, 32}), "non-PCM"},
      {"nodata.wav", noData, "without a data chunk"},
      {"avi.wav", notWave, "not a WAVE file"},
      {"rifx.wav", bigEndian, "little-endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(dir.file(c.file), c.content);
    auto source = makeFileSource(dir.file(c.file));
    Collector got;
    std::string error;
    EXPECT_FALSE(source->start(got.sink(), &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // Each error must name both the problem and the file.
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
  }
  // What is no regular file is refused at once, without waiting for a writer or reading forever.
  ASSERT_EQ(::mkfifo(dir.file("fifo.pcm").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.pcm"));
  // /dev/zero is a device whose reads never end; the FIFO has no writer.
  const std::pair<std::filesystem::path, const char*> refused[] = {{dir.file("missing.pcm"), "No such file"},
                                                                   {dir.file("fifo.pcm"), "a pipe"},
                                                                   {"/dev/zero", "a device"},
                                                                   {dir.file("folder.pcm"), "a folder"}};
  for (const auto& [path, mentions] : refused) {
    std::string error;
    EXPECT_FALSE(makeFileSource(path)->start([](auto) {}, &error));
    EXPECT_NE(error.find(mentions), std::string::npos) << error;
  }
}

TEST(MakeSource, ChoosesTheBackendByName) {
  EXPECT_EQ(makeSource("file", "/nowhere.pcm")->backendName(), "file");
  EXPECT_EQ(makeSource("alsa", {})->backendName(), "alsa");
  // An unknown backend name gives nullptr, not an object.
  EXPECT_EQ(makeSource("coreaudio", {}), nullptr);
}

}  // namespace
}  // namespace audio
