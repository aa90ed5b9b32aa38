// SLWebSocket against a scripted peer on 127.0.0.1: handshake, outgoing and incoming frames,
// closing, drops, time-outs (on the manual clock) and the network thread.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <thread>
#include <fstream>
#include <set>

#include "dispatch/clock.h"
#include "dispatch/queues.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "ws_peer.hpp"
#include "testsupport/resident_memory.h"

using namespace sockline;
using namespace wstest;
using net::testing::ScriptedServer;
using Events = std::vector<std::string>;
using Script = ScriptedServer::Script;

namespace {

// Every scripted server listens on loopback, so only its port and the path vary.
std::string wsURL(const ScriptedServer& server, const std::string& path = "/") {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Opens a socket with `recorder` as delegate; the caller keeps both alive.
std::shared_ptr<SLWebSocket> openSocket(const std::string& url, std::shared_ptr<Recorder> recorder,
                                        std::optional<std::vector<std::string>> protocols = {}) {
  // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions that
  // return void.
  auto ws = SLWebSocket::initWithURL(url, std::move(protocols));
  EXPECT_TRUE(ws);
  ws->setDelegate(recorder);
  ws->open();
  return ws;
}

// Waits until the socket has reported its end (closed by then), then until it has let go of itself.
void waitForEnd(std::shared_ptr<SLWebSocket>& ws, const Recorder& recorder) {
  // Requires the end first and the closed state at that moment. Only then does it drop the
  // caller's reference, taken by reference so it can be reset, and wait for the socket to free
  // itself. Draining the main queue at the end lets queued callbacks finish.
  EXPECT_TRUE(runUntil([&] { return recorder.ended(); })) << ::testing::PrintToString(recorder.events());
  EXPECT_EQ(recorder.readyStateAtEnd(), SL_CLOSED);
  std::weak_ptr<SLWebSocket> weak = ws;
  ws.reset();
  EXPECT_TRUE(runUntil([&] { return weak.expired(); })) << "the socket released itself";
  dispatch::drainMainQueue();
}

void expectNoPeerFailures(ScriptedServer& server) {
  // Waits for the script to finish first, so that every failed check() has been recorded before
  // failures() is read.
  EXPECT_TRUE(server.waitFinished());
  EXPECT_EQ(server.failures(), std::vector<std::string>{});
}

// Reads the client's frames until its close frame, then replies and waits for the end.
asio::awaitable<ClientFrame> readUntilClose(Conn& c, bool reply) {
  for (;;) {
    // Skips data and control frames until the close frame arrives.
    ClientFrame f = co_await readClientFrame(c);
    if (f.opcode == 8) {
      // Echoes the client's code, or 1000 when its close frame carried none. For example, a close
      // with code 4000 gets a close with code 4000 back.
      if (reply) co_await c.write(serverClose(f.closeCode() >= 0 ? f.closeCode() : 1000));
      // Waits for the client to end the TCP connection after the closing handshake.
      co_await c.readToEnd();
      co_return f;
    }
  }
}

// The usual form, which replies to the close. Scripts whose handshake reply already ends with a
// server close pass false instead.
asio::awaitable<ClientFrame> readUntilClose(Conn& c) { return readUntilClose(c, true); }

}  // namespace

// --- handshake -------------------------------------------------------------------------------

TEST(SLWebSocketPeer, HandshakeTable) {
  struct Case {
    const char* name;
    HandshakeReply reply;
    std::optional<std::vector<std::string>> protocols;
    Events expected;
    std::optional<std::string> protocol;
  };
  // 700 lines of 31 characters plus CRLF make 23,100 bytes, enough for the client to refuse the
  // header as too large.
  std::vector<std::string> hugeHeader(700, "X-Padding: " + std::string(20, 'p'));
  const Case cases[] = {
      {"101", {}, std::nullopt, {"open", "close:1000:<none>:clean"}, std::nullopt},
      {"200 with a good accept value",
       {.statusLine = "HTTP/1.1 200 OK"},
       std::nullopt,
       {"open", "close:1000:<none>:clean"},
       std::nullopt},
      {"404",
       {.statusLine = "HTTP/1.1 404 Not Found"},
       std::nullopt,
       {"fail:SLWebSocketErrorDomain:2132:received bad response code from server 404"},
       std::nullopt},
      {"missing accept",
       {.sendAccept = false},
       std::nullopt,
       {"fail:SLWebSocketErrorDomain:2133:Invalid Sec-WebSocket-Accept response"},
       std::nullopt},
      {"accept in another letter case",
       {.acceptWrongCase = true},
       std::nullopt,
       {"fail:SLWebSocketErrorDomain:2133:Invalid Sec-WebSocket-Accept response"},
       std::nullopt},
      {"header dripped one byte at a time",
       {.dripped = true},
       std::nullopt,
       {"open", "close:1000:<none>:clean"},
       std::nullopt},
      {"frame right behind the header",
       {.trailing = serverText("first")},
       std::nullopt,
       {"open", "text:first", "close:1000:<none>:clean"},
       std::nullopt},
      {"oversized header",
       {.extraLines = hugeHeader},
       std::nullopt,
       {"fail:SLWebSocketErrorDomain:2135:Handshake response header too large"},
       std::nullopt},
      {"malformed status line",
       {.statusLine = "HTTP/1.1 10x Nope"},
       std::nullopt,
       {"fail:SLWebSocketErrorDomain:2134:Invalid HTTP response from server"},
       std::nullopt},
      {"requested subprotocol",
       {.extraLines = {"Sec-WebSocket-Protocol: chat"}},
       std::vector<std::string>{"superchat", "chat"},
       {"open", "close:1000:<none>:clean"},
       "chat"},
      {"no list: the server's subprotocol is accepted",
       {.extraLines = {"Sec-WebSocket-Protocol: anything"}},
       std::nullopt,
       {"open", "close:1000:<none>:clean"},
       "anything"},
      {"unrequested subprotocol",
       {.extraLines = {"Sec-WebSocket-Protocol: other"}},
       std::vector<std::string>{"chat"},
       {"fail:SLWebSocketErrorDomain:2133:Server specified Sec-WebSocket-Protocol that wasn't requested"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool opens = c.expected.front() == "open";
    HandshakeReply reply = c.reply;
    // Cases that open get a server close 1000 after any trailing frame. The client then answers
    // with its own close, and the case ends without a call to close().
    if (opens) reply.trailing = concat({reply.trailing, serverClose(1000)});
    ScriptedServer server([reply, opens](Conn& conn) -> asio::awaitable<void> {
      try {
        co_await acceptHandshake(conn, reply);
        if (opens) {
          ClientFrame f = co_await readClientFrame(conn);
          check(f.opcode == 8 && f.closeCode() == 1000, "close reply");
        }
        co_await conn.readToEnd();
      } catch (const std::system_error&) {
        // When the client refuses the handshake, it may hang up while the server is still writing.
        // That error is only expected in the failing cases.
        if (opens) throw;  // a refused handshake may see the client hang up mid-write
      }
    });
    auto recorder = std::make_shared<Recorder>();
    auto ws = openSocket(wsURL(server), recorder, c.protocols);
    waitForEnd(ws, *recorder);
    EXPECT_EQ(recorder->events(), c.expected);
    // Only the 404 case has code 2132, and it must also carry the status as a 64-bit integer in
    // userInfo.
    if (c.expected.front().find(":2132:") != std::string::npos) {
      auto e = recorder->error();
      ASSERT_TRUE(e);
      EXPECT_EQ(std::get<std::int64_t>(e->userInfo.at("HTTPResponseStatusCode")), 404);
    }
    expectNoPeerFailures(server);
  }
}

TEST(SLWebSocketPeer, ProtocolAndHeadersOfAnOpenSocket) {
  const HandshakeReply reply = withLines({"Sec-WebSocket-Protocol: chat", "X-Server: yes"});
  ScriptedServer server([reply](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c, reply);
    co_await readUntilClose(c);
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder, std::vector<std::string>{"chat"});
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  EXPECT_EQ(ws->readyState(), SL_OPEN);
  EXPECT_EQ(ws->protocol(), "chat");
  auto headers = ws->receivedHTTPHeaders();
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->statusCode, 101);
  // The lowercase lookup finds "X-Server", so header names are matched regardless of letter case.
  EXPECT_EQ(*headers->headers.get("x-server"), "yes");
  ws->close();
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "close:1000:<none>:clean"}));
  expectNoPeerFailures(server);
}

