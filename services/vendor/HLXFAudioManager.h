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
  // A pump of its own over the given socket client and capture (tests).
  HLXFAudioManager(std::shared_ptr<HLXFSockline> sockline, std::shared_ptr<HLAVCaptureAudio> capture);
  ~HLXFAudioManager();

  void start(const ns::Ref<HLDictationWebSocketParam>& param);
  // Stops the capture and sends what was not sent yet, ending with a last frame.
  void stop();
  void senderHeader();
  void senderMiddle();
  void senderEnd();
  void dealReaultWithState(int status, const ns::Id& data);

  void setHl_HLXFAudioManagerCallback(Callback callback) { hl_HLXFAudioManagerCallback = std::move(callback); }

  bool isAllBack = false;
  bool recording = false;
  int frameSize = 0;
  int timeSend = 0;
  std::size_t currentIndex = 0;
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();

 private:
  std::shared_ptr<HLXFSockline> sockline_;
  std::shared_ptr<HLAVCaptureAudio> CaptureAudio;
  Callback hl_HLXFAudioManagerCallback;
  dispatch::DelayedWork headerWork_, middleWork_;
  std::shared_ptr<HLXFAudioManager*> alive_;
};
