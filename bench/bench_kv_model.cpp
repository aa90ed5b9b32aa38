// The key-value model conversion beside the JSON model mapping and beside the same mapping written
// by hand on nlohmann-json, on one record: the speech service's recognition reply (a nested body
// with the result's JSON text and a list of results, strings and 64-bit integers), once as the
// service sends it (866 bytes) and once with a long list of results (about 1 MB). The record classes
// are the JSON mapping's own; they also name their array element class for the key-value
// conversion. Import is JSON text to records, export is records to a dictionary (the two
// conversions) and to JSON text (all three). The sides take turns in batches; each figure is wall
// time and the whole process's CPU time per operation.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_report.h"
#include "datarecord/DataRecord.h"
#include "foundation/json.h"
#include "kvmodel/QXKeyValue.h"

namespace {

using datarecord::DataRecord;
using ns::Ref;

// ---- The records --------------------------------------------------------------------------------

class KVSpeechResult : public DataRecord {
  NS_OBJECT_DECL(KVSpeechResult)
 public:
  long long code = 0;
  Ref<ns::String> messageId, transcript, confidence, isFinal, lang, completed, msg;
};
const ns::Class& KVSpeechResult::classObject() {
  static const ns::Class& c = datarecord::recordClass<KVSpeechResult>("KVSpeechResult")
                                  .property("code", &KVSpeechResult::code)
                                  .property("messageId", &KVSpeechResult::messageId)
                                  .property("transcript", &KVSpeechResult::transcript, {.markers = {"Optional"}})
                                  .property("confidence", &KVSpeechResult::confidence, {.markers = {"Optional"}})
                                  .property("isFinal", &KVSpeechResult::isFinal, {.markers = {"Optional"}})
                                  .property("lang", &KVSpeechResult::lang, {.markers = {"Optional"}})
                                  .property("completed", &KVSpeechResult::completed, {.markers = {"Optional"}})
                                  .property("msg", &KVSpeechResult::msg, {.markers = {"Optional"}})
                                  .build();
  return c;
}

class KVSpeechReplyBody : public DataRecord {
  NS_OBJECT_DECL(KVSpeechReplyBody)
 public:
  Ref<ns::String> content;
  Ref<ns::Array> results;
};
const ns::Class& KVSpeechReplyBody::classObject() {
  static const ns::Class& c =
      datarecord::recordClass<KVSpeechReplyBody>("KVSpeechReplyBody")
          .property("content", &KVSpeechReplyBody::content, {.copy = true})
          .property("results", &KVSpeechReplyBody::results, {.markers = {"KVSpeechResult"}})
          .classMethod("qx_objectClassInArray",
                       [](const ns::Class&, std::span<const ns::Id>) -> ns::Id {
                         return ns::Dictionary::create({{"results", ns::str("KVSpeechResult")}});
                       })
          .build();
  return c;
}

class KVSpeechReply : public DataRecord {
  NS_OBJECT_DECL(KVSpeechReply)
 public:
  Ref<KVSpeechReplyBody> body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;
};
const ns::Class& KVSpeechReply::classObject() {
  static const ns::Class& c = datarecord::recordClass<KVSpeechReply>("KVSpeechReply")
                                  .property("body", &KVSpeechReply::body)
                                  .property("cmd", &KVSpeechReply::cmd)
                                  .property("flags", &KVSpeechReply::flags)
                                  .property("sessionId", &KVSpeechReply::sessionId)
                                  .property("bodyLength", &KVSpeechReply::bodyLength)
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

std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  throw std::runtime_error(key);
}

bool fromJSON(const nlohmann::json& j, HandResult& r) {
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

bool fromJSON(const nlohmann::json& j, HandReply& r) {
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

nlohmann::json toJSON(const HandResult& r) {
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

nlohmann::json toJSON(const HandReply& r) {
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
std::string replyText(int count) {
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

ns::Id kvImport(const std::string& text) {
  return qx::qx_objectWithKeyValues(KVSpeechReply::classObject(), ns::str(text));
}

// All three must read the reply to the same values before they are timed.
bool conversionsAgree(const std::string& text) {
  const ns::Id parsed = ns::json::parse(text);
  auto record = DataRecord::initWithString<KVSpeechReply>(text);
  const ns::Id converted = kvImport(text);
  HandReply hand;
  return parsed && record && converted && fromJSON(nlohmann::json::parse(text), hand) &&
         ns::isEqual(record->toDictionary(), parsed) && ns::isEqual(qx::qx_keyValues(converted), parsed) &&
         nlohmann::json::parse(qx::qx_JSONString(converted)->utf8()) == toJSON(hand) && !qx::qx_error(KVSpeechReply::classObject());
}

// Import and export of one document; false when a side fails.
bool compare(const std::string& name, const std::string& text, int perBatch, int rounds) {
  bool failed = false;
  std::size_t sink = 0;  // keeps results from being optimised away
  using benchreport::Side;

  auto importKV = [&] {
    for (int i = 0; i < perBatch; ++i)
      if (!kvImport(text)) failed = true;
  };
  auto importMapping = [&] {
    for (int i = 0; i < perBatch; ++i)
      if (!DataRecord::initWithString<KVSpeechReply>(text)) failed = true;
  };
  auto importHand = [&] {
    for (int i = 0; i < perBatch; ++i) {
      HandReply reply;
      if (!fromJSON(nlohmann::json::parse(text), reply)) failed = true;
    }
  };
  importKV();  // warm
  importMapping();
  importHand();
  Side ours, anchor;
  benchreport::interleave(rounds, perBatch, ours, importKV, anchor, importMapping);
  benchreport::reportSides("kv import vs mapping " + name, ours, anchor, "<=1.5", "<=1.5");
  ours = {}, anchor = {};
  benchreport::interleave(rounds, perBatch, ours, importKV, anchor, importHand);
  benchreport::reportSides("kv import vs nlohmann " + name, ours, anchor, "-", "-");

  const ns::Id converted = kvImport(text);
  auto record = DataRecord::initWithString<KVSpeechReply>(text);
  HandReply reply;
  fromJSON(nlohmann::json::parse(text), reply);

  auto dictKV = [&] {
    for (int i = 0; i < perBatch; ++i) sink += ns::cast<ns::Dictionary>(qx::qx_keyValues(converted))->count();
  };
  auto dictMapping = [&] {
    for (int i = 0; i < perBatch; ++i) sink += record->toDictionary()->count();
  };
  dictKV();
  dictMapping();
  ours = {}, anchor = {};
  benchreport::interleave(rounds, perBatch, ours, dictKV, anchor, dictMapping);
  benchreport::reportSides("kv export vs mapping " + name, ours, anchor, "<=1.5", "<=1.5");

  auto textKV = [&] {
    for (int i = 0; i < perBatch; ++i) sink += qx::qx_JSONString(converted)->utf8().size();
  };
  auto textHand = [&] {
    for (int i = 0; i < perBatch; ++i) sink += toJSON(reply).dump().size();
  };
  textKV();
  textHand();
  ours = {}, anchor = {};
  benchreport::interleave(rounds, perBatch, ours, textKV, anchor, textHand);
  benchreport::reportSides("kv JSON text vs nlohmann " + name, ours, anchor, "-", "-");
  if (sink == 0) failed = true;
  return !failed;
}

}  // namespace

int main() {
  datarecord::registerDataRecordClasses();
  KVSpeechResult::classObject();
  KVSpeechReplyBody::classObject();
  KVSpeechReply::classObject();

  const std::string small = replyText(4);
  std::string large;
  int count = 4;
  while ((large = replyText(count)).size() < 1'000'000) count *= 2;  // the first size past 1 MB
  if (!conversionsAgree(small) || !conversionsAgree(large)) {
    std::fprintf(stderr, "bench_kv_model: the conversions disagree\n");
    return 1;
  }
  std::printf("documents: %zu bytes, and %zu bytes with %d results\n", small.size(), large.size(), count);
  bool ok = compare(std::to_string(small.size()) + " B", small, 2000, 20);
  ok = compare("~1 MB", large, 3, 20) && ok;
  return ok ? 0 : 1;
}
