#include "HLPLWebSocketManager.h"

#include <algorithm>

#include "HLPLHeldAudio.h"
#include "HLPLSpeechConnection.h"
#include "HLPLStreamingSession.h"
#include "ServiceLog.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"

namespace {

ns::Ref<ns::Error> errorFrom(const sockline::SLError& e) {
  return ns::Error::withDescription(e.domain, e.code, e.localizedDescription);
}

ns::Ref<ns::Error> sessionError(long long code, std::string description) {
  return ns::Error::withDescription(speech::kSpeechSessionErrorDomain, code, std::move(description));
}

void postError() { ns::NotificationCenter::defaultCenter().postNotificationName(speech::kWebSocketErrorNotification); }

void postErrorCode(long long code) {
  ns::NotificationCenter::defaultCenter().postNotificationName(speech::kWebSocketErrorWithCodeNotification,
                                                               ns::str("转义错误码:" + std::to_string(code)));
}

}  // namespace

// One session, from connect to its end (see speech::StreamingSession): its delayed work is the
// reconnect, the paced resend and the end guard.
struct HLPLWebSocketManager::Session : speech::StreamingSession {
  SessionState state = SessionState::connecting;
};

// One connection, from the beginning of its address fetch to its close or failure. Its socket,
// status, flags, counts and quiet timer are its own and end with it: a connection made again
// starts from nothing, and no timer of a closed connection can act on the session.
struct HLPLWebSocketManager::Connection {
  std::shared_ptr<sockline::SLWebSocket> _webSocket;
  speech::ConnectionStatus pl_socketStatus = kStatusNotOpen;
  // Collecting mode (see setAllBackWithAllBack).
  bool isBack = false;
  // A refusal or a service error code has been notified on this connection, so a service error
  // code is notified at most once per connection.
  bool isError = false;
  // The quiet timer's counts: recognition replies on this connection, and as seen at its last tick.
  int getdatacount = 0;
  int getdatacountsave = 0;
  // The audio-frame record of this connection, made when it authenticates.
  ns::Ref<HLPLWebSocketSendDataParam> currentSendDataParam;
  // The final replies this connection has brought.
  ns::Ref<ns::MutableArray> resultArray = ns::MutableArray::create();
  dispatch::Timer checktimer;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    checktimer.invalidate();
    speech::detachSpeechSocket(_webSocket);
  }
};

std::shared_ptr<HLPLWebSocketManager> HLPLWebSocketManager::pl_webSocketManager() {
  static const std::shared_ptr<HLPLWebSocketManager> shared = create();
  return shared;
}

std::shared_ptr<HLPLWebSocketManager> HLPLWebSocketManager::create(AddressFetcher fetcher) {
  speech::registerSpeechRecordClasses();
  if (!fetcher) fetcher = speech::defaultAddressFetcher();
  return std::shared_ptr<HLPLWebSocketManager>(new HLPLWebSocketManager(std::move(fetcher)));
}

HLPLWebSocketManager::HLPLWebSocketManager(AddressFetcher fetcher) : fetcher_(std::move(fetcher)) {}

HLPLWebSocketManager::~HLPLWebSocketManager() {
  wholeBufferSender_.reset();
  session_.reset();
  connection_.reset();
}

speech::ConnectionStatus HLPLWebSocketManager::pl_socketStatus() const {
  return connection_ ? connection_->pl_socketStatus : lastStatus_;
}

bool HLPLWebSocketManager::isCurrent(const sockline::SLWebSocket& webSocket) const {
  return connection_ && connection_->_webSocket.get() == &webSocket;
}

// ---- The session's life ----------------------------------------------------------------------

HLPLWebSocketManager::SessionState HLPLWebSocketManager::sessionState() const {
  return session_ ? session_->state : SessionState::ended;
}

bool HLPLWebSocketManager::moveTo(SessionState next) {
  const SessionState now = sessionState();
  if (!kSessionSteps[static_cast<int>(now)][static_cast<int>(next)]) return false;
  if (now == SessionState::ended) {
    session_ = std::make_shared<Session>();
  } else if (next == SessionState::ended) {
    session_.reset();
    return true;
  }
  session_->state = next;
  return true;
}

