// Beast's own synchronous WebSocket client, kept apart from code that includes standalone Asio.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BeastEchoClient {
 public:
  BeastEchoClient(std::uint16_t port, const std::string& path);
  ~BeastEchoClient();
  // Sends one binary message and reads one reply.
  void roundTrip(const std::vector<std::uint8_t>& message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
