// HLUploadFile: the client of the outside vendor's file-transcription service, whose work is five
// requests posted one by one: "prepare" (announce a file, get a task id), "upload" (one slice),
// "merge" (close the upload), "getProgress" and "getResult". Only "prepare" fills in and signs its
// own record; the other steps send what the caller put in. Replies are not read.
#pragma once

#include <string>

#include "datarecord/DataRecord.h"

class HLPrepareFileParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLPrepareFileParam)
 public:
  ns::Ref<ns::String> app_id, signa, ts, file_len, file_name;
  int slice_num = 0;
  ns::Ref<ns::String> lfasr_type, has_participle, has_seperate, max_alternatives, speaker_number, has_sensitive,
      sensitive_type, keywords, language;
};

class HLUploadFileParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLUploadFileParam)
 public:
  ns::Ref<ns::String> app_id, signa, ts, task_id, slice_id, content;
};

class HLMergeUploadParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLMergeUploadParam)
 public:
  ns::Ref<ns::String> app_id, signa, ts, task_id;
};

class HLGetProgressParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLGetProgressParam)
 public:
  ns::Ref<ns::String> app_id, signa, ts, task_id;
};

class HLGetResultParam : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLGetResultParam)
 public:
  ns::Ref<ns::String> app_id, signa, ts, task_id;
};

class HLBaseResponse : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLBaseResponse)
 public:
  ns::Ref<ns::String> code, desc;
  ns::Id data;
  ns::Ref<ns::String> sid;
};

class HLUploadFile {
 public:
  // Fills in the application id, the time and the signature; the file's length, name and slice
  // count are the caller's when it set them (the length and name of the fixed sample file and
  // one slice otherwise).
  static void prepareWithParam(const ns::Ref<HLPrepareFileParam>& param);
  static void uploadWithParam(const ns::Ref<HLUploadFileParam>& param);
  static void mergeWithParam(const ns::Ref<HLMergeUploadParam>& param);
  static void getProgressWithParam(const ns::Ref<HLGetProgressParam>& param);
  static void getResultWithParam(const ns::Ref<HLGetResultParam>& param);

  // Base64 of HMAC-SHA1(secret key, lower-case MD5 of app id and time).
  static std::string signa(const std::string& appId, const std::string& ts, const std::string& secretKey);
  // "https://<host>/api/"; each step's name follows it.
  static std::string baseURL();
};
