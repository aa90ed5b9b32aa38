// RFC 6455 framing without any transport: the frame writer (client side, always masked) and an
// incremental frame reader that turns received bytes into messages and control events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sockline/utf8.hpp"

namespace sockline {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline bool isControlOpcode(std::uint8_t op) { return op >= 0x8; }

// Close status codes used by the socket.
enum CloseCode : std::uint16_t {
  CloseCodeNormal = 1000,
  CloseCodeGoingAway = 1001,
  CloseCodeProtocolError = 1002,
  CloseCodeUnhandledType = 1003,
  CloseCodeNoStatusReceived = 1005,
  CloseCodeAbnormal = 1006,
  CloseCodeInvalidUTF8 = 1007,
  CloseCodePolicyViolated = 1008,
  CloseCodeMessageTooBig = 1009,
  CloseCodeMissingExtension = 1010,
  CloseCodeInternalError = 1011,
  CloseCodeServiceRestart = 1012,
  CloseCodeTryAgainLater = 1013,
  CloseCodeBadGateway = 1014,
  CloseCodeTLSHandshake = 1015,
};

// A code the peer may put in a close frame: 1000-1003, 1007-1014 and 3000-4999.
bool isValidReceivedCloseCode(int code);
// A code this client may send: the same set (1004, 1005, 1006 and 1015 never go on the wire).
bool isSendableCloseCode(int code);

// The longest reason that fits a close frame (125 payload bytes less the 2-byte code).
constexpr std::size_t kMaxCloseReasonBytes = 123;

// Cuts `reason` to at most 123 bytes without splitting a UTF-8 character.
std::string truncateCloseReason(std::string_view reason);

// The payload of a close frame: the code in network order followed by the (truncated) reason.
std::vector<std::uint8_t> makeClosePayload(std::uint16_t code, std::string_view reason);

// dst[i] = src[i] ^ key[(i + keyOffset) % 4], eight bytes at a time. dst may equal src.
void maskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size, const std::array<std::uint8_t, 4>& key,
              std::size_t keyOffset = 0);

// Size of the header of a masked client frame carrying `payloadSize` bytes (2, 4 or 10 bytes of
// length forms plus the 4-byte mask key).
std::size_t maskedFrameHeaderSize(std::uint64_t payloadSize);

// Appends the header of one final (FIN), masked frame announcing `payloadSize` bytes, with the
// given mask key; the payload, masked from key offset 0, goes after it.
void appendFrameHeader(std::vector<std::uint8_t>& out, Opcode opcode, std::uint64_t payloadSize,
                       const std::array<std::uint8_t, 4>& maskKey);

// Appends one final (FIN), masked frame with the given mask key to `out`.
void appendFrame(std::vector<std::uint8_t>& out, Opcode opcode, const std::uint8_t* payload, std::size_t size,
                 const std::array<std::uint8_t, 4>& maskKey);

// The incremental frame reader. Feed it the bytes received after the opening handshake; it calls
// its handler for every whole message and control frame. The first protocol violation ends the
// reading: the handler learns the close code and reason to send, and nothing is delivered after
// it. A close frame from the peer also ends the reading (the peer sends nothing after it).
class FrameReader {
 public:
  struct Options {
    // Largest message (sum of its frames' payloads) accepted; a frame header announcing more
    // ends the reading with 1009 before any of its payload is read.
    std::uint64_t maxMessageSize = 64ull * 1024 * 1024;
  };

  class Handler {
   public:
    virtual ~Handler() = default;
    // A whole text message; its bytes are valid UTF-8.
    virtual void onText(std::string&& text) = 0;
    virtual void onBinary(std::vector<std::uint8_t>&& data) = 0;
    virtual void onPing(std::vector<std::uint8_t>&& payload) = 0;
    virtual void onPong(std::vector<std::uint8_t>&& payload) = 0;
    // A valid close frame: code 1005 when the frame had no payload; reason empty when none.
    virtual void onClose(std::uint16_t code, std::optional<std::string> reason) = 0;
    // A protocol violation: close with `code` (1002, 1007 or 1009) and `reason`.
    virtual void onFailure(std::uint16_t code, std::string reason) = 0;
  };

  FrameReader() : FrameReader(Options{}) {}
  explicit FrameReader(Options options) : options_(options) {}

  // Consumes bytes; returns how many were used. Once the reading has ended (failure or close)
  // the remaining bytes are left unused.
  std::size_t feed(const std::uint8_t* data, std::size_t size, Handler& handler);

  bool finished() const { return finished_; }
  const Options& options() const { return options_; }

 private:
  enum class Stage { Header, ExtendedLength, Payload };

  void fail(Handler& h, std::uint16_t code, std::string reason);
  bool headerComplete(Handler& h);
  void frameComplete(Handler& h);
  void handleClose(Handler& h);
  std::size_t messageSize() const;

  Options options_;
  Stage stage_ = Stage::Header;
  bool finished_ = false;

  std::array<std::uint8_t, 10> header_{};
  std::size_t headerHave_ = 0;
  std::size_t headerNeed_ = 2;

  bool fin_ = false;
  std::uint8_t opcode_ = 0;      // opcode of the frame being read
  std::uint64_t remaining_ = 0;  // payload bytes of this frame still to read

  std::uint8_t messageOpcode_ = 0;  // Text or Binary while a message is in progress
  std::string text_;
  std::vector<std::uint8_t> binary_;
  Utf8Validator utf8_;
  std::vector<std::uint8_t> control_;
};

}  // namespace sockline
