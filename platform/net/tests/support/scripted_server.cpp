/*
 * Runs a loopback test server on its own thread: the constructor binds an ephemeral port, queues
 * an accept coroutine, and starts a thread that runs the io_context until the destructor stops it.
 * Each accepted socket gets its own coroutine, which wraps it in a Conn, performs the TLS
 * handshake when a context was given, and runs the shared script under a watchdog timer. Conn
 * keeps everything it reads in pending_, so readUntil and read can return exact slices and keep
 * the surplus for the next call. The counters and failure texts are shared with the test thread
 * under mutex_, and cv_ wakes waitFinished.
 */
#include "scripted_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>

namespace net::testing {

using asio::use_awaitable;
using asio::ip::tcp;

Conn::Conn(tcp::socket socket, asio::ssl::context* tls) : socket_(std::move(socket)) {
  asio::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);  // scripts write byte by byte at times
  // The TLS stream refers to socket_, so it is built only after socket_ has taken over the
  // accepted socket.
  if (tls) tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tls);
}

Conn::~Conn() = default;

asio::awaitable<void> Conn::handshake() {
  if (tls_) co_await tls_->async_handshake(asio::ssl::stream_base::server, use_awaitable);
}

asio::awaitable<std::size_t> Conn::readMore() {
  char buf[16384];
  // Any read error, including end of stream, is thrown from here and passes through every reader
  // that calls readMore.
  std::size_t n = tls_ ? co_await tls_->async_read_some(asio::buffer(buf), use_awaitable)
                       : co_await socket_.async_read_some(asio::buffer(buf), use_awaitable);
  pending_.append(buf, n);
  co_return n;
}

asio::awaitable<std::string> Conn::readUntil(std::string_view delim) {
  for (;;) {
    std::size_t at = pending_.find(delim);
    if (at != std::string::npos) {
      // Example: with pending_ "HTTP/1.1 200\r\n\r\nbody" and delim "\r\n\r\n", the delimiter is
      // found at 12, the first 16 bytes are returned and "body" stays buffered.
      std::string out = pending_.substr(0, at + delim.size());
      pending_.erase(0, at + delim.size());
      co_return out;
    }
    co_await readMore();
  }
}

asio::awaitable<std::vector<std::uint8_t>> Conn::read(std::size_t count) {
  while (pending_.size() < count) co_await readMore();
  // Bytes beyond count stay in pending_ for the next read or readUntil.
  std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + count);
  pending_.erase(0, count);
  co_return out;
}

asio::awaitable<bool> Conn::readToEnd() {
  try {
    for (;;) co_await readMore();
  } catch (const std::system_error& e) {
    // Only an orderly end of stream, or a TLS peer closing the connection without close_notify,
    // counts as a clean end; any other error gives false.
    co_return e.code() == asio::error::eof || e.code() == asio::ssl::error::stream_truncated;
  }
}

asio::awaitable<void> Conn::write(std::string_view bytes) {
  if (tls_) {
    co_await asio::async_write(*tls_, asio::buffer(bytes), use_awaitable);
  } else {
    co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
  }
}

asio::awaitable<void> Conn::write(const std::vector<std::uint8_t>& bytes) {
  co_await write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Conn::close() {
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void Conn::reset() {
  asio::error_code ignored;
  // A zero linger makes close discard unsent data and send RST instead of FIN.
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

ScriptedServer::ScriptedServer(Script script, std::optional<TlsFiles> tls, std::chrono::seconds watchdog)
    : script_(std::move(script)),
      watchdog_(watchdog),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  if (tls) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_->use_certificate_chain_file(tls->certificateChain);
    tls_->use_private_key_file(tls->privateKey, asio::ssl::context::pem);
  }
  // Binding to port 0 lets the system choose the port, so the real number is known only after
  // binding.
  port_ = acceptor_.local_endpoint().port();
  // The accept coroutine is queued before the thread starts, so connections are served as soon as
  // io_.run begins.
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedServer::~ScriptedServer() {
  // stop abandons every pending accept, read and timer, and join keeps the members alive until the
  // io thread has left run.
  io_.stop();
  thread_.join();
}

asio::awaitable<void> ScriptedServer::acceptLoop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(use_awaitable);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_;
    }
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ScriptedServer::serve(tcp::socket socket) {
  Conn conn(std::move(socket), tls_.get());
  asio::steady_timer dog(io_, watchdog_);
  // When the watchdog expires, the socket is reset, so the script's pending read or write throws
  // and is recorded as a failure below.
  dog.async_wait([&conn](const asio::error_code& ec) {
    if (!ec) conn.reset();
  });
  std::string failure;
  try {
    co_await conn.handshake();
    co_await script_(conn);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The connection counts as finished whether the script succeeded or threw.
  dog.cancel();
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  if (!failure.empty()) failures_.push_back(failure);
  cv_.notify_all();
}

bool ScriptedServer::waitFinished(int count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false when limit passes before count scripts have finished.
  return cv_.wait_for(lock, limit, [&] { return finished_ >= count; });
}

int ScriptedServer::accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

std::vector<std::string> ScriptedServer::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

}  // namespace net::testing
