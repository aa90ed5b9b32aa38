/*
 * Encodes the client side of WebSocket framing and decodes what the server sends. The free
 * functions build outgoing frames: a header whose mask bit is always set, a 4-byte key, then the
 * payload XOR-masked by maskCopy. Close payloads are a big-endian code followed by a reason cut at
 * a UTF-8 boundary. FrameReader is driven by bytes: feed gathers header bytes into header_ until
 * headerComplete can judge them, then routes payload bytes to control_, text_ or binary_, and
 * frameComplete hands control frames and finished messages to the Handler. Every refusal goes
 * through fail, which sets finished_ so feed stops.
 */
#include "sockline/frame.hpp"

#include <algorithm>
#include <cstring>

namespace sockline {

// Accepts 1000–1014 except 1004, 1005 and 1006, plus all of 3000–4999; for example 1005 and 2000
// are refused and 3001 is accepted.
bool isValidReceivedCloseCode(int code) {
  if (code >= 1000 && code <= 1014) return code != 1004 && code != 1005 && code != 1006;
  return code >= 3000 && code <= 4999;
}

bool isSendableCloseCode(int code) { return isValidReceivedCloseCode(code); }

std::string truncateCloseReason(std::string_view reason) {
  // The byte at index kMaxCloseReasonBytes is read below only when the reason is longer, so that
  // index is always in range; it is the first byte that would be dropped.
  if (reason.size() <= kMaxCloseReasonBytes) return std::string(reason);
  std::size_t cut = kMaxCloseReasonBytes;
  // Step back over continuation bytes so the cut falls before a character's lead byte.
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return std::string(reason.substr(0, cut));
}

// The close code goes first in network byte order, so 1000 becomes 0x03 0xE8, then the reason
// bytes, truncated so the payload stays within its limit.
std::vector<std::uint8_t> makeClosePayload(std::uint16_t code, std::string_view reason) {
  std::string r = truncateCloseReason(reason);
  std::vector<std::uint8_t> out;
  out.reserve(2 + r.size());
  out.push_back(static_cast<std::uint8_t>(code >> 8));
  out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

// XOR-masks size bytes from src into dst, and works in place because each word is read before it
// is written. keyOffset names the key byte for src[0], so a payload masked in parts continues one
// key cycle: with offset 2 the bytes use key[2], key[3], key[0], key[1] and so on.
void maskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size, const std::array<std::uint8_t, 4>& key,
              std::size_t keyOffset) {
  // The key bytes in their rotated order, twice over; memcpy keeps the array's byte order, so one
  // 64-bit XOR masks eight payload bytes correctly on any host.
  std::array<std::uint8_t, 8> rotated;
  for (std::size_t i = 0; i < 8; ++i) rotated[i] = key[(i + keyOffset) & 3];
  std::uint64_t word;
  std::memcpy(&word, rotated.data(), 8);
  std::size_t i = 0;
  // Four words per round, then single words, then the last 0–7 bytes one at a time; i stays a
  // multiple of 8 until the byte loop, so rotated[i & 7] continues the same key cycle.
  for (; i + 32 <= size; i += 32) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, src + i, 8);
    std::memcpy(&b, src + i + 8, 8);
    std::memcpy(&c, src + i + 16, 8);
    std::memcpy(&d, src + i + 24, 8);
    a ^= word;
    b ^= word;
    c ^= word;
    d ^= word;
    std::memcpy(dst + i, &a, 8);
    std::memcpy(dst + i + 8, &b, 8);
    std::memcpy(dst + i + 16, &c, 8);
    std::memcpy(dst + i + 24, &d, 8);
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t a;
    std::memcpy(&a, src + i, 8);
    a ^= word;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < size; ++i) dst[i] = src[i] ^ rotated[i & 7];
}

