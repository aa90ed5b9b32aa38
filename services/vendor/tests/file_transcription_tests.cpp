// The file-transcription client walks its five steps against the stand-in. The client reads no
// replies, so the test takes the task id from what the stand-in recorded.
#include <gtest/gtest.h>

#include <optional>

#include "HLHttpManager.h"
#include "HLUploadFile.h"
#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "params/HLParamTools.h"
#include "vendor_fixture.h"

using namespace std::chrono;
using vendortest::VendorStandIns;

namespace {

// Waits until the stand-in has recorded `count` requests; the last of them.
ns::Ref<ns::Dictionary> waitForRecord(VendorStandIns& standIns, std::size_t count) {
  std::vector<ns::Ref<ns::Dictionary>> records;
  voicetest::waitFor(
      [&] {
        records = standIns.httpRecords();
        return records.size() >= count;
      },
      seconds(20));
  // Gives back the count-th record in arrival order even if more have come since, or nullptr when
  // fewer arrived within 20 s, so every caller checks the result before using it.
  return records.size() >= count ? records[count - 1] : nullptr;
}

std::string verdict(const ns::Ref<ns::Dictionary>& record) { return vendortest::text(record->objectForKey("verdict")); }

template <class T>
ns::Ref<T> step(const std::string& taskId) {
  // Builds any step record that has app_id and task_id members, filling in the configured
  // application id and the task id that the prepare step returned.
  auto p = datarecord::DataRecord::init<T>();
  p->app_id = ns::str(vendor::settings::appId());
  p->task_id = ns::str(taskId);
  return p;
}

}  // namespace

