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
  kDictationErrorClosedMidStream = 3,  // the connection closed before the final result, for good
  kDictationErrorReconnectLimit = 4,   // the connection kept closing
  kDictationErrorNotOpened = 5,        // no connection opened in time to carry the recording
  kDictationErrorNoFinal = 6,          // no final result came after the recording had gone out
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

// The streaming client in the shape of the maker's (HLPLWebSocketManager): a session, from
// connectWithDictationParam to its end, holds the recording (speech::HeldAudio) and its delayed
// work; a connection, beside it, holds the socket, its status and its flags, and ends with it.
//
//   connect ──► connecting ──opened──► streaming ──the last frame has gone out──► draining
//                 ▲    │                   │                                          │
//                 └────┴───── closed before the final result (0.5, 1, 2 s later) ─────┘
//
//   a running session ──► ended, by the first of: the final result (data.status 2), a failed
//   connection, a fourth close, a close after the service refused the recording (an error code
//   or a reply that cannot be read), the end guard, closeWebSocket or a new connect.
//
// A connection made again gets the whole recording from its first chunk (with the session's
// parameters) and only its replies count: unless results are collected (setAllBackWithAllBack),
// its first result follows (1, "restarted") (speech::kSessionRestarted), which tells that what the
// earlier connection recognised is replaced by what this one recognises. Once the recording has
// gone out, or while no connection is open after it was handed over, speech::kEndGuard bounds
// the wait for the final result (each reply starts it again). A session that ends by a failure
// tells the caller of sendMessage with (0, error); nothing its connection sends afterwards
// reaches the callback.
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
  static constexpr int kMaxReconnects = speech::kMaxReconnects;
  static constexpr std::chrono::milliseconds kFirstReconnectDelay = speech::kFirstReconnectDelay;
  static constexpr std::chrono::seconds kEndGuard = speech::kEndGuard;

  static std::shared_ptr<HLWebSocketManager> webSocketManager();
  static std::shared_ptr<HLWebSocketManager> create();
  ~HLWebSocketManager() override;

  // A new session and a new signed connection for a recording; the record is kept for
  // reconnects. An earlier session ends here, unreported.
  void connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param);
  void connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param, Callback connectCallBack);
  // Sends the whole buffer in chunks, 0.04 s apart, on the session's connection (waiting for it
  // while it opens). An empty buffer, or no session, is refused with (0, error).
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

  // The current connection's status; while there is none, how the last one ended.
  speech::ConnectionStatus hl_socketStatus() const;
  bool isOpen() const { return speech::isOpen(hl_socketStatus()); }
  // A recording has been handed over and not all of it has gone out on the current connection.
  bool isSending() const;
  // True from connect until the session has ended.
  bool isSessionActive() const { return session_ != nullptr; }
  void setFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }

  // SLWebSocketDelegate.
  void webSocketDidOpen(sockline::SLWebSocket& webSocket) override;
  void webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) override;
  void webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) override;
  void webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                 const std::optional<std::string>& reason, bool wasClean) override;
  void webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) override;

 private:
  struct Session;
  struct Connection;
  HLWebSocketManager() = default;
  void beginSession();
  // A new connection object with a signed socket, opening; false when no socket could be made.
  [[nodiscard]] bool openSignedConnection(const ns::Ref<HLDictationWebSocketParam>& param);
  void endConnection(speech::ConnectionStatus status);
  // Sends the next held chunk on the open connection and schedules the one after it.
  void sendHeldFrames();
  void startEndGuard();
  void endGuardExpired();
  // Ends the session, once; with an error, the caller of sendMessage hears of it.
  void endSession(const ns::Ref<ns::Error>& failure);
  void sendFrame(int status, std::span<const std::uint8_t> audio, int business);
  void deliver(int status, const ns::Id& object);
  bool isCurrent(const sockline::SLWebSocket& webSocket) const;

  Callback callBlock;
  Callback connectCallBack;
  ns::Ref<HLDictationWebSocketParam> dictationCurrentParam;
  // Collecting mode: the caller's choice, kept across connections.
  bool isBack = false;
  std::unique_ptr<Connection> connection_;
  speech::ConnectionStatus lastStatus_ = kStatusNotOpen;
  std::shared_ptr<Session> session_;
  FrameObserver frameObserver_;
};

// The twin client and the microphone pump: who includes this header sees them too.
#include "HLXFSockline.h"
#include "HLXFAudioManager.h"
