#include "HLAIUIRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "HLHttpManager.h"
#include "ServiceSettings.h"
#include "VendorSettings.h"
#include "crypto/crypto.h"
#include "foundation/log.h"
#include "foundation/values.h"
#include "params/HLParamTools.h"
#include "foundation/ascii.h"

using datarecord::recordClass;
using Opt = ns::PropertyOptions;

namespace {
const Opt kOptional{.markers = {"Optional"}};

// The six fields both kinds of answer item share, in order.
template <class T>
const ns::Class& answerItem(const char* name) {
  return recordClass<T>(name)
      .property("sub", &T::sub)
      .property("text", &T::text, kOptional)
      .property("intent", &T::intent, Opt{.markers = {"Optional"}, .className = "HLAIUIIntentModel"})
      .property("content", &T::content, kOptional)
      .property("auth_id", &T::auth_id)
      .property("result_id", &T::result_id)
      .build();
}
}  // namespace

const ns::Class& HLAIUIParam::classObject() {
  using T = HLAIUIParam;
  static const ns::Class& c = recordClass<T>("HLAIUIParam")
                                  .property("scene", &T::scene)
                                  .property("auth_id", &T::auth_id)
                                  .property("data_type", &T::data_type)
                                  .property("sample_rate", &T::sample_rate)
                                  .property("aue", &T::aue)
                                  .property("speex_size", &T::speex_size)
                                  .property("lat", &T::lat)
                                  .property("lng", &T::lng)
                                  .property("pers_param", &T::pers_param)
                                  .property("result_level", &T::result_level)
                                  .property("interact_mode", &T::interact_mode)
                                  .property("topn", &T::topn)
                                  .property("client_ip", &T::client_ip)
                                  .property("clean_dialog_history", &T::clean_dialog_history)
                                  .build();
  return c;
}

const ns::Class& HLAIUIIntentAnswerModel::classObject() {
  using T = HLAIUIIntentAnswerModel;
  static const ns::Class& c = recordClass<T>("HLAIUIIntentAnswerModel").property("text", &T::text, kOptional).build();
  return c;
}

const ns::Class& HLAIUIIntentSemanticSlotsModel::classObject() {
  using T = HLAIUIIntentSemanticSlotsModel;
  static const ns::Class& c = recordClass<T>("HLAIUIIntentSemanticSlotsModel")
                                  .property("value", &T::value, kOptional)
                                  .property("name", &T::name, kOptional)
                                  .build();
  return c;
}

const ns::Class& HLAIUIIntentSemanticModel::classObject() {
  using T = HLAIUIIntentSemanticModel;
  HLAIUIIntentSemanticSlotsModel::classObject();
  static const ns::Class& c =
      recordClass<T>("HLAIUIIntentSemanticModel")
          .property("slots", &T::slotList, Opt{.markers = {"Optional", "HLAIUIIntentSemanticSlotsModel"}})
          .build();
  return c;
}

const ns::Class& HLAIUIIntentModel::classObject() {
  using T = HLAIUIIntentModel;
  HLAIUIIntentSemanticModel::classObject();
  static const ns::Class& c =
      recordClass<T>("HLAIUIIntentModel")
          .property("rc", &T::rc)
          .property("service", &T::service)
          .property("answer", &T::answer, kOptional)
          .property("text", &T::text, kOptional)
          .property("data", &T::data, kOptional)
          .property("moreResults", &T::moreResults, kOptional)
          .property("semantic", &T::semantic, Opt{.markers = {"Optional", "HLAIUIIntentSemanticModel"}})
          .build();
  return c;
}

const ns::Class& HLAIUIDataModel::classObject() {
  static const ns::Class& c = answerItem<HLAIUIDataModel>("HLAIUIDataModel");
  return c;
}

const ns::Class& HLAIUIDataItransModel::classObject() {
  static const ns::Class& c = answerItem<HLAIUIDataItransModel>("HLAIUIDataItransModel");
  return c;
}

const ns::Class& HLAIUIContentModel::classObject() {
  using T = HLAIUIContentModel;
  static const ns::Class& c = recordClass<T>("HLAIUIContentModel")
                                  .property("from", &T::from, kOptional)
                                  .property("to", &T::to, kOptional)
                                  .property("result", &T::result, kOptional)
                                  .property("src", &T::src, kOptional)
                                  .property("dst", &T::dst, kOptional)
                                  .property("sid", &T::sid)
                                  .property("ret", &T::ret, kOptional)
                                  .build();
  return c;
}

const ns::Class& HLAIUITextModel::classObject() {
  using T = HLAIUITextModel;
  static const ns::Class& c = recordClass<T>("HLAIUITextModel")
                                  .property("sc", &T::sc, kOptional)
                                  .property("w", &T::w, kOptional)
                                  .property("cw", &T::cw, kOptional)
                                  .property("ws", &T::ws, kOptional)
                                  .property("ed", &T::ed, kOptional)
                                  .property("bg", &T::bg, kOptional)
                                  .property("ls", &T::ls)
                                  .property("sn", &T::sn, kOptional)
                                  .build();
  return c;
}

void HLAIUIRequest::registerClasses() {
  HLAIUIParam::classObject();
  HLAIUIIntentModel::classObject();
  HLAIUIDataModel::classObject();
  HLAIUIDataItransModel::classObject();
  HLAIUIContentModel::classObject();
  HLAIUITextModel::classObject();
}

