// The JSON HTTP client, the JSON-RPC client and the record networking operations against a
// Python HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "datarecord/DataRecordNetworking.h"
#include "datarecord/RecordAPI.h"
#include "datarecord/RecordHTTPClient.h"
#include "../src/record_http_internal.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"
#include "foundation/json.h"
#include "net/url_error.h"
#include "net/url_response.h"
#include "test_support.h"
#include "test_records.h"

using namespace datarecord;
using ns::Id;
using ns::Ref;

namespace {

// A record the networking operations fetch and post.
class Person : public DataRecord {
  NS_OBJECT_DECL(Person)
 public:
  // Required when a reply is mapped: the model operations below expect an object without "name" to
  // fail with the invalid-data code.
  Ref<ns::String> name;
  // Starts at zero and is written even when zero, as the loading-flag test expects "age":0 in
  // Person's JSON.
  long long age = 0;
};
// Built once in a function-local static, so the first call registers the class; the fixture calls
// it before any request so replies can be mapped into Person. The exported text keeps the order
// listed here, name then age.
const ns::Class& Person::classObject() {
  static const ns::Class& c = recordClass<Person>("Person")
                                  .property("name", &Person::name, {.copy = true})
                                  .property("age", &Person::age)
                                  .build();
  return c;
}

// What the echo endpoint answers, as a record.
class EchoReply : public DataRecord {
  NS_OBJECT_DECL(EchoReply)
 public:
  // Mirrors the echo endpoint's "method" member; with body, it lets postModel's reply be mapped
  // into a class other than the one sent.
  Ref<ns::String> method;
  // The request body as raw text; the postModel test parses it again as JSON to check what was
  // sent.
  Ref<ns::String> body;
};
const ns::Class& EchoReply::classObject() {
  static const ns::Class& c = recordClass<EchoReply>("EchoReply")
                                  .property("method", &EchoReply::method, {.copy = true})
                                  .property("body", &EchoReply::body, {.copy = true})
                                  .build();
  return c;
}

// What one completion received: json and error as passed, onMain whether it ran on the main
// thread, and done, which ends the main-loop wait in await.
struct Reply {
  Id json;
  Ref<ns::Error> error;
  bool done = false;
  bool onMain = false;
};

// Starts an operation with a completion and runs the main loop until the completion has run.
template <class Start>
Reply await(Start start) {
  // The completion holds its own copy of this pointer, so a completion that arrives after a
  // timed-out wait still writes into live memory rather than a dead stack frame.
  auto r = std::make_shared<Reply>();
  start([r](Id json, Ref<ns::Error> error) {
    r->json = std::move(json);
    r->error = std::move(error);
    r->onMain = dispatch::isMainThread();
    r->done = true;
  });
  // This thread must pump the main loop for any completion to run; the 30-second bound turns a
  // hung request into a failure instead of a stuck test.
  EXPECT_TRUE(dispatch::runMainLoopUntil([r] { return r->done; }, std::chrono::seconds(30))) << "no completion";
  EXPECT_TRUE(r->onMain) << "completions run on the main queue";
  return *r;
}

std::string text(const Id& dict, std::string_view key) {
  auto d = ns::cast<ns::Dictionary>(dict);
  auto v = d ? d->objectForKey(key) : nullptr;
  if (auto s = ns::cast<ns::String>(v)) return s->utf8();
  return v && !ns::isNull(v) ? "<" + v->objectClass().name() + ">" : "<none>";
}

// Looks the name up inside the echo's "headers" member exactly as given; the tests pass lower-case
// names such as "content-type" even for headers set as "X-Shared".
std::string header(const Reply& r, std::string_view name) {
  auto d = ns::cast<ns::Dictionary>(r.json);
  return text(d ? d->objectForKey("headers") : nullptr, name);
}

Ref<ns::Dictionary> dict(std::initializer_list<std::pair<std::string, Id>> entries) {
  return ns::Dictionary::create(entries);
}

// One peer server serves the whole suite, while the client's settings are global and outlive a
// test, so SetUp restores the same starting settings before each test.
class JSONOverHTTP : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerDataRecordClasses();
    Person::classObject();
    EchoReply::classObject();
    RecordAPIRPCErrorModel::classObject();
    // The peer script is started once with python3 from the peers directory fixed at build time;
    // url() reads its port for every request.
    peer_ = new nctest::PeerProcess({"/usr/bin/python3", std::string(NORVO_JSON_MODEL_PEERS_DIR) + "/json_peer.py"});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    RecordHTTPClient::setRequestContentType(kRecordHTTPClientContentTypeAutomatic);
    RecordHTTPClient::setDefaultTextEncoding(kRecordUTF8StringEncoding);
    // The shared headers are read as a snapshot first, then each is removed by passing nullopt, so
    // headers such as X-Shared set by an earlier test do not reach the next request.
    auto headers = RecordHTTPClient::requestHeaders();
    for (const auto& [k, v] : headers->entries())
      RecordHTTPClient::setRequestHeader(ns::cast<ns::String>(k)->utf8(), std::nullopt);
    // RPC calls go to /rpc on the peer; tests that use getWithPath or postWithPath point the base
    // at the server root themselves.
    RecordAPI::setAPIBaseURLWithString(url("/rpc"));
  }
  // The path may carry its own query and fragment, as in "/echo?z=0#top", which the parameter
  // cases rely on.
  static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(peer_->port()) + path; }

  static nctest::PeerProcess* peer_;
};
nctest::PeerProcess* JSONOverHTTP::peer_ = nullptr;

}  // namespace

