// The redirect rules, from tables: the request a redirect proposes, and the hops refused.
#include <gtest/gtest.h>

#include "net/url_error.h"
#include "url_redirect.h"

using namespace net;

namespace {

// Looks up a header field on a proposed request and gives "-" when the request lacks it, so an
// absent field compares as "-" in the tables below and stays distinct from a field that is present
// but empty.
std::string fieldOr(const URLRequest& r, std::string_view name) {
  return r.valueForHTTPHeaderField(name).value_or("-");
}

}  // namespace

TEST(Redirects, TheProposedRequestTable) {
  struct Case {
    const char* what;
    const char* method;
    long status;
    const char* from;
    const char* location;
    // Expected: method, URL, whether the body and body fields stay, whether credentials stay.
    const char* method2;
    const char* url2;
    // This covers the body and also Content-Length and Content-Type: both fields stay or go with
    // the body.
    bool keepsBody;
    // A change of host, port or scheme drops credentials. A default port written out (":80") and a
    // difference only in host case still count as the same origin.
    bool keepsCredentials;
  } cases[] = {
      {"303 after a POST", "POST", 303, "http://h/a", "/b", "GET", "http://h/b", false, true},
      {"303 after a PUT", "PUT", 303, "http://h/a", "/b", "GET", "http://h/b", false, true},
      {"303 after a HEAD", "HEAD", 303, "http://h/a", "/b", "HEAD", "http://h/b", false, true},
      {"302 after a POST", "POST", 302, "http://h/a", "b", "GET", "http://h/b", false, true},
      {"301 after a POST", "POST", 301, "http://h/x/a", "../b", "GET", "http://h/b", false, true},
      {"302 after a PUT", "PUT", 302, "http://h/a", "/b", "PUT", "http://h/b", true, true},
      {"307 after a POST", "POST", 307, "http://h/a", "/b", "POST", "http://h/b", true, true},
      {"308 after a POST", "POST", 308, "http://h/a", "/b", "POST", "http://h/b", true, true},
      {"another host", "POST", 307, "http://h/a", "http://other/b", "POST", "http://other/b", true, false},
      {"another port", "GET", 302, "http://h/a", "http://h:8080/b", "GET", "http://h:8080/b", true, false},
      {"another scheme", "GET", 302, "http://h/a", "https://h/b", "GET", "https://h/b", true, false},
      {"the default port written out", "GET", 302, "http://h/a", "http://h:80/b", "GET", "http://h:80/b", true, true},
      {"host case", "GET", 302, "http://h/a", "http://H/b", "GET", "http://H/b", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = MutableURLRequest::withURL(ns::URL::withString(c.from));
    request->setHTTPMethod(c.method);
    // Every request carries a body, its two body fields, three credential fields and one unrelated
    // field, so each row checks all of them at once.
    request->setHTTPBody(ns::Data::fromString("body"));
    request->setValue("4", "Content-Length");
    request->setValue("text/plain", "Content-Type");
    request->setValue("Basic eDp5", "Authorization");
    request->setValue("s=1", "Cookie");
    request->setValue("Basic cDpx", "Proxy-Authorization");
    request->setValue("kept", "X-Other");
    // The response is built on the request's own URL, so a relative Location resolves against
    // c.from.
    auto response = HTTPURLResponse::create(request->URL(), c.status, {{"Location", c.location}});
    const RedirectProposal p = proposeRedirect(*request, *response);
    ASSERT_TRUE(p.request);
    ASSERT_TRUE(p.request->URL());
    EXPECT_EQ(p.request->HTTPMethod(), c.method2);
    EXPECT_EQ(p.request->URL()->absoluteString(), c.url2);
    EXPECT_EQ(p.keepsBody, c.keepsBody);
    // The flag the proposal reports must agree with whether the proposed request really has a
    // body.
    EXPECT_EQ(p.request->HTTPBody() != nullptr, c.keepsBody);
    EXPECT_EQ(fieldOr(*p.request, "Content-Length"), c.keepsBody ? "4" : "-");
    EXPECT_EQ(fieldOr(*p.request, "Content-Type"), c.keepsBody ? "text/plain" : "-");
    // Authorization, Cookie and Proxy-Authorization stay or go together, decided by the row's
    // keepsCredentials.
    for (const char* credential : {"Authorization", "Cookie", "Proxy-Authorization"})
      EXPECT_EQ(p.request->valueForHTTPHeaderField(credential).has_value(), c.keepsCredentials) << credential;
    // X-Other survives every row: only body fields and credential fields are ever dropped.
    EXPECT_EQ(fieldOr(*p.request, "X-Other"), "kept");
    // The proposal is a separate request: the method of the request passed in is unchanged even
    // when the proposal became GET.
    EXPECT_EQ(request->HTTPMethod(), c.method) << "the request itself is left as it was";
  }
}

TEST(Redirects, TheRefusedHopTable) {
  struct Case {
    const char* what;
    const char* from;
    const char* next;
    bool insecureAllowed;
    // The number of redirects already followed before this hop.
    int redirectsSoFar;
    // True when the request body cannot be produced again for the next hop.
    bool bodyMissing;
    long refusal;  // 0: followed
  } cases[] = {
      {"http to http", "http://h/a", "http://h/b", false, 0, false, 0},
      {"https to https", "https://h/a", "https://h/b", false, 0, false, 0},
      {"http to https", "http://h/a", "https://h/b", false, 0, false, 0},
      {"https to http", "https://h/a", "http://h/b", false, 0, false,
       kURLErrorAppTransportSecurityRequiresSecureConnection},
      {"https to HTTP", "https://h/a", "HTTP://h/b", false, 0, false,
       kURLErrorAppTransportSecurityRequiresSecureConnection},
      {"https to http, allowed", "https://h/a", "http://h/b", true, 0, false, 0},
      {"a body that could not be had again", "http://h/a", "http://h/b", false, 0, true,
       kURLErrorRequestBodyStreamExhausted},
      {"https to http before the missing body", "https://h/a", "http://h/b", false, 0, true,
       kURLErrorAppTransportSecurityRequiresSecureConnection},
      {"the last redirect allowed", "http://h/a", "http://h/b", false, kMaximumRedirects - 1, false, 0},
      {"one redirect too many", "http://h/a", "http://h/b", false, kMaximumRedirects, false,
       kURLErrorHTTPTooManyRedirects},
      {"the missing body before the hop limit", "http://h/a", "http://h/b", false, kMaximumRedirects, true,
       kURLErrorRequestBodyStreamExhausted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // Only an HTTPS-to-HTTP hop depends on this flag: with it set, that downgrade passes.
    configuration->allowsInsecureRedirects = c.insecureAllowed;
    auto from = URLRequest::withURL(ns::URL::withString(c.from));
    auto next = URLRequest::withURL(ns::URL::withString(c.next));
    const auto refusal = refuseRedirect(*from, *next, *configuration, c.redirectsSoFar, c.bodyMissing);
    // An empty result maps to 0, so a followed hop and a refused one compare in the same column.
    EXPECT_EQ(refusal ? refusal->code : 0, c.refusal);
    // Every refusal carries non-empty text, not just a code.
    if (refusal) EXPECT_FALSE(refusal->text.empty());
  }
}