std::string HLAIUIRequest::return32LittleString() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  while (out.size() < 32) {
    // Bytes of 252 and above are skipped so that every character is equally likely.
    for (std::uint8_t b : crypto::randomBytes(32)) {
      if (b >= 252 || out.size() == 32) continue;
      out += kAlphabet[b % 36];
    }
  }
  return out;
}

std::string HLAIUIRequest::authId(const std::string& serialNumber) {
  std::string id = serialNumber;
  switch (serialNumber.size()) {
    case 18: id += "abcdefghijklmn"; break;
    case 20: id += "abcdefghijkl"; break;
    case 12: id += "abcdefghijklmnbvcxza"; break;
    default: break;
  }
  std::transform(id.begin(), id.end(), id.begin(), [](char c) { return ns::ascii::toLower(c); });
  return id;
}

HLAIUIRequest::Headers HLAIUIRequest::headers(const HLAIUIParam& param, std::int64_t curTime, const std::string& appId,
                                              const std::string& apiKey) {
  Headers h;
  auto json = param.toJSONString();
  h.appId = appId;
  h.param = HLParamTools::base64EncodeString(json ? json->utf8() : std::string("{}"));
  h.curTime = std::to_string(curTime);
  h.checkSum = HLParamTools::md532BitLower(apiKey + h.curTime + h.param);
  return h;
}

ns::Ref<ns::MutableArray> HLAIUIRequest::answerItems(const ns::Id& data) {
  registerClasses();
  auto items = ns::MutableArray::create();
  auto list = ns::cast<ns::Array>(data);
  if (!list) return items;
  for (const auto& element : *list) {
    auto dict = ns::cast<ns::Dictionary>(element);
    auto sub = dict ? ns::cast<ns::String>(dict->objectForKey("sub")) : nullptr;
    const bool nlp = sub && sub->utf8() == "nlp";
    ns::Ref<datarecord::DataRecord> item;
    if (nlp) {
      ns::debugLog("----nlp " + (element ? element->description() : std::string()));
      item = datarecord::DataRecord::initWithDictionary<HLAIUIDataItransModel>(element);
    } else {
      ns::debugLog("---- not nlp " + (element ? element->description() : std::string()));
      item = datarecord::DataRecord::initWithDictionary<HLAIUIDataModel>(element);
    }
    if (item) items->addObject(item);
  }
  return items;
}

void HLAIUIRequest::getAIUIWithAIUIWithDataType(const std::string& dataType, const std::string& scene,
                                                const Content& content, Callback callBack) {
  registerClasses();
  auto param = datarecord::DataRecord::init<HLAIUIParam>();
  param->scene = ns::str(scene);
  const std::string serial = speech::settings::value(speech::settings::kMouseSerialNumber);
  if (!serial.empty()) param->auth_id = ns::str(authId(serial));
  param->data_type = ns::str(dataType);
  if (dataType == "audio") {
    param->aue = ns::str("raw");
    param->sample_rate = ns::str("16000");
  }
  const auto when = vendor::now();
  const double seconds = std::chrono::duration<double>(when.time_since_epoch()).count();
  const auto curTime = static_cast<std::int64_t>(seconds);
  char line[96];
  std::snprintf(line, sizeof line, "%f", seconds);
  ns::systemLog("日期转换为时间戳 " + ns::Date::withTimeIntervalSince1970(seconds)->description() + " = " + line);
  const Headers h = headers(*param, curTime, vendor::settings::appId(), vendor::settings::aiuiApiKey());

  ns::Ref<ns::Data> body;
  if (const auto* text = std::get_if<std::string>(&content)) {
    body = ns::Data::fromString(*text);
    ns::systemLog("HLHttpManager -111: " + std::to_string(text->size()) + " bytes of text");
  } else {
    body = ns::Data::create(std::get<std::vector<std::uint8_t>>(content));
    ns::systemLog("HLHttpManager -222: " + std::to_string(body->length()) + " bytes of audio");
  }
  ns::systemLog("HLHttpManager POSTBODY-111: " + std::to_string(body->length()) + " bytes");
  ns::systemLog("HLHttpManager POSTBODY-222: X-Appid " + vendor::redacted(h.appId) + ", X-CurTime " + h.curTime +
                ", X-Param " + std::to_string(h.param.size()) + " characters, X-CheckSum " +
                vendor::redacted(h.checkSum));

  auto header = ns::MutableDictionary::create();
  header->setObject(ns::str(h.appId), "X-Appid");
  header->setObject(ns::str(h.curTime), "X-CurTime");
  header->setObject(ns::str(h.param), "X-Param");
  header->setObject(ns::str(h.checkSum), "X-CheckSum");
  const std::string host = vendor::settings::value(vendor::settings::kAIUIHost);
  HLHttpManager::POSTBODY(
      "https://" + host + "/v2/aiui", body, header,
      [callBack](ns::Id reply) {
        ns::debugLog("-语音助手AIUI--" + (reply ? reply->description() : std::string("(null)")));
        auto dict = ns::cast<ns::Dictionary>(reply);
        auto items = answerItems(dict ? dict->objectForKey("data") : nullptr);
        if (callBack) callBack(0, items);
      },
      [callBack](ns::Id errorOrReply) {
        ns::systemLog("aiui post error");
        // The caller must learn of the failure: its recording window waits for an answer.
        if (callBack) callBack(1, errorOrReply);
      });
}
