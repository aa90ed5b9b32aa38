#include "HLPLWebSocketManager.h"

#include <algorithm>

#include "HLPLSpeechConnection.h"
#include "ServiceLog.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"

// The session's life, drawn beside SessionState in the header, changes here and nowhere else.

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
  checktimer.invalidate();
  reconnectWork_.cancel();
  endGuard_.cancel();
  sendDataWork_.cancel();
  resendWork_.cancel();
  detachSocket();
}

// ---- Session start ---------------------------------------------------------------------------

void HLPLWebSocketManager::connectWithDictationParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  // A new session: whatever the previous one still had going ends here, so none of its replies,
  // timers or address answers can reach this one.
  ++generation_;
  reconnectWork_.cancel();
  endGuard_.cancel();
  checktimer.invalidate();
  detachSocket();
  state_ = SessionState::connecting;
  reconnects_ = 0;
  restarted_ = false;
  resendWork_.cancel();
  heldAudio_.clear();
  heldFrameEnds_.clear();
  heldEnd_ = false;
  framesSent_ = 0;
  currentParam = param;
  beginConnection();
}

void HLPLWebSocketManager::beginConnection() {
  isError = false;
  isBack = false;
  pl_socketStatus_ = kStatusNotOpen;
  fetchAddressAndOpen();
}

void HLPLWebSocketManager::setCallbackWithAllBack(SessionCallback callBack) { pl_callBlock = std::move(callBack); }

void HLPLWebSocketManager::fetchAddressAndOpen() {
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  const auto generation = generation_;
  fetcher_([weak, generation](int status, ns::Id result) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !self->isSessionActive()) return;
    if (auto list = speech::fetchedAddresses(status, result)) {
      self->openSocketWithUrl(list);
      return;
    }
    self->abandonSessionWithError(sessionError(speech::kSpeechErrorNoAddress,
                                               speech::addressFetchFailure(status, result)));
  });
}

void HLPLWebSocketManager::openSocketWithUrl(const ns::Ref<ns::Array>& addresses) {
  detachSocket();
  getdatacount = getdatacountsave = 0;
  checktimer.invalidate();
  std::string url;
  _webSocket = speech::openSpeechSocket(addresses, weak_from_this(), url);
  if (!_webSocket) {
    abandonSessionWithError(sessionError(speech::kSpeechErrorNoAddress, "not a usable speech service address: " + url));
  }
}

void HLPLWebSocketManager::detachSocket() { speech::detachSpeechSocket(_webSocket); }

// ---- Authentication --------------------------------------------------------------------------

std::string HLPLWebSocketManager::getCurrentTimes() { return speech::currentSalt(); }

void HLPLWebSocketManager::authenticationWithParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                                                   long long state) {
  currentSendDataParam = speech::newAudioFrame();
  count = 0;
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
  if (isSessionActive()) heldEnd_ = true;  // a connection made again ends its audio there too
  if (endHasGoneOut()) {
    audioEnded();
    startEndGuard();
  } else if (!isOpen()) {
    startEndGuard();
  }
}

void HLPLWebSocketManager::audioEnded() {
  if (state_ == SessionState::streaming) state_ = SessionState::draining;
}

void HLPLWebSocketManager::sendAudio(std::span<const std::uint8_t> data, bool first, bool end) {
  if (!isSessionActive()) {
    if (!isOpen() || !currentSendDataParam) return;
    if (auto text = speech::audioFrameText(*currentSendDataParam, data)) sendText(text->utf8(), data.size());
    return;
  }
  if (first) resultArray->removeAllObjects();
  // Kept for a connection that may follow this one; sent now unless earlier frames still wait.
  const bool caughtUp = framesSent_ == heldFrameEnds_.size();
  heldAudio_.insert(heldAudio_.end(), data.begin(), data.end());
  heldFrameEnds_.push_back(heldAudio_.size());
  heldEnd_ = heldEnd_ || end;
  if (caughtUp) sendHeldFrames(false);
}

void HLPLWebSocketManager::sendHeldFrames(bool paced) {
  if (!isOpen() || !currentSendDataParam || !isSessionActive()) return;
  if (framesSent_ >= heldFrameEnds_.size()) return;
  const std::size_t begin = framesSent_ == 0 ? 0 : heldFrameEnds_[framesSent_ - 1];
  const std::size_t end = heldFrameEnds_[framesSent_];
  const auto frame = std::span<const std::uint8_t>(heldAudio_).subspan(begin, end - begin);
  if (auto text = speech::audioFrameText(*currentSendDataParam, frame)) sendText(text->utf8(), frame.size());
  ++framesSent_;
  if (framesSent_ == heldFrameEnds_.size()) {
    if (heldEnd_) {
      // The end of the audio has gone out on this connection: its replies are awaited from here.
      audioEnded();
      startEndGuard();
    }
    return;
  }
  if (!paced) return;
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  const auto generation = generation_;
  resendWork_ = dispatch::asyncAfter(dispatch::mainQueue(), kResendInterval, [weak, generation] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->sendHeldFrames(true);
  });
}

