// HLAudioRecorder: records the microphone to a file (raw 16 kHz mono 16-bit PCM) beside the
// in-memory capture of a voice session, and reports metered levels. Creating one starts
// recording at once; the user's input volume is left as it is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HLVolumeSize.h"
#include "audio/capture.h"
#include "audio/recorder.h"
#include "foundation/values.h"

class HLAudioRecorder {
 public:
  using FinishCallback = std::function<void(bool successfully, const ns::Ref<ns::Error>& error)>;

  // The recorder, recording into `path`; nullptr when there is no path or the file cannot be made.
  static std::unique_ptr<HLAudioRecorder> initWithContentsOfURL(const std::optional<std::string>& path);
  static std::unique_ptr<HLAudioRecorder> initWithContentsOfURL(const std::optional<std::string>& path,
                                                                std::shared_ptr<audio::CaptureHub> hub);
  ~HLAudioRecorder();

  bool isRecording() const;
  bool record();
  bool recordAtTime(double delaySeconds);
  bool recordForDuration(double seconds);
  bool recordAtTime(double delaySeconds, double duration);
  void pause();
  void stop();
  bool deleteRecording();
  void updateMeters();
  // Levels between 0 and 1.
  float peakValueForChannel(int channel) const;
  float averageValueForChannel(int channel) const;

  float lastVolume = 0;
  FinishCallback finishCallback;
  const HLVolumeSize& meterTable() const { return meterTable_; }

  // The platform recorder's reports.
  void audioRecorderDidFinishRecording(bool successfully);
  void audioRecorderEncodeErrorDidOccur(const ns::Ref<ns::Error>& error);

  // The microphone the recorder opened (the sound system opens it only when recording starts):
  // its backend and number go to the system log, its name to the debug log only, since a USB
  // microphone's name can carry the device's serial number.
  static void logDefaultInputDevice(const audio::CaptureHub& hub);

 private:
  HLAudioRecorder(std::shared_ptr<audio::CaptureHub> hub, std::unique_ptr<audio::Recorder> recorder);

  std::shared_ptr<audio::CaptureHub> hub_;
  std::unique_ptr<audio::Recorder> audioRecorder;
  HLVolumeSize meterTable_;
  std::shared_ptr<HLAudioRecorder*> alive_;
};
