// The frames and replies of the maker's speech-recognition service, as JSON-mapped records.
//
// The client sends one authentication frame (cmd 27) when the socket opens and then audio frames
// (cmd 26) whose body carries 16 kHz mono 16-bit PCM in Base64; the service answers with one
// authentication result (cmd 27) and with recognition results (any other cmd). Each result's
// body carries a JSON text of its own ("content").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "datarecord/DataRecord.h"

// ---- Authentication frame --------------------------------------------------------------------

class HLPLWebSocketAuthenticationBody : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationBody)
 public:
  ns::Ref<ns::String> salt, sign, appKey, lang, encoding, deviceId, messageId;
  long long state = 0;
};

class HLPLWebSocketAuthenticationBodyParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationBodyParam)
 public:
  ns::Ref<HLPLWebSocketAuthenticationBody> body;
};

class HLPLWebSocketAuthenticationParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationParam)
 public:
  ns::Ref<HLPLWebSocketAuthenticationBodyParam> body;
  long long cmd = 0, flags = 0, lrc = 0, sessionId = 0;

  // A record with an empty body, ready for the caller's language and message id.
  static ns::Ref<HLPLWebSocketAuthenticationParam> make(std::string lang, std::string messageId);
};

// ---- Audio frame -----------------------------------------------------------------------------

class HLPLWebSocketSendDataBodyParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketSendDataBodyParam)
 public:
  ns::Ref<ns::String> audiobuffer;
};

class HLPLWebSocketSendDataParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketSendDataParam)
 public:
  ns::Ref<HLPLWebSocketSendDataBodyParam> body;
  long long cmd = 0, flags = 0, lrc = 0, sessionId = 0;
};

// ---- Authentication reply --------------------------------------------------------------------

class HLPLWebSocketAuthenticationBodyResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationBodyResult)
 public:
  ns::Ref<ns::String> content;
};

class HLPLWebSocketAuthenticationBodyContentResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationBodyContentResult)
 public:
  long long code = 0;
  ns::Ref<ns::String> messageId;
};

class HLPLWebSocketAuthenticationResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketAuthenticationResult)
 public:
  ns::Ref<HLPLWebSocketAuthenticationBodyResult> body;
  long long cmd = 0, flags = 0, sessionId = 0;

  // The parsed content; every field absent (code 0) when the content cannot be read.
  ns::Ref<HLPLWebSocketAuthenticationBodyContentResult> contentResult() const;
};

// ---- Recognition reply -----------------------------------------------------------------------

class HLPLWebSocketSendDataBodyResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketSendDataBodyResult)
 public:
  ns::Ref<ns::String> content;
};

class HLPLWebSocketSendDataBodyContentResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketSendDataBodyContentResult)
 public:
  long long code = 0;
  ns::Ref<ns::String> messageId;
  ns::Ref<ns::String> transcript, confidence, isFinal, lang, completed, msg;  // optional

  // `completed` read as an integer is 1.
  bool isCompleted() const;
};

class HLPLWebSocketSendDataResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLWebSocketSendDataResult)
 public:
  ns::Ref<HLPLWebSocketSendDataBodyResult> body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;

  // The parsed content; every field absent (code 0) when the content cannot be read.
  ns::Ref<HLPLWebSocketSendDataBodyContentResult> contentResult() const;
};

// ---- Reading a reply -------------------------------------------------------------------------

namespace speech {

// Registers the record classes with the runtime. Idempotent.
void registerSpeechRecordClasses();

// What one text message from the service is.
struct Unparseable {
  ns::Ref<ns::Error> error;  // the JSON error; none when the top level was not an object
};
struct Ignored {};  // no record could be made of it
using Reply = std::variant<Unparseable, Ignored, ns::Ref<HLPLWebSocketAuthenticationResult>,
                           ns::Ref<HLPLWebSocketSendDataResult>>;
Reply classifyReply(std::string_view text);

// The signature of an authentication body: upper-case MD5 of appKey, deviceId, encoding, lang
// and salt followed by the signing secret; an absent value enters as "(null)".
std::string authenticationSignature(const HLPLWebSocketAuthenticationBody& body, std::string_view secret);

// The salt: local date and time as "yyyy-MM-dd HH:mm:ss" (calendar year).
std::string saltForTime(std::time_t t);

}  // namespace speech
