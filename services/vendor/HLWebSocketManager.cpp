#include "HLWebSocketManager.h"

#include <algorithm>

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

std::shared_ptr<HLWebSocketManager> HLWebSocketManager::webSocketManager() {
  static const std::shared_ptr<HLWebSocketManager> shared = create();
  return shared;
}

std::shared_ptr<HLWebSocketManager> HLWebSocketManager::create() {
  vendor::registerDictationRecordClasses();
  return std::shared_ptr<HLWebSocketManager>(new HLWebSocketManager());
}

HLWebSocketManager::~HLWebSocketManager() {
  chunkWork_.cancel();
  detachSocket();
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

void HLWebSocketManager::detachSocket() {
  if (!socket_) return;
  auto old = std::move(socket_);
  old->setDelegate({});
  old->close();
}

void HLWebSocketManager::openSignedConnection(const ns::Ref<HLDictationWebSocketParam>& param) {
  detachSocket();
  const std::string url = vendor::signDictationConnection(param);
  socket_ = makeSocket(url);
  hl_socketStatus_ = kStatusNotOpen;
  if (!socket_) {
    ns::systemLog("XFWebSocket: not a usable dictation address");
    hl_socketStatus_ = kStatusFailed;
    return;
  }
  socket_->setDelegate(weak_from_this());
  socket_->open();
}

void HLWebSocketManager::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param) {
  dictationCurrentParam = param;
  isError = false;
  iswebclose = false;
  reconnects_ = 0;
  restarted_ = false;
  stopChunks(0, "");
  openSignedConnection(param);
}

void HLWebSocketManager::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param, Callback callBack) {
  connectCallBack = std::move(callBack);
  reconnects_ = 0;
  restarted_ = false;
  stopChunks(0, "");
  openSignedConnection(param);
  iswebclose = false;
}

void HLWebSocketManager::closeWebSocket() {
  stopChunks(0, "");
  iswebclose = true;
  detachSocket();
  hl_socketStatus_ = kStatusClosed;
}

void HLWebSocketManager::sendFrame(int status, std::span<const std::uint8_t> audio, int business) {
  const std::string text = vendor::dictationFrame(status, audio, business);
  if (frameObserver_) frameObserver_(status, audio.size(), text);
  if (socket_) socket_->send(sockline::SLMessage(text));
}

void HLWebSocketManager::deliver(int status, const ns::Id& object) {
  auto callBack = callBlock;  // the callback may start another send
  if (callBack) callBack(status, object);
}

// ---- The whole-buffer sender -------------------------------------------------------------------

void HLWebSocketManager::sendMessage(std::vector<std::uint8_t> data, Callback callBack) {
  callBlock = std::move(callBack);
  resultArray->removeAllObjects();
  stopChunks(0, "");
  if (data.empty()) {
    deliver(0, dictationError(vendor::kDictationErrorEmptyBuffer, "there is no audio to send"));
    return;
  }
  if (!socket_) {
    deliver(0, dictationError(vendor::kDictationErrorNotConnected, "there is no dictation connection"));
    return;
  }
  sendData = std::move(data);
  frameSize = static_cast<int>(std::min<std::size_t>(kFrameSize, sendData.size()));
  total = static_cast<int>((sendData.size() + frameSize - 1) / frameSize);
  count = 0;
  if (isOpen()) {
    startChunks();
  } else {
    // A first frame sent now would be dropped, and with it the whole recording: begin on open.
    waitingForOpen_ = true;
  }
}

void HLWebSocketManager::startChunks() {
  waitingForOpen_ = false;
  sending_ = true;
  const std::span<const std::uint8_t> first(sendData.data(), static_cast<std::size_t>(frameSize));
  const std::string shown = vendor::loggableFrame(vendor::dictationFrame(0, first, 1));
  speech::logFile("XFWebSocket首帧参数-------" + shown);
  sendFrame(0, first, 1);
  std::weak_ptr<HLWebSocketManager> weak = weak_from_this();
  chunkWork_ = dispatch::asyncAfter(dispatch::mainQueue(), kFrameInterval, [weak] {
    if (auto self = weak.lock()) self->nextChunk();
  });
}

void HLWebSocketManager::nextChunk() {
  if (!sending_) return;
  ++count;
  const std::size_t begin = static_cast<std::size_t>(count) * frameSize;
  if (count == total - 1) {
    const std::span<const std::uint8_t> last(sendData.data() + begin, sendData.size() - begin);
    ns::systemLog("最后一帧--------" + std::to_string(last.size()));
    sendFrame(2, last, 0);
    iswebclose = true;
    sending_ = false;
    return;
  }
  if (total == 1) {
    // The first frame carried the whole buffer: the last frame only ends the audio.
    ns::systemLog("--------0");
    sendFrame(2, {}, 0);
    iswebclose = true;
    sending_ = false;
    return;
  }
  const std::span<const std::uint8_t> middle(sendData.data() + begin, static_cast<std::size_t>(frameSize));
  ns::systemLog("--------" + std::to_string(middle.size()));
  sendFrame(1, middle, 0);
  std::weak_ptr<HLWebSocketManager> weak = weak_from_this();
  chunkWork_ = dispatch::asyncAfter(dispatch::mainQueue(), kFrameInterval, [weak] {
    if (auto self = weak.lock()) self->nextChunk();
  });
}

