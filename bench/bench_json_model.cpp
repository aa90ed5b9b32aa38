// The JSON model mapping against the same mapping written by hand on nlohmann-json, on the speech
// service's recognition reply: a nested body with the result's JSON text and the session's list of
// results, strings, and 64-bit integers; once as the service sends it (866 bytes) and once with a
// long list of results (about 1 MB). Import (text to records) and export (records to text), the
// two sides taking turns in batches, each with wall time and the process's CPU time.
#include <nlohmann/json.hpp>
#include <string>

#include "bench_report.h"
#include "datarecord/DataRecord.h"
#include "speech_reply_fixture.h"

namespace {

using datarecord::DataRecord;
using speechreply::HandReply;
using speechreply::replyText;
using speechreply::SpeechReply;

// Both mappings must agree on the reply before they are timed.
bool mappingsAgree(const std::string& text) {
  auto record = DataRecord::initWithString<SpeechReply>(text);
  HandReply hand;
  return record && fromJSON(nlohmann::json::parse(text), hand) &&
         nlohmann::json::parse(record->toJSONString()->utf8()) == toJSON(hand);
}

// Import and export of one document, interleaved; false when a side fails.
bool compare(const std::string& name, const std::string& text, int perBatch, int rounds) {
  bool failed = false;
  benchreport::Side ours, hand;
  auto importOurs = [&] {
    for (int i = 0; i < perBatch; ++i) {
      auto reply = DataRecord::initWithString<SpeechReply>(text);
      if (!reply) failed = true;
    }
  };
  auto importHand = [&] {
    for (int i = 0; i < perBatch; ++i) {
      HandReply reply;
      if (!fromJSON(nlohmann::json::parse(text), reply)) failed = true;
    }
  };
  importOurs();  // warm
  importHand();
  benchreport::interleave(rounds, perBatch, ours, importOurs, hand, importHand);
  benchreport::reportSides("json import " + name, ours, hand, "<=1.0", "<=1.0");

  auto record = DataRecord::initWithString<SpeechReply>(text);
  HandReply reply;
  fromJSON(nlohmann::json::parse(text), reply);
  std::size_t sizes = 0;  // keeps the texts from being optimised away
  auto exportOurs = [&] {
    for (int i = 0; i < perBatch; ++i) sizes += record->toJSONString()->utf8().size();
  };
  auto exportHand = [&] {
    for (int i = 0; i < perBatch; ++i) sizes += toJSON(reply).dump().size();
  };
  exportOurs();
  exportHand();
  ours = {};
  hand = {};
  benchreport::interleave(rounds, perBatch, ours, exportOurs, hand, exportHand);
  benchreport::reportSides("json export " + name, ours, hand, "<=1.0", "<=1.0");
  if (sizes == 0) failed = true;
  return !failed;
}

}  // namespace

int main() {
  return speechreply::runOnBothReplies("bench_json_model: the two mappings disagree", mappingsAgree, compare);
}
