/*
 * Builds the runtime class descriptions that map the speech service's frames and replies to
 * JSON-backed records, and provides helpers to read a reply, sign an authentication body and make
 * its salt. Each classObject builds its class once, in a function-local static, so
 * registerSpeechRecordClasses only has to call each in turn. make and classifyReply call that
 * registration first, so the classes exist before any record is initialised from them. A reply is
 * sorted by its cmd into an authentication or a recognition record. contentResult parses the inner
 * content text on demand and never returns null.
 */
#include "HLPLWebSocketRecords.h"

#include <cstdlib>

#include "foundation/json.h"
#include "params/HLParamTools.h"

using datarecord::recordClass;
using Opt = ns::PropertyOptions;

namespace {
// Applied only to the recognition content's text fields, the ones the header lists as optional.
const Opt kOptional{.markers = {"Optional"}};
// Applied to the content texts of both reply bodies and to the audio frame's audiobuffer.
const Opt kCopy{.copy = true};
}  // namespace

// The frames and replies share their outer shape: a body record, then cmd, flags, lrc (frames
// only), sessionId and bodyLength (recognition replies only), in that order.
template <class T>
const ns::Class& frameRecord(const char* name) {
  auto builder = recordClass<T>(name);
  builder.property("body", &T::body).property("cmd", &T::cmd).property("flags", &T::flags);
  // The check is true only for types with an lrc member (the authentication and audio frames), so
  // neither reply type maps lrc.
  if constexpr (requires { &T::lrc; }) builder.property("lrc", &T::lrc);
  builder.property("sessionId", &T::sessionId);
  // Only HLPLWebSocketSendDataResult declares bodyLength, so only recognition replies map it.
  if constexpr (requires { &T::bodyLength; }) builder.property("bodyLength", &T::bodyLength);
  return builder.build();
}

// The body of a reply: the JSON text of its content.
template <class T>
const ns::Class& contentBody(const char* name) {
  return recordClass<T>(name).property("content", &T::content, kCopy).build();
}

const ns::Class& HLPLWebSocketAuthenticationBody::classObject() {
  using T = HLPLWebSocketAuthenticationBody;
  // A function-local static, so the builder runs on the first call only and later calls return the
  // same class.
  static const ns::Class& c = recordClass<T>("HLPLWebSocketAuthenticationBody")
                                  .property("salt", &T::salt)
                                  .property("sign", &T::sign)
                                  .property("appKey", &T::appKey)
                                  .property("lang", &T::lang)
                                  .property("encoding", &T::encoding)
                                  .property("deviceId", &T::deviceId)
                                  .property("messageId", &T::messageId)
                                  .property("state", &T::state)
                                  .build();
  return c;
}

const ns::Class& HLPLWebSocketAuthenticationBodyParam::classObject() {
  using T = HLPLWebSocketAuthenticationBodyParam;
  static const ns::Class& c = recordClass<T>("HLPLWebSocketAuthenticationBodyParam").property("body", &T::body).build();
  return c;
}

const ns::Class& HLPLWebSocketAuthenticationParam::classObject() {
  static const ns::Class& c = frameRecord<HLPLWebSocketAuthenticationParam>("HLPLWebSocketAuthenticationParam");
  return c;
}

ns::Ref<HLPLWebSocketAuthenticationParam> HLPLWebSocketAuthenticationParam::make(std::string lang,
                                                                                 std::string messageId) {
  // Registration comes first so the nested records below can be initialised from their classes.
  speech::registerSpeechRecordClasses();
  auto param = datarecord::DataRecord::init<HLPLWebSocketAuthenticationParam>();
  // The authentication fields sit two levels down (param.body.body). Only lang and messageId are
  // filled here; salt, sign, appKey and the rest stay absent until the caller sets them.
  param->body = datarecord::DataRecord::init<HLPLWebSocketAuthenticationBodyParam>();
  param->body->body = datarecord::DataRecord::init<HLPLWebSocketAuthenticationBody>();
  param->body->body->lang = ns::str(std::move(lang));
  param->body->body->messageId = ns::str(std::move(messageId));
  return param;
}

