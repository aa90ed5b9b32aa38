/*
 * Builds masked client frames and hands them to a stream in hand-over order from whichever thread
 * calls, with all state under one mutex. Frames enter through accept, which charges them against
 * the cap. They leave through pump, which writes the current entry's head and then its body pieces
 * until a write does not finish at once. The stream's callback then calls written, which resumes
 * pump. post raises posted_, so that the UnlessPosted entry points refuse until the posted task
 * has run. A fault empties the queue and reports once on the work queue.
 */
#include "frame_writer.hpp"

#include "crypto_glue.hpp"

namespace sockline::detail {

namespace {
// The header, with the payload's first `inline` bytes masked after it.
void startFrame(FrameWriter::Frame& f, Opcode opcode, std::span<const std::uint8_t> payload, std::size_t inlined) {
  f.opcode = opcode;
  // Every frame gets a fresh key; the inlined payload bytes are masked from key offset 0, right
  // after the header.
  f.key = randomMaskKey();
  // A single allocation holds both the header and the inline bytes.
  f.head.reserve(maskedFrameHeaderSize(payload.size()) + inlined);
  appendFrameHeader(f.head, opcode, payload.size(), f.key);
  const std::size_t at = f.head.size();
  f.head.resize(at + inlined);
  if (inlined > 0) maskCopy(f.head.data() + at, payload.data(), inlined, f.key);
}
}  // namespace

FrameWriter::Frame FrameWriter::frame(Opcode opcode, std::span<const std::uint8_t> payload) {
  Frame f;
  // A payload of up to kInlinePayload bytes sits wholly in head, so bodySize stays 0 and the frame
  // leaves as one write.
  if (payload.size() <= kInlinePayload) {
    startFrame(f, opcode, payload, payload.size());
    return f;
  }
  // The header carries the payload's first bytes, so that it never leaves as a segment alone.
  startFrame(f, opcode, payload, kInlinePayload);
  const std::size_t rest = payload.size() - kInlinePayload;
  f.maskedBody = std::make_shared_for_overwrite<std::uint8_t[]>(rest);
  // The rest is masked at key offset kInlinePayload % 4, which is 0 because kInlinePayload is a
  // multiple of 4, so it continues the inline bytes' key cycle.
  maskCopy(f.maskedBody.get(), payload.data() + kInlinePayload, rest, f.key, kInlinePayload % 4);
  f.bodySize = rest;
  return f;
}

FrameWriter::Frame FrameWriter::frame(Opcode opcode, std::vector<std::uint8_t>&& payload) {
  // A small payload is copied into head anyway.
  if (payload.size() <= kInlinePayload) return frame(opcode, std::span<const std::uint8_t>(payload));
  Frame f;
  startFrame(f, opcode, payload, kInlinePayload);
  // body keeps the whole vector, inline bytes included, so bodyStart and bodySize index into it: a
  // 20000-byte payload sends bytes 16384 to 19999 from body.
  f.bodyStart = kInlinePayload;
  f.bodySize = payload.size();
  f.body = std::move(payload);
  return f;
}

FrameWriter::Frame FrameWriter::rawBytes(std::vector<std::uint8_t> bytes) {
  Frame f;
  // Raw bytes skip framing and masking; head is sent exactly as given.
  f.raw = true;
  f.head = std::move(bytes);
  return f;
}

void FrameWriter::start(std::shared_ptr<net::StreamPair> stream, std::uint64_t cap, std::function<void(Fault)> onFault,
                        std::function<void()> onDrained) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ = std::move(stream);
  // Only a writer that was never started becomes Open, so a second start does not reopen a
  // finished or faulted one.
  if (intake_ == Intake::NotStarted) intake_ = Intake::Open;
  cap_ = cap;
  onFault_ = std::move(onFault);
  onDrained_ = std::move(onDrained);
}

bool FrameWriter::queue(Frame frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!accept(std::move(frame))) return false;
  pump();
  return true;
}

bool FrameWriter::queueUnlessPosted(Frame& frame, bool& dropped) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a posted task waits, the frame is left untouched so the caller can post it behind that
  // task.
  if (posted_ > 0) return false;
  dropped = !accept(std::move(frame));
  if (!dropped) pump();
  return true;
}

bool FrameWriter::queueBorrowedUnlessPosted(Opcode opcode, std::span<const std::uint8_t> payload, bool& dropped) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (posted_ > 0) return false;
  // The direct path is used only for a large payload while nothing is queued, current or in
  // flight, so nothing handed over earlier is overtaken; otherwise the payload is copied into a
  // queued frame.
  if (payload.size() > kInlinePayload && idleLocked()) {
    dropped = !writeBorrowed(opcode, payload);
    return true;
  }
  dropped = !accept(frame(opcode, payload));
  if (!dropped) pump();
  return true;
}

