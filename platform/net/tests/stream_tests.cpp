/*
 * Integration tests for StreamPair against a local scripted server on a shared I/O thread. They
 * cover plain TCP open, echo and end; connection and name-lookup errors; a table of TLS trust
 * outcomes through TrustPolicy; read backpressure via consumed(); and the ordering and completion
 * rules of writes made from the stream's strand and from other threads. Events records each stream
 * callback under a mutex so the test thread can wait on it with a bounded wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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
  // Byte events are appended to one string, and every other event kind is recorded in arrival
  // order; Error also records the error and the trust verdict that came with it.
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
  // Waits up to 90 seconds for the kind to have been seen at least once, including before the
  // call.
  bool waitFor(StreamEvent::Kind kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(90),
                        [&] { return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end(); });
  }
  // True once at least `n` bytes in total have arrived, however they were split into chunks.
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

// One process-wide I/O thread serves every test in this file.
IoThread& ioThread() {
  static IoThread& thread = IoThread::processWide("net.tests.io", "net-tests-io");
  return thread;
}

// Plain options: host and port only, with other fields at their defaults.
StreamOptions plain(std::string host, std::uint16_t port) {
  StreamOptions o;
  o.host = std::move(host);
  o.port = port;
  return o;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A write the peer can check: 4-byte id, 4-byte length, then bytes made from both.
std::vector<std::uint8_t> record(std::uint32_t id, std::uint32_t length) {
  // The id and length are copied in host byte order; payload byte j is (id * 31 + j) mod 256, so
  // id 2 with length 3 gives 62, 63, 64. The reader checks a record by rebuilding it from its
  // header.
  std::vector<std::uint8_t> r(8 + length);
  std::memcpy(r.data(), &id, 4);
  std::memcpy(r.data() + 4, &length, 4);
  for (std::uint32_t j = 0; j < length; ++j) r[8 + j] = static_cast<std::uint8_t>(id * 31 + j);
  return r;
}

// Trusts only the test CA and requires the name "localhost", matching the certificate the scripted
// server serves.
StreamOptions localTls(std::uint16_t port) {
  const auto& pki = TestPKI::shared();
  StreamOptions options = plain("localhost", port);
  options.secure = true;
  TrustPolicy policy;
  policy.useSystemAnchors = false;
  policy.anchors = {TestPKI::der(pki.caCert)};
  policy.host = "localhost";
  options.trust = policy;
  return options;
}

// Echoes one line, then waits for the client to close so the server does not end the connection
// first.
asio::awaitable<void> echoUntilEnd(Conn& c) {
  std::string line = co_await c.readUntil("\n");
  co_await c.write(line);
  co_await c.readToEnd();
}

}  // namespace

// A write made before open() is held and sent once connected; the expected event kinds show that
// no error arrives, and a plain connection has no peer chain.
TEST(StreamPair, PlainTcpOpensWritesReadsAndEnds) {
  ScriptedServer server([](Conn& c) -> asio::awaitable<void> {
    std::string line = co_await c.readUntil("\n");
    co_await c.write("echo:" + line);
    c.close();
  });
  Events events;
  auto stream = StreamPair::create(ioThread().context(), plain("127.0.0.1", server.port()), events.handler());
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
  auto a = StreamPair::create(ioThread().context(), plain("127.0.0.1", closedPort), refused.handler());
  a->open();
  ASSERT_TRUE(refused.waitFor(StreamEvent::Kind::Error));
  EXPECT_EQ(refused.error().domain, kPOSIXErrorDomain);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);

  Events unknown;
  // ".invalid" is a reserved top-level name that never resolves, so the failure comes from name
  // lookup rather than from the socket.
  auto b = StreamPair::create(ioThread().context(), plain("no-such-host.invalid", 80), unknown.handler());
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
  // Each case pairs what the server presents with the host and policy the client uses, and the
  // expected result: open, or fail with the given TLS error code.
  const Case cases[] = {
      {"test CA, localhost", {pki.leafCert, pki.leafKey}, "localhost", withHost(byTestCA, "localhost"), true, true, 0},
      {"test CA, by address", {pki.leafCert, pki.leafKey}, "127.0.0.1", withHost(byTestCA, "127.0.0.1"), true, true, 0},
      {"system store does not know the test CA",
       {pki.leafCert, pki.leafKey},
       "localhost",
       std::nullopt,
       true,
       false,
       kTLSErrorCertificateInvalid},
      {"wrong host",
       {pki.wrongHostCert, pki.wrongHostKey},
       "localhost",
       withHost(byTestCA, "localhost"),
       true,
       false,
       kTLSErrorHostNameMismatch},
      {"self-signed",
       {pki.selfSignedCert, pki.selfSignedKey},
       "localhost",
       withHost(byTestCA, "localhost"),
       true,
       false,
       kTLSErrorCertificateInvalid},
      {"pinned leaf",
       {pki.leafCert, pki.leafKey},
       "localhost",
       TrustPolicy::pinned({leaf}, "localhost"),
       true,
       true,
       0},
      {"pinned leaf appended to an attacker's chain",
       {pki.attackerChain, pki.attackerKey},
       "localhost",
       TrustPolicy::pinned({leaf}, "localhost"),
       true,
       false,
       kTLSErrorCertificateInvalid},
      {"verification off (explicit opt-in)",
       {pki.selfSignedCert, pki.selfSignedKey},
       "localhost",
       std::nullopt,
       false,
       true,
       0},
  };
  // A fresh server and stream per case, so no connection or verdict carries over to the next case.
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
      // The first certificate of the peer chain must be the certificate the server was given.
      EXPECT_EQ(chain[0], TestPKI::der(c.served.certificateChain)) << c.name;
    } else {
      ASSERT_TRUE(events.waitFor(StreamEvent::Kind::Error)) << c.name;
      EXPECT_EQ(events.error().domain, kTLSErrorDomain) << c.name;
      EXPECT_EQ(events.error().code, c.code) << c.name << ": " << events.error().description;
      // A refused handshake must carry the evaluator's untrusted verdict on its Error event.
      ASSERT_TRUE(events.trust()) << c.name;
      EXPECT_FALSE(events.trust()->trusted()) << c.name;
    }
    stream->close();
  }
}

TEST(StreamPair, ReadingPausesUntilTheReceiverCatchesUp) {
  // 4 MiB are sent against a 256 KiB limit on unconsumed bytes, so reading has to pause many
  // times.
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
  stream = StreamPair::create(ioThread().context(), options, [&](StreamEvent&& e) {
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
  // Acknowledges chunks only after they have been delivered, so outstanding bytes can only fall
  // when this thread catches up.
  while (!ended) {
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(90), [&] { return ended || !chunks.empty(); }));
    std::vector<std::size_t> take;
    take.swap(chunks);
    for (std::size_t n : take) {
      outstanding -= n;
      // The lock is dropped around consumed() so the event handler, which takes the same mutex, is
      // never waiting behind this thread.
      lock.unlock();
      stream->consumed(n);
      lock.lock();
    }
  }
  EXPECT_EQ(got, total);
  // Allows one read of up to 64 KiB beyond the limit.
  EXPECT_LE(maxOutstanding, (256u << 10) + (64u << 10));
  stream->close();
}

// Writes made inside the stream's strand go to the kernel at once while it takes them and
// through the reactor once it is full (the peer reads more slowly than it is sent to). Either
// way every byte arrives once and in order and the writes complete in order, also when
// completions queue further writes while earlier ones are still being accounted for.
TEST(StreamPair, WritesFromTheStrandArriveAndCompleteInOrder) {
  const auto& pki = TestPKI::shared();
  // Each non-empty write is a record: 4-byte id, 4-byte length, then bytes made from both.
  const std::uint32_t lengths[] = {1, 100, 70000, 1 << 20, 3, 65536, 0};
  // Ids from one million up mark extra records, keeping them apart from the ordinary records
  // numbered from zero.
  constexpr std::uint32_t kExtraBase = 1'000'000;  // ids of writes queued by completions
  constexpr std::uint32_t kExtraLength = 5000;

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain TCP");
    // Writes: every seventh one empty; 24 MiB in all, more than the kernel buffers hold.
    std::vector<std::vector<std::uint8_t>> writes;
    std::size_t total = 0;
    std::uint32_t records = 0;
    // Index 6 of each group of seven is an empty write, so lengths are taken only at indices 0 to
    // 5.
    for (std::size_t i = 0; total < (24u << 20); ++i) {
      if (i % 7 == 6) {
        writes.emplace_back();
        continue;
      }
      writes.push_back(record(records++, lengths[i % 7]));
      total += writes.back().size();
    }
    const std::uint32_t extras = static_cast<std::uint32_t>(writes.size() / 10 + 1);
    // The extra records' bytes are added so the server reads until every expected byte has
    // arrived.
    total += extras * (8 + kExtraLength);

    std::atomic<bool> intact{false};
    ScriptedServer server(
        [&](Conn& c) -> asio::awaitable<void> {
          std::vector<std::uint8_t> got = co_await c.read(total);
          // Records in order, each whole, each extra once; nothing doubled or missing.
          std::uint32_t nextRecord = 0;
          std::vector<int> extraSeen(extras, 0);
          bool ok = true;
          // Walks the received bytes record by record; each one must match its rebuilt copy
          // exactly.
          for (std::size_t at = 0; ok && at + 8 <= got.size();) {
            std::uint32_t id, length;
            std::memcpy(&id, &got[at], 4);
            std::memcpy(&length, &got[at + 4], 4);
            ok = at + 8 + length <= got.size() &&
                 std::equal(got.begin() + at, got.begin() + at + 8 + length, record(id, length).begin());
            // Extra records may appear anywhere, but each extra id must appear exactly once;
            // ordinary ids must come in strict sequence.
            if (id >= kExtraBase) {
              ok = ok && id - kExtraBase < extras && ++extraSeen[id - kExtraBase] == 1;
            } else {
              ok = ok && id == nextRecord++;
            }
            at += 8 + length;
          }
          intact = ok && nextRecord == records && std::count(extraSeen.begin(), extraSeen.end(), 1) == extras;
          co_await c.write(std::string("done\n"));
          co_await c.readToEnd();
        },
        tls ? std::optional<TlsFiles>(TlsFiles{pki.leafCert, pki.leafKey}) : std::nullopt);

    StreamOptions options = tls ? localTls(server.port()) : plain("localhost", server.port());
    Events events;
    auto strand = asio::make_strand(ioThread().context());
    auto stream = StreamPair::create(strand, options, events.handler());
    stream->open();
    ASSERT_TRUE(events.waitFor(StreamEvent::Kind::Opened));

    std::mutex m;
    std::vector<std::size_t> completed;  // indices of the first writes, in completion order
    std::size_t extrasDone = 0;
    std::uint32_t extrasQueued = 0;  // strand only
    // A write the kernel takes during the call is complete then, and no completion follows.
    auto extraDone = [&](std::optional<StreamError> e) {
      EXPECT_FALSE(e) << "extra write";
      std::lock_guard<std::mutex> lock(m);
      ++extrasDone;
    };
    std::function<void(std::size_t, std::optional<StreamError>)> done = [&](std::size_t i,
                                                                            std::optional<StreamError> error) {
      EXPECT_FALSE(error) << "write " << i;
      {
        std::lock_guard<std::mutex> lock(m);
        completed.push_back(i);
      }
      // Only completions of writes whose index ends in 3, and of the last write, queue an extra
      // record. A write that returns true was taken at once and gets no callback, so its
      // completion is counted here.
      if (i % 10 != 3 && i + 1 != writes.size()) return;
      if (stream->write(record(kExtraBase + extrasQueued++, kExtraLength), extraDone)) {
        extraDone(std::nullopt);
      }
    };
    // Every first write is issued inside one strand handler, so the completion checks run against
    // a stream already filled with writes.
    asio::post(strand, [&] {
      for (std::size_t i = 0; i < writes.size(); ++i) {
        // Captures `done` by reference and the index by value, so each completion reports its own
        // write.
        if (stream->write(std::move(writes[i]), [&done, i](std::optional<StreamError> e) { done(i, e); })) {
          done(i, std::nullopt);
        }
      }
    });
    ASSERT_TRUE(events.waitForBytes(5));
    EXPECT_EQ(events.received(), "done\n");
    EXPECT_TRUE(intact.load());
    {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_EQ(extrasDone, extras);
      ASSERT_EQ(completed.size(), writes.size());
      // Completions must arrive in exactly the order the writes were issued.
      for (std::size_t i = 0; i < completed.size(); ++i) ASSERT_EQ(completed[i], i);
    }
    stream->close();
    ASSERT_TRUE(server.waitFinished());
  }
}

// Two threads outside the strand write at once: on plain TCP what the kernel takes during the
// call goes out from the writing thread (and completes without a completion), the rest is
// queued; every other record is written from a buffer its owner keeps alive. Each thread's
// records arrive whole and in its order, and the completions that do come run in the strand.
TEST(StreamPair, WritesFromOtherThreadsGoOutDirectlyOrQueued) {
  const auto& pki = TestPKI::shared();
  constexpr int kThreads = 2;
  // Ids are thread * 1000 + sequence, and 60 records per thread stays under 1000, so the server
  // can split an id back into thread and position.
  constexpr std::uint32_t kRecordsPerThread = 60;
  const std::uint32_t lengths[] = {10, 300000, 1 << 20, 40};  // 1 MiB outruns the kernel's buffer
  std::size_t total = 0;
  // For each index, both threads send one record of that length plus its 8-byte header.
  for (std::uint32_t i = 0; i < kRecordsPerThread; ++i) total += kThreads * (8 + lengths[i % 4]);

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain TCP");
    std::atomic<bool> intact{false};
    ScriptedServer server(
        [&](Conn& c) -> asio::awaitable<void> {
          std::vector<std::uint8_t> got = co_await c.read(total);
          std::uint32_t next[kThreads] = {};
          bool ok = true;
          for (std::size_t at = 0; ok && at + 8 <= got.size();) {
            std::uint32_t id, length;
            std::memcpy(&id, &got[at], 4);
            std::memcpy(&length, &got[at + 4], 4);
            // Records of the two threads may interleave; only each thread's own sequence must be
            // unbroken.
            const std::uint32_t thread = id / 1000, n = id % 1000;
            ok = thread < kThreads && n == next[thread]++ && at + 8 + length <= got.size() &&
                 std::equal(got.begin() + at, got.begin() + at + 8 + length, record(id, length).begin());
            at += 8 + length;
          }
          intact = ok && next[0] == kRecordsPerThread && next[1] == kRecordsPerThread;
          co_await c.write(std::string("done\n"));
          co_await c.readToEnd();
        },
        tls ? std::optional<TlsFiles>(TlsFiles{pki.leafCert, pki.leafKey}) : std::nullopt);

    Events events;
    auto strand = asio::make_strand(ioThread().context());
    StreamOptions options = tls ? localTls(server.port()) : plain("localhost", server.port());
    auto stream = StreamPair::create(strand, options, events.handler());
    stream->open();
    ASSERT_TRUE(events.waitFor(StreamEvent::Kind::Opened));

    std::atomic<int> completed{0}, outsideStrand{0}, failed{0};
    std::atomic<std::size_t> direct{0};
    auto done = [&](std::optional<StreamError> error) {
      if (error) ++failed;
      if (!strand.running_in_this_thread()) ++outsideStrand;
      ++completed;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::uint32_t i = 0; i < kRecordsPerThread; ++i) {
          std::vector<std::uint8_t> bytes = record(t * 1000 + i, lengths[i % 4]);
          bool now;
          // Odd records use the overload that takes a shared owner, which keeps the buffer alive
          // until it is written; even ones hand over the vector itself.
          if (i % 2 == 1) {
            auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
            now = stream->write(owned, owned->data(), owned->size(), done);
          } else {
            now = stream->write(std::move(bytes), done);
          }
          // A write taken at once gets no callback, so it is counted as complete here.
          if (now) {
            ++direct;
            ++completed;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(events.waitForBytes(5));
    EXPECT_EQ(events.received(), "done\n");
    EXPECT_TRUE(intact.load());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(outsideStrand.load(), 0);
    EXPECT_EQ(completed.load(), kThreads * static_cast<int>(kRecordsPerThread));
    // Under TLS no write is taken directly; on plain TCP at least one must be.
    if (tls) {
      EXPECT_EQ(direct.load(), 0u);
    } else {
      EXPECT_GT(direct.load(), 0u);
    }
    stream->close();
    ASSERT_TRUE(server.waitFinished());
  }
}
