/*
 * Builds a recorder on a capture hub, routes its finish and error reports back through a weak
 * handle, starts recording at once, and passes every other control straight to the platform
 * recorder. The two level readers turn the recorder's power values into 0–1 levels through the
 * meter table.
 */
#include "HLAudioRecorder.h"

#include "HLAVCaptureAudio.h"
#include "foundation/log.h"

std::unique_ptr<HLAudioRecorder> HLAudioRecorder::initWithContentsOfURL(const std::optional<std::string>& path) {
  return initWithContentsOfURL(path, HLAVCaptureAudio::sharedHub());
}

std::unique_ptr<HLAudioRecorder> HLAudioRecorder::initWithContentsOfURL(const std::optional<std::string>& path,
                                                                        std::shared_ptr<audio::CaptureHub> hub) {
  // A missing path or hub returns nullptr before any file is made or anything is logged.
  if (!path || !hub) return nullptr;
  std::string error;
  auto recorder = audio::Recorder::create(*path, *hub, &error);
  if (!recorder) {
    ns::systemLog("error----" + error);
    return nullptr;
  }
  std::unique_ptr<HLAudioRecorder> self(new HLAudioRecorder(std::move(hub), std::move(recorder)));
  // `alive_` holds a pointer to this object. The handlers lock a weak copy of it, so a report that
  // arrives after the destructor has reset `alive_` is dropped instead of reaching a freed object.
  std::weak_ptr<HLAudioRecorder*> weak = self->alive_;
  self->audioRecorder->setFinishHandler([weak](bool successfully) {
    if (auto me = weak.lock()) (*me)->audioRecorderDidFinishRecording(successfully);
  });
  self->audioRecorder->setErrorHandler([weak](const std::string& message) {
    if (auto me = weak.lock()) {
      (*me)->audioRecorderEncodeErrorDidOccur(ns::Error::withDescription("HLAudioRecorderErrorDomain", 1, message));
    }
  });
  // Metering is switched on before recording starts so that `updateMeters` and the level readers
  // have values from the first buffer on. The results of prepare and record are not checked.
  self->audioRecorder->setMeteringEnabled(true);
  self->audioRecorder->prepareToRecord();
  self->audioRecorder->record();
  // Logged after `record`, since the device is opened only once recording starts.
  logDefaultInputDevice(*self->hub_);
  return self;
}

void HLAudioRecorder::logDefaultInputDevice(const audio::CaptureHub& hub) {
  const audio::CaptureSource::OpenedDevice device = hub.openedDevice();
  std::string line = "default input device: " + hub.backendName();
  // The device number is added only when it is not negative; the backend name is always logged.
  if (device.index >= 0) line += " " + std::to_string(device.index);
  ns::systemLog(line);
  if (!device.name.empty()) ns::debugLog("default input device name: " + device.name);
}

HLAudioRecorder::HLAudioRecorder(std::shared_ptr<audio::CaptureHub> hub, std::unique_ptr<audio::Recorder> recorder)
    : hub_(std::move(hub)), audioRecorder(std::move(recorder)), alive_(std::make_shared<HLAudioRecorder*>(this)) {}

HLAudioRecorder::~HLAudioRecorder() {
  // Cleared first so that any report fired while the recorder is torn down finds the handle
  // expired.
  alive_.reset();
  audioRecorder.reset();  // before the hub it reads
}

bool HLAudioRecorder::isRecording() const { return audioRecorder->isRecording(); }
bool HLAudioRecorder::record() { return audioRecorder->record(); }
bool HLAudioRecorder::recordAtTime(double delaySeconds) { return audioRecorder->recordAtTime(delaySeconds); }
bool HLAudioRecorder::recordForDuration(double seconds) { return audioRecorder->recordForDuration(seconds); }
bool HLAudioRecorder::recordAtTime(double delaySeconds, double duration) {
  return audioRecorder->recordAtTime(delaySeconds, duration);
}
void HLAudioRecorder::pause() { audioRecorder->pause(); }
void HLAudioRecorder::stop() { audioRecorder->stop(); }
bool HLAudioRecorder::deleteRecording() { return audioRecorder->deleteRecording(); }
void HLAudioRecorder::updateMeters() { audioRecorder->updateMeters(); }

float HLAudioRecorder::peakValueForChannel(int channel) const {
  // Peak power for the channel, mapped by the meter table into a level between 0 and 1.
  return meterTable_.valueForPower(audioRecorder->peakPowerForChannel(channel));
}

float HLAudioRecorder::averageValueForChannel(int channel) const {
  return meterTable_.valueForPower(audioRecorder->averagePowerForChannel(channel));
}

void HLAudioRecorder::audioRecorderDidFinishRecording(bool successfully) {
  if (finishCallback) finishCallback(successfully, nullptr);
}

void HLAudioRecorder::audioRecorderEncodeErrorDidOccur(const ns::Ref<ns::Error>& error) {
  // Logs an empty description when there is no error object, then reports the recording as failed.
  ns::systemLog("RecorderEncodeError error:" + (error ? error->localizedDescription() : std::string()));
  if (finishCallback) finishCallback(false, error);
}
