// A scripted peer for socket tests: an Asio acceptor on 127.0.0.1 (port chosen by the system)
// whose every accepted connection runs a script written as a coroutine. Plain TCP or TLS.
// A watchdog closes connections whose script is stuck, so a broken client cannot hang a test.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace net::testing {

class Conn {
 public:
  Conn(asio::ip::tcp::socket socket, asio::ssl::context* tls);
  ~Conn();

  asio::awaitable<void> handshake();  // TLS only
  // Reads up to and including `delim`.
  asio::awaitable<std::string> readUntil(std::string_view delim);
  asio::awaitable<std::vector<std::uint8_t>> read(std::size_t count);
  // Reads until the peer closes; true when it ended with an orderly end of stream.
  asio::awaitable<bool> readToEnd();
  asio::awaitable<void> write(std::string_view bytes);
  asio::awaitable<void> write(const std::vector<std::uint8_t>& bytes);
  // Orderly close (FIN), or an abortive one (RST).
  void close();
  void reset();

 private:
  asio::awaitable<std::size_t> readMore();
  asio::ip::tcp::socket socket_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  std::string pending_;
};

struct TlsFiles {
  std::string certificateChain;  // PEM, leaf first
  std::string privateKey;
};

class ScriptedServer {
 public:
  using Script = std::function<asio::awaitable<void>(Conn&)>;

  explicit ScriptedServer(Script script, std::optional<TlsFiles> tls = std::nullopt,
                          std::chrono::seconds watchdog = std::chrono::seconds(120));
  ~ScriptedServer();

  std::uint16_t port() const { return port_; }
  // Waits until `count` connections have finished their script (bounded real-time wait).
  bool waitFinished(int count = 1, std::chrono::seconds limit = std::chrono::seconds(120));
  int accepted() const;
  // What the scripts threw (an empty list when every script ran through).
  std::vector<std::string> failures() const;

 private:
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  Script script_;
  std::chrono::seconds watchdog_;
  asio::io_context io_;
  std::unique_ptr<asio::ssl::context> tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int accepted_ = 0;
  int finished_ = 0;
  std::vector<std::string> failures_;
  std::thread thread_;
};

}  // namespace net::testing
