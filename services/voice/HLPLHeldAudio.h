// HLPLHeldAudio: a speech session's audio as it was handed over, frame by frame, and how far the
// current connection has sent it.
//
// Every frame is kept until the session ends, so that a connection made again after a close can
// send the recording from its first frame and the service recognises all of it anew. The frames
// go out in the order they came; `sent` counts those the current connection has sent.
//
// Invariants: the frame ends never decrease and the last one is the number of bytes held;
// sent <= frames; once the end of the audio is marked it stays marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace speech {

class HeldAudio {
 public:
  // Holds one more frame; with `end`, it is the last of the audio.
  void append(std::span<const std::uint8_t> frame, bool end);
  // The audio has ended (also when no end frame came).
  void markEnd() { ended_ = true; }
  bool ended() const { return ended_; }
  bool empty() const { return ends_.empty(); }

  // Every frame held so far has gone out on the current connection.
  bool caughtUp() const { return sent_ == ends_.size(); }
  // Every frame has gone out, the end of the audio included.
  bool endHasGoneOut() const { return ended_ && caughtUp(); }
  // The next frame the current connection must send, counted as sent (nothing once
  // caught up).
  std::span<const std::uint8_t> takeNext();
  // A new connection: everything held must go out again, from the first frame.
  void resendAll() { sent_ = 0; }
  // How many frames are held, and how many of them the current connection has sent.
  std::size_t frames() const { return ends_.size(); }
  std::size_t sent() const { return sent_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> ends_;  // where each frame ends in bytes_
  bool ended_ = false;
  std::size_t sent_ = 0;
};

}  // namespace speech
