/*
 * A client WebSocket built from transport-free pieces: the factories check the URL, subprotocol
 * names and caller header fields before a socket exists, and open() then moves it from idle to
 * connecting on its work queue, where a stream, a frame writer and a read path are created and
 * wired together. Stream events drive the handshake: once the stream opens, the request goes out
 * through the writer, and the read path reports the response header and later every frame through
 * Inbound. Each delegate callback is queued with a byte count so the read path can pause while
 * callbacks pile up. State only moves forward, and every path ends in endConnection, which reports
 * once, either an error or a close, and then lets go of the socket's hold on itself.
 */
#include "sockline/SLWebSocket.hpp"

#include <cstdio>
#include <limits>

#include "crypto_glue.hpp"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "frame_writer.hpp"
#include "network_queue.hpp"
#include "read_path.hpp"

namespace sockline {

// --- logging ---------------------------------------------------------------------------------

namespace {

// The socket's lines of the system log: warnings always, the rest at debug level.
void SLLog(ns::log::Level level, const std::string& line) {
  ns::log::write(ns::log::Category::WebSocket, level, "SLWebSocket: " + line);
}

// userInfo keeps its default; callers that need more, such as the bad-status case, fill it in
// afterwards.
SLError makeError(std::string domain, std::int64_t code, std::string description) {
  SLError e;
  e.domain = std::move(domain);
  e.code = code;
  e.localizedDescription = std::move(description);
  return e;
}

// The aliasing constructor with an empty owner yields a pointer that owns nothing, so dropping the
// last copy never deletes the main queue.
std::shared_ptr<dispatch::Executor> mainQueueRef() {
  // The main queue lives for the whole process: a non-owning handle.
  return std::shared_ptr<dispatch::Executor>(std::shared_ptr<void>(), &dispatch::mainQueue());
}

// One bad name or value rejects the whole list; an empty list passes.
bool validHeaderFields(const SLHeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    if (!net::isValidFieldName(name) || !net::isValidFieldValue(value)) return false;
  }
  return true;
}

// Besides being valid field values, a name may not hold '=' or ';', the separators of a Cookie
// header; an empty list passes.
bool validCookies(const std::vector<SLHTTPCookie>& cookies) {
  for (const auto& c : cookies) {
    if (!net::isValidFieldValue(c.name) || !net::isValidFieldValue(c.value) ||
        c.name.find_first_of("=;") != std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The function-local static is initialised once, even with several threads calling at the same
// time.
net::IoThread& SL_networkRunLoop() {
  // Started once, never stopped: every socket of the process shares it.
  static net::IoThread& thread = net::IoThread::processWide(SLNetworkThreadName, SLNetworkThreadShortName);
  return thread;
}

// --- what the read path reports ------------------------------------------------------------

// Hands the read path's events to the socket.
class SLWebSocket::Inbound final : public detail::ReadPath::Events {
 public:
  // A plain reference is enough: the socket owns this object through inbound_, so it never
  // outlives the socket.
  explicit Inbound(SLWebSocket& ws) : ws_(ws) {}

  void responseHeaderReceived(const std::string& header) override { ws_.HTTPHeadersDidFinish(header); }
  // The handshake has not finished, so this ends with an error and no close frame.
  void responseHeaderTooLarge() override {
    ws_.endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorResponseTooLarge,
                                "Handshake response header too large"));
  }
  void streamEnded() override { ws_.handleStreamEnd(); }
  // Text goes through receivedText so the delegate can choose string or bytes; binary goes
  // straight to handleMessage.
  void onText(std::string&& text) override { ws_.receivedText(std::move(text)); }
  void onBinary(std::vector<std::uint8_t>&& data) override { ws_.handleMessage(SLMessage(std::move(data))); }
  void onPing(std::vector<std::uint8_t>&& payload) override { ws_.handlePing(std::move(payload)); }
  void onPong(std::vector<std::uint8_t>&& payload) override { ws_.handlePong(std::move(payload)); }
  void onClose(std::uint16_t code, std::optional<std::string> reason) override {
    ws_.handleCloseWithData(code, std::move(reason));
  }
  // The read path has already stopped; code is one of 1002, 1007 or 1009.
  void onFailure(std::uint16_t code, std::string reason) override { ws_.receivedProtocolError(code, reason); }

 private:
  SLWebSocket& ws_;
};

// --- initialisation --------------------------------------------------------------------------

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request,
                                                             std::optional<std::vector<std::string>> protocols,
                                                             bool allowsUntrustedSSLCertificates) {
  // A URL that fails to parse or has another scheme gives the caller no socket at all.
  auto parts = SLURLParts::parse(request.URL);
  if (!parts || !parts->isWebSocketScheme()) {
    SLLog(ns::log::Level::Debug, "refusing URL that is not ws, wss, http or https");
    return nullptr;
  }
  // A missing list means no Sec-WebSocket-Protocol field; an empty list passes the loop.
  if (protocols) {
    for (const auto& p : *protocols) {
      if (!isValidSubprotocol(p)) {
        SLLog(ns::log::Level::Debug, "refusing invalid subprotocol name");
        return nullptr;
      }
    }
  }
  // Checking caller fields here means building the request in didConnect does not fail on them;
  // cookies are checked separately, when they are set.
  if (!validHeaderFields(request.allHTTPHeaderFields)) {
    SLLog(ns::log::Level::Debug, "refusing header fields that would break the request");
    return nullptr;
  }
  // The parsed parts are moved in, so the URL is not parsed again when connecting.
  return std::make_shared<SLWebSocket>(PrivateTag{}, std::move(request), std::move(*parts), std::move(protocols),
                                       allowsUntrustedSSLCertificates);
}

// Defaults: certificate checks stay on.
std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request,
                                                             std::optional<std::vector<std::string>> protocols) {
  return initWithURLRequest(std::move(request), std::move(protocols), false);
}

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request) {
  return initWithURLRequest(std::move(request), std::nullopt, false);
}

