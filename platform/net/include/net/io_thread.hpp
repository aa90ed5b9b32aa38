// A thread that runs one Asio I/O context: the run loop of socket streams.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace net {

class IoThread {
 public:
  // Starts the thread. `name` is the thread's full name as the program reports it; `osName` is
  // what the kernel shows (Linux keeps at most 15 bytes; a longer one is cut). The thread blocks
  // in the kernel whenever it has nothing to do: handlers posted from other threads and socket
  // readiness wake it.
  IoThread(std::string name, std::string osName);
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
  static IoThread& processWide(std::string name, std::string osName);

  // The full name of the IoThread the caller runs on, or empty.
  static const std::string& currentName();

 private:
  void run();

  std::string name_;
  std::string osName_;
  std::atomic<int> nativeId_{0};
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace net
