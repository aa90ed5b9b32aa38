// The vendor's HTTPS services through our clients, against the stand-in, which recomputes every
// signature from what it received.
#include <gtest/gtest.h>

#include <mutex>

#include "HLAIUIRequest.h"
#include "HLMachineTranslationRequest.h"
#include "foundation/scoped_log.h"
#include "params/HLParamTools.h"
#include "vendor_fixture.h"

using namespace std::chrono;
using vendortest::Outcome;
using vendortest::VendorStandIns;

namespace {

// Joins every entry of the record's "failures" array as text, each followed by ";", so two
// failures give "a;b;". A record without that array, or with one that is not an array, gives an
// empty string. Entries that are not strings add only the ";".
std::string failuresOf(const ns::Ref<ns::Dictionary>& record) {
  auto list = ns::cast<ns::Array>(record->objectForKey("failures"));
  std::string joined;
  if (list) {
    for (const auto& f : *list) joined += vendortest::text(f) + ";";
  }
  return joined;
}

// A translation request signed for one body and sent with another.
void sendTamperedTranslation(Outcome& out) {
  // Translates "hello" from en to cn and fills in the application id, which a bare param would
  // lack.
  auto param = HLMachineTranslationParam::make("hello", "en", "cn");
  param->common->app_id = ns::str(vendor::settings::appId());
  const std::string host = vendor::settings::value(vendor::settings::kTranslationHost);
  const std::string date = HLMachineTranslationRequest::getTime();
  std::string body = param->toJSONString()->utf8();
  // Signs the untouched body, so the Digest and Authorization headers describe bytes that are
  // never sent.
  auto s =
      HLMachineTranslationRequest::sign(host, date, body, vendor::settings::apiKey(), vendor::settings::apiSecret());
  // find returns the position of the opening quote of "en". The character after it becomes 'E', so
  // the body carries "En" while the digest still covers "en".
  body[body.find("\"en\"") + 1] = 'E';  // one character of the body changed after signing
  // Builds by hand the headers the client would send. The request then goes out with the tampered
  // body and no re-signing.
  auto header = ns::MutableDictionary::create();
  header->setObject(ns::str(host), "Host");
  header->setObject(ns::str(date), "Date");
  header->setObject(ns::str(s.digest), "Digest");
  header->setObject(ns::str(s.authorization), "Authorization");
  header->setObject(ns::str("application/json"), "Content-Type");
  // Both outcomes feed the same Outcome: status 0 for a reply and 1 for an error. This mirrors the
  // client's own (status, object) callback.
  HLHttpManager::POSTBODY(
      "https://" + host + "/v2/ots", ns::Data::fromString(body), header, [&out](ns::Id r) { out.callback()(0, r); },
      [&out](ns::Id e) { out.callback()(1, e); });
}

}  // namespace

TEST(VendorSignedRequestsTest, TheStandInAcceptsSignedRequestsAndRefusesTamperedOnes) {
  VendorStandIns standIns;
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  struct Case {
    const char* name;
    // Runs after the defaults and clock are reset and before sending. It breaks one input, or is
    // null for the signed cases.
    std::function<void()> setUp;
    std::function<void(Outcome&)> send;
    // The status the client's callback must report: 0 for an accepted reply, 1 for a refused one.
    int status;
    const char* failure;  // what the stand-in names, "" when it accepts
  };
  auto translate = [](Outcome& out) {
    HLMachineTranslationRequest::getMachineTranslationWithParam(HLMachineTranslationParam::make("你好", "cn", "en"),
                                                                out.callback());
  };
  auto ask = [](Outcome& out) {
    HLAIUIRequest::getAIUIWithAIUIWithDataType("audio", "main", std::vector<std::uint8_t>(3200, 1), out.callback());
  };
  const auto stale = system_clock::now() - minutes(6);
  const Case cases[] = {
      {"translation signed", nullptr, translate, 0, ""},
      {"translation with one body character changed", nullptr, sendTamperedTranslation, 1, "digest mismatch"},
      {"translation dated six minutes ago", [stale] { vendor::setClock([stale] { return stale; }); }, translate, 1,
       "date out of range"},
      {"translation signed with another secret", [&] { defaults.setString("0000", vendor::settings::kApiSecret); },
       translate, 1, "signature mismatch"},
      {"assistant request signed", nullptr, ask, 0, ""},
      {"assistant checksum with another key", [&] { defaults.setString("0000", vendor::settings::kAIUIApiKey); }, ask,
       1, "checksum mismatch"},
      {"assistant request dated six minutes ago", [stale] { vendor::setClock([stale] { return stale; }); }, ask, 1,
       "out of range"},
  };
  for (const auto& c : cases) {
    // Every case starts from the same keys, serial and real clock. Without this, the secret or key
    // a previous setUp overwrote, or its stale clock, would leak into the next case.
    vendortest::useVendorDefaults();
    // The assistant request derives its auth id from this serial.
    defaults.setString("AB12CD34EF56GH78IJ", "MouseSerialNumber");
    vendor::setClock(nullptr);
    if (c.setUp) c.setUp();
    // Counting before sending lets the check below demand exactly one new record from this case.
    const auto before = standIns.httpRecords().size();
    Outcome out;
    c.send(out);
    ASSERT_TRUE(out.wait()) << c.name;
    EXPECT_EQ(out.calls, 1) << c.name;
    EXPECT_EQ(out.status, c.status) << c.name << ": " << (out.object ? out.object->description() : "");
    auto records = standIns.httpRecords();
    ASSERT_EQ(records.size(), before + 1) << c.name;
    const std::string failures = failuresOf(records.back());
    if (*c.failure) {
      EXPECT_NE(failures.find(c.failure), std::string::npos) << c.name << ": " << failures;
      EXPECT_EQ(ns::cast<ns::Number>(records.back()->objectForKey("status"))->longLongValue(), 401) << c.name;
    } else {
      EXPECT_EQ(failures, "") << c.name;
    }
  }
  // The last case leaves a stale clock behind, so it is cleared before later tests run.
  vendor::setClock(nullptr);
}

