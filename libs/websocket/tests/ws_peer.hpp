// Helpers for socket tests: a delegate that records what it hears, and the server side of the
// protocol for scripted peers (handshake reply, reading masked client frames, server frames).
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/main_queue.h"
#include "net/http_message.hpp"
#include "scripted_server.hpp"
#include "sockline/SLWebSocket.hpp"

namespace wstest {

using Bytes = std::vector<std::uint8_t>;
using net::testing::Conn;

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Throws (the scripted server records it as a failure) when a peer-side check fails.
inline void check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("peer check failed: " + what);
}

// Records delegate callbacks as short texts, e.g. "open", "text:hi", "binary:3", "pong:2",
// "fail:SLWebSocketErrorDomain:2132:...", "close:1001:bye:clean".
class Recorder : public sockline::SLWebSocketDelegate {
 public:
  bool convertText = true;

  void webSocketDidOpen(sockline::SLWebSocket&) override { add("open"); }
  void webSocketDidReceiveMessage(sockline::SLWebSocket&, const sockline::SLMessage& m) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(m);
    if (auto* t = std::get_if<std::string>(&m)) {
      events_.push_back(t->size() > 64 ? "text:" + std::to_string(t->size()) + "B" : "text:" + *t);
    } else if (auto* b = std::get_if<sockline::SLData>(&m)) {
      events_.push_back("binary:" + std::to_string(b->size()));
    }
  }
  void webSocketDidFailWithError(sockline::SLWebSocket& ws, const sockline::SLError& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    readyStateAtEnd_ = ws.readyState();
    error_ = e;
    events_.push_back("fail:" + e.domain + ":" + std::to_string(e.code) + ":" + e.localizedDescription);
  }
  void webSocketDidCloseWithCode(sockline::SLWebSocket& ws, std::int64_t code, const std::optional<std::string>& reason,
                                 bool clean) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readyStateAtEnd_ = ws.readyState();
    }
    add("close:" + std::to_string(code) + ":" + (reason ? *reason : "<none>") + ":" + (clean ? "clean" : "unclean"));
  }
  void webSocketDidReceivePong(sockline::SLWebSocket&, const sockline::SLData& p) override {
    add("pong:" + std::to_string(p.size()));
  }
  bool webSocketShouldConvertTextFrameToString(sockline::SLWebSocket&) override { return convertText; }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<sockline::SLMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::optional<sockline::SLError> error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  bool ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      if (e.rfind("close:", 0) == 0 || e.rfind("fail:", 0) == 0) return true;
    }
    return false;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  // What the socket's state was when it reported its end (a failure or a close).
  std::optional<sockline::SLReadyState> readyStateAtEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readyStateAtEnd_;
  }

 private:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<sockline::SLMessage> messages_;
  std::optional<sockline::SLError> error_;
  std::optional<sockline::SLReadyState> readyStateAtEnd_;
};

// Runs the main queue until `done` (bounded real-time wait). Callbacks arrive on the main
// queue, but `done` may also turn true on another thread, so the loop wakes up now and then.
inline bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (dispatch::runMainLoopUntil(done, std::chrono::milliseconds(5))) return true;
  }
  return done();
}

// --- the server side of the protocol ---

struct ClientFrame {
  bool fin = false;
  std::uint8_t rsv = 0;
  std::uint8_t opcode = 0;
  bool masked = false;
  int lengthForm = 0;  // 0 (7-bit), 126 or 127
  std::array<std::uint8_t, 4> key{};
  Bytes payload;  // unmasked
  std::string text() const { return std::string(payload.begin(), payload.end()); }
  int closeCode() const { return payload.size() >= 2 ? (payload[0] << 8) | payload[1] : -1; }
  std::string closeReason() const { return payload.size() > 2 ? std::string(payload.begin() + 2, payload.end()) : ""; }
};

asio::awaitable<ClientFrame> readClientFrame(Conn& c);

struct HandshakeReply {
  std::string statusLine = "HTTP/1.1 101 Switching Protocols";
  bool sendAccept = true;
  std::string acceptOverride;           // used instead of the right value when set
  bool acceptWrongCase = false;         // the right value with its letters' case swapped
  std::vector<std::string> extraLines;  // "Name: value"
  Bytes trailing;                       // sent in the same write, right behind the header
  bool dripped = false;                 // one byte per write
};

// Shorthands (GCC cannot take designated initializers inside coroutines).
inline HandshakeReply withTrailing(Bytes trailing) {
  HandshakeReply r;
  r.trailing = std::move(trailing);
  return r;
}
inline HandshakeReply withLines(std::vector<std::string> lines) {
  HandshakeReply r;
  r.extraLines = std::move(lines);
  return r;
}
inline HandshakeReply withStatus(std::string statusLine) {
  HandshakeReply r;
  r.statusLine = std::move(statusLine);
  return r;
}

// Reads the client's request and answers it; returns the request head.
asio::awaitable<std::string> acceptHandshake(Conn& c, HandshakeReply reply);
// (Not a default argument: GCC 12 destroys such a coroutine parameter twice.)
inline asio::awaitable<std::string> acceptHandshake(Conn& c) { return acceptHandshake(c, HandshakeReply{}); }

// A server frame (unmasked unless asked).
Bytes serverFrame(std::uint8_t opcode, const Bytes& payload, bool fin = true, std::uint8_t rsv = 0,
                  bool masked = false);
Bytes serverText(std::string_view s, bool fin = true, std::uint8_t opcode = 1);
Bytes serverClose(int code, std::string_view reason = "");
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace wstest
