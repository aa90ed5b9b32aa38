/*
 * Exercises the HTTP and JSON response serializers through responseObjectForResponse and
 * validateResponse, using small helpers that build an HTTP response with an optional Content-Type,
 * wrap a string as data, and read the underlying error from an error's user info. The checks cover
 * which status codes and content types pass, and how a status error, a content-type error and a
 * decoding error nest as outer and underlying errors. They also cover the localized error texts
 * and user info, null removal, refusal of deep nesting, the error-chain helpers, and what copying
 * and archiving keep.
 */
#include <gtest/gtest.h>

#include "foundation/json.h"
#include "net/url_error.h"
#include "netclient/localized.h"
#include "netclient/response_serializer.h"
#include "test_support.h"

using namespace netclient;

namespace {

ns::Ref<net::HTTPURLResponse> response(long status, std::optional<std::string> type, bool withURL = true) {
  std::vector<net::HTTPURLResponse::HeaderField> headers;
  if (type) headers.emplace_back("Content-Type", *type);
  return net::HTTPURLResponse::create(withURL ? ns::URL::withString("http://h/x") : nullptr, status, headers);
}

ns::Ref<ns::Data> bytes(const std::string& s) { return ns::Data::fromString(s); }

// Returns null when the error is null or has no user info, and also when the kUnderlyingErrorKey
// entry is missing or is not an error, since the cast then yields null.
ns::Ref<ns::Error> underlying(const ns::Ref<ns::Error>& e) {
  return e && e->userInfo() ? ns::cast<ns::Error>(e->userInfo()->objectForKey(ns::kUnderlyingErrorKey)) : nullptr;
}

}  // namespace

// Each row feeds one status, content type and body to the same JSON serializer. As the rows expect
// it, validation errors nest with the status error outside and the content-type error under it. A
// decoding failure goes on top of any validation error. A JSON body is still decoded after a
// status error, and an empty or whitespace-only body yields no object and no decoding error.
TEST(JSONResponseSerializer, Table) {
  struct Case {
    const char* what;
    long status;
    std::optional<std::string> type;
    std::string body;
    bool expectObject;
    long long expectCode;        // 0: no error
    long long expectUnderlying;  // 0: none
  } cases[] = {
      {"204 empty, no type", 204, std::nullopt, "", false, 0, 0},
      {"200 json", 200, "application/json", R"({"a":1})", true, 0, 0},
      {"200 json with charset", 200, "application/json; charset=utf-8", R"([1])", true, 0, 0},
      {"200 one space", 200, "application/json", " ", false, 0, 0},
      {"200 text/xml with body", 200, "text/xml", "<a/>", false, net::kURLErrorCannotDecodeContentData, 0},
      {"200 text/xml empty", 200, "text/xml", "", false, 0, 0},
      {"404 json body still decoded", 404, "application/json", R"({"e":1})", true, net::kURLErrorBadServerResponse, 0},
      {"500 text/xml", 500, "text/xml", "<a/>", false, net::kURLErrorBadServerResponse,
       net::kURLErrorCannotDecodeContentData},
      {"299 passes", 299, "text/plain", "1", false, 3840, 0},
      {"300 fails", 300, "application/json", "{}", true, net::kURLErrorBadServerResponse, 0},
      {"malformed", 200, "application/json", "{", false, 3840, 0},
      {"malformed after status error", 500, "application/json", "{", false, 3840, net::kURLErrorBadServerResponse},
  };
  auto s = VTJSONResponseSerializer::serializer();
  for (const auto& c : cases) {
    ns::Ref<ns::Error> error;
    // error is declared inside the loop, so it starts null for every row and one row's error
    // cannot be seen by the next.
    auto object = s->responseObjectForResponse(response(c.status, c.type), bytes(c.body), &error);
    EXPECT_EQ(static_cast<bool>(object), c.expectObject) << c.what;
    EXPECT_EQ(error ? error->code() : 0, c.expectCode) << c.what;
    auto u = underlying(error);
    // The 299 row shows both edges at once: no status or content-type error sits under its 3840,
    // so 299 counts as accepted and text/plain passes the JSON serializer's type check.
    EXPECT_EQ(u ? u->code() : 0, c.expectUnderlying) << c.what;
  }
}

