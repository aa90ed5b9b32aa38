#include "sockline/SLWebSocket.hpp"

#include <cstdio>
#include <limits>

#include "crypto_glue.hpp"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "frame_writer.hpp"
#include "network_queue.hpp"

namespace sockline {

// --- logging ---------------------------------------------------------------------------------

namespace {

// The socket's lines of the system log: warnings always, the rest at debug level.
void SLLog(ns::log::Level level, const std::string& line) {
  ns::log::write(ns::log::Category::WebSocket, level, "SLWebSocket: " + line);
}

SLError makeError(std::string domain, std::int64_t code, std::string description) {
  SLError e;
  e.domain = std::move(domain);
  e.code = code;
  e.localizedDescription = std::move(description);
  return e;
}

std::shared_ptr<dispatch::Executor> mainQueueRef() {
  // The main queue lives for the whole process: a non-owning handle.
  return std::shared_ptr<dispatch::Executor>(std::shared_ptr<void>(), &dispatch::mainQueue());
}

bool validHeaderFields(const SLHeaderFields& fields) {
  for (const auto& [name, value] : fields) {
    if (!net::isValidFieldName(name) || !net::isValidFieldValue(value)) return false;
  }
  return true;
}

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

net::IoThread& SL_networkRunLoop() {
  // Started once, never stopped: every socket of the process shares it.
  static net::IoThread& thread = net::IoThread::processWide(SLNetworkThreadName, SLNetworkThreadShortName);
  return thread;
}

// --- frame reader events ---------------------------------------------------------------------

class SLWebSocket::ReaderSink : public FrameReader::Handler {
 public:
  explicit ReaderSink(SLWebSocket& ws) : ws_(ws) {}

  void onText(std::string&& text) override {
    auto d = ws_.delegate();
    if (d && !d->webSocketShouldConvertTextFrameToString(ws_)) {
      deliver(SLMessage(SLData(text.begin(), text.end())));
    } else {
      deliver(SLMessage(std::move(text)));
    }
  }
  void onBinary(std::vector<std::uint8_t>&& data) override { deliver(SLMessage(std::move(data))); }
  void onPing(std::vector<std::uint8_t>&& payload) override {
    // The pong goes out after every callback queued before it: it is handed to the writer from
    // the delegate queue, so whatever a later callback sends goes after it.
    auto data = std::make_shared<SLData>(std::move(payload));
    ws_.performDelegateBlock([data](SLWebSocket& ws, SLWebSocketDelegate*) {
      if (ws.readyState() != SL_OPEN) return;
      ws.writer_->queue(detail::FrameWriter::frame(Opcode::Pong, *data));
    });
  }
  void onPong(std::vector<std::uint8_t>&& payload) override {
    auto data = std::make_shared<SLData>(std::move(payload));
    ws_.performDelegateBlock([data](SLWebSocket& ws, SLWebSocketDelegate* d) {
      if (d) d->webSocketDidReceivePong(ws, *data);
    });
  }
  void onClose(std::uint16_t code, std::optional<std::string> reason) override {
    ws_.receivedCloseFrame_ = true;
    ws_.closeCode_ = code;
    ws_.closeReason_ = std::move(reason);
    if (ws_.readyState() == SL_OPEN) ws_.closeWithCodeOnWorkQueue(CloseCodeNormal, std::nullopt);
    ws_.closeConnection();
  }
  void onFailure(std::uint16_t code, std::string reason) override {
    if (code == CloseCodeMessageTooBig) ws_.tooBig_ = true;
    ws_.closeWithProtocolError(code, reason);
  }

