/*
 * Tests the handshake pieces. These are URL parsing into SLURLParts and the Origin and Host values
 * derived from it. They also cover building the request, with its optional fields, caller
 * overrides and refused values, the generated key and its accept value, and the verdict on a
 * response. Built requests are checked by reparsing them with the response-header parser.
 */
#include <gtest/gtest.h>

#include <set>

#include "sockline/handshake.hpp"

using namespace sockline;

namespace {

// A failed parse marks the test failed but still returns empty parts, so the remaining checks can
// run.
SLURLParts url(const char* text) {
  auto u = SLURLParts::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(SLURLParts{});
}

std::optional<net::HttpResponseHeader> requestAsHeader(const std::string& text) {
  // The request head parses with the response parser once its first line is swapped.
  auto nl = text.find("\r\n");
  // substr(nl) keeps the CRLF that ends the request line, so the fields follow the swapped status
  // line just as they followed the request line.
  return net::HttpResponseHeader::parse("HTTP/1.1 200 OK" + text.substr(nl));
}

std::string requestLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

}  // namespace

TEST(SLURLParts, ParsesTheUrlsTheSocketTakes) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    bool v6;
    int port;  // -1: none
    const char* resource;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"ws://example.com", "ws", "example.com", false, -1, "/", "", ""},
      {"WSS://Example.com:443/chat", "wss", "Example.com", false, 443, "/chat", "", ""},
      {"ws://h:8080/a/b?x=1&y=%20#frag", "ws", "h", false, 8080, "/a/b?x=1&y=%20", "", ""},
      {"ws://h?q", "ws", "h", false, -1, "/?q", "", ""},
      {"http://[::1]:9000/s", "http", "::1", true, 9000, "/s", "", ""},
      {"https://[2001:db8::1]", "https", "2001:db8::1", true, -1, "/", "", ""},
      {"ws://us%40er:p%3Ass@h/", "ws", "h", false, -1, "/", "us@er", "p:ss"},
      {"ws://user@h/", "ws", "h", false, -1, "/", "user", ""},
      {"ws://h:/", "ws", "h", false, -1, "/", "", ""},
  };
  for (const auto& c : cases) {
    SLURLParts u = url(c.text);
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.hostIsIPv6, c.v6) << c.text;
    EXPECT_EQ(u.port ? int(*u.port) : -1, c.port) << c.text;
    EXPECT_EQ(u.resource(), c.resource) << c.text;
    EXPECT_EQ(u.user, c.user) << c.text;
    EXPECT_EQ(u.password, c.password) << c.text;
  }
  // The refused inputs include a port above 65535 or with a non-digit, an unclosed or non-IPv6
  // bracket, spaces, CR/LF in the path, bytes above 0x7F, a scheme that starts with a digit, and
  // two ports.
  const char* bad[] = {"",           "ws:/h",      "ws://",        "ws://h:99999/",   "ws://h:x/",
                       "ws://[::1/", "ws://[zz]/", "ws://h /",     "ws://h/\r\nX: y", "ws://h/caf\xC3\xA9",
                       "1ws://h/",   "ws://a b/",  "ws://h:80:80/"};
  for (const char* b : bad) EXPECT_FALSE(SLURLParts::parse(b)) << b;
}

TEST(SLURLParts, Origin) {
  struct Case {
    const char* text;
    const char* origin;
    const char* host;
  };
  // ws maps to http and wss to https in Origin. A port is left out of Origin only when it is the
  // default for the mapped scheme, so wss with :443 drops it while wss with :80 keeps it. Host
  // always keeps a port written in the URL, and IPv6 hosts get their brackets back in both fields.
  const Case cases[] = {
      {"wss://example.com:443/x", "https://example.com", "example.com:443"},
      {"ws://example.com:8080/", "http://example.com:8080", "example.com:8080"},
      {"ws://example.com/", "http://example.com", "example.com"},
      {"ws://example.com:80/", "http://example.com", "example.com:80"},
      {"wss://example.com:80/", "https://example.com:80", "example.com:80"},
      {"https://example.com:8443/", "https://example.com:8443", "example.com:8443"},
      {"ws://[::1]:9000/", "http://[::1]:9000", "[::1]:9000"},
      {"wss://[fe80::1]/", "https://[fe80::1]", "[fe80::1]"},
  };
  for (const auto& c : cases) {
    SLURLParts u = url(c.text);
    EXPECT_EQ(SL_origin(u), c.origin) << c.text;
    // Key "k", version 13, no subprotocol list, no cookies and no extra fields.
    auto req = buildHandshakeRequest(u, "k", 13, std::nullopt, {}, {});
    ASSERT_TRUE(req) << c.text;
    auto h = requestAsHeader(req->text);
    ASSERT_TRUE(h) << req->text;
    EXPECT_EQ(*h->headers.get("Host"), c.host) << c.text;
    EXPECT_EQ(*h->headers.get("Origin"), c.origin) << c.text;
  }
}

