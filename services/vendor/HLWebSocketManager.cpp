#include "HLWebSocketManager.h"

#include <algorithm>

#include "HLPLSpeechConnection.h"
#include "HLPLStreamingSession.h"
#include "HLPLWebSocketManager.h"
#include "ServiceLog.h"
#include "VendorSettings.h"
#include "XFSocketFrames.h"
#include "dispatch/main_queue.h"
#include "foundation/date_formatter.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"

using namespace vendor::detail;

namespace {

ns::Ref<ns::Error> dictationError(long long code, const std::string& why) {
  return ns::Error::withDescription(vendor::kDictationErrorDomain, code, why);
}

void postError() { ns::NotificationCenter::defaultCenter().postNotificationName(speech::kWebSocketErrorNotification); }

}  // namespace

// ---- HLWebSocketManager ------------------------------------------------------------------------

// One recording, from connect to its end (see speech::StreamingSession): what was handed over,
// how far the current connection has sent it, and the delayed work (the chunk steps, the
// reconnect, the end guard), which ends with it.
struct HLWebSocketManager::Session : speech::StreamingSession {
  // sendMessage has handed the recording over.
  bool hasAudio = false;
};

// One connection, from its signed socket to its close or failure; its flags end with it, so a
// connection made again starts from nothing (an error on it is notified again).
struct HLWebSocketManager::Connection {
  std::shared_ptr<sockline::SLWebSocket> socket;
  speech::ConnectionStatus hl_socketStatus = kStatusNotOpen;
  // An error has been notified on this connection.
  bool isError = false;
  // The last frame has gone out on this connection.
  bool iswebclose = false;
  // The service answered this recording with an error code or a reply that cannot be read.
  bool refused = false;
  // The replies of the current send.
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { speech::detachSpeechSocket(socket); }
};

std::shared_ptr<HLWebSocketManager> HLWebSocketManager::webSocketManager() {
  static const std::shared_ptr<HLWebSocketManager> shared = create();
  return shared;
}

std::shared_ptr<HLWebSocketManager> HLWebSocketManager::create() {
  vendor::registerDictationRecordClasses();
  return std::shared_ptr<HLWebSocketManager>(new HLWebSocketManager());
}

HLWebSocketManager::~HLWebSocketManager() {
  session_.reset();
  connection_.reset();
}

std::string HLWebSocketManager::getTime() {
  const auto when = vendor::now();
  const std::string text = vendor::httpDate(when);
  ns::systemLog("fixString == " + text);
  ns::systemLog("nowDate == " +
                ns::Date::withTimeIntervalSince1970(std::chrono::duration<double>(when.time_since_epoch()).count())
                    ->description());
  return text;
}

std::string HLWebSocketManager::getUTCFormateLocalDate(const std::string& text) {
  ns::DateFormatter reader;
  reader.setDateFormat("yyyy-MM-dd HH:mm:ss");
  auto when = reader.dateFromString(text);
  if (!when) return "";
  ns::DateFormatter writer;
  writer.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZ");
  writer.setTimeZone(ns::TimeZone::withName("GMT"));
  return writer.stringFromDate(*when);
}

speech::ConnectionStatus HLWebSocketManager::hl_socketStatus() const {
  return connection_ ? connection_->hl_socketStatus : lastStatus_;
}

bool HLWebSocketManager::isSending() const { return session_ && session_->hasAudio && !session_->held.caughtUp(); }

bool HLWebSocketManager::isCurrent(const sockline::SLWebSocket& webSocket) const {
  return connection_ && connection_->socket.get() == &webSocket;
}

bool HLWebSocketManager::openSignedConnection(const ns::Ref<HLDictationWebSocketParam>& param) {
  connection_.reset();
  auto connection = std::make_unique<Connection>();
  const std::string url = vendor::signDictationConnection(param);
  connection->socket = makeSocket(url);
  if (!connection->socket) {
    ns::systemLog("XFWebSocket: not a usable dictation address");
    lastStatus_ = kStatusFailed;
    return false;
  }
  connection_ = std::move(connection);
  connection_->socket->setDelegate(weak_from_this());
  connection_->socket->open();
  return true;
}

