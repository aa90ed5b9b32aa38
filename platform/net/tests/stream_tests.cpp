#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "net/io_thread.hpp"
#include "net/stream.hpp"
#include "scripted_server.hpp"
#include "test_pki.hpp"

using namespace net;
using net::testing::Conn;
using net::testing::ScriptedServer;
using net::testing::TestPKI;
using net::testing::TlsFiles;

namespace {

// Collects a stream's events; waits on them with a bounded real-time wait.
class Events {
 public:
  StreamPair::EventHandler handler() {
    return [this](StreamEvent&& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (e.kind == StreamEvent::Kind::Bytes) {
        received_.append(e.bytes.begin(), e.bytes.end());
        lastChunk_ = e.bytes.size();
      } else {
        kinds_.push_back(e.kind);
        if (e.kind == StreamEvent::Kind::Error) {
          error_ = e.error;
          trust_ = e.trust;
        }
      }
      cv_.notify_all();
    };
  }
  bool waitFor(StreamEvent::Kind kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(90), [&] {
      return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
    });
  }
  bool waitForBytes(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(90), [&] { return received_.size() >= n; });
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  StreamError error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  std::optional<TrustResult> trust() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trust_;
  }
  std::vector<StreamEvent::Kind> kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string received_;
  std::size_t lastChunk_ = 0;
  std::vector<StreamEvent::Kind> kinds_;
  StreamError error_;
  std::optional<TrustResult> trust_;
};

IoThread& ioThread() {
  static IoThread& thread = IoThread::processWide("net.tests.io", "net-tests-io");
  return thread;
}

StreamOptions plain(std::string host, std::uint16_t port) {
  StreamOptions o;
  o.host = std::move(host);
  o.port = port;
  return o;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

asio::awaitable<void> echoUntilEnd(Conn& c) {
  std::string line = co_await c.readUntil("\n");
  co_await c.write(line);
  co_await c.readToEnd();
}

}  // namespace

TEST(StreamPair, PlainTcpOpensWritesReadsAndEnds) {
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    std::string line = co_await c.readUntil("\n");
    co_await c.write("echo:" + line);
    c.close();
  });
  Events events;
  auto stream = StreamPair::create(ioThread().context(), plain("127.0.0.1", server.port()),
                                   events.handler());
  stream->write(bytesOf("queued before open\n"), nullptr);
  stream->open();
  ASSERT_TRUE(events.waitFor(StreamEvent::Kind::End));
  EXPECT_EQ(events.received(), "echo:queued before open\n");
  EXPECT_EQ(events.kinds(), (std::vector{StreamEvent::Kind::Opened, StreamEvent::Kind::End}));
  EXPECT_TRUE(stream->peerCertificateChain().empty());
  stream->close();
}

TEST(StreamPair, ConnectionRefusedAndUnknownHostAreErrors) {
  std::uint16_t closedPort;
  {
    ScriptedServer server([](Conn&) -> asio::awaitable<void> { co_return; });
    closedPort = server.port();
  }
  Events refused;
  auto a = StreamPair::create(ioThread().context(), plain("127.0.0.1", closedPort),
                              refused.handler());
  a->open();
  ASSERT_TRUE(refused.waitFor(StreamEvent::Kind::Error));
  EXPECT_EQ(refused.error().domain, kPOSIXErrorDomain);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);

  Events unknown;
  auto b = StreamPair::create(ioThread().context(), plain("no-such-host.invalid", 80),
                              unknown.handler());
  b->open();
  ASSERT_TRUE(unknown.waitFor(StreamEvent::Kind::Error));
  EXPECT_EQ(unknown.error().domain, kNetDBErrorDomain);
}

