// The speech service's recognition reply as the model benchmarks use it: the record classes (as
// the services declare theirs), the same mapping written by hand on nlohmann-json, and the reply's
// text with any number of results.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "datarecord/DataRecord.h"

namespace speechreply {

using datarecord::DataRecord;
using ns::Ref;

// ---- The records, declared as the services declare theirs ---------------------------------------

// The body also names its array element class for the key-value conversion.

class SpeechResult : public DataRecord {
  NS_OBJECT_DECL(SpeechResult)
 public:
  long long code = 0;
  Ref<ns::String> messageId, transcript, confidence, isFinal, lang, completed, msg;
};
inline const ns::Class& SpeechResult::classObject() {
  static const ns::Class& c = datarecord::recordClass<SpeechResult>("SpeechResult")
                                  .property("code", &SpeechResult::code)
                                  .property("messageId", &SpeechResult::messageId)
                                  .property("transcript", &SpeechResult::transcript, {.markers = {"Optional"}})
                                  .property("confidence", &SpeechResult::confidence, {.markers = {"Optional"}})
                                  .property("isFinal", &SpeechResult::isFinal, {.markers = {"Optional"}})
                                  .property("lang", &SpeechResult::lang, {.markers = {"Optional"}})
                                  .property("completed", &SpeechResult::completed, {.markers = {"Optional"}})
                                  .property("msg", &SpeechResult::msg, {.markers = {"Optional"}})
                                  .build();
  return c;
}

class SpeechReplyBody : public DataRecord {
  NS_OBJECT_DECL(SpeechReplyBody)
 public:
  Ref<ns::String> content;
  Ref<ns::Array> results;
};
inline const ns::Class& SpeechReplyBody::classObject() {
  static const ns::Class& c = datarecord::recordClass<SpeechReplyBody>("SpeechReplyBody")
                                  .property("content", &SpeechReplyBody::content, {.copy = true})
                                  .property("results", &SpeechReplyBody::results, {.markers = {"SpeechResult"}})
                                  .classMethod("qx_objectClassInArray",
                                               [](const ns::Class&, std::span<const ns::Id>) -> ns::Id {
                                                 return ns::Dictionary::create({{"results", ns::str("SpeechResult")}});
                                               })
                                  .build();
  return c;
}

class SpeechReply : public DataRecord {
  NS_OBJECT_DECL(SpeechReply)
 public:
  Ref<SpeechReplyBody> body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;
};
inline const ns::Class& SpeechReply::classObject() {
  static const ns::Class& c = datarecord::recordClass<SpeechReply>("SpeechReply")
                                  .property("body", &SpeechReply::body)
                                  .property("cmd", &SpeechReply::cmd)
                                  .property("flags", &SpeechReply::flags)
                                  .property("sessionId", &SpeechReply::sessionId)
                                  .property("bodyLength", &SpeechReply::bodyLength)
                                  .build();
  return c;
}

// ---- The same mapping by hand -----------------------------------------------------------------

struct HandResult {
  long long code = 0;
  std::string messageId;
  std::optional<std::string> transcript, confidence, isFinal, lang, completed, msg;
};
struct HandBody {
  std::string content;
  std::vector<HandResult> results;
};
struct HandReply {
  HandBody body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;
};

// Required keys must be present and of the right kind; optional texts may be absent or null, and a
// number arrives as its decimal text (as the records do).
inline std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  throw std::runtime_error(key);
}

inline bool fromJSON(const nlohmann::json& j, HandResult& r) {
  if (!j.is_object() || !j.contains("code") || !j.contains("messageId")) return false;
  r.code = j["code"].get<long long>();
  r.messageId = j["messageId"].get<std::string>();
  r.transcript = optionalText(j, "transcript");
  r.confidence = optionalText(j, "confidence");
  r.isFinal = optionalText(j, "isFinal");
  r.lang = optionalText(j, "lang");
  r.completed = optionalText(j, "completed");
  r.msg = optionalText(j, "msg");
  return true;
}

