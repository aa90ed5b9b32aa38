/*
 * Unit tests for the HTTP message types. They check that header fields are matched ignoring case
 * and keep their first position, that requests serialize exactly or refuse anything that could
 * split the message, that response header blocks parse with CRLF or bare LF and folded lines, and
 * that the header accumulator finds the end of the block however the bytes are split and stops at
 * a size cap.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http_message.hpp"

using net::HttpHeaderAccumulator;
using net::HttpHeaderFields;
using net::HttpRequest;
using net::HttpResponseHeader;

namespace {

// Views a string's characters as the unsigned bytes that feed() takes.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

// Setting "host" after "Host" replaces the value in place and keeps the name's first spelling, so
// the size stays 2 and field 0 stays "Host".
TEST(HttpHeaderFields, SetReplacesIgnoringCaseAndKeepsPosition) {
  HttpHeaderFields h;
  h.set("Host", "a");
  h.set("Origin", "b");
  h.set("host", "c");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.fields()[0].first, "Host");
  EXPECT_EQ(h.fields()[0].second, "c");
  ASSERT_NE(h.get("ORIGIN"), nullptr);
  EXPECT_EQ(*h.get("ORIGIN"), "b");
  EXPECT_TRUE(h.remove("origin"));
  EXPECT_EQ(h.get("Origin"), nullptr);
}

// Field order follows insertion, and an empty value still serializes as "Name: " with its
// separator.
TEST(HttpRequest, SerializesRequestLineFieldsAndEmptyLine) {
  HttpRequest r("GET", "/chat?x=1");
  r.headers().set("Host", "example.com");
  r.headers().set("Empty", "");
  EXPECT_EQ(r.serialize().value(), "GET /chat?x=1 HTTP/1.1\r\nHost: example.com\r\nEmpty: \r\n\r\n");
}

// Each case puts a CR, LF, NUL, space, colon or empty token into the method, target or a field,
// and any of them makes serialize() return nothing instead of a damaged message.
TEST(HttpRequest, RefusesAnythingThatBreaksTheMessage) {
  struct Case {
    const char* method;
    const char* target;
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"GET", "/", "X", "a\r\nInjected: 1"},
      {"GET", "/", "X", "a\nb"},
      {"GET", "/", "X", std::string("a\0b", 3)},
      {"GET", "/", "Bad Name", "v"},
      {"GET", "/", "Bad:Name", "v"},
      {"GET", "/", "", "v"},
      {"GET", "/a b", "X", "v"},
      {"GET", "/a\r\nb", "X", "v"},
      {"GET", "", "X", "v"},
      {"G ET", "/", "X", "v"},
  };
  for (const auto& c : cases) {
    HttpRequest r(c.method, c.target);
    r.headers().set(c.name, c.value);
    EXPECT_FALSE(r.serialize().has_value()) << c.method << " " << c.target << " " << c.name;
  }
}

// Surrounding whitespace is trimmed from values, and a continuation line is joined to the previous
// value with one space, giving "one two". The second block shows a bare-LF message with no reason
// phrase.
TEST(HttpResponseHeader, ParsesStatusAndFields) {
  auto h = HttpResponseHeader::parse(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Accept:   abc=  \r\nX-Folded: one\r\n  two\r\n\r\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->statusCode, 101);
  EXPECT_EQ(h->reasonPhrase, "Switching Protocols");
  EXPECT_EQ(*h->headers.get("sec-websocket-accept"), "abc=");
  EXPECT_EQ(*h->headers.get("X-Folded"), "one two");

  auto lf = HttpResponseHeader::parse("HTTP/1.0 404\nA: b\n\n");
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->statusCode, 404);
  EXPECT_EQ(lf->versionMinor, 0);
  EXPECT_EQ(*lf->headers.get("a"), "b");
}

// Refused: empty input, a status code outside three digits or below 100, a wrong protocol name, a
// field line with no colon or with whitespace before it, and a continuation line with nothing
// before it to continue.
TEST(HttpResponseHeader, RefusesMalformedBlocks) {
  const char* cases[] = {
      "",
      "\r\n",
      "HTTP/1.1\r\n\r\n",
      "HTTP/1.1 99 Low\r\n\r\n",
      "HTTP/1.1 2000 Long\r\n\r\n",
      "HTTP/1.1 abc OK\r\n\r\n",
      "HTTX/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nSpace before : colon\r\n\r\n",
      "HTTP/1.1 200 OK\r\n folded-first\r\n\r\n",
  };
  // The NUL case is given an explicit length of 28 so the string keeps the bytes after the NUL.
  for (const char* c : cases) EXPECT_FALSE(HttpResponseHeader::parse(c)) << c;
  // A NUL is refused in a folded continuation as in any value.
  EXPECT_FALSE(HttpResponseHeader::parse(std::string("HTTP/1.0 200 OK\r\nF:\r\n \0x\r\n\r\n", 28)));
}

// Feeds the wire in chunks of every size from 1 to the whole length. In each run the header must
// complete, and the bytes after the terminator must not be reported as used.
TEST(HttpHeaderAccumulator, FindsTheEndInAnySplit) {
  const std::string header = "HTTP/1.1 101 OK\r\nA: b\r\n\r\n";
  const std::string frame = "\x81\x02hi";
  const std::string wire = header + frame;
  // feed() may use fewer bytes than it is offered, so the offset advances by `used` only.
  for (std::size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    HttpHeaderAccumulator acc;
    std::size_t offset = 0;
    HttpHeaderAccumulator::Status st = HttpHeaderAccumulator::Status::NeedMore;
    while (offset < wire.size() && st == HttpHeaderAccumulator::Status::NeedMore) {
      std::size_t n = std::min(chunk, wire.size() - offset);
      std::size_t used = 0;
      st = acc.feed(bytes(wire) + offset, n, used);
      offset += used;
    }
    ASSERT_EQ(st, HttpHeaderAccumulator::Status::Complete) << chunk;
    EXPECT_EQ(acc.header(), header);
    EXPECT_EQ(wire.substr(offset), frame) << "bytes after the header stay with the caller";
  }
}

// `used` must stop exactly after the first CRLFCRLF, leaving "rest" unread.
TEST(HttpHeaderAccumulator, MatchesAfterAPartialFalseStart) {
  // A CR that starts a false match must not hide the terminator right behind it.
  const std::string wire = "HTTP/1.1 101 OK\r\nA: b\r\r\n\r\nrest";
  HttpHeaderAccumulator acc;
  std::size_t used = 0;
  ASSERT_EQ(acc.feed(bytes(wire), wire.size(), used), HttpHeaderAccumulator::Status::Complete);
  EXPECT_EQ(wire.substr(used), "rest");
}

TEST(HttpHeaderAccumulator, CapsTheHeaderSize) {
  const std::size_t cap = 64;
  std::string exact = "HTTP/1.1 101 OK\r\nX: ";
  // The start line and "X: " take 20 bytes, so 64 - 20 - 4 = 40 'a's plus the 4-byte terminator
  // make exactly 64, which must still complete.
  exact += std::string(cap - exact.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), cap);
  HttpHeaderAccumulator ok(cap);
  std::size_t used = 0;
  EXPECT_EQ(ok.feed(bytes(exact), exact.size(), used), HttpHeaderAccumulator::Status::Complete);

  std::string over = "HTTP/1.1 101 OK\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  HttpHeaderAccumulator big(cap);
  std::size_t total = 0;
  HttpHeaderAccumulator::Status st = HttpHeaderAccumulator::Status::NeedMore;
  // One byte per call: the accumulator must report TooLarge and have consumed no more than the cap
  // in total.
  for (std::size_t i = 0; i < over.size() && st == HttpHeaderAccumulator::Status::NeedMore; ++i) {
    st = big.feed(bytes(over) + i, 1, used);
    total += used;
  }
  EXPECT_EQ(st, HttpHeaderAccumulator::Status::TooLarge);
  EXPECT_LE(big.header().size(), cap);
  EXPECT_LE(total, cap);
}
