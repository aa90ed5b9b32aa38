/*
 * Lists ALSA sound cards with their PCM devices, and checks whether the configured capture device
 * can be opened, behind the AudioSystem interface. deviceList walks the cards through the control
 * interface and asks each PCM device for capture and then playback info. It then opens each
 * direction once through channelsOf to read its channel maximum. Every handle is closed before the
 * call returns, so calls share no state; only the capture device name is kept.
 */
#include "system/audio_system.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace sys {
namespace {

// The most channels a PCM of this card offers in one direction; nothing when it cannot be opened
// (busy or gone), in which case only the direction's existence is known.
std::optional<int> channelsOf(const std::string& pcmName, snd_pcm_stream_t direction) {
  snd_pcm_t* pcm = nullptr;
  // SND_PCM_NONBLOCK makes a device that another process holds fail at once instead of blocking
  // the probe.
  if (snd_pcm_open(&pcm, pcmName.c_str(), direction, SND_PCM_NONBLOCK) < 0) return std::nullopt;
  std::optional<int> channels;
  snd_pcm_hw_params_t* params = nullptr;
  if (snd_pcm_hw_params_malloc(&params) == 0) {
    unsigned max = 0;
    // snd_pcm_hw_params_any fills in the whole configuration space, so the maximum is the bound
    // over all formats and rates, not a negotiated value.
    if (snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_get_channels_max(params, &max) == 0) {
      channels = static_cast<int>(max);
    }
    snd_pcm_hw_params_free(params);
  }
  snd_pcm_close(pcm);
  return channels;
}

class AlsaAudioSystem final : public AudioSystem {
 public:
  explicit AlsaAudioSystem(std::string captureDevice) : captureDevice_(std::move(captureDevice)) {}

  std::string backendName() const override { return "alsa"; }

  MicrophoneAuthorization microphoneAuthorization() override {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, captureDevice_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc == 0) {
      snd_pcm_close(pcm);
      return MicrophoneAuthorization::authorized;
    }
    // Only EACCES and EPERM count as denied; any other error, such as -EBUSY or a missing device,
    // gives restricted.
    return rc == -EACCES || rc == -EPERM ? MicrophoneAuthorization::denied : MicrophoneAuthorization::restricted;
  }

  std::optional<std::vector<AudioDevice>> deviceList() override {
    std::vector<AudioDevice> devices;
    int card = -1;
    // snd_card_next starts from -1 and sets the card to -1 after the last one, which ends the
    // loop. A card whose control cannot be opened is skipped.
    while (snd_card_next(&card) == 0 && card >= 0) {
      std::string ctlName = "hw:" + std::to_string(card);
      snd_ctl_t* ctl = nullptr;
      if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0) continue;
      std::string cardName;
      snd_ctl_card_info_t* cardInfo = nullptr;
      if (snd_ctl_card_info_malloc(&cardInfo) == 0) {
        if (snd_ctl_card_info(ctl, cardInfo) == 0) cardName = snd_ctl_card_info_get_name(cardInfo);
        snd_ctl_card_info_free(cardInfo);
      }
      snd_pcm_info_t* pcmInfo = nullptr;
      snd_pcm_info_malloc(&pcmInfo);
      int device = -1;
      while (pcmInfo && snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        AudioDevice entry;
        // An id such as "hw:0,3" also serves as the PCM name that channelsOf opens.
        entry.id = ctlName + "," + std::to_string(device);
        for (auto direction : {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK}) {
          snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
          snd_pcm_info_set_subdevice(pcmInfo, 0);
          snd_pcm_info_set_stream(pcmInfo, direction);
          // A direction the device lacks fails here and leaves that channel count at its default.
          if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
          // The name comes from the first direction that answers, and capture is tried first.
          if (entry.name.empty()) entry.name = cardName + ": " + snd_pcm_info_get_name(pcmInfo);
          // A direction that exists but cannot be opened, for example because it is busy, reports
          // 0 channels.
          int channels = channelsOf(entry.id, direction).value_or(0);
          (direction == SND_PCM_STREAM_CAPTURE ? entry.inputChannels : entry.outputChannels) = channels;
        }
        devices.push_back(std::move(entry));
      }
      if (pcmInfo) snd_pcm_info_free(pcmInfo);
      snd_ctl_close(ctl);
    }
    return devices;
  }

 private:
  std::string captureDevice_;
};

}  // namespace

std::unique_ptr<AudioSystem> makeAlsaAudioSystem(std::string captureDevice) {
  return std::make_unique<AlsaAudioSystem>(std::move(captureDevice));
}

}  // namespace sys