// The string becomes a plain request and then passes the same checks as any request.
std::shared_ptr<SLWebSocket> SLWebSocket::initWithURL(std::string url,
                                                      std::optional<std::vector<std::string>> protocols,
                                                      bool allowsUntrustedSSLCertificates) {
  return initWithURLRequest(SLURLRequest::requestWithURL(std::move(url)), std::move(protocols),
                            allowsUntrustedSSLCertificates);
}

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURL(std::string url,
                                                      std::optional<std::vector<std::string>> protocols) {
  return initWithURL(std::move(url), std::move(protocols), false);
}

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURL(std::string url) {
  return initWithURL(std::move(url), std::nullopt, false);
}

// The work queue runs on the process-wide network thread; the writer posts to that queue and the
// read path reports to inbound_.
SLWebSocket::SLWebSocket(PrivateTag, SLURLRequest request, SLURLParts url,
                         std::optional<std::vector<std::string>> protocols, bool allowsUntrusted)
    : request_(std::move(request)),
      parts_(std::move(url)),
      requestedProtocols_(std::move(protocols)),
      workQueue_(std::make_shared<detail::NetworkQueue>(SL_networkRunLoop())),
      writer_(std::make_shared<detail::FrameWriter>(workQueue_)),
      inbound_(std::make_unique<Inbound>(*this)),
      readPath_(std::make_unique<detail::ReadPath>(*inbound_)) {
  // The main queue is the default delegate dispatch queue until the caller sets another.
  properties_.with([&](Properties& p) {
    p.delegateDispatchQueue = mainQueueRef();
    p.allowsUntrustedSSLCertificates = allowsUntrusted;
  });
}

// Timers and the stream callback hold weak pointers, so anything that still fires after this finds
// no socket.
SLWebSocket::~SLWebSocket() {
  connectTimeout_.cancel();
  closeWait_.cancel();
  if (stream_) stream_->close();
}

// --- properties ------------------------------------------------------------------------------

std::shared_ptr<SLWebSocketDelegate> SLWebSocket::delegate() const {
  // The delegate is held weakly: this is null once the delegate is gone, and every callback checks
  // for that.
  return properties_.get(&Properties::delegate).lock();
}

void SLWebSocket::setDelegate(std::weak_ptr<SLWebSocketDelegate> delegate) {
  properties_.set(&Properties::delegate, std::move(delegate));
}

std::optional<std::string> SLWebSocket::protocol() const { return properties_.get(&Properties::protocol); }

