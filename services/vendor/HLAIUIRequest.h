// HLAIUIRequest: one request to the outside vendor's assistant service (POST /v2/aiui): a
// recorded utterance or a text goes in as the body, the request parameters travel Base64-encoded
// in a header under an MD5 checksum, and the service's answer items come back as records.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "datarecord/DataRecord.h"

class HLAIUIParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIParam)
 public:
  ns::Ref<ns::String> scene, auth_id, data_type, sample_rate, aue, speex_size, lat, lng, pers_param, result_level,
      interact_mode, topn, client_ip, clean_dialog_history;
};

class HLAIUIIntentAnswerModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIIntentAnswerModel)
 public:
  ns::Ref<ns::String> text;
};

class HLAIUIIntentSemanticSlotsModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIIntentSemanticSlotsModel)
 public:
  ns::Ref<ns::String> value, name;
};

class HLAIUIIntentSemanticModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIIntentSemanticModel)
 public:
  // The "slots" of the answer ("slots" itself is a macro where Qt is about).
  ns::Ref<ns::Array> slotList;  // of HLAIUIIntentSemanticSlotsModel
};

class HLAIUIIntentModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIIntentModel)
 public:
  int rc = 0;
  ns::Ref<ns::String> service;
  ns::Ref<HLAIUIIntentAnswerModel> answer;
  ns::Ref<ns::String> text;
  ns::Id data;
  ns::Id moreResults;
  ns::Ref<ns::Array> semantic;  // of HLAIUIIntentSemanticModel
};

// An answer item whose "sub" is not "nlp" (recognition and the like).
class HLAIUIDataModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIDataModel)
 public:
  ns::Ref<ns::String> sub;
  ns::Id text;
  ns::Ref<HLAIUIIntentModel> intent;
  ns::Id content;
  ns::Ref<ns::String> auth_id, result_id;
};

// An answer item whose "sub" is "nlp" (the service's understanding).
class HLAIUIDataItransModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIDataItransModel)
 public:
  ns::Ref<ns::String> sub;
  ns::Id text;
  ns::Ref<HLAIUIIntentModel> intent;
  ns::Id content;
  ns::Ref<ns::String> auth_id, result_id;
};

class HLAIUIContentModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUIContentModel)
 public:
  ns::Ref<ns::String> from, to, result, src, dst, sid;
  ns::Ref<ns::Number> ret;
};

class HLAIUITextModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLAIUITextModel)
 public:
  ns::Ref<ns::Number> sc;
  ns::Ref<ns::String> w;
  ns::Ref<ns::Array> cw, ws;
  ns::Ref<ns::Number> ed, bg;
  bool ls = false;
  ns::Ref<ns::Number> sn;
};

class HLAIUIRequest {
 public:
  // Once, on the main queue: (0, array of answer items) when the service answered with "code" 0;
  // (1, the reply dictionary) for a non-zero "code"; (1, error) when the request failed.
  using Callback = std::function<void(int status, const ns::Id& result)>;
  using Content = std::variant<std::string, std::vector<std::uint8_t>>;  // a text, or bytes

  static void getAIUIWithAIUIWithDataType(const std::string& dataType, const std::string& scene, const Content& content,
                                          Callback callBack);

  // 32 characters drawn from 0-9 and a-z.
  static std::string return32LittleString();

  // The mouse's serial number lengthened to 32 characters by the tail its length calls for, in
  // lower case; empty when there is none.
  static std::string authId(const std::string& serialNumber);
  // The four headers of a request: X-Appid, X-CurTime, X-Param, X-CheckSum.
  struct Headers {
    std::string appId, curTime, param, checkSum;
  };
  static Headers headers(const HLAIUIParam& param, std::int64_t curTime, const std::string& appId,
                         const std::string& apiKey);
  // The answer items of a reply's "data": "nlp" items as HLAIUIDataItransModel, others as
  // HLAIUIDataModel; an item that does not parse is left out.
  static ns::Ref<ns::MutableArray> answerItems(const ns::Id& data);

  static void registerClasses();
};