// ---- Helpers without the network ---------------------------------------------------------------

TEST(RecordHTTPClientText, PercentEncodingAndContentTypes) {
  // Unreserved characters pass unchanged; every other character is percent-encoded by its UTF-8
  // bytes, so é becomes the two escapes %C3%A9. Numbers are written as decimal text and a true
  // boolean as "1".
  struct {
    Id value;
    std::string encoded;
  } encodings[] = {
      {ns::str("aZ09-._~"), "aZ09-._~"},
      {ns::str("!*'();:@&=+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {ns::str("x y\u00e9"), "x%20y%C3%A9"},
      {ns::num(-12), "-12"},
      {ns::numd(1.5), "1.5"},
      {ns::boolean(true), "1"},
  };
  for (const auto& e : encodings) EXPECT_EQ(RecordHTTPClient::urlEncode(e.value), e.encoded) << e.encoded;

  // In automatic mode the body decides: text that parses as JSON, object or array, is labelled
  // JSON; other text, malformed JSON such as "{]" included, is labelled form data; and an empty
  // body keeps the automatic marker itself.
  RecordHTTPClient::setRequestContentType(kRecordHTTPClientContentTypeAutomatic);
  struct {
    std::string body, type;
  } types[] = {
      {"", "datarecord/automatic; charset=utf-8"},
      {"{\"a\":1}", "application/json; charset=utf-8"},
      {"[1]", "application/json; charset=utf-8"},
      {"{]", "application/x-www-form-urlencoded; charset=utf-8"},
      {"a=1", "application/x-www-form-urlencoded; charset=utf-8"},
  };
  for (const auto& t : types) EXPECT_EQ(RecordHTTPClient::contentTypeForRequestString(t.body), t.type) << t.body;
  // A configured type replaces the detection; this helper still adds the charset, while the
  // request header carries the type exactly as set, as BodiesContentTypesAndHeaders shows.
  RecordHTTPClient::setRequestContentType("text/x-record");
  EXPECT_EQ(RecordHTTPClient::contentTypeForRequestString("{}"), "text/x-record; charset=utf-8");
  // Restored because this test has no fixture SetUp to reset the global type for later tests.
  RecordHTTPClient::setRequestContentType(kRecordHTTPClientContentTypeAutomatic);
}

TEST(RecordHTTPClientText, KeysAreEncodedSoTheyCannotAddParameters) {
  // Keys are encoded as strictly as values, and pairs come out ordered by key: "k&admin=1" becomes
  // "k%26admin%3D1", so its & and = cannot start a second parameter.
  auto params = dict({{"b", ns::num(1)}, {"k&admin=1", ns::str("v=w")}, {"a", ns::str("x y")}});
  EXPECT_EQ(RecordHTTPClient::parameterString(params), "a=x%20y&b=1&k%26admin%3D1=v%3Dw");
}

// The shared settings are changed from several threads while others read them (a race here is a
// defect that the thread sanitizer reports).
TEST(RecordHTTPClientText, SharedSettingsMayChangeFromAnyThread) {
  std::vector<std::thread> threads;
  // Each of the four threads owns one header name, so its own header is always set when it reads
  // the count, hence at least one.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        RecordHTTPClient::setRequestHeader("X-Thread-" + std::to_string(t), std::to_string(i));
        // i % 7 cycles the timeout through 30 to 36 seconds.
        RecordHTTPClient::setTimeoutInSeconds(30 + i % 7);
        EXPECT_GE(RecordHTTPClient::requestHeaders()->count(), 1u);
        EXPECT_FALSE(RecordHTTPClient::contentTypeForRequestString("{}").empty());
      }
      // Each thread removes only its own header; once all are joined, the shared set is expected
      // to be empty.
      RecordHTTPClient::setRequestHeader("X-Thread-" + std::to_string(t), std::nullopt);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(RecordHTTPClient::requestHeaders()->count(), 0u);
  RecordHTTPClient::setTimeoutInSeconds(60);
}

// ---- Requests as the server sees them ----------------------------------------------------------

TEST_F(JSONOverHTTP, ParametersGoIntoTheQueryOrTheBodyByMethod) {
  // The key "k&admin" shows in the query as "k%26admin", one parameter, not two.
  auto params = dict({{"b", ns::num(1)}, {"a", ns::str("x y")}, {"k&admin", ns::str("1")}});
  // GET appends the encoded parameters after any query already in the path and drops the fragment;
  // POST sends them as a form body; PUT sends them nowhere. An empty contentType skips the header
  // check.
  struct Case {
    const char* method;
    std::string path;
    std::string query, body, contentType;
  } cases[] = {
      {"GET", "/echo", "a=x%20y&b=1&k%26admin=1", "<none>", "<none>"},
      {"GET", "/echo?z=0", "z=0&a=x%20y&b=1&k%26admin=1", "<none>", "<none>"},
      {"GET", "/echo#top", "a=x%20y&b=1&k%26admin=1", "<none>", "<none>"},
      {"GET", "/echo?z=0#top", "z=0&a=x%20y&b=1&k%26admin=1", "<none>", "<none>"},
      {"POST", "/echo", "<none>", "a=x%20y&b=1&k%26admin=1", "application/x-www-form-urlencoded; charset=utf-8"},
      {"PUT", "/echo", "<none>", "<none>", ""},
  };
  for (const auto& c : cases) {
    auto r = await([&](auto done) {
      RecordHTTPClient::JSONFromURLWithString(url(c.path), c.method, params, std::nullopt, done);
    });
    // The error's description is only streamed when the assertion fails, that is when an error
    // exists.
    ASSERT_FALSE(r.error) << c.method << " " << r.error->description();
    EXPECT_EQ(text(r.json, "method"), c.method);
    EXPECT_EQ(text(r.json, "query"), c.query) << c.method << " " << c.path;
    EXPECT_EQ(text(r.json, "body"), c.body) << c.method;
    if (!c.contentType.empty()) EXPECT_EQ(header(r, "content-type"), c.contentType) << c.method;
    // content-length counts the body's bytes, e.g. 23 for "a=x%20y&b=1&k%26admin=1".
    if (c.body != "<none>") EXPECT_EQ(header(r, "content-length"), std::to_string(c.body.size()));
  }
}

TEST_F(JSONOverHTTP, BodiesContentTypesAndHeaders) {
  // Shared headers are global settings; SetUp removes them again before the next test.
  RecordHTTPClient::setRequestHeader("X-Shared", "shared");
  RecordHTTPClient::setRequestHeader("X-Both", "shared");
  auto r = await([&](auto done) {
    // No parameters and an explicit body; "[1,2]" parses as JSON, so automatic mode labels it JSON
    // with the charset.
    RecordHTTPClient::JSONFromURLWithString(url("/echo"), "POST", nullptr, std::string("[1,2]"),
                                            dict({{"X-Both", ns::str("own")}}), done);
  });
  ASSERT_FALSE(r.error);
  EXPECT_EQ(text(r.json, "body"), "[1,2]");
  EXPECT_EQ(header(r, "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(header(r, "x-shared"), "shared");
  EXPECT_EQ(header(r, "x-both"), "own") << "a request's own header wins over the shared one";

  // A configured type is sent as it is, with or without a body.
  RecordHTTPClient::setRequestContentType("application/vnd.norvo");
  // Unlike contentTypeForRequestString, which appends "; charset=utf-8", the header arrives
  // exactly as set; the GET below has no body at all.
  r = await([&](auto done) { RecordHTTPClient::postJSONFromURLWithString(url("/echo"), std::string("{}"), done); });
  EXPECT_EQ(header(r, "content-type"), "application/vnd.norvo");
  r = await([&](auto done) { RecordHTTPClient::getJSONFromURLWithString(url("/echo"), done); });
  EXPECT_EQ(header(r, "content-type"), "application/vnd.norvo");
}

TEST_F(JSONOverHTTP, BodyBytesAreReadInTheDefaultEncodingAndSentAsUTF8) {
  // Three ASCII letters, then 0xE9, which is not valid UTF-8 on its own but is é in ISO Latin-1.
  auto latin1 = ns::Data::create({'c', 'a', 'f', 0xE9});
  auto r = await([&](auto done) { RecordHTTPClient::postJSONFromURLWithString(url("/echo"), latin1, done); });
  EXPECT_EQ(text(r.json, "body"), "<none>") << "not UTF-8, so no body";

  RecordHTTPClient::setDefaultTextEncoding(kRecordISOLatin1StringEncoding);
  r = await([&](auto done) { RecordHTTPClient::postJSONFromURLWithString(url("/echo"), latin1, done); });
  // Read as Latin-1, 0xE9 becomes é and is sent as the UTF-8 bytes C3 A9.
  EXPECT_EQ(text(r.json, "body"), "caf\xC3\xA9");
}

// ---- Status mapping ----------------------------------------------------------------------------

TEST_F(JSONOverHTTP, StatusAndFailureMapping) {
  // One case per server reply: statuses 200 to 299 with a JSON body succeed; a 204 with no body,
  // or status 300, 404 or 500, gives the bad-response error; a 200 with malformed JSON gives the
  // JSON reader's error. A 404 with a JSON body still hands over the parsed object alongside the
  // error, and the raw body goes into responseData.
  struct Case {
    std::string path;
    std::string objectText;  // sorted JSON of the object, or "" for none
    std::string domain;      // "" for no error
    long long code;
    long status;  // of the error's response; 0 for none
    std::string responseData;
  } cases[] = {
      {"/status/200?body=%7B%22a%22%3A1%7D", R"({"a":1})", "", 0, 0, ""},
      // Success without a body: the client's own bad-response error, with no response.
      {"/status/204", "", kDataRecordErrorDomain, kDataRecordErrorBadResponse, 0, ""},
      {"/status/404?body=%7B%22e%22%3A2%7D", R"({"e":2})", kDataRecordErrorDomain, kDataRecordErrorBadResponse, 404,
       R"({"e":2})"},
      {"/status/500?type=text/plain&body=oops", "", kDataRecordErrorDomain, kDataRecordErrorBadResponse, 500, "oops"},
      {"/status/200?body=%7B", "", ns::kCocoaErrorDomain, ns::json::kReadErrorCode, 0, ""},
      {"/status/299?body=%5B%5D", "[]", "", 0, 0, ""},
      {"/status/300?body=%5B%5D", "[]", kDataRecordErrorDomain, kDataRecordErrorBadResponse, 300, "[]"},
  };
  for (const auto& c : cases) {
    auto r = await([&](auto done) { RecordHTTPClient::getJSONFromURLWithString(url(c.path), done); });
    EXPECT_EQ(r.json ? jmtest::sortedJSON(r.json) : "", c.objectText) << c.path;
    EXPECT_EQ(r.error ? r.error->domain() : "", c.domain) << c.path;
    EXPECT_EQ(r.error ? r.error->code() : 0, c.code) << c.path;
    // The response and raw data are checked only where the error has the client's own type; a
    // status of 0 and empty data stand for none.
    if (auto e = ns::cast<DataRecordError>(r.error)) {
      auto http = ns::cast<net::HTTPURLResponse>(e->httpResponse());
      EXPECT_EQ(http ? http->statusCode() : 0, c.status) << c.path;
      EXPECT_EQ(e->responseData() ? std::string(e->responseData()->view()) : "", c.responseData) << c.path;
    }
  }
}

TEST_F(JSONOverHTTP, ConnectionErrorsKeepTheirDomainAndCode) {
  // The port comes from freePort, where no server is expected to listen, so the connection fails.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(nctest::freePort()) + "/x";
  auto r = await([&](auto done) { RecordHTTPClient::getJSONFromURLWithString(nowhere, done); });
  EXPECT_FALSE(r.json);
  // The error takes the client's own type but keeps the transport's URL domain and its
  // cannot-connect code, unlike the RPC path, which replaces it.
  ASSERT_TRUE(ns::cast<DataRecordError>(r.error)) << "re-made as the mapping's error type";
  EXPECT_EQ(r.error->domain(), net::kURLErrorDomain);
  EXPECT_EQ(r.error->code(), net::kURLErrorCannotConnectToHost);
}

TEST_F(JSONOverHTTP, AMethodThatIsNoTokenFailsWithoutSending) {
  // None of these is a valid HTTP method token: one has a space, one a CR LF that would add a
  // header line, and one is empty.
  for (const char* method : {"BAD METHOD", "POST\r\nX: 1", ""}) {
    auto r = await([&](auto done) {
      RecordHTTPClient::JSONFromURLWithString(url("/echo"), method, nullptr, std::optional<std::string>("{}"), done);
    });
    EXPECT_FALSE(r.json) << method;
    ASSERT_TRUE(ns::cast<DataRecordError>(r.error)) << method;
    EXPECT_EQ(r.error->domain(), net::kURLErrorDomain) << method;
    EXPECT_EQ(r.error->code(), net::kURLErrorBadURL) << method;
    EXPECT_EQ(r.error->userInfo()->objectForKey(ns::kLocalizedFailureReasonErrorKey)->description(),
              "Invalid HTTP method")
        << method;
  }
}

TEST_F(JSONOverHTTP, EmptyCompletionsAreSkipped) {
  // Four operations are started with no completion; the base URL change in between makes the path
  // calls reach the echo endpoint.
  RecordHTTPClient::getJSONFromURLWithString(url("/echo"), nullptr);
  RecordAPI::rpcWithMethodName("five", nullptr, nullptr);
  RecordAPI::setAPIBaseURLWithString(url(""));
  RecordAPI::getWithPath("/echo", nullptr, nullptr);
  RecordAPI::postWithPath("/echo", nullptr, nullptr);
  // Requests made after them complete; had an empty one been called, the process would be gone.
  for (int i = 0; i < 3; ++i) {
    // Pumping the main loop here also lets the four earlier replies arrive while their completions
    // are absent.
    auto r = await([&](auto done) { RecordAPI::getWithPath("/echo", nullptr, done); });
    EXPECT_FALSE(r.error);
  }
}

// ---- JSON-RPC ----------------------------------------------------------------------------------

TEST_F(JSONOverHTTP, RemoteCallsSendBothShapesWithIncreasingIds) {
  auto first = await([&](auto done) {
    // The 1.0 shape with array parameters; its echo carries no "jsonrpc" member.
    RecordAPI::rpcWithMethodName("echo", ns::Array::create({ns::num(1), ns::str("a")}), done);
  });
  ASSERT_FALSE(first.error);
  // The 2.0 shape with no parameters; they are sent as an empty array.
  auto second = await([&](auto done) { RecordAPI::rpc2WithMethodName("echo", nullptr, done); });
  // Parameters the JSON writer cannot write complete with its error, take no id and send nothing.
  struct Unwritable {
    const char* what;
    std::function<void(RecordJSONCompletion)> call;
  } unwritable[] = {
      {"1.0, a date",
       [](auto done) {
         RecordAPI::rpcWithMethodName("echo", ns::Array::create({ns::Date::withTimeIntervalSince1970(0)}), done);
       }},
      {"2.0, not a number",
       [](auto done) {
         RecordAPI::rpc2WithMethodName("echo", dict({{"x", ns::Number::withDouble(std::nan(""))}}), done);
       }},
  };
  for (const auto& u : unwritable) {
    // await takes the stored std::function as its start call, just as it takes the lambdas above.
    auto r = await(u.call);
    EXPECT_FALSE(r.json) << u.what;
    ASSERT_TRUE(r.error) << u.what;
    EXPECT_EQ(r.error->domain(), "NSCocoaErrorDomain") << u.what;
  }
  // Started after the two failed calls, yet expected to take the id right after second's.
  auto third = await([&](auto done) { RecordAPI::rpc2WithMethodName("echo", dict({{"x", ns::num(2)}}), done); });

  auto id = [](const Reply& r) {
    // The echo method's result holds the request as received, id included; a missing id reads as
    // -1.
    auto n = ns::cast<ns::Number>(ns::cast<ns::Dictionary>(r.json)->objectForKey("id"));
    return n ? n->longLongValue() : -1;
  };
  // At least 1 rather than exactly 1: one counter serves both shapes, and earlier tests in the
  // process may have used ids.
  EXPECT_GE(id(first), 1);
  EXPECT_EQ(id(second), id(first) + 1);
  EXPECT_EQ(id(third), id(first) + 2);

  auto withoutId = [&](const Reply& r) {
    // The id varies between runs, so it is removed from a mutable copy before comparing.
    auto d = ns::cast<ns::Dictionary>(r.json)->mutableCopy();
    ns::cast<ns::MutableDictionary>(d)->removeObjectForKey("id");
    return jmtest::sortedJSON(d);
  };
  EXPECT_EQ(withoutId(first), R"({"method":"echo","params":[1,"a"]})");
  // Nil parameters go out as [] in the 2.0 shape, and only the 2.0 shape adds "jsonrpc".
  EXPECT_EQ(withoutId(second), R"({"jsonrpc":"2.0","method":"echo","params":[]})");
  EXPECT_EQ(withoutId(third), R"({"jsonrpc":"2.0","method":"echo","params":{"x":2}})");
}

TEST_F(JSONOverHTTP, RemoteCallResultsAndErrors) {
  // Every case runs in both shapes with the same expectation. A null result arrives as a JSON null
  // object, so "nothing" compares as "null", not as no result. A server error gives its own code
  // and message in the client's domain; an error member without its code or message, or an empty
  // one, gives the fixed bad-response error.
  struct Case {
    const char* method;
    std::string result;  // sorted JSON, "" for none
    long long code;      // 0: no error
    std::string description;
  } cases[] = {
      {"five", "5", 0, ""},
      {"nothing", "null", 0, ""},
      {"fail", "", -32601, "no such method"},
      {"fail10", "", 3, "old style"},
      // A member that does not map (the message is required) is a bad response.
      {"nullmessage", "", kDataRecordErrorBadResponse, "Bad network response. Probably the JSON URL is unreachable."},
      {"nocode", "", kDataRecordErrorBadResponse, "Bad network response. Probably the JSON URL is unreachable."},
      {"empty", "", kDataRecordErrorBadResponse, "Bad network response. Probably the JSON URL is unreachable."},
  };
  for (const auto& c : cases) {
    for (bool two : {false, true}) {
      auto r = await([&](auto done) {
        if (two) RecordAPI::rpc2WithMethodName(c.method, nullptr, done);
        else RecordAPI::rpcWithMethodName(c.method, nullptr, done);
      });
      EXPECT_EQ(r.json ? jmtest::sortedJSON(r.json) : "", c.result) << c.method;
      EXPECT_EQ(r.error ? r.error->code() : 0, c.code) << c.method;
      if (c.code) {
        EXPECT_EQ(r.error->domain(), kDataRecordErrorDomain) << c.method;
        EXPECT_EQ(r.error->localizedDescription(), c.description) << c.method;
      }
    }
  }
}

TEST_F(JSONOverHTTP, AnUnreachableServerGivesTheBadResponseError) {
  RecordAPI::setAPIBaseURLWithString("http://127.0.0.1:" + std::to_string(nctest::freePort()) + "/rpc");
  auto r = await([&](auto done) { RecordAPI::rpcWithMethodName("five", nullptr, done); });
  EXPECT_FALSE(r.json);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->domain(), kDataRecordErrorDomain);
  EXPECT_EQ(r.error->code(), kDataRecordErrorBadResponse) << "the connection error is replaced";
}

TEST_F(JSONOverHTTP, CallsFromSeveralThreadsTakeDistinctIds) {
  // The set and counter are written only by completions, which run on the main queue that this
  // thread pumps, so they need no lock.
  auto ids = std::make_shared<std::set<long long>>();
  auto count = std::make_shared<int>(0);
  std::vector<std::thread> threads;
  // Four threads start five calls each, 20 in all, without waiting for any.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([ids, count] {
      for (int i = 0; i < 5; ++i)
        RecordAPI::rpc2WithMethodName("echo", nullptr, [ids, count](Id json, Ref<ns::Error> error) {
          EXPECT_FALSE(error);
          auto n = ns::cast<ns::Number>(ns::cast<ns::Dictionary>(json)->objectForKey("id"));
          ids->insert(n->longLongValue());
          ++*count;
        });
    });
  for (auto& th : threads) th.join();
  // The threads only start requests; the replies are handled once the main loop runs here.
  ASSERT_TRUE(dispatch::runMainLoopUntil([count] { return *count == 20; }, std::chrono::seconds(30)));
  EXPECT_EQ(ids->size(), 20u);
  // Twenty distinct ids spanning exactly 19, e.g. 41 to 60, means they were consecutive, with no
  // id skipped or reused.
  EXPECT_EQ(*ids->rbegin() - *ids->begin(), 19);
}