// A masked frame's header is 2 bytes plus 0, 2 or 8 bytes of extended length, plus the 4-byte key:
// 125 bytes gives 6, 126 gives 8 and 65536 gives 14.
std::size_t maskedFrameHeaderSize(std::uint64_t payloadSize) {
  if (payloadSize <= 125) return 2 + 4;
  if (payloadSize <= 0xFFFF) return 4 + 4;
  return 10 + 4;
}

void appendFrameHeader(std::vector<std::uint8_t>& out, Opcode opcode, std::uint64_t payloadSize,
                       const std::array<std::uint8_t, 4>& maskKey) {
  std::uint8_t p[14];
  // FIN is always set, so a frame built here always carries a whole message.
  p[0] = 0x80 | static_cast<std::uint8_t>(opcode);
  std::size_t at;
  if (payloadSize <= 125) {
    p[1] = 0x80 | static_cast<std::uint8_t>(payloadSize);
    at = 2;
  } else if (payloadSize <= 0xFFFF) {
    // 126 announces a 16-bit big-endian length after it: 300 bytes gives 0xFE, 0x01, 0x2C.
    p[1] = 0x80 | 126;
    p[2] = static_cast<std::uint8_t>(payloadSize >> 8);
    p[3] = static_cast<std::uint8_t>(payloadSize);
    at = 4;
  } else {
    // 127 announces a 64-bit big-endian length.
    p[1] = 0x80 | 127;
    for (int i = 0; i < 8; ++i) p[2 + i] = static_cast<std::uint8_t>(payloadSize >> (56 - 8 * i));
    at = 10;
  }
  std::memcpy(p + at, maskKey.data(), 4);
  out.insert(out.end(), p, p + at + 4);
}

void appendFrame(std::vector<std::uint8_t>& out, Opcode opcode, const std::uint8_t* payload, std::size_t size,
                 const std::array<std::uint8_t, 4>& maskKey) {
  appendFrameHeader(out, opcode, size, maskKey);
  // The payload is masked straight into the grown buffer, right after the header and key it
  // belongs to.
  std::size_t start = out.size();
  out.resize(start + size);
  if (size > 0) maskCopy(out.data() + start, payload, size, maskKey);
}

// ---------------------------------------------------------------------------------------------

std::size_t FrameReader::messageSize() const {
  // The buffer of the message in progress; when no message is open (messageOpcode_ 0) this is
  // binary_'s size.
  return messageOpcode_ == static_cast<std::uint8_t>(Opcode::Text) ? text_.size() : binary_.size();
}

// A refusal ends reading: finished_ stops feed, and the partial message's memory is released
// before the handler hears the code and reason.
void FrameReader::fail(Handler& h, std::uint16_t code, std::string reason) {
  finished_ = true;
  text_.clear();
  text_.shrink_to_fit();
  binary_.clear();
  binary_.shrink_to_fit();
  h.onFailure(code, std::move(reason));
}