TEST(VendorTranslationTest, TheReplyParsesIntoItsRecordAndTheRequestCarriesWhatWasSigned) {
  VendorStandIns standIns;
  Outcome out;
  // Sends a real signed request through the client, not a hand-built one as in
  // sendTamperedTranslation.
  HLMachineTranslationRequest::getMachineTranslationWithParam(HLMachineTranslationParam::make("你好", "cn", "en"),
                                                              out.callback());
  ASSERT_TRUE(out.wait());
  ASSERT_EQ(out.status, 0);
  auto result = ns::cast<HLMachineTranslationResult>(out.object);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->data->result->trans_result->src->utf8(), "你好");
  EXPECT_EQ(result->data->result->trans_result->dst->utf8(), "[en] 你好");
  auto record = standIns.httpRecords().back();
  auto headers = ns::cast<ns::Dictionary>(record->objectForKey("headers"));
  const std::string date = vendortest::text(headers->objectForKey("Date"));
  // An HTTP date with a blank after the comma.
  EXPECT_EQ(date.size(), 29u);
  // The 29-character pattern "Ddd, DD Mon YYYY HH:MM:SS GMT" puts ", " at positions 3 and 4.
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(vendortest::text(headers->objectForKey("Host")), standIns.http().address());
}

TEST(VendorTranslationTest, AServiceErrorAndAMissingCommonPartComeBackAsTheReply) {
  VendorStandIns standIns({"--mode", "error-code"});
  auto param = HLMachineTranslationParam::make("hello", "en", "cn");
  param->common = nullptr;  // the application id cannot be set: the request goes without "common"
  Outcome out;
  HLMachineTranslationRequest::getMachineTranslationWithParam(param, out.callback());
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.status, 1);
  auto reply = ns::cast<ns::Dictionary>(out.object);
  ASSERT_TRUE(reply) << (out.object ? out.object->description() : "");
  EXPECT_EQ(ns::cast<ns::Number>(reply->objectForKey("code"))->longLongValue(), 10010);
  auto body = ns::cast<ns::Dictionary>(standIns.httpRecords().back()->objectForKey("body"));
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->objectForKey("common"));
}

TEST(VendorAssistantTest, AnswerItemsParseByKindAndParametersFollowTheDataType) {
  VendorStandIns standIns;
  // The serial from which the auth id checked below is derived.
  ns::UserDefaults::standardUserDefaults().setString("AB12CD34EF56GH78IJ", "MouseSerialNumber");
  Outcome audio;
  // 3200 bytes of audio, which at 32 bytes per millisecond is 100 ms.
  HLAIUIRequest::getAIUIWithAIUIWithDataType("audio", "main", std::vector<std::uint8_t>(3200, 7), audio.callback());
  ASSERT_TRUE(audio.wait());
  ASSERT_EQ(audio.status, 0);
  auto items = ns::cast<ns::Array>(audio.object);
  ASSERT_TRUE(items);
  // The reply parses into two items of different kinds: a plain data model first, then the one
  // carrying an intent.
  ASSERT_EQ(items->count(), 2u);
  EXPECT_TRUE(ns::cast<HLAIUIDataModel>(items->objectAtIndex(0)));
  auto nlp = ns::cast<HLAIUIDataItransModel>(items->objectAtIndex(1));
  ASSERT_TRUE(nlp);
  EXPECT_EQ(nlp->intent->service->utf8(), "app");
  auto param = ns::cast<ns::Dictionary>(standIns.httpRecords().back()->objectForKey("param"));
  // The 18-character serial, lowercased and filled with letters up to 32 characters.
  EXPECT_EQ(vendortest::text(param->objectForKey("auth_id")), "ab12cd34ef56gh78ijabcdefghijklmn");
  // Only the audio data type adds the encoding and sample-rate parameters.
  EXPECT_EQ(vendortest::text(param->objectForKey("aue")), "raw");
  EXPECT_EQ(vendortest::text(param->objectForKey("sample_rate")), "16000");

  Outcome text;
  // Text input goes through the same call. The parameters below must then lack both audio-only
  // keys.
  HLAIUIRequest::getAIUIWithAIUIWithDataType("text", "main", std::string("打开计算器"), text.callback());
  ASSERT_TRUE(text.wait());
  EXPECT_EQ(text.status, 0);
  param = ns::cast<ns::Dictionary>(standIns.httpRecords().back()->objectForKey("param"));
  EXPECT_FALSE(param->objectForKey("aue"));
  EXPECT_FALSE(param->objectForKey("sample_rate"));
}

