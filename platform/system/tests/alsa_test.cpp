// Runs with ALSA's configuration from alsa-null.conf: "default" is the null device.
#include "system/audio_system.h"

#include <gtest/gtest.h>

#include "testsupport/program_environment.h"

namespace sys {
namespace {

// ALSA reads its configuration once per process: set before anything of it runs.
const auto* const gAlsaConfiguration = ::testing::AddGlobalTestEnvironment(
    new testsupport::ProgramEnvironment({{"ALSA_CONFIG_PATH", NORVO_ALSA_NULL_CONF}}));

TEST(AlsaAudioSystem, CaptureSourceDecidesThePermission) {
  EXPECT_EQ(makeAlsaAudioSystem("default")->microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(makeAlsaAudioSystem("no_such_device")->microphoneAuthorization(), MicrophoneAuthorization::restricted);
}

TEST(AlsaAudioSystem, ListsTheCardsThereAre) {
  // Machines without sound cards give an empty list, which is still a list that was read.
  auto devices = makeAlsaAudioSystem()->deviceList();
  ASSERT_TRUE(devices.has_value());
  for (const auto& d : *devices) {
    EXPECT_EQ(d.id.rfind("hw:", 0), 0u);
    EXPECT_TRUE(d.inputChannels || d.outputChannels);
  }
}

}  // namespace
}  // namespace sys
