#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/json.h"
#include "foundation/property_list.h"
#include "net/system_info.h"
#include "netclient/request_serializer.h"
#include "test_support.h"

using namespace netclient;

namespace {

std::string body(const ns::Ref<net::MutableURLRequest>& r) {
  return r->HTTPBody() ? std::string(r->HTTPBody()->view()) : "<none>";
}
std::string url(const ns::Ref<net::MutableURLRequest>& r) { return r->URL() ? r->URL()->absoluteString() : "<none>"; }
ns::Ref<ns::Dictionary> dict(std::initializer_list<std::pair<std::string, ns::Id>> e) {
  return ns::Dictionary::create(e);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(RequestSerializer, ParameterPlacementTable) {
  struct Case {
    const char* method;
    const char* url;
    ns::Id params;
    std::string expectURL, expectBody;
    std::optional<std::string> expectType;
  } cases[] = {
      {"GET", "http://h/p", dict({{"a", ns::num(1)}}), "http://h/p?a=1", "<none>", std::nullopt},
      {"GET", "http://h/p?x=y", dict({{"a", ns::num(1)}}), "http://h/p?x=y&a=1", "<none>", std::nullopt},
      {"GET", "http://h/p#frag", dict({{"a", ns::num(1)}}), "http://h/p?a=1#frag", "<none>", std::nullopt},
      {"GET", "http://h/p?x#frag", dict({{"a", ns::num(1)}}), "http://h/p?x&a=1#frag", "<none>", std::nullopt},
      {"GET", "http://h/p", dict({}), "http://h/p", "<none>", std::nullopt},
      {"get", "http://h/p", dict({{"a", ns::num(1)}}), "http://h/p?a=1", "<none>", std::nullopt},
      {"DELETE", "http://h/p", dict({{"a", ns::num(1)}}), "http://h/p?a=1", "<none>", std::nullopt},
      {"HEAD", "http://h/p", nullptr, "http://h/p", "<none>", std::nullopt},
      {"POST", "http://h/p", dict({{"a", ns::str("x y")}, {"b", ns::num(2)}}), "http://h/p", "a=x%20y&b=2",
       "application/x-www-form-urlencoded"},
      {"POST", "http://h/p", nullptr, "http://h/p", "", "application/x-www-form-urlencoded"},
      {"PUT", "http://h/p", dict({{"a", ns::num(1)}}), "http://h/p", "a=1", "application/x-www-form-urlencoded"},
  };
  auto s = VTHTTPRequestSerializer::serializer();
  for (const auto& c : cases) {
    ns::Ref<ns::Error> error;
    auto r = s->requestWithMethod(c.method, c.url, c.params, &error);
    ASSERT_TRUE(r) << c.method << " " << c.url;
    EXPECT_FALSE(error);
    EXPECT_EQ(r->HTTPMethod(), c.method);
    EXPECT_EQ(url(r), c.expectURL) << c.method << " " << c.url;
    EXPECT_EQ(body(r), c.expectBody) << c.method << " " << c.url;
    EXPECT_EQ(r->valueForHTTPHeaderField("Content-Type"), c.expectType) << c.method << " " << c.url;
  }
}

TEST(RequestSerializer, HeaderPrecedenceAndValidation) {
  auto s = VTHTTPRequestSerializer::serializer();
  EXPECT_TRUE(s->setValueForHTTPHeaderField(std::string("text/x"), "Content-Type"));
  EXPECT_TRUE(s->setValueForHTTPHeaderField(std::string("1"), "X-Mine"));
  auto r = s->requestWithMethod("POST", "http://h/", nullptr, nullptr);
  EXPECT_EQ(r->valueForHTTPHeaderField("content-type"), "text/x");

  // A field already on the request wins over the serializer's default.
  auto base = net::MutableURLRequest::withURL(ns::URL::withString("http://h/"));
  base->setHTTPMethod("POST");
  base->setValue(std::string("2"), "x-mine");
  auto r2 = s->requestBySerializingRequest(base, nullptr, nullptr);
  EXPECT_EQ(r2->valueForHTTPHeaderField("X-Mine"), "2");
  EXPECT_EQ(base->valueForHTTPHeaderField("Content-Type"), std::nullopt) << "the given request is not changed";

  // Injection through names, values or the method is refused.
  EXPECT_FALSE(s->setValueForHTTPHeaderField(std::string("a\r\nX-Evil: 1"), "X-A"));
  EXPECT_FALSE(s->setValueForHTTPHeaderField(std::string("a\nb"), "X-A"));
  EXPECT_FALSE(s->setValueForHTTPHeaderField(std::string("a", 2), "X-A")) << "NUL";
  EXPECT_FALSE(s->setValueForHTTPHeaderField(std::string("v"), "X-A\r\nX-Evil"));
  EXPECT_FALSE(s->setValueForHTTPHeaderField(std::string("v"), "Bad Name"));
  EXPECT_EQ(s->valueForHTTPHeaderField("X-A"), std::nullopt);
  EXPECT_TRUE(s->setValueForHTTPHeaderField(std::string(""), "X-Empty"));
  EXPECT_EQ(s->valueForHTTPHeaderField("X-Empty"), "");

  ns::Ref<ns::Error> error;
  EXPECT_FALSE(s->requestWithMethod("GET /x HTTP/1.1\r\nHost: evil\r\n", "http://h/", nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kVTURLRequestSerializationErrorDomain);
  EXPECT_FALSE(s->requestWithMethod("", "http://h/", nullptr, nullptr));

  // Null removes; the header map is case-sensitive.
  s->setValueForHTTPHeaderField(std::nullopt, "X-Mine");
  EXPECT_EQ(s->valueForHTTPHeaderField("X-Mine"), std::nullopt);
  s->setValueForHTTPHeaderField(std::string("a"), "X-Case");
  EXPECT_EQ(s->valueForHTTPHeaderField("x-case"), std::nullopt);
}

TEST(RequestSerializer, AuthorizationHeader) {
  auto s = VTHTTPRequestSerializer::serializer();
  s->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(s->valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  s->setAuthorizationHeaderFieldWithUsername("a", "b");
  EXPECT_EQ(s->valueForHTTPHeaderField("Authorization"), "Basic YTpi");
  s->clearAuthorizationHeader();
  EXPECT_EQ(s->valueForHTTPHeaderField("Authorization"), std::nullopt);
}

TEST(RequestSerializer, DefaultHeadersFromTheEnvironment) {
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", "en_US.UTF-8");
  {
    ScopedEnv language("LANGUAGE", "en_US:zh_CN:de:fr:ja:it:pt_BR");
    auto s = VTHTTPRequestSerializer::serializer();
    EXPECT_EQ(s->valueForHTTPHeaderField("Accept-Language"),
              "en-US;q=1, zh-CN;q=0.9, de;q=0.8, fr;q=0.7, ja;q=0.6, it;q=0.5");
  }
  {
    ScopedEnv language("LANGUAGE", nullptr);
    ScopedEnv c("LANG", "C");
    EXPECT_EQ(VTHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"), "");
  }
}

TEST(RequestSerializer, TrackedPropertiesApplyOnlyOnceSet) {
  auto s = VTHTTPRequestSerializer::serializer();
  auto r = s->requestWithMethod("GET", "http://h/", nullptr, nullptr);
  EXPECT_EQ(r->timeoutInterval(), net::kDefaultRequestTimeoutInterval);
  EXPECT_TRUE(r->HTTPShouldHandleCookies());
  EXPECT_EQ(s->timeoutInterval(), 0);

  s->setTimeoutInterval(30);
  s->setHTTPShouldHandleCookies(false);
  s->setCachePolicy(net::kURLRequestReloadIgnoringLocalCacheData);
  r = s->requestWithMethod("GET", "http://h/", nullptr, nullptr);
  EXPECT_EQ(r->timeoutInterval(), 30);
  EXPECT_FALSE(r->HTTPShouldHandleCookies());
  EXPECT_EQ(r->cachePolicy(), net::kURLRequestReloadIgnoringLocalCacheData);
  EXPECT_TRUE(r->allowsCellularAccess()) << "never set: the request keeps its default";
  EXPECT_EQ(s->mutableObservedChangedKeyPaths(),
            (std::vector<std::string>{"timeoutInterval", "HTTPShouldHandleCookies", "cachePolicy"}));
}

// Every declared property can be set by name; a tracked one is then applied like a setter's.
TEST(RequestSerializer, PropertiesAreSetByName) {
  auto s = VTJSONRequestSerializer::serializer();
  struct Case {
    const char* key;
    ns::Id value;
    std::string readBack;
  } cases[] = {
      {"timeoutInterval", ns::numd(12.5), "12.5"},
      {"cachePolicy", ns::num(1), "1"},
      {"allowsCellularAccess", ns::num(true), "1"},
      {"HTTPShouldHandleCookies", ns::num(false), "0"},
      {"HTTPShouldUsePipelining", ns::num(true), "1"},
      {"networkServiceType", ns::num(2), "2"},
      {"stringEncoding", ns::num(5), "5"},
      {"writingOptions", ns::num(ns::json::SortedKeys), std::to_string(ns::json::SortedKeys)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(s->setValueForKey(c.value, c.key)) << c.key;
    EXPECT_EQ(s->valueForKey(c.key)->description(), c.readBack) << c.key;
  }
  EXPECT_EQ(s->writingOptions(), ns::json::SortedKeys);
  EXPECT_EQ(s->requestWithMethod("GET", "http://h/", nullptr, nullptr)->timeoutInterval(), 12.5);
  EXPECT_EQ(s->mutableObservedChangedKeyPaths().size(), 6u);

  EXPECT_FALSE(s->setValueForKey(ns::Set::create({ns::str("GET"), ns::str("POST")}),
                                 "HTTPMethodsEncodingParametersInURI"));
  EXPECT_EQ(url(s->requestWithMethod("POST", "http://h/", dict({{"a", ns::num(1)}}), nullptr)), "http://h/?a=1");
  EXPECT_EQ(s->HTTPMethodsEncodingParametersInURI(), (std::vector<std::string>{"GET", "POST"}));

  EXPECT_TRUE(s->setValueForKey(nullptr, "timeoutInterval")) << "nothing, for a number";
  EXPECT_TRUE(s->setValueForKey(ns::num(1), "HTTPMethodsEncodingParametersInURI")) << "not a set";
  EXPECT_TRUE(s->setValueForKey(ns::num(1), "noSuchProperty"));
  EXPECT_EQ(s->timeoutInterval(), 12.5);

  auto plist = VTPropertyListRequestSerializer::serializer();
  EXPECT_FALSE(plist->setValueForKey(ns::num(kVTPropertyListBinaryFormat_v1_0), "format"));
  EXPECT_EQ(plist->format(), kVTPropertyListBinaryFormat_v1_0);
}

TEST(RequestSerializer, QueryCallbackReplacesTheEncoderAndPassesItsError) {
  auto s = VTHTTPRequestSerializer::serializer();
  s->setQueryStringSerializationWithBlock([](const auto&, const ns::Id&, ns::Ref<ns::Error>*) {
    return std::string("custom");
  });
  EXPECT_EQ(url(s->requestWithMethod("GET", "http://h/", dict({{"a", ns::num(1)}}), nullptr)), "http://h/?custom");
  s->setQueryStringSerializationWithBlock([](const auto&, const ns::Id&, ns::Ref<ns::Error>* e) {
    *e = ns::Error::withDescription("test", 7, "no");
    return std::optional<std::string>();
  });
  ns::Ref<ns::Error> error;
  EXPECT_FALSE(s->requestWithMethod("GET", "http://h/", dict({{"a", ns::num(1)}}), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 7);
  s->setQueryStringSerializationWithStyle(VTHTTPRequestQueryStringDefaultStyle);
  EXPECT_EQ(url(s->requestWithMethod("GET", "http://h/", dict({{"a", ns::num(1)}}), nullptr)), "http://h/?a=1");
}

TEST(RequestSerializer, CopyAndArchiveKeepHeadersAndStyleOnly) {
  auto s = VTJSONRequestSerializer::serializerWithWritingOptions(ns::json::SortedKeys);
  s->setValueForHTTPHeaderField(std::string("v"), "X-K");
  s->setTimeoutInterval(30);
  s->setStringEncoding(kVTASCIIStringEncoding);
  auto c = ns::cast<VTJSONRequestSerializer>(s->copy());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->valueForHTTPHeaderField("X-K"), "v");
  EXPECT_EQ(c->writingOptions(), ns::json::SortedKeys);
  EXPECT_EQ(c->stringEncoding(), kVTUTF8StringEncoding);
  EXPECT_TRUE(c->mutableObservedChangedKeyPaths().empty());

  // Through the keyed archiver: the decoded class is the archived one, even when the caller only
  // allows the base class.
  s->setQueryStringSerializationWithStyle(VTHTTPRequestQueryStringDefaultStyle);
  auto decoded = nctest::archiveRoundTrip<VTJSONRequestSerializer>(s, VTHTTPRequestSerializer::classObject());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->HTTPRequestHeaders(), s->HTTPRequestHeaders());
  EXPECT_EQ(decoded->writingOptions(), ns::json::SortedKeys);
  EXPECT_EQ(decoded->queryStringSerializationStyle(), s->queryStringSerializationStyle());

  auto p = VTPropertyListRequestSerializer::serializerWithFormat(kVTPropertyListBinaryFormat_v1_0, 3);
  auto pd = nctest::archiveRoundTrip<VTPropertyListRequestSerializer>(p, VTHTTPRequestSerializer::classObject());
  ASSERT_TRUE(pd);
  EXPECT_EQ(pd->format(), kVTPropertyListBinaryFormat_v1_0);
  EXPECT_EQ(pd->writeOptions(), 3u);
}

TEST(JSONRequestSerializer, Table) {
  auto s = VTJSONRequestSerializer::serializer();
  // GET: the query, no body, no Content-Type.
  auto get = s->requestWithMethod("GET", "http://h/", dict({{"a", ns::num(1)}}), nullptr);
  EXPECT_EQ(url(get), "http://h/?a=1");
  EXPECT_EQ(body(get), "<none>");
  EXPECT_EQ(get->valueForHTTPHeaderField("Content-Type"), std::nullopt);
  // POST: compact JSON body.
  auto post = s->requestWithMethod("POST", "http://h/", dict({{"a", ns::num(1)}, {"b", ns::str("x y")}}), nullptr);
  EXPECT_EQ(body(post), R"({"a":1,"b":"x y"})");
  EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/json");
  // Arrays are fine as a JSON body.
  EXPECT_EQ(body(s->requestWithMethod("POST", "http://h/", ns::Array::create({ns::num(1)}), nullptr)), "[1]");
  // No parameters: no body and no Content-Type.
  auto empty = s->requestWithMethod("POST", "http://h/", nullptr, nullptr);
  EXPECT_EQ(body(empty), "<none>");
  EXPECT_EQ(empty->valueForHTTPHeaderField("Content-Type"), std::nullopt);
  // A Content-Type in the header map is kept.
  s->setValueForHTTPHeaderField(std::string("application/json;charset=utf-8"), "Content-Type");
  EXPECT_EQ(s->requestWithMethod("POST", "http://h/", dict({{"a", ns::num(1)}}), nullptr)
                ->valueForHTTPHeaderField("Content-Type"),
            "application/json;charset=utf-8");
  // A value JSON cannot hold: the error is reported, the request comes back without a body.
  ns::Ref<ns::Error> error;
  auto bad = s->requestWithMethod("POST", "http://h/", dict({{"d", ns::Date::now()}}), &error);
  ASSERT_TRUE(bad);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(body(bad), "<none>");
}

TEST(PropertyListRequestSerializer, WritesXmlByDefaultAndBinaryOnRequest) {
  auto s = VTPropertyListRequestSerializer::serializer();
  auto r = s->requestWithMethod("POST", "http://h/", dict({{"a", ns::num(1)}, {"s", ns::str("t")}}), nullptr);
  EXPECT_EQ(r->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
  ASSERT_TRUE(r->HTTPBody());
  EXPECT_NE(body(r).find("<?xml"), std::string::npos);
  auto back = ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithData(*r->HTTPBody()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectForKey("s")->description(), "t");

  auto bin = VTPropertyListRequestSerializer::serializerWithFormat(kVTPropertyListBinaryFormat_v1_0, 0)
                 ->requestWithMethod("POST", "http://h/", dict({{"a", ns::num(1)}}), nullptr);
  EXPECT_EQ(body(bin).rfind("bplist00", 0), 0u);

  ns::Ref<ns::Error> error;
  auto bad = s->requestWithMethod("POST", "http://h/", dict({{"n", ns::Null::null()}}), &error);
  EXPECT_TRUE(error);
  EXPECT_EQ(body(bad), "<none>");
  EXPECT_EQ(url(s->requestWithMethod("GET", "http://h/", dict({{"a", ns::num(1)}}), nullptr)), "http://h/?a=1");
}