 private:
  void deliver(SLMessage message) {
    auto shared = std::make_shared<SLMessage>(std::move(message));
    std::uint64_t bytes = 0;
    if (auto* text = std::get_if<std::string>(shared.get())) bytes = text->size();
    if (auto* data = std::get_if<SLData>(shared.get())) bytes = data->size();
    ws_.performDelegateBlock(
        [shared](SLWebSocket& ws, SLWebSocketDelegate* d) {
          if (d) d->webSocketDidReceiveMessage(ws, *shared);
        },
        bytes);
  }
  SLWebSocket& ws_;
};

// --- initialisation --------------------------------------------------------------------------

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request,
                                                             std::optional<std::vector<std::string>> protocols,
                                                             bool allowsUntrustedSSLCertificates) {
  auto parts = SLURLParts::parse(request.URL);
  if (!parts || !parts->isWebSocketScheme()) {
    SLLog(ns::log::Level::Debug, "refusing URL that is not ws, wss, http or https");
    return nullptr;
  }
  if (protocols) {
    for (const auto& p : *protocols) {
      if (!isValidSubprotocol(p)) {
        SLLog(ns::log::Level::Debug, "refusing invalid subprotocol name");
        return nullptr;
      }
    }
  }
  if (!validHeaderFields(request.allHTTPHeaderFields)) {
    SLLog(ns::log::Level::Debug, "refusing header fields that would break the request");
    return nullptr;
  }
  return std::make_shared<SLWebSocket>(PrivateTag{}, std::move(request), std::move(*parts), std::move(protocols),
                                       allowsUntrustedSSLCertificates);
}

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request,
                                                             std::optional<std::vector<std::string>> protocols) {
  return initWithURLRequest(std::move(request), std::move(protocols), false);
}

std::shared_ptr<SLWebSocket> SLWebSocket::initWithURLRequest(SLURLRequest request) {
  return initWithURLRequest(std::move(request), std::nullopt, false);
}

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

SLWebSocket::SLWebSocket(PrivateTag, SLURLRequest request, SLURLParts url,
                         std::optional<std::vector<std::string>> protocols, bool allowsUntrusted)
    : request_(std::move(request)),
      parts_(std::move(url)),
      requestedProtocols_(std::move(protocols)),
      workQueue_(std::make_shared<detail::NetworkQueue>(SL_networkRunLoop())),
      writer_(std::make_shared<detail::FrameWriter>(workQueue_)),
      delegateDispatchQueue_(mainQueueRef()),
      allowsUntrustedSSLCertificates_(allowsUntrusted) {}

SLWebSocket::~SLWebSocket() {
  connectTimeout_.cancel();
  closeWait_.cancel();
  if (stream_) stream_->close();
}

// --- properties ------------------------------------------------------------------------------

std::shared_ptr<SLWebSocketDelegate> SLWebSocket::delegate() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return delegate_.lock();
}

void SLWebSocket::setDelegate(std::weak_ptr<SLWebSocketDelegate> delegate) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  delegate_ = std::move(delegate);
}

std::optional<std::string> SLWebSocket::protocol() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return protocol_;
}

std::optional<net::HttpResponseHeader> SLWebSocket::receivedHTTPHeaders() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return receivedHTTPHeaders_;
}

std::vector<SLHTTPCookie> SLWebSocket::requestCookies() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return requestCookies_;
}

bool SLWebSocket::setRequestCookies(std::vector<SLHTTPCookie> cookies) {
  if (!validCookies(cookies)) {
    SLLog(ns::log::Level::Debug, "refusing cookies that would break the request");
    return false;
  }
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  requestCookies_ = std::move(cookies);
  return true;
}

std::shared_ptr<dispatch::Executor> SLWebSocket::delegateDispatchQueue() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return delegateDispatchQueue_;
}

void SLWebSocket::setDelegateDispatchQueue(std::shared_ptr<dispatch::Executor> queue) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  delegateDispatchQueue_ = std::move(queue);
}

bool SLWebSocket::allowsUntrustedSSLCertificates() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return allowsUntrustedSSLCertificates_;
}

void SLWebSocket::setAllowsUntrustedSSLCertificates(bool allows) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  allowsUntrustedSSLCertificates_ = allows;
}

std::uint64_t SLWebSocket::maximumMessageSize() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return maximumMessageSize_;
}

void SLWebSocket::setMaximumMessageSize(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  maximumMessageSize_ = bytes;
}

std::uint64_t SLWebSocket::maximumPendingWriteSize() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  if (maximumPendingWriteSize_ != 0) return maximumPendingWriteSize_;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return maximumMessageSize_ > kMax / 4 ? kMax : 4 * maximumMessageSize_;
}

void SLWebSocket::setMaximumPendingWriteSize(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  maximumPendingWriteSize_ = bytes;
}

// --- helpers ---------------------------------------------------------------------------------

void SLWebSocket::setReadyState(SLReadyState state) {
  // States only move forward.
  std::int64_t current = readyState_.load();
  if (state > current) readyState_.store(state);
}

