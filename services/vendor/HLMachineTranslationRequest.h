// HLMachineTranslationRequest: translates one text through the outside vendor's text-translation
// service (POST /v2/ots). The caller fills the request (languages, the text in Base64); the
// request adds the application id, signs it with the service's HTTP-signature scheme (an HTTP
// Date, a SHA-256 digest of the body and an HMAC-SHA256 Authorization over host, date, request
// line and digest) and hands back the parsed reply.
#pragma once

#include <functional>
#include <string>

#include "datarecord/DataRecord.h"

class HLMachineTranslationCommonModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationCommonModel)
 public:
  ns::Ref<ns::String> app_id;
};

class HLMachineTranslationBusinessModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationBusinessModel)
 public:
  ns::Ref<ns::String> from, to;
};

class HLMachineTranslationDataModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationDataModel)
 public:
  ns::Ref<ns::String> text;  // Base64 of the UTF-8 text
};

class HLMachineTranslationParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationParam)
 public:
  ns::Ref<HLMachineTranslationCommonModel> common;
  ns::Ref<HLMachineTranslationBusinessModel> business;
  ns::Ref<HLMachineTranslationDataModel> data;

  // A request with all three parts: the text (plain; Base64 is made here) from one language to
  // another.
  static ns::Ref<HLMachineTranslationParam> make(const std::string& text, std::string from, std::string to);
};

class HLMachineTranslationResultDetailModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationResultDetailModel)
 public:
  ns::Ref<ns::String> src, dst;
};

class HLMachineTranslationDataResultModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationDataResultModel)
 public:
  ns::Ref<ns::String> from, to;
  ns::Ref<HLMachineTranslationResultDetailModel> trans_result;
};

class HLMachineTranslationData : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationData)
 public:
  ns::Ref<HLMachineTranslationDataResultModel> result;
};

class HLMachineTranslationResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMachineTranslationResult)
 public:
  int code = 0;
  ns::Ref<ns::String> message;
  ns::Ref<HLMachineTranslationData> data;
  ns::Ref<ns::String> sid;
};

class HLMachineTranslationRequest {
 public:
  // Once, on the main queue: (0, HLMachineTranslationResult) for a reply with "code" 0 that
  // parsed; (1, the reply dictionary) for a non-zero "code"; (1, error) when the request failed
  // or the reply did not parse.
  using Callback = std::function<void(int status, const ns::Id& result)>;

  static void getMachineTranslationWithParam(const ns::Ref<HLMachineTranslationParam>& param, Callback callBack);

  // The Date text of a request sent now ("Sun, 06 Dec 2026 02:57:15 GMT").
  static std::string getTime();

  // The parts of one signed request, for the host, date and body given.
  struct Signed {
    std::string digest;         // "SHA-256=<Base64>"
    std::string signingText;    // host, date, request line, digest on four lines
    std::string authorization;  // api_key, algorithm, headers, signature
  };
  static Signed sign(const std::string& host, const std::string& date, const std::string& body,
                     const std::string& apiKey, const std::string& apiSecret);

  static void registerClasses();
};