void HLPLWebSocketManager::later(dispatch::DelayedWork& job, dispatch::Duration delay, Step step) {
  speech::runLater(*this, session_, job, delay, step);
}

// ---- Session start ---------------------------------------------------------------------------

void HLPLWebSocketManager::connectWithDictationParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  // A new session: whatever the previous one still had going ends here, unreported, so none of
  // its replies, timers or address answers can reach this one.
  connection_.reset();
  if (moveTo(SessionState::ended)) ns::systemLog("PLWebSocket: a new session ends the previous one unreported");
  if (!moveTo(SessionState::connecting)) return;  // from ended, always taken
  currentParam = param;
  beginConnection();
}

void HLPLWebSocketManager::beginConnection() {
  connection_ = std::make_unique<Connection>();
  fetchAddressAndOpen();
}

void HLPLWebSocketManager::endConnection(speech::ConnectionStatus status) {
  lastStatus_ = status;
  connection_.reset();
}

void HLPLWebSocketManager::setCallbackWithAllBack(SessionCallback callBack) { pl_callBlock = std::move(callBack); }

void HLPLWebSocketManager::fetchAddressAndOpen() {
  // The answer belongs to this session: once it has ended, nothing is done with it.
  fetcher_([manager = weak_from_this(), session = std::weak_ptr<Session>(session_)](int status, ns::Id result) {
    auto self = manager.lock();
    if (!self || session.expired()) return;
    if (auto list = speech::fetchedAddresses(status, result)) {
      self->openSocketWithUrl(list);
      return;
    }
    // The cause at the normal level; what the answer said (it may name the service's address)
    // only at debug level.
    ns::systemLog("PLWebSocket: the speech address could not be fetched (status " + std::to_string(status) + ")");
    const std::string why = speech::addressFetchFailure(status, result);
    ns::debugLog("PLWebSocket: " + why);
    self->abandonSessionWithError(sessionError(speech::kSpeechErrorNoAddress, why));
  });
}

void HLPLWebSocketManager::openSocketWithUrl(const ns::Ref<ns::Array>& addresses) {
  // The connection begun for this fetch gets its socket (a previous socket is detached first).
  if (!connection_) connection_ = std::make_unique<Connection>();
  speech::detachSpeechSocket(connection_->_webSocket);
  std::string url;
  connection_->_webSocket = speech::openSpeechSocket(addresses, weak_from_this(), url);
  if (!connection_->_webSocket) {
    abandonSessionWithError(sessionError(speech::kSpeechErrorNoAddress, "not a usable speech service address: " + url));
  }
}

// ---- Authentication --------------------------------------------------------------------------

std::string HLPLWebSocketManager::getCurrentTimes() { return speech::currentSalt(); }

void HLPLWebSocketManager::authenticationWithParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                                                   long long state) {
  if (!connection_) return;
  connection_->currentSendDataParam = speech::newAudioFrame();
  auto text = speech::authenticationFrame(param, state);
  if (!text) return;
  if (state == 0) speech::logAuthenticationFrame(param);
  sendText(text->utf8(), 0);
}

void HLPLWebSocketManager::authenticationWithParamstop(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  authenticationWithParam(param, 1);
}

// ---- Audio -----------------------------------------------------------------------------------

void HLPLWebSocketManager::sendFirstAudioData(std::span<const std::uint8_t> data) { sendAudio(data, true, false); }
void HLPLWebSocketManager::sendMiddleAudioData(std::span<const std::uint8_t> data) { sendAudio(data, false, false); }

void HLPLWebSocketManager::sendEndAudioData(std::span<const std::uint8_t> data) {
  sendAudio(data, false, true);    // on an open connection that has caught up, the guard starts there
  if (!isOpen()) startEndGuard();  // the wait for a connection to carry the end is bounded too
}

