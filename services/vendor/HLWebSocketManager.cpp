#include "HLWebSocketManager.h"

#include <algorithm>

#include "HLAVCaptureAudio.h"
#include "HLHttpManager.h"
#include "HLPLWebSocketManager.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "VendorSettings.h"
#include "crypto/crypto.h"
#include "dispatch/main_queue.h"
#include "foundation/date_formatter.h"
#include "foundation/json.h"
#include "foundation/notification_center.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"
#include "params/HLParamTools.h"

namespace {

ns::Ref<ns::Error> dictationError(long long code, const std::string& why) {
  return ns::Error::withDescription(vendor::kDictationErrorDomain, code, why);
}

void postError() {
  ns::NotificationCenter::defaultCenter().postNotificationName(speech::kWebSocketErrorNotification);
}

std::string describe(const ns::Id& value) { return value ? value->description() : std::string("(null)"); }

// A socket for the signed URL that trusts the configured extra authorities beside the system's,
// bounded as the maker's speech connections are.
std::shared_ptr<sockline::SLWebSocket> makeSocket(const std::string& url) {
  auto request = sockline::SLURLRequest::requestWithURL(url);
  request.SL_SSLAdditionalAnchorCertificates = HLHttpManager::extraAnchorCertificates();
  auto socket = sockline::SLWebSocket::initWithURLRequest(std::move(request));
  if (socket) {
    socket->setMaximumMessageSize(speech::settings::speechMaximumMessageSize());
    socket->setMaximumPendingWriteSize(speech::settings::speechMaximumPendingWriteSize());
  }
  return socket;
}

// Parses a reply text; nullptr (after the log line) when it is not JSON.
ns::Id parseReplyText(const std::string& text) {
  ns::Ref<ns::Error> error;
  auto object = ns::json::parse(text, 0, &error);
  if (!object) ns::systemLog("json解析失败：" + describe(error));
  return object;
}

}  // namespace

// ---- Signing, query and frames -----------------------------------------------------------------