std::optional<net::HttpResponseHeader> SLWebSocket::receivedHTTPHeaders() const {
  return properties_.get(&Properties::receivedHTTPHeaders);
}

std::vector<SLHTTPCookie> SLWebSocket::requestCookies() const { return properties_.get(&Properties::requestCookies); }

// On refusal the previous cookies stay and false is returned; accepted cookies are read when the
// handshake is built.
bool SLWebSocket::setRequestCookies(std::vector<SLHTTPCookie> cookies) {
  if (!validCookies(cookies)) {
    SLLog(ns::log::Level::Debug, "refusing cookies that would break the request");
    return false;
  }
  properties_.set(&Properties::requestCookies, std::move(cookies));
  return true;
}

std::shared_ptr<dispatch::Executor> SLWebSocket::delegateDispatchQueue() const {
  return properties_.get(&Properties::delegateDispatchQueue);
}

void SLWebSocket::setDelegateDispatchQueue(std::shared_ptr<dispatch::Executor> queue) {
  properties_.set(&Properties::delegateDispatchQueue, std::move(queue));
}

std::shared_ptr<dispatch::SerialQueue> SLWebSocket::delegateOperationQueue() const {
  return properties_.get(&Properties::delegateOperationQueue);
}

void SLWebSocket::setDelegateOperationQueue(std::shared_ptr<dispatch::SerialQueue> queue) {
  properties_.set(&Properties::delegateOperationQueue, std::move(queue));
}

bool SLWebSocket::allowsUntrustedSSLCertificates() const {
  return properties_.get(&Properties::allowsUntrustedSSLCertificates);
}

void SLWebSocket::setAllowsUntrustedSSLCertificates(bool allows) {
  properties_.set(&Properties::allowsUntrustedSSLCertificates, allows);
}

std::uint64_t SLWebSocket::maximumMessageSize() const { return properties_.get(&Properties::maximumMessageSize); }

void SLWebSocket::setMaximumMessageSize(std::uint64_t bytes) {
  properties_.set(&Properties::maximumMessageSize, bytes);
}

// Zero means derived: four times the message limit, saturating instead of overflowing; a 1000-byte
// limit gives 4000, and a limit above max/4 gives the largest value. Read when openConnection
// starts the writer.
std::uint64_t SLWebSocket::maximumPendingWriteSize() const {
  return properties_.with([](const Properties& p) {
    if (p.maximumPendingWriteSize != 0) return p.maximumPendingWriteSize;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return p.maximumMessageSize > kMax / 4 ? kMax : 4 * p.maximumMessageSize;
  });
}

void SLWebSocket::setMaximumPendingWriteSize(std::uint64_t bytes) {
  properties_.set(&Properties::maximumPendingWriteSize, bytes);
}

// --- helpers ---------------------------------------------------------------------------------

void SLWebSocket::setState(State next) {
  // Relies on the declared order of State; a move to the same or an earlier state is ignored, and
  // readyState_ is set only here, so it never moves back either.
  if (next <= state_) return;  // states only move on
  state_ = next;
  switch (next) {
    case State::idle:
    case State::connecting: readyState_ = SL_CONNECTING; break;
    case State::open: readyState_ = SL_OPEN; break;
    case State::closing:
    case State::draining:
    case State::failing: readyState_ = SL_CLOSING; break;
    case State::ended: readyState_ = SL_CLOSED; break;
  }
}

// With neither queue set the block is dropped, and its bytes are never counted. The captured self
// keeps the socket alive until the block has run, and the block may get a null delegate.
void SLWebSocket::performDelegateBlock(std::function<void(SLWebSocket&, SLWebSocketDelegate*)> block,
                                       std::uint64_t bytes) {
  // The operation queue first; the dispatch queue only while none is set.
  const std::shared_ptr<dispatch::Executor> queue = properties_.with([](const Properties& p) {
    return p.delegateOperationQueue ? std::shared_ptr<dispatch::Executor>(p.delegateOperationQueue)
                                    : p.delegateDispatchQueue;
  });
  if (!queue) return;
  auto self = shared_from_this();
  // Counted before posting, so the read path sees the pending bytes even when the callback runs at
  // once on another thread.
  readPath_->callbackQueued(bytes);
  queue->async([self, bytes, block = std::move(block)] {
    auto d = self->delegate();
    block(*self, d.get());
    self->delivered(bytes);
  });
}

