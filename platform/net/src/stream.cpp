#include "net/stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <cerrno>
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
    case NetworkServiceType::Voice: return 0xB8;       // DSCP EF
    case NetworkServiceType::Video: return 0x88;       // DSCP AF41
    case NetworkServiceType::Background: return 0x20;  // DSCP CS1
    default: return 0;
  }
}

}  // namespace

StreamError streamErrorFrom(const asio::error_code& ec) {
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category()) {
    return {kNetDBErrorDomain, ec.value(), ec.message()};
  }
  if (ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category()) {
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

  // Writes not yet wholly written, in order; `offset` bytes of the first one are out already.
  // The bytes are `bytes`, or `size` bytes at `data` that `owner` keeps alive.
  struct PendingWrite {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const void> owner;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    WriteDone done;
    std::size_t offset = 0;
    const std::uint8_t* begin() const { return owner ? data : bytes.data(); }
    std::size_t length() const { return owner ? size : bytes.size(); }
  };
  // Up to this many queued writes go out in one system call.
  static constexpr std::size_t kMaxGather = 16;

  // Connecting, reading and closing run in the strand, and so do the completions of writes.
  asio::strand<asio::io_context::executor_type> strand;
  StreamOptions opt;
  EventHandler handler;
  tcp::resolver resolver;
  tcp::socket socket;
  std::unique_ptr<TrustEvaluator> evaluator;
  std::unique_ptr<asio::ssl::context> sslContext;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::array<std::uint8_t, 64 * 1024> readBuffer;
  bool opened = false, reading = false, paused = false, ended = false,
       pumping = false;  // pumpWrites is on the stack (a completion may queue more)
  std::atomic<std::size_t> unconsumed{0};
  std::atomic<bool> pumpPosted{false};
  mutable std::mutex chainMutex;
  std::vector<DerCertificate> chain;
  // Written in the strand under `writeMutex`; read in the strand without it.
  bool closed = false;
  // The queue of writes, and the socket as other threads write to it.
  std::mutex writeMutex;
  std::deque<PendingWrite> writes;
  bool writing = false;  // waiting for the kernel's room (plain) or for an asynchronous write (TLS)
  bool shut = false;     // closed: writes are dropped
  // Plain TCP: the socket as other threads may write to it; set once open, -1 again once closed
  // or failed.
  int directFd = -1;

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
    if (closed) return;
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
      evaluator = std::make_unique<TrustEvaluator>(opt.trust ? *opt.trust : TrustPolicy::system(opt.host));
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
          long code =
              trust->status == TrustStatus::HostMismatch ? kTLSErrorHostNameMismatch : kTLSErrorCertificateInvalid;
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
    if (!tls) {
      // Before `Opened` is reported: whoever sees it may hand bytes to the kernel.
      std::lock_guard<std::mutex> lock(writeMutex);
      directFd = socket.native_handle();
    }
    emit(StreamEvent{StreamEvent::Kind::Opened, {}, {}, std::nullopt});
    if (closed) return;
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
      s.async_read_some(asio::buffer(readBuffer),
                        [self](const asio::error_code& ec, std::size_t n) { self->onRead(ec, n); });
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

  // Any thread. True when the bytes went to the kernel during the call (`done` is then dropped).
  bool queue(PendingWrite write) {
    {
      std::lock_guard<std::mutex> lock(writeMutex);
      if (shut) return false;
      if (writes.empty() && directFd >= 0) {
        // Nothing waits: the kernel may take the bytes right now, from this thread.
        const std::uint8_t* at = write.begin();
        const std::size_t size = write.length();
        for (;;) {
          ssize_t n = size == 0 ? 0 : ::send(directFd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n >= 0) {
            if (static_cast<std::size_t>(n) == size) return true;
            write.offset = static_cast<std::size_t>(n);
            break;
          }
          // Anything else (the kernel is full, or an error) is for the strand to find out.
          if (errno != EINTR) break;
        }
      }
      writes.push_back(std::move(write));
    }
    // `done` never runs inside the call, so the pump goes through the strand even from inside it.
    if (!pumpPosted.exchange(true)) {
      asio::post(strand, [self = shared_from_this()] {
        self->pumpPosted = false;
        self->pumpWrites();
      });
    }
    return false;
  }

  // `n` more bytes from the front have gone out: takes the writes that are now whole out of the
  // queue and gives their completions. Under `writeMutex`.
  void advance(std::size_t n, std::vector<WriteDone>& completed) {
    while (!writes.empty()) {
      PendingWrite& w = writes.front();
      std::size_t left = w.length() - w.offset;
      if (n < left) {
        w.offset += n;
        return;
      }
      n -= left;
      completed.push_back(std::move(w.done));
      writes.pop_front();
    }
  }

  // The first waiting write reports the failure; the others are dropped. Under `writeMutex`.
  WriteDone dropWrites() {
    WriteDone done = writes.empty() ? nullptr : std::move(writes.front().done);
    writes.clear();
    directFd = -1;
    return done;
  }

  // Runs completions in the strand (they may queue more writes or close the stream).
  void complete(std::vector<WriteDone>& completed, const std::optional<StreamError>& failure) {
    for (auto& done : completed) {
      if (closed) break;
      if (done) done(failure);
    }
  }

  // The queued writes from the front, at most kMaxGather of them. Under `writeMutex`.
  int gather(std::array<iovec, kMaxGather>& pieces, std::size_t& total) {
    int count = 0;
    total = 0;
    for (PendingWrite& w : writes) {
      if (count == static_cast<int>(kMaxGather)) break;
      pieces[count].iov_base = const_cast<std::uint8_t*>(w.begin()) + w.offset;
      pieces[count].iov_len = w.length() - w.offset;
      total += pieces[count].iov_len;
      ++count;
    }
    return count;
  }

  void pumpWrites() {
    if (pumping) return;  // the loop below picks up what a completion queued
    pumping = true;
    for (;;) {
      std::vector<WriteDone> completed;
      std::optional<StreamError> failure;
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (closed || !opened || writing || writes.empty()) break;
        std::array<iovec, kMaxGather> pieces;
        std::size_t total = 0;
        const int count = gather(pieces, total);
        if (tls) {
          // TLS: the engine encrypts and the reactor writes, in the strand.
          std::array<asio::const_buffer, kMaxGather> buffers;
          for (int i = 0; i < count; ++i) {
            buffers[i] = asio::buffer(pieces[i].iov_base, pieces[i].iov_len);
          }
          writing = true;
          auto self = shared_from_this();
          asio::async_write(*tls, buffers, [self](const asio::error_code& ec, std::size_t n) { self->onWrote(ec, n); });
          break;
        }
        // Plain TCP: hand the bytes to the kernel right here. On a connection that keeps up, it
        // takes them at once and the write is complete without a trip through the reactor.
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = total == 0 ? 0 : ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        const int error = n < 0 ? errno : 0;
        if (n > 0 || total == 0) {
          advance(static_cast<std::size_t>(n), completed);
          more = true;
        } else if (error == EINTR) {
          more = true;
        } else if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) {
          failure = streamErrorFrom(asio::error_code(error, asio::error::get_system_category()));
          completed.push_back(dropWrites());
        } else {
          // The kernel's buffer is full: go on once it has room again.
          writing = true;
          auto self = shared_from_this();
          socket.async_wait(tcp::socket::wait_write, [self](const asio::error_code& ec) { self->onWrote(ec, 0); });
        }
      }
      complete(completed, failure);
      if (!more) break;
    }
    pumping = false;
  }

  // An asynchronous write of `n` bytes (TLS) or the wait for the kernel's room (plain) is over.
  void onWrote(const asio::error_code& ec, std::size_t n) {
    std::vector<WriteDone> completed;
    std::optional<StreamError> failure;
    {
      std::lock_guard<std::mutex> lock(writeMutex);
      writing = false;
      if (closed) return;
      if (ec) {
        failure = streamErrorFrom(ec);
        completed.push_back(dropWrites());
      } else {
        advance(n, completed);
      }
    }
    // Completions may queue writes; they go out after these are accounted for.
    pumping = true;
    complete(completed, failure);
    pumping = false;
    if (!failure) pumpWrites();
  }

  void doClose() {
    if (closed) return;
    handler = nullptr;
    resolver.cancel();
    std::lock_guard<std::mutex> lock(writeMutex);
    closed = true;
    shut = true;
    writes.clear();
    directFd = -1;
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

StreamPair::StreamPair(Strand strand, StreamOptions options, EventHandler handler)
    : options_(options), impl_(std::make_shared<Impl>(std::move(strand), std::move(options), std::move(handler))) {}

std::shared_ptr<StreamPair> StreamPair::create(asio::io_context& context, StreamOptions options, EventHandler handler) {
  return create(asio::make_strand(context), std::move(options), std::move(handler));
}

std::shared_ptr<StreamPair> StreamPair::create(Strand strand, StreamOptions options, EventHandler handler) {
  return std::shared_ptr<StreamPair>(new StreamPair(std::move(strand), std::move(options), std::move(handler)));
}

StreamPair::~StreamPair() { close(); }

void StreamPair::open() {
  asio::post(impl_->strand, [impl = impl_] { impl->open(); });
}

bool StreamPair::write(std::vector<std::uint8_t> bytes, WriteDone done) {
  Impl::PendingWrite w;
  w.bytes = std::move(bytes);
  w.done = std::move(done);
  return impl_->queue(std::move(w));
}

bool StreamPair::write(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size, WriteDone done) {
  Impl::PendingWrite w;
  w.owner = owner ? std::move(owner) : std::make_shared<int>(0);
  w.data = data;
  w.size = size;
  w.done = std::move(done);
  return impl_->queue(std::move(w));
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
