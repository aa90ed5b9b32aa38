// Microphone permission and the audio device list, from PulseAudio (libpulse) or, without a
// PulseAudio server, from ALSA. A fake stands in where there is no sound system (CI).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// The desktop's authorization states, by number. Linux has no permission prompt: the answer is
// whether a capture source can be opened, so notDetermined never comes from a real backend.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

struct AudioDevice {
  std::string id;                     // stable name (PulseAudio source or sink name, ALSA "hw:C,D")
  std::string name;                   // human-readable description; empty when it could not be read
  std::optional<int> inputChannels;   // absent: the device has no input side
  std::optional<int> outputChannels;  // absent: the device has no output side

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  virtual std::string backendName() const = 0;
  // Opens a capture stream on the default source (16 kHz mono 16-bit) and closes it again:
  // authorized when that works, denied when access is refused, restricted when there is no
  // sound system or no source.
  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  // The devices, or nothing when the list cannot be read at all (no server, no access).
  virtual std::optional<std::vector<AudioDevice>> deviceList() = 0;
};

// `server`: a PulseAudio server address ("unix:/run/user/1000/pulse/native"); empty for the
// default one. The server is never started on demand.
std::unique_ptr<AudioSystem> makePulseAudioSystem(std::string server = {});
// `captureDevice`: the ALSA device the permission check opens.
std::unique_ptr<AudioSystem> makeAlsaAudioSystem(std::string captureDevice = "default");
// PulseAudio when a server answers, else ALSA.
std::unique_ptr<AudioSystem> makeAudioSystem(const std::string& pulseServer = {});

class FakeAudioSystem final : public AudioSystem {
 public:
  FakeAudioSystem(MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized,
                  std::optional<std::vector<AudioDevice>> devices = std::vector<AudioDevice>{});
  std::string backendName() const override { return "fake"; }
  MicrophoneAuthorization microphoneAuthorization() override;
  std::optional<std::vector<AudioDevice>> deviceList() override;

  void setAuthorization(MicrophoneAuthorization authorization);
  void setDevices(std::optional<std::vector<AudioDevice>> devices);
  int authorizationChecks() const;

 private:
  mutable std::mutex mutex_;
  MicrophoneAuthorization authorization_;
  std::optional<std::vector<AudioDevice>> devices_;
  int checks_ = 0;
};

}  // namespace sys
