// A thread that runs one Asio I/O context: the run loop of socket streams.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace net {

class IoThread {
 public:
  // How long the thread keeps watching for new work (handlers and socket readiness, without
  // blocking) after it last had some, before it blocks in the kernel. A thread blocked in
  // epoll_wait pays the scheduler's wake-up latency (tens of microseconds on a busy or
  // virtualised machine) for every event; while it watches, the next step of an exchange that
  // is under way (the next message handed over, the peer's reply) costs no wake-up. A thread
  // idle for longer than this blocks, so an idle process does not spin.
  static constexpr std::chrono::microseconds kDefaultSpinWindow{100};

  // Starts the thread. `name` is the thread's full name as the program reports it; `osName` is
  // what the kernel shows (Linux keeps at most 15 bytes; a longer one is cut). A zero
  // `spinWindow` blocks as soon as there is nothing to do.
  IoThread(std::string name, std::string osName,
           std::chrono::microseconds spinWindow = kDefaultSpinWindow);
  // Stops the context and joins the thread.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& context() { return context_; }
  const std::string& name() const { return name_; }
  std::thread::id threadId() const { return thread_.get_id(); }
  // The kernel's id of the thread (for /proc/self/task/<id>), once it has started.
  int nativeId() const { return nativeId_.load(); }
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Stops running handlers (those not yet run are left alone) and joins the thread; called
  // from the thread itself it only stops. Process-wide threads are never destroyed: they call
  // this at exit, before OpenSSL's own clean-up, so no TLS work races with it.
  void stop();
  // Creates a thread that lives until the process exits.
  static IoThread& processWide(std::string name, std::string osName,
                               std::chrono::microseconds spinWindow = kDefaultSpinWindow);

  // The full name of the IoThread the caller runs on, or empty.
  static const std::string& currentName();

 private:
  void run();
  void runHandlers();

  std::string name_;
  std::string osName_;
  std::chrono::microseconds spinWindow_;
  std::atomic<int> nativeId_{0};
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace net
