#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "HLHttpManager.h"
#include "dispatch/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "foundation/user_defaults.h"
#include "netclient/response_serializer.h"
#include "test_support.h"

namespace {

// User defaults of this test run live in a folder of their own.
class IsolatedDefaults : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempFolder>();
    setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
    ns::UserDefaults::resetStandardUserDefaults();
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testsupport::TempFolder> dir_;
};
const auto* env = ::testing::AddGlobalTestEnvironment(new IsolatedDefaults);

struct Result {
  bool done = false;
  bool succeeded = false;
  ns::Id value;
};

HLHttpManager::Success ok(Result& r) {
  return [&r](ns::Id v) {
    r.done = r.succeeded = true;
    r.value = v;
  };
}
HLHttpManager::Failure fail(Result& r) {
  return [&r](ns::Id v) {
    r.done = true;
    r.value = v;
  };
}

bool wait(Result& r) {
  return dispatch::runMainLoopUntil([&] { return r.done; }, std::chrono::seconds(30));
}

class HttpManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = nctest::startHttpPeer();
    base = "http://127.0.0.1:" + std::to_string(peer->port());
  }
  std::string status(int code, const std::string& body, const std::string& type = "application/json") {
    std::string escaped;
    for (char c : body) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      escaped += buf;
    }
    return base + "/status/" + std::to_string(code) + "?type=" + type + "&body=" + escaped;
  }
  std::unique_ptr<nctest::PeerProcess> peer;
  std::string base;
};

}  // namespace

TEST_F(HttpManagerTest, SerializerSwitchesDecideTheReplyKind) {
  HLHttpManager::setResponseSerializer(1);
  Result raw;
  HLHttpManager::GET(status(200, "10.0.0.1:80,10.0.0.2:80", "text/plain"), nullptr, ok(raw), fail(raw));
  ASSERT_TRUE(wait(raw));
  ASSERT_TRUE(raw.succeeded);
  ASSERT_TRUE(ns::cast<ns::Data>(raw.value));
  EXPECT_EQ(ns::cast<ns::Data>(raw.value)->view(), "10.0.0.1:80,10.0.0.2:80");

  HLHttpManager::setResponseSerializer(0);
  Result parsed;
  HLHttpManager::POST(base + "/echo", ns::Dictionary::create({{"fr_id", ns::num(9)}}), ok(parsed), fail(parsed));
  ASSERT_TRUE(wait(parsed));
  ASSERT_TRUE(parsed.succeeded);
  auto echo = ns::cast<ns::Dictionary>(parsed.value);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->objectForKey("body")->description(), "7b2266725f6964223a397d");  // {"fr_id":9}

  HLHttpManager::setResponseSerializer(2);
  EXPECT_TRUE(std::dynamic_pointer_cast<netclient::VTJSONResponseSerializer>(
      HLHttpManager::sharedManager()->responseSerializer()));
  EXPECT_TRUE(HLHttpManager::allSessionTask().empty());
}

TEST_F(HttpManagerTest, AnySerializerPropertyIsSetByName) {
  HLHttpManager::setRequestSerializer(0);
  HLHttpManager::setResponseSerializer(0);
  HLHttpManager::setRequestSerializerWithKey("HTTPMethodsEncodingParametersInURI",
                                             ns::Set::create({ns::str("GET"), ns::str("POST")}));
  HLHttpManager::setRequestSerializerWithKey("writingOptions", ns::num(ns::json::SortedKeys));
  HLHttpManager::setRequestSerializerWithKey("timeoutInterval", ns::num(45));
  auto s = ns::cast<netclient::VTJSONRequestSerializer>(HLHttpManager::sharedManager()->requestSerializer());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->writingOptions(), ns::json::SortedKeys);
  EXPECT_EQ(s->timeoutInterval(), 45);
  Result r;
  HLHttpManager::POST(base + "/echo", ns::Dictionary::create({{"fr_id", ns::num(9)}}), ok(r), fail(r));
  ASSERT_TRUE(wait(r));
  ASSERT_TRUE(r.succeeded);
  auto echo = ns::cast<ns::Dictionary>(r.value);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->objectForKey("query")->description(), "fr_id=9") << "POST parameters go into the query";
  HLHttpManager::setRequestSerializer(0);
}

