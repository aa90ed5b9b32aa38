#include "net/stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <openssl/ssl.h>

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <deque>
#include <mutex>

namespace net {

namespace {

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int trafficClass(NetworkServiceType type) {
  switch (type) {
    case NetworkServiceType::VoIP:
    case NetworkServiceType::Voice:
      return 0xB8;  // DSCP EF
    case NetworkServiceType::Video:
      return 0x88;  // DSCP AF41
    case NetworkServiceType::Background:
      return 0x20;  // DSCP CS1
    default:
      return 0;
  }
}

}  // namespace

StreamError streamErrorFrom(const asio::error_code& ec) {
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category()) {
    return {kNetDBErrorDomain, ec.value(), ec.message()};
  }
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category()) {
    return {kTLSErrorDomain, kTLSErrorProtocol, ec.message()};
  }
  return {kPOSIXErrorDomain, ec.value(), ec.message()};
}

void prepareConnectedSocket(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& peer,
                            NetworkServiceType type) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);
  if (int tc = trafficClass(type)) {
    const int fd = socket.native_handle();
    if (peer.address().is_v4()) {
      setsockopt(fd, IPPROTO_IP, IP_TOS, &tc, sizeof tc);
    } else {
      setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tc, sizeof tc);
    }
  }
}

struct StreamPair::Impl : std::enable_shared_from_this<Impl> {
  using tcp = asio::ip::tcp;
  using Strand = StreamPair::Strand;

  Impl(Strand executor, StreamOptions options, EventHandler handler)
      : strand(std::move(executor)),
        opt(std::move(options)),
        handler(std::move(handler)),
        resolver(strand),
        socket(strand) {}

  asio::strand<asio::io_context::executor_type> strand;
  StreamOptions opt;
  EventHandler handler;
  tcp::resolver resolver;
  tcp::socket socket;
  std::unique_ptr<TrustEvaluator> evaluator;
  std::unique_ptr<asio::ssl::context> sslContext;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::array<std::uint8_t, 64 * 1024> readBuffer;
  // Writes not yet wholly written, in order; `offset` bytes of the first one are out already.
  struct PendingWrite {
    std::vector<std::uint8_t> bytes;
    WriteDone done;
    std::size_t offset = 0;
  };
  std::deque<PendingWrite> writes;
  // Up to this many queued writes go out in one system call.
  static constexpr std::size_t kMaxGather = 16;
  using Gather = std::array<asio::const_buffer, kMaxGather>;
  bool opened = false, closed = false, reading = false, paused = false, ended = false,
       writing = false,  // an asynchronous write is under way
       pumping = false;  // pumpWrites is on the stack (a completion may queue more)
  std::atomic<std::size_t> unconsumed{0};
  mutable std::mutex chainMutex;
  std::vector<DerCertificate> chain;

  void emit(StreamEvent&& event) {
    if (closed || !handler) return;
    // The handler may close the stream (and so drop `handler`) while it runs.
    EventHandler h = handler;
    h(std::move(event));
  }

  void fail(StreamError error, std::optional<TrustResult> trust = std::nullopt) {
    if (closed || ended) return;
    ended = true;
    StreamEvent e;
    e.kind = StreamEvent::Kind::Error;
    e.error = std::move(error);
    e.trust = std::move(trust);
    emit(std::move(e));
  }

  void open() {
    auto self = shared_from_this();
    resolver.async_resolve(opt.host, std::to_string(opt.port),
                           [self](const asio::error_code& ec, tcp::resolver::results_type results) {
                             if (self->closed) return;
                             if (ec) return self->fail(streamErrorFrom(ec));
                             self->connect(results);
                           });
  }

  void connect(const tcp::resolver::results_type& results) {
    auto self = shared_from_this();
    asio::async_connect(socket, results, [self](const asio::error_code& ec, const tcp::endpoint& ep) {
      if (self->closed) return;
      if (ec) return self->fail(streamErrorFrom(ec));
      prepareConnectedSocket(self->socket, ep, self->opt.serviceType);
      if (self->opt.secure) {
        self->startTLS();
      } else {
        self->didOpen();
      }
    });
  }

  void startTLS() {
    sslContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = sslContext->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (opt.verifyPeer) {
      evaluator = std::make_unique<TrustEvaluator>(opt.trust ? *opt.trust
                                                              : TrustPolicy::system(opt.host));
      evaluator->attach(ctx);
    } else {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *sslContext);
    if (!isIPLiteral(opt.host)) SSL_set_tlsext_host_name(tls->native_handle(), opt.host.c_str());
    auto self = shared_from_this();
    tls->async_handshake(asio::ssl::stream_base::client, [self](const asio::error_code& ec) {
      if (self->closed) return;
      if (ec) {
        auto trust = TrustEvaluator::lastResult(self->tls->native_handle());
        if (trust && !trust->trusted()) {
          long code = trust->status == TrustStatus::HostMismatch ? kTLSErrorHostNameMismatch
                                                                  : kTLSErrorCertificateInvalid;
          return self->fail({kTLSErrorDomain, code, trust->description}, trust);
        }
        return self->fail(streamErrorFrom(ec));
      }
      {
        std::lock_guard<std::mutex> lock(self->chainMutex);
        self->chain = net::peerCertificateChain(self->tls->native_handle());
      }
      self->didOpen();
    });
  }

  void didOpen() {
    opened = true;
    emit(StreamEvent{StreamEvent::Kind::Opened, {}, {}, std::nullopt});
    startRead();
    pumpWrites();
  }

