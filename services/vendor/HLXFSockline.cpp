/*
 * Runs one streaming dictation connection. connectWithDictationParam signs the URL and opens a new
 * socket. The send methods build each JSON frame and either write it or queue it until the open.
 * The delegate methods turn socket events into status changes and calls of the callback. Only
 * events from the socket currently held are acted on, so a replaced or dropped socket cannot
 * change the status or reach the callback. webSocketDidOpen flushes the queued frames in order,
 * and a failure or close drops both the socket and the queue.
 */
#include "HLXFSockline.h"

#include "HLPLSpeechConnection.h"
#include "ServiceLog.h"
#include "XFSocketFrames.h"
#include "foundation/log.h"

using namespace vendor::detail;

// ---- HLXFSockline ------------------------------------------------------------------------------

std::shared_ptr<HLXFSockline> HLXFSockline::xf_SocklineManager() {
  // A function-local static: it is built once, on the first call, and every later caller shares
  // it.
  static const std::shared_ptr<HLXFSockline> shared = create();
  return shared;
}

std::shared_ptr<HLXFSockline> HLXFSockline::create() {
  vendor::registerDictationRecordClasses();
  // The constructor is private, so every instance is owned by a shared_ptr, which weak_from_this
  // in connectWithDictationParam needs.
  return std::shared_ptr<HLXFSockline>(new HLXFSockline());
}

HLXFSockline::~HLXFSockline() { speech::detachSpeechSocket(socket_); }

void HLXFSockline::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param) {
  dictationCurrentParam = param;
  // The previous socket is handed to detachSpeechSocket and its queued frames are dropped before a
  // new socket takes its place.
  speech::detachSpeechSocket(socket_);
  pending_.clear();
  socket_ = makeSocket(vendor::signDictationConnection(param));
  xf_socketRockStatus_ = kStatusNotOpen;
  // Without a socket the status becomes failed and no event follows; later sends then reach only
  // the frame observer, since write has no socket to send on.
  if (!socket_) {
    xf_socketRockStatus_ = kStatusFailed;
    return;
  }
  socket_->setDelegate(weak_from_this());
  socket_->open();
}

void HLXFSockline::send(int status, std::span<const std::uint8_t> data, int business) {
  send(status, data.size(), vendor::dictationFrame(status, data, business));
}

void HLXFSockline::send(int status, std::size_t audioBytes, std::string text) {
  // Frames wait only while a socket exists and is not yet open; after an open, a reply, a failure
  // or a close, the frame is written at once.
  if (socket_ && xf_socketRockStatus_ == kStatusNotOpen) {
    // A frame sent before the open would be dropped (the first one carries the session's
    // parameters): frames wait for the open and go out in order then.
    pending_.push_back({status, audioBytes, std::move(text)});
    return;
  }
  write(status, audioBytes, text);
}

void HLXFSockline::write(int status, std::size_t audioBytes, const std::string& text) {
  if (frameObserver_) frameObserver_(status, audioBytes, text);
  if (socket_) socket_->send(sockline::SLMessage(text));
}

void HLXFSockline::sendHeader(std::span<const std::uint8_t> data) {
  // The frame is built once (reading the settings once, and logging its choice of symbols once)
  // and the frame sent is the one logged.
  std::string text = vendor::dictationFrame(0, data, 3);
  const std::string shown = vendor::loggableFrame(text);
  ns::systemLog("----header param --" + shown);
  speech::logFile("XFWebSocket首帧参数-------" + shown);
  send(0, data.size(), std::move(text));
}

void HLXFSockline::sendMiddle(std::span<const std::uint8_t> data) { send(1, data, 0); }

void HLXFSockline::sendEnd(std::span<const std::uint8_t> data) {
  std::string text = vendor::dictationFrame(2, data, 0);
  ns::systemLog("----end param --" + vendor::loggableFrame(text));
  send(2, data.size(), std::move(text));
}

void HLXFSockline::call(int code, const ns::Id& object) {
  // The callback is copied first, so a callback that replaces itself while running still runs to
  // its end.
  auto callback = xf_SocklineCallback_;
  if (callback) callback(code, object);
}

void HLXFSockline::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("webSocketDidOpen222");
  xf_socketRockStatus_ = kStatusOpen;
  // The queue is moved out and cleared before writing, because a moved-from vector's contents are
  // unspecified; each frame then goes out once, in the order given.
  auto waiting = std::move(pending_);
  pending_.clear();
  for (const auto& frame : waiting) write(frame.status, frame.audioBytes, frame.text);
}

void HLXFSockline::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  const auto* text = std::get_if<std::string>(&message);
  const std::string shown = text ? *text : std::string("(binary)");
  ns::debugLog("didReceiveMessage------" + shown);
  speech::logFile("XFWebSocket------" + std::to_string(shown.size()) + " bytes");
  // Any message, even a binary one, marks the status as received; a reply that does not parse as
  // JSON is logged and reaches no callback.
  xf_socketRockStatus_ = kStatusReceived;
  if (!text) return;
  auto object = parseReplyText(*text);
  if (!object) return;
  ns::Ref<ns::Error> error;
  // A reply whose fields do not fit HLDictationUploadResult goes on as code 1 with the error;
  // otherwise the callback gets the reply's own code.
  auto reply = datarecord::DataRecord::initWithDictionary<HLDictationUploadResult>(object, &error);
  if (!reply) {
    call(1, error);
  } else {
    call(reply->code, reply);
  }
}

void HLXFSockline::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didFailWithError---" + error.localizedDescription);
  speech::logFile("XFWebSocket didFailWithError------" + error.localizedDescription);
  xf_socketRockStatus_ = kStatusFailed;
  socket_.reset();
  pending_.clear();
  call(1, ns::Error::withDescription(error.domain, error.code, error.localizedDescription));
}

void HLXFSockline::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                             const std::optional<std::string>& reason, bool wasClean) {
  (void)code;
  (void)wasClean;
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didCloseWithCode444---" + reason.value_or(""));
  speech::logFile("XFWebSocket didFailWithError-------" + reason.value_or(""));
  xf_socketRockStatus_ = kStatusClosed;
  socket_.reset();
  pending_.clear();
  call(1, ns::str("断开连接"));
}

void HLXFSockline::webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didReceivePong----" + std::to_string(payload.size()) + " bytes");
}