TEST_F(HttpManagerTest, ATricklingReplyEndsAtTheTotalTimeOut) {
  dispatch::ScopedManualClock clock;
  Result r;
  auto task = HLHttpManager::GET(base + "/trickle?n=100000", nullptr, ok(r), fail(r));
  ASSERT_TRUE(task);
  // A byte comes every 200 ms: the idle time-out (30 s) never runs out, while the total one (60 s
  // unless the user default says otherwise) counts from the start.
  for (int step = 1; step <= 3; ++step) {
    const long long before = task->countOfBytesReceived();
    // The byte count moves on the network thread without waking the main loop: look every 20 ms.
    for (int i = 0; i < 500 && task->countOfBytesReceived() == before && !r.done; ++i)
      dispatch::runMainLoopUntil([&] { return r.done; }, std::chrono::milliseconds(20));
    ASSERT_GT(task->countOfBytesReceived(), before);
    ASSERT_FALSE(r.done) << "ended after " << (step - 1) * 20 << " seconds";
    clock.advance(std::chrono::seconds(20));
  }
  ASSERT_TRUE(wait(r));
  EXPECT_FALSE(r.succeeded);
  auto error = ns::cast<ns::Error>(r.value);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), net::kURLErrorTimedOut);
  EXPECT_GT(task->countOfBytesReceived(), 2);
}

TEST_F(HttpManagerTest, PostBodyOutcomeTable) {
  struct Case {
    const char* what;
    std::string url;
    bool success;
    bool replyGiven;  // the failure callback gets the reply rather than an error
  } cases[] = {
      {"code 0", status(200, R"({"code":0,"data":"x"})"), true, true},
      {"code 0 as text", status(200, R"({"code":"0"})"), true, true},
      {"code non-zero", status(200, R"({"code":10105,"message":"bad sign"})"), false, true},
      {"no code, 2xx", status(200, R"({"data":1})"), true, true},
      {"no code, error status", status(500, R"({"message":"boom"})"), false, false},
      {"non-numeric code", status(200, R"({"code":"oops"})"), false, true},
      {"fractional code", status(200, R"({"code":0.5})"), false, true},
      {"array reply", status(200, R"([1,2])"), false, false},
      {"unparseable reply", status(200, "{"), false, false},
      {"no server", "http://127.0.0.1:1/", false, false},
  };
  for (const auto& c : cases) {
    Result r;
    auto task = HLHttpManager::POSTBODY(c.url, ns::Data::fromString("{\"text\":\"xin chào\"}"),
                                        ns::Dictionary::create({{"X-Appid", ns::str("id")}}), ok(r), fail(r));
    ASSERT_TRUE(task) << c.what;
    ASSERT_TRUE(wait(r)) << c.what;
    EXPECT_EQ(r.succeeded, c.success) << c.what;
    if (!c.success) {
      EXPECT_EQ(static_cast<bool>(ns::cast<ns::Dictionary>(r.value)), c.replyGiven) << c.what;
      EXPECT_EQ(static_cast<bool>(ns::cast<ns::Error>(r.value)), !c.replyGiven) << c.what;
    }
  }
  // The body and headers go out as given, with the JSON serializer's defaults.
  Result echo;
  HLHttpManager::POSTBODY(base + "/echo", ns::Data::fromString("raw-bytes"),
                          ns::Dictionary::create({{"X-Empty", ns::str("")},
                                                  {"Content-Type", ns::str("application/json")}}),
                          ok(echo), fail(echo));
  ASSERT_TRUE(wait(echo));
  auto e = ns::cast<ns::Dictionary>(echo.value);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->objectForKey("body")->description(), "7261772d6279746573");
  // A header value that would inject a field is refused before anything is sent.
  Result refused;
  EXPECT_FALSE(HLHttpManager::POSTBODY(base + "/echo", ns::Data::fromString("x"),
                                       ns::Dictionary::create({{"X-A", ns::str("1\r\nX-Injected: 1")}}), ok(refused),
                                       fail(refused)));
  ASSERT_TRUE(wait(refused));
  EXPECT_FALSE(refused.succeeded);
  EXPECT_TRUE(HLHttpManager::allSessionTask().empty());
}