// Runs on the delegate queue; only when callbackRan returns true is a resume posted, and it runs
// on the work queue, where the read path lives.
void SLWebSocket::delivered(std::uint64_t bytes) {
  if (!readPath_->callbackRan(bytes)) return;
  auto self = shared_from_this();
  workQueue_->async([self] { self->readPath_->resume(); });
}

// --- opening ---------------------------------------------------------------------------------

void SLWebSocket::open() {
  // Only the first call that reaches the work queue in state idle does anything.
  auto self = shared_from_this();
  // Running on the work queue keeps every state_ change on one queue; a second open() finds
  // connecting or later and returns.
  workQueue_->async([self] {
    if (self->state_ != State::idle) return;
    self->setState(State::connecting);
    // The socket keeps itself alive while connected, even if the caller drops its pointer;
    // endConnection releases this.
    self->selfRetain_ = self;
    // The interval is in seconds; for example 2.5 becomes a 2.5-second timer, and zero or a
    // negative value sets none.
    if (self->request_.timeoutInterval > 0) {
      std::weak_ptr<SLWebSocket> weak = self;
      auto delay =
          std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(self->request_.timeoutInterval));
      self->connectTimeout_ = dispatch::asyncAfter(*self->workQueue_, delay, [weak] {
        if (auto s = weak.lock()) s->connectTimedOut();
      });
    }
    self->openConnection();
  });
}

// After the handshake the response handler has cancelled this timer; the state check also covers a
// timer already running.
void SLWebSocket::connectTimedOut() {
  if (state_ != State::connecting) return;
  endConnection(makeError(SLSocklineErrorDomain, SLSocklineErrorConnectTimeout, "Timeout Connecting to Server"));
}

void SLWebSocket::openConnection() {
  net::StreamOptions options;
  options.host = parts_.host;
  options.port = parts_.effectivePort();
  options.secure = parts_.isSecure();
  // Other values leave the stream's default service type.
  switch (request_.networkServiceType) {
    case 1: options.serviceType = net::NetworkServiceType::VoIP; break;
    case 2: options.serviceType = net::NetworkServiceType::Video; break;
    case 3: options.serviceType = net::NetworkServiceType::Background; break;
    case 4: options.serviceType = net::NetworkServiceType::Voice; break;
    default: break;
  }
  // Pinned certificates win even when untrusted certificates are allowed; extra anchors count only
  // while untrusted certificates are refused; with untrusted allowed (and no pins), peer checking
  // is switched off.
  if (options.secure) {
    if (request_.SL_SSLPinnedCertificates) {
      // Pinned certificates are the only anchors; nothing else in the chain counts.
      options.trust = net::TrustPolicy::pinned(*request_.SL_SSLPinnedCertificates, parts_.host);
    } else if (!request_.SL_SSLAdditionalAnchorCertificates.empty() && !allowsUntrustedSSLCertificates()) {
      auto policy = net::TrustPolicy::system(parts_.host);
      policy.anchors = request_.SL_SSLAdditionalAnchorCertificates;
      options.trust = std::move(policy);
    } else if (allowsUntrustedSSLCertificates()) {
      SLLog(ns::log::Level::Warning,
            "certificate checks are off for " + parts_.host + ": the connection can be intercepted");
      options.verifyPeer = false;
    }
  }
  // The stream works inside this socket's work queue: its events arrive there directly.
  std::weak_ptr<SLWebSocket> weak = weak_from_this();
  // Events arrive on the work queue's strand, the same queue as every other state change.
  stream_ = net::StreamPair::create(workQueue_->strand(), options, [weak](net::StreamEvent&& event) {
    auto self = weak.lock();
    if (!self) return;  // a socket that is gone handles nothing
    self->handleStreamEvent(event);
  });
  // Both writer callbacks hold weak pointers. The second one runs endIfDrained, so a draining
  // socket ends when its last queued bytes are out.
  writer_->start(
      stream_, maximumPendingWriteSize(),
      [weak](detail::FrameWriter::Fault fault) {
        if (auto self = weak.lock()) self->writerFault(fault == detail::FrameWriter::Fault::QueueFull);
      },
      [weak] {
        if (auto self = weak.lock()) self->endIfDrained();
      });
  // Started before stream_->open(), so the read path is in place before any bytes can arrive.
  readPath_->start(stream_, maximumMessageSize());
  stream_->open();
}

