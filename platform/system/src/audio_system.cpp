/*
 * Chooses the audio backend and implements the fake AudioSystem. PulseAudio is used only when a
 * session to its server becomes ready within the time limit; otherwise ALSA is made with its
 * default argument. FakeAudioSystem returns values that can be set, guards every access with one
 * mutex and counts authorization queries.
 */
#include "system/audio_system.h"

namespace sys {

bool pulseServerAnswers(const std::string& server);  // pulse_audio_system.cpp

std::unique_ptr<AudioSystem> makeAudioSystem(const std::string& pulseServer) {
  if (pulseServerAnswers(pulseServer)) return makePulseAudioSystem(pulseServer);
  return makeAlsaAudioSystem();
}

FakeAudioSystem::FakeAudioSystem(MicrophoneAuthorization authorization, std::optional<std::vector<AudioDevice>> devices)
    : authorization_(authorization), devices_(std::move(devices)) {}

MicrophoneAuthorization FakeAudioSystem::microphoneAuthorization() {
  std::lock_guard lock(mutex_);
  // Each query is counted so that authorizationChecks can report how often authorization was
  // asked.
  ++checks_;
  return authorization_;
}

std::optional<std::vector<AudioDevice>> FakeAudioSystem::deviceList() {
  std::lock_guard lock(mutex_);
  return devices_;
}

void FakeAudioSystem::setAuthorization(MicrophoneAuthorization authorization) {
  std::lock_guard lock(mutex_);
  authorization_ = authorization;
}

void FakeAudioSystem::setDevices(std::optional<std::vector<AudioDevice>> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

int FakeAudioSystem::authorizationChecks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace sys
