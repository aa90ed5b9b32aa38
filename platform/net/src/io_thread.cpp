#include "net/io_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace net {

namespace {
thread_local const std::string* tCurrentName = nullptr;
}

IoThread::IoThread(std::string name, std::string osName)
    : name_(std::move(name)),
      osName_(std::move(osName)),
      guard_(asio::make_work_guard(context_)),
      thread_([this] { run(); }) {}

IoThread::~IoThread() {
  guard_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void IoThread::run() {
  std::string shortName = osName_.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
  tCurrentName = &name_;
  // A handler that throws must not end the thread the streams of the whole process rely on.
  for (;;) {
    try {
      context_.run();
      break;  // stopped
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: handler failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: handler failed\n", name_.c_str());
    }
  }
  tCurrentName = nullptr;
}

const std::string& IoThread::currentName() {
  static const std::string empty;
  return tCurrentName ? *tCurrentName : empty;
}

}  // namespace net
