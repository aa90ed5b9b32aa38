/*
 * Implements the server half of scripted WebSocket tests. readClientFrame parses and unmasks one
 * client frame, and acceptHandshake answers the client's upgrade request as HandshakeReply
 * dictates. serverFrame, serverText and serverClose build raw server frames, which concat joins so
 * that one write can carry several frames.
 */
#include "ws_peer.hpp"

#include <asio/steady_timer.hpp>
#include <cctype>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sockline/frame.hpp"
#include "sockline/handshake.hpp"

namespace wstest {

// The 7-bit length field picks the form: 126 means a 2-byte big-endian length follows, 127 an
// 8-byte one. lengthForm records which form the client chose so tests can check it. The mask key
// comes next when the mask bit is set, and the payload is then unmasked in place.
asio::awaitable<ClientFrame> readClientFrame(Conn& c) {
  ClientFrame f;
  Bytes h = co_await c.read(2);
  f.fin = (h[0] & 0x80) != 0;
  f.rsv = h[0] & 0x70;
  f.opcode = h[0] & 0x0F;
  f.masked = (h[1] & 0x80) != 0;
  std::uint64_t len = h[1] & 0x7F;
  if (len == 126) {
    f.lengthForm = 126;
    Bytes e = co_await c.read(2);
    len = (e[0] << 8) | e[1];
  } else if (len == 127) {
    f.lengthForm = 127;
    Bytes e = co_await c.read(8);
    len = 0;
    for (auto b : e) len = (len << 8) | b;
  }
  if (f.masked) {
    Bytes k = co_await c.read(4);
    std::copy(k.begin(), k.end(), f.key.begin());
  }
  f.payload = co_await c.read(static_cast<std::size_t>(len));
  if (f.masked) sockline::maskCopy(f.payload.data(), f.payload.data(), f.payload.size(), f.key);
  co_return f;
}

asio::awaitable<std::string> acceptHandshake(Conn& c, HandshakeReply reply) {
  std::string request = co_await c.readUntil("\r\n\r\n");
  auto nl = request.find("\r\n");
  // The request line is swapped for a fake status line so the response-header parser can read the
  // request's headers.
  auto parsed = net::HttpResponseHeader::parse("HTTP/1.1 200 OK" + request.substr(nl));
  check(parsed.has_value(), "request head parses");
  const std::string* key = parsed->headers.get("Sec-WebSocket-Key");
  check(key != nullptr, "request has a key");
  std::string response = reply.statusLine + "\r\n";
  response += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  if (reply.sendAccept) {
    std::string accept = reply.acceptOverride.empty() ? sockline::acceptValueForKey(*key) : reply.acceptOverride;
    if (reply.acceptWrongCase) {
      for (char& ch : accept) {
        // XOR with 0x20 flips the case of an ASCII letter, 'a' (0x61) to 'A' (0x41); digits and
        // '+', '/', '=' are left alone.
        if (std::isalpha(static_cast<unsigned char>(ch))) ch ^= 0x20;
      }
    }
    response += "Sec-WebSocket-Accept: " + accept + "\r\n";
  }
  for (const auto& line : reply.extraLines) response += line + "\r\n";
  response += "\r\n";
  response.append(reply.trailing.begin(), reply.trailing.end());
  // One byte per write with 200 µs pauses, so the client must assemble the header across many
  // reads.
  if (reply.dripped) {
    auto executor = co_await asio::this_coro::executor;
    for (char ch : response) {
      co_await c.write(std::string_view(&ch, 1));
      asio::steady_timer pause(executor, std::chrono::microseconds(200));
      co_await pause.async_wait(asio::use_awaitable);
    }
  } else {
    co_await c.write(response);
  }
  co_return request;
}

// For example, a 300-byte payload gives 126 and then 0x01 0x2C. The fixed mask key keeps masked
// output reproducible.
Bytes serverFrame(std::uint8_t opcode, const Bytes& payload, bool fin, std::uint8_t rsv, bool masked) {
  Bytes out;
  // rsv is ORed in as given, so it must already sit in its bit positions (0x40, 0x20, 0x10).
  out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | rsv | opcode));
  std::uint8_t m = masked ? 0x80 : 0;
  std::size_t len = payload.size();
  if (len <= 125) {
    out.push_back(m | static_cast<std::uint8_t>(len));
  } else if (len <= 0xFFFF) {
    out.push_back(m | 126);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
  } else {
    out.push_back(m | 127);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t(len) >> (56 - 8 * i)));
  }
  std::array<std::uint8_t, 4> key{9, 8, 7, 6};
  if (masked) out.insert(out.end(), key.begin(), key.end());
  std::size_t at = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  if (masked) sockline::maskCopy(out.data() + at, out.data() + at, len, key);
  return out;
}

Bytes serverText(std::string_view s, bool fin, std::uint8_t opcode) { return serverFrame(opcode, toBytes(s), fin); }

Bytes serverClose(int code, std::string_view reason) {
  // The close code goes first as two big-endian bytes, for example 1000 as 0x03 0xE8, followed by
  // the reason; opcode 8 marks a close frame.
  Bytes p{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  p.insert(p.end(), reason.begin(), reason.end());
  return serverFrame(8, p);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace wstest