void HLPLWebSocketManager::audioDidEndWithoutEndFrame() {
  if (session_) session_->held.markEnd();  // a connection made again ends its audio there too
  if (endHasGoneOut()) {
    audioEnded();
  } else if (!isOpen()) {
    startEndGuard();
  }
}

void HLPLWebSocketManager::audioEnded() {
  // Taken from streaming only: once, when the end has gone out on an open connection.
  if (moveTo(SessionState::draining)) startEndGuard();
}

bool HLPLWebSocketManager::endHasGoneOut() const { return session_ && session_->held.endHasGoneOut() && isOpen(); }

void HLPLWebSocketManager::sendAudio(std::span<const std::uint8_t> data, bool first, bool end) {
  if (!session_) {
    if (!isOpen() || !connection_->currentSendDataParam) return;
    if (auto text = speech::audioFrameText(*connection_->currentSendDataParam, data))
      sendText(text->utf8(), data.size());
    return;
  }
  if (first && connection_) connection_->resultArray->removeAllObjects();
  // Kept for a connection that may follow this one; sent now unless earlier frames still wait.
  const bool caughtUp = session_->held.caughtUp();
  session_->held.append(data, end);
  if (caughtUp) sendHeldFrames(false);
}

void HLPLWebSocketManager::sendHeldFrames(bool paced) {
  if (!isOpen() || !connection_->currentSendDataParam || !session_) return;
  auto& held = session_->held;
  if (held.caughtUp()) return;
  const auto frame = held.takeNext();
  if (auto text = speech::audioFrameText(*connection_->currentSendDataParam, frame))
    sendText(text->utf8(), frame.size());
  if (held.caughtUp()) {
    if (held.ended()) audioEnded();  // the end of the audio has gone out on this connection
    return;
  }
  if (paced) later(session_->pacing, kResendInterval, [](HLPLWebSocketManager& m) { m.sendHeldFrames(true); });
}

void HLPLWebSocketManager::sendText(const std::string& text, std::size_t audioBytes) {
  if (!connection_ || !connection_->_webSocket) return;
  connection_->_webSocket->send(text);
  if (frameObserver_) frameObserver_(text, audioBytes);
}

// ---- Socket events ---------------------------------------------------------------------------

void HLPLWebSocketManager::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  connection_->pl_socketStatus = kStatusOpen;
  const bool inSession = moveTo(SessionState::streaming);  // from connecting only
  notify(ConnectionEvent::opened, 0, webSocket.url());
  authenticationWithParam(currentParam, 0);
  if (!inSession || !session_ || !isCurrent(webSocket)) return;
  // The wait for a connection is over; the guard starts again once this one has the end.
  session_->endGuard.cancel();
  // A connection made again in mid-session: it carries the session's audio from its start.
  session_->held.resendAll();
  if (!session_->held.empty()) {
    sendHeldFrames(true);
  } else if (session_->held.ended()) {
    audioEnded();
  }
}

void HLPLWebSocketManager::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket,
                                                      const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  connection_->pl_socketStatus = kStatusReceived;
  const bool ended = !session_;
  const auto* text = std::get_if<std::string>(&message);
  if (!text) {
    if (!ended) ns::systemLog("PLWebSocket: a binary message from the speech service is ignored");
    return;
  }
  // The notifications follow the connection, also once its session has ended; the callback only
  // hears of the session's own replies.
  auto reply = speech::classifyReply(*text);
  if (auto* bad = std::get_if<speech::Unparseable>(&reply)) {
    ns::systemLog("json解析失败：" + (bad->error ? bad->error->description() : std::string("not an object")));
    postError();
    return;
  }
  if (std::holds_alternative<speech::Ignored>(reply)) return;

  if (auto* auth = std::get_if<ns::Ref<HLPLWebSocketAuthenticationResult>>(&reply)) {
    const long long code = (*auth)->contentResult()->code;
    if (code != 8000) {
      connection_->isError = true;
      notify(ConnectionEvent::refused, code, "");
      postErrorCode(code);
    }
    return;
  }

  auto result = std::get<ns::Ref<HLPLWebSocketSendDataResult>>(reply);
  // The quiet timer counts every recognition reply, also those after the session's end.
  ++connection_->getdatacount;
  auto content = result->contentResult();
  if (!ended) reportRecognition(webSocket, result);
  if (!isCurrent(webSocket)) return;  // the callback began another session
  if (content->code != 0)
    notify(ConnectionEvent::serviceError, content->code, content->msg ? content->msg->utf8() : "");
  if (content->code != 0 && !connection_->isError) {
    connection_->isError = true;
    postErrorCode(content->code);
  }
}

