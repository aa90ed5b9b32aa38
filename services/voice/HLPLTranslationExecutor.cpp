/*
 * Describes the translation request and reply records field by field, builds requests, and sends
 * one through getMachineTranslationWithParam. That method fills the body's appKey, then a
 * millisecond salt, then a signature computed over both, and posts the whole request as a
 * dictionary. The reply is parsed into HLPLTranslationResult and handed to the callback with
 * status 0 whatever its code; a parse or transport failure gives status 1 with an error.
 */
#include "HLPLTranslationExecutor.h"

#include <chrono>

#include "HLHttpManager.h"
#include "ServiceSettings.h"
#include "datarecord/DataRecordError.h"
#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "params/NSHash.h"

using datarecord::recordClass;

const ns::Class& HLPLTranslationBodyParam::classObject() {
  using T = HLPLTranslationBodyParam;
  // Each property name is paired with the member it maps; the static local builds this description
  // once, on the first call.
  static const ns::Class& c = recordClass<T>("HLPLTranslationBodyParam")
                                  .property("salt", &T::salt)
                                  .property("sign", &T::sign)
                                  .property("appKey", &T::appKey)
                                  .property("content", &T::content)
                                  .property("glossary", &T::glossary)
                                  .property("sourceTid", &T::sourceTid)
                                  .property("targetTid", &T::targetTid)
                                  .build();
  return c;
}

const ns::Class& HLPLTranslationParam::classObject() {
  using T = HLPLTranslationParam;
  static const ns::Class& c = recordClass<T>("HLPLTranslationParam")
                                  .property("body", &T::body)
                                  .property("sysVer", &T::sysVer)
                                  .property("sys", &T::sys)
                                  .property("ver", &T::ver)
                                  .build();
  return c;
}

ns::Ref<HLPLTranslationParam> HLPLTranslationParam::make(std::string content, long long sourceTid, long long targetTid,
                                                         std::string sys) {
  // Only content, the two ids and sys are filled here, with fixed version strings; appKey, salt
  // and sign are left for the executor, and glossary stays unset.
  auto param = datarecord::DataRecord::init<HLPLTranslationParam>();
  param->body = datarecord::DataRecord::init<HLPLTranslationBodyParam>();
  param->body->content = ns::str(std::move(content));
  param->body->sourceTid = sourceTid;
  param->body->targetTid = targetTid;
  param->sysVer = ns::str("1.0.0");
  param->sys = ns::str(std::move(sys));
  param->ver = ns::str("1.0");
  return param;
}

const ns::Class& HLPLTranslationBodyResult::classObject() {
  using T = HLPLTranslationBodyResult;
  static const ns::Class& c =
      recordClass<T>("HLPLTranslationBodyResult").property("translatedText", &T::translatedText).build();
  return c;
}

const ns::Class& HLPLTranslationResult::classObject() {
  using T = HLPLTranslationResult;
  static const ns::Class& c = recordClass<T>("HLPLTranslationResult")
                                  .property("body", &T::body)
                                  .property("code", &T::code)
                                  .property("msg", &T::msg)
                                  .build();
  return c;
}

std::string HLPLTranslationExecutor::getCurrentTimes() {
  // Fractional milliseconds are cut off, not rounded: 12.3456 s since the epoch gives 12345.6 ms,
  // sent as "12345".
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(since).count();
  return std::to_string(static_cast<long long>(seconds * 1000.0));
}

std::string HLPLTranslationExecutor::signature(const HLPLTranslationBodyParam& body, const std::string& secret) {
  // A missing string enters the signing text as the literal "(null)". The parts are joined without
  // separators: appKey "k", content "hi", salt "5", ids 1 and 2 and secret "s" give "khi512s".
  auto text = [](const ns::Ref<ns::String>& s) { return s ? s->utf8() : std::string("(null)"); };
  const std::string signing = text(body.appKey) + text(body.content) + text(body.salt) +
                              std::to_string(body.sourceTid) + std::to_string(body.targetTid) + secret;
  return nshash::text::md5String(signing);
}

void HLPLTranslationExecutor::getMachineTranslationWithParam(const ns::Ref<HLPLTranslationParam>& param,
                                                             Callback callBack) {
  // Builds the reply classes' descriptions before any reply is parsed into them.
  HLPLTranslationBodyResult::classObject();
  HLPLTranslationResult::classObject();
  // Without a request there is nothing to sign or send: the caller hears so, on the main queue
  // like every other answer.
  if (!param) {
    // With no request and no callback, the call does nothing at all.
    if (callBack) {
      dispatch::mainQueue().async([callBack] { callBack(1, datarecord::DataRecordError::errorInputIsNil()); });
    }
    return;
  }
  // A request without a body gets an empty one, so it can still be signed; its content then signs
  // as "(null)".
  if (!param->body) param->body = datarecord::DataRecord::init<HLPLTranslationBodyParam>();
  auto& body = *param->body;
  // The order matters: the signature reads appKey and salt, so both must be set before it is
  // computed, and a new salt is set on each send.
  body.appKey = ns::str(speech::settings::appKey());
  body.salt = ns::str(getCurrentTimes());
  body.sign = ns::str(signature(body, speech::settings::signingSecret()));
  HLHttpManager::pl_POST(
      speech::settings::endpoint(speech::settings::kTranslationBaseURL, "/apitranslat"), param->toDictionary(),
      [callBack](ns::Id reply) {
        ns::Ref<ns::Error> error;
        // The parse fills error on failure; a null result means the reply did not fit
        // HLPLTranslationResult.
        auto result = datarecord::DataRecord::initWithDictionary<HLPLTranslationResult>(reply, &error);
        // The reply is the user's text translated: the debug log has it, the system log its length.
        const std::string shown = result ? result->description() : std::string("(null)");
        ns::debugLog("----" + shown + "----");
        ns::systemLog("----" + std::to_string(shown.size()) + " characters----");
        ns::systemLog("--error--" + (error ? error->description() : std::string("(null)")) + "----");
        if (!result) {
          // A failed parse that set no error still reaches the callback with status 1, carrying a
          // short text instead.
          callBack(1, error ? ns::Id(error) : ns::Id(ns::str("not a translation reply")));
        } else {
          callBack(0, result);
        }
      },
      [callBack](ns::Id error) { callBack(1, error); });
}
