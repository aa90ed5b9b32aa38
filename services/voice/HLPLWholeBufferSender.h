// The whole-buffer sender of the maker's speech client (HLPLWebSocketManager::sendMessage): one
// buffer cut into slices of up to 7,440 bytes, slice 0 at once and the next one every 0.04 s,
// each sent once and in order, whatever the state of the connection. Nothing in the application
// sends this way; it is kept apart from the session client's own state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "dispatch/delayed.h"

namespace speech {

class WholeBufferSender {
 public:
  static constexpr std::size_t kSliceSize = 7440;
  static constexpr std::chrono::milliseconds kInterval{40};
  // Sends slice `index` of the buffer; `last` marks the final one.
  using SendSlice = std::function<void(std::span<const std::uint8_t> slice, int index, bool last)>;

  explicit WholeBufferSender(SendSlice send);
  ~WholeBufferSender();
  WholeBufferSender(const WholeBufferSender&) = delete;
  WholeBufferSender& operator=(const WholeBufferSender&) = delete;

  // Sends `data` from its first slice; a send under way ends here. Empty data sends nothing.
  void start(std::vector<std::uint8_t> data);

  int frameSize() const { return frameSize_; }
  int count() const { return count_; }
  int total() const { return total_; }

 private:
  void sendData();

  SendSlice send_;
  int frameSize_ = 0, count_ = 0, total_ = 0;
  std::vector<std::uint8_t> data_;
  dispatch::DelayedWork work_;
  std::shared_ptr<WholeBufferSender*> alive_;
};

}  // namespace speech