TEST(SLWebSocketPeer, RequestHead) {
  auto request = std::make_shared<std::string>();
  std::mutex m;
  // The script runs on the server's thread, so the captured request text is handed over under the
  // mutex.
  ScriptedServer server([&, request](Conn& c) -> asio::awaitable<void> {
    std::string r = co_await acceptHandshake(c);
    {
      std::lock_guard<std::mutex> lock(m);
      *request = r;
    }
    co_await readUntilClose(c);
  });
  SLURLRequest req =
      SLURLRequest::requestWithURL("ws://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/chat?room=1");
  req.allHTTPHeaderFields = {{"X-Client", "norvo"}, {"origin", "http://mine.example"}};
  auto ws = SLWebSocket::initWithURLRequest(req, std::vector<std::string>{"a", "b"});
  // A cookie whose value contains CRLF is refused. The line below it checks that its text does not
  // appear in the request at all.
  ASSERT_TRUE(ws->setRequestCookies({{"session", "42"}, {"theme", "dark"}}));
  EXPECT_FALSE(ws->setRequestCookies({{"evil", "x\r\nInjected: 1"}}));
  auto recorder = std::make_shared<Recorder>();
  ws->setDelegate(recorder);
  ws->open();
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  ws->close();
  waitForEnd(ws, *recorder);
  expectNoPeerFailures(server);

  std::lock_guard<std::mutex> lock(m);
  // The request line carries the path and query but not the user info from the URL.
  EXPECT_EQ(request->substr(0, request->find("\r\n")), "GET /chat?room=1 HTTP/1.1");
  // Reuses the response parser by putting a status line in place of the request line and keeping
  // everything from the first CRLF on.
  auto h = net::HttpResponseHeader::parse("HTTP/1.1 200 OK" + request->substr(request->find("\r\n")));
  ASSERT_TRUE(h);
  // The Host header includes the port.
  EXPECT_EQ(*h->headers.get("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(*h->headers.get("Origin"), "http://mine.example");
  EXPECT_EQ(*h->headers.get("Upgrade"), "websocket");
  EXPECT_EQ(*h->headers.get("Connection"), "Upgrade");
  // The key is 16 random bytes in base64, which is always 24 characters.
  EXPECT_EQ(h->headers.get("Sec-WebSocket-Key")->size(), 24u);
  EXPECT_EQ(*h->headers.get("Sec-WebSocket-Version"), "13");
  // Requested subprotocols are joined with ", " in the order given.
  EXPECT_EQ(*h->headers.get("Sec-WebSocket-Protocol"), "a, b");
  // Cookies are written as name=value pairs separated by "; ", in the order given.
  EXPECT_EQ(*h->headers.get("Cookie"), "session=42; theme=dark");
  EXPECT_EQ(*h->headers.get("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(*h->headers.get("X-Client"), "norvo");
  EXPECT_EQ(request->find("Injected"), std::string::npos);
}

TEST(SLWebSocketPeer, InitialisersRefuseWhatWouldBreakTheRequest) {
  // Refused URLs: a wrong scheme, a scheme without "//", CRLF in the URL, no host, a scheme
  // without any authority, and a port above 65535.
  const char* urls[] = {"ftp://h/", "ws:/h", "ws://h/\r\nX: y", "ws://", "mailto:a@b", "ws://h:99999/"};
  for (const char* u : urls) EXPECT_FALSE(SLWebSocket::initWithURL(u)) << u;
  // The scheme is matched regardless of letter case, and https is accepted.
  EXPECT_TRUE(SLWebSocket::initWithURL("HTTPS://example.com/x"));
  EXPECT_FALSE(SLWebSocket::initWithURL("ws://h/", std::vector<std::string>{"bad\r\nproto"}));
  SLURLRequest r = SLURLRequest::requestWithURL("ws://h/");
  r.allHTTPHeaderFields = {{"X", "v\r\nInjected: 1"}};
  EXPECT_FALSE(SLWebSocket::initWithURLRequest(r));
  r.allHTTPHeaderFields = {{"Bad Name", "v"}};
  EXPECT_FALSE(SLWebSocket::initWithURLRequest(r));
}

// --- outgoing frames -------------------------------------------------------------------------

TEST(SLWebSocketPeer, OutgoingFramesAreFinalMaskedWithAFreshKeyEach) {
  // Sizes on both sides of each length form: up to 125 fits the 7-bit field, 126 to 65535 use the
  // 16-bit form (126), and 65536 and above use the 64-bit form (127).
  const std::vector<std::size_t> sizes{0, 125, 126, 65535, 65536, 16u << 20};
  auto pattern = [](std::size_t size) {
    SLData d(size);
    // Adding size to each byte makes payloads of different sizes differ, so a frame sent in the
    // wrong order fails the payload check.
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 31 + size);
    return d;
  };
  std::mutex m;
  std::vector<std::array<std::uint8_t, 4>> keys;
  ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    for (std::size_t size : sizes) {
      ClientFrame f = co_await readClientFrame(c);
      check(f.fin && f.rsv == 0 && f.opcode == 2 && f.masked, "FIN, no RSV, binary, masked");
      // For example, 125 gives form 0, 126 and 65535 give 126, and 65536 gives 127.
      int form = size <= 125 ? 0 : size <= 65535 ? 126 : 127;
      check(f.lengthForm == form, "length form for " + std::to_string(size));
      check(f.payload == pattern(size), "payload of " + std::to_string(size));
      std::lock_guard<std::mutex> lock(m);
      keys.push_back(f.key);
    }
    for (int i = 0; i < 2; ++i) {
      ClientFrame f = co_await readClientFrame(c);
      check(f.opcode == 1 && f.text() == "same", "text frame");
      std::lock_guard<std::mutex> lock(m);
      keys.push_back(f.key);
    }
    // The empty message sent at 737 must produce no frame. If it did, that frame would arrive here
    // and fail the ping check.
    ClientFrame ping = co_await readClientFrame(c);
    check(ping.opcode == 9 && ping.payload.empty() && ping.masked, "empty ping");
    // The empty pong shows up as the "pong:0" event the test waits for.
    co_await c.write(serverFrame(10, {}));
    co_await readUntilClose(c);
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  for (std::size_t size : sizes) ws->send(pattern(size));
  ws->send(std::string("same"));
  // Two identical texts show that the mask key does not depend on the payload.
  ws->send(std::string("same"));
  ws->send(SLMessage{});  // nothing: no frame
  ws->sendPing(std::nullopt);
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 2; }));
  ws->close();
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "pong:0", "close:1000:<none>:clean"}));
  expectNoPeerFailures(server);
  std::lock_guard<std::mutex> lock(m);
  // Eight keys are collected, six binary frames and two text frames, and all of them must differ.
  std::set<std::array<std::uint8_t, 4>> distinct(keys.begin(), keys.end());
  EXPECT_EQ(distinct.size(), keys.size()) << "a new mask key for every frame";
}

