// HLPLAudioManager: the audio pump of a voice session. While a mouse button is held the
// microphone is recorded into the capture buffer; from 0.4 s after the start, and once the
// speech connection is open, the pump cuts the buffer into frames of 3,840 bytes (120 ms) and
// hands the session client one every 100 ms: a first frame, middle frames while audio is
// ahead, and after the stop one end frame with the rest. Everything runs on the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "HLAVCaptureAudio.h"
#include "HLPLWebSocketManager.h"
#include "dispatch/clock.h"

class HLPLAudioManager {
 public:
  using SessionCallback = HLPLWebSocketManager::SessionCallback;
  using ResultCallback = std::function<void(int status, const ns::Id& object)>;

  static constexpr std::chrono::milliseconds kFirstFrameDelay{400};
  static constexpr std::chrono::milliseconds kOpenPollInterval{200};
  // How long the first-frame step waits for the connection before the session fails.
  static constexpr std::chrono::seconds kOpenWaitLimit{10};

  // The process-wide pump over the shared session client and the microphone.
  static HLPLAudioManager& pl_PLAudioManager();
  // init: runs initPLAudioManager, so the pump captures the shared microphone.
  explicit HLPLAudioManager(std::shared_ptr<HLPLWebSocketManager> webSocket);
  HLPLAudioManager(std::shared_ptr<HLPLWebSocketManager> webSocket, std::shared_ptr<HLAVCaptureAudio> capture);
  ~HLPLAudioManager();
  HLPLAudioManager(const HLPLAudioManager&) = delete;
  HLPLAudioManager& operator=(const HLPLAudioManager&) = delete;

  // Starts a session: connects, starts capturing, and begins pumping 0.4 s later. A cycle of an
  // earlier session still waiting or sending ends here.
  void start(const ns::Ref<HLPLWebSocketAuthenticationParam>& param, SessionCallback callBack);
  // Stops capturing; the pump then sends what is left.
  void stop();

  // The result handler kept for callers that collect results themselves.
  void dealReaultWithState(int state, const ns::Ref<HLPLWebSocketSendDataResult>& data);

  // Whether the result handler without a caller waits for the completed result (YES) or hands
  // over each partial result as it comes (NO); the core sets NO before each session.
  bool isAllBack() const { return isAllBack_; }
  void setIsAllBack(bool isAllBack) { isAllBack_ = isAllBack; }
  bool recording = false;
  int frameSize = 0;
  int timeSend = 0;  // milliseconds
  std::size_t currentIndex = 0;
  ResultCallback hl_PLAudioManagerCallback;
  SessionCallback pl_callBlock;
  const std::shared_ptr<HLAVCaptureAudio>& CaptureAudio() const { return capture_; }
  const std::shared_ptr<HLPLWebSocketManager>& webSocketManager() const { return webSocket_; }
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();

 private:
  // Makes CaptureAudio with HLAVCaptureAudio::initAVCapture.
  void initPLAudioManager();
  void senderHeader(std::uint64_t cycle);
  void senderMiddle(std::uint64_t cycle);
  void senderEnd(std::uint64_t cycle);
  void after(std::chrono::milliseconds delay, void (HLPLAudioManager::*step)(std::uint64_t), std::uint64_t cycle);

  std::shared_ptr<HLPLWebSocketManager> webSocket_;
  std::shared_ptr<HLAVCaptureAudio> capture_;
  bool isAllBack_ = false;
  // Each session's cycle carries its number; a step of an older cycle does nothing.
  std::uint64_t cycle_ = 0;
  dispatch::TimePoint waitingSince_{};
  bool waiting_ = false;
  std::shared_ptr<HLPLAudioManager*> alive_;
};
