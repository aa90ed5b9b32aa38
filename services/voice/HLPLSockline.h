// HLPLSockline: a second, simpler client of the maker's speech-recognition service.
//
// It speaks the same frames as HLPLWebSocketManager over the same kind of connection, but leaves
// the timing of the audio frames to its caller and has no quiet timer, no reconnect and no
// collection of final results: every reply goes straight to one callback. Everything runs on the
// main queue.
//
// Callback (status, object), on the main queue:
//   (0, HLPLWebSocketSendDataResult)  a recognition reply
//   (1, ns::Error)                    a recognition reply that could not be read (the mapping
//                                     error), a failed address fetch, or a failed connection
//   (1, "服务器断开")                  the connection closed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "HLPLConnectionStatus.h"
#include "HLPLSpeechConnection.h"
#include "HLPLWebSocketRecords.h"
#include "sockline/SLWebSocket.hpp"

class HLPLSockline : public sockline::SLWebSocketDelegate, public std::enable_shared_from_this<HLPLSockline> {
 public:
  using SocklineCallback = std::function<void(long long status, const ns::Id& object)>;
  using AuthenticationCallback = std::function<void(long long status, const ns::Id& object)>;
  // Asks for the address list; answers (status, array of texts) as HLCommonExecutor does.
  using AddressFetcher = speech::AddressFetcher;

  // Connection status (kStatusOpen, ...; see HLPLConnectionStatus.h).
  using enum speech::ConnectionStatus;
  // The text of the close report.
  static constexpr const char* kClosedText = "服务器断开";

  // The process-wide client, made on first use.
  static std::shared_ptr<HLPLSockline> pl_SocklineManager();
  // A client of its own (tests, tools). The address comes from HLCommonExecutor unless a fetcher
  // is given.
  static std::shared_ptr<HLPLSockline> create(AddressFetcher fetcher = nullptr);

  HLPLSockline(const HLPLSockline&) = delete;
  HLPLSockline& operator=(const HLPLSockline&) = delete;
  ~HLPLSockline() override;

  // Keeps the record, fetches the service address and opens a connection to the first one. A
  // fetch that fails or gives no address is reported as (1, error).
  void connectWithDictationParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param);
  // One audio frame each (at most 3,840 bytes of 16 kHz mono 16-bit PCM). Hand them over only
  // once the connection is open: none of them looks at the status.
  void sendHeader(std::span<const std::uint8_t> data);
  void sendMiddle(std::span<const std::uint8_t> data);
  void sendEnd(std::span<const std::uint8_t> data);
  // Drops the previous connection and opens one on the first address.
  void openSocketWithUrl(const ns::Ref<ns::Array>& addresses);
  // Completes and sends the authentication frame; the caller's `state` is kept.
  void authenticationWithParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param);
  // The salt text for now.
  static std::string getCurrentTimes();

  // SLWebSocketDelegate.
  void webSocketDidOpen(sockline::SLWebSocket& webSocket) override;
  void webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) override;
  void webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) override;
  void webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                 const std::optional<std::string>& reason, bool wasClean) override;
  void webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) override;

  // Accessors.
  bool isclosesocket() const { return isclosesocket_; }
  speech::ConnectionStatus pl_socketRockStatus() const { return pl_socketRockStatus_; }
  bool isOpen() const { return speech::isOpen(pl_socketRockStatus_); }
  void setPl_SocklineCallback(SocklineCallback callback) { pl_SocklineCallback = std::move(callback); }
  const SocklineCallback& pl_socklineCallback() const { return pl_SocklineCallback; }
  // Kept for callers; this client never calls it.
  void setHl_SocklineAuthenticationCallback(AuthenticationCallback callback) {
    hl_SocklineAuthenticationCallback = std::move(callback);
  }
  const AuthenticationCallback& hl_socklineAuthenticationCallback() const { return hl_SocklineAuthenticationCallback; }
  const ns::Ref<HLPLWebSocketAuthenticationParam>& currentParam() const { return currentParam_; }
  const ns::Ref<HLPLWebSocketSendDataParam>& currentSendDataParam() const { return currentSendDataParam_; }

 private:
  explicit HLPLSockline(AddressFetcher fetcher);

  void sendAudio(std::span<const std::uint8_t> data, bool logFrame);
  void detachSocket();
  void report(long long status, const ns::Id& object);
  bool isCurrent(const sockline::SLWebSocket& webSocket) const { return _webSocket.get() == &webSocket; }

  AddressFetcher fetcher_;
  std::shared_ptr<sockline::SLWebSocket> _webSocket;
  bool isclosesocket_ = true;
  speech::ConnectionStatus pl_socketRockStatus_ = kStatusNotOpen;
  SocklineCallback pl_SocklineCallback;
  AuthenticationCallback hl_SocklineAuthenticationCallback;
  ns::Ref<HLPLWebSocketAuthenticationParam> currentParam_;
  ns::Ref<HLPLWebSocketSendDataParam> currentSendDataParam_;
  // Bumped by every connect, so a late address answer of an earlier one is dropped.
  std::uint64_t generation_ = 0;
};