// --- incoming frames -------------------------------------------------------------------------

namespace {

struct Expect {
  std::uint8_t opcode;
  std::string payload;  // for a close frame: the reason
  // -1 for frames other than close.
  int code = -1;        // close code
};

struct IncomingCase {
  std::string name;
  Bytes send;
  std::vector<Expect> frames;  // what the client must send back, in order
  Events events;               // after "open"
  // The server closes only once it has read the replies before the close (pongs go out after
  // the delegate queue has had its turn, so a close right behind a ping would overtake them).
  bool closeAfterReplies = false;
};

void runIncoming(const IncomingCase& c, std::uint64_t maxMessage = 0) {
  SCOPED_TRACE(c.name);
  ScriptedServer server([c](Conn& conn) -> asio::awaitable<void> {
    co_await acceptHandshake(conn);
    co_await conn.write(c.send);
    for (const auto& e : c.frames) {
      // Only in those cases does the server write its close before reading the client's close. In
      // the others, the client closes on its own because of a protocol error, or the send bytes
      // already end with a server close.
      if (e.opcode == 8 && c.closeAfterReplies) co_await conn.write(serverClose(1000));
      ClientFrame f = co_await readClientFrame(conn);
      check(f.masked && f.fin, "masked final frame");
      check(f.opcode == e.opcode, "opcode " + std::to_string(f.opcode) + " expected " + std::to_string(e.opcode));
      if (e.opcode == 8) {
        check(f.closeCode() == e.code, "close code " + std::to_string(f.closeCode()));
        check(f.closeReason() == e.payload, "close reason '" + f.closeReason() + "'");
      } else {
        check(f.text() == e.payload, "payload");
      }
    }
    co_await conn.readToEnd();
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = SLWebSocket::initWithURL(wsURL(server));
  // 0 keeps the socket's default maximum message size.
  if (maxMessage) ws->setMaximumMessageSize(maxMessage);
  ws->setDelegate(recorder);
  ws->open();
  waitForEnd(ws, *recorder);
  Events expected{"open"};
  expected.insert(expected.end(), c.events.begin(), c.events.end());
  EXPECT_EQ(recorder->events(), expected);
  expectNoPeerFailures(server);
}

Expect closeWith(int code, std::string reason = "") { return {8, std::move(reason), code}; }
// A close the client starts because of a protocol error is reported with code 0 and no reason.
const Events kProtocolClose{"close:0:<none>:clean"};

}  // namespace

TEST(SLWebSocketPeer, IncomingFramesTable) {
  // Cases that should end normally append this close after their frames.
  const Bytes normalEnd = serverClose(1000);
  // In serverText and serverFrame, the third argument is FIN, and an opcode of 0 marks a
  // continuation fragment.
  std::vector<IncomingCase> cases = {
      {"fragmented text with pings between",
       concat({serverText("Hel", false), serverFrame(9, toBytes("p1")), serverText("lo", false, 0), serverFrame(9, {}),
               serverText(" world", true, 0)}),
       {{10, "p1"}, {10, ""}, closeWith(1000)},
       {"text:Hello world", "close:1000:<none>:clean"},
       true},
      {"ping of 125 bytes",
       serverFrame(9, Bytes(125, 'x')),
       {{10, std::string(125, 'x')}, closeWith(1000)},
       {"close:1000:<none>:clean"},
       true},
      {"ping of 126 bytes",
       serverFrame(9, Bytes(126, 'x')),
       {closeWith(1002, "Control frames cannot have payloads larger than 126 bytes")},
       kProtocolClose},
      {"binary and empty text",
       concat({serverFrame(2, {1, 2, 3}), serverText(""), normalEnd}),
       {closeWith(1000)},
       {"binary:3", "text:", "close:1000:<none>:clean"}},
      {"pong", concat({serverFrame(10, {1, 2}), normalEnd}), {closeWith(1000)}, {"pong:2", "close:1000:<none>:clean"}},
      {"RSV1", serverFrame(1, toBytes("x"), true, 0x40), {closeWith(1002, "Server used RSV bits")}, kProtocolClose},
      {"RSV3", serverFrame(2, toBytes("x"), true, 0x10), {closeWith(1002, "Server used RSV bits")}, kProtocolClose},
      {"opcode 3", serverFrame(3, toBytes("x")), {closeWith(1002, "Unknown opcode 3")}, kProtocolClose},
      {"opcode 11", serverFrame(11, {}), {closeWith(1002, "Unknown opcode 11")}, kProtocolClose},
      {"masked server frame",
       serverFrame(1, toBytes("hi"), true, 0, true),
       {closeWith(1002, "Client must receive unmasked data")},
       kProtocolClose},
      {"continuation with no message",
       serverText("x", true, 0),
       {closeWith(1002, "cannot continue a message")},
       kProtocolClose},
      {"text before a protocol error arrives, nothing after it",
       concat({serverText("first"), serverFrame(1, toBytes("x"), true, 0x40), serverText("late")}),
       {closeWith(1002, "Server used RSV bits")},
       {"text:first", "close:0:<none>:clean"}},
      {"server close 1001 with a reason", serverClose(1001, "bye"), {closeWith(1000)}, {"close:1001:bye:clean"}},
      {"server close with a code only", serverClose(1000), {closeWith(1000)}, {"close:1000:<none>:clean"}},
      {"empty server close", serverFrame(8, {}), {closeWith(1000)}, {"close:1005:<none>:clean"}},
      {"close with one byte",
       serverFrame(8, {3}),
       {closeWith(1002, "Payload for close must be larger than 2 bytes")},
       kProtocolClose},
      {"close reason not UTF-8",
       serverClose(1000, "\xFF"),
       {closeWith(1002, "Close reason MUST be valid UTF-8")},
       kProtocolClose},
  };
  // Codes the client accepts from a server: defined codes from 1011 to 1014 and the range 3000 to
  // 4999.
  for (int code : {1011, 1012, 1013, 1014, 3000, 4999}) {
    cases.push_back({"close code " + std::to_string(code),
                     serverClose(code),
                     {closeWith(1000)},
                     {"close:" + std::to_string(code) + ":<none>:clean"}});
  }
  // Refused codes: 999 is below 1000, 1004, 1005, 1006 and 1015 are reserved, and 2999 and 5000
  // fall just outside 3000 to 4999.
  for (int code : {999, 1004, 1005, 1006, 1015, 2999, 5000}) {
    cases.push_back({"close code " + std::to_string(code),
                     serverClose(code),
                     {closeWith(1002, "Cannot have close code of " + std::to_string(code))},
                     kProtocolClose});
  }
  const std::pair<const char*, std::string> invalidText[] = {
      {"0xFF", "ok\xFF"},
      {"overlong", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"message ends inside a character", "ok\xF0\x9F\x98"},
  };
  for (const auto& [name, bytes] : invalidText) {
    cases.push_back({std::string("invalid UTF-8: ") + name,
                     serverText(bytes),
                     {closeWith(1007, "Text frames must be valid UTF-8")},
                     kProtocolClose});
  }
  // Six bytes: 'a', a four-byte character and 'z'. Cuts 2 to 4 fall inside the character, so
  // validation has to carry an incomplete character from one fragment to the next.
  const std::string emoji = "a\xF0\x9F\x98\x80z";
  for (std::size_t cut = 1; cut < emoji.size(); ++cut) {
    cases.push_back(
        {"4-byte character split at " + std::to_string(cut),
         concat({serverText(emoji.substr(0, cut), false), serverText(emoji.substr(cut), true, 0), normalEnd}),
         {closeWith(1000)},
         {"text:" + emoji, "close:1000:<none>:clean"}});
  }
  // Each case starts its own scripted server.
  for (const auto& c : cases) runIncoming(c);
}

TEST(SLWebSocketPeer, MessageSizeLimit) {
  // The limit is 1000: a message of exactly 1000 bytes is delivered, and one of 1001 fails the
  // connection with 1009. It is reported as a failure, not as a close.
  runIncoming({"over the limit",
               concat({serverFrame(2, Bytes(1000, 1)), serverFrame(2, Bytes(1001, 2))}),
               {closeWith(1009, "Message too big")},
               {"binary:1000", "fail:SLWebSocketErrorDomain:2147:Message too big"}},
              1000);
}

TEST(SLWebSocketPeer, DelegateMayDeclineTextConversion) {
  const HandshakeReply reply = withTrailing(concat({serverText("abc"), serverClose(1000)}));
  ScriptedServer server([reply](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c, reply);
    // The handshake reply already ends with the server's close, so the script must not send a
    // second one.
    co_await readUntilClose(c, false);
  });
  auto recorder = std::make_shared<Recorder>();
  // With convertText off, a text message reaches the delegate as bytes, reported here as
  // "binary:3".
  recorder->convertText = false;
  auto ws = openSocket(wsURL(server), recorder);
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "binary:3", "close:1000:<none>:clean"}));
  expectNoPeerFailures(server);
}

