#include "bench_websocket_beast.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct BeastEchoClient::Impl {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  beast::flat_buffer reply;  // kept between round trips, as a long-lived client would
};

BeastEchoClient::BeastEchoClient(std::uint16_t port, const std::string& path) : impl_(std::make_unique<Impl>()) {
  asio::ip::tcp::resolver resolver(impl_->io);
  asio::connect(impl_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  impl_->ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  impl_->ws.read_message_max(64u << 20);
  // Like our client: every message goes out as one frame, masked and written in 256 KiB pieces
  // (Beast's default of 4 KiB pieces would cost it a write call per 4 KiB).
  impl_->ws.auto_fragment(false);
  impl_->ws.write_buffer_bytes(256 * 1024);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), path);
  impl_->ws.binary(true);
}

BeastEchoClient::~BeastEchoClient() {
  beast::error_code ignored;
  impl_->ws.close(websocket::close_code::normal, ignored);
}

void BeastEchoClient::roundTrip(const std::vector<std::uint8_t>& message) {
  impl_->ws.write(asio::buffer(message));
  impl_->reply.clear();
  impl_->ws.read(impl_->reply);
}