void HLPLWebSocketManager::reportRecognition(sockline::SLWebSocket& webSocket,
                                             const ns::Ref<HLPLWebSocketSendDataResult>& result) {
  if (session_->restarted) {
    // The first reply of a connection made again: it recognises the recording from its start.
    session_->restarted = false;
    report(true, ns::str(speech::kSessionRestarted));
    if (!isCurrent(webSocket) || !session_) return;
  }
  auto content = result->contentResult();
  Connection& connection = *connection_;
  if (sessionState() == SessionState::draining && !quietTimerRunning()) startQuietTimer();
  if (content->isCompleted()) {
    // The first final reply ends the session; its connection is closed once it is quiet.
    if (!quietTimerRunning()) startQuietTimer();
    auto results = connection.resultArray;  // the callback may begin another connection
    const bool isBack = connection.isBack;
    results->addObject(result);
    endSession(true, results->copy());
    if (isBack) results->addObject(result);
  } else if (connection.isBack) {
    connection.resultArray->addObject(result);
  } else {
    report(true, result);
  }
}

bool HLPLWebSocketManager::quietTimerRunning() const { return connection_ && connection_->checktimer.isValid(); }

void HLPLWebSocketManager::startQuietTimer() {
  if (!connection_) return;
  if (session_) session_->endGuard.cancel();  // the quiet timer ends the session from here on
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  connection_->checktimer = dispatch::Timer(kQuietInterval, true, dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) self->whethertosendfinishflag();
  });
}

void HLPLWebSocketManager::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("PLWebSocket failed: " + error.localizedDescription);
  endConnection(kStatusFailed);  // its quiet timer goes with it: nothing left to close
  notify(ConnectionEvent::failed, error.code, error.localizedDescription);
  postError();
  endSession(false, errorFrom(error));  // nothing more once the session has ended
}

void HLPLWebSocketManager::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                                     const std::optional<std::string>& reason, bool wasClean) {
  if (!isCurrent(webSocket)) return;
  (void)wasClean;
  // The connection ends here, its quiet timer with it: a session that goes on is ended by a
  // later connection, never by what this one heard.
  endConnection(kStatusClosed);
  notify(ConnectionEvent::closed, code, reason.value_or(""));
  if (!session_) return;
  // Closed before the session ended: connect again, a few times, waiting longer each time.
  const auto delay = session_->nextReconnect();
  if (!delay) {
    abandonSessionWithError(sessionError(speech::kSpeechErrorReconnectLimit,
                                         "the speech service closed the connection (" + std::to_string(code) + " " +
                                             reason.value_or("") + ")"));
    return;
  }
  if (!moveTo(SessionState::connecting)) return;  // from any state of a running session
  Session& session = *session_;
  // What this connection had of the audio is lost with it: the next one gets every frame again,
  // from the first, and recognises the whole recording anew (what was collected here went with
  // the connection).
  session.pacing.cancel();
  session.held.resendAll();
  session.restarted = true;
  // The end guard belonged to the closed connection; with the audio ended, the wait for the next
  // one is bounded instead.
  session.endGuard.cancel();
  if (session.held.ended()) startEndGuard();
  later(session.reconnect, *delay, [](HLPLWebSocketManager& m) { m.beginConnection(); });
}

