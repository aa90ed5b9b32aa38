/*
 * Builds what the dictation clients send and reads what they receive: the signed wss URL for a
 * session, the JSON frame around each chunk of audio, a copy of a frame fit for logs, and the
 * parse of a reply text. signDictationConnection writes host, date and authorization into the
 * param before turning it into the query. dictationFrame reads the app id and the user's language
 * and punctuation settings each time it is called.
 */
#include "XFSocketFrames.h"

#include <functional>

#include "HLPLSpeechConnection.h"
#include "HLWebSocketManager.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "VendorSettings.h"
#include "crypto/crypto.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/percent_encoding.h"
#include "foundation/user_defaults.h"
#include "params/HLParamTools.h"

namespace {

// A null value shows as (null) instead of being dereferenced.
std::string describe(const ns::Id& value) { return value ? value->description() : std::string("(null)"); }

}  // namespace

namespace vendor::detail {

std::shared_ptr<sockline::SLWebSocket> makeSocket(const std::string& url) { return speech::serviceSocket(url); }

ns::Id parseReplyText(const std::string& text) {
  ns::Ref<ns::Error> error;
  auto object = ns::json::parse(text, 0, &error);
  if (!object) ns::systemLog("json解析失败：" + describe(error));
  return object;
}

}  // namespace vendor::detail

// ---- Signing, query and frames -----------------------------------------------------------------

namespace vendor {

std::string createParams(const ns::Ref<ns::Dictionary>& parameters) {
  auto encode = [](const std::string& text) { return ns::percentEncoded(text); };
  std::string query;
  // A null dictionary gives an empty query. Entries whose key or value is not a string are
  // skipped, and each kept key and value is percent-encoded and joined with '&'.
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
  // The signed text is three newline-separated lines (host, date and request line), in the order
  // the headers list in the authorization names them.
  const std::string signingText = "host: " + host + "\ndate: " + date + "\nGET /v2/iat HTTP/1.1";
  const std::string signature = HLParamTools::hmacSHA256WithSecret(settings::apiSecret(), signingText);
  const std::string authorization = "api_key=\"" + settings::apiKey() +
                                    "\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\"" +
                                    signature + "\"";
  // These fields are set before toDictionary below, so the query carries the host, the date and
  // the base64 authorization.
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
  // Business 0, used by the middle and last frames, sends only the data part; any other value adds
  // the common and business parts.
  if (business != 0) {
    frame->common = DataRecord::init<HLDictationUploadCommonParam>();
    frame->common->app_id = ns::str(settings::appId());
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    // Without a dictation setting the setting's value is left out, not sent as an empty text.
    auto value = defaults.stringForKey(settings::kDictationValue);
    auto b = DataRecord::init<HLDictationUploadBusinessParam>();
    b->domain = ns::str("iat");
    b->dwa = ns::str("wpgs");
    if (business == 2) {
      b->language = value;
      b->ptt = defaults.boolForKey(settings::kSymbolSwitchOn) ? 1 : 0;
    } else {
      // For business 1 and any other non-zero value but 2, such as 3 from sendHeader, a dictation
      // value of en_us gives language en_us with no accent. Any other value, or none, gives zh_cn
      // with that value as the accent.
      if (value && value->utf8() == "en_us") {
        b->language = ns::str("en_us");
      } else {
        b->language = ns::str("zh_cn");
        b->accent = value;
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
  // If the record cannot be turned into JSON, the frame is an empty string.
  return text ? text->utf8() : std::string();
}

namespace {
// The frame with the text value of `key` given by `shown` (the value's text); unchanged without it.
std::string withValueShown(const std::string& frame, const std::string& key,
                           const std::function<std::string(const std::string&)>& shown) {
  const std::string marker = "\"" + key + "\":\"";
  // Only the first occurrence of the key is changed, and its value is taken to end at the next
  // quote.
  const auto at = frame.find(marker);
  if (at == std::string::npos) return frame;
  const auto start = at + marker.size();
  const auto end = frame.find('"', start);
  if (end == std::string::npos) return frame;
  return frame.substr(0, start) + shown(frame.substr(start, end - start)) + frame.substr(end);
}
}  // namespace

std::string loggableFrame(const std::string& frame) {
  // The audio as its length (about: padding is not taken off), the application id redacted: it
  // is a credential.
  const std::string withLength = withValueShown(frame, "audio", [](const std::string& base64) {
    // 3,840 bytes of audio encode to 5,120 characters, so the frame shows <3840 bytes>.
    return "<" + std::to_string(base64.size() / 4 * 3) + " bytes>";
  });
  return withValueShown(withLength, "app_id", [](const std::string& appId) { return redacted(appId); });
}

}  // namespace vendor