// Called when the two header bytes, or the extended length after them, are in header_.
// Returns false when the frame was refused.
bool FrameReader::headerComplete(Handler& h) {
  // Stage Header: header_[0] and header_[1] are in. The checks run in this order: reserved bits,
  // opcode, fragment sequence, mask bit, then the control-frame limits.
  if (stage_ == Stage::Header) {
    std::uint8_t b0 = header_[0], b1 = header_[1];
    if (b0 & 0x70) {
      fail(h, CloseCodeProtocolError, "Server used RSV bits");
      return false;
    }
    fin_ = (b0 & 0x80) != 0;
    opcode_ = b0 & 0x0F;
    bool control = isControlOpcode(opcode_);
    // The known opcodes are 0 (continuation), 1, 2 and 8–10.
    bool known = opcode_ <= 2 || (opcode_ >= 8 && opcode_ <= 10);
    if (!known) {
      fail(h, CloseCodeProtocolError, "Unknown opcode " + std::to_string(opcode_));
      return false;
    }
    if (!control) {
      // messageOpcode_ is nonzero while a fragmented message is open. A new data frame must then
      // be a continuation, and a continuation needs an open message.
      if (messageOpcode_ != 0 && opcode_ != 0) {
        fail(h, CloseCodeProtocolError, "all data frames after the initial data frame must have opcode 0");
        return false;
      }
      if (messageOpcode_ == 0 && opcode_ == 0) {
        fail(h, CloseCodeProtocolError, "cannot continue a message");
        return false;
      }
    }
    if (b1 & 0x80) {
      fail(h, CloseCodeProtocolError, "Client must receive unmasked data");
      return false;
    }
    std::uint8_t len7 = b1 & 0x7F;
    if (control) {
      if (!fin_) {
        fail(h, CloseCodeProtocolError, "Fragmented control frames not allowed");
        return false;
      }
      if (len7 >= 126) {
        fail(h, CloseCodeProtocolError, "Control frames cannot have payloads larger than 126 bytes");
        return false;
      }
    }
    // For 126 or 127, feed gathers 2 or 8 more bytes into header_ from index 2 on. headerNeed_
    // counts from the start of header_, so it becomes 4 or 10.
    if (len7 == 126 || len7 == 127) {
      stage_ = Stage::ExtendedLength;
      headerNeed_ = 2 + (len7 == 126 ? 2 : 8);
      return true;  // the rest of the header follows
    }
    remaining_ = len7;
  } else {
    // Stage ExtendedLength: headerNeed_ tells which length form was announced.
    if (headerNeed_ == 4) {
      remaining_ = (std::uint64_t{header_[2]} << 8) | header_[3];
    } else {
      remaining_ = 0;
      for (int i = 0; i < 8; ++i) remaining_ = (remaining_ << 8) | header_[2 + i];
      // A 64-bit length whose top bit is set is refused.
      if (remaining_ >> 63) {
        fail(h, CloseCodeProtocolError, "Frame length out of range");
        return false;
      }
    }
  }

  // The header is whole.
  if (!isControlOpcode(opcode_)) {
    // A continuation keeps the opcode of the message it continues.
    if (opcode_ != 0) messageOpcode_ = opcode_;
    std::uint64_t have = messageSize();
    // remaining_ is checked against the limit first, so the subtraction cannot wrap, and have +
    // remaining_ is never computed where it could overflow.
    if (remaining_ > options_.maxMessageSize || have > options_.maxMessageSize - remaining_) {
      fail(h, CloseCodeMessageTooBig, "Message too big");
      return false;
    }
    if (remaining_ > 0) {
      // Room for the announced payload, growing at least geometrically so that a message in
      // many small frames is not copied again for each frame.
      auto grow = [&](auto& buffer) {
        std::size_t want = static_cast<std::size_t>(have + remaining_);
        if (want <= buffer.capacity()) return;
        // With capacity 1000 and want 1200 this reserves 2000, unless the limit is lower; it never
        // reserves less than want.
        std::size_t doubled = std::min<std::uint64_t>(buffer.capacity() * 2, options_.maxMessageSize);
        buffer.reserve(std::max(want, doubled));
      };
      if (messageOpcode_ == static_cast<std::uint8_t>(Opcode::Text)) {
        grow(text_);
      } else {
        grow(binary_);
      }
    }
  } else {
    // A control frame may arrive between the fragments of a message. It has its own buffer, so the
    // message in progress stays intact.
    control_.clear();
  }
  stage_ = Stage::Payload;
  headerHave_ = 0;
  headerNeed_ = 2;
  // feed sees no payload bytes for an empty payload, so the frame completes here. The return is
  // false when that completion refused the frame or ended the connection.
  if (remaining_ == 0) frameComplete(h);
  return !finished_;
}

