#include "read_path.hpp"

#include <algorithm>
#include <limits>

namespace sockline::detail {

namespace {
// Received bytes are parsed in pieces of this size, so that reading can pause between them when a
// flood of small messages fills the delivery backlog.
constexpr std::size_t kParsePiece = 4096;
// Reading pauses once this many callbacks wait for the delegate (or twice the largest message in
// bytes) and resumes when half as many (or one largest message) are left.
constexpr std::uint64_t kMaxUndeliveredCallbacks = 1024;
}  // namespace

void ReadPath::start(std::shared_ptr<net::StreamPair> stream, std::uint64_t maxMessageSize) {
  stream_ = std::move(stream);
  frames_.emplace(FrameReader::Options{maxMessageSize});
  constexpr std::uint64_t kMaxLimit = std::numeric_limits<std::uint64_t>::max() / 2;
  backlogByteLimit_ = std::min(maxMessageSize, kMaxLimit);
}

void ReadPath::received(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  if (stopped_) {
    consumed(size);
    return;
  }
  if (paused_.load()) {
    // Waiting for the delegate: keep the bytes unparsed (and unreported, so the stream stops
    // reading once enough of them wait).
    heldInput_.insert(heldInput_.end(), data, data + size);
    return;
  }
  const std::size_t used = parse(data, size);
  if (used < size) heldInput_.assign(data + used, data + size);
  consumed(used);
}

void ReadPath::ended() {
  if (paused_.load() && !stopped_) {
    endPending_ = true;  // after the held bytes
    return;
  }
  events_.streamEnded();
}

void ReadPath::stop() { stopped_ = true; }

std::size_t ReadPath::parse(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  if (header_.status() != net::HttpHeaderAccumulator::Status::Complete) {
    switch (header_.feed(data, size, used)) {
      case net::HttpHeaderAccumulator::Status::TooLarge: events_.responseHeaderTooLarge(); return size;
      case net::HttpHeaderAccumulator::Status::NeedMore: return size;
      case net::HttpHeaderAccumulator::Status::Complete: events_.responseHeaderReceived(header_.header()); break;
    }
  }
  if (stopped_ || used == size) return size;
  return used + parseFrames(data + used, size - used);
}

std::size_t ReadPath::parseFrames(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (!frames_ || frames_->finished() || stopped_) return size;
    if (pauseForDelivery()) return done;
    const std::size_t n = std::min(size - done, kParsePiece);
    frames_->feed(data + done, n, events_);
    done += n;
  }
  return size;
}

bool ReadPath::pauseForDelivery() {
  if (!backlogFull()) return false;
  paused_ = true;
  if (!backlogLow()) return true;  // `callbackRan` resumes once it is
  paused_ = false;                 // drained meanwhile
  return false;
}

void ReadPath::resume() {
  resumePosted_ = false;
  if (!paused_.load()) return;
  if (!stopped_ && !backlogLow()) return;
  paused_ = false;
  while (!stopped_ && heldOffset_ < heldInput_.size()) {
    const std::size_t used = parse(heldInput_.data() + heldOffset_, heldInput_.size() - heldOffset_);
    heldOffset_ += used;
    consumed(used);
    if (paused_.load()) {
      if (heldOffset_ > heldInput_.size() / 2) {
        heldInput_.erase(heldInput_.begin(), heldInput_.begin() + static_cast<std::ptrdiff_t>(heldOffset_));
        heldOffset_ = 0;
      }
      return;
    }
  }
  // Stopped meanwhile: what is left is dropped.
  if (heldOffset_ < heldInput_.size()) consumed(heldInput_.size() - heldOffset_);
  std::vector<std::uint8_t>().swap(heldInput_);
  heldOffset_ = 0;
  if (endPending_) {
    endPending_ = false;
    events_.streamEnded();
  }
}

void ReadPath::callbackQueued(std::uint64_t bytes) {
  undeliveredCount_ += 1;
  undeliveredBytes_ += bytes;
}

bool ReadPath::callbackRan(std::uint64_t bytes) {
  undeliveredBytes_ -= bytes;
  undeliveredCount_ -= 1;
  // The work queue sets `paused_` before it looks at the backlog a last time, so either it sees
  // this drain or this sees the pause.
  return paused_.load() && backlogLow() && !resumePosted_.exchange(true);
}

bool ReadPath::backlogFull() const {
  return undeliveredCount_.load() >= kMaxUndeliveredCallbacks ||
         undeliveredBytes_.load() > 2 * backlogByteLimit_.load();
}

bool ReadPath::backlogLow() const {
  return undeliveredCount_.load() <= kMaxUndeliveredCallbacks / 2 &&
         undeliveredBytes_.load() <= backlogByteLimit_.load();
}

}  // namespace sockline::detail
