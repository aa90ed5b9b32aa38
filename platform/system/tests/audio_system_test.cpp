/*
 * Checks the PulseAudio backend against a private server started for the test, the fallback to
 * ALSA when no server answers, and the fake audio system. The Pulse test is skipped where
 * pulseaudio is not installed. The server object stops its process when it goes out of scope at
 * the end of the test.
 */
#include "system/audio_system.h"
#include "pulse_server.h"
#include "test_files.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace sys {
namespace {

namespace fs = std::filesystem;

using testing::findProgram;

// A private PulseAudio server with one null source (a microphone that hears silence) and one
// null sink.
class PulseServer : public testing::PulseServer {
 public:
  // Loads a null source named testmic and a null sink named testsink. The sink's description,
  // Test_Speaker, becomes the device name the test expects.
  bool start() {
    return testing::PulseServer::start(
        {"module-null-source source_name=testmic",
         "module-null-sink sink_name=testsink sink_properties=device.description=Test_Speaker"});
  }
};

TEST(PulseAudioSystem, ListsSourcesAndSinksAndOpensTheMicrophone) {
  if (findProgram("pulseaudio").empty()) GTEST_SKIP() << "pulseaudio is not installed";
  PulseServer server;
  ASSERT_TRUE(server.start());
  auto audio = makePulseAudioSystem(server.address());
  auto devices = audio->deviceList();
  ASSERT_TRUE(devices.has_value());
  auto find = [&](const std::string& id) {
    return std::find_if(devices->begin(), devices->end(), [&](const AudioDevice& d) { return d.id == id; });
  };
  ASSERT_NE(find("testmic"), devices->end());
  EXPECT_FALSE(find("testmic")->name.empty());
  // A source reports input channels and no output channels. value_or(0) makes a missing count fail
  // the comparison.
  EXPECT_GT(find("testmic")->inputChannels.value_or(0), 0);
  EXPECT_FALSE(find("testmic")->outputChannels);
  ASSERT_NE(find("testsink"), devices->end());
  EXPECT_EQ(find("testsink")->name, "Test_Speaker");
  EXPECT_GT(find("testsink")->outputChannels.value_or(0), 0);
  EXPECT_FALSE(find("testsink")->inputChannels);
  EXPECT_EQ(find("testsink.monitor"), devices->end());  // a sink's monitor is no device

  EXPECT_EQ(audio->microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(makeAudioSystem(server.address())->backendName(), "pulseaudio");
}

TEST(PulseAudioSystem, WithoutServerNothingIsListedAndAlsaTakesOver) {
  testsupport::TempFolder dir;
  // A socket path inside an empty temporary folder, so nothing listens there.
  std::string nowhere = "unix:" + dir.file("no-server");
  auto audio = makePulseAudioSystem(nowhere);
  // With no server, the device list is nothing rather than an empty list, authorization is
  // restricted, and makeAudioSystem picks alsa.
  EXPECT_EQ(audio->deviceList(), std::nullopt);
  EXPECT_EQ(audio->microphoneAuthorization(), MicrophoneAuthorization::restricted);
  EXPECT_EQ(makeAudioSystem(nowhere)->backendName(), "alsa");
}

TEST(FakeAudioSystem, AnswersWhatItIsGiven) {
  FakeAudioSystem fake(MicrophoneAuthorization::denied, std::nullopt);
  EXPECT_EQ(fake.microphoneAuthorization(), MicrophoneAuthorization::denied);
  EXPECT_EQ(fake.deviceList(), std::nullopt);
  fake.setAuthorization(MicrophoneAuthorization::authorized);
  fake.setDevices(std::vector<AudioDevice>{{"mic", "USB Mic", 1, std::nullopt}});
  EXPECT_EQ(fake.microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(fake.deviceList()->at(0).inputChannels, 1);
  // Only the two microphoneAuthorization calls are counted; the deviceList calls are not.
  EXPECT_EQ(fake.authorizationChecks(), 2);
}

}  // namespace
}  // namespace sys