void HLWebSocketManager::stopChunks(long long code, const std::string& why) {
  const bool wasSending = sending_ || waitingForOpen_;
  chunkWork_.cancel();
  sending_ = false;
  waitingForOpen_ = false;
  if (wasSending && code != 0) deliver(0, dictationError(code, why));
}

// ---- Single frames -----------------------------------------------------------------------------

void HLWebSocketManager::sendFirstAudioData(std::span<const std::uint8_t> data, Callback callBack) {
  ns::systemLog("----start----");
  callBlock = std::move(callBack);
  resultArray->removeAllObjects();
  sendFrame(0, data, 2);
}

void HLWebSocketManager::sendMiddleAudioData(std::span<const std::uint8_t> data) { sendFrame(1, data, 0); }

void HLWebSocketManager::sendEndAudioData(std::span<const std::uint8_t> data) {
  ns::systemLog("----end----");
  sendFrame(2, data, 0);
  iswebclose = true;
}

// ---- Socket events -----------------------------------------------------------------------------

void HLWebSocketManager::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("webSocketDidOpen");
  hl_socketStatus_ = kStatusOpen;
  if (connectCallBack) connectCallBack(1, ns::str("连接成功"));
  if (waitingForOpen_) startChunks();
}

void HLWebSocketManager::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket,
                                                    const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  const auto* text = std::get_if<std::string>(&message);
  // A reply carries what the user said: the log file gets its size, the debug log its text.
  const std::string shown = text ? *text : std::string("(binary)");
  ns::debugLog("didReceiveMessage---" + std::to_string(count) + " ---" + shown);
  speech::logFile("XFWebSocket---" + std::to_string(count) + "----" + std::to_string(shown.size()) + " bytes");
  hl_socketStatus_ = kStatusReceived;
  if (!text) return;
  auto object = parseReplyText(*text);
  if (!object) return;
  ns::Ref<ns::Error> error;
  auto reply = datarecord::DataRecord::initWithDictionary<HLDictationUploadResult>(object, &error);
  if (!reply) {
    if (!isError) {
      isError = true;
      postError();
    }
    return;
  }
  if (reply->code != 0) {
    if (!isError) {
      isError = true;
      ns::NotificationCenter::defaultCenter().postNotificationName(
          speech::kWebSocketErrorWithCodeNotification, ns::str("转义错误码:" + std::to_string(reply->code)));
    }
    return;
  }
  if (restarted_ && !isBack) {
    // The first result of a connection made again: it recognises the recording from its start,
    // so what the earlier connection recognised is to be replaced by what this one does.
    restarted_ = false;
    deliver(1, ns::str(speech::kSessionRestarted));
    if (!isCurrent(webSocket)) return;
  }
  restarted_ = false;
  resultArray->addObject(reply);
  const bool last = reply->data && reply->data->status == 2;
  if (last) ns::systemLog("------websocket end----");
  if (isBack) {
    if (last) deliver(1, resultArray);
  } else {
    deliver(1, reply);
  }
}

void HLWebSocketManager::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  postError();
  ns::systemLog("didFailWithError---" + error.localizedDescription);
  speech::logFile("XFWebSocket didFailWithError---" + std::to_string(count) + "----" + error.localizedDescription);
  hl_socketStatus_ = kStatusFailed;
  socket_.reset();
  const bool wasSending = sending_ || waitingForOpen_;
  chunkWork_.cancel();
  sending_ = waitingForOpen_ = false;
  // Whoever waits for results hears of the failure, once.
  if (wasSending || callBlock) {
    deliver(0, ns::Error::withDescription(error.domain, error.code, error.localizedDescription));
  }
}

void HLWebSocketManager::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                                   const std::optional<std::string>& reason, bool wasClean) {
  (void)wasClean;
  if (!isCurrent(webSocket)) return;
  const std::string why = reason.value_or("");
  ns::systemLog("didCloseWithCode---" + why);
  speech::logFile("XFWebSocket didFailWithError---" + std::to_string(count) + "----" + why);
  hl_socketStatus_ = kStatusClosed;
  socket_.reset();
  if (connectCallBack) connectCallBack(0, ns::str("断开连接"));
  if (iswebclose) return;
  // Closed before the last frame: the service never got the rest of this recording.
  const std::string lost = "the dictation connection closed before the last frame (code " + std::to_string(code) + ")";
  if (!dictationCurrentParam) {
    stopChunks(vendor::kDictationErrorClosedMidStream, lost);  // nothing to connect again with
    return;
  }
  if (reconnects_ >= kMaxReconnects) {
    stopChunks(0, "");
    if (!isError) {
      isError = true;
      postError();
    }
    deliver(0, dictationError(vendor::kDictationErrorReconnectLimit, "the dictation connection kept closing"));
    return;
  }
  ++reconnects_;
  if (sending_ || waitingForOpen_) {
    // The new connection gets the whole recording again, from its first chunk (with the
    // session's parameters), once it has opened; its replies replace those of this one.
    chunkWork_.cancel();
    sending_ = false;
    waitingForOpen_ = true;
    count = 0;
    resultArray->removeAllObjects();
    restarted_ = true;
  }
  openSignedConnection(dictationCurrentParam);
  if (!socket_) stopChunks(vendor::kDictationErrorClosedMidStream, lost);
}

void HLWebSocketManager::webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didReceivePong----" + std::to_string(payload.size()) + " bytes");
}
