/*
 * Provides the byte connection under a socket: TLS wraps the platform's stream pair, while plain
 * TCP is driven here with asio inside the socket's strand. For plain TCP, `open` posts name
 * resolution, which leads to connect and then to a read loop that delivers bytes as events and
 * pauses once unconsumed bytes reach `maxUnconsumedBytes`. Writes from any thread join a
 * mutex-guarded queue that the strand drains with non-blocking gathered `sendmsg` calls, masking
 * deferred payloads just before they go out. `writeNow` lets a sender hand bytes straight to the
 * kernel while the queue is empty, and `close` stops events, drops queued writes and shuts the
 * socket.
 */
#include "byte_stream.hpp"

#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "sockline/frame.hpp"

namespace sockline::detail {

namespace {

// TLS: the platform's stream.
class SecureStream final : public ByteStream {
 public:
  SecureStream(Strand strand, net::StreamOptions options, EventHandler handler)
      : stream_(net::StreamPair::create(std::move(strand), std::move(options), std::move(handler))) {}
  ~SecureStream() override { stream_->close(); }
  void open() override { stream_->open(); }
  void write(std::vector<std::uint8_t> bytes, std::size_t offset, WriteDone done) override {
    // `stream_->write` takes no offset, so the bytes before `offset` are erased here and only the
    // unsent tail is handed on.
    if (offset > 0) bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    stream_->write(std::move(bytes), std::move(done));
  }
  void consumed(std::size_t count) override { stream_->consumed(count); }
  void close() override { stream_->close(); }

 private:
  std::shared_ptr<net::StreamPair> stream_;
};

// Plain TCP. Connecting and reading run in the strand; the queue of writes and the socket as
// other threads write to it are guarded by `mutex_`, and the strand empties the queue.
class PlainStream final : public std::enable_shared_from_this<PlainStream> {
 public:
  using tcp = asio::ip::tcp;

  PlainStream(ByteStream::Strand strand, net::StreamOptions options, ByteStream::EventHandler handler)
      : strand_(std::move(strand)),
        opt_(std::move(options)),
        handler_(std::move(handler)),
        resolver_(strand_),
        socket_(strand_) {}

  void open() {
    // Posted, not run inline, so resolution always starts inside the strand, and the lambda's
    // `shared_from_this` keeps the object alive until then.
    asio::post(strand_, [self = shared_from_this()] { self->resolve(); });
  }

  void write(std::vector<std::uint8_t> bytes, std::size_t offset, ByteStream::WriteDone done,
             std::size_t maskedTo = std::numeric_limits<std::size_t>::max(),
             const std::array<std::uint8_t, 4>& key = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // After close, the write is dropped and `done` is never called.
      if (shut_) return;
      writes_.push_back({std::move(bytes), std::move(done), offset, maskedTo, key});
    }
    // Inside the strand the queue is pumped at once, so `done` can run before `write` returns.
    // Other threads post a single pump; `pumpPosted_` keeps a burst of writes from posting one
    // pump each, and it is cleared before pumping so a write arriving mid-pump posts again.
    if (strand_.running_in_this_thread()) {
      pumpWrites();
    } else if (!pumpPosted_.exchange(true)) {
      asio::post(strand_, [self = shared_from_this()] {
        self->pumpPosted_ = false;
        self->pumpWrites();
      });
    }
  }

  void consumed(std::size_t count) {
    // `fetch_sub` returns the count before subtracting. Reading pauses only when that count was at
    // or above the limit, so only then is a resume needed. Example: limit 1 MiB, before 1 MiB,
    // consumed 100 KiB: the resume sees 924 KiB below the limit and reads again.
    std::size_t before = unconsumed_.fetch_sub(count);
    if (before >= opt_.maxUnconsumedBytes) {
      asio::dispatch(strand_, [self = shared_from_this()] { self->resumeIfPaused(); });
    }
  }