// --- closing, dropping and sending at the wrong time -----------------------------------------

TEST(SLWebSocketPeer, ClosingReasonsAndCodes) {
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    ClientFrame f = co_await readClientFrame(c);
    check(f.opcode == 8 && f.closeCode() == 4000, "close code 4000");
    check(f.payload.size() <= 125, "close frame payload at most 125 bytes");
    check(sockline::isValidUtf8(f.closeReason()), "reason cut at a character boundary");
    check(f.closeReason().size() == 122, "reason cut to 122 bytes");
    co_await c.write(serverClose(4000, "ok"));
    co_await c.readToEnd();
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  // Refused codes include 2000, which is below 3000 and not defined, 70000, which does not fit in
  // 16 bits, and -1. None of these calls sends a frame, so the first frame the server sees is the
  // 4000 close.
  for (std::int64_t bad : {0, 999, 1004, 1005, 1006, 1015, 2000, 5000, 70000, -1}) {
    EXPECT_FALSE(ws->closeWithCode(bad, std::nullopt)) << bad;
  }
  std::string reason;
  for (int i = 0; i < 100; ++i) reason += "\xC3\xA9";  // 200 bytes of two-byte characters
  // 200 bytes of two-byte characters leave 123 bytes of room for the reason, but 123 would split a
  // character. The reason is therefore cut to 122 bytes, 61 whole characters.
  EXPECT_TRUE(ws->closeWithCode(4000, reason));
  // Returns true while the socket is already closing, but sends nothing, so the server still sees
  // a single close frame.
  EXPECT_TRUE(ws->closeWithCode(1000, std::nullopt));  // already closing: nothing more is sent
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "close:4000:ok:clean"}));
  expectNoPeerFailures(server);
}

TEST(SLWebSocketPeer, PingsDuringTheClosingHandshakeAreAnswered) {
  // After our close frame, until the server's close arrives, a ping still gets its pong.
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    ClientFrame close = co_await readClientFrame(c);
    check(close.opcode == 8 && close.closeCode() == 1000, "the client's close frame");
    // Each ping is written only after the previous pong has been read, so each pong is checked
    // against its own ping.
    for (const char* payload : {"p1", "p2"}) {
      co_await c.write(serverFrame(9, toBytes(payload)));
      ClientFrame pong = co_await readClientFrame(c);
      check(pong.opcode == 10 && pong.text() == payload, std::string("pong for ") + payload);
    }
    co_await c.write(serverClose(1000, "bye"));
    co_await c.readToEnd();
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  ws->close();
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "close:1000:bye:clean"}));
  expectNoPeerFailures(server);
}

TEST(SLWebSocketPeer, SendsBeforeOpenAndAfterCloseAreDropped) {
  auto logged = std::make_shared<std::vector<std::string>>();
  auto m = std::make_shared<std::mutex>();
  // The dropped sends are debug lines of the socket's category.
  struct RestoreDebug {
    bool debug = ns::log::debugEnabled();
    ~RestoreDebug() { ns::log::setDebugEnabled(debug); }
  } restore;
  ns::log::setDebugEnabled(true);
  const ns::log::ScopedSink catcher([logged, m](const ns::log::Entry& entry) {
    std::lock_guard<std::mutex> lock(*m);
    if (entry.category == ns::log::Category::WebSocket && entry.level == ns::log::Level::Debug) {
      logged->push_back(entry.text);
    }
  });
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    ClientFrame first = co_await readClientFrame(c);
    check(first.opcode == 1 && first.text() == "after open", "first frame is the one sent when open");
    ClientFrame close = co_await readClientFrame(c);
    check(close.opcode == 8 && close.closeCode() == 1000, "then the close frame, nothing else");
    co_await c.write(serverClose(1000));
    co_await c.readToEnd();
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  // Both of these calls happen before open and must be dropped.
  ws->send(std::string("too early"));
  ws->sendPing(SLData{1});
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  ws->send(std::string("after open"));
  ws->close();
  // This send comes after close() and is dropped as well.
  ws->send(std::string("too late"));
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events(), (Events{"open", "close:1000:<none>:clean"}));
  expectNoPeerFailures(server);
  std::lock_guard<std::mutex> lock(*m);
  // Three "not open" lines: the early text, the early ping and the late text.
  EXPECT_EQ(std::count_if(logged->begin(), logged->end(),
                          [](const std::string& l) { return l.find("not open") != std::string::npos; }),
            3);
}