void HLWebSocketManager::endConnection(speech::ConnectionStatus status) {
  lastStatus_ = status;
  connection_.reset();
}

void HLWebSocketManager::beginSession() {
  if (session_) ns::systemLog("XFWebSocket: a new connect ends the previous recording unreported");
  session_ = std::make_shared<Session>();
}

void HLWebSocketManager::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param) {
  dictationCurrentParam = param;
  beginSession();
  if (!openSignedConnection(param)) session_.reset();
}

void HLWebSocketManager::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param, Callback callBack) {
  connectCallBack = std::move(callBack);
  beginSession();
  if (!openSignedConnection(param)) session_.reset();
}

void HLWebSocketManager::closeWebSocket() {
  session_.reset();
  endConnection(kStatusClosed);
}

void HLWebSocketManager::sendFrame(int status, std::span<const std::uint8_t> audio, int business) {
  const std::string text = vendor::dictationFrame(status, audio, business);
  if (frameObserver_) frameObserver_(status, audio.size(), text);
  if (connection_ && connection_->socket) connection_->socket->send(sockline::SLMessage(text));
}

void HLWebSocketManager::deliver(int status, const ns::Id& object) {
  auto callBack = callBlock;  // the callback may start another send
  if (callBack) callBack(status, object);
}

void HLWebSocketManager::endSession(const ns::Ref<ns::Error>& failure) {
  if (!session_) return;
  const bool told = session_->hasAudio;  // only a caller of sendMessage waits for its outcome
  session_.reset();                      // its held audio and delayed work go with it
  if (failure && told) deliver(0, failure);
}

// ---- The whole-buffer sender -------------------------------------------------------------------

void HLWebSocketManager::sendMessage(std::vector<std::uint8_t> data, Callback callBack) {
  callBlock = std::move(callBack);
  if (connection_) connection_->resultArray->removeAllObjects();
  if (data.empty()) {
    deliver(0, dictationError(vendor::kDictationErrorEmptyBuffer, "there is no audio to send"));
    return;
  }
  if (!session_) {
    deliver(0, dictationError(vendor::kDictationErrorNotConnected, "there is no dictation connection"));
    return;
  }
  Session& session = *session_;
  session.pacing.cancel();
  session.held = speech::HeldAudio();
  session.hasAudio = true;
  session.restarted = false;
  // The chunks: 8,000 bytes each, the last with the rest. A buffer of one chunk goes out whole in
  // the first frame; an empty last frame then ends the audio.
  const std::size_t size = data.size();
  const std::size_t frame = std::min<std::size_t>(kFrameSize, size);
  const std::size_t total = (size + frame - 1) / frame;
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t begin = i * frame;
    session.held.append(std::span<const std::uint8_t>(data).subspan(begin, std::min(frame, size - begin)),
                        total > 1 && i + 1 == total);
  }
  if (total == 1) session.held.append({}, true);
  // A first frame sent before the open would be dropped, and with it the whole recording: the
  // chunks begin once the connection is open. The wait for it is bounded, whether its handshake
  // is still under way or no connection is being made (between a close and the next one).
  if (isOpen()) {
    sendHeldFrames();
  } else {
    startEndGuard();
  }
}