TEST_F(HttpManagerTest, EveryReplyReachesTheLogsOnlyAsItsLength) {
  // Without $NORVO_DEBUG (the tests run without it) neither log holds the reply's text, whatever
  // the operation and the outcome: not in a reply line, which says that a reply came and how long
  // it was, nor in an error line, which leaves out the failing reply's body.
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    lines.push_back((entry.channel == ns::log::Channel::File ? "file: " : "system: ") + entry.text);
  });
  const std::string said = "Ngày mai tôi về nhà";
  for (const int code : {200, 500}) {
    for (const std::string& reply :
         {R"({"code":0,"data":")" + said + R"("})", R"({"code":10105,"data":")" + said + R"("})"}) {
      Result body, get, post, json;
      HLHttpManager::POSTBODY(status(code, reply), ns::Data::fromString("{}"), nullptr, ok(body), fail(body));
      ASSERT_TRUE(wait(body));
      HLHttpManager::GET(status(code, reply), nullptr, ok(get), fail(get));
      HLHttpManager::POST(status(code, reply), nullptr, ok(post), fail(post));
      HLHttpManager::pl_POST(status(code, reply), nullptr, ok(json), fail(json));
      ASSERT_TRUE(wait(get) && wait(post) && wait(json));
      EXPECT_EQ(get.succeeded && post.succeeded && json.succeeded, code == 200);
    }
  }
  catcher.reset();
  std::size_t replies = 0, errors = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Ngày mai"), std::string::npos) << line;
    EXPECT_EQ(line.find(netclient::kVTNetworkingOperationFailingURLResponseDataErrorKey), std::string::npos) << line;
    if (line.find("responseObject") != std::string::npos) {
      EXPECT_NE(line.find("(a reply of "), std::string::npos) << line;
      ++replies;
    }
    errors += line.find("error = Error Domain") != std::string::npos;
  }
  EXPECT_GE(replies, 8u);
  EXPECT_GE(errors, 6u);
}

TEST_F(HttpManagerTest, AFailingAddressReachesTheLogsWithoutItsUserInfo) {
  // A password in an address (one a server handed out, say) is in no line that names the address:
  // an error status, a reply that is no JSON, no server at all.
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    lines.push_back((entry.channel == ns::log::Channel::File ? "file: " : "system: ") + entry.text);
  });
  const std::string withUser = "http://alice:S3cretPw@127.0.0.1:";
  const std::string port = std::to_string(peer->port());
  for (const std::string& url : {withUser + port + "/status/500?type=application/json&body=%7B%7D",
                                 withUser + port + "/status/200?type=application/json&body=%7B", withUser + "1/"}) {
    SCOPED_TRACE(url);
    Result get, post, body;
    HLHttpManager::GET(url, nullptr, ok(get), fail(get));
    HLHttpManager::POST(url, nullptr, ok(post), fail(post));
    HLHttpManager::POSTBODY(url, ns::Data::fromString("{}"), nullptr, ok(body), fail(body));
    ASSERT_TRUE(wait(get) && wait(post) && wait(body));
    EXPECT_FALSE(get.succeeded || post.succeeded || body.succeeded);
  }
  catcher.reset();
  std::size_t naming = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("S3cretPw"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    naming += line.find("127.0.0.1") != std::string::npos;
  }
  EXPECT_GE(naming, 3u) << "the lines name the failing address";
}

TEST_F(HttpManagerTest, JsonPostReusesOneManagerAndLeavesTheSharedOneAlone) {
  HLHttpManager::setRequestSerializer(1);
  auto sharedSerializer = HLHttpManager::sharedManager()->requestSerializer();
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    if (entry.channel == ns::log::Channel::File) lines.push_back(entry.text);
  });
  ns::Id firstTaskSession;
  for (int i = 0; i < 2; ++i) {
    Result r;
    auto task =
        HLHttpManager::pl_POST(base + "/echo", ns::Dictionary::create({{"content", ns::str("hello")}}), ok(r), fail(r));
    ASSERT_TRUE(wait(r));
    ASSERT_TRUE(r.succeeded);
    auto echo = ns::cast<ns::Dictionary>(r.value);
    std::string accept, type;
    for (const auto& pair : *ns::cast<ns::Array>(echo->objectForKey("headers"))) {
      auto a = ns::cast<ns::Array>(pair);
      if (a->objectAtIndex(0)->description() == "Accept") accept = a->objectAtIndex(1)->description();
      if (a->objectAtIndex(0)->description() == "Content-Type") type = a->objectAtIndex(1)->description();
    }
    EXPECT_EQ(accept, "application/json");
    EXPECT_EQ(type, "application/json;charset=utf-8");
    if (i == 0) firstTaskSession = task->taskDescription().empty() ? nullptr : ns::str(task->taskDescription());
    else EXPECT_EQ(task->taskDescription(), firstTaskSession->description()) << "the same manager serves every call";
  }
  EXPECT_EQ(HLHttpManager::sharedManager()->requestSerializer(), sharedSerializer);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("pl_POST---" + base + "/echo---responseObject-", 0), 0u);
  catcher.reset();
  HLHttpManager::setRequestSerializer(0);
}