TEST(VendorAssistantTest, AFailedRequestCallsBack) {
  VendorStandIns standIns({"--mode", "http-error"});
  Outcome out;
  HLAIUIRequest::getAIUIWithAIUIWithDataType("audio", "main", std::vector<std::uint8_t>(320, 1), out.callback());
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.status, 1);
}

TEST(VendorAssistantTest, TheTimeStampLineWritesTheDateAndTheSeconds) {
  VendorStandIns standIns({"--mode", "http-error"});
  // A fixed instant with 250 ms. The log line must show the seconds with six decimals,
  // "…835.250000".
  vendor::setClock([] { return system_clock::time_point(seconds(1796525835) + milliseconds(250)); });
  // The sink may be called from the request's threads, so the vector is guarded.
  std::mutex guard;
  std::vector<std::string> lines;
  {
    // The sink is scoped to the request. It is gone before the clock is reset and the lines are
    // read.
    const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) {
      const std::lock_guard<std::mutex> lock(guard);
      if (entry.channel == ns::log::Channel::System) lines.push_back(entry.text);
    });
    Outcome out;
    HLAIUIRequest::getAIUIWithAIUIWithDataType("text", "main", std::string("hello"), out.callback());
    ASSERT_TRUE(out.wait());
  }
  vendor::setClock(nullptr);
  // Exactly one System line with the date and the fractional seconds, not zero and not two.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "日期转换为时间戳 2026-12-06 02:57:15 +0000 = 1796525835.250000"),
            1);
}

TEST(VendorAssistantTest, AuthIdAndChecksum) {
  // Each serial paired with the auth id the request derives from it.
  struct {
    const char* serial;
    const char* id;
  } cases[] = {
      {"AB12CD34EF56GH78IJ", "ab12cd34ef56gh78ijabcdefghijklmn"},
      {"AB12CD34EF56GH78IJKL", "ab12cd34ef56gh78ijklabcdefghijkl"},
      {"AB12CD34EF56", "ab12cd34ef56abcdefghijklmnbvcxza"},
      {"AB12C", "ab12c"},
  };
  // Per these cases, a serial is lowercased and, when shorter than 32 characters, filled with a
  // fixed run of letters. For example, 18 characters get 14 more and 12 characters get 20 more.
  // Five characters stay as they are.
  for (const auto& c : cases) EXPECT_EQ(HLAIUIRequest::authId(c.serial), c.id) << c.serial;
  auto param = datarecord::DataRecord::init<HLAIUIParam>();
  param->scene = ns::str("main");
  // The headers are built twice, one second apart, with the same param, app and key.
  auto a = HLAIUIRequest::headers(*param, 1796525835, "app", "key");
  auto b = HLAIUIRequest::headers(*param, 1796525836, "app", "key");
  // The checksum is the lower-case 32-digit MD5 of key, then time, then the base64 param text.
  EXPECT_EQ(a.checkSum, HLParamTools::md532BitLower("key1796525835" + a.param));
  // Only the time differs, yet the checksum changes, so the time is part of what is hashed.
  EXPECT_NE(a.checkSum, b.checkSum);
  // The param header is base64 of the param's JSON: with only scene set, {"scene":"main"}.
  EXPECT_EQ(HLParamTools::base64DecodeString(a.param).value(), R"({"scene":"main"})");
  const std::string random = HLAIUIRequest::return32LittleString();
  EXPECT_EQ(random.size(), 32u);
  // All 32 characters come from digits and lower-case letters.
  EXPECT_EQ(random.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(VendorTranslationTest, ARequestWithoutItsRecordFailsAndSendsNothing) {
  VendorStandIns standIns;
  Outcome out;
  // A null param must fail with an ns::Error before anything is sent.
  HLMachineTranslationRequest::getMachineTranslationWithParam(nullptr, out.callback());
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(ns::cast<ns::Error>(out.object));
  // The next request is the first the stand-in hears.
  Outcome next;
  HLMachineTranslationRequest::getMachineTranslationWithParam(HLMachineTranslationParam::make("你好", "cn", "en"),
                                                              next.callback());
  ASSERT_TRUE(next.wait());
  EXPECT_EQ(next.status, 0);
  // Checked after the second request: the first callback never ran a second time meanwhile.
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(standIns.httpRecords().size(), 1u);
}