  template <typename F>
  void withStream(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(socket);
    }
  }

  void startRead() {
    if (closed || ended || reading || !opened) return;
    if (unconsumed.load() >= opt.maxUnconsumedBytes) {
      paused = true;
      return;
    }
    reading = true;
    auto self = shared_from_this();
    withStream([&](auto& s) {
      s.async_read_some(asio::buffer(readBuffer), [self](const asio::error_code& ec, std::size_t n) {
        self->onRead(ec, n);
      });
    });
  }

  void onRead(const asio::error_code& ec, std::size_t n) {
    reading = false;
    if (closed) return;
    if (n > 0) {
      unconsumed += n;
      StreamEvent e;
      e.kind = StreamEvent::Kind::Bytes;
      e.bytes = std::span<const std::uint8_t>(readBuffer.data(), n);
      emit(std::move(e));
      if (closed) return;
    }
    if (ec) {
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        if (!ended) {
          ended = true;
          emit(StreamEvent{StreamEvent::Kind::End, {}, {}, std::nullopt});
        }
        return;
      }
      if (ec == asio::error::operation_aborted) return;
      return fail(streamErrorFrom(ec));
    }
    startRead();
  }

  void resumeIfPaused() {
    if (paused && unconsumed.load() < opt.maxUnconsumedBytes) {
      paused = false;
      startRead();
    }
  }

  // The queued writes from the front, at most kMaxGather of them (unused entries are empty).
  Gather gather() const {
    Gather buffers;
    std::size_t count = 0;
    for (const PendingWrite& w : writes) {
      if (count == kMaxGather) break;
      buffers[count++] = asio::buffer(w.bytes.data() + w.offset, w.bytes.size() - w.offset);
    }
    return buffers;
  }

  // `n` more bytes from the front have gone out: completes the writes that are now whole.
  void advance(std::size_t n) {
    while (!writes.empty() && !closed) {
      PendingWrite& w = writes.front();
      std::size_t left = w.bytes.size() - w.offset;
      if (n < left) {
        w.offset += n;
        return;
      }
      n -= left;
      WriteDone done = std::move(w.done);
      writes.pop_front();
      if (done) done(std::nullopt);  // may queue more writes or close the stream
    }
  }

  void failWrites(const asio::error_code& ec) {
    WriteDone done = writes.empty() ? nullptr : std::move(writes.front().done);
    writes.clear();
    if (done) done(streamErrorFrom(ec));
  }

  void pumpWrites() {
    if (pumping) return;  // the loop below picks up what a completion queued
    pumping = true;
    while (!closed && opened && !writing && !writes.empty()) {
      Gather buffers = gather();
      if (!tls) {
        // Plain TCP: hand the bytes to the kernel right here. On a connection that keeps up,
        // it takes them at once and the write is complete without a trip through the reactor.
        asio::error_code ec;
        std::size_t n = socket.write_some(buffers, ec);
        if (!ec && (n > 0 || asio::buffer_size(buffers) == 0)) {
          advance(n);
          continue;
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
          failWrites(ec);
          break;
        }
      }
      // The kernel's buffer is full (or TLS): the reactor writes the rest when there is room.
      writing = true;
      auto self = shared_from_this();
      withStream([&](auto& s) {
        asio::async_write(s, buffers, [self](const asio::error_code& ec, std::size_t n) {
          self->onWrote(ec, n);
        });
      });
    }
    pumping = false;
  }

  void onWrote(const asio::error_code& ec, std::size_t n) {
    writing = false;
    if (closed) return;
    if (ec) return failWrites(ec);
    // Completions may queue writes; they must not go out before the bytes just written are
    // accounted for (the front would be written again).
    pumping = true;
    advance(n);
    pumping = false;
    pumpWrites();
  }

  void doClose() {
    if (closed) return;
    closed = true;
    handler = nullptr;
    writes.clear();
    resolver.cancel();
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

StreamPair::StreamPair(Strand strand, StreamOptions options, EventHandler handler)
    : options_(options),
      impl_(std::make_shared<Impl>(std::move(strand), std::move(options), std::move(handler))) {}

std::shared_ptr<StreamPair> StreamPair::create(asio::io_context& context, StreamOptions options,
                                               EventHandler handler) {
  return create(asio::make_strand(context), std::move(options), std::move(handler));
}

std::shared_ptr<StreamPair> StreamPair::create(Strand strand, StreamOptions options,
                                               EventHandler handler) {
  return std::shared_ptr<StreamPair>(
      new StreamPair(std::move(strand), std::move(options), std::move(handler)));
}

StreamPair::~StreamPair() { close(); }

void StreamPair::open() {
  asio::post(impl_->strand, [impl = impl_] { impl->open(); });
}

void StreamPair::write(std::vector<std::uint8_t> bytes, WriteDone done) {
  asio::dispatch(impl_->strand, [impl = impl_, bytes = std::move(bytes), done = std::move(done)]() mutable {
    if (impl->closed) return;
    impl->writes.push_back({std::move(bytes), std::move(done)});
    impl->pumpWrites();
  });
}

void StreamPair::consumed(std::size_t count) {
  std::size_t before = impl_->unconsumed.fetch_sub(count);
  if (before >= impl_->opt.maxUnconsumedBytes) {
    asio::dispatch(impl_->strand, [impl = impl_] { impl->resumeIfPaused(); });
  }
}

void StreamPair::close() {
  asio::dispatch(impl_->strand, [impl = impl_] { impl->doClose(); });
}

std::vector<DerCertificate> StreamPair::peerCertificateChain() const {
  std::lock_guard<std::mutex> lock(impl_->chainMutex);
  return impl_->chain;
}

}  // namespace net
