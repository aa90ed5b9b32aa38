// The connection under a socket: plain TCP handled here, so that a message can go to the kernel
// from the thread that sends it, or TLS through the platform's stream. Both work inside the
// socket's work queue: events arrive there, and `write` is called there.
#pragma once

#include <sys/uio.h>

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "net/stream.hpp"

namespace sockline::detail {

class ByteStream {
 public:
  using Strand = net::StreamPair::Strand;
  using EventHandler = net::StreamPair::EventHandler;
  using WriteDone = net::StreamPair::WriteDone;

  // Plain TCP for an insecure connection, the platform's TLS stream otherwise.
  static std::shared_ptr<ByteStream> create(Strand strand, net::StreamOptions options,
                                            EventHandler handler);

  virtual ~ByteStream() = default;
  virtual void open() = 0;
  // Queues `bytes` from `offset` on after earlier writes; `done` runs inside the work queue once
  // they are written (before `write` returns when, called there, the kernel takes them at once)
  // or the write failed. Writes given after `close` are dropped. Called inside the work queue,
  // or from any thread when `writesFromAnyThread`.
  virtual void write(std::vector<std::uint8_t> bytes, std::size_t offset, WriteDone done) = 0;
  // The same for a payload masked only up to `maskedTo`: the rest is masked with `key` (from key
  // offset 0 at the vector's start) right before it goes out, so that a large message is not
  // walked through once more just to mask it.
  virtual void writeMasking(std::vector<std::uint8_t> bytes, std::size_t offset, std::size_t maskedTo,
                            const std::array<std::uint8_t, 4>& key, WriteDone done);
  // Whether `write` and `writeNow` may be called outside the work queue (their order is then the
  // order of the calls).
  virtual bool writesFromAnyThread() const { return false; }
  // Any thread: the receiver has processed `count` delivered bytes.
  virtual void consumed(std::size_t count) = 0;
  // Any thread: closes the connection; no event starts afterwards.
  virtual void close() = 0;
  // Hands the kernel what it takes right now without blocking and returns how many bytes that
  // was. Nothing is taken while earlier writes wait, or from a stream that cannot write from
  // other threads, is not open, is closed, or has failed (the failure then shows on the next
  // `write`). The caller keeps other writers out until it has queued the rest of its bytes.
  virtual std::size_t writeNow(const iovec* pieces, int count) {
    (void)pieces;
    (void)count;
    return 0;
  }
};

}  // namespace sockline::detail