void SLWebSocket::handleStreamEvent(net::StreamEvent& event) {
  switch (event.kind) {
    // endIfDrained runs on every Opened event, so a socket already draining or failing can end now
    // that the stream exists.
    case net::StreamEvent::Kind::Opened:
      if (state_ == State::connecting) didConnect();
      endIfDrained();
      break;
    case net::StreamEvent::Kind::Bytes: readPath_->received(event.bytes); break;
    case net::StreamEvent::Kind::Error:
      // With pinned certificates, an error carrying an untrusted trust result is reported as an
      // invalid server certificate; any other error keeps the stream's own domain, code and
      // description.
      if (request_.SL_SSLPinnedCertificates && event.trust && !event.trust->trusted()) {
        endConnection(makeError(SLSocklineCertErrorDomain, SLSocklineErrorInvalidServerCert, "Invalid server cert"));
      } else {
        endConnection(makeError(event.error.domain, event.error.code, event.error.description));
      }
      break;
    // The read path reports the end back through streamEnded, which reaches handleStreamEnd.
    case net::StreamEvent::Kind::End: readPath_->ended(); break;
  }
}

void SLWebSocket::didConnect() {
  // A fresh key for each connection, kept for the Sec-WebSocket-Accept check; cookies are read
  // now, so ones set before the stream opened apply.
  secKey_ = generateSecKey();
  auto request = buildHandshakeRequest(parts_, secKey_, static_cast<int>(webSocketVersion_), requestedProtocols_,
                                       requestCookies(), request_.allHTTPHeaderFields);
  if (!request) {
    // Checked when the socket and its cookies were set; kept as a last guard.
    endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake, "Invalid handshake request"));
    return;
  }
  // Empty when no Authorization field was sent.
  basicAuthorizationString_ = request->basicAuthorization;
  // The request goes out as raw bytes, neither framed nor masked, ahead of any frame.
  writer_->queue(detail::FrameWriter::rawBytes(std::vector<std::uint8_t>(request->text.begin(), request->text.end())));
}

void SLWebSocket::HTTPHeadersDidFinish(const std::string& header) {
  auto response = net::HttpResponseHeader::parse(header);
  if (!response) {
    endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMalformedResponse,
                            "Invalid HTTP response from server"));
    return;
  }
  // Stored before the verdict, so the headers can be read even after a failed handshake.
  properties_.set(&Properties::receivedHTTPHeaders, *response);
  SLHandshakeCheck check = checkHandshakeResponse(*response, secKey_, requestedProtocols_);
  switch (check.verdict) {
    case SLHandshakeVerdict::BadStatus: {
      SLError e = makeError(SLWebSocketErrorDomain, SLWebSocketErrorBadResponseCode,
                            "received bad response code from server " + std::to_string(check.statusCode));
      // The status also goes in userInfo, under SLHTTPResponseErrorKey, as a number.
      e.userInfo[SLHTTPResponseErrorKey] = static_cast<std::int64_t>(check.statusCode);
      endConnection(std::move(e));
      return;
    }
    case SLHandshakeVerdict::BadAccept:
      endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake,
                              "Invalid Sec-WebSocket-Accept response"));
      return;
    case SLHandshakeVerdict::UnrequestedProtocol:
      endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake,
                              "Server specified Sec-WebSocket-Protocol that wasn't requested"));
      return;
    case SLHandshakeVerdict::Accepted: break;
  }
  // When a close began during the handshake, drain already moved the state on; no open callback is
  // sent.
  if (state_ != State::connecting) {
    // Closed while the response was on its way: nothing after it is read.
    readPath_->stop();
    return;
  }
  // Stays empty when the server named no subprotocol.
  properties_.set(&Properties::protocol, check.protocol);
  connectTimeout_.cancel();
  setState(State::open);
  performDelegateBlock([](SLWebSocket& ws, SLWebSocketDelegate* d) {
    if (d) d->webSocketDidOpen(ws);
  });
}