void SLWebSocket::performDelegateBlock(std::function<void(SLWebSocket&, SLWebSocketDelegate*)> block,
                                       std::uint64_t bytes) {
  std::shared_ptr<dispatch::Executor> queue = delegateDispatchQueue();
  if (!queue) return;
  auto self = shared_from_this();
  undeliveredCount_ += 1;
  undeliveredBytes_ += bytes;
  queue->async([self, bytes, block = std::move(block)] {
    auto d = self->delegate();
    block(*self, d.get());
    self->delivered(bytes);
  });
}

namespace {
// Reading pauses once this many callbacks wait for the delegate (or twice the largest message
// in bytes) and resumes when half as many (or one largest message) are left.
constexpr std::uint64_t kMaxUndeliveredCallbacks = 1024;
}  // namespace

bool SLWebSocket::deliveryBacklogFull() const {
  return undeliveredCount_.load() >= kMaxUndeliveredCallbacks ||
         undeliveredBytes_.load() > 2 * backlogByteLimit_.load();
}

bool SLWebSocket::deliveryBacklogLow() const {
  return undeliveredCount_.load() <= kMaxUndeliveredCallbacks / 2 &&
         undeliveredBytes_.load() <= backlogByteLimit_.load();
}

void SLWebSocket::delivered(std::uint64_t bytes) {
  undeliveredBytes_ -= bytes;
  undeliveredCount_ -= 1;
  // The work queue sets `readingPaused_` before it looks at the backlog a last time, so either
  // it sees this drain or this sees the pause.
  if (readingPaused_.load() && deliveryBacklogLow() && !resumePosted_.exchange(true)) {
    auto self = shared_from_this();
    workQueue_->async([self] {
      self->resumePosted_ = false;
      self->resumeReading();
    });
  }
}

// --- opening ---------------------------------------------------------------------------------

void SLWebSocket::open() {
  {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    if (openCalled_) return;
    openCalled_ = true;
  }
  auto self = shared_from_this();
  workQueue_->async([self] {
    self->selfRetain_ = self;
    if (self->readyState() != SL_CONNECTING) return;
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

void SLWebSocket::connectTimedOut() {
  if (readyState() != SL_CONNECTING) return;
  failWithError(makeError(SLSocklineErrorDomain, SLSocklineErrorConnectTimeout, "Timeout Connecting to Server"));
}

void SLWebSocket::openConnection() {
  net::StreamOptions options;
  options.host = parts_.host;
  options.port = parts_.effectivePort();
  options.secure = parts_.isSecure();
  switch (request_.networkServiceType) {
    case 1: options.serviceType = net::NetworkServiceType::VoIP; break;
    case 2: options.serviceType = net::NetworkServiceType::Video; break;
    case 3: options.serviceType = net::NetworkServiceType::Background; break;
    case 4: options.serviceType = net::NetworkServiceType::Voice; break;
    default: break;
  }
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
  std::uint64_t maxMessage = maximumMessageSize();
  frameReader_ = std::make_unique<FrameReader>(FrameReader::Options{maxMessage});
  backlogByteLimit_ = maxMessage > std::numeric_limits<std::uint64_t>::max() / 2
                          ? std::numeric_limits<std::uint64_t>::max() / 2
                          : maxMessage;
  readerSink_ = std::make_unique<ReaderSink>(*this);

  // The stream works inside this socket's work queue: its events arrive there directly.
  std::weak_ptr<SLWebSocket> weak = weak_from_this();
  stream_ = net::StreamPair::create(workQueue_->strand(), options, [weak](net::StreamEvent&& event) {
    auto self = weak.lock();
    if (!self) return;  // a socket that is gone handles nothing
    self->handleStreamEvent(event);
  });
  writer_->start(
      stream_, maximumPendingWriteSize(),
      [weak](detail::FrameWriter::Fault fault) {
        if (auto self = weak.lock()) self->writerFault(fault == detail::FrameWriter::Fault::QueueFull);
      },
      [weak] {
        if (auto self = weak.lock()) self->pumpWriting();
      });
  stream_->open();
}

void SLWebSocket::handleStreamEvent(net::StreamEvent& event) {
  switch (event.kind) {
    case net::StreamEvent::Kind::Opened:
      streamOpened_ = true;
      if (readyState() == SL_CONNECTING) didConnect();
      pumpWriting();
      break;
    case net::StreamEvent::Kind::Bytes: {
      const std::uint8_t* data = event.bytes.data();
      const std::size_t size = event.bytes.size();
      if (readingPaused_.load() && readyState() != SL_CLOSED) {
        // Waiting for the delegate: keep the bytes unparsed (and unreported, so the stream
        // stops reading once enough of them wait).
        heldInput_.insert(heldInput_.end(), data, data + size);
        break;
      }
      std::size_t used = readyState() != SL_CLOSED ? handleBytes(data, size) : size;
      if (used < size) heldInput_.assign(data + used, data + size);
      if (stream_ && used > 0) stream_->consumed(used);
      break;
    }
    case net::StreamEvent::Kind::Error:
      if (request_.SL_SSLPinnedCertificates && event.trust && !event.trust->trusted()) {
        failWithError(makeError(SLSocklineCertErrorDomain, SLSocklineErrorInvalidServerCert, "Invalid server cert"));
      } else {
        failWithError(makeError(event.error.domain, event.error.code, event.error.description));
      }
      break;
    case net::StreamEvent::Kind::End:
      if (readingPaused_.load() && readyState() != SL_CLOSED) {
        endPending_ = true;  // after the held bytes (the server's close frame may be among them)
        break;
      }
      handleStreamEnd();
      break;
  }
}

void SLWebSocket::didConnect() {
  secKey_ = generateSecKey();
  auto request = buildHandshakeRequest(parts_, secKey_, static_cast<int>(webSocketVersion_), requestedProtocols_,
                                       requestCookies(), request_.allHTTPHeaderFields);
  if (!request) {
    // Checked when the socket and its cookies were set; kept as a last guard.
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake, "Invalid handshake request"));
    return;
  }
  basicAuthorizationString_ = request->basicAuthorization;
  writer_->queue(detail::FrameWriter::rawBytes(std::vector<std::uint8_t>(request->text.begin(), request->text.end())));
}

std::size_t SLWebSocket::handleBytes(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  if (!handshakeComplete_) {
    auto status = headerAccumulator_.feed(data, size, used);
    if (status == net::HttpHeaderAccumulator::Status::TooLarge) {
      failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorResponseTooLarge,
                              "Handshake response header too large"));
      return size;
    }
    if (status == net::HttpHeaderAccumulator::Status::NeedMore) return size;
    handshakeComplete_ = true;
    HTTPHeadersDidFinish();
  }
  if (readyState() == SL_CLOSED || used == size) return size;
  return used + readFrames(data + used, size - used);
}