TEST(SLWebSocketPeer, DropsTable) {
  struct Case {
    const char* name;
    Script script;
    Events expected;
    bool pingAfterOpen = false;
  };
  const Case cases[] = {
      {"drop after the handshake",
       [](Conn& c) -> asio::awaitable<void> {
         co_await acceptHandshake(c);
         c.close();
       },
       {"open", "close:1001:Stream end encountered:unclean"}},
      {"drop before the response",
       [](Conn& c) -> asio::awaitable<void> {
         co_await c.readUntil("\r\n\r\n");
         c.close();
       },
       {"close:1001:Stream end encountered:unclean"}},
      {"drop in the middle of a frame",
       [reply = withTrailing(Bytes{0x81, 0x05, 'h', 'e'})](Conn& c) -> asio::awaitable<void> {
         co_await acceptHandshake(c, reply);
         c.close();
       },
       {"open", "close:1001:Stream end encountered:unclean"}},
      {"reset after the handshake",
       [](Conn& c) -> asio::awaitable<void> {
         co_await acceptHandshake(c);
         // Waiting for the ping makes sure the client has the handshake response before the reset.
         // The reset then shows up as ECONNRESET rather than as a failed handshake.
         co_await readClientFrame(c);  // the response has arrived: the client pinged
         c.reset();
       },
       {"open", "fail:NSPOSIXErrorDomain:" + std::to_string(ECONNRESET) + ":Connection reset by peer"},
       true},
      {"drop after a failed handshake: no close follows",
       [reply = withStatus("HTTP/1.1 500 Oops")](Conn& c) -> asio::awaitable<void> {
         co_await acceptHandshake(c, reply);
         c.close();
       },
       {"fail:SLWebSocketErrorDomain:2132:received bad response code from server 500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    auto recorder = std::make_shared<Recorder>();
    auto ws = openSocket(wsURL(server), recorder);
    if (c.pingAfterOpen) {
      ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
      ws->sendPing(std::nullopt);
    }
    waitForEnd(ws, *recorder);
    EXPECT_EQ(recorder->events(), c.expected);
    expectNoPeerFailures(server);
  }
}

TEST(SLWebSocketPeer, ServerThatNeverAnswersTheCloseIsDroppedAfterTenSeconds) {
  // On the manual clock, only advance() moves the socket's timers. The steps of 9 and 1 seconds
  // below place the limit at exactly 10 seconds.
  dispatch::ScopedManualClock clock;
  std::atomic<bool> gotClose{false};
  std::atomic<bool> sawEnd{false};
  ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    ClientFrame f = co_await readClientFrame(c);
    check(f.opcode == 8, "close frame");
    gotClose = true;
    sawEnd = co_await c.readToEnd();  // never answers
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
  ws->close();
  // The clock is advanced only once the close frame is known to have left.
  ASSERT_TRUE(runUntil([&] { return gotClose.load(); }));
  clock.advance(std::chrono::seconds(9));
  // Runs whatever the clock advance made due, so the state read next is current.
  dispatch::drainMainQueue();
  EXPECT_EQ(ws->readyState(), SL_CLOSING);
  clock.advance(std::chrono::seconds(1));
  waitForEnd(ws, *recorder);
  // A dropped closing handshake is reported as 1006 and not clean.
  EXPECT_EQ(recorder->events(), (Events{"open", "close:1006:<none>:unclean"}));
  expectNoPeerFailures(server);
  // readToEnd returned true, so the client ended the connection in order after giving up.
  EXPECT_TRUE(sawEnd.load());
}

TEST(SLWebSocketPeer, ConnectTimeOutFailsOnceAndReportsNoClose) {
  dispatch::ScopedManualClock clock;
  std::atomic<bool> gotRequest{false};
  ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
    co_await c.readUntil("\r\n\r\n");
    gotRequest = true;
    co_await c.readToEnd();  // never answers
  });
  SLURLRequest r = SLURLRequest::requestWithURL(wsURL(server));
  // The 5-second limit is passed at the 1-second step below, after the first 4 seconds left the
  // socket connecting.
  r.timeoutInterval = 5;
  auto ws = SLWebSocket::initWithURLRequest(r);
  auto recorder = std::make_shared<Recorder>();
  ws->setDelegate(recorder);
  ws->open();
  ASSERT_TRUE(runUntil([&] { return gotRequest.load(); }));
  clock.advance(std::chrono::seconds(4));
  dispatch::drainMainQueue();
  EXPECT_EQ(ws->readyState(), SL_CONNECTING);
  clock.advance(std::chrono::seconds(1));
  waitForEnd(ws, *recorder);
  // The time-out produces one failure and no close event.
  EXPECT_EQ(recorder->events(), (Events{"fail:com.quarrow.Sockline:504:Timeout Connecting to Server"}));
  expectNoPeerFailures(server);
}

TEST(SLWebSocketPeer, CloseBeforeTheHandshakeSendsNoCloseFrame) {
  std::atomic<bool> gotRequest{false};
  ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
    co_await c.readUntil("\r\n\r\n");
    gotRequest = true;
    // The client sent nothing after the request, not even a close frame, before it ended the
    // connection.
    check(co_await c.readToEnd(), "orderly end with nothing after the request");
  });
  auto recorder = std::make_shared<Recorder>();
  auto ws = openSocket(wsURL(server), recorder);
  ASSERT_TRUE(runUntil([&] { return gotRequest.load(); }));
  ws->close();
  waitForEnd(ws, *recorder);
  // Closing before the handshake completes is reported as code 0 with no reason.
  EXPECT_EQ(recorder->events(), (Events{"close:0:<none>:clean"}));
  expectNoPeerFailures(server);

  // A socket closed before it was opened reports nothing and keeps nothing alive, also when it is
  // opened afterwards (which does nothing: no connection is made).
  for (bool openAfterwards : {false, true}) {
    SCOPED_TRACE(openAfterwards ? "closed, then opened" : "closed, never opened");
    ScriptedServer unused([](Conn&) -> asio::awaitable<void> { co_return; });
    auto never = SLWebSocket::initWithURL(wsURL(unused));
    auto quiet = std::make_shared<Recorder>();
    never->setDelegate(quiet);
    never->close();
    if (openAfterwards) never->open();
    std::weak_ptr<SLWebSocket> weak = never;
    never.reset();
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    dispatch::drainMainQueue();
    EXPECT_TRUE(quiet->events().empty());
    // No connection was ever accepted, not even after open().
    EXPECT_EQ(unused.accepted(), 0);
  }
}

// --- threads and queues ----------------------------------------------------------------------

TEST(SLWebSocketPeer, OneNetworkThreadAndACustomDelegateQueue) {
  auto script = [reply = withTrailing(serverText("hi"))](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c, reply);
    co_await readUntilClose(c);
  };
  ScriptedServer a(script), b(script);
  auto recA = std::make_shared<Recorder>(), recB = std::make_shared<Recorder>();
  auto wsA = openSocket(wsURL(a), recA);
  // Socket B delivers its callbacks on its own serial queue, while A uses the default. The check
  // at 1174 shows B's events still arrive in order.
  auto serial = std::make_shared<dispatch::SerialQueue>("test.delegate");
  auto wsB = SLWebSocket::initWithURL(wsURL(b));
  wsB->setDelegateDispatchQueue(serial);
  wsB->setDelegate(recB);
  wsB->open();
  ASSERT_TRUE(runUntil([&] { return recA->count() >= 2 && recB->count() >= 2; }));
  // Both sockets run on the one network thread: its full name for the program, its short one
  // for the kernel.
  EXPECT_EQ(SL_networkRunLoop().name(), "com.quarrow.Sockline.NetworkThread");
  // The kernel's name for the thread is read from /proc, where Linux keeps at most 15 characters.
  // "SocklineNetwork" is exactly 15.
  std::ifstream comm("/proc/self/task/" + std::to_string(SL_networkRunLoop().nativeId()) + "/comm");
  std::string osName;
  std::getline(comm, osName);
  EXPECT_EQ(osName, "SocklineNetwork");
  // The same run loop object is returned on every call.
  EXPECT_EQ(&SL_networkRunLoop(), &SL_networkRunLoop());
  wsA->close();
  wsB->close();
  waitForEnd(wsA, *recA);
  waitForEnd(wsB, *recB);
  EXPECT_EQ(recB->events(), (Events{"open", "text:hi", "close:1000:<none>:clean"}));
  expectNoPeerFailures(a);
  expectNoPeerFailures(b);
}

namespace {

// A recorder that also notes every callback that runs anywhere but on `expected`.
class QueueRecorder : public Recorder {
 public:
  explicit QueueRecorder(std::shared_ptr<dispatch::Executor> expected) : expected_(std::move(expected)) {}
  void webSocketDidOpen(SLWebSocket& ws) override {
    note();
    Recorder::webSocketDidOpen(ws);
  }
  void webSocketDidReceiveMessage(SLWebSocket& ws, const SLMessage& m) override {
    note();
    Recorder::webSocketDidReceiveMessage(ws, m);
  }
  void webSocketDidFailWithError(SLWebSocket& ws, const SLError& e) override {
    note();
    Recorder::webSocketDidFailWithError(ws, e);
  }
  void webSocketDidCloseWithCode(SLWebSocket& ws, std::int64_t code, const std::optional<std::string>& reason,
                                 bool clean) override {
    note();
    Recorder::webSocketDidCloseWithCode(ws, code, reason, clean);
  }
  int elsewhere() const { return elsewhere_.load(); }

 private:
  void note() {
    // Counts callbacks that run off the expected executor. The counter is atomic because such
    // callbacks may run on any thread.
    if (!expected_->isCurrent()) ++elsewhere_;
  }
  std::shared_ptr<dispatch::Executor> expected_;
  std::atomic<int> elsewhere_{0};
};

}  // namespace