TEST(Handshake, KeyAndAcceptValue) {
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(acceptValueForKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::set<std::string> keys;
  // Fifty keys must all be 24 characters long and all different, since the set keeps only distinct
  // ones.
  for (int i = 0; i < 50; ++i) {
    std::string k = generateSecKey();
    EXPECT_EQ(k.size(), 24u);
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(Handshake, RequestFields) {
  // The cookie with an empty name is left out, giving "a=1; b=2". Subprotocols are joined with ",
  // ".
  auto req = buildHandshakeRequest(url("ws://alice:secret@h:8080/chat?room=1"), "KEY", 13,
                                   std::vector<std::string>{"chat", "superchat"},
                                   {{"a", "1"}, {"", "ignored"}, {"b", "2"}}, {{"X-Custom", "yes"}});
  ASSERT_TRUE(req);
  EXPECT_EQ(requestLine(req->text), "GET /chat?room=1 HTTP/1.1");
  auto h = requestAsHeader(req->text);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h->headers.get("Upgrade"), "websocket");
  EXPECT_EQ(*h->headers.get("Connection"), "Upgrade");
  EXPECT_EQ(*h->headers.get("Sec-WebSocket-Key"), "KEY");
  EXPECT_EQ(*h->headers.get("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(*h->headers.get("Sec-WebSocket-Protocol"), "chat, superchat");
  EXPECT_EQ(*h->headers.get("Cookie"), "a=1; b=2");
  // The URL's credentials become a Basic Authorization field, and the same value is also returned
  // on its own in basicAuthorization.
  EXPECT_EQ(*h->headers.get("Authorization"), "Basic YWxpY2U6c2VjcmV0");
  EXPECT_EQ(req->basicAuthorization, "Basic YWxpY2U6c2VjcmV0");
  EXPECT_EQ(*h->headers.get("X-Custom"), "yes");
  EXPECT_EQ(req->text.substr(req->text.size() - 4), "\r\n\r\n");
}

TEST(Handshake, OptionalFieldsAndCallerOverrides) {
  // A user without a password, an empty subprotocol list, no cookies: none of those fields.
  auto plain = buildHandshakeRequest(url("ws://alice@h/"), "K", 13, std::vector<std::string>{}, {}, {});
  ASSERT_TRUE(plain);
  auto h = requestAsHeader(plain->text);
  EXPECT_FALSE(h->headers.contains("Authorization"));
  EXPECT_FALSE(h->headers.contains("Sec-WebSocket-Protocol"));
  EXPECT_FALSE(h->headers.contains("Cookie"));
  EXPECT_TRUE(plain->basicAuthorization.empty());

  // The caller's fields win, whatever their case.
  auto custom = buildHandshakeRequest(url("ws://h/"), "K", 13, std::nullopt, {},
                                      {{"origin", "http://mine"}, {"Sec-WebSocket-Version", "8"}});
  ASSERT_TRUE(custom);
  auto c = requestAsHeader(custom->text);
  EXPECT_EQ(*c->headers.get("Origin"), "http://mine");
  EXPECT_EQ(*c->headers.get("Sec-WebSocket-Version"), "8");
  EXPECT_EQ(custom->text.find("Origin: http://h"), std::string::npos);
}

TEST(Handshake, HeaderInjectionIsRefused) {
  SLURLParts u = url("ws://h/");
  using Protocols = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    Protocols protocols;
    std::vector<SLHTTPCookie> cookies;
    SLHeaderFields fields;
  };
  // In each case the whole request is refused (no value at all) rather than the bad item being
  // left out.
  const Case cases[] = {
      {"CRLF in a field value", std::nullopt, {}, {{"X", "a\r\nEvil: 1"}}},
      {"LF in a field value", std::nullopt, {}, {{"X", "a\nb"}}},
      {"CR in a field name", std::nullopt, {}, {{"X\r", "a"}}},
      {"space in a field name", std::nullopt, {}, {{"X Y", "a"}}},
      {"CRLF in a cookie value", std::nullopt, {{"c", "v\r\nEvil: 1"}}, {}},
      {"LF in a cookie name", std::nullopt, {{"c\n", "v"}}, {}},
      {"CRLF in a subprotocol", std::vector<std::string>{"chat\r\nEvil: 1"}, {}, {}},
      {"comma in a subprotocol", std::vector<std::string>{"a,b"}, {}, {}},
      {"empty subprotocol", std::vector<std::string>{""}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(buildHandshakeRequest(u, "K", 13, c.protocols, c.cookies, c.fields)) << c.name;
  }
}

TEST(Handshake, ResponseChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  using Protocols = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string response;
    Protocols protocols;
    SLHandshakeVerdict verdict;
    std::optional<std::string> protocol;
  };
  // Only the 404 case gives BadStatus, since a 200 with a correct accept value also opens. The
  // accept value is compared with its case but field names are not. With no list, any subprotocol
  // is taken. With a list, the protocol must be in it, and an empty list refuses every protocol.
  const Case cases[] = {
      {"101", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", std::nullopt,
       SLHandshakeVerdict::Accepted, std::nullopt},
      {"200 with a good accept opens", "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", std::nullopt,
       SLHandshakeVerdict::Accepted, std::nullopt},
      {"404", "HTTP/1.1 404 Not Found\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", std::nullopt,
       SLHandshakeVerdict::BadStatus, std::nullopt},
      {"missing accept", "HTTP/1.1 101 X\r\n\r\n", std::nullopt, SLHandshakeVerdict::BadAccept, std::nullopt},
      {"accept differing in case", "HTTP/1.1 101 X\r\nSec-WebSocket-Accept: S3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       std::nullopt, SLHandshakeVerdict::BadAccept, std::nullopt},
      {"field name case does not matter", "HTTP/1.1 101 X\r\nsec-websocket-accept: " + good + "\r\n\r\n", std::nullopt,
       SLHandshakeVerdict::Accepted, std::nullopt},
      {"no list: any subprotocol accepted",
       "HTTP/1.1 101 X\r\nSec-WebSocket-Accept: " + good + "\r\nSec-WebSocket-Protocol: chat\r\n\r\n", std::nullopt,
       SLHandshakeVerdict::Accepted, "chat"},
      {"listed subprotocol",
       "HTTP/1.1 101 X\r\nSec-WebSocket-Accept: " + good + "\r\nSec-WebSocket-Protocol: b\r\n\r\n",
       std::vector<std::string>{"a", "b"}, SLHandshakeVerdict::Accepted, "b"},
      {"unlisted subprotocol",
       "HTTP/1.1 101 X\r\nSec-WebSocket-Accept: " + good + "\r\nSec-WebSocket-Protocol: c\r\n\r\n",
       std::vector<std::string>{"a", "b"}, SLHandshakeVerdict::UnrequestedProtocol, std::nullopt},
      {"empty list refuses any subprotocol",
       "HTTP/1.1 101 X\r\nSec-WebSocket-Accept: " + good + "\r\nSec-WebSocket-Protocol: a\r\n\r\n",
       std::vector<std::string>{}, SLHandshakeVerdict::UnrequestedProtocol, std::nullopt},
  };
  for (const auto& c : cases) {
    auto header = net::HttpResponseHeader::parse(c.response);
    ASSERT_TRUE(header) << c.name;
    SLHandshakeCheck check = checkHandshakeResponse(*header, key, c.protocols);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    // The status code is passed through whatever the verdict.
    EXPECT_EQ(check.statusCode, header->statusCode) << c.name;
    EXPECT_EQ(check.protocol, c.protocol) << c.name;
  }
}
