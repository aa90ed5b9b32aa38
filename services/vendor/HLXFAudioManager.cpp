/*
 * Streams microphone audio to dictation. start connects HLXFSockline and starts capture; a first
 * frame of up to frameSize bytes goes out after 0.8 s, and middle frames follow from 1 s, each
 * timeSend seconds after the one before. stop sends what is left and the closing frame.
 * currentIndex is the shared cursor into the capture buffer: every byte before it has been sent.
 * Replies come back through the sockline's callback into dealReaultWithState, which keeps them and
 * passes them on.
 */
#include "HLXFAudioManager.h"

#include <algorithm>

#include "HLAVCaptureAudio.h"
#include "HLXFSockline.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"

// ---- HLXFAudioManager --------------------------------------------------------------------------

HLXFAudioManager& HLXFAudioManager::pl_HLXFAudioManager() {
  static HLXFAudioManager shared(HLXFSockline::xf_SocklineManager(), std::make_shared<HLAVCaptureAudio>());
  return shared;
}

// alive_ is the handle that the delayed tasks and the sockline callback hold weakly, so they do
// nothing once it is reset.
HLXFAudioManager::HLXFAudioManager(std::shared_ptr<HLXFSockline> sockline, std::shared_ptr<HLAVCaptureAudio> capture)
    : sockline_(std::move(sockline)),
      CaptureAudio_(std::move(capture)),
      alive_(std::make_shared<HLXFAudioManager*>(this)) {
  initPLAudioManager();
}

void HLXFAudioManager::initPLAudioManager() {
  std::weak_ptr<HLXFAudioManager*> weak = alive_;
  // Replaces whatever callback the sockline had, so replies reach this manager.
  sockline_->setXf_SocklineCallback([weak](int code, const ns::Id& object) {
    if (auto self = weak.lock()) (*self)->dealReaultWithState(code, object);
  });
}

HLXFAudioManager::~HLXFAudioManager() {
  headerWork_.cancel();
  middleWork_.cancel();
  // Makes every pending weak lock fail, so a late reply or task cannot touch a destroyed manager.
  alive_.reset();
}

void HLXFAudioManager::start(const ns::Ref<HLDictationWebSocketParam>& param) {
  ns::systemLog("---xf start-----");
  // Zero means no first frame has gone out, which both senderMiddle and stop check.
  currentIndex = 0;
  recording = true;
  resultArray->removeAllObjects();
  sockline_->connectWithDictationParam(param);
  CaptureAudio_->start();
  std::weak_ptr<HLXFAudioManager*> weak = alive_;
  headerWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(800), [weak] {
    if (auto self = weak.lock()) {
      ns::systemLog("---senderHeader-----");
      (*self)->senderHeader();
    }
  });
  middleWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(1000), [weak] {
    if (auto self = weak.lock()) {
      ns::systemLog("---senderMiddle-----");
      (*self)->senderMiddle();
    }
  });
}

void HLXFAudioManager::senderHeader() {
  // A frameSize of zero would send empty frames, so 8000 stands in for it.
  if (frameSize == 0) frameSize = 8000;
  const auto buffer = CaptureAudio_->bufferData();
  // currentIndex stays 0 here, so senderMiddle sends nothing and schedules nothing; stop later
  // sends the whole recording.
  if (buffer.empty()) {
    ns::systemLog("录音数据为0");
    return;
  }
  const std::size_t n = std::min<std::size_t>(frameSize, buffer.size());
  currentIndex = n;
  sockline_->sendHeader(std::span<const std::uint8_t>(buffer.data(), n));
}

void HLXFAudioManager::senderMiddle() {
  if (frameSize == 0) frameSize = 8000;
  // Nothing goes before the first frame.
  if (currentIndex == 0) return;
  const std::size_t length = CaptureAudio_->bufferLength();
  // Only when more than a full frame lies past the cursor. For example, with the cursor at 8000
  // and 20000 bytes, bytes 8000 to 16000 go out; the next call finds 20000 not above 24000 and
  // goes to senderEnd.
  if (length > currentIndex + frameSize) {
    auto chunk = CaptureAudio_->bufferRange(currentIndex, currentIndex + frameSize);
    ns::systemLog("----middle len---" + std::to_string(currentIndex));
    sockline_->sendMiddle(chunk);
    currentIndex += frameSize;
    std::weak_ptr<HLXFAudioManager*> weak = alive_;
    middleWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::seconds(timeSend), [weak] {
      if (auto self = weak.lock()) (*self)->senderMiddle();
    });
  } else if (recording) {
    senderEnd();
  }
}

void HLXFAudioManager::senderEnd() {
  const std::size_t length = CaptureAudio_->bufferLength();
  if (currentIndex >= length) return;
  auto rest = CaptureAudio_->bufferRange(currentIndex, length);
  ns::systemLog("----end len---" + std::to_string(rest.size()));
  // Sent as a middle frame, not an end frame; stop sends the end frame.
  sockline_->sendMiddle(rest);
  // What was sent stays sent: the closing frame at stop carries only what came after it.
  currentIndex = length;
}

void HLXFAudioManager::stop() {
  ns::systemLog("---stop-----");
  CaptureAudio_->stop();
  recording = false;
  headerWork_.cancel();
  middleWork_.cancel();
  if (frameSize == 0) frameSize = 8000;
  const auto buffer = CaptureAudio_->bufferData();
  if (currentIndex == 0) {
    // No first frame went out yet: the whole recording is one first frame, then the end.
    if (buffer.empty()) return;
    senderHeader();
  }
  // The rest in frames of at most frameSize bytes, the last of them ending the session.
  while (buffer.size() > currentIndex + static_cast<std::size_t>(frameSize)) {
    sockline_->sendMiddle(std::span<const std::uint8_t>(buffer.data() + currentIndex, frameSize));
    currentIndex += frameSize;
  }
  // The min keeps the cursor from going past the buffer, so the end frame may be empty.
  const std::size_t from = std::min(currentIndex, buffer.size());
  sockline_->sendEnd(std::span<const std::uint8_t>(buffer.data() + from, buffer.size() - from));
  currentIndex = 0;
}

void HLXFAudioManager::dealReaultWithState(int status, const ns::Id& data) {
  // Every non-null reply is kept, including in forwarding mode, until start clears the array.
  if (data) resultArray->addObject(data);
  auto callback = hl_HLXFAudioManagerCallback_;
  if (!callback) return;
  // In collecting mode, the callback fires only for a reply whose data.status is 2, with every
  // reply kept so far.
  if (isAllBack_) {
    auto reply = ns::cast<HLDictationUploadResult>(data);
    if (reply && reply->data && reply->data->status == 2) callback(status, resultArray);
  } else {
    callback(status, data);
  }
}