void HLPLWebSocketManager::webSocketDidReceivePong(sockline::SLWebSocket&, const sockline::SLData& payload) {
  ns::systemLog("PLWebSocket pong, " + std::to_string(payload.size()) + " bytes");
}

// ---- Session end -----------------------------------------------------------------------------

void HLPLWebSocketManager::whethertosendfinishflag() {
  if (!quietTimerRunning()) return;
  Connection& connection = *connection_;
  const bool quiet = connection.getdatacount == connection.getdatacountsave;
  connection.getdatacountsave = connection.getdatacount;
  if (!quiet) return;
  // No reply since the last tick: the connection is closed (its close is still reported), and a
  // session without a final reply ends here.
  connection.checktimer.invalidate();
  if (connection._webSocket) connection._webSocket->close();
  endSession(false, ns::str("completed"));
}

void HLPLWebSocketManager::startEndGuard() {
  if (!session_ || quietTimerRunning()) return;
  later(session_->endGuard, kEndGuard, [](HLPLWebSocketManager& m) { m.endGuardExpired(); });
}

void HLPLWebSocketManager::endGuardExpired() {
  if (quietTimerRunning()) return;
  if (!isOpen()) {
    // The audio has ended and no connection opened to carry it (a handshake that never ends).
    ns::systemLog("PLWebSocket: no connection opened after the audio ended; the session failed");
    abandonSessionWithError(sessionError(speech::kSpeechErrorNotOpened,
                                         "the speech service did not open a connection in time"));
    return;
  }
  // No reply came after the audio ended: the service has gone quiet before finishing the text,
  // so what was heard so far is not the result.
  ns::systemLog("PLWebSocket: no reply after the audio ended; the session failed");
  if (connection_->_webSocket) connection_->_webSocket->close();
  endSession(false, sessionError(speech::kSpeechErrorNoReply, "no reply after the audio ended"));
}

void HLPLWebSocketManager::abandonSessionWithError(const ns::Ref<ns::Error>& error) {
  if (!session_) return;
  endConnection(kStatusNotOpen);
  endSession(false, error);
}

void HLPLWebSocketManager::endSession(bool status, const ns::Id& outcome) {
  if (!moveTo(SessionState::ended)) return;  // ended already; its held audio and delayed work went with it
  report(status, outcome);
}

void HLPLWebSocketManager::report(bool status, const ns::Id& object) {
  auto callBack = pl_callBlock;  // the callback may start another session
  if (callBack) callBack(status, object);
}

// ---- Operations without a caller in the application ------------------------------------------

void HLPLWebSocketManager::setAllBackWithAllBack(bool back) {
  if (connection_) connection_->isBack = back;  // a connection begun later starts without it
  ns::systemLog(std::string("PLWebSocket isBack ") + (back ? "YES" : "NO"));
}

void HLPLWebSocketManager::closewebsocket() {
  if (connection_ && connection_->_webSocket && connection_->_webSocket->delegate()) {
    connection_->_webSocket->close();
    connection_->_webSocket->setDelegate({});
  }
  audioEnded();
}

void HLPLWebSocketManager::sendMessage(std::vector<std::uint8_t> data, SessionCallback callBack) {
  pl_callBlock = std::move(callBack);
  if (connection_) connection_->resultArray->removeAllObjects();
  if (!wholeBufferSender_) {
    // The slices go out on whatever connection is current when each is due, without the status
    // test; the last one ends the audio.
    wholeBufferSender_ =
        std::make_unique<speech::WholeBufferSender>([this](std::span<const std::uint8_t> slice, int index, bool last) {
          if (!connection_) return;
          if (!connection_->currentSendDataParam) connection_->currentSendDataParam = speech::newAudioFrame();
          auto& frame = *connection_->currentSendDataParam;
          if (index == 0) speech::logFirstFrame(frame, slice.size());
          if (auto text = speech::audioFrameText(frame, slice)) sendText(text->utf8(), slice.size());
          if (last) audioEnded();
        });
  }
  wholeBufferSender_->start(std::move(data));
}