inline bool fromJSON(const nlohmann::json& j, HandReply& r) {
  try {
    if (!j.is_object()) return false;
    for (const char* key : {"body", "cmd", "flags", "sessionId", "bodyLength"})
      if (!j.contains(key) || j[key].is_null()) return false;
    const auto& body = j["body"];
    if (!body.is_object() || !body.contains("content") || !body.contains("results")) return false;
    r.body.content = body["content"].get<std::string>();
    const auto& results = body["results"];
    if (!results.is_array()) return false;
    r.body.results.resize(results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
      if (!fromJSON(results[i], r.body.results[i])) return false;
    r.cmd = j["cmd"].get<long long>();
    r.flags = j["flags"].get<long long>();
    r.sessionId = j["sessionId"].get<long long>();
    r.bodyLength = j["bodyLength"].get<long long>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

inline nlohmann::json toJSON(const HandResult& r) {
  nlohmann::json j = {{"code", r.code}, {"messageId", r.messageId}};
  auto put = [&j](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("transcript", r.transcript);
  put("confidence", r.confidence);
  put("isFinal", r.isFinal);
  put("lang", r.lang);
  put("completed", r.completed);
  put("msg", r.msg);
  return j;
}

inline nlohmann::json toJSON(const HandReply& r) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& result : r.body.results) results.push_back(toJSON(result));
  return {{"body", {{"content", r.body.content}, {"results", std::move(results)}}},
          {"cmd", r.cmd},
          {"flags", r.flags},
          {"sessionId", r.sessionId},
          {"bodyLength", r.bodyLength}};
}

// ---- The reply ----------------------------------------------------------------------------------

// The reply with `count` results (the service sends four).
inline std::string replyText(int count) {
  std::string results;
  const char* transcripts[] = {"xin chào", "tôi muốn mở trình duyệt web", "hôm nay trời đẹp quá",
                               "gửi tin nhắn cho Lan"};
  for (int i = 0; i < count; ++i) {
    if (i) results += ',';
    results += R"({"code":0,"messageId":"1008","transcript":")" + std::string(transcripts[i % 4]) +
               R"(","confidence":"0.9)" + std::to_string(i % 10) + R"(","isFinal":"1","lang":"64","completed":")" +
               (i == count - 1 ? "1" : "0") + R"(","msg":"success"})";
  }
  return R"({"body":{"content":"{\"code\":0,\"messageId\":\"1008\",\"transcript\":\"gửi tin nhắn cho Lan\",)"
         R"(\"confidence\":\"0.93\",\"isFinal\":\"1\",\"lang\":\"64\",\"completed\":\"1\",\"msg\":\"success\"}",)"
         R"("results":[)" +
         results + R"(]},"cmd":26,"flags":16,"sessionId":1712345678901,"bodyLength":412})";
}

// A benchmark's whole run: registers the record classes (the element class is found by name when a
// reply is read), builds the reply as the service sends it and the first size past 1 MB, checks
// that the sides agree on both (else prints `disagreement` and fails), then compares the sides on
// each. Returns the process's exit status.
template <class Agree, class Compare>
int runOnBothReplies(const char* disagreement, Agree agree, Compare compare) {
  datarecord::registerDataRecordClasses();
  SpeechResult::classObject();
  SpeechReplyBody::classObject();
  SpeechReply::classObject();

  const std::string small = replyText(4);
  std::string large;
  int count = 4;
  while ((large = replyText(count)).size() < 1'000'000) count *= 2;  // the first size past 1 MB
  if (!agree(small) || !agree(large)) {
    std::fprintf(stderr, "%s\n", disagreement);
    return 1;
  }
  std::printf("documents: %zu bytes, and %zu bytes with %d results\n", small.size(), large.size(), count);
  bool ok = compare(std::to_string(small.size()) + " B", small, 2000, 20);
  ok = compare("~1 MB", large, 3, 20) && ok;
  return ok ? 0 : 1;
}

}  // namespace speechreply