// --- receiving -------------------------------------------------------------------------------

void SLWebSocket::receivedText(std::string&& text) {
  // The delegate is asked for each text message; with no delegate the text stays a string, and a
  // false answer copies its bytes into data.
  auto d = delegate();
  if (d && !d->webSocketShouldConvertTextFrameToString(*this)) {
    handleMessage(SLMessage(SLData(text.begin(), text.end())));
  } else {
    handleMessage(SLMessage(std::move(text)));
  }
}

// The byte count paces the read path: a 300-byte message counts 300 until its callback has run.
// The shared pointer lets the queued block be copied without copying the message.
void SLWebSocket::handleMessage(SLMessage message) {
  auto shared = std::make_shared<SLMessage>(std::move(message));
  std::uint64_t bytes = 0;
  if (auto* text = std::get_if<std::string>(shared.get())) bytes = text->size();
  if (auto* data = std::get_if<SLData>(shared.get())) bytes = data->size();
  performDelegateBlock(
      [shared](SLWebSocket& ws, SLWebSocketDelegate* d) {
        if (d) d->webSocketDidReceiveMessage(ws, *shared);
      },
      bytes);
}

void SLWebSocket::handlePing(SLData&& payload) {
  // The pong goes out after every callback queued before it: it is handed to the writer from the
  // delegate queue, so whatever a later callback sends goes after it. Pings are answered also
  // after our close frame, until the peer's close has arrived (the writer then takes nothing).
  auto data = std::make_shared<SLData>(std::move(payload));
  performDelegateBlock([data](SLWebSocket& ws, SLWebSocketDelegate*) {
    ws.writer_->queue(detail::FrameWriter::frame(Opcode::Pong, *data));
  });
}

void SLWebSocket::handlePong(SLData&& payload) {
  auto data = std::make_shared<SLData>(std::move(payload));
  performDelegateBlock([data](SLWebSocket& ws, SLWebSocketDelegate* d) {
    if (d) d->webSocketDidReceivePong(ws, *data);
  });
}

// When we had not sent a close yet, the reply is 1000 with no reason; when we had, only the drain
// remains. The peer's code is the one reported later.
void SLWebSocket::handleCloseWithData(std::uint16_t code, std::optional<std::string> reason) {
  receivedClose_ = ReceivedClose{code, std::move(reason)};
  if (state_ == State::open) sendCloseFrame(CloseCodeNormal, std::nullopt);
  drain(State::draining);
}

// 1009 moves to failing and ends as an error; the other codes move to draining and end as a close
// report.
void SLWebSocket::receivedProtocolError(std::uint16_t code, const std::string& reason) {
  // The read path has stopped: nothing after the offending frame reaches the delegate.
  if (state_ == State::open) sendCloseFrame(code, reason);
  drain(code == CloseCodeMessageTooBig ? State::failing : State::draining);
}

// Failing ends as a too-big error; after the peer's close the report is clean with its code;
// otherwise the report is 1001 and not clean.
void SLWebSocket::handleStreamEnd() {
  switch (state_) {
    case State::ended: return;
    case State::failing:
      endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMessageTooBig, "Message too big"));
      return;
    default: break;
  }
  if (receivedClose_) {
    // The closing handshake is complete; the server simply closed first.
    endConnection(CloseReport{receivedClose_->code, receivedClose_->reason, true});
    return;
  }
  endConnection(CloseReport{CloseCodeGoingAway, std::string("Stream end encountered"), false});
}

// --- closing and ending ----------------------------------------------------------------------

bool SLWebSocket::closeWithCode(std::int64_t code, std::optional<std::string> reason) {
  // The range check comes before the cast: 70000 is refused rather than cut to 16 bits. Nothing is
  // posted on refusal.
  if (code < 0 || code > 0xFFFF || !isSendableCloseCode(static_cast<int>(code))) {
    SLLog(ns::log::Level::Debug, "refusing close code " + std::to_string(code));
    return false;
  }
  // Through the writer: a message another thread sends after this call waits for the close, and
  // is then dropped.
  auto self = shared_from_this();
  writer_->post([self, code, reason = std::move(reason)] { self->closeWithCodeOnWorkQueue(code, reason); });
  return true;
}

