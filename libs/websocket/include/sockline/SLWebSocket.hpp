// SLWebSocket: the client end of one RFC 6455 connection.
//
// The socket is created from a URL or a URL request, given a delegate, opened, and then sends
// text or binary messages until it is closed. Network work runs on one process-wide network
// thread and on the socket's own serial work queue; one frame writer orders everything the
// socket sends (a message sent over plain TCP while nothing sent before it waits goes to the
// kernel from the sending thread). The delegate hears about everything on its delegate queue
// (the main queue unless another is set). From `open` until its connection has ended the socket
// keeps itself alive, so its owner may drop it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dispatch/delayed.h"
#include "dispatch/executor.h"
#include "dispatch/queues.h"
#include "foundation/guarded.h"
#include "net/http_message.hpp"
#include "net/io_thread.hpp"
#include "net/stream.hpp"
#include "sockline/frame.hpp"
#include "sockline/handshake.hpp"

namespace sockline {

namespace detail {
class NetworkQueue;
class FrameWriter;
class ReadPath;
}  // namespace detail

// --- values the socket takes and gives -------------------------------------------------------

using SLData = std::vector<std::uint8_t>;
// A message: text (UTF-8), bytes, or nothing (sending nothing sends no frame).
using SLMessage = std::variant<std::monostate, std::string, SLData>;

// Error domains and codes.
inline constexpr const char* SLWebSocketErrorDomain = "SLWebSocketErrorDomain";
inline constexpr const char* SLSocklineErrorDomain = "com.quarrow.Sockline";
inline constexpr const char* SLSocklineCertErrorDomain = "org.parlune.Sockline";
inline constexpr const char* SLHTTPResponseErrorKey = "HTTPResponseStatusCode";
enum : std::int64_t {
  SLWebSocketErrorBadResponseCode = 2132,
  SLWebSocketErrorInvalidHandshake = 2133,
  SLWebSocketErrorMalformedResponse = 2134,
  SLWebSocketErrorResponseTooLarge = 2135,
  SLWebSocketErrorWriteFailed = 2145,
  SLWebSocketErrorWriteQueueFull = 2146,
  SLWebSocketErrorMessageTooBig = 2147,
  SLSocklineErrorConnectTimeout = 504,
  SLSocklineErrorInvalidServerCert = 23556,
};

// An error as the delegate receives it: domain, code, the localized description and extra
// information (for a bad status, "HTTPResponseStatusCode" with the status).
struct SLError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
  std::map<std::string, std::variant<std::int64_t, std::string>> userInfo;
};

// The request a socket is made from.
struct SLURLRequest {
  std::string URL;
  double timeoutInterval = 60.0;  // seconds; 0 or less: no connect time-out
  SLHeaderFields allHTTPHeaderFields;
  int networkServiceType = 0;  // 1 VoIP, 2 video, 3 background, 4 voice
  // Certificates (DER) the server's chain must lead to; present but empty trusts nothing.
  std::optional<std::vector<net::DerCertificate>> SL_SSLPinnedCertificates;
  // Further certificate authorities (DER) trusted beside the system's, for private servers.
  // Ignored when certificates are pinned.
  std::vector<net::DerCertificate> SL_SSLAdditionalAnchorCertificates;

  static SLURLRequest requestWithURL(std::string url) {
    SLURLRequest r;
    r.URL = std::move(url);
    return r;
  }
};

enum SLReadyState : std::int64_t {
  SL_CONNECTING = 0,
  SL_OPEN = 1,
  SL_CLOSING = 2,
  SL_CLOSED = 3,
};

class SLWebSocket;

// Receives the socket's news on the delegate queue. Only the message callback is required.
class SLWebSocketDelegate {
 public:
  virtual ~SLWebSocketDelegate() = default;
  // One whole message: a string for text, bytes for binary (and for text when the delegate
  // declines the conversion below).
  virtual void webSocketDidReceiveMessage(SLWebSocket& webSocket, const SLMessage& message) = 0;
  virtual void webSocketDidOpen(SLWebSocket& webSocket) { (void)webSocket; }
  virtual void webSocketDidFailWithError(SLWebSocket& webSocket, const SLError& error) {
    (void)webSocket;
    (void)error;
  }
  virtual void webSocketDidCloseWithCode(SLWebSocket& webSocket, std::int64_t code,
                                         const std::optional<std::string>& reason, bool wasClean) {
    (void)webSocket;
    (void)code;
    (void)reason;
    (void)wasClean;
  }
  virtual void webSocketDidReceivePong(SLWebSocket& webSocket, const SLData& payload) {
    (void)webSocket;
    (void)payload;
  }
  // Asked on the socket's work queue (not the delegate queue) for every text message.
  virtual bool webSocketShouldConvertTextFrameToString(SLWebSocket& webSocket) {
    (void)webSocket;
    return true;
  }
};