  void close() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->doClose(); });
  }

  std::size_t writeNow(const iovec* pieces, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returning 0 while writes are queued keeps these bytes from overtaking them; holding `mutex_`
    // during the send keeps the order against concurrent `write` calls.
    if (fd_ < 0 || !writes_.empty()) return 0;
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      // Any error other than an interrupt returns 0; the error then surfaces when the queue is
      // next pumped.
      if (errno != EINTR) return 0;
    }
  }

 private:
  struct PendingWrite {
    std::vector<std::uint8_t> bytes;
    ByteStream::WriteDone done;
    std::size_t offset = 0;
    // Bytes before `maskedTo` are final; the default means the whole vector is ready and nothing
    // is masked here.
    std::size_t maskedTo = std::numeric_limits<std::size_t>::max();  // what is ready to go out
    std::array<std::uint8_t, 4> key{};
  };
  // A payload still to be masked is masked this far ahead of what has gone out.
  static constexpr std::size_t kMaskAhead = 256 * 1024;
  // Up to this many queued writes go out in one system call.
  static constexpr std::size_t kMaxGather = 16;

  void emit(net::StreamEvent&& event) {
    if (closed_ || !handler_) return;
    // The handler may close the stream (and so drop `handler_`) while it runs.
    ByteStream::EventHandler h = handler_;
    h(std::move(event));
  }

  void fail(net::StreamError error) {
    // `ended_` makes the error the last stream event: a later error or end is not reported.
    if (closed_ || ended_) return;
    ended_ = true;
    net::StreamEvent e;
    e.kind = net::StreamEvent::Kind::Error;
    e.error = std::move(error);
    emit(std::move(e));
  }

  void resolve() {
    if (closed_) return;
    auto self = shared_from_this();
    resolver_.async_resolve(opt_.host, std::to_string(opt_.port),
                            [self](const asio::error_code& ec, tcp::resolver::results_type results) {
                              // Close cancels the resolver, but the callback can still run;
                              // `closed_` keeps it from connecting or reporting.
                              if (self->closed_) return;
                              if (ec) return self->fail(net::streamErrorFrom(ec));
                              self->connect(results);
                            });
  }

  void connect(const tcp::resolver::results_type& results) {
    auto self = shared_from_this();
    asio::async_connect(socket_, results, [self](const asio::error_code& ec, const tcp::endpoint& ep) {
      if (self->closed_) return;
      if (ec) return self->fail(net::streamErrorFrom(ec));
      self->didConnect(ep);
    });
  }

  void didConnect(const tcp::endpoint& ep) {
    net::prepareConnectedSocket(socket_, ep, opt_.serviceType);
    const int fd = socket_.native_handle();
    // Set before the Opened event so that writes the handler issues during it can be pumped.
    opened_ = true;
    emit(net::StreamEvent{net::StreamEvent::Kind::Opened, {}, {}, std::nullopt});
    if (closed_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // `fd_` is published only while not shut, so `writeNow` never uses a socket that close has
      // already given up.
      if (!shut_) fd_ = fd;
    }
    startRead();
    // Sends any writes queued before the connection was open.
    pumpWrites();
  }

  void startRead() {
    if (closed_ || ended_ || reading_ || !opened_) return;
    // Backpressure: no read is issued while the receiver holds too many bytes; `resumeIfPaused`
    // restarts it after `consumed`.
    if (unconsumed_.load() >= opt_.maxUnconsumedBytes) {
      paused_ = true;
      return;
    }
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(readBuffer_), [self](const asio::error_code& ec, std::size_t n) {
      self->onRead(ec, n);
    });
  }

  void onRead(const asio::error_code& ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    // Bytes are delivered before the error is examined, so data that arrives together with end of
    // stream is not lost. The span points into `readBuffer_` and is valid only during the handler
    // call, since the next read reuses the buffer.
    if (n > 0) {
      unconsumed_ += n;
      net::StreamEvent e;
      e.kind = net::StreamEvent::Kind::Bytes;
      e.bytes = std::span<const std::uint8_t>(readBuffer_.data(), n);
      emit(std::move(e));
      if (closed_) return;
    }
    if (ec) {
      if (ec == asio::error::eof) {
        if (!ended_) {
          ended_ = true;
          emit(net::StreamEvent{net::StreamEvent::Kind::End, {}, {}, std::nullopt});
        }
        return;
      }
      // An aborted read comes from close and is not reported.
      if (ec == asio::error::operation_aborted) return;
      return fail(net::streamErrorFrom(ec));
    }
    startRead();
  }

  void resumeIfPaused() {
    if (paused_ && unconsumed_.load() < opt_.maxUnconsumedBytes) {
      paused_ = false;
      startRead();
    }
  }

  // `n` more bytes from the front have gone out: takes the writes that are now whole out of the
  // queue and gives their completions. Under `mutex_`.
  void advance(std::size_t n, std::vector<ByteStream::WriteDone>& completed) {
    while (!writes_.empty()) {
      PendingWrite& w = writes_.front();
      // Example: queued writes with 100 and 50 bytes left and n = 120: the first completes, n
      // becomes 20, and the second's offset grows by 20.
      std::size_t left = w.bytes.size() - w.offset;
      if (n < left) {
        w.offset += n;
        return;
      }
      n -= left;
      completed.push_back(std::move(w.done));
      writes_.pop_front();
    }
  }

  void pumpWrites() {
    // Guards against reentry when a completion below calls `write` from inside the strand.
    if (pumping_) return;  // the loop below picks up what a completion queued
    pumping_ = true;
    for (;;) {
      std::vector<ByteStream::WriteDone> completed;
      std::optional<net::StreamError> failure;
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || !opened_ || waitingForRoom_ || writes_.empty()) break;
        std::array<iovec, kMaxGather> pieces;
        int count = 0;
        std::size_t total = 0;
        for (PendingWrite& w : writes_) {
          if (count == static_cast<int>(kMaxGather)) break;
          // Masks only when fewer than 256 KiB masked bytes remain ahead of the send point, then
          // masks up to 512 KiB ahead. Example: 1 MiB payload at offset 300 KiB with maskedTo 512
          // KiB gets masked up to 812 KiB. `maskedTo % 4` keeps the key phase aligned to the
          // vector's start.
          if (w.maskedTo < w.bytes.size() && w.maskedTo < w.offset + kMaskAhead) {
            const std::size_t end = std::min(w.bytes.size(), w.offset + 2 * kMaskAhead);
            maskCopy(w.bytes.data() + w.maskedTo, w.bytes.data() + w.maskedTo, end - w.maskedTo,
                     w.key, w.maskedTo % 4);
            w.maskedTo = end;
          }
          pieces[count].iov_base = w.bytes.data() + w.offset;
          pieces[count].iov_len = std::min(w.bytes.size(), w.maskedTo) - w.offset;
          total += pieces[count].iov_len;
          ++count;
          // A partly masked write must finish before any later write, so gathering stops here.
          if (w.maskedTo < w.bytes.size()) break;  // the rest of it is not ready yet
        }
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = static_cast<std::size_t>(count);
        // A total of zero arises only when the front writes have nothing left to send;
        // `advance(0)` then completes them without a system call.
        ssize_t n = total == 0 ? 0 : ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        const int error = n < 0 ? errno : 0;
        if (n > 0 || total == 0) {
          advance(static_cast<std::size_t>(n), completed);
          more = true;
        } else if (error == EINTR) {
          more = true;
        } else if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) {
          // The first waiting write reports the failure; the others are dropped.
          failure = net::streamErrorFrom(asio::error_code(error, asio::error::get_system_category()));
          // Clearing the queue and `fd_` stops further sends, and `writeNow` also returns 0 from
          // now on.
          completed.push_back(std::move(writes_.front().done));
          writes_.clear();
          fd_ = -1;
        } else {
          // The kernel's buffer is full: go on once it has room again.
          waitingForRoom_ = true;
          auto self = shared_from_this();
          // `waitingForRoom_` stops pumps from sending until this wait fires.
          socket_.async_wait(tcp::socket::wait_write, [self](const asio::error_code& ec) {
            self->roomAvailable(ec);
          });
        }
      }
      // Completions run after the lock is released, so one that calls `write` does not deadlock on
      // `mutex_`.
      for (auto& done : completed) {
        if (closed_) break;
        if (done) done(failure);  // may queue more writes or close the stream
      }
      if (!more) break;
    }
    pumping_ = false;
  }

  void roomAvailable(const asio::error_code& ec) {
    // A failed wait reports to the front write alone and drops the rest, as a failed send does. On
    // a closed stream the wait falls through, and the pump then exits at once.
    if (ec && !closed_) {
      ByteStream::WriteDone done;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waitingForRoom_ = false;
        if (!writes_.empty()) done = std::move(writes_.front().done);
        writes_.clear();
        fd_ = -1;
      }
      if (done) done(net::streamErrorFrom(ec));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waitingForRoom_ = false;
    }
    pumpWrites();
  }

  void doClose() {
    if (closed_) return;
    // Clearing the handler first makes `emit` silent for any callback that still runs.
    handler_ = nullptr;
    resolver_.cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    shut_ = true;
    // Queued writes are dropped without calling their completions. Shutting and closing the socket
    // aborts pending reads and waits, whose callbacks hold `self` and return on `closed_`.
    writes_.clear();
    fd_ = -1;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  ByteStream::Strand strand_;
  net::StreamOptions opt_;
  ByteStream::EventHandler handler_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  // One buffer serves every read; only one read is pending at a time, as `reading_` enforces.
  std::array<std::uint8_t, 64 * 1024> readBuffer_;
  bool opened_ = false, closed_ = false, reading_ = false, paused_ = false, ended_ = false,
       pumping_ = false;
  // Atomic because `consumed` runs on any thread, while reads add to it in the strand.
  std::atomic<std::size_t> unconsumed_{0};
  std::atomic<bool> pumpPosted_{false};
  // Guards what follows.
  std::mutex mutex_;
  std::deque<PendingWrite> writes_;
  bool waitingForRoom_ = false;
  bool shut_ = false;  // closed: writes are dropped
  // The socket as other threads may write to it: set once open, -1 again once closed or failed.
  int fd_ = -1;
};