void SLWebSocket::HTTPHeadersDidFinish() {
  auto response = net::HttpResponseHeader::parse(headerAccumulator_.header());
  if (!response) {
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMalformedResponse,
                            "Invalid HTTP response from server"));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    receivedHTTPHeaders_ = *response;
  }
  SLHandshakeCheck check = checkHandshakeResponse(*response, secKey_, requestedProtocols_);
  switch (check.verdict) {
    case SLHandshakeVerdict::BadStatus: {
      SLError e = makeError(SLWebSocketErrorDomain, SLWebSocketErrorBadResponseCode,
                            "received bad response code from server " + std::to_string(check.statusCode));
      e.userInfo[SLHTTPResponseErrorKey] = static_cast<std::int64_t>(check.statusCode);
      failWithError(std::move(e));
      return;
    }
    case SLHandshakeVerdict::BadAccept:
      failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake,
                              "Invalid Sec-WebSocket-Accept response"));
      return;
    case SLHandshakeVerdict::UnrequestedProtocol:
      failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorInvalidHandshake,
                              "Server specified Sec-WebSocket-Protocol that wasn't requested"));
      return;
    case SLHandshakeVerdict::Accepted: break;
  }
  if (readyState() != SL_CONNECTING) return;  // closed while the response was on its way
  {
    std::lock_guard<std::mutex> lock(propertiesMutex_);
    protocol_ = check.protocol;
  }
  connectTimeout_.cancel();
  setReadyState(SL_OPEN);
  performDelegateBlock([](SLWebSocket& ws, SLWebSocketDelegate* d) {
    if (d) d->webSocketDidOpen(ws);
  });
}

namespace {
// Received bytes are parsed in pieces of this size, so that reading can pause between them
// when a flood of small messages fills the delivery backlog.
constexpr std::size_t kParsePiece = 4096;
}  // namespace

