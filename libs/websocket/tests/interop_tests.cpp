// SLWebSocket against two independent peers started on loopback: Python's websockets server
// (strict about masking, UTF-8 and close codes) and an echo server on Boost.Beast, over TLS
// with certificates made for the test run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "peer_process.hpp"
#include "test_pki.hpp"
#include "ws_peer.hpp"

using namespace sockline;
using namespace wstest;
using net::testing::TestPKI;
using Events = std::vector<std::string>;

namespace {

// Gives the interpreter by full path: PeerProcess starts programs with posix_spawn, which takes
// its first argument as a path and does not search PATH.
std::unique_ptr<PeerProcess> startPython() {
  return std::make_unique<PeerProcess>(std::vector<std::string>{"/usr/bin/python3",
                                                                WS_PEERS_DIR "/python_ws_server.py"});
}

// With no certificate chain the Beast server runs plain; with one, it gets "--tls CHAIN KEY", the
// only other argument form its main accepts.
std::unique_ptr<PeerProcess> startBeast(const std::string& chain = "", const std::string& key = "") {
  std::vector<std::string> argv{WS_BEAST_SERVER};
  if (!chain.empty()) argv.insert(argv.end(), {"--tls", chain, key});
  return std::make_unique<PeerProcess>(argv);
}

// The "system" CA store of this test program is the test CA (OpenSSL reads SSL_CERT_FILE when
// it first loads the default store, which no test has done before this runs).
void trustTheTestCA() { setenv("SSL_CERT_FILE", TestPKI::shared().caCert.c_str(), 1); }

// Appends whole units while the next one still fits, then pads with 'x' up to the exact size, so
// no multi-byte sequence is ever cut. For a size of two units plus 3 bytes, that gives two units
// followed by "xxx".
std::string bigText(std::size_t size) {
  // Multi-byte characters across the whole message, cut so the text stays valid.
  const std::string unit = "abc\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80 ";
  std::string s;
  s.reserve(size);
  while (s.size() + unit.size() <= size) s += unit;
  while (s.size() < size) s += 'x';
  return s;
}

// Mixes the higher bits of the index into each byte, so the data does not repeat every 256 bytes.
// For example, i = 2 gives 262 ^ 0, stored as 6, and i = 512 gives 67072 ^ 1, stored as 1.
SLData bigBinary(std::size_t size) {
  SLData d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  return d;
}

// Holds one socket with a Recorder as its delegate. The constructor opens the socket at once, so
// open and the later callbacks are counted from construction on.
struct Session {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<SLWebSocket> ws;

  explicit Session(std::shared_ptr<SLWebSocket> socket) : ws(std::move(socket)) {
    EXPECT_TRUE(ws);
    ws->setDelegate(recorder);
    ws->open();
  }
  // Counts recorder events: "open" is the first, so waiting for n events covers open plus n − 1
  // messages, pongs or closes.
  bool waitForCount(std::size_t n) {
    return runUntil([&] { return recorder->count() >= n; });
  }
  // Waits for the final callback. It then drops this reference and requires that the socket free
  // itself, which shows it holds no reference to itself once ended. Draining the main queue lets
  // callbacks still queued there finish before the caller inspects the recorder.
  void finish() {
    EXPECT_TRUE(runUntil([&] { return recorder->ended(); })) << ::testing::PrintToString(recorder->events());
    std::weak_ptr<SLWebSocket> weak = ws;
    ws.reset();
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    dispatch::drainMainQueue();
  }
};

// Sends text and binary messages of 16 MiB (and small ones) and checks that they come back
// unchanged, then closes.
void echoRoundTrip(Session& s) {
  // The first event is "open"; the sends below would be dropped before it arrives.
  ASSERT_TRUE(s.waitForCount(1));
  // 16u << 20 is 16,777,216 bytes, 16 MiB.
  const std::string text = bigText(16u << 20);
  const SLData data = bigBinary(16u << 20);
  s.ws->send(std::string("h\xC3\xA9llo"));
  s.ws->send(SLData{0, 1, 2, 255});
  s.ws->send(text);
  s.ws->send(data);
  // Five events: open plus the four echoed messages, which come back in the order they were sent.
  ASSERT_TRUE(s.waitForCount(5));
  auto messages = s.recorder->messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(std::get<std::string>(messages[0]), "h\xC3\xA9llo");
  EXPECT_EQ(std::get<SLData>(messages[1]), (SLData{0, 1, 2, 255}));
  // Compares with EXPECT_TRUE rather than EXPECT_EQ so that a mismatch does not print 16 MiB of
  // data.
  EXPECT_TRUE(std::get<std::string>(messages[2]) == text) << "16 MiB text intact";
  EXPECT_TRUE(std::get<SLData>(messages[3]) == data) << "16 MiB binary intact";
  s.ws->close();
  s.finish();
  EXPECT_EQ(s.recorder->events().back(), "close:1000:<none>:clean");
}

}  // namespace

