// HLPLTranslationExecutor: translates one text through the maker's text-translation service.
// The caller fills the request (text, language ids, client description); the executor signs it,
// posts it as JSON to <translation base>/apitranslat and hands back the parsed reply.
#pragma once

#include <functional>
#include <string>

#include "datarecord/DataRecord.h"

class HLPLTranslationBodyParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLTranslationBodyParam)
 public:
  ns::Ref<ns::String> salt, sign, appKey, content, glossary;
  long long sourceTid = 0, targetTid = 0;
};

class HLPLTranslationParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLTranslationParam)
 public:
  ns::Ref<HLPLTranslationBodyParam> body;
  ns::Ref<ns::String> sysVer, sys, ver;

  // A request with its body, for the caller to fill.
  static ns::Ref<HLPLTranslationParam> make(std::string content, long long sourceTid, long long targetTid,
                                            std::string sys);
};

class HLPLTranslationBodyResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLTranslationBodyResult)
 public:
  ns::Ref<ns::String> translatedText;
};

class HLPLTranslationResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPLTranslationResult)
 public:
  ns::Ref<HLPLTranslationBodyResult> body;
  long long code = 0;  // 8000: translated
  ns::Ref<ns::String> msg;
};

class HLPLTranslationExecutor {
 public:
  // (0, HLPLTranslationResult) when the reply is one, whatever its code; (1, error) otherwise.
  using Callback = std::function<void(int status, const ns::Id& result)>;

  static void getMachineTranslationWithParam(const ns::Ref<HLPLTranslationParam>& param, Callback callBack);
  // Milliseconds since 1970 as decimal text.
  static std::string getCurrentTimes();
  // The signing text's digest: lower-case MD5 of appKey, content, salt, the two ids and the secret.
  static std::string signature(const HLPLTranslationBodyParam& body, const std::string& secret);
};
