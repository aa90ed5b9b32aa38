/*
 * Fetches the service address, opens a socket to the first address, authenticates when the socket
 * opens and passes each reply to `pl_SocklineCallback` through `report`.
 * `connectWithDictationParam` bumps `generation_`, so only the newest fetch answer opens a socket.
 * `openSocketWithUrl` detaches the previous socket first, and socket events are ignored unless
 * they come from the current socket. `pl_socketRockStatus_` follows those events. Audio goes out
 * only after `authenticationWithParam` has made `currentSendDataParam_`.
 */
#include "HLPLSockline.h"

#include "HLPLSpeechConnection.h"
#include "HLPLWebSocketManager.h"
#include "ServiceLog.h"
#include "foundation/json.h"
#include "foundation/log.h"

namespace {

ns::Ref<ns::Error> addressError(std::string description) {
  return ns::Error::withDescription(speech::kSpeechSessionErrorDomain, speech::kSpeechErrorNoAddress,
                                    std::move(description));
}

}  // namespace

std::shared_ptr<HLPLSockline> HLPLSockline::pl_SocklineManager() {
  // Made on the first call, with the default fetcher.
  static const std::shared_ptr<HLPLSockline> shared = create();
  return shared;
}

std::shared_ptr<HLPLSockline> HLPLSockline::create(AddressFetcher fetcher) {
  // Every client, shared or its own, registers the speech record classes first.
  speech::registerSpeechRecordClasses();
  if (!fetcher) fetcher = speech::defaultAddressFetcher();
  // The constructor is private and the client is made inside a shared_ptr, because
  // `weak_from_this`, used when connecting and opening, needs a shared owner.
  return std::shared_ptr<HLPLSockline>(new HLPLSockline(std::move(fetcher)));
}

HLPLSockline::HLPLSockline(AddressFetcher fetcher) : fetcher_(std::move(fetcher)) {}

// Detaching clears the socket's delegate before closing, so the socket calls nothing on a client
// being destroyed.
HLPLSockline::~HLPLSockline() { detachSocket(); }

// ---- Connecting ------------------------------------------------------------------------------

void HLPLSockline::connectWithDictationParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  currentParam_ = param;
  const auto generation = ++generation_;
  std::weak_ptr<HLPLSockline> weak = weak_from_this();
  // The answer holds a weak pointer and its generation. If the client is gone or has connected
  // again, for example answer 1 arriving while `generation_` is 2, the answer is dropped.
  fetcher_([weak, generation](int status, ns::Id result) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    if (auto list = speech::fetchedAddresses(status, result)) {
      self->openSocketWithUrl(list);
      std::string joined;
      // The log line joins every address, stripped of user info, with "//"; an entry that is not
      // text adds an empty piece.
      for (std::size_t i = 0; i < list->count(); ++i) {
        auto address = ns::cast<ns::String>(list->objectAtIndex(i));
        if (i > 0) joined += "//";
        joined += address ? ns::addressWithoutUserInfo(address->utf8()) : std::string();
      }
      speech::logFile("PLWebSocket ws地址-------" + joined);
      return;
    }
    // The caller hears of a failed fetch instead of waiting for a connection that never comes.
    self->report(1, addressError(speech::addressFetchFailure(status, result)));
  });
}

void HLPLSockline::openSocketWithUrl(const ns::Ref<ns::Array>& addresses) {
  detachSocket();
  std::string url;
  // `openSpeechSocket` writes the URL it tried into `url`, which goes into the error text on
  // failure.
  _webSocket = speech::openSpeechSocket(addresses, weak_from_this(), url);
  if (!_webSocket) {
    pl_socketRockStatus_ = kStatusFailed;
    report(1, addressError("not a usable speech service address: " + url));
    return;
  }
  // The status stays not open until `webSocketDidOpen` arrives from this socket.
  pl_socketRockStatus_ = kStatusNotOpen;
}

void HLPLSockline::detachSocket() { speech::detachSpeechSocket(_webSocket); }

// ---- Authentication --------------------------------------------------------------------------

std::string HLPLSockline::getCurrentTimes() { return speech::currentSalt(); }

void HLPLSockline::authenticationWithParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param) {
  // Each authentication makes a fresh audio frame record, which later `sendAudio` calls reuse,
  // refilling only its audio.
  currentSendDataParam_ = speech::newAudioFrame();
  auto text = speech::authenticationFrame(param, std::nullopt);  // `state` stays what the caller set
  // With no param nothing is sent, but the audio frame record made above stays, so audio can still
  // go out.
  if (!text) return;
  speech::logAuthenticationFrame(param);
  if (_webSocket) _webSocket->send(text->utf8());
  isclosesocket_ = false;
}