TEST(SLWebSocketPeer, TheDelegateOperationQueueComesBeforeTheDispatchQueueAndKeepsOrder) {
  constexpr int kMessages = 40;
  Bytes texts;
  Events expected{"open"};
  for (int i = 0; i < kMessages; ++i) {
    // The server sends all 40 texts right behind the handshake response, so they arrive as one
    // burst that the client has to deliver in order.
    const Bytes text = serverText(std::to_string(i));
    texts.insert(texts.end(), text.begin(), text.end());
    expected.push_back("text:" + std::to_string(i));
  }
  expected.push_back("close:1000:<none>:clean");
  auto script = [reply = withTrailing(texts)](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c, reply);
    co_await readUntilClose(c);
  };
  struct Row {
    const char* what;
    bool setOperationQueue;
    bool clearItBeforeOpen;
  } rows[] = {
      {"an operation queue set: every callback on it, in order, none on the dispatch queue", true, false},
      {"the operation queue cleared: the callbacks go to the dispatch queue again", true, true},
      {"no operation queue: the dispatch queue", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server(script);
    auto operations = std::make_shared<dispatch::SerialQueue>("test.delegate.operations");
    auto dispatchQueue = std::make_shared<dispatch::SerialQueue>("test.delegate.dispatch");
    // Callbacks are expected on the operation queue only when it was set and not cleared; in every
    // other row they belong on the dispatch queue.
    const bool onOperations = row.setOperationQueue && !row.clearItBeforeOpen;
    auto recorder = std::make_shared<QueueRecorder>(onOperations ? std::shared_ptr<dispatch::Executor>(operations)
                                                                 : std::shared_ptr<dispatch::Executor>(dispatchQueue));
    auto ws = SLWebSocket::initWithURL(wsURL(server));
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->delegateOperationQueue(), nullptr) << "none until one is set";
    ws->setDelegateDispatchQueue(dispatchQueue);
    if (row.setOperationQueue) {
      ws->setDelegateOperationQueue(operations);
      EXPECT_EQ(ws->delegateOperationQueue(), operations);
      EXPECT_EQ(ws->delegateDispatchQueue(), dispatchQueue) << "each queue keeps its own setting";
    }
    if (row.clearItBeforeOpen) {
      ws->setDelegateOperationQueue(nullptr);
      EXPECT_EQ(ws->delegateOperationQueue(), nullptr);
    }
    ws->setDelegate(recorder);
    ws->open();
    // 41 events, open plus the 40 texts, must be in before the close.
    ASSERT_TRUE(runUntil([&] { return recorder->count() >= expected.size() - 1; }))
        << ::testing::PrintToString(recorder->events());
    ws->close();
    waitForEnd(ws, *recorder);
    EXPECT_EQ(recorder->events(), expected);
    // No callback ran on the other queue.
    EXPECT_EQ(recorder->elsewhere(), 0);
    expectNoPeerFailures(server);
  }
}

TEST(SLWebSocketPeer, OwnerMayDropTheSocketAfterOpen) {
  const HandshakeReply reply = withTrailing(concat({serverText("still here"), serverClose(1000)}));
  ScriptedServer server([reply](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c, reply);
    co_await readUntilClose(c, false);
  });
  auto recorder = std::make_shared<Recorder>();
  std::weak_ptr<SLWebSocket> weak;
  {
    // The owner's only reference ends with this block. The socket keeps itself alive until its
    // connection ends.
    auto ws = openSocket(wsURL(server), recorder);
    weak = ws;
  }
  ASSERT_TRUE(runUntil([&] { return recorder->ended(); }));
  EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
  EXPECT_EQ(recorder->events(), (Events{"open", "text:still here", "close:1000:<none>:clean"}));
  expectNoPeerFailures(server);
}

// --- hostile peers: what a peer does cannot make the client's memory grow without bound ------

