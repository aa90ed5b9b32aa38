/*
 * Runs the direct capture and hands each delivery from the capture thread through
 * `micInputCallback` to `processAudio`. That call refreshes `tempBuffer_` under the lock and
 * passes a copy to the delegate. When the setting was on at `start`, the same bytes are queued to
 * the AIFF writer on `fileQueue_`, behind the task that opens the file. `stop` halts the capture
 * before it closes the file, so the close runs after every queued write. The property setters and
 * getters share the one mutex with the capture thread.
 */
#include "HLMacAudioController.h"

#include <algorithm>
#include <cstdio>

#include "audio/format.h"
#include "dispatch/executor.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"

void checkStatus(int status) {
  // Status 0 prints nothing. Other statuses are flushed at once, so the line appears even when
  // stdout is buffered.
  if (status == 0) return;
  std::printf("Status not 0! %d\n", status);
  std::fflush(stdout);
}

HLMacAudioController::HLMacAudioController() : HLMacAudioController(audio::makeDirectCapture()) {}

HLMacAudioController::HLMacAudioController(std::unique_ptr<audio::DirectCapture> capture)
    : audioUnit_(std::move(capture)), fileQueue_(std::make_unique<dispatch::SerialQueue>("Record.aiff writer")) {
  // With no capture the object stays inert: `start` returns -1 and `stop` returns 0.
  if (!audioUnit_) {
    checkStatus(-1);
    return;
  }
  // A device's name can carry the microphone's serial number: it is an identifier of the user's.
  ns::systemLog("direct capture: " + audioUnit_->backendName());
  ns::debugLog("direct capture: device " + audioUnit_->deviceName());
}

HLMacAudioController::~HLMacAudioController() { stop(); }

int HLMacAudioController::start() {
  // Starting while already running also fails with -1 and leaves the running capture as it is.
  if (!audioUnit_ || running_) {
    checkStatus(-1);
    return -1;
  }
  // The setting is read once per start, before the capture thread runs. `fileOpen_` is reset so
  // the first delivery of this run opens a new file.
  writeRecording_ = speech::settings::writeDirectRecording();
  fileOpen_ = false;
  std::string error;
  // The callback captures `this` and runs on the capture thread until `stop`.
  if (!audioUnit_->start([this](std::span<const std::uint8_t> pcm) { micInputCallback(this, pcm); }, &error)) {
    ns::systemLog("direct capture: " + error);
    checkStatus(-1);
    return -1;
  }
  running_ = true;
  const std::string device = audioUnit_->deviceName();
  // Queried with the capture's own device id, so the actual frame count and opened name are
  // reported.
  ns::systemLog("direct capture: started, buffer of " + std::to_string(bufferSize(device)) + " frames");
  ns::debugLog("direct capture: device " + deviceName(device));
  return 0;
}

int HLMacAudioController::stop() {
  // When not running it returns at once, so the destructor's call after an explicit stop does
  // nothing.
  if (!audioUnit_ || !running_) return 0;
  audioUnit_->stop();  // nothing is delivered any more: no write can follow the close below
  running_ = false;
  closeRecording();
  return 0;
}

void HLMacAudioController::closeRecording() {
  // No file was asked for, so nothing was queued. Otherwise the call waits until every queued
  // append and the close have finished.
  if (!writeRecording_) return;
  dispatch::sync(*fileQueue_, [this] {
    if (file_) {
      if (!file_->close()) ns::systemLog("direct capture: the recording file could not be completed");
      file_.reset();
    }
  });
}

int micInputCallback(void* inRefCon, std::span<const std::uint8_t> pcm) {
  auto& self = *static_cast<HLMacAudioController*>(inRefCon);
  // A trailing partial frame is dropped. With two-byte frames (16-bit mono), 641 bytes give 320
  // frames, and 640 bytes are kept.
  const std::size_t frames = pcm.size() / audio::kBytesPerFrame;
  HLAudioBufferList list(1);
  list[0].mNumberChannels = 1;
  list[0].mDataByteSize = static_cast<std::uint32_t>(frames * audio::kBytesPerFrame);
  list[0].mData.assign(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(list[0].mDataByteSize));
  self.processAudio(list);

  if (!self.writeRecording_) return 0;
  // The flag is set before queueing, so the open is queued only once per run. Appends queued after
  // it on the same serial queue run after the open.
  if (!self.fileOpen_) {
    self.fileOpen_ = true;
    self.fileQueue_->async([&self] {
      const std::string path = HLMacAudioController::recordFilePath();
      std::string error;
      if (!path.empty()) self.file_ = audio::AiffWriter::create(path, audio::kSampleRate, audio::kChannels, &error);
      // If the open fails it is logged once; later appends are skipped because `file_` stays null.
      if (!self.file_) ns::systemLog("direct capture: no recording file: " + (path.empty() ? "no folder" : error));
    });
  }
  // Written without waiting, in capture order, by the file's own queue.
  self.fileQueue_->async([&self, bytes = std::move(list[0].mData)] {
    if (self.file_) self.file_->append(bytes);
  });
  return 0;
}