const ns::Class& HLPLWebSocketSendDataBodyParam::classObject() {
  using T = HLPLWebSocketSendDataBodyParam;
  static const ns::Class& c =
      recordClass<T>("HLPLWebSocketSendDataBodyParam").property("audiobuffer", &T::audiobuffer, kCopy).build();
  return c;
}

const ns::Class& HLPLWebSocketSendDataParam::classObject() {
  static const ns::Class& c = frameRecord<HLPLWebSocketSendDataParam>("HLPLWebSocketSendDataParam");
  return c;
}

const ns::Class& HLPLWebSocketAuthenticationBodyResult::classObject() {
  static const ns::Class& c =
      contentBody<HLPLWebSocketAuthenticationBodyResult>("HLPLWebSocketAuthenticationBodyResult");
  return c;
}

const ns::Class& HLPLWebSocketAuthenticationBodyContentResult::classObject() {
  using T = HLPLWebSocketAuthenticationBodyContentResult;
  static const ns::Class& c = recordClass<T>("HLPLWebSocketAuthenticationBodyContentResult")
                                  .property("code", &T::code)
                                  .property("messageId", &T::messageId)
                                  .build();
  return c;
}

const ns::Class& HLPLWebSocketAuthenticationResult::classObject() {
  static const ns::Class& c = frameRecord<HLPLWebSocketAuthenticationResult>("HLPLWebSocketAuthenticationResult");
  return c;
}

const ns::Class& HLPLWebSocketSendDataBodyResult::classObject() {
  static const ns::Class& c = contentBody<HLPLWebSocketSendDataBodyResult>("HLPLWebSocketSendDataBodyResult");
  return c;
}

const ns::Class& HLPLWebSocketSendDataBodyContentResult::classObject() {
  using T = HLPLWebSocketSendDataBodyContentResult;
  static const ns::Class& c = recordClass<T>("HLPLWebSocketSendDataBodyContentResult")
                                  .property("code", &T::code)
                                  .property("messageId", &T::messageId)
                                  .property("transcript", &T::transcript, kOptional)
                                  .property("confidence", &T::confidence, kOptional)
                                  .property("isFinal", &T::isFinal, kOptional)
                                  .property("lang", &T::lang, kOptional)
                                  .property("completed", &T::completed, kOptional)
                                  .property("msg", &T::msg, kOptional)
                                  .build();
  return c;
}

const ns::Class& HLPLWebSocketSendDataResult::classObject() {
  static const ns::Class& c = frameRecord<HLPLWebSocketSendDataResult>("HLPLWebSocketSendDataResult");
  return c;
}

namespace {

// The integer value of a text the way the platform reads one: leading blanks, an optional
// sign, then digits; 0 when there are none.
long long integerValue(const ns::Ref<ns::String>& text) {
  // An absent text reads as 0, the same as a text with no digits.
  if (!text) return 0;
  // Base-10 strtoll stops at the first character that is not a digit, so "1abc" gives 1 and "abc"
  // gives 0. An out-of-range value clamps to the long long limits.
  return std::strtoll(text->utf8().c_str(), nullptr, 10);
}

template <class Content>
ns::Ref<Content> parseContent(const ns::Ref<ns::String>& content) {
  ns::Ref<Content> parsed;
  // Stays null when there is no content or when initWithString cannot make a record of it.
  if (content) parsed = datarecord::DataRecord::initWithString<Content>(content->utf8());
  // Content that cannot be read counts as content whose fields are all absent.
  return parsed ? parsed : std::make_shared<Content>();
}

}  // namespace

