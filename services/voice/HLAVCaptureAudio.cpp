#include "HLAVCaptureAudio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "ServiceSettings.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"

namespace {

// Writes `bytes` to `path` through a temporary file in the same folder, so a reader sees either
// the old file or the whole new one.
bool writeAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // No fsync: the rename alone makes the replacement atomic, and key up must not wait for the disk.
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<audio::CaptureHub> HLAVCaptureAudio::sharedHub() {
  static const std::shared_ptr<audio::CaptureHub> hub = std::make_shared<audio::CaptureHub>([] {
    auto source =
        audio::makeSource(speech::settings::audioBackend(), speech::settings::value(speech::settings::kAudioFile));
    if (source) ns::systemLog("audio capture: " + source->backendName());
    return source;
  });
  return hub;
}

HLAVCaptureAudio::HLAVCaptureAudio() : HLAVCaptureAudio(sharedHub()) {}

HLAVCaptureAudio::HLAVCaptureAudio(std::shared_ptr<audio::CaptureHub> hub) : audioDevice_(std::move(hub)) {
  initAVcaptureSession();
}

std::shared_ptr<HLAVCaptureAudio> HLAVCaptureAudio::initAVCapture() { return std::make_shared<HLAVCaptureAudio>(); }

HLAVCaptureAudio& HLAVCaptureAudio::CaptureAudioManager() {
  static HLAVCaptureAudio* shared = new HLAVCaptureAudio();  // lives as long as the process
  return *shared;
}

HLAVCaptureAudio::~HLAVCaptureAudio() { session_.stopRunning(); }

void HLAVCaptureAudio::initAVcaptureSession() {
  audioQueue_ = std::make_unique<dispatch::SerialQueue>(kAudioQueueLabel);
  audioOutput_ = [this](std::span<const std::uint8_t> pcm) {
    std::uint64_t connection;
    {
      std::lock_guard lock(mutex_);
      connection = audioConnection_;
    }
    audioQueue_->async([this, chunk = SampleBuffer(pcm.begin(), pcm.end()), connection] {
      captureOutput(&audioOutput_, chunk, connection);
    });
  };
}

void HLAVCaptureAudio::captureOutput(const audio::Sink* output, const SampleBuffer& sampleBuffer,
                                     std::uint64_t connection) {
  (void)connection;  // one output, one connection at a time: the output alone decides
  if (output != &audioOutput_) return;
  const std::vector<std::uint8_t> pcm = convertAudioSmapleBufferToPcmData(sampleBuffer);
  std::lock_guard lock(mutex_);
  bufferDataCache.insert(bufferDataCache.end(), pcm.begin(), pcm.end());
}

std::vector<std::uint8_t> HLAVCaptureAudio::convertAudioSmapleBufferToPcmData(
    std::span<const std::uint8_t> sampleBuffer) {
  return {sampleBuffer.begin(), sampleBuffer.end()};
}

audio::CaptureHub::Token HLAVCaptureAudio::audioInput() const {
  std::lock_guard lock(mutex_);
  return audioInput_;
}

std::uint64_t HLAVCaptureAudio::audioConnection() const {
  std::lock_guard lock(mutex_);
  return audioConnection_;
}

void HLAVCaptureAudio::Session::startRunning() {
  if (isRunning()) return;
  std::string error;
  // The session's capture began with its first reader (the file recorder, at key down): the
  // buffer starts with what was captured since then, so the speech service hears the first words.
  const audio::CaptureHub::Token token = capture_.audioDevice_->subscribeFromStart(capture_.audioOutput_, &error);
  if (token == 0) {
    ns::systemLog("Error getting video input device: " + error);
    // The cause in plain words: without a microphone the session hears nothing and recognises
    // nothing, which its failure window alone does not tell.
    ns::systemLog("audio capture: no input device could be opened (" + error + "); nothing is recorded");
  }
  std::lock_guard lock(capture_.mutex_);
  capture_.audioInput_ = token;
}

void HLAVCaptureAudio::Session::stopRunning() {
  audio::CaptureHub::Token token;
  {
    std::lock_guard lock(capture_.mutex_);
    token = std::exchange(capture_.audioInput_, 0);
  }
  if (token != 0) capture_.audioDevice_->unsubscribe(token);  // the output is handed no chunk after this
  dispatch::sync(*capture_.audioQueue_, [] {});               // and what it was handed is in the buffer
}

bool HLAVCaptureAudio::Session::isRunning() const { return capture_.audioInput() != 0; }

void HLAVCaptureAudio::start() {
  session_.stopRunning();  // an input still open from an earlier start ends with that start's buffer
  {
    std::lock_guard lock(mutex_);
    bufferDataCache = {};
    ++audioConnection_;
  }
  session_.startRunning();
}

void HLAVCaptureAudio::stop() {
  session_.stopRunning();
  const std::string path = dumpFilePath();
  if (!path.empty()) writeAtomically(path, bufferData());  // a failed dump is not reported
}

std::vector<std::uint8_t> HLAVCaptureAudio::bufferData() const {
  std::lock_guard lock(mutex_);
  return bufferDataCache;
}

std::size_t HLAVCaptureAudio::bufferLength() const {
  std::lock_guard lock(mutex_);
  return bufferDataCache.size();
}

std::vector<std::uint8_t> HLAVCaptureAudio::bufferRange(std::size_t from, std::size_t to) const {
  std::lock_guard lock(mutex_);
  to = std::min(to, bufferDataCache.size());
  from = std::min(from, to);
  return {bufferDataCache.begin() + static_cast<std::ptrdiff_t>(from),
          bufferDataCache.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::string HLAVCaptureAudio::dumpFilePath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  if (folders.empty()) return {};
  std::error_code ignored;
  std::filesystem::create_directories(folders.back(), ignored);
  return folders.back() + "/testAudio.pcm";
}