TEST_F(JSONOverHTTP, PlainCallsBelowTheBaseURL) {
  RecordAPI::setAPIBaseURLWithString(url(""));
  auto r = await([&](auto done) { RecordAPI::getWithPath("/echo", dict({{"q", ns::str("a&b")}}), done); });
  EXPECT_EQ(text(r.json, "method"), "GET");
  // The & inside the value is escaped, so q stays one parameter.
  EXPECT_EQ(text(r.json, "query"), "q=a%26b");
  r = await([&](auto done) { RecordAPI::postWithPath("/echo", dict({{"q", ns::num(3)}}), done); });
  EXPECT_EQ(text(r.json, "method"), "POST");
  EXPECT_EQ(text(r.json, "body"), "q=3");
}

// ---- Records over the network ------------------------------------------------------------------

TEST_F(JSONOverHTTP, InitFromURLFillsTheReturnedRecordAndReportsAMillisecondLater) {
  // The completion of initFromURLWithString waits one millisecond on the dispatch clock; a manual
  // clock lets the test release it at a chosen moment.
  dispatch::ScopedManualClock clock;
  struct Seen {
    Ref<DataRecord> model;
    Ref<ns::Error> error;
    bool done = false;
    bool loading = true;
  };
  auto seen = std::make_shared<Seen>();
  // The body parameter is the percent-encoded {"name":"Ann","age":3}; the call returns before the
  // reply, with the loading flag set.
  auto record =
      initFromURLWithString(Person::classObject(), url("/status/200?body=%7B%22name%22%3A%22Ann%22%2C%22age%22%3A3%7D"),
                            [seen](Ref<DataRecord> model, Ref<ns::Error> error) {
                              seen->model = model;
                              seen->error = error;
                              // Read while the completion runs, to show that the flag is already
                              // clear by then.
                              seen->loading = DataRecord::isLoading();
                              seen->done = true;
                            });
  ASSERT_TRUE(record);
  EXPECT_FALSE(std::static_pointer_cast<Person>(record)->name) << "returned before any reply";
  EXPECT_TRUE(record->isLoading());

  // The reply clears the flag at once; the completion waits for the clock.
  ASSERT_TRUE(dispatch::runMainLoopUntil([] { return !DataRecord::isLoading(); }, std::chrono::seconds(30)));
  // Runs whatever is already queued, to show that the completion is not merely waiting in the
  // queue but held back by the clock.
  dispatch::drainMainQueue();
  EXPECT_FALSE(seen->done);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(dispatch::runMainLoopUntil([seen] { return seen->done; }, std::chrono::seconds(5)));
  EXPECT_EQ(seen->model, record) << "the same record, now filled";
  EXPECT_FALSE(seen->error);
  EXPECT_FALSE(seen->loading);
  auto person = std::static_pointer_cast<Person>(record);
  ASSERT_TRUE(person->name);
  EXPECT_EQ(person->name->utf8(), "Ann");
  EXPECT_EQ(person->age, 3);
}

