/*
 * Checks the speech service's JSON records: the authentication frame and its signature, an audio
 * frame's base64 body, how classifyReply sorts replies into kinds, the time-based salt, and the
 * volume meter's table. The helpers walk parsed dictionaries by a path of keys and read strings
 * and numbers with sentinel fallbacks, so a missing or mistyped field fails an equality check
 * instead of crashing the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "HLPLWebSocketRecords.h"
#include "HLVolumeSize.h"
#include "crypto/crypto.h"
#include "foundation/json.h"

namespace {

ns::Ref<ns::Dictionary> parseObject(const std::string& text) { return ns::cast<ns::Dictionary>(ns::json::parse(text)); }

// Walks nested dictionaries one key at a time; as soon as a step is not a dictionary it yields
// null, so a path that runs past a leaf or into a missing key reads as absent.
ns::Id at(const ns::Ref<ns::Dictionary>& d, std::initializer_list<const char*> path) {
  ns::Id v = d;
  for (const char* key : path) {
    auto dict = ns::cast<ns::Dictionary>(v);
    if (!dict) return nullptr;
    v = dict->objectForKey(key);
  }
  return v;
}

// The "<not a string>" fallback makes a missing or non-string field fail the comparison with a
// readable value.
std::string text(const ns::Id& v) {
  auto s = ns::cast<ns::String>(v);
  return s ? s->utf8() : std::string("<not a string>");
}

// -999 plays the same part for numbers: no expected value here is -999, so a missing or non-number
// field always fails.
long long number(const ns::Id& v) {
  auto n = ns::cast<ns::Number>(v);
  return n ? n->longLongValue() : -999;
}

// Upper-case MD5 computed here from the pieces, independently of the record code.
std::string md5Upper(const std::string& s) { return crypto::hex(crypto::md5(s), true); }

}  // namespace

TEST(SpeechRecordsTest, AuthenticationFrameCarriesEveryFieldWithItsJsonType) {
  // The two arguments land in the inner body, as the later checks of lang ("64") and messageId
  // ("1008") show.
  auto param = HLPLWebSocketAuthenticationParam::make("64", "1008");
  param->cmd = 27;
  param->flags = 16;
  param->sessionId = 100;
  auto& body = *param->body->body;
  body.salt = ns::str("2026-12-12 10:00:00");
  body.appKey = ns::str("key");
  body.encoding = ns::str("1");
  body.deviceId = ns::str("SN42");
  // The expected digest is built from the literal field values rather than from the record, so the
  // signature is checked against an input assembled by hand.
  body.sign = ns::str(speech::authenticationSignature(body, "secret"));
  EXPECT_EQ(body.sign->utf8(), md5Upper("keySN42164"
                                        "2026-12-12 10:00:00"
                                        "secret"));

  auto frame = parseObject(param->toJSONString()->utf8());
  ASSERT_TRUE(frame);
  EXPECT_EQ(number(at(frame, {"cmd"})), 27);
  EXPECT_EQ(number(at(frame, {"flags"})), 16);
  // lrc and state are never set, yet both are still written to the frame, as 0.
  EXPECT_EQ(number(at(frame, {"lrc"})), 0);
  EXPECT_EQ(number(at(frame, {"sessionId"})), 100);
  EXPECT_EQ(text(at(frame, {"body", "body", "lang"})), "64");
  EXPECT_EQ(text(at(frame, {"body", "body", "deviceId"})), "SN42");
  EXPECT_EQ(text(at(frame, {"body", "body", "messageId"})), "1008");
  EXPECT_EQ(number(at(frame, {"body", "body", "state"})), 0);

  // Without a serial number the key is left out and the signature holds "(null)" in its place.
  body.deviceId = nullptr;
  // The signature is recomputed after clearing deviceId; the expected input then carries "(null)"
  // where "SN42" stood.
  body.sign = ns::str(speech::authenticationSignature(body, "secret"));
  EXPECT_EQ(body.sign->utf8(), md5Upper("key(null)164"
                                        "2026-12-12 10:00:00"
                                        "secret"));
  frame = parseObject(param->toJSONString()->utf8());
  // With deviceId null the key is left out of the inner body entirely, so objectForKey finds
  // nothing.
  EXPECT_FALSE(ns::cast<ns::Dictionary>(at(frame, {"body", "body"}))->objectForKey("deviceId"));
}

TEST(SpeechRecordsTest, AudioFrameOfAFullSliceIsOneLineOf5120Characters) {
  // Registered before any record is made in this test.
  speech::registerSpeechRecordClasses();
  auto frame = datarecord::DataRecord::init<HLPLWebSocketSendDataParam>();
  frame->cmd = 26;
  frame->flags = 16;
  frame->body = datarecord::DataRecord::init<HLPLWebSocketSendDataBodyParam>();
  // 3840 bytes divide by 3 exactly, so base64 gives 3840 / 3 * 4 = 5120 characters with no
  // padding.
  std::vector<std::uint8_t> pcm(3840);
  // i * 7 wraps modulo 256 in the cast, giving varied bytes, so the decode round trip checks
  // content and not only length.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
  frame->body->audiobuffer = ns::str(crypto::base64Encode(crypto::ByteView(pcm)));
  auto json = parseObject(frame->toJSONString()->utf8());
  const std::string b64 = text(at(json, {"body", "audiobuffer"}));
  EXPECT_EQ(b64.size(), 5120u);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  EXPECT_EQ(*crypto::base64Decode(b64), pcm);
  EXPECT_EQ(number(at(json, {"cmd"})), 26);
  // sessionId is never set, and the frame still carries it, as 0.
  EXPECT_EQ(number(at(json, {"sessionId"})), 0);
}

TEST(SpeechRecordsTest, RepliesAreClassifiedByCmdAndContent) {
  // The expected outcome of each reply: Accepted and Refused are authentication results told apart
  // by code 8000, and Partial and Final are recognition results told apart by isCompleted.
  enum Kind { Unparseable, Ignored, Accepted, Refused, Partial, Final };
  struct Case {
    const char* reply;
    Kind kind;
    long long code;
    // Left null in most cases, so the transcript is compared only where a case spells it out.
    const char* transcript = nullptr;  // checked when given
  };
  const Case cases[] = {
      {R"({"cmd":27,"flags":16,"sessionId":100,"body":{"content":"{\"code\":8000,\"messageId\":\"1008\"}"}})", Accepted,
       8000},
      {R"({"cmd":27,"flags":16,"sessionId":100,"body":{"content":"{\"code\":8001,\"messageId\":\"1008\"}"}})", Refused,
       8001},
      // Without messageId the content cannot be read: its code reads 0, a refusal.
      {R"({"cmd":27,"flags":16,"sessionId":100,"body":{"content":"{\"code\":8000}"}})", Refused, 0},
      // A digit text in code reads as the number.
      {R"({"cmd":27,"flags":16,"sessionId":100,"body":{"content":"{\"code\":\"8000\",\"messageId\":\"1\"}"}})",
       Accepted, 8000},
      {R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{\"code\":0,\"messageId\":\"1\",\"transcript\":\"xin chao\",\"completed\":\"0\"}"}})",
       Partial, 0, "xin chao"},
      // Unpaired surrogates read as U+FFFD; the rest of the transcript stays.
      {R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{\"code\":0,\"messageId\":\"1\",\"transcript\":\"a\\udc80b\\ud800\",\"completed\":\"0\"}"}})",
       Partial, 0,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{\"code\":0,\"messageId\":\"1\",\"transcript\":\"xin chao.\",\"completed\":1}"}})",
       Final, 0},
      {R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{\"code\":10005,\"messageId\":\"1\",\"completed\":\"0\"}"}})",
       Partial, 10005},
      // Content that is not JSON: still a result, a partial one with code 0.
      {R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"oops"}})", Partial, 0},
      // No cmd: a recognition result missing a required field.
      {R"({"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{}"}})", Ignored, 0},
      {R"({"cmd":26,"flags":16,"sessionId":0,"body":{"content":"{}"}})", Ignored, 0},
      {"not json", Unparseable, 0},
      {"[1,2]", Unparseable, 0},
  };
  // SCOPED_TRACE prints the raw reply with any failure, so a failing case can be found among the
  // others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto reply = speech::classifyReply(c.reply);
    switch (c.kind) {
      case Unparseable: EXPECT_TRUE(std::holds_alternative<speech::Unparseable>(reply)); break;
      case Ignored: EXPECT_TRUE(std::holds_alternative<speech::Ignored>(reply)); break;
      case Accepted:
      case Refused: {
        auto* auth = std::get_if<ns::Ref<HLPLWebSocketAuthenticationResult>>(&reply);
        ASSERT_TRUE(auth);
        EXPECT_EQ((*auth)->contentResult()->code, c.code);
        // Only code 8000 counts as accepted: 8001 and a code read as 0 are both refusals.
        EXPECT_EQ((*auth)->contentResult()->code == 8000, c.kind == Accepted);
        break;
      }
      case Partial:
      case Final: {
        auto* result = std::get_if<ns::Ref<HLPLWebSocketSendDataResult>>(&reply);
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)->contentResult()->code, c.code);
        // Only the case whose completed is the number 1 is final; each case where completed is the
        // text "0", or where completed is absent, is partial.
        EXPECT_EQ((*result)->contentResult()->isCompleted(), c.kind == Final);
        if (c.transcript) {
          auto transcript = (*result)->contentResult()->transcript;
          ASSERT_TRUE(transcript);
          EXPECT_EQ(transcript->utf8(), c.transcript);
        }
        break;
      }
    }
  }
}

TEST(SpeechRecordsTest, SaltUsesTheCalendarYearAroundNewYear) {
  // The zone is pinned to UTC so the formatted salt does not depend on the machine running the
  // test.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-12-30 is in week 1 of 2025; 2027-01-01 is in week 53 of 2026.
  EXPECT_EQ(speech::saltForTime(1735560000), "2024-12-30 12:00:00");
  // 1798761599 and 1798761600 are one second apart and fall on either side of midnight, so the
  // year in the salt must change from 2026 to 2027 right there.
  EXPECT_EQ(speech::saltForTime(1798761599), "2026-12-31 23:59:59");
  EXPECT_EQ(speech::saltForTime(1798761600), "2027-01-01 00:00:00");
  unsetenv("TZ");
  tzset();
}

TEST(VolumeSizeTest, DecibelsMapToTheAmplitudeTable) {
  // The table has entries 0 through 299; entry 0 is 1.0 and entry 299 is 0.0.
  HLVolumeSize meter;
  struct Row {
    int entry;
    float value;
  };
  for (const Row& r :
       {Row{0, 1.0f}, Row{1, 0.977139f}, Row{10, 0.793510f}, Row{50, 0.314327f}, Row{100, 0.098331f},
        Row{150, 0.030290f}, Row{200, 0.008856f}, Row{250, 0.002104f}, Row{298, 0.000023f}, Row{299, 0.0f}}) {
    // A tolerance of 2e-6 allows for float rounding in how the table is built.
    EXPECT_NEAR(meter.meterTable()[r.entry], r.value, 2e-6f) << "entry " << r.entry;
  }
  struct Power {
    float db;
    float value;
  };
  // The expected values trace the edges: exactly -60 dB gives the last entry and anything lower
  // gives 0; -10 dB gives entry 49; -0.1, 0 and positive decibels all clamp to 1.0; and NaN of
  // either sign gives entry 0.
  for (const Power& p : {Power{-60.0f, meter.meterTable()[299]}, Power{-60.1f, 0.0f}, Power{-0.1f, 1.0f},
                         Power{-10.0f, meter.meterTable()[49]}, Power{0.0f, 1.0f}, Power{6.0f, 1.0f},
                         Power{std::numeric_limits<float>::quiet_NaN(), meter.meterTable()[0]},
                         Power{-std::numeric_limits<float>::quiet_NaN(), meter.meterTable()[0]}}) {
    EXPECT_EQ(meter.valueForPower(p.db), p.value) << p.db << " dB";
  }
}
