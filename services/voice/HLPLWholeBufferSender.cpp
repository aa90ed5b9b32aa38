/*
 * Sends a byte buffer as slices on the main queue: start cuts it into slices of at most kSliceSize
 * bytes, and sendData passes one slice, its index and a last flag to the callback every kInterval.
 * The delayed step holds only a weak pointer to alive_, so after the destructor resets it a
 * pending step does nothing.
 */
#include "HLPLWholeBufferSender.h"

#include <algorithm>

#include "dispatch/main_queue.h"

namespace speech {

WholeBufferSender::WholeBufferSender(SendSlice send)
    : send_(std::move(send)), alive_(std::make_shared<WholeBufferSender*>(this)) {}

WholeBufferSender::~WholeBufferSender() {
  work_.cancel();
  alive_.reset();
}

void WholeBufferSender::start(std::vector<std::uint8_t> data) {
  // A new start cancels a run still in progress.
  work_.cancel();
  data_ = std::move(data);
  frameSize_ = static_cast<int>(std::min(kSliceSize, data_.size()));
  // An empty buffer gives total_ 0, so nothing is ever sent.
  total_ = frameSize_ == 0 ? 0 : static_cast<int>((data_.size() + frameSize_ - 1) / frameSize_);
  count_ = 0;
  sendData();
}

void WholeBufferSender::sendData() {
  if (count_ >= total_) return;
  const std::size_t begin = static_cast<std::size_t>(count_) * frameSize_;
  const std::size_t end = std::min(data_.size(), begin + frameSize_);
  const int index = count_++;
  const bool last = count_ == total_;
  send_(std::span<const std::uint8_t>(data_).subspan(begin, end - begin), index, last);
  if (last) return;
  std::weak_ptr<WholeBufferSender*> weak = alive_;
  work_ = dispatch::asyncAfter(dispatch::mainQueue(), kInterval, [weak] {
    if (auto self = weak.lock()) (*self)->sendData();
  });
}

}  // namespace speech