class PlainByteStream final : public ByteStream {
 public:
  // The socket's callbacks hold their own references to `PlainStream`, so it can outlive this
  // wrapper; the destructor closes it so those callbacks stop.
  explicit PlainByteStream(std::shared_ptr<PlainStream> stream) : stream_(std::move(stream)) {}
  ~PlainByteStream() override { stream_->close(); }
  void open() override { stream_->open(); }
  void write(std::vector<std::uint8_t> bytes, std::size_t offset, WriteDone done) override {
    stream_->write(std::move(bytes), offset, std::move(done));
  }
  void writeMasking(std::vector<std::uint8_t> bytes, std::size_t offset, std::size_t maskedTo,
                    const std::array<std::uint8_t, 4>& key, WriteDone done) override {
    stream_->write(std::move(bytes), offset, std::move(done), maskedTo, key);
  }
  void consumed(std::size_t count) override { stream_->consumed(count); }
  void close() override { stream_->close(); }
  bool writesFromAnyThread() const override { return true; }
  std::size_t writeNow(const iovec* pieces, int count) override {
    return stream_->writeNow(pieces, count);
  }

 private:
  std::shared_ptr<PlainStream> stream_;
};

}  // namespace

void ByteStream::writeMasking(std::vector<std::uint8_t> bytes, std::size_t offset,
                              std::size_t maskedTo, const std::array<std::uint8_t, 4>& key,
                              WriteDone done) {
  // The default masks the whole remainder in place before writing, rather than deferring it as the
  // plain stream does.
  if (maskedTo < bytes.size()) {
    maskCopy(bytes.data() + maskedTo, bytes.data() + maskedTo, bytes.size() - maskedTo, key,
             maskedTo % 4);
  }
  write(std::move(bytes), offset, std::move(done));
}

std::shared_ptr<ByteStream> ByteStream::create(Strand strand, net::StreamOptions options,
                                               EventHandler handler) {
  if (options.secure) {
    return std::make_shared<SecureStream>(std::move(strand), std::move(options), std::move(handler));
  }
  return std::make_shared<PlainByteStream>(
      std::make_shared<PlainStream>(std::move(strand), std::move(options), std::move(handler)));
}

}  // namespace sockline::detail
