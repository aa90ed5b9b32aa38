// A socket's read path: every byte its connection receives passes through here, in order. It
// collects the handshake response's header, then parses frames into events, in pieces of 4 KiB.
//
// It also keeps count of the callbacks the socket has queued for its delegate and of the message
// bytes they carry: while too many wait there, parsing pauses between pieces. The bytes not yet
// parsed are then held, and not reported to the stream as consumed, so that the stream stops
// reading once enough of them wait. Parsing resumes as the delegate catches up. A stream end that
// arrives while bytes are held is passed on after them (the server's close frame may be among
// them).
//
// It knows nothing of the socket: it reports what it reads to its `Events`, and the socket tells it
// when the connection has ended (`stop`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/http_message.hpp"
#include "net/stream.hpp"
#include "sockline/frame.hpp"

namespace sockline::detail {

class ReadPath {
 public:
  // What the read path reports, on the work queue, in the order of the bytes. The frame events
  // (FrameReader::Handler) follow the response header; nothing follows a close frame or a protocol
  // violation.
  class Events : public FrameReader::Handler {
   public:
    // The handshake response's header is whole (`header`, up to its blank line).
    virtual void responseHeaderReceived(const std::string& header) = 0;
    // The handshake response's header is larger than a header may be.
    virtual void responseHeaderTooLarge() = 0;
    // The stream has ended, after every byte it delivered.
    virtual void streamEnded() = 0;
  };

  explicit ReadPath(Events& events) : events_(events) {}
  ReadPath(const ReadPath&) = delete;
  ReadPath& operator=(const ReadPath&) = delete;

  // Work queue, when the connection is made: the stream whose bytes come here, and the largest
  // message accepted (which also sets how many message bytes may wait for the delegate).
  void start(std::shared_ptr<net::StreamPair> stream, std::uint64_t maxMessageSize);
  // Work queue: the stream's bytes, and its end.
  void received(std::span<const std::uint8_t> bytes);
  void ended();
  // Work queue: nothing more is parsed (the connection has ended, or is ending without reading
  // more). What arrives, and what is held, is dropped; the stream's end is still passed on.
  void stop();

  // Any thread: the socket has queued a callback for its delegate, carrying `bytes` of a message.
  void callbackQueued(std::uint64_t bytes);
  // On the delegate queue, after such a callback has run. True when the reading waits for this
  // drain: the socket then runs `resume` on the work queue.
  bool callbackRan(std::uint64_t bytes);
  // Work queue.
  void resume();

 private:
  // Both return how many of the bytes were taken; fewer than given only when the reading has
  // paused for the delegate to catch up.
  std::size_t parse(const std::uint8_t* data, std::size_t size);
  std::size_t parseFrames(const std::uint8_t* data, std::size_t size);
  bool pauseForDelivery();
  bool backlogFull() const;
  bool backlogLow() const;
  void consumed(std::size_t count) {
    if (stream_ && count > 0) stream_->consumed(count);
  }

  // The flags below are the reading's own flow (whether it parses, waits, or owes an end), not
  // the connection's life: the socket's state does not depend on them.
  Events& events_;
  std::shared_ptr<net::StreamPair> stream_;
  // The response's header, and once it is whole, the frames after it.
  net::HttpHeaderAccumulator header_;
  std::optional<FrameReader> frames_;
  // Nothing more is parsed (see `stop`).
  bool stopped_ = false;

  // Received bytes not parsed yet because the reading paused, from `heldOffset_` on.
  std::vector<std::uint8_t> heldInput_;
  std::size_t heldOffset_ = 0;
  // The stream ended while bytes were held: its end is passed on after them.
  bool endPending_ = false;

  // Callbacks queued for the delegate and not yet run, and the message bytes they carry.
  std::atomic<std::uint64_t> undeliveredCount_{0};
  std::atomic<std::uint64_t> undeliveredBytes_{0};
  std::atomic<std::uint64_t> backlogByteLimit_{0};  // set by `start`
  // The reading waits for the delegate queue to drain (read there too, so atomic), and a resume has
  // been handed to the work queue and has not run yet (so that a drain posts one at most).
  std::atomic<bool> paused_{false};
  std::atomic<bool> resumePosted_{false};
};

}  // namespace sockline::detail