namespace vendor {

std::string createParams(const ns::Ref<ns::Dictionary>& parameters) {
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  auto encode = [](const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (kKept.find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string query;
  if (!parameters) return query;
  for (const auto& [key, value] : parameters->entries()) {
    auto k = ns::cast<ns::String>(key);
    auto v = ns::cast<ns::String>(value);
    if (!k || !v) continue;
    if (!query.empty()) query += '&';
    query += encode(k->utf8()) + "=" + encode(v->utf8());
  }
  return query;
}

std::string signDictationConnection(const ns::Ref<HLDictationWebSocketParam>& param) {
  const std::string host = settings::value(settings::kDictationHost);
  const std::string date = HLWebSocketManager::getTime();
  ns::systemLog("date " + date);
  const std::string signingText = "host: " + host + "\ndate: " + date + "\nGET /v2/iat HTTP/1.1";
  const std::string signature = HLParamTools::hmacSHA256WithSecret(settings::apiSecret(), signingText);
  const std::string authorization = "api_key=\"" + settings::apiKey() +
                                    "\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\"" +
                                    signature + "\"";
  param->host = ns::str(host);
  param->date = ns::str(date);
  param->authorization = ns::str(HLParamTools::base64EncodeString(authorization));
  const std::string url = "wss://" + host + "/v2/iat?" + createParams(param->toDictionary());
  // The authorization opens the service to whoever holds it: the log gets its length only.
  speech::logFile("XFWebSocket鉴权参数-------{\"host\":\"" + host + "\",\"date\":\"" + date +
                  "\",\"authorization\":\"" + redacted(param->authorization->utf8()) + "\"}");
  return url;
}

std::string dictationFrame(int status, std::span<const std::uint8_t> audio, int business) {
  using datarecord::DataRecord;
  auto frame = DataRecord::init<HLDictationUploadParam>();
  frame->data = DataRecord::init<HLDictationUploadDataParam>();
  frame->data->status = status;
  frame->data->format = ns::str("audio/L16;rate=16000");
  frame->data->encoding = ns::str("raw");
  frame->data->audio = ns::str(crypto::base64Encode(crypto::ByteView(audio.data(), audio.size())));
  if (business != 0) {
    frame->common = DataRecord::init<HLDictationUploadCommonParam>();
    frame->common->app_id = ns::str(settings::appId());
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    auto valueText = defaults.stringForKey(settings::kDictationValue);
    const std::string value = valueText ? valueText->utf8() : std::string();
    auto b = DataRecord::init<HLDictationUploadBusinessParam>();
    b->domain = ns::str("iat");
    b->dwa = ns::str("wpgs");
    if (business == 2) {
      b->language = ns::str(value);
      b->ptt = defaults.boolForKey(settings::kSymbolSwitchOn) ? 1 : 0;
    } else {
      if (value == "en_us") {
        b->language = ns::str("en_us");
      } else {
        b->language = ns::str("zh_cn");
        b->accent = ns::str(value);
      }
      b->vad_eos = 10000;
      if (business == 1) {
        b->ptt = 1;
      } else {
        const bool symbols = defaults.boolForKey(settings::kSymbolSwitchOn);
        ns::systemLog(symbols ? "开启符号" : "开启去掉");
        b->ptt = symbols ? 1 : 0;
      }
    }
    frame->business = b;
  }
  auto text = frame->toJSONString();
  return text ? text->utf8() : std::string();
}

std::string loggableFrame(const std::string& frame) {
  const std::string marker = "\"audio\":\"";
  const auto at = frame.find(marker);
  if (at == std::string::npos) return frame;
  const auto start = at + marker.size();
  const auto end = frame.find('"', start);
  if (end == std::string::npos) return frame;
  const std::size_t bytes = (end - start) / 4 * 3;  // about: padding is not taken off
  return frame.substr(0, start) + "<" + std::to_string(bytes) + " bytes>" + frame.substr(end);
}

}  // namespace vendor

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
  hl_socketStatus_ = vendor::kSocketNotOpen;
  if (!socket_) {
    ns::systemLog("XFWebSocket: not a usable dictation address");
    hl_socketStatus_ = vendor::kSocketFailed;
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
  stopChunks(0, "");
  openSignedConnection(param);
}

void HLWebSocketManager::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param,
                                                   Callback callBack) {
  connectCallBack = std::move(callBack);
  reconnects_ = 0;
  stopChunks(0, "");
  openSignedConnection(param);
  iswebclose = false;
}

void HLWebSocketManager::closeWebSocket() {
  stopChunks(0, "");
  iswebclose = true;
  detachSocket();
  hl_socketStatus_ = vendor::kSocketClosed;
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
  if (hl_socketStatus_ == vendor::kSocketOpen || hl_socketStatus_ == vendor::kSocketReceived) {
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
  hl_socketStatus_ = vendor::kSocketOpen;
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
  hl_socketStatus_ = vendor::kSocketReceived;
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
      ns::NotificationCenter::defaultCenter().postNotificationName(speech::kWebSocketErrorWithCodeNotification,
                                                                   ns::str("转义错误码:" + std::to_string(reply->code)));
    }
    return;
  }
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
  hl_socketStatus_ = vendor::kSocketFailed;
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
  hl_socketStatus_ = vendor::kSocketClosed;
  socket_.reset();
  if (connectCallBack) connectCallBack(0, ns::str("断开连接"));
  if (iswebclose) return;
  // Closed before the last frame: the service never got the rest of this recording, and a new
  // connection would take middle frames without a first one. The sender stops and says so.
  stopChunks(vendor::kDictationErrorClosedMidStream,
             "the dictation connection closed before the last frame (code " + std::to_string(code) + ")");
  if (!dictationCurrentParam) return;
  if (reconnects_ >= kMaxReconnects) {
    if (!isError) {
      isError = true;
      postError();
    }
    deliver(0, dictationError(vendor::kDictationErrorReconnectLimit, "the dictation connection kept closing"));
    return;
  }
  ++reconnects_;
  openSignedConnection(dictationCurrentParam);
}

void HLWebSocketManager::webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didReceivePong----" + std::to_string(payload.size()) + " bytes");
}

// ---- HLXFSockline ------------------------------------------------------------------------------