// --- Python websockets -----------------------------------------------------------------------

TEST(SLWebSocketInterop, PythonEchoesEverythingIntact) {
  auto py = startPython();
  // waitForPort returns 0 when the first output line is missing or is not "PORT <n>".
  std::uint16_t port = py->waitForPort();
  ASSERT_NE(port, 0);
  Session s(SLWebSocket::initWithURL("ws://127.0.0.1:" + std::to_string(port) + "/"));
  echoRoundTrip(s);
  // The Python server reports each close as "CLOSED <code> <reason>"; with no reason the line ends
  // in a space.
  EXPECT_EQ(py->readLine(), "CLOSED 1000 ");
}

TEST(SLWebSocketInterop, PythonServerCloseAndPings) {
  auto py = startPython();
  std::uint16_t port = py->waitForPort();
  ASSERT_NE(port, 0);
  const std::string base = "ws://127.0.0.1:" + std::to_string(port);

  // On "/close" the server closes first with 1001 "bye"; the client's reply, checked below,
  // carries 1000.
  Session closing(SLWebSocket::initWithURL(base + "/close"));
  closing.finish();
  EXPECT_EQ(closing.recorder->events(), (Events{"open", "close:1001:bye:clean"}));
  EXPECT_EQ(py->readLine(), "CLOSED 1000 ") << "our reply to the server's close";

  // The server pings us; our pong goes out through the delegate queue.
  Session pinged(SLWebSocket::initWithURL(base + "/ping"));
  // Two events: open, then "text:pong ok", the server's message sent once it got our pong.
  ASSERT_TRUE(pinged.waitForCount(2));
  // We ping the server.
  pinged.ws->sendPing(SLData{1, 2, 3});
  // The third event is the pong to our ping, echoing its 3 bytes.
  ASSERT_TRUE(pinged.waitForCount(3));
  pinged.ws->close();
  pinged.finish();
  EXPECT_EQ(pinged.recorder->events(), (Events{"open", "text:pong ok", "pong:3", "close:1000:<none>:clean"}));
  EXPECT_EQ(py->readLine(), "CLOSED 1000 ");
}

TEST(SLWebSocketInterop, PythonSeesOurCloseCodeAndCutReason) {
  auto py = startPython();
  std::uint16_t port = py->waitForPort();
  ASSERT_NE(port, 0);
  Session s(SLWebSocket::initWithURL("ws://127.0.0.1:" + std::to_string(port) + "/", std::vector<std::string>{"chat"}));
  ASSERT_TRUE(s.waitForCount(1));
  EXPECT_EQ(s.ws->protocol(), "chat");
  std::string reason;
  // 70 characters of 3 bytes each make 210 bytes, more than a close frame can carry.
  for (int i = 0; i < 70; ++i) reason += "\xE2\x82\xAC";  // 210 bytes of three-byte characters
  ASSERT_TRUE(s.ws->closeWithCode(4000, reason));
  s.finish();
  // A close payload holds at most 125 bytes, and the code takes 2 of them, which leaves 123 for
  // the reason. 123 is 41 × 3, so the cut falls on a character boundary.
  const std::string cut = reason.substr(0, 123);  // 41 whole characters
  EXPECT_EQ(s.recorder->events(), (Events{"open", "close:4000:" + cut + ":clean"}));
  EXPECT_EQ(py->readLine(), "CLOSED 4000 " + cut);
}

// --- Boost.Beast over TLS --------------------------------------------------------------------

TEST(SLWebSocketInterop, BeastOverTlsWithDefaultVerification) {
  // Has to run before anything in the process loads OpenSSL's default store.
  trustTheTestCA();
  const auto& pki = TestPKI::shared();
  auto beast = startBeast(pki.leafCert, pki.leafKey);
  std::uint16_t port = beast->waitForPort();
  ASSERT_NE(port, 0);
  Session s(SLWebSocket::initWithURL("wss://localhost:" + std::to_string(port) + "/"));
  echoRoundTrip(s);
}

