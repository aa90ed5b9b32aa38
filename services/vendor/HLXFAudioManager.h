// HLXFAudioManager, the microphone pump that feeds HLXFSockline: see HLWebSocketManager.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "HLDictationRecords.h"
#include "dispatch/delayed.h"

class HLAVCaptureAudio;
class HLXFSockline;

class HLXFAudioManager {
 public:
  using Callback = std::function<void(int status, const ns::Id& object)>;

  static HLXFAudioManager& pl_HLXFAudioManager();
  // A pump of its own over the given socket client and capture (tests); runs initPLAudioManager.
  HLXFAudioManager(std::shared_ptr<HLXFSockline> sockline, std::shared_ptr<HLAVCaptureAudio> capture);
  ~HLXFAudioManager();
  // Hands every reply and event of the socket client to dealReaultWithState.
  void initPLAudioManager();

  void start(const ns::Ref<HLDictationWebSocketParam>& param);
  // Stops the capture and sends what was not sent yet, ending with a last frame.
  void stop();
  void senderHeader();
  void senderMiddle();
  void senderEnd();
  void dealReaultWithState(int status, const ns::Id& data);

  // Called with (status, object) for every reply, or once with all of them (isAllBack).
  const Callback& hl_HLXFAudioManagerCallback() const { return hl_HLXFAudioManagerCallback_; }
  void setHl_HLXFAudioManagerCallback(Callback callback) { hl_HLXFAudioManagerCallback_ = std::move(callback); }
  // The pump's own capture, read by the frame steps (set it while the pump is stopped).
  const std::shared_ptr<HLAVCaptureAudio>& CaptureAudio() const { return CaptureAudio_; }
  void setCaptureAudio(std::shared_ptr<HLAVCaptureAudio> capture) { CaptureAudio_ = std::move(capture); }

  // Whether the callback gets every reply as it comes (NO) or all of them once the last arrived.
  bool isAllBack() const { return isAllBack_; }
  void setIsAllBack(bool isAllBack) { isAllBack_ = isAllBack; }
  bool recording = false;
  int frameSize = 0;
  int timeSend = 0;
  std::size_t currentIndex = 0;
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();

 private:
  std::shared_ptr<HLXFSockline> sockline_;
  std::shared_ptr<HLAVCaptureAudio> CaptureAudio_;
  Callback hl_HLXFAudioManagerCallback_;
  bool isAllBack_ = false;
  dispatch::DelayedWork headerWork_, middleWork_;
  std::shared_ptr<HLXFAudioManager*> alive_;
};
