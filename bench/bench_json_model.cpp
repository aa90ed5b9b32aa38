// The JSON model mapping against the same mapping written by hand on nlohmann-json, on the speech
// service's recognition reply: a nested body with the result's JSON text and the session's list of
// results, strings, and 64-bit integers. Prints the import and export ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "datarecord/DataRecord.h"

namespace {

using datarecord::DataRecord;
using ns::Ref;

// ---- The records, declared as the services declare theirs -------------------------------------

class SpeechResult : public DataRecord {
  NS_OBJECT_DECL(SpeechResult)
 public:
  long long code = 0;
  Ref<ns::String> messageId, transcript, confidence, isFinal, lang, completed, msg;
};
const ns::Class& SpeechResult::classObject() {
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
const ns::Class& SpeechReplyBody::classObject() {
  static const ns::Class& c = datarecord::recordClass<SpeechReplyBody>("SpeechReplyBody")
                                  .property("content", &SpeechReplyBody::content, {.copy = true})
                                  .property("results", &SpeechReplyBody::results, {.markers = {"SpeechResult"}})
                                  .build();
  return c;
}

class SpeechReply : public DataRecord {
  NS_OBJECT_DECL(SpeechReply)
 public:
  Ref<SpeechReplyBody> body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;
};
const ns::Class& SpeechReply::classObject() {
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

const std::string& replyText() {
  static const std::string text = [] {
    std::string results;
    const char* transcripts[] = {"xin chào", "tôi muốn mở trình duyệt web", "hôm nay trời đẹp quá",
                                 "gửi tin nhắn cho Lan"};
    for (int i = 0; i < 4; ++i) {
      if (i) results += ',';
      results += R"({"code":0,"messageId":"1008","transcript":")" + std::string(transcripts[i]) +
                 R"(","confidence":"0.9)" + std::to_string(i) + R"(","isFinal":"1","lang":"64","completed":")" +
                 (i == 3 ? "1" : "0") + R"(","msg":"success"})";
    }
    return R"({"body":{"content":"{\"code\":0,\"messageId\":\"1008\",\"transcript\":\"gửi tin nhắn cho Lan\",)"
           R"(\"confidence\":\"0.93\",\"isFinal\":\"1\",\"lang\":\"64\",\"completed\":\"1\",\"msg\":\"success\"}",)"
           R"("results":[)" +
           results + R"(]},"cmd":26,"flags":16,"sessionId":1712345678901,"bodyLength":412})";
  }();
  return text;
}

void BM_Import_DataRecord(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    auto reply = DataRecord::initWithString<SpeechReply>(text);
    if (!reply) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_Import_Hand(benchmark::State& state) {
  const std::string& text = replyText();
  for (auto _ : state) {
    HandReply reply;
    if (!fromJSON(nlohmann::json::parse(text), reply)) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_Export_DataRecord(benchmark::State& state) {
  auto reply = DataRecord::initWithString<SpeechReply>(replyText());
  for (auto _ : state) {
    auto text = reply->toJSONString();
    benchmark::DoNotOptimize(text);
  }
}

void BM_Export_Hand(benchmark::State& state) {
  HandReply reply;
  fromJSON(nlohmann::json::parse(replyText()), reply);
  for (auto _ : state) {
    std::string text = toJSON(reply).dump();
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_Import_DataRecord);
BENCHMARK(BM_Import_Hand);
BENCHMARK(BM_Export_DataRecord);
BENCHMARK(BM_Export_Hand);

// Keeps each benchmark's time per iteration (the median when repetitions are asked for, else the
// fastest run) so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double t = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = t;
      } else if (run.run_type == Run::RT_Iteration) {
        auto it = fastest_.find(name);
        if (it == fastest_.end() || t < it->second) fastest_[name] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = fastest_.find(name); it != fastest_.end()) return it->second;
    return 0;
  }

 private:
  std::map<std::string, double> medians_, fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  datarecord::registerDataRecordClasses();
  SpeechResult::classObject();
  SpeechReplyBody::classObject();
  SpeechReply::classObject();

  // Both mappings must agree on the reply before they are timed.
  auto record = DataRecord::initWithString<SpeechReply>(replyText());
  HandReply hand;
  if (!record || !fromJSON(nlohmann::json::parse(replyText()), hand) ||
      nlohmann::json::parse(record->toJSONString()->utf8()) != toJSON(hand)) {
    std::fprintf(stderr, "bench_json_model: the two mappings disagree\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ratio = [&](const char* ours, const char* theirs) {
    double a = reporter.time(ours), b = reporter.time(theirs);
    return b > 0 ? a / b : 0.0;
  };
  const double importRatio = ratio("BM_Import_DataRecord", "BM_Import_Hand");
  const double exportRatio = ratio("BM_Export_DataRecord", "BM_Export_Hand");
  if (importRatio > 0) std::printf("import ratio (DataRecord / hand-written nlohmann-json): %.2f (target <= 1.5)\n", importRatio);
  if (exportRatio > 0) std::printf("export ratio (DataRecord / hand-written nlohmann-json): %.2f (target <= 1.5)\n", exportRatio);
  return 0;
}
