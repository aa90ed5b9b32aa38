// The vendor's streaming dictation (a WebSocket on /v2/iat whose URL carries a signed date):
//
// - HLWebSocketManager sends a whole recorded buffer as timed chunks (a first frame with the
//   session's parameters, middle frames, a last frame, 0.04 s apart) or single frames on request,
//   and delivers the recognition replies;
// - HLXFSockline is a simpler twin that sends frames on request and reports every reply through
//   one callback;
// - HLXFAudioManager captures the microphone and feeds HLXFSockline.
//
// Everything runs on the main queue. Result callbacks take (status, object): HLWebSocketManager
// reports results as status 1 and failures as status 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "HLDictationRecords.h"
#include "HLPLConnectionStatus.h"
#include "dispatch/delayed.h"
#include "sockline/SLWebSocket.hpp"

namespace vendor {

inline constexpr const char* kDictationErrorDomain = "HLXFDictationErrorDomain";
enum : long long {
  kDictationErrorEmptyBuffer = 1,      // nothing to send
  kDictationErrorNotConnected = 2,     // no connection to send on
  kDictationErrorClosedMidStream = 3,  // the connection closed before the last frame, for good
  kDictationErrorReconnectLimit = 4,   // the connection kept closing
};

// Fills the record's host, date and authorization for a connection made now, and gives the URL.
std::string signDictationConnection(const ns::Ref<HLDictationWebSocketParam>& param);
// The query text: every key whose value is text, percent-encoded (only letters, digits and
// "-_.~" stay), joined as key=value with "&" in the dictionary's order.
std::string createParams(const ns::Ref<ns::Dictionary>& parameters);
// A frame's JSON text. `business` 0: none; 1: the whole-buffer sender's; 2: the single first
// frame's; 3: the pump's.
std::string dictationFrame(int status, std::span<const std::uint8_t> audio, int business);
// A frame's JSON text for a log line: the audio as its length.
std::string loggableFrame(const std::string& frame);

}  // namespace vendor

class HLWebSocketManager : public sockline::SLWebSocketDelegate,
                           public std::enable_shared_from_this<HLWebSocketManager> {
 public:
  using Callback = std::function<void(int status, const ns::Id& object)>;
  // Sees every frame that goes out (status, audio bytes, the text).
  using FrameObserver = std::function<void(int status, std::size_t audioBytes, const std::string& text)>;

  // Connection status (kStatusOpen, ...; see HLPLConnectionStatus.h).
  using enum speech::ConnectionStatus;

  static constexpr int kFrameSize = 8000;
  static constexpr std::chrono::milliseconds kFrameInterval{40};
  static constexpr int kMaxReconnects = 3;

  static std::shared_ptr<HLWebSocketManager> webSocketManager();
  static std::shared_ptr<HLWebSocketManager> create();
  ~HLWebSocketManager() override;

  // A new signed connection for a recording; the record is kept for reconnects.
  void connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param);
  void connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param, Callback connectCallBack);
  // Sends the whole buffer in chunks. An empty buffer, or no connection, is refused with
  // (0, error). A connection still opening is waited for. When the connection closes before the
  // last chunk, the new connection (at most kMaxReconnects) gets the whole buffer again from its
  // first chunk, and only its replies count: unless results are collected (setAllBackWithAllBack),
  // its first result follows (1, "restarted") (speech::kSessionRestarted), which tells that what
  // the earlier connection recognised is replaced by what this one recognises.
  void sendMessage(std::vector<std::uint8_t> data, Callback callBack);
  void sendFirstAudioData(std::span<const std::uint8_t> data, Callback callBack);
  void sendMiddleAudioData(std::span<const std::uint8_t> data);
  void sendEndAudioData(std::span<const std::uint8_t> data);
  void setAllBackWithAllBack(bool isBack) { this->isBack = isBack; }
  void closeWebSocket();

  static std::string getTime();
  // "yyyy-MM-dd HH:mm:ss" in the local zone as "yyyy-MM-dd'T'HH:mm:ssZ" in GMT; "" when the text
  // is not such a date.
  static std::string getUTCFormateLocalDate(const std::string& text);
  static std::string createParams(const ns::Ref<ns::Dictionary>& parameters) {
    return vendor::createParams(parameters);
  }

  speech::ConnectionStatus hl_socketStatus() const { return hl_socketStatus_; }
  bool isOpen() const { return speech::isOpen(hl_socketStatus_); }
  bool isSending() const { return sending_; }
  void setFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }

  // SLWebSocketDelegate.
  void webSocketDidOpen(sockline::SLWebSocket& webSocket) override;
  void webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) override;
  void webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) override;
  void webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                 const std::optional<std::string>& reason, bool wasClean) override;
  void webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) override;

 private:
  HLWebSocketManager() = default;
  void openSignedConnection(const ns::Ref<HLDictationWebSocketParam>& param);
  void detachSocket();
  void startChunks();
  void nextChunk();
  void stopChunks(long long code, const std::string& why);
  void sendFrame(int status, std::span<const std::uint8_t> audio, int business);
  void deliver(int status, const ns::Id& object);
  bool isCurrent(const sockline::SLWebSocket& webSocket) const { return socket_.get() == &webSocket; }

  std::shared_ptr<sockline::SLWebSocket> socket_;
  int frameSize = 0, count = 0, total = 0;
  std::vector<std::uint8_t> sendData;
  bool isBack = false;
  bool isError = false;
  bool iswebclose = false;
  speech::ConnectionStatus hl_socketStatus_ = kStatusNotOpen;
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();
  Callback callBlock;
  Callback connectCallBack;
  ns::Ref<HLDictationWebSocketParam> dictationCurrentParam;
  // The chunk steps: waiting for the connection, under way.
  bool waitingForOpen_ = false;
  bool sending_ = false;
  dispatch::DelayedWork chunkWork_;
  int reconnects_ = 0;
  // The connection was made again in mid-send and has delivered no result yet.
  bool restarted_ = false;
  FrameObserver frameObserver_;
};

// The twin client and the microphone pump: who includes this header sees them too.
#include "HLXFSockline.h"
#include "HLXFAudioManager.h"
