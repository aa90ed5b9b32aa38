/*
 * Pumps captured microphone audio to the session client in timed frames. `start` bumps a cycle
 * number and schedules `senderHeader`, which waits for the connection to open and sends a first
 * frame. It then chains `senderMiddle` every `timeSend` ms until the stop, and finishes with
 * `senderEnd` or with an end notice that carries no end frame. Every step is scheduled through
 * `after` on the main queue and returns at once when its cycle is no longer current.
 * `dealReaultWithState` is a separate handler that forwards results to `hl_PLAudioManagerCallback`
 * and collects them in `resultArray`.
 */
#include "HLPLAudioManager.h"

#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"

HLPLAudioManager& HLPLAudioManager::pl_PLAudioManager() {
  // The shared pump is made on the first call and never deleted, so its destructor never runs.
  static HLPLAudioManager* shared = new HLPLAudioManager(HLPLWebSocketManager::pl_webSocketManager());
  return *shared;
}

HLPLAudioManager::HLPLAudioManager(std::shared_ptr<HLPLWebSocketManager> webSocket)
    : webSocket_(std::move(webSocket)), alive_(std::make_shared<HLPLAudioManager*>(this)) {
  // Only this constructor makes its own capture; the two-argument one uses the capture it is
  // given.
  initPLAudioManager();
}

void HLPLAudioManager::initPLAudioManager() { capture_ = HLAVCaptureAudio::initAVCapture(); }

HLPLAudioManager::HLPLAudioManager(std::shared_ptr<HLPLWebSocketManager> webSocket,
                                   std::shared_ptr<HLAVCaptureAudio> capture)
    : webSocket_(std::move(webSocket)),
      capture_(std::move(capture)),
      alive_(std::make_shared<HLPLAudioManager*>(this)) {}

HLPLAudioManager::~HLPLAudioManager() {
  // Reset first, so any step that fires after this point finds the weak pointer expired and does
  // nothing.
  alive_.reset();
  if (recording) capture_->stop();
}

void HLPLAudioManager::start(const ns::Ref<HLPLWebSocketAuthenticationParam>& param, SessionCallback callBack) {
  // Bumping `cycle_` makes every step still scheduled by an earlier session return at once; for
  // example, after a start at cycle 3, a pending `senderMiddle(2)` does nothing.
  const std::uint64_t cycle = ++cycle_;
  pl_callBlock = std::move(callBack);
  currentIndex = 0;
  recording = true;
  waiting_ = false;
  webSocket_->connectWithDictationParam(param);
  webSocket_->setCallbackWithAllBack(pl_callBlock);
  capture_->start();
  after(kFirstFrameDelay, &HLPLAudioManager::senderHeader, cycle);
}

void HLPLAudioManager::stop() {
  capture_->stop();
  recording = false;
}

void HLPLAudioManager::after(std::chrono::milliseconds delay, void (HLPLAudioManager::*step)(std::uint64_t),
                             std::uint64_t cycle) {
  std::weak_ptr<HLPLAudioManager*> weak = alive_;
  dispatch::asyncAfter(dispatch::mainQueue(), delay, [weak, step, cycle] {
    // The step runs only while `alive_` exists, through the member pointer on the manager it
    // points to.
    if (auto self = weak.lock()) ((*self)->*step)(cycle);
  });
}