bool FrameWriter::writeBorrowed(Opcode opcode, std::span<const std::uint8_t> payload) {
  if (!takesFrames()) return false;
  // The whole frame is charged as if it were queued, although it is kept only when the stream does
  // not take it at once.
  const std::uint64_t charge = maskedFrameHeaderSize(payload.size()) + payload.size() + kFrameOverhead;
  if (pending_ + charge > cap_) {
    fault(Fault::QueueFull);
    return false;
  }
  Frame head;
  startFrame(head, opcode, payload, kInlinePayload);
  const auto key = head.key;
  // A false return from write is treated as a write still in flight; every write gets its own
  // callback into written.
  bool now = stream_->write(std::move(head.head), writtenCallback());
  std::size_t at = kInlinePayload;
  while (now && at < payload.size()) {
    const std::size_t n = std::min(kWritePiece, payload.size() - at);
    if (!scratch_) scratch_ = std::make_shared_for_overwrite<std::uint8_t[]>(kWritePiece);
    // Each piece is masked at key offset at % 4, so it continues the key cycle.
    maskCopy(scratch_.get(), payload.data() + at, n, key, at % 4);
    now = stream_->write(scratch_, scratch_.get(), n, writtenCallback());
    if (!now) scratch_.reset();  // the stream's until it is written
    at += n;
  }
  // Everything was taken at once, so nothing is charged to pending_ and nothing is queued.
  if (now) return true;
  // The last write has not finished, so pump waits for its callback.
  inFlight_ = true;
  if (at < payload.size()) {
    // The kernel is full: the rest of the frame leaves as the stream reports room, before any
    // other frame.
    Frame rest;
    rest.opcode = opcode;
    rest.key = key;
    rest.bodySize = payload.size() - at;
    rest.maskedBody = std::make_shared_for_overwrite<std::uint8_t[]>(rest.bodySize);
    maskCopy(rest.maskedBody.get(), payload.data() + at, rest.bodySize, key, at % 4);
    Entry entry;
    entry.headSent = true;
    // Only the copied rest is charged, since the head is already with the stream.
    entry.charge = rest.bodySize + kFrameOverhead;
    entry.frame = std::make_shared<Frame>(std::move(rest));
    pending_ += entry.charge;
    // As current_, the rest leaves before anything in waiting_.
    current_ = std::move(entry);
  }
  return true;
}

std::function<void(std::optional<net::StreamError>)> FrameWriter::writtenCallback() {
  // The writer is held weakly, so a write that completes after the writer is gone does nothing.
  return [weak = weak_from_this()](std::optional<net::StreamError> error) {
    if (auto self = weak.lock()) self->written(error.has_value());
  };
}

void FrameWriter::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posted_;
  }
  // The task holds the writer strongly, so the writer lives until posted_ is lowered.
  workQueue_->async([self = shared_from_this(), task = std::move(task)] {
    task();
    // Only now may other threads write directly again: what the task queued goes first.
    std::lock_guard<std::mutex> lock(self->mutex_);
    --self->posted_;
  });
}

void FrameWriter::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A faulted writer stays faulted.
  if (intake_ != Intake::Faulted) intake_ = Intake::Finished;
}

bool FrameWriter::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idleLocked();
}

bool FrameWriter::accept(Frame&& frame) {
  if (!takes(frame)) return false;
  // A taken-over body's first bodyStart bytes are already in head, so they are not counted twice.
  const std::uint64_t charge = frame.size() - frame.bodyStart + kFrameOverhead;
  if (pending_ + charge > cap_) {
    // The peer does not take what is written (or the caller sends faster than it can): keep no
    // unbounded queue, give the connection up.
    fault(Fault::QueueFull);
    return false;
  }
  pending_ += charge;
  // From here on, takes() lets only pongs through.
  if (!frame.raw && frame.opcode == Opcode::Close) intake_ = Intake::Closing;
  Entry entry;
  // Sending resumes after the bytes of a taken-over body that are already in head.
  entry.bodySent = frame.bodyStart;
  entry.frame = std::make_shared<Frame>(std::move(frame));
  entry.charge = charge;
  waiting_.push_back(std::move(entry));
  return true;
}

void FrameWriter::pump() {
  // Stops on a write in flight, an empty queue or a fault; each pass writes one head or one piece.
  while (!inFlight_ && intake_ != Intake::Faulted) {
    if (!current_) {
      if (waiting_.empty()) return;
      current_ = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Entry& entry = *current_;
    Frame& f = *entry.frame;
    auto done = writtenCallback();
    bool now;
    if (!entry.headSent) {
      entry.headSent = true;
      // The head buffer moves to the stream; headSent makes sure it is sent only once.
      now = stream_->write(std::move(f.head), std::move(done));
    } else {
      // The next piece of a large payload (one taken over is masked just before it goes).
      const std::size_t at = entry.bodySent;
      const std::size_t n = std::min(kWritePiece, f.bodySize - at);
      std::uint8_t* piece;
      if (f.maskedBody) {
        piece = f.maskedBody.get() + at;
      } else {
        piece = f.body.data() + at;
        // A taken-over body is masked in place just before its piece leaves, at key offset at % 4.
        maskCopy(piece, piece, n, f.key, at % 4);
      }
      entry.bodySent += n;
      // entry.frame goes along with the piece, so the stream keeps the frame's buffers alive while
      // it writes.
      now = stream_->write(entry.frame, piece, n, std::move(done));
    }
    // A frame without a body has bodySent and bodySize both 0, so its head alone completes it.
    if (entry.bodySent == f.bodySize) {
      // Handed over whole; the stream keeps what it still has to write alive.
      pending_ -= entry.charge;
      current_.reset();
    }
    if (!now) inFlight_ = true;
  }
}

// onDrained is read under the lock and called after the lock is released, so a callback that
// queues again does not block on mutex_.
void FrameWriter::written(bool failed) {
  std::function<void()> drained;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = false;
    if (failed) {
      fault(Fault::WriteFailed);
      // fault has already dropped everything, and no drained report follows.
      return;
    }
    pump();
    if (idleLocked()) drained = onDrained_;
  }
  if (drained) drained();
}

void FrameWriter::fault(Fault f) {
  // Only the first fault is reported.
  if (intake_ == Intake::Faulted) return;
  intake_ = Intake::Faulted;
  waiting_.clear();
  current_.reset();
  pending_ = 0;
  // The report runs on the work queue, outside mutex_, so onFault may call into the writer.
  if (auto report = onFault_) workQueue_->async([report, f] { report(f); });
}

}  // namespace sockline::detail