// 1000 with no reason.
void SLWebSocket::close() { closeWithCode(CloseCodeNormal, std::nullopt); }

void SLWebSocket::closeWithCodeOnWorkQueue(std::int64_t code, const std::optional<std::string>& reason) {
  switch (state_) {
    case State::idle:
    // The handshake request may still be queued; drain lets it out and then ends the connection.
    case State::connecting: drain(State::draining); return;  // no close frame before the handshake
    case State::open: sendCloseFrame(code, reason); return;
    default: return;  // closing already
  }
}

void SLWebSocket::sendCloseFrame(std::int64_t code, const std::optional<std::string>& reason) {
  setState(State::closing);
  // The reason is cut to 123 bytes on a character boundary; a reason that is still not UTF-8 is
  // dropped, so only the code goes out.
  std::string text = truncateCloseReason(reason.value_or(""));
  if (!isValidUtf8(text)) {
    SLLog(ns::log::Level::Debug, "dropping a close reason that is not UTF-8");
    text.clear();
  }
  // Every caller passes a code within 0 to 0xFFFF, so the cast keeps its value.
  std::vector<std::uint8_t> payload = makeClosePayload(static_cast<std::uint16_t>(code), text);
  // The wait for the server's close frame is bounded (armed before the frame leaves).
  std::weak_ptr<SLWebSocket> weak = weak_from_this();
  closeWait_ = dispatch::asyncAfter(*workQueue_, kCloseWaitTimeout, [weak] {
    if (auto s = weak.lock()) s->closeWaitExpired();
  });
  writer_->queue(detail::FrameWriter::frame(Opcode::Close, payload));
}

// A timer that fires after the connection ended does nothing; otherwise the report is 1006 and not
// clean.
void SLWebSocket::closeWaitExpired() {
  if (state_ == State::ended) return;
  SLLog(ns::log::Level::Debug, "no close frame from the server in time; dropping the connection");
  endConnection(CloseReport{CloseCodeAbnormal, std::nullopt, false});
}

// A second call with the same or an earlier state does nothing. When the writer is not idle yet,
// its drained callback runs endIfDrained later.
void SLWebSocket::drain(State next) {
  if (state_ >= next) return;
  setState(next);
  // Everything queued so far still goes out; new writes are refused from here on.
  writer_->finish();
  endIfDrained();
}

// Draining ends as a clean report with the peer's code; failing ends as a too-big error; any other
// state waits.
void SLWebSocket::endIfDrained() {
  // A socket closed before it was opened has no connection to end.
  if (!stream_ || !writer_->idle()) return;
  if (state_ == State::draining) {
    const ReceivedClose said = receivedClose_.value_or(ReceivedClose{});  // code 0 when none came
    endConnection(CloseReport{said.code, said.reason, true});
  } else if (state_ == State::failing) {
    endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMessageTooBig, "Message too big"));
  }
}

// The one place a connection ends: the ended state is set first, so calls that come back from the
// writer, read path or stream return at the guard, and exactly one delegate callback is queued.
void SLWebSocket::endConnection(Ending ending) {
  if (state_ == State::ended) return;
  setState(State::ended);
  connectTimeout_.cancel();
  closeWait_.cancel();
  // Nothing more goes out or comes in.
  writer_->finish();
  readPath_->stop();
  if (stream_) stream_->close();
  if (auto* error = std::get_if<SLError>(&ending)) {
    auto shared = std::make_shared<SLError>(std::move(*error));
    performDelegateBlock([shared](SLWebSocket& ws, SLWebSocketDelegate* d) {
      if (d) d->webSocketDidFailWithError(ws, *shared);
    });
  } else {
    auto report = std::make_shared<CloseReport>(std::move(std::get<CloseReport>(ending)));
    performDelegateBlock([report](SLWebSocket& ws, SLWebSocketDelegate* d) {
      if (d) d->webSocketDidCloseWithCode(ws, report->code, report->reason, report->wasClean);
    });
  }
  // Let go a step later, after the callbacks queued so far have been handed over.
  auto self = shared_from_this();
  // Each queued block holds its own pointer to the socket, so it still runs after this reset.
  workQueue_->async([self] { self->selfRetain_.reset(); });
}