TEST(VendorFileTranscriptionTest, TheFiveStepsInTurn) {
  VendorStandIns standIns;
  const auto now = system_clock::now();
  // Freezes the vendor clock at one instant so the ts and signature computed below match what the
  // client sent; the real clock comes back at the end of the test.
  vendor::setClock([now] { return now; });
  auto prepare = datarecord::DataRecord::init<HLPrepareFileParam>();
  // The caller's own app_id is not what goes out: the body check below expects the configured id
  // instead.
  prepare->app_id = ns::str("someone else's");
  prepare->file_len = ns::str("20000");
  prepare->file_name = ns::str("press.pcm");
  prepare->language = ns::str("cn");
  // The application id reaches no log line without $NORVO_DEBUG.
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  HLUploadFile::prepareWithParam(prepare);
  auto record = waitForRecord(standIns, 1);
  // Runs the main queue so log lines posted there are caught before the sink is removed.
  dispatch::drainMainQueue();
  catcher.reset();
  for (const auto& line : lines) EXPECT_EQ(line.find("a7d3e1f5"), std::string::npos) << line;
  ASSERT_TRUE(record);
  EXPECT_EQ(vendortest::text(record->objectForKey("path")), "/api/prepare");
  EXPECT_EQ(verdict(record), "ok") << record->description();
  auto body = ns::cast<ns::Dictionary>(record->objectForKey("body"));
  // Derived from the same frozen instant the client used, so the expected ts and signa agree with
  // the client's only while the clock stays fixed.
  const std::string ts = HLParamTools::getNowTimeTimestamp(now);
  EXPECT_EQ(vendortest::text(body->objectForKey("app_id")), "a7d3e1f5");
  EXPECT_EQ(vendortest::text(body->objectForKey("ts")), ts);
  EXPECT_EQ(vendortest::text(body->objectForKey("signa")),
            HLUploadFile::signa("a7d3e1f5", ts, "f03a6c2e91b7d4585e1c0ba9d6e2734b"));
  // What the caller knows of its file goes as it is.
  EXPECT_EQ(vendortest::text(body->objectForKey("file_len")), "20000");
  EXPECT_EQ(vendortest::text(body->objectForKey("file_name")), "press.pcm");
  // The caller set no slice count; the prepare announces one slice, and the single upload below
  // supplies it.
  EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("slice_num"))->longLongValue(), 1);
  auto reply = ns::cast<ns::Dictionary>(record->objectForKey("reply"));
  const std::string taskId = vendortest::text(reply->objectForKey("data"));
  ASSERT_FALSE(taskId.empty());

  auto upload = step<HLUploadFileParam>(taskId);
  upload->slice_id = ns::str("aaaaaaaaaa");
  // The 20000 raw bytes match the file_len announced in the prepare.
  upload->content = ns::str(HLParamTools::base64EncodeString(std::string(20000, '\x01')));
  HLUploadFile::uploadWithParam(upload);
  ASSERT_TRUE(waitForRecord(standIns, 2));
  HLUploadFile::mergeWithParam(step<HLMergeUploadParam>(taskId));
  ASSERT_TRUE(waitForRecord(standIns, 3));
  HLUploadFile::getProgressWithParam(step<HLGetProgressParam>(taskId));
  ASSERT_TRUE(waitForRecord(standIns, 4));
  HLUploadFile::getResultWithParam(step<HLGetResultParam>(taskId));
  ASSERT_TRUE(waitForRecord(standIns, 5));

  const char* paths[] = {"/api/prepare", "/api/upload", "/api/merge", "/api/getProgress", "/api/getResult"};
  auto records = standIns.httpRecords();
  ASSERT_EQ(records.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(vendortest::text(records[i]->objectForKey("path")), paths[i]);
    EXPECT_EQ(verdict(records[i]), "ok") << records[i]->description();
  }
  auto progress = ns::cast<ns::Dictionary>(records[3]->objectForKey("reply"));
  EXPECT_NE(vendortest::text(progress->objectForKey("data")).find("\"status\": 9"), std::string::npos);
  auto result = ns::cast<ns::Dictionary>(records[4]->objectForKey("reply"));
  EXPECT_EQ(vendortest::text(result->objectForKey("data")), "hello world.");

  // Two prepares in the same second carry the same time and signature; an empty step record
  // goes as an empty object.
  HLUploadFile::prepareWithParam(datarecord::DataRecord::init<HLPrepareFileParam>());
  // This is the second prepare. Its record was empty, so the client supplied its own file length
  // and name, checked below.
  auto again = waitForRecord(standIns, 6);
  ASSERT_TRUE(again);
  auto againBody = ns::cast<ns::Dictionary>(again->objectForKey("body"));
  // Both prepares fall in the same frozen second, so the ts and therefore the signature repeat.
  EXPECT_EQ(vendortest::text(againBody->objectForKey("signa")), vendortest::text(body->objectForKey("signa")));
  EXPECT_EQ(vendortest::text(againBody->objectForKey("file_len")), "160044");
  EXPECT_EQ(vendortest::text(againBody->objectForKey("file_name")), "test_audio.wav");
  HLUploadFile::mergeWithParam(datarecord::DataRecord::init<HLMergeUploadParam>());
  auto empty = waitForRecord(standIns, 7);
  ASSERT_TRUE(empty);
  auto emptyBody = ns::cast<ns::Dictionary>(empty->objectForKey("body"));
  ASSERT_TRUE(emptyBody);
  // A merge with no fields set produces a body with no keys at all, not one holding empty strings.
  EXPECT_EQ(emptyBody->count(), 0u);
  // The client's side of every step has ended too before the stand-ins go.
  EXPECT_TRUE(voicetest::waitFor([] { return HLHttpManager::allSessionTask().empty(); }, seconds(20)));
  vendor::setClock(nullptr);
}

TEST(VendorFileTranscriptionTest, AStepWithoutItsRecordSendsNothing) {
  VendorStandIns standIns;
  // Each step given no record returns without any request, which the next step being record 1
  // shows.
  HLUploadFile::prepareWithParam(nullptr);
  HLUploadFile::uploadWithParam(nullptr);
  HLUploadFile::mergeWithParam(nullptr);
  HLUploadFile::getProgressWithParam(nullptr);
  HLUploadFile::getResultWithParam(nullptr);
  // A step that follows is the first the stand-in hears.
  HLUploadFile::mergeWithParam(datarecord::DataRecord::init<HLMergeUploadParam>());
  auto record = waitForRecord(standIns, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(vendortest::text(record->objectForKey("path")), "/api/merge");
  EXPECT_TRUE(voicetest::waitFor([] { return HLHttpManager::allSessionTask().empty(); }, seconds(20)));
  // Checked only after every client session has ended, so a late request from a null step would
  // still be counted here.
  EXPECT_EQ(standIns.httpRecords().size(), 1u);
}