void HLPLWebSocketManager::sendText(const std::string& text, std::size_t audioBytes) {
  if (!_webSocket) return;
  _webSocket->send(text);
  if (frameObserver_) frameObserver_(text, audioBytes);
}

// ---- Socket events ---------------------------------------------------------------------------

void HLPLWebSocketManager::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  pl_socketStatus_ = kStatusOpen;
  if (state_ == SessionState::connecting) state_ = SessionState::streaming;
  notify(ConnectionEvent::opened, 0, webSocket.url());
  authenticationWithParam(currentParam, 0);
  // The wait for a connection is over; the guard starts again once this one has the end.
  endGuard_.cancel();
  // A connection made again in mid-session: it carries the session's audio from its start.
  framesSent_ = 0;
  if (!heldFrameEnds_.empty()) {
    sendHeldFrames(true);
  } else if (heldEnd_ && isSessionActive()) {
    audioEnded();
    startEndGuard();
  }
}

void HLPLWebSocketManager::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket,
                                                      const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  pl_socketStatus_ = kStatusReceived;
  const bool ended = state_ == SessionState::ended;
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
      isError = true;
      notify(ConnectionEvent::refused, code, "");
      postErrorCode(code);
    }
    return;
  }

  auto result = std::get<ns::Ref<HLPLWebSocketSendDataResult>>(reply);
  // The quiet timer counts every recognition reply, also those after the session's end.
  ++getdatacount;
  auto content = result->contentResult();
  if (!ended) reportRecognition(webSocket, result);
  if (!isCurrent(webSocket)) return;  // the callback began another session
  if (content->code != 0)
    notify(ConnectionEvent::serviceError, content->code, content->msg ? content->msg->utf8() : "");
  if (content->code != 0 && !isError) {
    isError = true;
    postErrorCode(content->code);
  }
}

void HLPLWebSocketManager::reportRecognition(sockline::SLWebSocket& webSocket,
                                             const ns::Ref<HLPLWebSocketSendDataResult>& result) {
  if (restarted_) {
    // The first reply of a connection made again: it recognises the recording from its start.
    restarted_ = false;
    report(true, ns::str(speech::kSessionRestarted));
    if (!isCurrent(webSocket) || state_ == SessionState::ended) return;
  }
  auto content = result->contentResult();
  if (state_ == SessionState::draining && !checktimer.isValid()) startQuietTimer();
  if (content->isCompleted()) {
    // The first final reply ends the session; its connection is closed once it is quiet.
    if (!checktimer.isValid()) startQuietTimer();
    resultArray->addObject(result);
    endSession(true, resultArray->copy());
    if (isBack) resultArray->addObject(result);
  } else if (isBack) {
    resultArray->addObject(result);
  } else {
    report(true, result);
  }
}

void HLPLWebSocketManager::startQuietTimer() {
  endGuard_.cancel();  // the quiet timer ends the session from here on
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  checktimer = dispatch::Timer(kQuietInterval, true, dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) self->whethertosendfinishflag();
  });
}

void HLPLWebSocketManager::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("PLWebSocket failed: " + error.localizedDescription);
  pl_socketStatus_ = kStatusFailed;
  checktimer.invalidate();  // nothing left to close
  notify(ConnectionEvent::failed, error.code, error.localizedDescription);
  postError();
  endSession(false, errorFrom(error));  // nothing more once the session has ended
}

void HLPLWebSocketManager::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                                     const std::optional<std::string>& reason, bool wasClean) {
  if (!isCurrent(webSocket)) return;
  (void)wasClean;
  pl_socketStatus_ = kStatusClosed;
  notify(ConnectionEvent::closed, code, reason.value_or(""));
  if (state_ == SessionState::ended) return;
  // Closed before the session ended: connect again, a few times, waiting longer each time.
  if (reconnects_ >= kMaxReconnects) {
    abandonSessionWithError(sessionError(speech::kSpeechErrorReconnectLimit,
                                         "the speech service closed the connection (" + std::to_string(code) + " " +
                                             reason.value_or("") + ")"));
    return;
  }
  state_ = SessionState::connecting;
  const auto delay = kFirstReconnectDelay * (1 << reconnects_);
  ++reconnects_;
  _webSocket.reset();
  // What this connection had of the audio is lost with it: the next one gets every frame again,
  // from the first, and recognises the whole recording anew (what was collected here is dropped).
  resendWork_.cancel();
  framesSent_ = 0;
  resultArray->removeAllObjects();
  restarted_ = true;
  // The end guard belonged to the closed connection; with the audio ended, the wait for the next
  // one is bounded instead.
  endGuard_.cancel();
  if (heldEnd_) startEndGuard();
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  const auto generation = generation_;
  reconnectWork_ = dispatch::asyncAfter(dispatch::mainQueue(), delay, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !self->isSessionActive()) return;
    self->beginConnection();
  });
}