TEST(SLWebSocketInterop, BeastPlainEchoes) {
  auto beast = startBeast();
  std::uint16_t port = beast->waitForPort();
  ASSERT_NE(port, 0);
  Session s(SLWebSocket::initWithURL("ws://127.0.0.1:" + std::to_string(port) + "/"));
  echoRoundTrip(s);
}

TEST(SLWebSocketInterop, TlsTrustTable) {
  trustTheTestCA();
  const auto& pki = TestPKI::shared();
  // The DER form of the leaf certificate, used as the pin in the pinning cases.
  const net::DerCertificate leaf = TestPKI::der(pki.leafCert);
  struct Case {
    const char* name;
    std::string chain, key;
    std::optional<std::vector<net::DerCertificate>> pins;
    bool allowUntrusted;
    std::string expected;  // "open" or "fail:<domain>:<code>"
  };
  const Case cases[] = {
      {"untrusted certificate refused by default", pki.selfSignedCert, pki.selfSignedKey, std::nullopt, false,
       "fail:NSOSStatusErrorDomain:-9807"},
      {"wrong host name refused", pki.wrongHostCert, pki.wrongHostKey, std::nullopt, false,
       "fail:NSOSStatusErrorDomain:-9843"},
      {"pinned leaf accepted", pki.leafCert, pki.leafKey, std::vector<net::DerCertificate>{leaf}, false, "open"},
      {"pinned certificate appended to another chain refused", pki.attackerChain, pki.attackerKey,
       std::vector<net::DerCertificate>{leaf}, false, "fail:org.parlune.Sockline:23556"},
      {"pinning cannot be switched off", pki.attackerChain, pki.attackerKey, std::vector<net::DerCertificate>{leaf},
       true, "fail:org.parlune.Sockline:23556"},
      {"empty pinned list trusts nothing", pki.leafCert, pki.leafKey, std::vector<net::DerCertificate>{}, false,
       "fail:org.parlune.Sockline:23556"},
      {"untrusted certificates allowed only on request", pki.selfSignedCert, pki.selfSignedKey, std::nullopt, true,
       "open"},
  };
  // The sink captures shared pointers by value, and a mutex guards the list because log entries
  // may be written from the network thread while the test thread reads.
  auto warnings = std::make_shared<std::vector<std::string>>();
  auto m = std::make_shared<std::mutex>();
  const ns::log::ScopedSink catcher([warnings, m](const ns::log::Entry& entry) {
    std::lock_guard<std::mutex> lock(*m);
    if (entry.category == ns::log::Category::WebSocket && entry.level == ns::log::Level::Warning) {
      warnings->push_back(entry.text);
    }
  });
  // Each case starts its own Beast process, serving that case's certificate chain and key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto beast = startBeast(c.chain, c.key);
    std::uint16_t port = beast->waitForPort();
    ASSERT_NE(port, 0);
    SLURLRequest r = SLURLRequest::requestWithURL("wss://localhost:" + std::to_string(port) + "/");
    // std::nullopt turns pinning off. An empty list still turns pinning on, so no certificate
    // matches it and the connection fails.
    r.SL_SSLPinnedCertificates = c.pins;
    Session s(SLWebSocket::initWithURLRequest(r, std::nullopt, c.allowUntrusted));
    // In an "open" case the socket must both open and echo a text message over TLS.
    if (c.expected == "open") {
      ASSERT_TRUE(s.waitForCount(1));
      EXPECT_EQ(s.recorder->events().front(), "open");
      s.ws->send(std::string("over tls"));
      ASSERT_TRUE(s.waitForCount(2));
      EXPECT_EQ(s.recorder->events()[1], "text:over tls");
      s.ws->close();
      s.finish();
    } else {
      // In a failing case, finish() waits for the end before the error is read.
      s.finish();
      auto e = s.recorder->error();
      ASSERT_TRUE(e);
      EXPECT_EQ("fail:" + e->domain + ":" + std::to_string(e->code), c.expected) << e->localizedDescription;
      // Exactly one event: the failure, with no open and no close after it.
      EXPECT_EQ(s.recorder->events().size(), 1u) << "a failure and nothing else";
    }
  }
  std::lock_guard<std::mutex> lock(*m);
  // Two cases set allowUntrusted, but the one that also has pins must not add a warning.
  ASSERT_EQ(warnings->size(), 1u) << "one warning: the socket that allowed untrusted certificates";
  EXPECT_NE(warnings->front().find("certificate checks are off"), std::string::npos);
}