std::size_t SLWebSocket::readFrames(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (!frameReader_ || frameReader_->finished() || readyState() == SL_CLOSED) return size;
    if (pauseForDelivery()) return done;
    std::size_t n = std::min(size - done, kParsePiece);
    frameReader_->feed(data + done, n, *readerSink_);
    done += n;
  }
  return size;
}

bool SLWebSocket::pauseForDelivery() {
  if (!deliveryBacklogFull()) return false;
  readingPaused_ = true;
  if (!deliveryBacklogLow()) return true;  // `delivered` resumes once it is
  readingPaused_ = false;                  // drained meanwhile
  return false;
}

void SLWebSocket::resumeReading() {
  if (!readingPaused_.load()) return;
  const bool closed = readyState() == SL_CLOSED;
  if (!closed && !deliveryBacklogLow()) return;
  readingPaused_ = false;
  while (!closed && heldOffset_ < heldInput_.size()) {
    std::size_t used = handleBytes(heldInput_.data() + heldOffset_, heldInput_.size() - heldOffset_);
    heldOffset_ += used;
    if (stream_ && used > 0) stream_->consumed(used);
    if (readingPaused_.load()) {
      if (heldOffset_ > heldInput_.size() / 2) {
        heldInput_.erase(heldInput_.begin(), heldInput_.begin() + static_cast<std::ptrdiff_t>(heldOffset_));
        heldOffset_ = 0;
      }
      return;
    }
  }
  // Closed meanwhile: what is left is dropped.
  if (stream_ && heldOffset_ < heldInput_.size()) stream_->consumed(heldInput_.size() - heldOffset_);
  std::vector<std::uint8_t>().swap(heldInput_);
  heldOffset_ = 0;
  if (endPending_) {
    endPending_ = false;
    handleStreamEnd();
  }
}

void SLWebSocket::handleStreamEnd() {
  if (tooBig_ && !failed_ && !sentClose_) {
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMessageTooBig, "Message too big"));
    return;
  }
  if (sentClose_ || failed_) {
    setReadyState(SL_CLOSED);
    scheduleCleanup();
    return;
  }
  if (closeWhenFinishedWriting_ && receivedCloseFrame_) {
    // The closing handshake is complete; the server simply closed first.
    sentClose_ = true;
    finishClose(closeCode_, closeReason_, true);
    return;
  }
  sentClose_ = true;
  finishClose(CloseCodeGoingAway, std::string("Stream end encountered"), false);
}

// --- failing and closing ---------------------------------------------------------------------

void SLWebSocket::failWithError(SLError error) {
  if (readyState() == SL_CLOSED) return;
  failed_ = true;
  connectTimeout_.cancel();
  closeWait_.cancel();
  auto shared = std::make_shared<SLError>(std::move(error));
  performDelegateBlock([shared](SLWebSocket& ws, SLWebSocketDelegate* d) {
    if (d) d->webSocketDidFailWithError(ws, *shared);
  });
  setReadyState(SL_CLOSED);
  // Nothing useful can be written any more: drop the connection now.
  closeWhenFinishedWriting_ = true;
  writer_->finish();
  if (stream_) stream_->close();
  scheduleCleanup();
}

