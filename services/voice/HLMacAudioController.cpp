#include "HLMacAudioController.h"

#include <algorithm>
#include <cstdio>

#include "audio/format.h"
#include "dispatch/executor.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

HLMacAudioController::HLMacAudioController() : HLMacAudioController(audio::makeDirectCapture()) {}

HLMacAudioController::HLMacAudioController(std::unique_ptr<audio::DirectCapture> capture)
    : audioUnit_(std::move(capture)), fileQueue_(std::make_unique<dispatch::SerialQueue>("Record.aiff writer")) {
  if (!audioUnit_) {
    std::printf("Status not 0! %d\n", -1);
    return;
  }
  ns::systemLog("direct capture: " + audioUnit_->backendName() + ", device " + deviceName());
}

HLMacAudioController::~HLMacAudioController() { stop(); }

int HLMacAudioController::start() {
  if (!audioUnit_ || running_) return -1;
  writeRecording_ = ns::UserDefaults::standardUserDefaults().boolForKey(kWriteRecordingKey);
  fileOpen_ = false;
  std::string error;
  if (!audioUnit_->start([this](std::span<const std::uint8_t> pcm) { micInputCallback(pcm); }, &error)) {
    ns::systemLog("direct capture: " + error);
    return -1;
  }
  running_ = true;
  ns::systemLog("direct capture: buffer of " + std::to_string(bufferSize()) + " frames");
  return 0;
}

int HLMacAudioController::stop() {
  if (!audioUnit_ || !running_) return 0;
  audioUnit_->stop();  // nothing is delivered any more: no write can follow the close below
  running_ = false;
  closeRecording();
  return 0;
}

void HLMacAudioController::closeRecording() {
  if (!writeRecording_) return;
  dispatch::sync(*fileQueue_, [this] {
    if (file_) {
      if (!file_->close()) ns::systemLog("direct capture: the recording file could not be completed");
      file_.reset();
    }
  });
}

void HLMacAudioController::micInputCallback(std::span<const std::uint8_t> pcm) {
  const std::size_t frames = pcm.size() / audio::kBytesPerFrame;
  HLAudioBufferList list(1);
  list[0].mNumberChannels = 1;
  list[0].mDataByteSize = static_cast<std::uint32_t>(frames * audio::kBytesPerFrame);
  list[0].mData.assign(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(list[0].mDataByteSize));
  processAudio(list);

  if (!writeRecording_) return;
  if (!fileOpen_) {
    fileOpen_ = true;
    fileQueue_->async([this] {
      const std::string path = recordFilePath();
      std::string error;
      if (!path.empty()) file_ = audio::AiffWriter::create(path, audio::kSampleRate, audio::kChannels, &error);
      if (!file_) ns::systemLog("direct capture: no recording file: " + (path.empty() ? "no folder" : error));
    });
  }
  // Written without waiting, in capture order, by the file's own queue.
  fileQueue_->async([this, bytes = std::move(list[0].mData)] {
    if (file_) file_->append(bytes);
  });
}

void HLMacAudioController::processAudio(const HLAudioBufferList& list) {
  if (list.empty()) return;
  const HLAudioBuffer& captured = list.front();
  HLAudioBuffer snapshot;
  std::shared_ptr<HLMacAudioControllerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (captured.mDataByteSize != tempBuffer_.mDataByteSize) {
      tempBuffer_.mData.assign(captured.mDataByteSize, 0);
      tempBuffer_.mDataByteSize = captured.mDataByteSize;
    }
    tempBuffer_.mNumberChannels = captured.mNumberChannels;
    if (mute_) {
      std::fill(tempBuffer_.mData.begin(), tempBuffer_.mData.end(), std::uint8_t{255});
    } else {
      std::copy_n(captured.mData.begin(), std::min<std::size_t>(captured.mData.size(), tempBuffer_.mData.size()),
                  tempBuffer_.mData.begin());
    }
    if (tempBuffer_.mDataByteSize == 0) return;
    snapshot = tempBuffer_;
    delegate = delegate_.lock();
  }
  // Outside the lock: the delegate may read the buffer again.
  if (delegate) delegate->processBuffer(snapshot);
}

bool HLMacAudioController::microphoneInput(bool on) {
  setMute(!on);
  return static_cast<bool>(audioUnit_);
}

std::vector<std::uint8_t> HLMacAudioController::audioDataPCMLen(std::size_t) const {
  std::lock_guard lock(mutex_);
  return tempBuffer_.mData;
}

std::vector<std::uint8_t> HLMacAudioController::convertAudioBufferListToData(const HLAudioBufferList& list) {
  std::vector<std::uint8_t> bytes = list.empty() ? std::vector<std::uint8_t>{} : list.front().mData;
  {
    std::lock_guard lock(mutex_);
    tempData_ = bytes;
  }
  // The size only: the samples are the user's voice.
  ns::systemLog("direct capture: " + std::to_string(bytes.size()) + " bytes");
  return bytes;
}

std::string HLMacAudioController::deviceName() const { return audioUnit_ ? audioUnit_->deviceName() : std::string(); }
std::uint32_t HLMacAudioController::bufferSize() const { return audioUnit_ ? audioUnit_->bufferFrames() : 0; }

void HLMacAudioController::setDelegate(std::weak_ptr<HLMacAudioControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool HLMacAudioController::mute() const {
  std::lock_guard lock(mutex_);
  return mute_;
}

void HLMacAudioController::setMute(bool mute) {
  std::lock_guard lock(mutex_);
  mute_ = mute;
}

std::vector<std::uint8_t> HLMacAudioController::tempData() const {
  std::lock_guard lock(mutex_);
  return tempData_;
}

std::string HLMacAudioController::recordFilePath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::applicationSupport);
  if (folders.empty()) return {};
  std::string name = ns::Bundle::mainBundle().bundleIdentifier();
  if (name.empty()) name = "Norvo";
  const std::string folder = ns::stringByAppendingPathComponent(folders.front(), name);
  if (!ns::FileManager::defaultManager().createDirectoryAtPath(folder, true, 0700)) return {};
  return ns::stringByAppendingPathComponent(folder, kRecordFileName);
}