// --- writing ---------------------------------------------------------------------------------

void SLWebSocket::sendMessage(Opcode opcode, std::span<const std::uint8_t> payload, SLData* takeOver) {
  // Checked before any work, so a message sent while not open costs nothing but a log line.
  if (readyState() != SL_OPEN) {
    SLLog(ns::log::Level::Debug, "dropping a message sent while the socket is not open");
    return;
  }
  // The frame is made (and its payload masked) before the writer is asked to queue it, so other
  // senders do not wait for that; a borrowed payload the writer can take at once goes straight
  // out instead, in pieces, without a copy of its own.
  detail::FrameWriter::Frame frame;
  bool dropped = false;
  // Running out of memory while building the frame becomes a 1009 close, posted so that it goes
  // after anything posted earlier.
  try {
    // A taken-over payload is moved into the frame; a borrowed one is copied into a frame only
    // when the writer cannot take it at once.
    if (takeOver) {
      frame = detail::FrameWriter::frame(opcode, std::move(*takeOver));
      if (writer_->queueUnlessPosted(frame, dropped)) return;
    } else {
      if (writer_->queueBorrowedUnlessPosted(opcode, payload, dropped)) return;
      frame = detail::FrameWriter::frame(opcode, payload);
    }
  } catch (const std::bad_alloc&) {
    auto self = shared_from_this();
    writer_->post([self] { self->closeWithCodeOnWorkQueue(CloseCodeMessageTooBig, std::string("Message too big")); });
    return;
  }
  // A close (or a message) handed to the work queue earlier goes first.
  auto self = shared_from_this();
  auto shared = std::make_shared<detail::FrameWriter::Frame>(std::move(frame));
  // Checked again on the work queue: a close may have run between the first check and this one.
  writer_->post([self, shared] {
    if (self->readyState() != SL_OPEN) {
      SLLog(ns::log::Level::Debug, "dropping a message sent while the socket is not open");
      return;
    }
    self->writer_->queue(std::move(*shared));
  });
}

void SLWebSocket::send(SLMessage message) {
  // Text is borrowed as a view of the string's bytes; data is handed over through a pointer into
  // this local message.
  if (auto* text = std::get_if<std::string>(&message)) {
    sendMessage(Opcode::Text,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                nullptr);
  } else if (auto* data = std::get_if<SLData>(&message)) {
    sendMessage(Opcode::Binary, {}, data);
  }
}

void SLWebSocket::send(SLData&& data) { sendMessage(Opcode::Binary, {}, &data); }

// The caller's bytes are borrowed, and copied only when the writer cannot take them at once.
void SLWebSocket::send(const SLData& data) { sendMessage(Opcode::Binary, data, nullptr); }

void SLWebSocket::sendPing(std::optional<SLData> payload) {
  SLData data = payload ? std::move(*payload) : SLData{};
  if (readyState() != SL_OPEN) {
    SLLog(ns::log::Level::Debug, "dropping a ping sent while the socket is not open");
    return;
  }
  // Control frames carry at most 125 payload bytes.
  if (data.size() > 125) {
    SLLog(ns::log::Level::Debug, "dropping a ping with more than 125 bytes");
    return;
  }
  auto frame = detail::FrameWriter::frame(Opcode::Ping, data);
  bool dropped = false;
  if (!writer_->queueUnlessPosted(frame, dropped)) {
    auto self = shared_from_this();
    auto shared = std::make_shared<detail::FrameWriter::Frame>(std::move(frame));
    writer_->post([self, shared] {
      if (self->readyState() == SL_OPEN) self->writer_->queue(std::move(*shared));
    });
  }
}

// Queue full means the pending bytes passed maximumPendingWriteSize; either way the connection
// ends with an error and no close frame.
void SLWebSocket::writerFault(bool queueFull) {
  if (queueFull) {
    SLLog(ns::log::Level::Debug, "too many bytes waiting to be written; failing the connection");
    endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorWriteQueueFull,
                            "Too many bytes waiting to be written"));
  } else {
    endConnection(makeError(SLWebSocketErrorDomain, SLWebSocketErrorWriteFailed, "Error writing to stream"));
  }
}

}  // namespace sockline