// ---- Audio -----------------------------------------------------------------------------------

void HLPLSockline::sendHeader(std::span<const std::uint8_t> data) { sendAudio(data, true); }
// Middle and end frames go out exactly like the first; only the first frame is logged, with its
// size in place of the audio.
void HLPLSockline::sendMiddle(std::span<const std::uint8_t> data) { sendAudio(data, false); }
void HLPLSockline::sendEnd(std::span<const std::uint8_t> data) { sendAudio(data, false); }

void HLPLSockline::sendAudio(std::span<const std::uint8_t> data, bool logFrame) {
  if (!currentSendDataParam_) return;  // not authenticated on any connection yet
  if (logFrame) speech::logFirstFrame(*currentSendDataParam_, data.size());
  auto text = speech::audioFrameText(*currentSendDataParam_, data);
  // When no text can be made or no socket exists, the frame is dropped without a report.
  if (text && _webSocket) _webSocket->send(text->utf8());
}

// ---- Socket events ---------------------------------------------------------------------------

void HLPLSockline::webSocketDidOpen(sockline::SLWebSocket& webSocket) {
  // `isCurrent` compares addresses, so events from a detached socket are ignored.
  if (!isCurrent(webSocket)) return;
  pl_socketRockStatus_ = kStatusOpen;
  // Each opened connection authenticates with the record kept by the last connect.
  authenticationWithParam(currentParam_);
}

void HLPLSockline::webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) {
  if (!isCurrent(webSocket)) return;
  // Only text messages are read.
  const auto* text = std::get_if<std::string>(&message);
  if (!text) {
    ns::systemLog("PLWebSocket: a binary message from the speech service is ignored");
    return;
  }
  // A reply carries what the user said: the log file gets its size, the debug log its text.
  speech::logFile("PLWebSocket-------" + std::to_string(text->size()) + " bytes");
  ns::debugLog("PLWebSocket-------" + *text);
  // Set before parsing, so a reply that cannot be read still counts as received.
  pl_socketRockStatus_ = kStatusReceived;
  ns::Ref<ns::Error> error;
  auto dictionary = ns::cast<ns::Dictionary>(ns::json::parse(*text, ns::json::MutableContainers, &error));
  if (!dictionary) {
    ns::systemLog("json解析失败：" + (error ? error->description() : std::string("not an object")));
    return;
  }
  // `cmd` is read from a number or from digit text; when it is missing or of another type it stays
  // 0, and the reply is treated as a recognition reply.
  long long cmd = 0;
  const ns::Id cmdValue = dictionary->objectForKey("cmd");
  if (auto number = ns::cast<ns::Number>(cmdValue)) cmd = number->longLongValue();
  else if (auto digits = ns::cast<ns::String>(cmdValue)) cmd = digits->longLongValue();
  // A cmd 27 reply is only logged and never reaches the callback.
  if (cmd == 27) {
    auto result = datarecord::DataRecord::initWithDictionary<HLPLWebSocketAuthenticationResult>(dictionary);
    ns::systemLog("PLWebSocket authentication result, code " +
                  std::to_string(result ? result->contentResult()->code : 0));
    return;
  }
  ns::Ref<ns::Error> mappingError;
  auto result = datarecord::DataRecord::initWithDictionary<HLPLWebSocketSendDataResult>(dictionary, &mappingError);
  // A reply that maps to a result goes out as (0, result); otherwise the mapping error goes out as
  // (1, error).
  if (result) report(0, result);
  else report(1, mappingError);
}

void HLPLSockline::webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) {
  if (!isCurrent(webSocket)) return;
  pl_socketRockStatus_ = kStatusFailed;
  // The socket's error is reported as an `ns::Error` with the same domain, code and description.
  report(1, ns::Error::withDescription(error.domain, error.code, error.localizedDescription));
}

void HLPLSockline::webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t,
                                             const std::optional<std::string>&, bool) {
  if (!isCurrent(webSocket)) return;
  pl_socketRockStatus_ = kStatusClosed;
  // A close is reported with the fixed text rather than an error object.
  report(1, ns::str(kClosedText));
}

void HLPLSockline::webSocketDidReceivePong(sockline::SLWebSocket&, const sockline::SLData& payload) {
  ns::systemLog("PLWebSocket pong, " + std::to_string(payload.size()) + " bytes");
}

void HLPLSockline::report(long long status, const ns::Id& object) {
  // The copy keeps the running function alive even if the callback replaces `pl_SocklineCallback`.
  auto callback = pl_SocklineCallback;  // the callback may connect again
  if (callback) callback(status, object);
}
