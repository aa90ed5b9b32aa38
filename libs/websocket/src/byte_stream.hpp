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
  // Work queue only. Queues `bytes` from `offset` on after earlier writes; `done` runs inside the
  // work queue once they are written (before `write` returns when the kernel takes them at once)
  // or the write failed. Writes given after `close` are dropped.
  virtual void write(std::vector<std::uint8_t> bytes, std::size_t offset, WriteDone done) = 0;
  // Any thread: the receiver has processed `count` delivered bytes.
  virtual void consumed(std::size_t count) = 0;
  // Any thread: closes the connection; no event starts afterwards.
  virtual void close() = 0;
  // Any thread, while none of the owner's writes waits in the stream (the owner's write lock
  // makes sure of that): hands the kernel what it takes right now without blocking and returns
  // how many bytes that was. Nothing is taken from a stream that cannot write from other
  // threads, is not open, is closed, or has failed (the failure then shows on the next `write`).
  virtual std::size_t writeNow(const iovec* pieces, int count) {
    (void)pieces;
    (void)count;
    return 0;
  }
};

}  // namespace sockline::detail
