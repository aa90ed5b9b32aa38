#include "frame_writer.hpp"

#include "crypto_glue.hpp"

namespace sockline::detail {

FrameWriter::Frame FrameWriter::frame(Opcode opcode, std::span<const std::uint8_t> payload) {
  if (payload.size() > kInlinePayload) {
    return frame(opcode, std::vector<std::uint8_t>(payload.begin(), payload.end()));
  }
  Frame f;
  f.opcode = opcode;
  f.key = randomMaskKey();
  f.head.reserve(maskedFrameHeaderSize(payload.size()) + payload.size());
  appendFrameHeader(f.head, opcode, payload.size(), f.key);
  const std::size_t at = f.head.size();
  f.head.resize(at + payload.size());
  if (!payload.empty()) maskCopy(f.head.data() + at, payload.data(), payload.size(), f.key);
  return f;
}

FrameWriter::Frame FrameWriter::frame(Opcode opcode, std::vector<std::uint8_t>&& payload) {
  if (payload.size() <= kInlinePayload) return frame(opcode, std::span<const std::uint8_t>(payload));
  Frame f;
  f.opcode = opcode;
  f.key = randomMaskKey();
  // The header carries the payload's first bytes, so that it never leaves as a segment alone.
  f.head.reserve(maskedFrameHeaderSize(payload.size()) + kInlinePayload);
  appendFrameHeader(f.head, opcode, payload.size(), f.key);
  const std::size_t at = f.head.size();
  f.head.resize(at + kInlinePayload);
  maskCopy(f.head.data() + at, payload.data(), kInlinePayload, f.key);
  f.bodyStart = kInlinePayload;
  f.body = std::move(payload);
  return f;
}

FrameWriter::Frame FrameWriter::rawBytes(std::vector<std::uint8_t> bytes) {
  Frame f;
  f.raw = true;
  f.head = std::move(bytes);
  return f;
}

void FrameWriter::start(std::shared_ptr<net::StreamPair> stream, std::uint64_t cap, std::function<void(Fault)> onFault,
                        std::function<void()> onDrained) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ = std::move(stream);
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
  if (posted_ > 0) return false;
  dropped = !accept(std::move(frame));
  if (!dropped) pump();
  return true;
}

void FrameWriter::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posted_;
  }
  workQueue_->async([self = shared_from_this(), task = std::move(task)] {
    task();
    // Only now may other threads write directly again: what the task queued goes first.
    std::lock_guard<std::mutex> lock(self->mutex_);
    --self->posted_;
  });
}

void FrameWriter::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
}

bool FrameWriter::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool FrameWriter::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idleLocked();
}

bool FrameWriter::accept(Frame&& frame) {
  if (finished_ || closeQueued_ || faulted_ || !stream_) return false;
  const std::uint64_t charge = frame.size() - frame.bodyStart + kFrameOverhead;
  if (pending_ + charge > cap_) {
    // The peer does not take what is written (or the caller sends faster than it can): keep no
    // unbounded queue, give the connection up.
    fault(Fault::QueueFull);
    return false;
  }
  pending_ += charge;
  if (!frame.raw && frame.opcode == Opcode::Close) closeQueued_ = true;
  Entry entry;
  entry.bodySent = frame.bodyStart;
  entry.frame = std::make_shared<Frame>(std::move(frame));
  entry.charge = charge;
  waiting_.push_back(std::move(entry));
  return true;
}

void FrameWriter::pump() {
  while (!inFlight_ && !faulted_ && stream_) {
    if (!current_) {
      if (waiting_.empty()) return;
      current_ = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Entry& entry = *current_;
    Frame& f = *entry.frame;
    std::weak_ptr<FrameWriter> weak = weak_from_this();
    auto done = [weak](std::optional<net::StreamError> error) {
      if (auto self = weak.lock()) self->written(error.has_value());
    };
    bool now;
    if (!entry.headSent) {
      entry.headSent = true;
      now = stream_->write(std::move(f.head), std::move(done));
    } else {
      // The next piece of a large payload, masked just before it goes.
      const std::size_t at = entry.bodySent;
      const std::size_t n = std::min(kWritePiece, f.body.size() - at);
      maskCopy(f.body.data() + at, f.body.data() + at, n, f.key, at % 4);
      entry.bodySent += n;
      now = stream_->write(entry.frame, f.body.data() + at, n, std::move(done));
    }
    if (entry.bodySent == f.body.size()) {
      // Handed over whole; the stream keeps what it still has to write alive.
      pending_ -= entry.charge;
      current_.reset();
    }
    if (!now) inFlight_ = true;
  }
}

void FrameWriter::written(bool failed) {
  std::function<void()> drained;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = false;
    if (failed) {
      fault(Fault::WriteFailed);
      return;
    }
    pump();
    if (idleLocked()) drained = onDrained_;
  }
  if (drained) drained();
}

void FrameWriter::fault(Fault f) {
  if (faulted_) return;
  faulted_ = true;
  waiting_.clear();
  current_.reset();
  pending_ = 0;
  if (auto report = onFault_) workQueue_->async([report, f] { report(f); });
}

}  // namespace sockline::detail
