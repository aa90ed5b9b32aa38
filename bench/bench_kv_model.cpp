// The key-value model conversion beside the JSON model mapping and beside the same mapping written
// by hand on nlohmann-json, on one record: the speech service's recognition reply (a nested body
// with the result's JSON text and a list of results, strings and 64-bit integers), once as the
// service sends it (866 bytes) and once with a long list of results (about 1 MB). The record classes
// and the hand mapping are bench_json_model's own (speech_reply_fixture.h). Import is JSON text to
// records, export is records to a dictionary (the two conversions) and to JSON text (all three).
// The sides take turns in batches; each figure is wall time and the whole process's CPU time per
// operation.
#include <nlohmann/json.hpp>
#include <string>

#include "bench_report.h"
#include "datarecord/DataRecord.h"
#include "foundation/json.h"
#include "kvmodel/QXKeyValue.h"
#include "speech_reply_fixture.h"

namespace {

using datarecord::DataRecord;
using speechreply::HandReply;
using speechreply::replyText;
using speechreply::SpeechReply;

ns::Id kvImport(const std::string& text) {
  return qx::qx_objectWithKeyValues(SpeechReply::classObject(), ns::str(text));
}

// All three must read the reply to the same values before they are timed.
bool conversionsAgree(const std::string& text) {
  const ns::Id parsed = ns::json::parse(text);
  auto record = DataRecord::initWithString<SpeechReply>(text);
  const ns::Id converted = kvImport(text);
  HandReply hand;
  return parsed && record && converted && fromJSON(nlohmann::json::parse(text), hand) &&
         ns::isEqual(record->toDictionary(), parsed) && ns::isEqual(qx::qx_keyValues(converted), parsed) &&
         nlohmann::json::parse(qx::qx_JSONString(converted)->utf8()) == toJSON(hand) &&
         !qx::qx_error(SpeechReply::classObject());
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
      if (!DataRecord::initWithString<SpeechReply>(text)) failed = true;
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
  auto record = DataRecord::initWithString<SpeechReply>(text);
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
  return speechreply::runOnBothReplies("bench_kv_model: the conversions disagree", conversionsAgree, compare);
}