void FrameReader::frameComplete(Handler& h) {
  stage_ = Stage::Header;
  if (isControlOpcode(opcode_)) {
    switch (static_cast<Opcode>(opcode_)) {
      case Opcode::Close: handleClose(h); break;
      case Opcode::Ping:
        h.onPing(std::move(control_));
        control_ = {};
        break;
      case Opcode::Pong:
        h.onPong(std::move(control_));
        control_ = {};
        break;
      default: break;
    }
    return;
  }
  // A fragment without FIN leaves the message open for continuation frames.
  if (!fin_) return;
  if (messageOpcode_ == static_cast<std::uint8_t>(Opcode::Text)) {
    // utf8_.feed checked every byte as it came; complete() is asked once the message has ended.
    if (!utf8_.complete()) {
      fail(h, CloseCodeInvalidUTF8, "Text frames must be valid UTF-8");
      return;
    }
    // The message is moved out and the reader reset before the handler runs, so the reader is
    // ready for the next message.
    std::string text = std::move(text_);
    text_ = {};
    messageOpcode_ = 0;
    utf8_.reset();
    h.onText(std::move(text));
  } else {
    std::vector<std::uint8_t> data = std::move(binary_);
    binary_ = {};
    messageOpcode_ = 0;
    h.onBinary(std::move(data));
  }
}

void FrameReader::handleClose(Handler& h) {
  const std::size_t n = control_.size();
  // An empty close payload carries no status code; it is reported as CloseCodeNoStatusReceived
  // with no reason.
  if (n == 0) {
    finished_ = true;
    h.onClose(CloseCodeNoStatusReceived, std::nullopt);
    return;
  }
  // A single byte cannot hold the two-byte code.
  if (n == 1) {
    fail(h, CloseCodeProtocolError, "Payload for close must be larger than 2 bytes");
    return;
  }
  int code = (control_[0] << 8) | control_[1];
  if (!isValidReceivedCloseCode(code)) {
    fail(h, CloseCodeProtocolError, "Cannot have close code of " + std::to_string(code));
    return;
  }
  std::optional<std::string> reason;
  if (n > 2) {
    if (!isValidUtf8(control_.data() + 2, n - 2)) {
      fail(h, CloseCodeProtocolError, "Close reason MUST be valid UTF-8");
      return;
    }
    reason.emplace(reinterpret_cast<const char*>(control_.data() + 2), n - 2);
  }
  // finished_ stops feed after a valid close as well.
  finished_ = true;
  h.onClose(static_cast<std::uint16_t>(code), std::move(reason));
}

// Consumes bytes until the input ends or reading finishes, and returns how many it used; bytes
// after a close frame or a refusal stay unused. A frame may span calls, because headerHave_ and
// remaining_ carry the position over.
std::size_t FrameReader::feed(const std::uint8_t* data, std::size_t size, Handler& h) {
  std::size_t used = 0;
  while (used < size && !finished_) {
    if (stage_ != Stage::Payload) {
      // Takes only what the header still needs; for example one byte now and the other on the next
      // call.
      std::size_t take = std::min(headerNeed_ - headerHave_, size - used);
      std::memcpy(header_.data() + headerHave_, data + used, take);
      headerHave_ += take;
      used += take;
      if (headerHave_ < headerNeed_) break;
      // headerComplete either moves on to Payload, asks for the extended length, or refuses; the
      // loop's finished_ check stops after a refusal.
      headerComplete(h);
      continue;
    }
    std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(size - used)));
    const std::uint8_t* p = data + used;
    if (isControlOpcode(opcode_)) {
      control_.insert(control_.end(), p, p + take);
    } else if (messageOpcode_ == static_cast<std::uint8_t>(Opcode::Text)) {
      // Checked as it arrives, so a bad byte is caught before the rest of the message.
      if (!utf8_.feed(p, take)) {
        fail(h, CloseCodeInvalidUTF8, "Text frames must be valid UTF-8");
        // The bytes that failed count as used.
        return used + take;
      }
      text_.append(reinterpret_cast<const char*>(p), take);
    } else {
      binary_.insert(binary_.end(), p, p + take);
    }
    used += take;
    remaining_ -= take;
    if (remaining_ == 0) frameComplete(h);
  }
  return used;
}

}  // namespace sockline