void HLWebSocketManager::sendHeldFrames() {
  if (!session_ || !isOpen()) return;
  Session& session = *session_;
  if (session.held.caughtUp()) return;
  const std::size_t index = session.held.sent();
  const bool last = index + 1 == session.held.frames() && session.held.ended();
  const auto bytes = session.held.takeNext();
  if (index == 0) {
    const std::string shown = vendor::loggableFrame(vendor::dictationFrame(0, bytes, 1));
    speech::logFile("XFWebSocket首帧参数-------" + shown);
    sendFrame(0, bytes, 1);
  } else if (last) {
    ns::systemLog((session.held.frames() == 2 && bytes.empty() ? "--------" : "最后一帧--------") +
                  std::to_string(bytes.size()));
    sendFrame(2, bytes, 0);
  } else {
    ns::systemLog("--------" + std::to_string(bytes.size()));
    sendFrame(1, bytes, 0);
  }
  if (last) {
    // The recording has gone out on this connection: its final result is awaited, for a bounded time.
    connection_->iswebclose = true;
    startEndGuard();
    return;
  }
  speech::runLater(*this, session_, session.pacing, kFrameInterval, [](HLWebSocketManager& m) { m.sendHeldFrames(); });
}

void HLWebSocketManager::startEndGuard() {
  if (!session_) return;
  speech::runLater(*this, session_, session_->endGuard, kEndGuard, [](HLWebSocketManager& m) { m.endGuardExpired(); });
}

void HLWebSocketManager::endGuardExpired() {
  if (!isOpen()) {
    ns::systemLog("XFWebSocket: no connection opened to carry the recording; the dictation failed");
    endConnection(kStatusNotOpen);
    endSession(dictationError(vendor::kDictationErrorNotOpened,
                              "the dictation service did not open a connection in time"));
    return;
  }
  ns::systemLog("XFWebSocket: no final result after the recording; the dictation failed");
  endConnection(kStatusClosed);
  endSession(dictationError(vendor::kDictationErrorNoFinal, "no final result after the recording"));
}

// ---- Single frames -----------------------------------------------------------------------------

void HLWebSocketManager::sendFirstAudioData(std::span<const std::uint8_t> data, Callback callBack) {
  ns::systemLog("----start----");
  callBlock = std::move(callBack);
  if (connection_) connection_->resultArray->removeAllObjects();
  sendFrame(0, data, 2);
}

void HLWebSocketManager::sendMiddleAudioData(std::span<const std::uint8_t> data) { sendFrame(1, data, 0); }

void HLWebSocketManager::sendEndAudioData(std::span<const std::uint8_t> data) {
  ns::systemLog("----end----");
  sendFrame(2, data, 0);
  if (connection_) connection_->iswebclose = true;
}

// ---- Socket events -----------------------------------------------------------------------------

void HLWebSocketManager::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("webSocketDidOpen");
  connection_->hl_socketStatus = kStatusOpen;
  if (connectCallBack) connectCallBack(1, ns::str("连接成功"));
  if (!session_ || !isCurrent(webSocket)) return;
  // The wait for a connection is over; the guard starts again once the recording has gone out.
  session_->endGuard.cancel();
  if (session_->hasAudio) sendHeldFrames();
}

void HLWebSocketManager::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket,
                                                    const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  Connection& connection = *connection_;
  const auto* text = std::get_if<std::string>(&message);
  const int count = session_ ? static_cast<int>(session_->held.sent()) : 0;
  // A reply carries what the user said: the log file gets its size, the debug log its text.
  const std::string shown = text ? *text : std::string("(binary)");
  ns::debugLog("didReceiveMessage---" + std::to_string(count) + " ---" + shown);
  speech::logFile("XFWebSocket---" + std::to_string(count) + "----" + std::to_string(shown.size()) + " bytes");
  connection.hl_socketStatus = kStatusReceived;
  // A service that answers is still at work: the wait for the final result starts again.
  if (session_ && connection.iswebclose) startEndGuard();
  if (!text) return;
  auto object = parseReplyText(*text);
  if (!object) {
    connection.refused = true;
    return;
  }
  ns::Ref<ns::Error> error;
  auto reply = datarecord::DataRecord::initWithDictionary<HLDictationUploadResult>(object, &error);
  if (!reply) {
    connection.refused = true;
    if (!connection.isError) {
      connection.isError = true;
      postError();
    }
    return;
  }
  if (reply->code != 0) {
    connection.refused = true;
    if (!connection.isError) {
      connection.isError = true;
      ns::NotificationCenter::defaultCenter().postNotificationName(
          speech::kWebSocketErrorWithCodeNotification, ns::str("转义错误码:" + std::to_string(reply->code)));
    }
    return;
  }
  if (!session_) return;  // the session has ended: nothing more reaches the callback
  if (session_->restarted && !isBack) {
    // The first result of a connection made again: it recognises the recording from its start,
    // so what the earlier connection recognised is to be replaced by what this one does.
    session_->restarted = false;
    deliver(1, ns::str(speech::kSessionRestarted));
    if (!isCurrent(webSocket) || !session_) return;
  }
  session_->restarted = false;
  auto results = connection.resultArray;
  results->addObject(reply);
  const bool last = reply->data && reply->data->status == 2;
  if (last) {
    // The final result ends the session; the service closes the connection.
    ns::systemLog("------websocket end----");
    session_.reset();
  }
  if (isBack) {
    if (last) deliver(1, results);
  } else {
    deliver(1, reply);
  }
}