std::shared_ptr<HLXFSockline> HLXFSockline::xf_SocklineManager() {
  static const std::shared_ptr<HLXFSockline> shared = create();
  return shared;
}

std::shared_ptr<HLXFSockline> HLXFSockline::create() {
  vendor::registerDictationRecordClasses();
  return std::shared_ptr<HLXFSockline>(new HLXFSockline());
}

HLXFSockline::~HLXFSockline() {
  if (socket_) {
    socket_->setDelegate({});
    socket_->close();
  }
}

void HLXFSockline::connectWithDictationParam(const ns::Ref<HLDictationWebSocketParam>& param) {
  dictationCurrentParam = param;
  if (socket_) {
    auto old = std::move(socket_);
    old->setDelegate({});
    old->close();
  }
  pending_.clear();
  socket_ = makeSocket(vendor::signDictationConnection(param));
  xf_socketRockStatus_ = vendor::kSocketNotOpen;
  if (!socket_) {
    xf_socketRockStatus_ = vendor::kSocketFailed;
    return;
  }
  socket_->setDelegate(weak_from_this());
  socket_->open();
}

void HLXFSockline::send(int status, std::span<const std::uint8_t> data, int business) {
  std::string text = vendor::dictationFrame(status, data, business);
  if (socket_ && xf_socketRockStatus_ == vendor::kSocketNotOpen) {
    // A frame sent before the open would be dropped (the first one carries the session's
    // parameters): frames wait for the open and go out in order then.
    pending_.push_back({status, data.size(), std::move(text)});
    return;
  }
  write(status, data.size(), text);
}

void HLXFSockline::write(int status, std::size_t audioBytes, const std::string& text) {
  if (frameObserver_) frameObserver_(status, audioBytes, text);
  if (socket_) socket_->send(sockline::SLMessage(text));
}

void HLXFSockline::sendHeader(std::span<const std::uint8_t> data) {
  const std::string text = vendor::dictationFrame(0, data, 3);
  ns::systemLog("----header param --" + vendor::loggableFrame(text));
  speech::logFile("XFWebSocket首帧参数-------" + vendor::loggableFrame(text));
  send(0, data, 3);
}

void HLXFSockline::sendMiddle(std::span<const std::uint8_t> data) { send(1, data, 0); }

void HLXFSockline::sendEnd(std::span<const std::uint8_t> data) {
  ns::systemLog("----end param --" + vendor::loggableFrame(vendor::dictationFrame(2, data, 0)));
  send(2, data, 0);
}

void HLXFSockline::call(int code, const ns::Id& object) {
  auto callback = xf_SocklineCallback;
  if (callback) callback(code, object);
}

void HLXFSockline::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("webSocketDidOpen222");
  xf_socketRockStatus_ = vendor::kSocketOpen;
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
  xf_socketRockStatus_ = vendor::kSocketReceived;
  if (!text) return;
  auto object = parseReplyText(*text);
  if (!object) return;
  ns::Ref<ns::Error> error;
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
  xf_socketRockStatus_ = vendor::kSocketFailed;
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
  xf_socketRockStatus_ = vendor::kSocketClosed;
  socket_.reset();
  pending_.clear();
  call(1, ns::str("断开连接"));
}

void HLXFSockline::webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) {
  if (!isCurrent(webSocket)) return;
  ns::systemLog("didReceivePong----" + std::to_string(payload.size()) + " bytes");
}

// ---- HLXFAudioManager --------------------------------------------------------------------------

HLXFAudioManager& HLXFAudioManager::pl_HLXFAudioManager() {
  static HLXFAudioManager shared(HLXFSockline::xf_SocklineManager(), std::make_shared<HLAVCaptureAudio>());
  return shared;
}

HLXFAudioManager::HLXFAudioManager(std::shared_ptr<HLXFSockline> sockline, std::shared_ptr<HLAVCaptureAudio> capture)
    : sockline_(std::move(sockline)), CaptureAudio(std::move(capture)), alive_(std::make_shared<HLXFAudioManager*>(this)) {
  std::weak_ptr<HLXFAudioManager*> weak = alive_;
  sockline_->setXf_SocklineCallback([weak](int code, const ns::Id& object) {
    if (auto self = weak.lock()) (*self)->dealReaultWithState(code, object);
  });
}

