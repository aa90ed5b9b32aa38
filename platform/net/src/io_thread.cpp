#include "net/io_thread.hpp"

#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

namespace net {

namespace {
thread_local const std::string* tCurrentName = nullptr;
}

namespace {

// OpenSSL registers its clean-up to run at exit when it is first initialised. Initialising it
// before any thread that may run TLS work means that the clean-up of such a thread (a static
// object's destructor or an exit handler, registered later) runs before OpenSSL's.
bool initialiseOpenSSL() {
  OPENSSL_init_ssl(0, nullptr);
  return true;
}

}  // namespace

IoThread::IoThread(std::string name, std::string osName)
    : name_((initialiseOpenSSL(), std::move(name))),
      osName_(std::move(osName)),
      guard_(asio::make_work_guard(context_)),
      thread_([this] { run(); }) {}

IoThread::~IoThread() { stop(); }

void IoThread::stop() {
  guard_.reset();
  context_.stop();
  if (thread_.joinable() && !isCurrent()) thread_.join();
}

IoThread& IoThread::processWide(std::string name, std::string osName) {
  auto* thread = new IoThread(std::move(name), std::move(osName));
  static std::mutex mutex;
  static std::vector<IoThread*>* threads = new std::vector<IoThread*>();
  std::lock_guard<std::mutex> lock(mutex);
  if (threads->empty()) {
    std::atexit([] {
      std::lock_guard<std::mutex> lock(mutex);
      for (IoThread* t : *threads) t->stop();
    });
  }
  threads->push_back(thread);
  return *thread;
}

void IoThread::run() {
  std::string shortName = osName_.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
  nativeId_.store(static_cast<int>(gettid()));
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
