// The one owner of the order in which a socket's bytes leave: the handshake request, then its
// frames. Frames are masked here, each with a fresh key, and queued; they leave whole, in the
// order they were handed over, so a control frame (a pong answering a ping, a ping, a close) is
// never overtaken by data handed over after it. After a close frame only pongs are taken: the
// peer's pings are answered until its own close frame has arrived (and the socket finishes us).
//
// Any thread may hand a frame over. While nothing waits, the frame goes to the stream from the
// calling thread at once (on plain TCP the stream hands it to the kernel there and then); what the
// stream does not take at once leaves from the work queue as the stream reports earlier bytes
// written. A large payload is masked in pieces just before each piece is handed to the stream,
// so the kernel copies a piece while it is still in the cache: a payload taken over is masked in
// place, and one the caller keeps is masked into a buffer the writer reuses, so that only what
// the stream does not take at once is ever copied.
//
// Work that must run on the work queue before later frames (a close, which changes the socket's
// state) is handed over with `post`: until it has run, frames from other threads wait for the
// work queue too (`queueUnlessPosted` then refuses them), so each thread's order holds.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "dispatch/executor.h"
#include "net/stream.hpp"
#include "sockline/frame.hpp"

namespace sockline::detail {

class FrameWriter : public std::enable_shared_from_this<FrameWriter> {
 public:
  // One frame, masked (a small payload) or ready to be masked (a large one), or raw bytes.
  struct Frame {
    Opcode opcode = Opcode::Binary;
    bool raw = false;                // bytes as they are (the handshake request)
    std::vector<std::uint8_t> head;  // header, with the masked payload when it is small
    std::vector<std::uint8_t> body;  // a large payload taken over, masked piece by piece as it leaves
    // A large payload that was copied: masked as it was copied, in one pass.
    std::shared_ptr<std::uint8_t[]> maskedBody;
    std::size_t bodySize = 0;   // of `body` or `maskedBody`
    std::size_t bodyStart = 0;  // how much of the body went into `head`
    std::array<std::uint8_t, 4> key{};
    std::size_t size() const { return head.size() + bodySize; }
  };
  // Payloads up to this size are masked into the frame's header buffer when the frame is made.
  static constexpr std::size_t kInlinePayload = 16 * 1024;
  // Larger ones are masked and handed to the stream in pieces of this size.
  static constexpr std::size_t kWritePiece = 256 * 1024;
  // What a queued frame costs beyond its bytes (its queue entry, the stream's, the allocation),
  // so that a flood of tiny frames is bounded as surely as a few large ones.
  static constexpr std::uint64_t kFrameOverhead = 128;

  // A frame of `payload`, copied: masked as it is copied (into the header buffer when small).
  static Frame frame(Opcode opcode, std::span<const std::uint8_t> payload);
  // A frame of `payload`, taken over (a large one is masked in place as it leaves).
  static Frame frame(Opcode opcode, std::vector<std::uint8_t>&& payload);
  static Frame rawBytes(std::vector<std::uint8_t> bytes);

  enum class Fault { QueueFull, WriteFailed };

  explicit FrameWriter(std::shared_ptr<dispatch::Executor> workQueue) : workQueue_(std::move(workQueue)) {}

  // Work queue, before the first frame. `onFault` runs on the work queue once, when the cap is
  // reached or a write fails (the writer takes nothing more); `onDrained` runs on the work queue
  // whenever everything handed over has been written.
  void start(std::shared_ptr<net::StreamPair> stream, std::uint64_t cap, std::function<void(Fault)> onFault,
             std::function<void()> onDrained);

  // Any thread. Queues the frame (see the order above); false when it is dropped: the writer has
  // finished, a close frame went before, or the cap is reached (the fault then follows).
  bool queue(Frame frame);
  // Any thread. Queues the frame unless work handed over with `post` still waits; false (and the
  // frame left as it was) then, and the caller posts it too.
  bool queueUnlessPosted(Frame& frame, bool& dropped);
  // Any thread. Like queueUnlessPosted for a frame of `payload`, which stays the caller's: while
  // nothing waits, its pieces are masked into a buffer the writer reuses and handed to the stream
  // from the calling thread, and only what the stream does not take at once is copied (masked).
  bool queueBorrowedUnlessPosted(Opcode opcode, std::span<const std::uint8_t> payload, bool& dropped);
  // Any thread. Runs `task` on the work queue; frames from other threads wait behind it.
  void post(std::function<void()> task);

  // Work queue. Nothing more is taken; what was taken still leaves.
  void finish();
  // Nothing waits to be written.
  bool idle() const;

 private:
  // Whether frames are still taken, and whether what was taken still leaves:
  //
  //   NotStarted --start--> Open --a close frame is taken--> Closing
  //       |                  |                                  |
  //       +------finish------+--------------finish--------------+--> Finished
  //
  //   Open, Closing, Finished --the cap is reached or a write fails--> Faulted
  //
  // Open takes every frame, Closing only pongs. What was taken leaves in Open, Closing and
  // Finished; Faulted drops it and nothing leaves any more.
  enum class Intake { NotStarted, Open, Closing, Finished, Faulted };

  struct Entry {
    std::shared_ptr<Frame> frame;
    bool headSent = false;     // the head goes out as one write
    std::size_t bodySent = 0;  // masked and handed over up to here
    std::uint64_t charge = 0;
  };
  // Under mutex_.
  bool takesFrames() const { return intake_ == Intake::Open; }
  bool takes(const Frame& frame) const {
    return takesFrames() || (intake_ == Intake::Closing && !frame.raw && frame.opcode == Opcode::Pong);
  }
  bool accept(Frame&& frame);
  bool writeBorrowed(Opcode opcode, std::span<const std::uint8_t> payload);
  std::function<void(std::optional<net::StreamError>)> writtenCallback();
  // Hands the stream what it may take now, from the thread that calls. Under mutex_.
  void pump();
  void written(bool failed);
  void fault(Fault f);  // under mutex_: reports once, on the work queue
  bool idleLocked() const { return !current_ && waiting_.empty() && !inFlight_; }

  const std::shared_ptr<dispatch::Executor> workQueue_;
  mutable std::mutex mutex_;
  std::shared_ptr<net::StreamPair> stream_;
  std::uint64_t cap_ = 0;
  std::function<void(Fault)> onFault_;
  std::function<void()> onDrained_;
  std::deque<Entry> waiting_;
  std::optional<Entry> current_;  // begun: it leaves whole before any other frame
  bool inFlight_ = false;         // a write the stream has not reported done
  std::uint64_t pending_ = 0;     // charged against the cap
  std::size_t posted_ = 0;        // tasks handed to the work queue with `post`, not yet run
  Intake intake_ = Intake::NotStarted;
  // A piece of a borrowed payload is masked into this on its way to the stream; the stream keeps
  // it (and the writer makes another) when it does not take the piece at once.
  std::shared_ptr<std::uint8_t[]> scratch_;
};

}  // namespace sockline::detail