void HLWebSocketManager::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  postError();
  ns::systemLog("didFailWithError---" + error.localizedDescription);
  const int count = session_ ? static_cast<int>(session_->held.sent()) : 0;
  speech::logFile("XFWebSocket didFailWithError---" + std::to_string(count) + "----" + error.localizedDescription);
  endConnection(kStatusFailed);
  // Whoever waits for results hears of the failure, once.
  endSession(ns::Error::withDescription(error.domain, error.code, error.localizedDescription));
}

void HLWebSocketManager::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                                   const std::optional<std::string>& reason, bool wasClean) {
  (void)wasClean;
  if (!isCurrent(webSocket)) return;
  const std::string why = reason.value_or("");
  ns::systemLog("didCloseWithCode---" + why);
  const int count = session_ ? static_cast<int>(session_->held.sent()) : 0;
  speech::logFile("XFWebSocket didFailWithError---" + std::to_string(count) + "----" + why);
  const bool refused = connection_->refused;
  const bool isError = connection_->isError;
  const bool singleFramesEnded = connection_->iswebclose && session_ && !session_->hasAudio;
  endConnection(kStatusClosed);
  if (connectCallBack) connectCallBack(0, ns::str("断开连接"));
  // The session has its final result (or has ended otherwise): nothing more to do.
  if (!session_ || singleFramesEnded) return;
  Session& session = *session_;
  const std::string lost =
      "the dictation connection closed before the final result (code " + std::to_string(code) + ")";
  if (refused && session.hasAudio) {
    // The service refused this recording and closed: sending it again would be refused again.
    endSession(dictationError(vendor::kDictationErrorClosedMidStream, lost));
    return;
  }
  if (!dictationCurrentParam) {
    endSession(dictationError(vendor::kDictationErrorClosedMidStream, lost));  // nothing to connect again with
    return;
  }
  const auto delay = session.nextReconnect();
  if (!delay) {
    if (!isError) postError();
    endSession(dictationError(vendor::kDictationErrorReconnectLimit, "the dictation connection kept closing"));
    return;
  }
  // Closed before the final result, the end of the recording included: the next connection gets
  // the whole recording again, from its first chunk, once it has opened; its replies replace
  // those of this one.
  session.pacing.cancel();
  if (session.held.sent() > 0) session.restarted = true;
  session.held.resendAll();
  if (session.hasAudio) startEndGuard();  // the wait for the next connection is bounded
  speech::runLater(*this, session_, session.reconnect, *delay, [lost](HLWebSocketManager& m) {
    if (!m.openSignedConnection(m.dictationCurrentParam))
      m.endSession(dictationError(vendor::kDictationErrorClosedMidStream, lost));
  });
}

void HLWebSocketManager::webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didReceivePong----" + std::to_string(payload.size()) + " bytes");
}