// The network thread shared by every socket of the process, started when the first socket is
// made. Each socket's work queue is a serial queue on it.
// Its name is "com.quarrow.Sockline.NetworkThread"; the kernel shows the short form
// "SocklineNetwork" (Linux thread names hold at most 15 bytes).
net::IoThread& SL_networkRunLoop();
inline constexpr const char* SLNetworkThreadName = "com.quarrow.Sockline.NetworkThread";
inline constexpr const char* SLNetworkThreadShortName = "SocklineNetwork";

class SLWebSocket : public std::enable_shared_from_this<SLWebSocket> {
  struct PrivateTag {};

 public:
  // Initialisers. Each gives a socket in state SL_CONNECTING, or nothing when the URL is not
  // an absolute ws, wss, http or https URL, or a subprotocol or header field of the request
  // would break the handshake request.
  static std::shared_ptr<SLWebSocket> initWithURLRequest(SLURLRequest request,
                                                         std::optional<std::vector<std::string>> protocols,
                                                         bool allowsUntrustedSSLCertificates);
  static std::shared_ptr<SLWebSocket> initWithURLRequest(SLURLRequest request,
                                                         std::optional<std::vector<std::string>> protocols);
  static std::shared_ptr<SLWebSocket> initWithURLRequest(SLURLRequest request);
  static std::shared_ptr<SLWebSocket> initWithURL(std::string url, std::optional<std::vector<std::string>> protocols,
                                                  bool allowsUntrustedSSLCertificates);
  static std::shared_ptr<SLWebSocket> initWithURL(std::string url, std::optional<std::vector<std::string>> protocols);
  static std::shared_ptr<SLWebSocket> initWithURL(std::string url);

  SLWebSocket(PrivateTag, SLURLRequest request, SLURLParts url, std::optional<std::vector<std::string>> protocols,
              bool allowsUntrusted);
  ~SLWebSocket();
  SLWebSocket(const SLWebSocket&) = delete;
  SLWebSocket& operator=(const SLWebSocket&) = delete;

  // --- properties (any thread) ---
  std::shared_ptr<SLWebSocketDelegate> delegate() const;
  void setDelegate(std::weak_ptr<SLWebSocketDelegate> delegate);
  SLReadyState readyState() const { return static_cast<SLReadyState>(readyState_.load()); }
  const std::string& url() const { return request_.URL; }
  std::optional<std::string> protocol() const;
  // The handshake response, once it has been read.
  std::optional<net::HttpResponseHeader> receivedHTTPHeaders() const;
  std::vector<SLHTTPCookie> requestCookies() const;
  // Refuses (returns false, keeps the old list) cookies that would break the request.
  bool setRequestCookies(std::vector<SLHTTPCookie> cookies);
  // Where delegate callbacks go when no operation queue is set (the main queue unless set).
  std::shared_ptr<dispatch::Executor> delegateDispatchQueue() const;
  // The queue must stay usable for as long as the socket may call its delegate.
  void setDelegateDispatchQueue(std::shared_ptr<dispatch::Executor> queue);
  // An operation queue for the delegate: while one is set, every callback is added to it, in the
  // order the socket queued them (it runs one at a time), and the dispatch queue is not used.
  // Clearing it sends the callbacks queued afterwards to the dispatch queue again.
  std::shared_ptr<dispatch::SerialQueue> delegateOperationQueue() const;
  void setDelegateOperationQueue(std::shared_ptr<dispatch::SerialQueue> queue);
  bool allowsUntrustedSSLCertificates() const;
  // Turns off every check of the server's certificate. Only for development servers; a warning
  // is logged when such a socket opens. Pinned certificates are checked regardless.
  void setAllowsUntrustedSSLCertificates(bool allows);
  // The largest message accepted (default 64 MiB). A frame announcing more is a failure: the
  // socket sends a close frame with 1009, drops the connection and reports
  // SLWebSocketErrorMessageTooBig (a close would read as if the peer had simply ended).
  std::uint64_t maximumMessageSize() const;
  void setMaximumMessageSize(std::uint64_t bytes);
  // The most bytes that may wait to be written (frames the connection has not taken yet, each
  // also charged a small fixed cost for its bookkeeping). A write past it, whether the socket's
  // own (a pong, a close) or the caller's, fails the connection with
  // SLWebSocketErrorWriteQueueFull. Default (0 or never set): 4 x maximumMessageSize.
  std::uint64_t maximumPendingWriteSize() const;
  void setMaximumPendingWriteSize(std::uint64_t bytes);