TEST_F(HttpManagerTest, UploadSendsEveryFilePart) {
  auto file = std::make_shared<HLFileUploadParam>();
  file->fileData = ns::Data::fromString(std::string(5000, 'w'));
  file->name = "file";
  file->fileName = "a.wav";
  file->fileMime = HLFileUploadParam::loadMimeType(3);
  auto second = std::make_shared<HLFileUploadParam>();
  second->fileData = ns::Data::fromString("jpg");
  second->name = "image";
  second->fileName = "b.jpg";
  second->fileMime = HLFileUploadParam::loadMimeType(1);
  Result r;
  bool progressed = false;
  HLHttpManager::uploadFileWithURL(
      base + "/multipart", ns::Dictionary::create({{"fr_id", ns::num(9)}}), {file, second},
      [&](const ns::Ref<net::Progress>&) { progressed = true; }, ok(r), fail(r));
  ASSERT_TRUE(wait(r));
  ASSERT_TRUE(r.succeeded);
  auto parts = ns::cast<ns::Array>(ns::cast<ns::Dictionary>(r.value)->objectForKey("parts"));
  ASSERT_EQ(parts->count(), 3u);
  auto part = [&](std::size_t i, const char* k) {
    return ns::cast<ns::Dictionary>(parts->objectAtIndex(i))->objectForKey(k)->description();
  };
  EXPECT_EQ(part(1, "filename"), "a.wav");
  EXPECT_EQ(part(1, "content_type"), "audio/wav");
  EXPECT_EQ(part(1, "size"), "5000");
  EXPECT_EQ(part(2, "name"), "image");
  EXPECT_TRUE(progressed);
  EXPECT_EQ(HLFileUploadParam::loadMimeType(0), "application/octet-stream");
  EXPECT_EQ(HLFileUploadParam::loadMimeType(4), "application/octet-stream");
  EXPECT_EQ(HLFileUploadParam::loadMimeType(2), "video/mp4");
}

// The extra-authority setting is read for every request of every kind, so it applies from the
// first request after it is made, also when both managers were made (and used) before it.
TEST(HttpManagerTLS, CertificatesAreVerifiedWithTheConfiguredAuthority) {
  nctest::TestPKI pki;
  auto plain = nctest::startHttpPeer();
  auto good = nctest::startHttpPeer({"--tls", pki.path("good.pem"), pki.path("good.key")});
  auto self = nctest::startHttpPeer({"--tls", pki.path("self.pem"), pki.path("self.key")});
  auto https = [](const std::unique_ptr<nctest::PeerProcess>& p, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(p->port()) + path;
  };
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(HLHttpManager::kExtraCAFileDefaultsKey);
  HLHttpManager::setResponseSerializer(0);
  Result before;
  HLHttpManager::pl_POST("http://127.0.0.1:" + std::to_string(plain->port()) + "/echo", ns::Dictionary::create(),
                         ok(before), fail(before));
  ASSERT_TRUE(wait(before));
  ASSERT_TRUE(before.succeeded);

  using Start = std::function<void(const std::string& base, Result&)>;
  const std::pair<const char*, Start> kinds[] = {
      {"GET", [](const std::string& b, Result& r) { HLHttpManager::GET(b + "/echo", nullptr, ok(r), fail(r)); }},
      {"POST", [](const std::string& b,
                  Result& r) { HLHttpManager::POST(b + "/echo", ns::Dictionary::create(), ok(r), fail(r)); }},
      {"pl_POST", [](const std::string& b,
                     Result& r) { HLHttpManager::pl_POST(b + "/echo", ns::Dictionary::create(), ok(r), fail(r)); }},
      {"upload",
       [](const std::string& b, Result& r) {
         HLHttpManager::uploadFileWithURL(b + "/multipart", ns::Dictionary::create({{"a", ns::num(1)}}), {}, nullptr,
                                          ok(r), fail(r));
       }},
      {"POSTBODY",
       [](const std::string& b, Result& r) {
         HLHttpManager::POSTBODY(b + "/echo", ns::Data::fromString("{}"), nullptr, ok(r), fail(r));
       }},
  };
  auto runAll = [&](const std::string& base, bool expected, const char* what) {
    for (const auto& [kind, start] : kinds) {
      Result r;
      start(base, r);
      ASSERT_TRUE(wait(r)) << kind << ", " << what;
      EXPECT_EQ(r.succeeded, expected) << kind << ", " << what << ": " << (r.value ? r.value->description() : "");
    }
  };
  const std::string goodBase = https(good, ""), selfBase = https(self, "");
  runAll(goodBase, false, "no authority configured");
  defaults.setString(pki.path("ca.pem"), HLHttpManager::kExtraCAFileDefaultsKey);
  runAll(goodBase, true, "server signed by the configured authority");
  runAll(selfBase, false, "self-signed server");
  defaults.removeObjectForKey(HLHttpManager::kExtraCAFileDefaultsKey);
  EXPECT_TRUE(HLHttpManager::allSessionTask().empty());
}