// A text/xml body makes a content-type error in the serialization domain whose user info holds the
// response, the data and the response's URL; its description quotes the offending type.
TEST(JSONResponseSerializer, ErrorTextsAndUserInfo) {
  auto s = VTJSONResponseSerializer::serializer();
  auto r = response(200, "text/xml");
  auto data = bytes("<a/>");
  ns::Ref<ns::Error> error;
  s->responseObjectForResponse(r, data, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kVTURLResponseSerializationErrorDomain);
  EXPECT_EQ(error->localizedDescription(), "Request failed: unacceptable content-type: text/xml");
  auto info = error->userInfo();
  EXPECT_EQ(info->objectForKey(kVTNetworkingOperationFailingURLResponseErrorKey), r);
  EXPECT_EQ(info->objectForKey(kVTNetworkingOperationFailingURLResponseDataErrorKey), data);
  EXPECT_TRUE(ns::isEqual(info->objectForKey(net::kURLErrorFailingURLErrorKey), r->URL()));

  error = nullptr;
  s->responseObjectForResponse(response(404, "application/json"), bytes(""), &error);
  ASSERT_TRUE(error);
  // For a status error the text is "Request failed: " followed by the status phrase and the code
  // in parentheses.
  EXPECT_EQ(error->localizedDescription(), "Request failed: not found (404)");
  EXPECT_FALSE(error->userInfo()->objectForKey(kVTNetworkingOperationFailingURLResponseDataErrorKey))
      << "no data, no key";

  // The "Veltnet" table's text is used when it has one.
  VTSetStringLookup([](std::string_view table, std::string_view key) -> std::optional<std::string> {
    // Only this one key of the "Veltnet" table is replaced; every other lookup returns nullopt, so
    // the status phrase in the expected text stays in English.
    if (table == "Veltnet" && key == "Request failed: %@ (%ld)") return std::string("Fehler: %@ (%ld)");
    return std::nullopt;
  });
  error = nullptr;
  s->responseObjectForResponse(response(500, "application/json"), bytes("{}"), &error);
  // The lookup is reset before the assertions, so an early return from ASSERT_TRUE cannot leave
  // the German text installed for later tests.
  VTSetStringLookup(nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Fehler: internal server error (500)");
}

TEST(ResponseSerializer, ValidationEdges) {
  auto http = VTHTTPResponseSerializer::serializer();
  // Any type; bytes unchanged.
  ns::Ref<ns::Error> error;
  auto data = bytes("\x01\x02");
  // The HTTP serializer accepts any content type by default and hands back the data it was given
  // as its object.
  EXPECT_EQ(http->responseObjectForResponse(response(200, "application/x-whatever"), data, &error), data);
  EXPECT_FALSE(error);
  // Status error, bytes still returned.
  EXPECT_EQ(http->responseObjectForResponse(response(503, std::nullopt), data, &error), data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), net::kURLErrorBadServerResponse);
  // A status outside the set passes on a response without URL; an unacceptable type there is
  // invalid but makes no error. A response that is not HTTP is never rejected.
  error = nullptr;
  EXPECT_TRUE(http->validateResponse(response(503, std::nullopt, false), data, &error));
  EXPECT_FALSE(VTJSONResponseSerializer::serializer()->validateResponse(response(200, "text/xml", false), data,
                                                                        &error));
  EXPECT_FALSE(error);
  // A plain URLResponse for a file URL with MIME type text/xml is not an HTTP response, so neither
  // its status nor its type is checked.
  auto plain = std::make_shared<net::URLResponse>(ns::URL::withString("file:///x"), "text/xml", 3, "");
  EXPECT_TRUE(VTJSONResponseSerializer::serializer()->validateResponse(plain, data, &error));
  // No error out-parameter: an invalid JSON response yields nothing.
  EXPECT_FALSE(VTJSONResponseSerializer::serializer()->responseObjectForResponse(response(404, "application/json"),
                                                                                 bytes("{}"), nullptr));
  // Any status when none are set.
  http->setAcceptableStatusCodes(std::nullopt);
  // 999 passes only because the set of acceptable status codes was removed just before.
  EXPECT_TRUE(http->validateResponse(response(999, std::nullopt), data, nullptr));
}

