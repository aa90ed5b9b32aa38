/*
 * Keeps a session's audio as one byte vector plus each frame's end offset, so frames come out in
 * order and can be rewound.
 */
#include "HLPLHeldAudio.h"

namespace speech {

void HeldAudio::append(std::span<const std::uint8_t> frame, bool end) {
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  ends_.push_back(bytes_.size());
  ended_ = ended_ || end;
}

std::span<const std::uint8_t> HeldAudio::takeNext() {
  if (caughtUp()) return {};
  // A frame spans from the previous frame's end to its own; for example, ends 3,840 and 7,680 make
  // the second frame bytes 3,840 to 7,680.
  const std::size_t begin = sent_ == 0 ? 0 : ends_[sent_ - 1];
  const std::size_t end = ends_[sent_];
  ++sent_;
  return std::span<const std::uint8_t>(bytes_).subspan(begin, end - begin);
}

}  // namespace speech
