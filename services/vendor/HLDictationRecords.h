// The records of the vendor's streaming dictation: the signed URL's query, the frames that carry
// the audio and the recognition replies.
#pragma once

#include <string>

#include "datarecord/DataRecord.h"

// A record base whose properties are all optional.
class HLDataRecord : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDataRecord)
};

// The signed connection's query: host, date and authorization (param is not sent).
class HLDictationWebSocketParam : public HLDataRecord {
  NS_OBJECT_DECL(HLDictationWebSocketParam)
 public:
  ns::Id param;
  ns::Ref<ns::String> host, date, authorization;
};

class HLWebSocketParam : public HLDataRecord {
  NS_OBJECT_DECL(HLWebSocketParam)
 public:
  ns::Id param;
  ns::Ref<ns::String> appid, ts, signa;
  // `ts` is now in whole seconds; `param` the argument.
  static ns::Ref<HLWebSocketParam> initWithParam(const ns::Id& param);
};

class HLDictationUploadCommonParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadCommonParam)
 public:
  ns::Ref<ns::String> app_id, uid;
};

class HLDictationUploadDataParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadDataParam)
 public:
  int status = 0;  // 0 first, 1 middle, 2 last frame
  ns::Ref<ns::String> format, encoding, audio;
};

class HLDictationUploadBusinessParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadBusinessParam)
 public:
  ns::Ref<ns::String> language, domain, accent;
  int ptt = 0;
  ns::Ref<ns::String> dwa;
  int vad_eos = 0;
};

class HLDictationUploadParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadParam)
 public:
  ns::Ref<HLDictationUploadCommonParam> common;
  ns::Ref<HLDictationUploadDataParam> data;
  ns::Ref<HLDictationUploadBusinessParam> business;
};

class HLDictationUploadDataResultCWModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadDataResultCWModel)
 public:
  ns::Ref<ns::String> w;
};

class HLDictationUploadDataResultWSModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadDataResultWSModel)
 public:
  int bg = 0;
  ns::Ref<ns::Array> cw;  // of HLDictationUploadDataResultCWModel
};

class HLDictationUploadDataResultModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadDataResultModel)
 public:
  int sn = 0;
  bool ls = false;
  int bg = 0, ed = 0;
  ns::Ref<ns::String> pgs;  // "apd" or "rpl"
  ns::Ref<ns::Array> rg;    // first and last sentence number replaced
  ns::Ref<ns::Array> ws;    // of HLDictationUploadDataResultWSModel

  // Every non-empty word of every entry, in order.
  std::string text() const;
};

class HLDictationUploadDataResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadDataResult)
 public:
  int status = 0;  // 2 on the last reply
  ns::Ref<HLDictationUploadDataResultModel> result;
};

class HLDictationUploadResult : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLDictationUploadResult)
 public:
  int code = 0;
  ns::Ref<ns::String> sid, message;
  ns::Ref<HLDictationUploadDataResult> data;
};

namespace vendor {
void registerDictationRecordClasses();
}