void HLPLAudioManager::senderHeader(std::uint64_t cycle) {
  if (cycle != cycle_) return;
  // Both values are defaulted only while `frameSize` is zero: 3,840 bytes every 100 ms.
  if (frameSize == 0) {
    frameSize = 3840;
    timeSend = 100;
  }
  // The first frame always starts at offset 0 of the capture buffer.
  currentIndex = 0;
  if (!webSocket_->isOpen()) {
    // The session client has given up (and said so): nothing more to do for this cycle.
    if (!webSocket_->isSessionActive()) return;
    const auto now = dispatch::now();
    // The wait is timed from the first poll that finds the connection closed, and only `start`
    // clears `waiting_`. With 200 ms polls and a 10 s limit, about 50 polls run before the session
    // is abandoned.
    if (!waiting_) {
      waiting_ = true;
      waitingSince_ = now;
    }
    if (now - waitingSince_ >= kOpenWaitLimit) {
      webSocket_->abandonSessionWithError(
          ns::Error::withDescription(speech::kSpeechSessionErrorDomain, speech::kSpeechErrorNotOpened,
                                     "the speech service did not open the connection in time"));
      return;
    }
    after(kOpenPollInterval, &HLPLAudioManager::senderHeader, cycle);
    return;
  }
  const std::size_t length = capture_->bufferLength();
  const auto frame = static_cast<std::size_t>(frameSize);
  // While recording, less than a frame means wait. After the stop, whatever is there, possibly
  // nothing, goes out as the only frame.
  if (length < frame) {
    if (recording) {
      // Less than a frame so far: wait for a whole one while the button is held.
      after(std::chrono::milliseconds(timeSend), &HLPLAudioManager::senderHeader, cycle);
      return;
    }
    // A short recording goes out whole as the first frame.
    if (length > 0) {
      auto bytes = capture_->bufferRange(0, length);
      webSocket_->sendFirstAudioData(bytes);
      currentIndex = bytes.size();
    }
    webSocket_->audioDidEndWithoutEndFrame();
    return;
  }
  // Exactly one frame is cut from offset 0; `currentIndex` then marks where the middle frames
  // continue, for example 3,840.
  auto bytes = capture_->bufferRange(0, frame);
  webSocket_->sendFirstAudioData(bytes);
  currentIndex += bytes.size();
  after(std::chrono::milliseconds(timeSend), &HLPLAudioManager::senderMiddle, cycle);
}

void HLPLAudioManager::senderMiddle(std::uint64_t cycle) {
  if (cycle != cycle_) return;
  const std::size_t length = capture_->bufferLength();
  const auto frame = static_cast<std::size_t>(frameSize);
  // A middle frame is cut only when strictly more than a frame is ahead. For example, with 10,000
  // bytes held and `currentIndex` at 3,840, bytes 3,840 to 7,680 go out. On the next call 10,000
  // is not above 11,520, so after the stop the end frame carries the last 2,320 bytes.
  if (length > currentIndex + frame) {
    auto bytes = capture_->bufferRange(currentIndex, currentIndex + frame);
    webSocket_->sendMiddleAudioData(bytes);
    currentIndex += bytes.size();
    after(std::chrono::milliseconds(timeSend), &HLPLAudioManager::senderMiddle, cycle);
  } else if (recording) {
    // Still recording but short of a frame: poll again without sending.
    after(std::chrono::milliseconds(timeSend), &HLPLAudioManager::senderMiddle, cycle);
  } else if (length > currentIndex) {
    // Called directly rather than scheduled, so the end frame follows in this same step.
    senderEnd(cycle);
  } else {
    // Stopped with nothing unsent, so the session is told the audio ended without an end frame.
    webSocket_->audioDidEndWithoutEndFrame();
  }
}

void HLPLAudioManager::senderEnd(std::uint64_t cycle) {
  if (cycle != cycle_) return;
  // The end frame is everything from `currentIndex` to the buffer's current end.
  auto bytes = capture_->bufferRange(currentIndex, capture_->bufferLength());
  webSocket_->sendEndAudioData(bytes);
  currentIndex += bytes.size();
}

void HLPLAudioManager::dealReaultWithState(int state, const ns::Ref<HLPLWebSocketSendDataResult>& data) {
  // A nonzero state only posts the notification and never reaches the callback.
  if (state != 0) {
    ns::NotificationCenter::defaultCenter().postNotificationName("HLPLAudioManagerNSNotificationCenter");
  } else if (hl_PLAudioManagerCallback && data) {
    auto content = data->contentResult();
    if (content->isCompleted()) {
      resultArray->addObject(data);
      hl_PLAudioManagerCallback(0, resultArray);
    } else if (!isAllBack_) {
      hl_PLAudioManagerCallback(0, data);
    }
  }
  if (data) resultArray->addObject(data);
}