int micRenderCallback(void* inRefCon, HLAudioBufferList* ioData) {
  // A locked copy of `tempData`. Each buffer gets its leading bytes, and the rest of a longer
  // buffer keeps its old contents.
  const std::vector<std::uint8_t> played = static_cast<HLMacAudioController*>(inRefCon)->tempData();
  for (HLAudioBuffer& buffer : *ioData) {
    const std::size_t n = std::min<std::size_t>(played.size(), buffer.mData.size());
    std::copy_n(played.begin(), n, buffer.mData.begin());
  }
  return 0;
}

void HLMacAudioController::processAudio(const HLAudioBufferList& list) {
  if (list.empty()) return;
  const HLAudioBuffer& captured = list.front();
  HLAudioBuffer snapshot;
  std::shared_ptr<HLMacAudioControllerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // The buffer is reallocated and zero-filled only when the delivered size changes. Otherwise
    // the same storage is overwritten.
    if (captured.mDataByteSize != tempBuffer_.mDataByteSize) {
      tempBuffer_.mData.assign(captured.mDataByteSize, 0);
      tempBuffer_.mDataByteSize = captured.mDataByteSize;
    }
    tempBuffer_.mNumberChannels = captured.mNumberChannels;
    // While muted, every byte becomes 255, whatever was captured.
    if (mute_) {
      std::fill(tempBuffer_.mData.begin(), tempBuffer_.mData.end(), std::uint8_t{255});
    } else {
      std::copy_n(captured.mData.begin(), std::min<std::size_t>(captured.mData.size(), tempBuffer_.mData.size()),
                  tempBuffer_.mData.begin());
    }
    // An empty delivery updates the buffer but does not call the delegate.
    if (tempBuffer_.mDataByteSize == 0) return;
    snapshot = tempBuffer_;
    // The weak delegate is locked under the mutex; an expired one is skipped.
    delegate = delegate_.lock();
  }
  // Outside the lock: the delegate may read the buffer again.
  if (delegate) delegate->processBuffer(snapshot);
}

bool HLMacAudioController::microphoneInput(bool on) {
  setMute(!on);
  // Reports whether a capture exists, not whether it is running or unmuted.
  return static_cast<bool>(audioUnit_);
}

std::vector<std::uint8_t> HLMacAudioController::audioDataPCMLen(std::size_t) const {
  std::lock_guard lock(mutex_);
  return tempBuffer_.mData;
}

std::vector<std::uint8_t> HLMacAudioController::convertAudioBufferListToData(const HLAudioBufferList& list) {
  // An empty list gives empty bytes and clears `tempData`.
  std::vector<std::uint8_t> bytes = list.empty() ? std::vector<std::uint8_t>{} : list.front().mData;
  {
    std::lock_guard lock(mutex_);
    tempData_ = bytes;
  }
  // The size only: the samples are the user's voice.
  ns::systemLog("direct capture: " + std::to_string(bytes.size()) + " bytes");
  return bytes;
}

std::string HLMacAudioController::deviceName(const std::string& deviceId) const {
  // Only the capture's own device id matches; any other id gives "".
  return audioUnit_ && deviceId == audioUnit_->deviceName() ? audioUnit_->openedDeviceName() : std::string();
}
std::uint32_t HLMacAudioController::bufferSize(const std::string& deviceId) const {
  return audioUnit_ && deviceId == audioUnit_->deviceName() ? audioUnit_->bufferFrames() : 0;
}

std::shared_ptr<HLMacAudioControllerDelegate> HLMacAudioController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void HLMacAudioController::setDelegate(std::weak_ptr<HLMacAudioControllerDelegate> delegate) {
  store(delegate_, std::move(delegate));
}

bool HLMacAudioController::mute() const { return locked(mute_); }
void HLMacAudioController::setMute(bool mute) { store(mute_, mute); }
std::uint32_t HLMacAudioController::sampleRate() const { return locked(sampleRate_); }
void HLMacAudioController::setSampleRate(std::uint32_t sampleRate) { store(sampleRate_, sampleRate); }
double HLMacAudioController::bufferLen() const { return locked(bufferLen_); }
void HLMacAudioController::setBufferLen(double bufferLen) { store(bufferLen_, bufferLen); }
std::vector<std::uint8_t> HLMacAudioController::tempData() const { return locked(tempData_); }
void HLMacAudioController::setTempData(std::vector<std::uint8_t> tempData) { store(tempData_, std::move(tempData)); }

std::string HLMacAudioController::recordFilePath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::applicationSupport);
  // With no data folder the path is empty, which the input callback logs as "no folder".
  if (folders.empty()) return {};
  std::string name = ns::Bundle::mainBundle().bundleIdentifier();
  // Used when the bundle has no identifier.
  if (name.empty()) name = "Norvo";
  const std::string folder = ns::stringByAppendingPathComponent(folders.front(), name);
  // Created with any missing parents and owner-only permissions (0700). If it cannot be created,
  // an empty path is returned.
  if (!ns::FileManager::defaultManager().createDirectoryAtPath(folder, true, 0700)) return {};
  return ns::stringByAppendingPathComponent(folder, kRecordFileName);
}