// With removal on, null values vanish from dictionaries at any depth while nulls inside arrays
// stay: "a" is dropped, the inner dictionary loses "c" and is left empty, and the array keeps its
// null.
TEST(JSONResponseSerializer, RemovesNullValues) {
  auto s = VTJSONResponseSerializer::serializer();
  s->setRemovesKeysWithNullValues(true);
  auto object = s->responseObjectForResponse(response(200, "application/json"),
                                             bytes(R"({"a":null,"b":[null,{"c":null}],"d":1})"), nullptr);
  auto text = ns::json::write(object);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"b":[null,{}],"d":1})");
  // Without the mutable-containers option the cleaned result is not a mutable dictionary; the free
  // function below returns a mutable one when kVTJSONReadingMutableContainers is passed.
  EXPECT_FALSE(ns::cast<ns::MutableDictionary>(object));
  auto m = VTJSONObjectWithoutNullValues(ns::json::parse(R"({"a":{"b":null}})"), kVTJSONReadingMutableContainers);
  EXPECT_TRUE(ns::cast<ns::MutableDictionary>(m));
}

// 100000 nested arrays; the serializer must return no object and report the same 3840 as the
// malformed-body row of the table, rather than failing in some other way.
TEST(JSONResponseSerializer, DeepNestingIsRefusedByTheParsersLimit) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  ns::Ref<ns::Error> error;
  auto object = VTJSONResponseSerializer::serializer()->responseObjectForResponse(response(200, "application/json"),
                                                                                  bytes(deep), &error);
  EXPECT_FALSE(object);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3840);
}

// VTErrorByAttachingUnderlyingError returns the other argument when one is null, and returns an
// outer error that already has an underlying error unchanged. VTErrorChainHasCode matches a code
// only together with its domain, on the outer error or down its chain.
TEST(ResponseSerializer, ErrorChainHelpers) {
  auto inner = ns::Error::create("d", 1);
  auto outer = ns::Error::create("d", 2);
  auto joined = VTErrorByAttachingUnderlyingError(outer, inner);
  EXPECT_TRUE(VTErrorChainHasCode(joined, 1, "d"));
  EXPECT_TRUE(VTErrorChainHasCode(joined, 2, "d"));
  EXPECT_FALSE(VTErrorChainHasCode(joined, 1, "other"));
  EXPECT_EQ(VTErrorByAttachingUnderlyingError(nullptr, inner), inner);
  EXPECT_EQ(VTErrorByAttachingUnderlyingError(outer, nullptr), outer);
  EXPECT_EQ(VTErrorByAttachingUnderlyingError(joined, ns::Error::create("d", 3)), joined) << "keeps its own";
}

// A copy keeps the reading options and the null-removal flag, but the JSON copy's acceptable types
// go back to its five defaults. An archive round trip keeps the custom set, and an HTTP
// serializer's copy keeps its own set.
TEST(ResponseSerializer, CopyAndArchive) {
  auto s = VTJSONResponseSerializer::serializerWithReadingOptions(1);
  s->setRemovesKeysWithNullValues(true);
  s->setAcceptableContentTypes(VTHTTPResponseSerializer::ContentTypes{"a/b"});
  auto c = ns::cast<VTJSONResponseSerializer>(s->copy());
  EXPECT_EQ(c->readingOptions(), 1u);
  EXPECT_TRUE(c->removesKeysWithNullValues());
  EXPECT_EQ(c->acceptableContentTypes()->size(), 5u) << "the JSON copy starts from the default types";

  // The round trip allows only the HTTP serializer class, and that admits the JSON subclass that
  // was archived.
  auto d = nctest::archiveRoundTrip<VTJSONResponseSerializer>(s, VTHTTPResponseSerializer::classObject());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->acceptableContentTypes(), s->acceptableContentTypes());
  EXPECT_EQ(d->acceptableStatusCodes(), s->acceptableStatusCodes());
  EXPECT_EQ(d->readingOptions(), 1u);
  EXPECT_TRUE(d->removesKeysWithNullValues());

  auto h = VTHTTPResponseSerializer::serializer();
  h->setAcceptableContentTypes(VTHTTPResponseSerializer::ContentTypes{"x/y"});
  EXPECT_EQ(ns::cast<VTHTTPResponseSerializer>(h->copy())->acceptableContentTypes(), h->acceptableContentTypes());
  // "Any" (no set) survives archiving as "any", not as an empty set.
  h->setAcceptableContentTypes(std::nullopt);
  auto hd = nctest::archiveRoundTrip<VTHTTPResponseSerializer>(h, VTHTTPResponseSerializer::classObject());
  ASSERT_TRUE(hd);
  EXPECT_FALSE(hd->acceptableContentTypes());
  EXPECT_EQ(hd->acceptableStatusCodes(), h->acceptableStatusCodes());
}
