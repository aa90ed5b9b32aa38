// A socket's work queue: a serial queue whose tasks run on the shared network thread (an Asio
// strand there). Stream events, writes and the protocol all happen on that one thread, so a
// received frame or a message to send costs no extra thread switch.
#pragma once

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "dispatch/executor.h"
#include "net/io_thread.hpp"

namespace sockline::detail {

class NetworkQueue final : public dispatch::Executor {
 public:
  explicit NetworkQueue(net::IoThread& thread) : strand_(asio::make_strand(thread.context())) {}
  ~NetworkQueue() override { retire(); }

  void async(dispatch::Task task) override { asio::post(strand_, std::move(task)); }
  bool isCurrent() const override { return strand_.running_in_this_thread(); }
  const asio::strand<asio::io_context::executor_type>& strand() const { return strand_; }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
};

}  // namespace sockline::detail