  // --- operations ---
  // Connects and shakes hands. Only the first call does anything.
  void open();
  // Sends one text (string) or binary (bytes) message; nothing sends nothing. Dropped (with a
  // debug log line) unless the socket is open.
  void send(SLMessage message);
  // Sends `data` as one binary message: taken over, or (when the caller keeps it) masked as it
  // is copied, without first copying it into a message of its own.
  void send(SLData&& data);
  void send(const SLData& data);
  // Sends a ping with the payload (none: empty); dropped unless the socket is open.
  void sendPing(std::optional<SLData> payload);
  // closeWithCode(1000, none).
  void close();
  // Starts the closing handshake. Codes a client may not send (anything outside 1000-1003,
  // 1007-1014 and 3000-4999) are refused: false is returned and nothing happens. A reason
  // longer than 123 bytes is cut at a character boundary. If the server's close frame has not
  // arrived 10 s later, the connection is dropped and the close reported as not clean (1006).
  bool closeWithCode(std::int64_t code, std::optional<std::string> reason);

  // How long the socket waits for the server's close frame.
  static constexpr std::chrono::seconds kCloseWaitTimeout{10};

 private:
  // The connection's life. Only the work queue moves it, and only down this diagram; `readyState`
  // shows it to every thread (idle and connecting are SL_CONNECTING, open is SL_OPEN, closing,
  // draining and failing are SL_CLOSING, ended is SL_CLOSED).
  //
  //   idle ─────────────── close ─────────────────────────────┐
  //    │ open                                                 │
  //    ▼                                                      │
  //   connecting ───────── close ─────────────────────────────┤
  //    │ response accepted                                    │
  //    ▼                                                      ▼
  //   open ───── server's close frame*, protocol error* ───▶ draining
  //    │ close*                                               ▲    │
  //    ▼                                                      │    │ everything written
  //   closing ── server's close frame, protocol error ────────┘    │
  //    │ message over the limit (from open too*)                   │
  //    ▼                                                           ▼
  //   failing ──── everything written, or the stream ends ──────▶ ended
  //
  //   * our close frame goes out: 1000 to answer the server's, the error's code for an error.
  //
  // - idle: made; `open` has not run. A close here leaves no connection to drain: the socket
  //   stays draining, reports nothing and keeps nothing alive, and a later `open` does nothing.
  // - connecting: the stream opens, the handshake request goes out, the response is read.
  // - open: messages go both ways.
  // - closing: our close frame has gone to the writer; the server's is awaited.
  // - draining: the writer takes nothing more; once what it took is written, the connection ends
  //   cleanly, with the code and reason of the server's close frame (code 0 when none came).
  // - failing: the same, but it ends in the failure of a message over the limit.
  // - ended: the delegate has heard how it ended (a failure or a close); nothing happens any more.
  //
  // Every state from connecting on also goes straight to ended (through `endConnection`, the one
  // way there) at a failure (a stream error, a bad response, the connect time-out, a write the
  // writer could not take), when the stream ends (cleanly once the server's close frame has come,
  // in the failure when failing, otherwise not cleanly with 1001), and when the server's close
  // frame has not come 10 s after ours (not cleanly, 1006).
  //
  // Beside the state the socket keeps data, not flags: what the server's close frame said, once
  // it has come. Whether the reading waits for the delegate is the read path's own business.
  enum class State { idle, connecting, open, closing, draining, failing, ended };
  // How a connection ends, as its delegate hears it.
  struct CloseReport {
    std::int64_t code = 0;
    std::optional<std::string> reason;
    bool wasClean = false;
  };
  using Ending = std::variant<SLError, CloseReport>;