namespace {

using testsupport::kResidentSizeTellsUse;
using testsupport::resetPeakResidentSize;
using testsupport::statusKiB;

// Waits on the peer's own thread until `stop` is set.
asio::awaitable<void> idleUntil(const std::atomic<bool>& stop) {
  auto executor = co_await asio::this_coro::executor;
  // Waits on a timer instead of sleeping, so the peer's thread is never blocked while it waits.
  while (!stop.load()) {
    asio::steady_timer pause(executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

TEST(SLWebSocketPeer, WritesWaitingPastTheCapFailTheConnection) {
  // 4u << 20 is 4 MiB.
  constexpr std::uint64_t kCap = 4u << 20;
  // The peak resident size may grow by this much at most (the cap, plus the buffers of the
  // stream and the peer, with room to spare); a queue without bound grows by hundreds of MiB.
  constexpr std::uint64_t kGrowthBoundKiB = 48 * 1024;
  for (bool pingFlood : {true, false}) {
    SCOPED_TRACE(pingFlood ? "a peer that floods pings and never reads"
                           : "the caller's sends to a peer that never reads");
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pingsSent{0};
    ScriptedServer server([&, pingFlood](Conn& c) -> asio::awaitable<void> {
      co_await acceptHandshake(c);
      // In this case the peer neither reads nor writes, so the client's own sends fill the queue.
      if (!pingFlood) {
        co_await idleUntil(stop);
        co_return;
      }
      Bytes batch;
      for (int i = 0; i < 256; ++i) {
        // Each ping carries 125 bytes plus a 2-byte header, 127 bytes. A batch of 256 is 32,512
        // bytes, and 8192 batches are 266,338,304 bytes.
        auto ping = serverFrame(9, Bytes(125, static_cast<std::uint8_t>(i)));
        batch.insert(batch.end(), ping.begin(), ping.end());
      }
      try {
        // About 270 MB of pings at most; the client gives up long before.
        for (int i = 0; i < 8192 && !stop.load(); ++i) {
          co_await c.write(batch);
          pingsSent += 256;
        }
      } catch (const std::system_error&) {
        // The client dropped the connection: what it should do.
      }
    });
    // Resetting the peak after the main queue is drained keeps earlier tests out of the peak
    // measured below.
    dispatch::drainMainQueue();
    resetPeakResidentSize();
    const std::uint64_t before = statusKiB("VmRSS");
    auto recorder = std::make_shared<Recorder>();
    auto ws = SLWebSocket::initWithURL(wsURL(server));
    ws->setMaximumPendingWriteSize(kCap);
    EXPECT_EQ(ws->maximumPendingWriteSize(), kCap);
    ws->setDelegate(recorder);
    ws->open();
    ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
    if (!pingFlood) {
      // 200 messages of 256 KiB are 50 MiB, far past the 4 MiB cap while nothing is read.
      for (int i = 0; i < 200; ++i) ws->send(SLData(256 * 1024, static_cast<std::uint8_t>(i)));
    }
    EXPECT_TRUE(runUntil([&] { return recorder->ended(); }, std::chrono::seconds(30)));
    const std::uint64_t peak = statusKiB("VmHWM");
    // The peer is released only after the client's end has been observed.
    stop = true;
    waitForEnd(ws, *recorder);
    EXPECT_EQ(recorder->events(),
              (Events{"open", "fail:SLWebSocketErrorDomain:2146:Too many bytes waiting to be written"}));
    if (pingFlood) {
      EXPECT_GT(pingsSent.load(), 0u);
      ASSERT_GT(before, 0u);
      // The growth check only runs where resident size reflects use.
      if (kResidentSizeTellsUse) {
        EXPECT_LT(peak - before, kGrowthBoundKiB) << "peak " << peak << " KiB, before " << before;
      }
    }
    expectNoPeerFailures(server);
  }
  // Unset, the cap follows the largest message.
  auto ws = SLWebSocket::initWithURL("ws://127.0.0.1:9/");
  ws->setMaximumMessageSize(1u << 20);
  // A 1 MiB maximum message gives a cap of 4 MiB, four times the maximum.
  EXPECT_EQ(ws->maximumPendingWriteSize(), 4u << 20);
}

// Threads that send at once, text and binary, some messages larger than the kernel takes while
// the peer does not read, with pings from the main thread between them: every frame reaches the
// peer whole, and each thread's messages arrive in the order it sent them. With a close from yet
// another thread in the middle of it, what arrives of each thread is the first messages it sent,
// the close frame comes after them and nothing follows it.
TEST(SLWebSocketPeer, SendersOnManyThreadsKeepFramesWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  constexpr int kPings = 20;
  // Odd threads send text, even ones binary (every other one from bytes the thread keeps, the
  // rest handed over). Every tenth message is larger than the kernel takes at once from a peer
  // that waits.
  auto payload = [](int thread, int seq) {
    // Every tenth message is 700 KiB. The others are 40 + (seq × 97) mod 3000 bytes; seq 7, for
    // example, gives 40 + 679 = 719.
    Bytes d(seq % 10 == 0 ? 700 * 1024 : 40 + seq * 97 % 3000);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + thread * 31 + seq);
    if (thread % 2 == 1) {
      // Mapping each byte to '0' + b mod 64 keeps bytes 48 to 111, which are ASCII. The thread and
      // sequence bytes written after it are below 128 too, so the text stays valid UTF-8.
      for (auto& b : d) b = static_cast<std::uint8_t>('0' + b % 64);  // ASCII: valid text
    }
    // The first two bytes name the sender and the message number, so the server can rebuild the
    // expected payload and check the order of each thread.
    d[0] = static_cast<std::uint8_t>(thread);
    d[1] = static_cast<std::uint8_t>(seq);
    return d;
  };
  auto message = [&payload](int thread, int seq) -> SLMessage {
    Bytes d = payload(thread, seq);
    if (thread % 2 == 1) return std::string(d.begin(), d.end());
    return d;
  };
  for (bool closeFromAnotherThread : {false, true}) {
    SCOPED_TRACE(closeFromAnotherThread ? "a close from another thread among the sends" : "all sent, then closed");
    std::atomic<bool> allSent{false};
    std::atomic<int> arrived{0};
    ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
      co_await acceptHandshake(c);
      // The server reads nothing until every send has returned, so the sends pile up behind full
      // kernel buffers.
      co_await idleUntil(allSent);  // the client's buffers fill meanwhile
      std::array<int, kThreads> next{};
      int pings = 0;
      for (;;) {
        ClientFrame f = co_await readClientFrame(c);
        check(f.fin && f.masked, "a whole masked frame");
        if (f.opcode == 8) {
          check(f.closeCode() == 1000, "the close frame");
          co_await c.write(serverClose(1000));
          break;
        }
        if (f.opcode == 9) {
          // Ping i carries the single byte i, so pings must arrive in the order they were sent.
          check(f.payload == Bytes{static_cast<std::uint8_t>(pings)}, "pings in order");
          ++pings;
          continue;
        }
        check(f.payload.size() >= 2 && f.payload[0] < kThreads, "a message of a sender");
        const int thread = f.payload[0];
        check(f.opcode == (thread % 2 == 1 ? 1 : 2), "text from odd threads, binary from even ones");
        check(f.payload == payload(thread, next[thread]),
              "message " + std::to_string(next[thread]) + " of thread " + std::to_string(thread));
        ++next[thread];
        ++arrived;
      }
      if (!closeFromAnotherThread) {
        for (int t = 0; t < kThreads; ++t) check(next[t] == kPerThread, "every message of every thread");
        check(pings == kPings, "every ping");
      }
      bool more = true;
      // After the close frame, any further read has to end with an exception because the
      // connection is over.
      try {
        co_await readClientFrame(c);
      } catch (const std::exception&) {
        more = false;  // the connection ended
      }
      check(!more, "nothing after the close frame");
    });
    auto recorder = std::make_shared<Recorder>();
    auto ws = openSocket(wsURL(server), recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1; }));
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ws, &message, &payload, &sent, t] {
        for (int seq = 0; seq < kPerThread; ++seq) {
          // Even threads send a kept Bytes lvalue for even sequence numbers and a temporary
          // message otherwise, so both ways of handing data over are exercised.
          if (t % 2 == 0 && seq % 2 == 0) {
            const Bytes kept = payload(t, seq);
            ws->send(kept);
          } else {
            ws->send(message(t, seq));
          }
          ++sent;
        }
      });
    }
    if (closeFromAnotherThread) {
      threads.emplace_back([&ws, &sent] {
        while (sent.load() < kThreads * kPerThread / 3) std::this_thread::yield();
        ws->close();
      });
    }
    for (int i = 0; i < kPings; ++i) ws->sendPing(SLData{static_cast<std::uint8_t>(i)});
    for (auto& t : threads) t.join();
    allSent = true;
    if (!closeFromAnotherThread) ws->close();
    waitForEnd(ws, *recorder);
    EXPECT_EQ(recorder->events(), (Events{"open", "close:1000:<none>:clean"}));
    expectNoPeerFailures(server);
    if (closeFromAnotherThread) {
      // At least 76 messages must arrive, kThreads fewer than the 80 counted before the close.
      EXPECT_GE(arrived.load(), kThreads * kPerThread / 3 - kThreads) << "the messages sent before the close";
    }
  }
}

// A ping that arrives between the fragments of a message is answered before the client's own
// reply to that message, also when the reply is large: the pong is handed to the writer before
// the message reaches the delegate.
TEST(SLWebSocketPeer, APongGoesOutBeforeTheReplyToTheMessageAroundItsPing) {
  class Replier : public Recorder {
   public:
    void webSocketDidReceiveMessage(SLWebSocket& ws, const SLMessage& m) override {
      Recorder::webSocketDidReceiveMessage(ws, m);
      if (auto* text = std::get_if<std::string>(&m)) {
        // Even rounds have '0' as the second character of their id, so their reply is padded with
        // 99,999 dots. The reply is then "re:m0<i>" plus padding, 100,006 bytes in round 12.
        const std::size_t n = text->size() > 1 && (*text)[1] == '0' ? 100000 : 1;
        std::string reply = "re:" + *text;
        ws.send(reply + std::string(n - 1, '.'));
      }
    }
  };
  constexpr int kRounds = 40;
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    co_await acceptHandshake(c);
    for (int i = 0; i < kRounds; ++i) {
      // Round i: "m<i>" in two fragments with the ping "p<i>" between them; even rounds get a
      // reply of 100,000 bytes.
      std::string id = "m";
      // For example, round 12 gives "m012": the first fragment is "m0", then comes the ping "p12",
      // then the final fragment "12".
      id += std::to_string(i % 2) + std::to_string(i);
      Bytes round = serverText(id.substr(0, 2), false);
      const Bytes ping = serverFrame(9, toBytes("p" + std::to_string(i)));
      const Bytes rest = serverText(id.substr(2), true, 0);
      round.insert(round.end(), ping.begin(), ping.end());
      round.insert(round.end(), rest.begin(), rest.end());
      co_await c.write(round);
      ClientFrame first = co_await readClientFrame(c);
      check(first.opcode == 10 && first.text() == "p" + std::to_string(i),
            "round " + std::to_string(i) + ": the pong first");
      ClientFrame second = co_await readClientFrame(c);
      check(second.opcode == 1 && second.text().rfind("re:" + id, 0) == 0,
            "round " + std::to_string(i) + ": then the reply");
    }
    co_await readUntilClose(c);
  });
  auto recorder = std::make_shared<Replier>();
  auto ws = openSocket(wsURL(server), recorder);
  // Waits for open plus one message per round.
  ASSERT_TRUE(runUntil([&] { return recorder->count() >= 1 + kRounds; }));
  ws->close();
  waitForEnd(ws, *recorder);
  EXPECT_EQ(recorder->events().back(), "close:1000:<none>:clean");
  expectNoPeerFailures(server);
}