HLXFAudioManager::~HLXFAudioManager() {
  headerWork_.cancel();
  middleWork_.cancel();
  alive_.reset();
}

void HLXFAudioManager::start(const ns::Ref<HLDictationWebSocketParam>& param) {
  ns::systemLog("---xf start-----");
  currentIndex = 0;
  recording = true;
  resultArray->removeAllObjects();
  sockline_->connectWithDictationParam(param);
  CaptureAudio->start();
  std::weak_ptr<HLXFAudioManager*> weak = alive_;
  headerWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(800), [weak] {
    if (auto self = weak.lock()) {
      ns::systemLog("---senderHeader-----");
      (*self)->senderHeader();
    }
  });
  middleWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::milliseconds(1000), [weak] {
    if (auto self = weak.lock()) {
      ns::systemLog("---senderMiddle-----");
      (*self)->senderMiddle();
    }
  });
}

void HLXFAudioManager::senderHeader() {
  if (frameSize == 0) frameSize = 8000;
  const auto buffer = CaptureAudio->bufferData();
  if (buffer.empty()) {
    ns::systemLog("录音数据为0");
    return;
  }
  const std::size_t n = std::min<std::size_t>(frameSize, buffer.size());
  currentIndex = n;
  sockline_->sendHeader(std::span<const std::uint8_t>(buffer.data(), n));
}

void HLXFAudioManager::senderMiddle() {
  if (frameSize == 0) frameSize = 8000;
  // Nothing goes before the first frame.
  if (currentIndex == 0) return;
  const std::size_t length = CaptureAudio->bufferLength();
  if (length > currentIndex + frameSize) {
    auto chunk = CaptureAudio->bufferRange(currentIndex, currentIndex + frameSize);
    ns::systemLog("----middle len---" + std::to_string(currentIndex));
    sockline_->sendMiddle(chunk);
    currentIndex += frameSize;
    std::weak_ptr<HLXFAudioManager*> weak = alive_;
    middleWork_ = dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::seconds(timeSend), [weak] {
      if (auto self = weak.lock()) (*self)->senderMiddle();
    });
  } else if (recording) {
    senderEnd();
  }
}

void HLXFAudioManager::senderEnd() {
  const std::size_t length = CaptureAudio->bufferLength();
  if (currentIndex >= length) return;
  auto rest = CaptureAudio->bufferRange(currentIndex, length);
  ns::systemLog("----end len---" + std::to_string(rest.size()));
  sockline_->sendMiddle(rest);
  // What was sent stays sent: the closing frame at stop carries only what came after it.
  currentIndex = length;
}

void HLXFAudioManager::stop() {
  ns::systemLog("---stop-----");
  CaptureAudio->stop();
  recording = false;
  headerWork_.cancel();
  middleWork_.cancel();
  if (frameSize == 0) frameSize = 8000;
  const auto buffer = CaptureAudio->bufferData();
  if (currentIndex == 0) {
    // No first frame went out yet: the whole recording is one first frame, then the end.
    if (buffer.empty()) return;
    senderHeader();
  }
  // The rest in frames of at most frameSize bytes, the last of them ending the session.
  while (buffer.size() > currentIndex + static_cast<std::size_t>(frameSize)) {
    sockline_->sendMiddle(std::span<const std::uint8_t>(buffer.data() + currentIndex, frameSize));
    currentIndex += frameSize;
  }
  const std::size_t from = std::min(currentIndex, buffer.size());
  sockline_->sendEnd(std::span<const std::uint8_t>(buffer.data() + from, buffer.size() - from));
  currentIndex = 0;
}

void HLXFAudioManager::dealReaultWithState(int status, const ns::Id& data) {
  if (data) resultArray->addObject(data);
  auto callback = hl_HLXFAudioManagerCallback;
  if (!callback) return;
  if (isAllBack) {
    auto reply = ns::cast<HLDictationUploadResult>(data);
    if (reply && reply->data && reply->data->status == 2) callback(status, resultArray);
  } else {
    callback(status, data);
  }
}
