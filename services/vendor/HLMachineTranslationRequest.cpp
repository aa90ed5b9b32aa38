#include "HLMachineTranslationRequest.h"

#include "HLHttpManager.h"
#include "VendorSettings.h"
#include "datarecord/DataRecordError.h"
#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "params/HLParamTools.h"

using datarecord::recordClass;

const ns::Class& HLMachineTranslationCommonModel::classObject() {
  using T = HLMachineTranslationCommonModel;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationCommonModel").property("app_id", &T::app_id).build();
  return c;
}

const ns::Class& HLMachineTranslationBusinessModel::classObject() {
  using T = HLMachineTranslationBusinessModel;
  static const ns::Class& c =
      recordClass<T>("HLMachineTranslationBusinessModel").property("from", &T::from).property("to", &T::to).build();
  return c;
}

const ns::Class& HLMachineTranslationDataModel::classObject() {
  using T = HLMachineTranslationDataModel;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationDataModel").property("text", &T::text).build();
  return c;
}

const ns::Class& HLMachineTranslationParam::classObject() {
  using T = HLMachineTranslationParam;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationParam")
                                  .property("common", &T::common)
                                  .property("business", &T::business)
                                  .property("data", &T::data)
                                  .build();
  return c;
}

// common is left empty on purpose: its app_id is filled in only when the request is sent. The text
// is Base64-encoded here, so the caller passes plain text.
ns::Ref<HLMachineTranslationParam> HLMachineTranslationParam::make(const std::string& text, std::string from,
                                                                   std::string to) {
  using datarecord::DataRecord;
  auto param = DataRecord::init<HLMachineTranslationParam>();
  param->common = DataRecord::init<HLMachineTranslationCommonModel>();
  param->business = DataRecord::init<HLMachineTranslationBusinessModel>();
  param->business->from = ns::str(std::move(from));
  param->business->to = ns::str(std::move(to));
  param->data = DataRecord::init<HLMachineTranslationDataModel>();
  param->data->text = ns::str(HLParamTools::base64EncodeString(text));
  return param;
}

const ns::Class& HLMachineTranslationResultDetailModel::classObject() {
  using T = HLMachineTranslationResultDetailModel;
  static const ns::Class& c =
      recordClass<T>("HLMachineTranslationResultDetailModel").property("src", &T::src).property("dst", &T::dst).build();
  return c;
}

const ns::Class& HLMachineTranslationDataResultModel::classObject() {
  using T = HLMachineTranslationDataResultModel;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationDataResultModel")
                                  .property("from", &T::from)
                                  .property("to", &T::to)
                                  .property("trans_result", &T::trans_result)
                                  .build();
  return c;
}

const ns::Class& HLMachineTranslationData::classObject() {
  using T = HLMachineTranslationData;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationData").property("result", &T::result).build();
  return c;
}

const ns::Class& HLMachineTranslationResult::classObject() {
  using T = HLMachineTranslationResult;
  static const ns::Class& c = recordClass<T>("HLMachineTranslationResult")
                                  .property("code", &T::code)
                                  .property("message", &T::message)
                                  .property("data", &T::data)
                                  .property("sid", &T::sid)
                                  .build();
  return c;
}

// This runs at the start of every request; each table is a static built once, so the calls after
// the first cost nothing.
void HLMachineTranslationRequest::registerClasses() {
  HLMachineTranslationParam::classObject();
  HLMachineTranslationResult::classObject();
}

// One clock reading feeds both the returned text and the logs, so what is logged matches the Date
// that gets signed.
std::string HLMachineTranslationRequest::getTime() {
  const auto when = vendor::now();
  const std::string text = vendor::httpDate(when);
  ns::systemLog("fixString == " + text);
  ns::systemLog("nowDate == " +
                ns::Date::withTimeIntervalSince1970(std::chrono::duration<double>(when.time_since_epoch()).count())
                    ->description());
  return text;
}

// The signing text is four lines in a fixed order. With host "h" and date "D" it reads "host:
// h\ndate: D\nPOST /v2/ots HTTP/1.1\ndigest: SHA-256=…". The signature is keyed with apiSecret
// over that text. The headers list in Authorization names the same four parts in the same order,
// so the two must change together.
HLMachineTranslationRequest::Signed HLMachineTranslationRequest::sign(const std::string& host, const std::string& date,
                                                                      const std::string& body,
                                                                      const std::string& apiKey,
                                                                      const std::string& apiSecret) {
  Signed s;
  s.digest = "SHA-256=" + HLParamTools::hmacSHA256WithContent(body);
  s.signingText = "host: " + host + "\ndate: " + date + "\nPOST /v2/ots HTTP/1.1\ndigest: " + s.digest;
  const std::string signature = HLParamTools::hmacSHA256WithSecret(apiSecret, s.signingText);
  s.authorization = "api_key=\"" + apiKey +
                    "\", algorithm=\"hmac-sha256\", headers=\"host date request-line digest\", " + "signature=\"" +
                    signature + "\"";
  return s;
}

void HLMachineTranslationRequest::getMachineTranslationWithParam(const ns::Ref<HLMachineTranslationParam>& param,
                                                                 Callback callBack) {
  registerClasses();
  // Without a request there is nothing to sign or send: the caller hears so, on the main queue
  // like every other answer.
  if (!param) {
    if (callBack) {
      dispatch::mainQueue().async([callBack] { callBack(1, datarecord::DataRecordError::errorInputIsNil()); });
    }
    return;
  }
  // The application id is overwritten only when common exists; a request built without common goes
  // out with no app_id.
  if (param->common) param->common->app_id = ns::str(vendor::settings::appId());
  const std::string host = vendor::settings::value(vendor::settings::kTranslationHost);
  const std::string date = getTime();
  // When serializing gives null, the literal "{}" is both signed and sent. The same body string
  // feeds the digest and the POST, which keeps them identical.
  auto json = param->toJSONString();
  const std::string body = json ? json->utf8() : std::string("{}");
  const Signed s = sign(host, date, body, vendor::settings::apiKey(), vendor::settings::apiSecret());

  // Host and Date carry exactly the values that were signed; if either is rebuilt separately, the
  // signature no longer matches.
  auto header = ns::MutableDictionary::create();
  header->setObject(ns::str(host), "Host");
  header->setObject(ns::str(date), "Date");
  header->setObject(ns::str(s.digest), "Digest");
  header->setObject(ns::str(s.authorization), "Authorization");
  header->setObject(ns::str("application/json"), "Content-Type");

  HLHttpManager::POSTBODY(
      "https://" + host + "/v2/ots", ns::Data::fromString(body), header,
      [callBack](ns::Id reply) {
        ns::debugLog("---" + (reply ? reply->description() : std::string("(null)")));
        ns::Ref<ns::Error> error;
        // A parse failure comes back as status 1 with the parse error. If there is no error
        // object, a short text is passed instead, so the result is never null.
        auto result = datarecord::DataRecord::initWithDictionary<HLMachineTranslationResult>(reply, &error);
        if (!callBack) return;
        if (!result) {
          callBack(1, error ? ns::Id(error) : ns::Id(ns::str("not a translation reply")));
        } else {
          callBack(0, result);
        }
      },
      [callBack](ns::Id errorOrReply) {
        if (callBack) callBack(1, errorOrReply);
      });
}
