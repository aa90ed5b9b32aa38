// The address, version and translation requests against their stand-ins on 127.0.0.1.
#include <gtest/gtest.h>

#include <optional>

#include "HLCommonExecutor.h"
#include "HLHttpManager.h"
#include "HLPLTranslationExecutor.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "crypto/crypto.h"
#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "standin.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

// Filled in by the completion that await hands to a request. If that completion never runs, status
// stays -1 and result stays empty.
struct Answer {
  bool done = false;
  int status = -1;
  ns::Id result;
};

// Starts the request, then turns the main loop for up to 30 s until the completion fires. The
// completion must arrive on that loop, because answer lives only until return. A timeout fails the
// test but still returns the unfilled Answer.
Answer await(const std::function<void(std::function<void(int, ns::Id)>)>& request) {
  Answer answer;
  request([&](int status, ns::Id result) {
    answer.done = true;
    answer.status = status;
    answer.result = result;
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return answer.done; }, 30s)) << "no answer";
  return answer;
}

// Any result that is not text, or no result, becomes a marker, so a failed comparison shows what
// arrived.
std::string text(const ns::Id& v) {
  auto s = ns::cast<ns::String>(v);
  return s ? s->utf8() : "<not text>";
}

std::vector<std::string> texts(const ns::Id& v) {
  std::vector<std::string> out;
  if (auto a = ns::cast<ns::Array>(v))
    for (std::size_t i = 0; i < a->count(); ++i) out.push_back(text(a->objectAtIndex(i)));
  return out;
}

// Every test gets a private home plus the app key and signing secret that the requests sign with.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    d.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                speech::settings::kServiceSigningSecret);
  }
  voicetest::PrivateHome home;
};

}  // namespace

TEST_F(ExecutorTest, AddressRepliesBecomeListsOrFailureTexts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> list;
    std::string failure;
  };
  const Case cases[] = {
      {{"--addresses", "10.0.0.1:80, 10.0.0.2:81"}, 0, {"10.0.0.1:80", " 10.0.0.2:81"}, ""},
      {{"--addresses", "10.0.0.1:80"}, 0, {"10.0.0.1:80"}, ""},
      {{"--addresses", "x", "--mode", "empty"}, 1, {}, "无数据返回"},
      {{"--addresses", "x", "--mode", "http-error"}, 1, {}, "请求失败"},
      {{"--addresses", "x", "--mode", "bad-utf8"}, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    StandIn standin("speech_address.py", c.args);
    // The base is set with a trailing "/" to check that the request's address still comes out
    // right.
    ns::UserDefaults::standardUserDefaults().setString(standin.url() + "/", speech::settings::kSpeechAddressBaseURL);
    auto answer = await([](auto done) { HLCommonExecutor::getPLWebsocketURLWithCallBack(done); });
    EXPECT_EQ(answer.status, c.status);
    if (!c.list.empty()) EXPECT_EQ(texts(answer.result), c.list);
    if (!c.failure.empty()) EXPECT_EQ(text(answer.result), c.failure);
    // A bad-utf8 reply counts as a success with nothing usable, so it hands back no result rather
    // than an empty list.
    if (c.status == 0 && c.list.empty()) EXPECT_FALSE(answer.result);
  }
}