ns::Ref<HLPLWebSocketAuthenticationBodyContentResult> HLPLWebSocketAuthenticationResult::contentResult() const {
  // A reply without a body passes null, which yields the empty record (code 0).
  return parseContent<HLPLWebSocketAuthenticationBodyContentResult>(body ? body->content : nullptr);
}

// "1" and " +1" count as completed. An absent value, "0" and "true" all read as something other
// than 1, so they do not.
bool HLPLWebSocketSendDataBodyContentResult::isCompleted() const { return integerValue(completed) == 1; }

ns::Ref<HLPLWebSocketSendDataBodyContentResult> HLPLWebSocketSendDataResult::contentResult() const {
  return parseContent<HLPLWebSocketSendDataBodyContentResult>(body ? body->content : nullptr);
}

namespace speech {

void registerSpeechRecordClasses() {
  // The base record classes are registered before the speech classes that build on them.
  datarecord::registerDataRecordClasses();
  HLPLWebSocketAuthenticationBody::classObject();
  HLPLWebSocketAuthenticationBodyParam::classObject();
  HLPLWebSocketAuthenticationParam::classObject();
  HLPLWebSocketSendDataBodyParam::classObject();
  HLPLWebSocketSendDataParam::classObject();
  HLPLWebSocketAuthenticationBodyResult::classObject();
  HLPLWebSocketAuthenticationBodyContentResult::classObject();
  HLPLWebSocketAuthenticationResult::classObject();
  HLPLWebSocketSendDataBodyResult::classObject();
  HLPLWebSocketSendDataBodyContentResult::classObject();
  HLPLWebSocketSendDataResult::classObject();
}

Reply classifyReply(std::string_view text) {
  registerSpeechRecordClasses();
  ns::Ref<ns::Error> error;
  auto object = ns::json::parse(text, ns::json::MutableContainers, &error);
  auto dictionary = ns::cast<ns::Dictionary>(object);
  // Anything that is not a dictionary is unparseable. When parsing succeeded (for example a
  // top-level array), the error is dropped; when the JSON itself failed (for example "{"), it
  // carries the parser's error.
  if (!dictionary) return Unparseable{object ? nullptr : error};
  long long cmd = 0;
  const ns::Id cmdValue = dictionary->objectForKey("cmd");
  // cmd may arrive as a number or as a numeric string ("27" reads as 27). Any other value leaves
  // cmd at 0.
  if (auto number = ns::cast<ns::Number>(cmdValue)) cmd = number->longLongValue();
  else if (auto text = ns::cast<ns::String>(cmdValue)) cmd = text->longLongValue();
  // cmd 27 is the authentication reply.
  if (cmd == 27) {
    auto result = datarecord::DataRecord::initWithDictionary<HLPLWebSocketAuthenticationResult>(dictionary);
    // The dictionary was valid JSON, but no record could be made of it.
    if (!result) return Ignored{};
    return result;
  }
  // Every other cmd, an absent or unreadable one (0) included, is read as a recognition reply.
  auto result = datarecord::DataRecord::initWithDictionary<HLPLWebSocketSendDataResult>(dictionary);
  if (!result) return Ignored{};
  return result;
}

std::string authenticationSignature(const HLPLWebSocketAuthenticationBody& body, std::string_view secret) {
  // An absent value enters the signed text as the literal "(null)".
  auto part = [](const ns::Ref<ns::String>& s) { return s ? s->utf8() : std::string("(null)"); };
  std::string text = part(body.appKey) + part(body.deviceId) + part(body.encoding) + part(body.lang) + part(body.salt) +
                     std::string(secret);
  // The parts above are concatenated with no separators before hashing.
  return HLParamTools::md532BitUpper(text);
}

std::string saltForTime(std::time_t t) {
  std::tm local{};
  // localtime_r fills the caller's own struct rather than shared storage.
  localtime_r(&t, &local);
  char text[32];
  // The pattern yields 19 characters (with a four-digit year), well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace speech