TEST(StreamPair, TlsVerificationTable) {
  const auto& pki = TestPKI::shared();
  const DerCertificate ca = TestPKI::der(pki.caCert);
  const DerCertificate leaf = TestPKI::der(pki.leafCert);
  TrustPolicy byTestCA;
  byTestCA.useSystemAnchors = false;
  byTestCA.anchors = {ca};
  struct Case {
    const char* name;
    TlsFiles served;
    std::string host;
    std::optional<TrustPolicy> trust;  // nothing: the system store
    bool verify;
    bool opens;
    long code;  // TLS error code when it does not open
  };
  auto withHost = [](TrustPolicy p, std::string h) {
    p.host = std::move(h);
    return p;
  };
  const Case cases[] = {
      {"test CA, localhost", {pki.leafCert, pki.leafKey}, "localhost",
       withHost(byTestCA, "localhost"), true, true, 0},
      {"test CA, by address", {pki.leafCert, pki.leafKey}, "127.0.0.1",
       withHost(byTestCA, "127.0.0.1"), true, true, 0},
      {"system store does not know the test CA", {pki.leafCert, pki.leafKey}, "localhost",
       std::nullopt, true, false, kTLSErrorCertificateInvalid},
      {"wrong host", {pki.wrongHostCert, pki.wrongHostKey}, "localhost",
       withHost(byTestCA, "localhost"), true, false, kTLSErrorHostNameMismatch},
      {"self-signed", {pki.selfSignedCert, pki.selfSignedKey}, "localhost",
       withHost(byTestCA, "localhost"), true, false, kTLSErrorCertificateInvalid},
      {"pinned leaf", {pki.leafCert, pki.leafKey}, "localhost",
       TrustPolicy::pinned({leaf}, "localhost"), true, true, 0},
      {"pinned leaf appended to an attacker's chain", {pki.attackerChain, pki.attackerKey},
       "localhost", TrustPolicy::pinned({leaf}, "localhost"), true, false,
       kTLSErrorCertificateInvalid},
      {"verification off (explicit opt-in)", {pki.selfSignedCert, pki.selfSignedKey}, "localhost",
       std::nullopt, false, true, 0},
  };
  for (const auto& c : cases) {
    ScriptedServer server(echoUntilEnd, c.served);
    Events events;
    StreamOptions options = plain(c.host, server.port());
    options.secure = true;
    options.trust = c.trust;
    options.verifyPeer = c.verify;
    auto stream = StreamPair::create(ioThread().context(), options, events.handler());
    stream->open();
    if (c.opens) {
      ASSERT_TRUE(events.waitFor(StreamEvent::Kind::Opened)) << c.name;
      stream->write(bytesOf("ping\n"), nullptr);
      ASSERT_TRUE(events.waitForBytes(5)) << c.name;
      EXPECT_EQ(events.received(), "ping\n") << c.name;
      auto chain = stream->peerCertificateChain();
      ASSERT_FALSE(chain.empty()) << c.name;
      EXPECT_EQ(chain[0], TestPKI::der(c.served.certificateChain)) << c.name;
    } else {
      ASSERT_TRUE(events.waitFor(StreamEvent::Kind::Error)) << c.name;
      EXPECT_EQ(events.error().domain, kTLSErrorDomain) << c.name;
      EXPECT_EQ(events.error().code, c.code) << c.name << ": " << events.error().description;
      ASSERT_TRUE(events.trust()) << c.name;
      EXPECT_FALSE(events.trust()->trusted()) << c.name;
    }
    stream->close();
  }
}

TEST(StreamPair, ReadingPausesUntilTheReceiverCatchesUp) {
  const std::size_t total = 4 << 20;
  ScriptedServer server([&](Conn& c) -> asio::awaitable<void> {
    co_await c.write(std::string(total, 'z'));
    c.close();
  });
  std::mutex m;
  std::condition_variable cv;
  std::size_t got = 0, maxOutstanding = 0, outstanding = 0;
  bool ended = false;
  std::shared_ptr<StreamPair> stream;
  std::vector<std::size_t> chunks;
  StreamOptions options = plain("127.0.0.1", server.port());
  options.maxUnconsumedBytes = 256 << 10;
  stream = StreamPair::create(
      ioThread().context(), options,
      [&](StreamEvent&& e) {
        std::lock_guard<std::mutex> lock(m);
        if (e.kind == StreamEvent::Kind::Bytes) {
          got += e.bytes.size();
          outstanding += e.bytes.size();
          maxOutstanding = std::max(maxOutstanding, outstanding);
          chunks.push_back(e.bytes.size());
        }
        if (e.kind == StreamEvent::Kind::End) ended = true;
        cv.notify_all();
      });
  stream->open();
  // Consume slowly from this thread: the reader must stop while we lag behind.
  std::unique_lock<std::mutex> lock(m);
  while (!ended) {
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(90), [&] { return ended || !chunks.empty(); }));
    std::vector<std::size_t> take;
    take.swap(chunks);
    for (std::size_t n : take) {
      outstanding -= n;
      lock.unlock();
      stream->consumed(n);
      lock.lock();
    }
  }
  EXPECT_EQ(got, total);
  EXPECT_LE(maxOutstanding, (256u << 10) + (64u << 10));
  stream->close();
}