namespace {

// A delegate queue that runs its tasks only when the test says so: a delegate as slow as the
// test likes.
class HeldQueue final : public dispatch::Executor {
 public:
  ~HeldQueue() override { retire(); }
  // Tasks are only stored; nothing runs until run() is called.
  void async(dispatch::Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }
  // Runs up to `count` waiting tasks on the calling thread; returns how many ran.
  std::size_t run(std::size_t count) {
    std::size_t ran = 0;
    for (; ran < count; ++ran) {
      dispatch::Task task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs outside the lock, so it can queue further tasks without blocking on the
      // mutex.
      task();
    }
    return ran;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<dispatch::Task> tasks_;
};

// Message `i` of a flood: its number in the first 4 bytes, then a pattern of its own.
Bytes floodMessage(std::uint32_t i, std::size_t size) {
  Bytes b(size);
  for (std::size_t j = 0; j < size; ++j) b[j] = static_cast<std::uint8_t>(i * 7 + j);
  // Writes i big-endian into the first four bytes: i = 258 gives 0, 0, 1, 2.
  for (std::size_t j = 0; j < 4 && j < size; ++j) b[j] = static_cast<std::uint8_t>(i >> (24 - 8 * j));
  return b;
}

// Checks that the flood arrives whole and in order, keeping nothing of it. Runs on the test's
// thread only (the held queue's tasks run there).
class FloodChecker : public SLWebSocketDelegate {
 public:
  explicit FloodChecker(std::size_t size) : size_(size) {}
  void webSocketDidReceiveMessage(SLWebSocket&, const SLMessage& m) override {
    auto* b = std::get_if<SLData>(&m);
    // Compares each message with a rebuilt copy for the next expected number, so a loss or
    // reordering counts as a mismatch. Nothing is kept.
    if (!b || *b != floodMessage(received, size_)) ++mismatches;
    ++received;
  }
  void webSocketDidOpen(SLWebSocket&) override { events.push_back("open"); }
  void webSocketDidFailWithError(SLWebSocket&, const SLError& e) override {
    events.push_back("fail:" + e.localizedDescription);
  }
  void webSocketDidCloseWithCode(SLWebSocket&, std::int64_t code, const std::optional<std::string>&,
                                 bool clean) override {
    events.push_back("close:" + std::to_string(code) + (clean ? ":clean" : ":unclean"));
  }
  // Two events means open plus either a failure or a close.
  bool ended() const { return events.size() >= 2; }

  std::uint32_t received = 0;
  std::uint32_t mismatches = 0;
  Events events;

 private:
  std::size_t size_;
};

}  // namespace

TEST(SLWebSocketPeer, ReadingWaitsForASlowDelegate) {
  struct Case {
    const char* name;
    std::size_t size;        // of each message
    std::uint32_t count;     // messages in the flood
    std::uint32_t perWrite;  // messages the peer writes at once
    std::size_t queueBound;  // callbacks that may wait for the delegate
  };
  // Large messages meet the byte limit (twice the largest message: 1 MiB here), tiny ones the
  // limit on waiting callbacks; without either the whole flood (192 MiB, or 300000 callbacks)
  // would wait in the delegate queue.
  const Case cases[] = {
      {"192 MiB in messages of 64 KiB", 64 * 1024, 3072, 1, 64},
      {"300000 messages of 16 bytes", 16, 300000, 1000, 2048},
  };
  constexpr std::uint64_t kMaximumMessageSize = 1u << 20;
  constexpr std::uint64_t kGrowthBoundKiB = 32 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint32_t> sent{0};
    ScriptedServer server([&c, &sent](Conn& conn) -> asio::awaitable<void> {
      co_await acceptHandshake(conn);
      for (std::uint32_t i = 0; i < c.count;) {
        Bytes batch;
        std::uint32_t end = std::min(c.count, i + c.perWrite);
        for (; i < end; ++i) {
          Bytes frame = serverFrame(2, floodMessage(i, c.size));
          batch.insert(batch.end(), frame.begin(), frame.end());
        }
        co_await conn.write(batch);
        // Records how much has been written, so the test can tell when the peer stops making
        // progress.
        sent = i;
      }
      co_await conn.write(serverClose(1000));
      ClientFrame f = co_await readClientFrame(conn);
      check(f.opcode == 8 && f.closeCode() == 1000, "close reply");
      co_await conn.readToEnd();
    });
    dispatch::drainMainQueue();
    resetPeakResidentSize();
    const std::uint64_t before = statusKiB("VmRSS");
    ASSERT_GT(before, 0u);
    auto queue = std::make_shared<HeldQueue>();
    auto checker = std::make_shared<FloodChecker>(c.size);
    auto ws = SLWebSocket::initWithURL(wsURL(server));
    ws->setMaximumMessageSize(kMaximumMessageSize);
    ws->setDelegateDispatchQueue(queue);
    ws->setDelegate(checker);
    ws->open();

    // The delegate is stuck until the peer has sent everything or neither it nor the client
    // gets any further.
    std::size_t largestQueue = 0;
    int still = 0;
    std::pair<std::uint32_t, std::size_t> last{0, 0};
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         still < 30 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::pair<std::uint32_t, std::size_t> now{sent.load(), queue->size()};
      // The loop counts consecutive 10 ms samples in which neither the amount sent nor the queue
      // length moved. Thirty of them, about 300 ms without change, count as a stall.
      still = now == last ? still + 1 : 0;
      last = now;
      largestQueue = std::max(largestQueue, now.second);
    }
    EXPECT_LE(largestQueue, c.queueBound);
    if (kResidentSizeTellsUse) {
      EXPECT_LT(statusKiB("VmHWM") - before, kGrowthBoundKiB);
    }

    // Now the delegate catches up, a few callbacks at a time; the reading resumes as it does.
    // It goes on while anything arrives (a sanitizer build on a loaded machine is slow): only a
    // minute without any progress ends the wait.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !checker->ended() && std::chrono::steady_clock::now() < deadline;) {
      largestQueue = std::max(largestQueue, queue->size());
      // Runs 16 callbacks at a time. Any progress restarts the 60-second deadline, so only a
      // minute without progress ends the wait.
      if (queue->run(16) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      }
    }
    const std::uint64_t peak = statusKiB("VmHWM");
    EXPECT_EQ(checker->received, c.count);
    EXPECT_EQ(checker->mismatches, 0u);
    // Through all of this the socket is neither failed nor dropped: the flood ends with the
    // server's close 1000 as usual.
    EXPECT_EQ(checker->events, (Events{"open", "close:1000:clean"}));
    EXPECT_LE(largestQueue, c.queueBound);
    if (kResidentSizeTellsUse) {
      EXPECT_LT(peak - before, kGrowthBoundKiB) << "peak " << peak << " KiB, before " << before;
    }
    std::weak_ptr<SLWebSocket> weak = ws;
    ws.reset();
    // Callbacks still in the held queue may keep the socket alive, so the queue is run until the
    // socket has freed itself.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !weak.expired() && std::chrono::steady_clock::now() < deadline;) {
      if (queue->run(16) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(weak.expired()) << "the socket released itself";
    expectNoPeerFailures(server);
  }
}