void HLPLWebSocketManager::webSocketDidReceivePong(sockline::SLWebSocket&, const sockline::SLData& payload) {
  ns::systemLog("PLWebSocket pong, " + std::to_string(payload.size()) + " bytes");
}

// ---- Session end -----------------------------------------------------------------------------

void HLPLWebSocketManager::whethertosendfinishflag() {
  if (!checktimer.isValid()) return;
  const bool quiet = getdatacount == getdatacountsave;
  getdatacountsave = getdatacount;
  if (!quiet) return;
  // No reply since the last tick: the connection is closed, and a session without a final reply
  // ends here.
  checktimer.invalidate();
  if (_webSocket) _webSocket->close();
  endSession(false, ns::str("completed"));
}

void HLPLWebSocketManager::startEndGuard() {
  if (state_ == SessionState::ended || checktimer.isValid()) return;
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  const auto generation = generation_;
  endGuard_.cancel();
  endGuard_ = dispatch::asyncAfter(dispatch::mainQueue(), kEndGuard, [weak, generation] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->endGuardExpired();
  });
}

void HLPLWebSocketManager::endGuardExpired() {
  if (state_ == SessionState::ended || checktimer.isValid()) return;
  // No reply came after the audio ended: the service has gone quiet before finishing the text,
  // so what was heard so far is not the result.
  ns::systemLog("PLWebSocket: no reply after the audio ended; the session failed");
  if (_webSocket) _webSocket->close();
  endSession(false, sessionError(speech::kSpeechErrorNoReply, "no reply after the audio ended"));
}

void HLPLWebSocketManager::abandonSessionWithError(const ns::Ref<ns::Error>& error) {
  if (state_ == SessionState::ended) return;
  checktimer.invalidate();
  detachSocket();
  pl_socketStatus_ = kStatusNotOpen;
  endSession(false, error);
}

void HLPLWebSocketManager::endSession(bool status, const ns::Id& outcome) {
  if (state_ == SessionState::ended) return;
  state_ = SessionState::ended;
  reconnectWork_.cancel();
  endGuard_.cancel();
  resendWork_.cancel();
  heldAudio_ = {};
  heldFrameEnds_ = {};
  report(status, outcome);
}

void HLPLWebSocketManager::report(bool status, const ns::Id& object) {
  auto callBack = pl_callBlock;  // the callback may start another session
  if (callBack) callBack(status, object);
}

// ---- Operations without a caller in the application ------------------------------------------

void HLPLWebSocketManager::setAllBackWithAllBack(bool back) {
  isBack = back;
  ns::systemLog(std::string("PLWebSocket isBack ") + (back ? "YES" : "NO"));
}

void HLPLWebSocketManager::closewebsocket() {
  if (_webSocket && _webSocket->delegate()) {
    _webSocket->close();
    _webSocket->setDelegate({});
  }
  audioEnded();
}

void HLPLWebSocketManager::sendMessage(std::vector<std::uint8_t> data, SessionCallback callBack) {
  pl_callBlock = std::move(callBack);
  resultArray->removeAllObjects();
  sendDataWork_.cancel();
  sendData_ = std::move(data);
  frameSize = static_cast<int>(std::min<std::size_t>(7440, sendData_.size()));
  total = frameSize == 0 ? 0 : static_cast<int>((sendData_.size() + frameSize - 1) / frameSize);
  count = 0;
  if (total == 0) return;  // nothing to send
  if (!currentSendDataParam) currentSendDataParam = speech::newAudioFrame();
  speech::logFirstFrame(*currentSendDataParam, std::min<std::size_t>(frameSize, sendData_.size()));
  sendData();
}

void HLPLWebSocketManager::sendData() {
  if (count >= total) return;
  const std::size_t begin = static_cast<std::size_t>(count) * frameSize;
  const std::size_t end = std::min(sendData_.size(), begin + frameSize);
  const auto frame = std::span<const std::uint8_t>(sendData_).subspan(begin, end - begin);
  if (auto text = speech::audioFrameText(*currentSendDataParam, frame)) sendText(text->utf8(), frame.size());
  ++count;
  if (count == total) {
    audioEnded();
    return;
  }
  std::weak_ptr<HLPLWebSocketManager> weak = weak_from_this();
  sendDataWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(40), [weak] {
    if (auto self = weak.lock()) self->sendData();
  });
}