// The loading flag belongs to no record: written through one record, every record of every
// class (and the class) reads it, and no record's JSON carries it.
TEST(DataRecordLoadingTest, OneFlagForEveryRecordOfEveryClass) {
  auto person = DataRecord::init<Person>();
  person->name = ns::str("Ed");
  auto item = DataRecord::init<jmtest::Item>();
  struct Row {
    const char* writer;
    std::function<void(bool)> write;
    bool value;
  };
  // The values alternate, so each write shows as a change: true, false, true, false.
  const Row rows[] = {
      {"a person", [&](bool on) { person->setIsLoading(on); }, true},
      {"an item", [&](bool on) { item->setIsLoading(on); }, false},
      {"the class", [](bool on) { DataRecord::setIsLoading(on); }, true},
      {"a new record", [](bool on) { DataRecord::init<EchoReply>()->setIsLoading(on); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.writer);
    row.write(row.value);
    EXPECT_EQ(person->isLoading(), row.value);
    EXPECT_EQ(item->isLoading(), row.value);
    // A record made after the write reads the same value, so the flag is not fixed into a record
    // when it is created.
    EXPECT_EQ(DataRecord::init<EchoReply>()->isLoading(), row.value);
    // Compared unsorted: the text lists name then age, and no loading member appears whichever
    // value the flag has.
    EXPECT_EQ(person->toJSONString()->utf8(), R"({"name":"Ed","age":0})");
  }
}

TEST_F(JSONOverHTTP, ModelOperationsMapRepliesOrReportTheirErrors) {
  // Each reply goes through both getModelFromURLWithString and initFromURLWithString: an object
  // with name and age maps to a Person; an array, or an object without "name", gives invalid data;
  // a 503 gives bad response.
  struct Case {
    std::string path;
    long long code;  // 0: a model
    std::string domain;
  } cases[] = {
      {"/status/200?body=%7B%22name%22%3A%22Bo%22%2C%22age%22%3A7%7D", 0, ""},
      {"/status/200?body=%5B%5D", kDataRecordErrorInvalidData, kDataRecordErrorDomain},  // a list, not an object
      {"/status/200?body=%7B%22age%22%3A7%7D", kDataRecordErrorInvalidData, kDataRecordErrorDomain},  // name missing
      {"/status/503?body=%7B%7D", kDataRecordErrorBadResponse, kDataRecordErrorDomain},
  };
  for (const auto& c : cases) {
    for (bool viaInit : {false, true}) {
      // A manual clock for each run holds the init path's delayed completion until the loop below
      // advances it.
      dispatch::ScopedManualClock clock;
      auto seen = std::make_shared<std::pair<Ref<DataRecord>, Ref<ns::Error>>>();
      auto done = std::make_shared<bool>(false);
      auto completion = [seen, done](Ref<DataRecord> model, Ref<ns::Error> error) {
        *seen = {model, error};
        *done = true;
        // By the time either operation completes, the loading flag is already clear.
        EXPECT_FALSE(DataRecord::isLoading());
      };
      if (viaInit) initFromURLWithString(Person::classObject(), url(c.path), completion);
      else getModelFromURLWithString(Person::classObject(), url(c.path), completion);
      ASSERT_TRUE(dispatch::runMainLoopUntil(
          [&] {
            // Only the init path waits on the clock, so the millisecond is advanced once its reply
            // has cleared the flag; the get path completes without it.
            if (viaInit && !DataRecord::isLoading()) clock.advance(std::chrono::milliseconds(1));
            return *done;
          },
          std::chrono::seconds(30)));
      EXPECT_EQ(seen->second ? seen->second->code() : 0, c.code) << c.path << (viaInit ? " init" : " get");
      // A model only on success; on failure the init path's completion also gets no record, though
      // initFromURLWithString returned one when the load began.
      EXPECT_EQ(static_cast<bool>(seen->first), c.code == 0) << c.path;
      if (c.code) EXPECT_EQ(seen->second->domain(), c.domain);
      if (c.code == 0) EXPECT_EQ(std::static_pointer_cast<Person>(seen->first)->age, 7);
    }
  }
}

// Loads started on several threads while replies clear the flag on the main thread (a race on
// the flag is a defect that the thread sanitizer reports).
TEST_F(JSONOverHTTP, LoadsFromSeveralThreadsShareOneFlag) {
  dispatch::ScopedManualClock clock;
  auto finished = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> threads;
  // Four threads start three loads each, twelve in all, and every one of them writes the one
  // shared loading flag.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, finished] {
      for (int i = 0; i < 3; ++i)
        initFromURLWithString(Person::classObject(),
                              url("/status/200?body=%7B%22name%22%3A%22Di%22%2C%22age%22%3A1%7D"),
                              [finished](Ref<DataRecord> model, Ref<ns::Error> error) {
                                EXPECT_TRUE(model);
                                EXPECT_FALSE(error);
                                ++*finished;
                              });
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(dispatch::runMainLoopUntil(
      [&] {
        // Advancing on every loop check releases the delayed completions as their replies arrive.
        clock.advance(std::chrono::milliseconds(1));
        return *finished == 12;
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(DataRecord::isLoading());
}

TEST_F(JSONOverHTTP, PostModelSendsItsJSONAndMapsTheReplyIntoTheReceivingClass) {
  auto person = DataRecord::init<Person>();
  person->name = ns::str("Cy");
  person->age = 40;
  auto seen = std::make_shared<std::pair<Ref<DataRecord>, Ref<ns::Error>>>();
  auto done = std::make_shared<bool>(false);
  // The first argument is the class the reply is mapped into, here EchoReply, not Person, the
  // class of the record that is sent.
  postModel(EchoReply::classObject(), person, url("/echo"), [seen, done](Ref<DataRecord> model, Ref<ns::Error> error) {
    *seen = {model, error};
    *done = true;
  });
  ASSERT_TRUE(dispatch::runMainLoopUntil([done] { return *done; }, std::chrono::seconds(30)));
  ASSERT_FALSE(seen->second);
  auto echo = ns::cast<EchoReply>(seen->first);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->method->utf8(), "POST");
  // The echo returns the body as text, so it is parsed and sorted before being compared with
  // Person's JSON.
  EXPECT_EQ(jmtest::sortedJSON(ns::json::parse(echo->body->utf8())), R"({"age":40,"name":"Cy"})");
}

// The step that hands a finished request on: a transport failure keeps its own code; a cancelled
// authentication also carries a 401 response, as the server's refusal; other failures carry none.
TEST(RecordRequestFinish, ACancelledAuthenticationCarriesA401Response) {
  const auto url = ns::URL::withString("http://127.0.0.1/x");
  struct Case {
    long long code;
    long status;  // of the error's response; 0 for none
  } cases[] = {{net::kURLErrorUserCancelledAuthentication, 401}, {net::kURLErrorTimedOut, 0}};
  for (const auto& c : cases) {
    ns::Ref<ns::Error> seen;
    // Called directly with no data and no response, only the transport error; seen is read right
    // after, so the completion is expected to run before the call returns.
    finishDataRequest(url, nullptr, nullptr, ns::Error::create(net::kURLErrorDomain, c.code),
                      [&](ns::Ref<ns::Data>, ns::Ref<ns::Error> error) { seen = std::move(error); });
    ASSERT_TRUE(seen) << c.code;
    EXPECT_EQ(seen->code(), c.code);
    auto e = ns::cast<DataRecordError>(seen);
    ASSERT_TRUE(e) << c.code;
    auto http = ns::cast<net::HTTPURLResponse>(e->httpResponse());
    // The 401 response is made by the finishing step itself, since none was passed in.
    EXPECT_EQ(http ? http->statusCode() : 0, c.status) << c.code;
  }
}