// Here the whole endpoint, query included, is passed in directly. The parsed reply comes back as a
// dictionary, and an HTTP error becomes status 1 with the failure text.
TEST_F(ExecutorTest, VersionDataIsTheParsedReply) {
  StandIn standin("version.py", {"--version", "1.0.10"});
  auto answer = await([&](auto done) {
    HLCommonExecutor::getVersionDataWithEndpoint(
        standin.url() + "/api/admin/product/Product/get_product_update?fr_id=9", done);
  });
  ASSERT_EQ(answer.status, 0);
  auto reply = ns::cast<ns::Dictionary>(answer.result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(text(ns::cast<ns::Dictionary>(reply->objectForKey("data"))->objectForKey("ver")), "1.0.10");

  StandIn failing("version.py", {"--mode", "http-error"});
  answer = await([&](auto done) {
    HLCommonExecutor::getVersionDataWithEndpoint(
        failing.url() + "/api/admin/product/Product/get_product_update?fr_id=9", done);
  });
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(text(answer.result), "请求失败");
}

TEST(TranslationSignatureTest, SigningTextIsKeyContentSaltIdsAndSecret) {
  HLPLTranslationBodyParam::classObject();
  auto body = std::make_shared<HLPLTranslationBodyParam>();
  body->appKey = ns::str("key");
  body->content = ns::str("Xin chào");
  body->salt = ns::str("1765500000123");
  body->sourceTid = 3;
  body->targetTid = 1;
  // The signing text joins app key, content, salt, source id, target id and secret with no
  // separators: "key"+"Xin chào"+"1765500000123"+"3"+"1"+"secret". The signature is the hex of
  // that text's MD5.
  EXPECT_EQ(HLPLTranslationExecutor::signature(*body, "secret"),
            crypto::hex(crypto::md5(std::string("keyXin chào176550000012331secret"))));
  // The salt is 13 decimal digits, the same length as the one used above.
  const std::string salt = HLPLTranslationExecutor::getCurrentTimes();
  EXPECT_EQ(salt.size(), 13u);
  EXPECT_EQ(salt.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(ExecutorTest, TranslationRoundTripIsSignedAndParsed) {
  const auto phrases = home.path() / "phrases.json";
  std::ofstream(phrases) << R"({"Xin chào các bạn":"Hello everyone"})";
  const auto recordFile = home.path() / "translation.jsonl";
  StandIn standin("translation.py", {"--phrases", phrases.string(), "--record", recordFile.string()});
  ns::UserDefaults::standardUserDefaults().setString(standin.url(), speech::settings::kTranslationBaseURL);

  // What the user said and its translation reach no log without $NORVO_DEBUG.
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  // Collects every log entry made during the first request, then searches them for the phrase and
  // its translation. At least one line must appear, so the check cannot pass with logging switched
  // off.
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  auto answer = await([](auto done) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(
        HLPLTranslationParam::make("Xin chào các bạn", 64, 3, "iOS"), done);
  });
  catcher.reset();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Hello everyone"), std::string::npos) << line;
    EXPECT_EQ(line.find("Xin ch"), std::string::npos) << line;
  }
  ASSERT_EQ(answer.status, 0);
  auto result = ns::cast<HLPLTranslationResult>(answer.result);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 8000);
  EXPECT_EQ(result->body->translatedText->utf8(), "Hello everyone");
  auto records = voicetest::readJsonLines(recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(text(records[0]->objectForKey("verdict")), "ok") << records[0]->description();

  // A wrong secret: the service refuses the signature, and the caller sees its code.
  ns::UserDefaults::standardUserDefaults().setString(std::string(64, '0'), speech::settings::kServiceSigningSecret);
  // A refused signature still arrives as status 0; the refusal shows only in the code, 8001
  // against 8000.
  answer = await([](auto done) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(HLPLTranslationParam::make("hello", 3, 64, "osx"), done);
  });
  ASSERT_EQ(answer.status, 0);
  EXPECT_EQ(ns::cast<HLPLTranslationResult>(answer.result)->code, 8001);
  records = voicetest::readJsonLines(recordFile);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(text(records[1]->objectForKey("verdict")), "rejected");
}

TEST_F(ExecutorTest, TranslationFailuresReachTheCallerAsStatusOne) {
  struct Case {
    const char* mode;
    int status;
    long long code;
  };
  // A service error code such as 8005 is a normal reply with status 0. Only HTTP failures and
  // bodies that are not JSON become status 1 with an ns::Error.
  for (const Case& c : {Case{"error", 0, 8005}, Case{"http-error", 1, 0}, Case{"not-json", 1, 0}}) {
    SCOPED_TRACE(c.mode);
    StandIn standin("translation.py", {"--mode", c.mode});
    ns::UserDefaults::standardUserDefaults().setString(standin.url(), speech::settings::kTranslationBaseURL);
    auto answer = await([](auto done) {
      HLPLTranslationExecutor::getMachineTranslationWithParam(HLPLTranslationParam::make("hi", 3, 64, "iOS"), done);
    });
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(ns::cast<HLPLTranslationResult>(answer.result)->code, c.code);
    } else {
      EXPECT_TRUE(ns::cast<ns::Error>(answer.result));
    }
  }
}

TEST_F(ExecutorTest, ARequestWithoutItsRecordFailsAndSendsNothing) {
  const auto recordFile = home.path() / "translation.jsonl";
  StandIn standin("translation.py", {"--record", recordFile.string()});
  ns::UserDefaults::standardUserDefaults().setString(standin.url(), speech::settings::kTranslationBaseURL);
  int calls = 0;
  auto answer = await([&](auto done) {
    // A null request must answer once, with status 1 and an error, and send nothing.
    HLPLTranslationExecutor::getMachineTranslationWithParam(nullptr, [&calls, done](int status, ns::Id result) {
      ++calls;
      done(status, result);
    });
  });
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(ns::cast<ns::Error>(answer.result));
  // A request that follows goes through: the stand-in heard that one only.
  auto next = await([](auto done) {
    HLPLTranslationExecutor::getMachineTranslationWithParam(HLPLTranslationParam::make("hi", 3, 64, "iOS"), done);
  });
  EXPECT_EQ(next.status, 0);
  // calls counts only the first request's completions, so an extra callback would show here. The
  // record file holds just the second request.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(voicetest::readJsonLines(recordFile).size(), 1u);
}
