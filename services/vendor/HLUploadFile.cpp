#include "HLUploadFile.h"

#include "HLHttpManager.h"
#include "VendorSettings.h"
#include "foundation/log.h"
#include "params/HLParamTools.h"

using datarecord::recordClass;

namespace {

// The four fields every step but "prepare" sends, in order.
template <class T>
const ns::Class& stepRecord(const char* name) {
  // The merge, progress and result records send the same four fields. Each caller keeps the result
  // in its own static, so each table is built once per type.
  return recordClass<T>(name)
      .property("app_id", &T::app_id)
      .property("signa", &T::signa)
      .property("ts", &T::ts)
      .property("task_id", &T::task_id)
      .build();
}

// A step without its record sends nothing; the client reads no replies, so the log is the only
// place that can say so.
bool missing(const std::string& step, const void* param) {
  if (param) return false;
  ns::systemLog("HLUploadFile " + step + ": no request record, nothing sent");
  return true;
}

// The record is checked for null before it is dereferenced; with a record present, its dictionary
// is posted and whatever comes back is ignored.
void post(const std::string& step, const datarecord::DataRecord* param) {
  if (missing(step, param)) return;
  HLHttpManager::POST(
      HLUploadFile::baseURL() + step, param->toDictionary(), [](ns::Id) {}, [](ns::Id) {});
}

}  // namespace

const ns::Class& HLPrepareFileParam::classObject() {
  using T = HLPrepareFileParam;
  static const ns::Class& c = recordClass<T>("HLPrepareFileParam")
                                  .property("app_id", &T::app_id)
                                  .property("signa", &T::signa)
                                  .property("ts", &T::ts)
                                  .property("file_len", &T::file_len)
                                  .property("file_name", &T::file_name)
                                  .property("slice_num", &T::slice_num)
                                  .property("lfasr_type", &T::lfasr_type)
                                  .property("has_participle", &T::has_participle)
                                  .property("has_seperate", &T::has_seperate)
                                  .property("max_alternatives", &T::max_alternatives)
                                  .property("speaker_number", &T::speaker_number)
                                  .property("has_sensitive", &T::has_sensitive)
                                  .property("sensitive_type", &T::sensitive_type)
                                  .property("keywords", &T::keywords)
                                  .property("language", &T::language)
                                  .build();
  return c;
}

const ns::Class& HLUploadFileParam::classObject() {
  using T = HLUploadFileParam;
  static const ns::Class& c = recordClass<T>("HLUploadFileParam")
                                  .property("app_id", &T::app_id)
                                  .property("signa", &T::signa)
                                  .property("ts", &T::ts)
                                  .property("task_id", &T::task_id)
                                  .property("slice_id", &T::slice_id)
                                  .property("content", &T::content)
                                  .build();
  return c;
}

const ns::Class& HLMergeUploadParam::classObject() {
  static const ns::Class& c = stepRecord<HLMergeUploadParam>("HLMergeUploadParam");
  return c;
}

const ns::Class& HLGetProgressParam::classObject() {
  static const ns::Class& c = stepRecord<HLGetProgressParam>("HLGetProgressParam");
  return c;
}

const ns::Class& HLGetResultParam::classObject() {
  static const ns::Class& c = stepRecord<HLGetResultParam>("HLGetResultParam");
  return c;
}

const ns::Class& HLBaseResponse::classObject() {
  using T = HLBaseResponse;
  static const ns::Class& c = recordClass<T>("HLBaseResponse")
                                  .property("code", &T::code)
                                  .property("desc", &T::desc)
                                  .property("data", &T::data, ns::PropertyOptions{.markers = {"Optional"}})
                                  .property("sid", &T::sid)
                                  .build();
  return c;
}

// Hashes appId followed by ts to 32 lowercase hex characters, then returns HmacSha1 keyed with
// secretKey over that hex text. For example, appId "A" and ts "123" hash the string "A123". The
// same ts must then be sent with the request.
std::string HLUploadFile::signa(const std::string& appId, const std::string& ts, const std::string& secretKey) {
  const std::string base = appId + ts;
  // The application id is a credential: even the debug log gets it redacted.
  ns::debugLog("sign--" + vendor::redacted(appId) + ts);
  const std::string md5 = HLParamTools::md532BitLower(base);
  ns::debugLog("signMd5---" + md5);
  return HLParamTools::HmacSha1(secretKey, md5);
}

std::string HLUploadFile::baseURL() {
  return "https://" + vendor::settings::value(vendor::settings::kFileTranscriptionHost) + "/api/";
}

// A null record is logged and dropped before any field is touched.
void HLUploadFile::prepareWithParam(const ns::Ref<HLPrepareFileParam>& param) {
  if (missing("prepare", param.get())) return;
  param->app_id = ns::str(vendor::settings::appId());
  // ts is set before signa because the signature is computed over it. app_id, ts and signa are
  // overwritten on every call, whatever the caller put there.
  param->ts = ns::str(HLParamTools::getNowTimeTimestamp(vendor::now()));
  param->signa = ns::str(signa(param->app_id->utf8(), param->ts->utf8(), vendor::settings::fileSecretKey()));
  // Defaults fill in only what is missing: file_len and file_name only when null, and slice_num
  // only when it is zero or negative (it becomes 1). Any value the caller gave is kept.
  if (!param->file_len) param->file_len = ns::str("160044");
  if (!param->file_name) param->file_name = ns::str("test_audio.wav");
  if (param->slice_num <= 0) param->slice_num = 1;
  post("prepare", param.get());
}

// These four steps neither stamp nor sign, so the caller must fill app_id, ts, signa and task_id
// before calling.
void HLUploadFile::uploadWithParam(const ns::Ref<HLUploadFileParam>& param) { post("upload", param.get()); }
void HLUploadFile::mergeWithParam(const ns::Ref<HLMergeUploadParam>& param) { post("merge", param.get()); }
void HLUploadFile::getProgressWithParam(const ns::Ref<HLGetProgressParam>& param) { post("getProgress", param.get()); }
void HLUploadFile::getResultWithParam(const ns::Ref<HLGetResultParam>& param) { post("getResult", param.get()); }