  // Moves the state on (never back) and shows it in `readyState`.
  void setState(State next);
  // Ends the connection, unless it has ended: the delegate hears `ending`, the timers stop, the
  // writer, the read path and the stream stop, and the socket lets go of itself a step later.
  void endConnection(Ending ending);

  // Hands a message to the writer, unless the socket is not open: `payload`, or the bytes in
  // `takeOver` when it is set (taken over).
  void sendMessage(Opcode opcode, std::span<const std::uint8_t> payload, SLData* takeOver);

  // `bytes`: how much of a received message the callback carries (counts towards the delivery
  // backlog that pauses reading).
  void performDelegateBlock(std::function<void(SLWebSocket&, SLWebSocketDelegate*)> block, std::uint64_t bytes = 0);
  // On the delegate queue, after a callback has run.
  void delivered(std::uint64_t bytes);

  // Everything below runs on the work queue.
  void openConnection();
  void connectTimedOut();
  void handleStreamEvent(net::StreamEvent& event);
  void didConnect();
  // What the read path reports (through `Inbound`).
  class Inbound;
  void HTTPHeadersDidFinish(const std::string& header);
  void receivedText(std::string&& text);
  void handleMessage(SLMessage message);
  void handlePing(SLData&& payload);
  void handlePong(SLData&& payload);
  // The server's close frame, its payload already checked and split by the frame reader.
  void handleCloseWithData(std::uint16_t code, std::optional<std::string> reason);
  void receivedProtocolError(std::uint16_t code, const std::string& reason);
  void handleStreamEnd();
  // Closing.
  void closeWithCodeOnWorkQueue(std::int64_t code, const std::optional<std::string>& reason);
  void sendCloseFrame(std::int64_t code, const std::optional<std::string>& reason);
  void closeWaitExpired();
  // From open, closing or before: to draining or failing.
  void drain(State next);
  // Ends a draining or failing connection once everything is written.
  void endIfDrained();
  // A frame the writer could not take because the cap is reached or a write failed.
  void writerFault(bool queueFull);

  // Set at initialisation, read-only afterwards.
  const SLURLRequest request_;
  const SLURLParts parts_;
  const std::optional<std::vector<std::string>> requestedProtocols_;
  const std::int64_t webSocketVersion_ = 13;
  std::shared_ptr<detail::NetworkQueue> workQueue_;
  // Orders, masks and writes every byte the socket sends; any thread hands frames to it.
  std::shared_ptr<detail::FrameWriter> writer_;
  // Parses every byte the socket receives (and pauses while the delegate falls behind); what it
  // reads reaches the socket through `inbound_`.
  std::unique_ptr<Inbound> inbound_;
  std::unique_ptr<detail::ReadPath> readPath_;

  std::atomic<std::int64_t> readyState_{SL_CONNECTING};

  // The properties any thread may read and set.
  struct Properties {
    std::weak_ptr<SLWebSocketDelegate> delegate;
    std::shared_ptr<dispatch::Executor> delegateDispatchQueue;
    std::shared_ptr<dispatch::SerialQueue> delegateOperationQueue;
    std::vector<SLHTTPCookie> requestCookies;
    bool allowsUntrustedSSLCertificates = false;
    std::uint64_t maximumMessageSize = 64ull * 1024 * 1024;
    std::uint64_t maximumPendingWriteSize = 0;  // 0: 4 x maximumMessageSize
    std::optional<std::string> protocol;
    std::optional<net::HttpResponseHeader> receivedHTTPHeaders;
  };
  ns::Guarded<Properties> properties_;

  // Work-queue state.
  State state_ = State::idle;
  // From `open` until the connection has ended (and a step more).
  std::shared_ptr<SLWebSocket> selfRetain_;
  std::shared_ptr<net::StreamPair> stream_;
  std::string secKey_;
  std::string basicAuthorizationString_;
  // What the server's close frame said, once it has come: a clean end reports it.
  struct ReceivedClose {
    std::int64_t code = 0;
    std::optional<std::string> reason;
  };
  std::optional<ReceivedClose> receivedClose_;
  dispatch::DelayedWork connectTimeout_;
  dispatch::DelayedWork closeWait_;
};

}  // namespace sockline