bool SLWebSocket::closeWithCode(std::int64_t code, std::optional<std::string> reason) {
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

void SLWebSocket::close() { closeWithCode(CloseCodeNormal, std::nullopt); }

void SLWebSocket::closeWithCodeOnWorkQueue(std::int64_t code, const std::optional<std::string>& reason) {
  SLReadyState state = readyState();
  if (state == SL_CLOSING || state == SL_CLOSED) return;
  setReadyState(SL_CLOSING);
  if (state == SL_CONNECTING) {
    closeConnection();
    return;
  }
  std::string text = truncateCloseReason(reason.value_or(""));
  if (!isValidUtf8(text)) {
    SLLog(ns::log::Level::Debug, "dropping a close reason that is not UTF-8");
    text.clear();
  }
  std::vector<std::uint8_t> payload = makeClosePayload(static_cast<std::uint16_t>(code), text);
  // The wait for the server's close frame is bounded (armed before the frame leaves).
  if (!closeWait_.isPending()) {
    std::weak_ptr<SLWebSocket> weak = weak_from_this();
    closeWait_ = dispatch::asyncAfter(*workQueue_, kCloseWaitTimeout, [weak] {
      if (auto s = weak.lock()) s->closeWaitExpired();
    });
  }
  writer_->queue(detail::FrameWriter::frame(Opcode::Close, payload));
}

void SLWebSocket::closeWithProtocolError(std::uint16_t code, const std::string& reason) {
  // The reader has stopped: nothing after the offending frame reaches the delegate.
  closeWithCodeOnWorkQueue(code, reason);
  closeConnection();
}

void SLWebSocket::closeWaitExpired() {
  if (sentClose_ || failed_ || readyState() == SL_CLOSED) return;
  SLLog(ns::log::Level::Debug, "no close frame from the server in time; dropping the connection");
  sentClose_ = true;
  finishClose(CloseCodeAbnormal, std::nullopt, false);
}

void SLWebSocket::finishClose(std::int64_t code, std::optional<std::string> reason, bool wasClean) {
  if (stream_) stream_->close();
  connectTimeout_.cancel();
  closeWait_.cancel();
  if (!failed_) {
    setReadyState(SL_CLOSED);
    auto r = std::make_shared<std::optional<std::string>>(std::move(reason));
    performDelegateBlock([code, r, wasClean](SLWebSocket& ws, SLWebSocketDelegate* d) {
      if (d) d->webSocketDidCloseWithCode(ws, code, *r, wasClean);
    });
  }
  scheduleCleanup();
}

void SLWebSocket::scheduleCleanup() {
  if (cleanupScheduled_) return;
  cleanupScheduled_ = true;
  // Released in a later step, after the callbacks queued so far have been handed over.
  auto self = shared_from_this();
  workQueue_->async([self] {
    if (self->stream_) self->stream_->close();
    self->selfRetain_.reset();
  });
}

// --- writing ---------------------------------------------------------------------------------

void SLWebSocket::sendMessage(Opcode opcode, std::span<const std::uint8_t> payload, SLData* takeOver) {
  if (readyState() != SL_OPEN) {
    SLLog(ns::log::Level::Debug, "dropping a message sent while the socket is not open");
    return;
  }
  // The frame is made (and its payload masked) before the writer is asked to queue it, so other
  // senders do not wait for that; a borrowed payload the writer can take at once goes straight
  // out instead, in pieces, without a copy of its own.
  detail::FrameWriter::Frame frame;
  bool dropped = false;
  try {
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
  writer_->post([self, shared] {
    if (self->readyState() != SL_OPEN) {
      SLLog(ns::log::Level::Debug, "dropping a message sent while the socket is not open");
      return;
    }
    self->writer_->queue(std::move(*shared));
  });
}

void SLWebSocket::send(SLMessage message) {
  if (auto* text = std::get_if<std::string>(&message)) {
    sendMessage(Opcode::Text,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                nullptr);
  } else if (auto* data = std::get_if<SLData>(&message)) {
    sendMessage(Opcode::Binary, {}, data);
  }
}

void SLWebSocket::send(SLData&& data) { sendMessage(Opcode::Binary, {}, &data); }

void SLWebSocket::send(const SLData& data) { sendMessage(Opcode::Binary, data, nullptr); }

void SLWebSocket::sendPing(std::optional<SLData> payload) {
  SLData data = payload ? std::move(*payload) : SLData{};
  if (readyState() != SL_OPEN) {
    SLLog(ns::log::Level::Debug, "dropping a ping sent while the socket is not open");
    return;
  }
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

void SLWebSocket::writerFault(bool queueFull) {
  if (queueFull) {
    SLLog(ns::log::Level::Debug, "too many bytes waiting to be written; failing the connection");
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorWriteQueueFull,
                            "Too many bytes waiting to be written"));
  } else {
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorWriteFailed, "Error writing to stream"));
  }
}

void SLWebSocket::pumpWriting() {
  if (!stream_ || !closeWhenFinishedWriting_ || sentClose_ || failed_ || !writer_->idle()) return;
  // Everything is written (or the connection never came up and nothing was): close.
  if (tooBig_) {
    failWithError(makeError(SLWebSocketErrorDomain, SLWebSocketErrorMessageTooBig, "Message too big"));
    return;
  }
  sentClose_ = true;
  finishClose(closeCode_, closeReason_, true);
}

void SLWebSocket::closeConnection() {
  // Everything queued so far still goes out; new writes are refused from here on.
  closeWhenFinishedWriting_ = true;
  writer_->finish();
  pumpWriting();
}

}  // namespace sockline
