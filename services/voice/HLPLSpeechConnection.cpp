/*
 * Holds the pieces both clients share. It turns a fetch answer into an address list or a failure
 * text, and makes and opens a socket to the first address with certificate anchors and size limits
 * from the settings. It also detaches sockets and writes audio and authentication frames as JSON.
 * `authenticationFrame` fills the caller's record in place, and `logAuthenticationFrame` masks
 * identifying fields only for the log line and then restores them.
 */
#include "HLPLSpeechConnection.h"

#include <ctime>

#include "HLCommonExecutor.h"
#include "HLHttpManager.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "crypto/crypto.h"
#include "foundation/user_defaults.h"

namespace speech {

namespace {
constexpr const char* kRedacted = "<redacted>";
}  // namespace

AddressFetcher defaultAddressFetcher() {
  // Forwards the completion unchanged to HLCommonExecutor.
  return [](auto done) { HLCommonExecutor::getPLWebsocketURLWithCallBack(std::move(done)); };
}

ns::Ref<ns::Array> fetchedAddresses(int status, const ns::Id& result) {
  auto list = ns::cast<ns::Array>(result);
  // Only status 0 with a non-empty array counts; status 0 with an empty array gives null, and
  // `addressFetchFailure` then reports that there is no address.
  if (status == 0 && list && list->count() > 0) return list;
  return nullptr;
}

std::string addressFetchFailure(int status, const ns::Id& result) {
  std::string why = "the speech service address could not be fetched";
  // Text is checked first, then an error, then status 0; a nonzero status with any other result
  // gets only the base text.
  if (auto text = ns::cast<ns::String>(result)) why += ": " + text->utf8();
  else if (auto error = ns::cast<ns::Error>(result)) why += ": " + error->localizedDescription();
  else if (status == 0) why += ": the answer holds no address";
  return why;
}

std::shared_ptr<sockline::SLWebSocket> serviceSocket(const std::string& url) {
  auto request = sockline::SLURLRequest::requestWithURL(url);
  // The extra anchor certificates from HLHttpManager are added to the request.
  request.SL_SSLAdditionalAnchorCertificates = HLHttpManager::extraAnchorCertificates();
  auto webSocket = sockline::SLWebSocket::initWithURLRequest(std::move(request));
  // Null when no socket could be made from the URL.
  if (!webSocket) return nullptr;
  webSocket->setMaximumMessageSize(settings::speechMaximumMessageSize());
  webSocket->setMaximumPendingWriteSize(settings::speechMaximumPendingWriteSize());
  return webSocket;
}

std::shared_ptr<sockline::SLWebSocket> openSpeechSocket(const ns::Ref<ns::Array>& addresses,
                                                        std::weak_ptr<sockline::SLWebSocketDelegate> delegate,
                                                        std::string& url) {
  // When the first entry is missing or not text, the URL is just the scheme and "://", still
  // handed to `serviceSocket`.
  auto first = addresses && addresses->count() > 0 ? ns::cast<ns::String>(addresses->objectAtIndex(0)) : nullptr;
  url = settings::webSocketScheme() + "://" + (first ? first->utf8() : std::string());
  auto webSocket = serviceSocket(url);
  if (!webSocket) return nullptr;
  // The delegate is set before `open`, so the opening events reach it.
  webSocket->setDelegate(std::move(delegate));
  webSocket->open();
  return webSocket;
}

void detachSpeechSocket(std::shared_ptr<sockline::SLWebSocket>& webSocket) {
  if (!webSocket) return;
  // The caller's pointer is emptied and the delegate cleared before `close`, so the closing socket
  // reports to no one.
  auto old = std::move(webSocket);
  old->setDelegate({});
  old->close();
}

std::string currentSalt() { return saltForTime(std::time(nullptr)); }

ns::Ref<HLPLWebSocketSendDataParam> newAudioFrame() {
  auto frame = datarecord::DataRecord::init<HLPLWebSocketSendDataParam>();
  // Fixed header values; the audio is filled in later by `audioFrameText`.
  frame->cmd = 26;
  frame->flags = 16;
  frame->lrc = 0;
  frame->sessionId = 0;
  frame->body = datarecord::DataRecord::init<HLPLWebSocketSendDataBodyParam>();
  return frame;
}

ns::Ref<ns::String> audioFrameText(HLPLWebSocketSendDataParam& frame, std::span<const std::uint8_t> audio) {
  // Each call replaces the audio in the same record with the Base64 of `audio`.
  frame.body->audiobuffer = ns::str(crypto::base64Encode(crypto::ByteView(audio.data(), audio.size())));
  return frame.toJSONString();
}

void logFirstFrame(HLPLWebSocketSendDataParam& frame, std::size_t audioBytes) {
  // The size placeholder is overwritten by the next `audioFrameText`, which `sendAudio` calls
  // after logging, so the placeholder is never sent.
  frame.body->audiobuffer = ns::str("<" + std::to_string(audioBytes) + " bytes>");
  auto shown = frame.toJSONString();
  logFile("PLWebSocket首帧参数-------" + (shown ? shown->utf8() : std::string()));
}

ns::Ref<ns::String> authenticationFrame(const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                                        std::optional<long long> state) {
  if (!param) return nullptr;
  param->cmd = 27;
  param->flags = 16;
  param->lrc = 0;
  param->sessionId = 100;
  // Missing nested bodies are created, so a bare record can still be completed.
  if (!param->body) param->body = datarecord::DataRecord::init<HLPLWebSocketAuthenticationBodyParam>();
  if (!param->body->body) param->body->body = datarecord::DataRecord::init<HLPLWebSocketAuthenticationBody>();
  auto& body = *param->body->body;
  // A fresh salt is taken on every call.
  body.salt = ns::str(currentSalt());
  if (state) body.state = *state;
  body.appKey = ns::str(settings::appKey());
  body.deviceId = ns::UserDefaults::standardUserDefaults().stringForKey(settings::kMouseSerialNumber);
  body.encoding = ns::str("1");
  // The signature is computed after every other field is set, so it covers their final values.
  body.sign = ns::str(authenticationSignature(body, settings::signingSecret()));
  return param->toJSONString();
}

void logAuthenticationFrame(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  if (!param || !param->body || !param->body->body) return;
  auto& body = *param->body->body;
  // The application key and the signature open the service to whoever holds them, and the device
  // id is the user's: the line shows none of them.
  auto sign = body.sign;
  auto appKey = body.appKey;
  auto deviceId = body.deviceId;
  body.sign = ns::str(kRedacted);
  // The signature is always masked; the app key and device id are masked only when present, so
  // null fields stay null in the log.
  if (appKey) body.appKey = ns::str(kRedacted);
  if (deviceId) body.deviceId = ns::str(kRedacted);
  auto shown = param->toJSONString();
  // The originals are restored, so the record sent to the service is unchanged by logging.
  body.sign = sign;
  body.appKey = appKey;
  body.deviceId = deviceId;
  logFile("PLWebSocket鉴权参数-------" + (shown ? shown->utf8() : std::string()));
}

}  // namespace speech
