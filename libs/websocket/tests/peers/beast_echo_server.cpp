// An independent WebSocket peer for the socket's tests and benchmark, written on Boost.Beast.
// It echoes every message as it arrived (a text message stays text), and answers pings and
// closes as Beast does. On the path "/sink" it answers every message with the one-byte text "k"
// instead, for one-way throughput.
//
//   beast_echo_server [--tls CERTIFICATE_CHAIN PRIVATE_KEY]
//
// Listens on 127.0.0.1 with a port chosen by the system, prints "PORT <n>" and serves until it
// is killed.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

template <class Stream>
void serve(websocket::stream<Stream>& ws, beast::flat_buffer& buffer) {
  http::request<http::string_body> request;
  http::read(ws.next_layer(), buffer, request);
  bool sink = request.target() == "/sink";
  ws.read_message_max(64u << 20);
  ws.accept(request);
  for (;;) {
    beast::flat_buffer message;
    ws.read(message);
    if (sink) {
      ws.text(true);
      ws.write(asio::buffer("k", 1));
    } else {
      ws.text(ws.got_text());
      ws.write(message.data());
    }
  }
}

void session(tcp::socket socket, asio::ssl::context* tls) {
  try {
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    if (tls) {
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      serve(ws, buffer);
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      serve(ws, buffer);
    }
  } catch (const std::exception&) {
    // The client closed, failed its handshake or dropped: the session is over.
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<asio::ssl::context> tls;
  if (argc == 4 && std::string(argv[1]) == "--tls") {
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain_file(argv[2]);
    tls->use_private_key_file(argv[3], asio::ssl::context::pem);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--tls CERTIFICATE_CHAIN PRIVATE_KEY]\n", argv[0]);
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("PORT %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(session, std::move(socket), tls ? &*tls : nullptr).detach();
  }
}
