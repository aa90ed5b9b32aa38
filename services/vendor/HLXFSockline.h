// HLXFSockline, the simpler twin of HLWebSocketManager: see HLWebSocketManager.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HLDictationRecords.h"
#include "HLWebSocketManager.h"
#include "sockline/SLWebSocket.hpp"

class HLXFSockline : public sockline::SLWebSocketDelegate, public std::enable_shared_from_this<HLXFSockline> {
 public:
  // (0, reply) a reply with code 0; (code, reply) a service error; (1, error or text) a reply that
  // did not parse, a failure or a close.
  using Callback = std::function<void(int code, const ns::Id& object)>;

  // Connection status (kStatusOpen, ...; see HLPLConnectionStatus.h).
  using enum speech::ConnectionStatus;

  static std::shared_ptr<HLXFSockline> xf_SocklineManager();
  static std::shared_ptr<HLXFSockline> create();
  ~HLXFSockline() override;

  void connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param);
  void sendHeader(std::span<const std::uint8_t> data);
  void sendMiddle(std::span<const std::uint8_t> data);
  void sendEnd(std::span<const std::uint8_t> data);
  static std::string getTime() { return HLWebSocketManager::getTime(); }
  static std::string createParams(const ns::Ref<ns::Dictionary>& parameters) {
    return vendor::createParams(parameters);
  }

  const Callback& xf_SocklineCallback() const { return xf_SocklineCallback_; }
  void setXf_SocklineCallback(Callback callback) { xf_SocklineCallback_ = std::move(callback); }
  // Held, but the client never calls it: every reply and event goes to xf_SocklineCallback.
  const Callback& xf_SocklineAuthenticationCallback() const { return xf_SocklineAuthenticationCallback_; }
  void setXf_SocklineAuthenticationCallback(Callback callback) {
    xf_SocklineAuthenticationCallback_ = std::move(callback);
  }
  speech::ConnectionStatus xf_socketRockStatus() const { return xf_socketRockStatus_; }
  void setFrameObserver(HLWebSocketManager::FrameObserver observer) { frameObserver_ = std::move(observer); }

  void webSocketDidOpen(sockline::SLWebSocket& webSocket) override;
  void webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) override;
  void webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) override;
  void webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                 const std::optional<std::string>& reason, bool wasClean) override;
  void webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) override;

 private:
  HLXFSockline() = default;
  void send(int status, std::span<const std::uint8_t> data, int business);
  // Sends a frame already built, or holds it until the connection opens.
  void send(int status, std::size_t audioBytes, std::string text);
  void write(int status, std::size_t audioBytes, const std::string& text);
  void call(int code, const ns::Id& object);
  bool isCurrent(const sockline::SLWebSocket& webSocket) const { return socket_.get() == &webSocket; }

  struct PendingFrame {
    int status;
    std::size_t audioBytes;
    std::string text;
  };
  std::shared_ptr<sockline::SLWebSocket> socket_;
  // Frames given before the connection opened, sent in order at the open.
  std::vector<PendingFrame> pending_;
  speech::ConnectionStatus xf_socketRockStatus_ = kStatusNotOpen;
  Callback xf_SocklineCallback_;
  Callback xf_SocklineAuthenticationCallback_;
  ns::Ref<HLDictationWebSocketParam> dictationCurrentParam;
  HLWebSocketManager::FrameObserver frameObserver_;
};
