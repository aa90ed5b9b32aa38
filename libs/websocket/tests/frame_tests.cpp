/*
 * Tests frame writing and reading. The writing tests cover appendFrame, maskCopy, cutting close
 * reasons and the close-code tables. The reading tests build frames as a server would send them,
 * feed them to a FrameReader in chunks, and compare the handler calls, which Recorder turns into
 * short strings. Fixed random seeds keep the payloads and the chunk sizes the same on every run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sockline/frame.hpp"

using namespace sockline;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A frame as a server would send it (unmasked unless asked).
struct FrameSpec {
  std::uint8_t opcode = 1;
  Bytes payload;
  bool fin = true;
  std::uint8_t rsv = 0;  // bits 0x70
  bool masked = false;
  // For example, 127 makes a 3-byte payload be announced in the 8-byte length form.
  int lengthForm = 0;            // 0: shortest, 126 or 127: force that form
  // With announceFake, only the header is written, so the reader has to decide from the header
  // alone.
  std::uint64_t fakeLength = 0;  // announce this length instead (payload not sent)
  bool announceFake = false;
};

// The first byte is FIN, then the RSV bits, then the opcode: opcode 2 with FIN gives 0x82. A
// length up to 125 fits in the second byte. A length up to 65535 uses marker 126 and 2 big-endian
// bytes. Anything longer uses 127 and 8 bytes, so 65536 is written as 127 followed by 00 00 00 00
// 00 01 00 00.
Bytes frame(const FrameSpec& f) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>((f.fin ? 0x80 : 0) | f.rsv | f.opcode));
  std::uint64_t len = f.announceFake ? f.fakeLength : f.payload.size();
  std::uint8_t maskBit = f.masked ? 0x80 : 0;
  int form = f.lengthForm ? f.lengthForm : (len <= 125 ? 0 : len <= 0xFFFF ? 126 : 127);
  if (form == 0) {
    out.push_back(maskBit | static_cast<std::uint8_t>(len));
  } else if (form == 126) {
    out.push_back(maskBit | 126);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
  } else {
    out.push_back(maskBit | 127);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(len >> (56 - 8 * i)));
  }
  // The key is written before the payload, and the payload is then masked in place where it was
  // copied.
  std::array<std::uint8_t, 4> key{1, 2, 3, 4};
  if (f.masked) out.insert(out.end(), key.begin(), key.end());
  std::size_t at = out.size();
  out.insert(out.end(), f.payload.begin(), f.payload.end());
  if (f.masked) maskCopy(out.data() + at, out.data() + at, f.payload.size(), key);
  return out;
}

Bytes text(const std::string& s, bool fin = true, std::uint8_t op = 1) {
  return frame({.opcode = op, .payload = toBytes(s), .fin = fin});
}
Bytes control(std::uint8_t op, Bytes payload) { return frame({.opcode = op, .payload = std::move(payload)}); }
Bytes closeFrame(int code, const std::string& reason = "") {
  Bytes p{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  p.insert(p.end(), reason.begin(), reason.end());
  return control(8, p);
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Recorder : FrameReader::Handler {
  std::vector<std::string> events;
  void onText(std::string&& t) override {
    // Texts over 40 bytes are recorded by size only, which keeps the expected strings short. The
    // random-chunking test builds its expectations the same way.
    events.push_back(t.size() > 40 ? "text:" + std::to_string(t.size()) + "B" : "text:" + t);
  }
  void onBinary(Bytes&& d) override { events.push_back("binary:" + std::to_string(d.size())); }
  void onPing(Bytes&& d) override { events.push_back("ping:" + std::to_string(d.size())); }
  void onPong(Bytes&& d) override { events.push_back("pong:" + std::to_string(d.size())); }
  void onClose(std::uint16_t code, std::optional<std::string> reason) override {
    events.push_back("close:" + std::to_string(code) + ":" + (reason ? *reason : "<none>"));
  }
  void onFailure(std::uint16_t code, std::string reason) override {
    events.push_back("fail:" + std::to_string(code) + ":" + reason);
  }
};

// Feeds `wire` in chunks of `chunk` bytes (0: all at once).
std::vector<std::string> read(const Bytes& wire, std::size_t chunk = 0, FrameReader::Options options = {}) {
  FrameReader reader(options);
  Recorder r;
  // With chunk 0 the step is the whole input. The loop also stops once the reader is finished, so
  // after a close or a failure no further chunk is fed.
  std::size_t step = chunk ? chunk : wire.size();
  for (std::size_t at = 0; at < wire.size() && !reader.finished(); at += step) {
    reader.feed(wire.data() + at, std::min(step, wire.size() - at), r);
  }
  return r.events;
}

using Events = std::vector<std::string>;

}  // namespace

// --- writing --------------------------------------------------------------------------------

TEST(FrameWriter, LengthFormsMaskAndFin) {
  struct Case {
    std::size_t size;
    std::size_t headerSize;
    std::uint8_t lengthByte;
  };
  // headerSize counts the 4-byte mask key: 2+4=6, 2+2+4=8 and 2+8+4=14. Sizes 125/126 and
  // 65535/65536 sit on the edges between the length forms.
  const Case cases[] = {{0, 6, 0},       {125, 6, 125},    {126, 8, 126},
                        {65535, 8, 126}, {65536, 14, 127}, {16u << 20, 14, 127}};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    Bytes payload(c.size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    std::array<std::uint8_t, 4> key{0xA1, 0xB2, 0xC3, 0xD4};
    // The leading 0xEE shows that appendFrame appends rather than overwrites, which is why the
    // frame is read from offset 1.
    Bytes out{0xEE};  // frames are appended after what is already there
    appendFrame(out, Opcode::Binary, payload.data(), payload.size(), key);
    ASSERT_EQ(out.size(), 1 + c.headerSize + c.size) << c.size;
    const std::uint8_t* f = out.data() + 1;
    EXPECT_EQ(f[0], 0x82) << "FIN and opcode";
    EXPECT_EQ(f[1], 0x80 | c.lengthByte) << "MASK bit and length form";
    std::uint64_t len = c.lengthByte < 126 ? c.lengthByte : 0;
    if (c.lengthByte == 126) len = (f[2] << 8) | f[3];
    if (c.lengthByte == 127) {
      for (int i = 0; i < 8; ++i) len = (len << 8) | f[2 + i];
    }
    EXPECT_EQ(len, c.size);
    // The mask key is the last 4 bytes of the header, right before the payload.
    const std::uint8_t* k = f + c.headerSize - 4;
    EXPECT_TRUE(std::equal(key.begin(), key.end(), k));
    Bytes unmasked(k + 4, k + 4 + c.size);
    // Masking XORs with the key, so applying the same key a second time gives back the original
    // payload.
    maskCopy(unmasked.data(), unmasked.data(), unmasked.size(), key);
    EXPECT_TRUE(unmasked == payload) << c.size;
  }
}

// The offset says where in the key the first byte falls: byte i uses key[(i+offset)%4]. Every size
// from 0 to 101 is tried, so every length of tail left after whole words is covered.
TEST(FrameWriter, WordWideMaskMatchesBytewiseForEveryOffsetAndTail) {
  std::array<std::uint8_t, 4> key{0x12, 0x34, 0x56, 0x78};
  Bytes src(101);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t size = 0; size <= src.size(); ++size) {
      Bytes dst(size);
      maskCopy(dst.data(), src.data(), size, key, offset);
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(dst[i], src[i] ^ key[(i + offset) % 4]) << offset << "/" << size << "/" << i;
      }
    }
  }
}

TEST(CloseFrames, ReasonIsCutAtACharacterBoundary) {
  struct Case {
    std::string reason;
    std::size_t expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  // At most 123 reason bytes fit, since 125 payload bytes minus 2 for the code leaves 123. 120 'a'
  // plus the 3-byte euro ends at byte 123, so only the 'b' is cut. 121 'a' plus a 4-byte character
  // would need 125 bytes, so the whole character is dropped.
  const Case cases[] = {
      {std::string(123, 'a'), 123},
      {std::string(124, 'a'), 123},
      {std::string(122, 'a') + euro, 122},        // euro would end at byte 125
      {std::string(120, 'a') + euro + "b", 123},  // fits exactly
      {std::string(121, 'a') + "\xF0\x9F\x98\x80", 121},
      {"", 0},
  };
  for (const auto& c : cases) {
    std::string cut = truncateCloseReason(c.reason);
    EXPECT_EQ(cut.size(), c.expected);
    EXPECT_TRUE(isValidUtf8(cut));
    Bytes payload = makeClosePayload(1001, c.reason);
    EXPECT_EQ(payload.size(), 2 + c.expected);
    // Code 1001 is written big-endian: 0x03*256 + 0xE9 = 1001.
    EXPECT_EQ(payload[0], 0x03);
    EXPECT_EQ(payload[1], 0xE9);
  }
}

TEST(CloseFrames, CodeTables) {
  // Both tables agree on every code listed. 1005, 1006 and 1015 are refused by both even though
  // they lie inside the 1000 range.
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4999}) {
    EXPECT_TRUE(isValidReceivedCloseCode(code)) << code;
    EXPECT_TRUE(isSendableCloseCode(code)) << code;
  }
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535, -1}) {
    EXPECT_FALSE(isValidReceivedCloseCode(code)) << code;
    EXPECT_FALSE(isSendableCloseCode(code)) << code;
  }
}

// --- reading --------------------------------------------------------------------------------

TEST(FrameReader, Table) {
  const std::string fourByte = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    Bytes wire;
    Events expected;
  };
  // Pings inside a fragmented message are reported as soon as they arrive, while the text is
  // reported only at its final fragment. That is why the ping events come first. A close frame
  // with no payload is reported as code 1005 with no reason.
  const Case cases[] = {
      {"text", text("hello"), {"text:hello"}},
      {"empty text", text(""), {"text:"}},
      {"binary 65536 in the 64-bit form", frame({.opcode = 2, .payload = Bytes(65536, 7)}), {"binary:65536"}},
      {"length 3 written in the 64-bit form",
       frame({.opcode = 2, .payload = Bytes(3, 1), .lengthForm = 127}),
       {"binary:3"}},
      {"fragmented text with pings between",
       concat({text("Hel", false), control(9, toBytes("p1")), text("lo ", false, 0), control(9, {}),
               text("world", true, 0)}),
       {"ping:2", "ping:0", "text:Hello world"}},
      {"empty fragments", concat({text("", false), text("", false, 0), text("", true, 0)}), {"text:"}},
      {"pong", control(10, Bytes(5)), {"pong:5"}},
      {"ping of 125 bytes", control(9, Bytes(125, 'x')), {"ping:125"}},
      {"ping of 126 bytes",
       control(9, Bytes(126, 'x')),
       {"fail:1002:Control frames cannot have payloads larger than 126 bytes"}},
      {"RSV1", frame({.opcode = 1, .payload = toBytes("x"), .rsv = 0x40}), {"fail:1002:Server used RSV bits"}},
      {"RSV2", frame({.opcode = 1, .payload = toBytes("x"), .rsv = 0x20}), {"fail:1002:Server used RSV bits"}},
      {"RSV3", frame({.opcode = 2, .payload = toBytes("x"), .rsv = 0x10}), {"fail:1002:Server used RSV bits"}},
      {"masked server frame",
       frame({.opcode = 1, .payload = toBytes("hi"), .masked = true}),
       {"fail:1002:Client must receive unmasked data"}},
      {"continuation with no message", text("x", true, 0), {"fail:1002:cannot continue a message"}},
      {"new message inside a message",
       concat({text("a", false), text("b")}),
       {"fail:1002:all data frames after the initial data frame must have opcode 0"}},
      {"fragmented ping",
       frame({.opcode = 9, .payload = Bytes(1), .fin = false}),
       {"fail:1002:Fragmented control frames not allowed"}},
      {"64-bit length with the top bit",
       frame({.opcode = 2, .payload = {}, .lengthForm = 127, .fakeLength = 1ull << 63, .announceFake = true}),
       {"fail:1002:Frame length out of range"}},
      {"close without payload", control(8, {}), {"close:1005:<none>"}},
      {"close with code only", closeFrame(1000), {"close:1000:<none>"}},
      {"close with reason", closeFrame(1001, "bye"), {"close:1001:bye"}},
      {"close with one byte", control(8, {0x03}), {"fail:1002:Payload for close must be larger than 2 bytes"}},
      {"close reason not UTF-8", closeFrame(1000, "\xFF"), {"fail:1002:Close reason MUST be valid UTF-8"}},
      {"text split inside a 4-byte character",
       concat({text("a" + fourByte.substr(0, 1), false), text(fourByte.substr(1, 2), false, 0),
               text(fourByte.substr(3) + "b", true, 0)}),
       {"text:a" + fourByte + "b"}},
      {"0xFF in text", text("ok\xFF"), {"fail:1007:Text frames must be valid UTF-8"}},
      {"text ending inside a character", text("ok\xE2\x82"), {"fail:1007:Text frames must be valid UTF-8"}},
      {"surrogate in a later fragment",
       concat({text("ok", false), text("\xED\xA0\x80", true, 0)}),
       {"fail:1007:Text frames must be valid UTF-8"}},
      {"invalid text in binary is fine", frame({.opcode = 2, .payload = {0xFF, 0xFE}}), {"binary:2"}},
      {"nothing after a failure",
       concat({frame({.opcode = 1, .payload = toBytes("x"), .rsv = 0x40}), text("later")}),
       {"fail:1002:Server used RSV bits"}},
      {"nothing after a protocol error inside a message",
       concat({text("part", false), control(9, Bytes(126)), text("rest", true, 0)}),
       {"fail:1002:Control frames cannot have payloads larger than 126 bytes"}},
      {"nothing after a close", concat({closeFrame(1000), text("late")}), {"close:1000:<none>"}},
  };
  for (const auto& c : cases) {
    // Chunks of 1 and 3 bytes split every header field and every multi-byte character across
    // separate feed calls.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      EXPECT_EQ(read(c.wire, chunk), c.expected) << c.name << " (chunk " << chunk << ")";
    }
  }
}

TEST(FrameReader, ReservedOpcodesRefusedAtHeaderTime) {
  // Each opcode here is neither a data opcode nor a control opcode the reader accepts. The header
  // announces 1000 bytes that never arrive, so the failure must be reported from the header alone.
  for (std::uint8_t op : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
    // Only the header arrives: the payload it announces is never needed.
    Bytes header = frame({.opcode = op, .payload = {}, .fakeLength = 1000, .announceFake = true});
    EXPECT_EQ(read(header), Events{"fail:1002:Unknown opcode " + std::to_string(op)}) << int(op);
  }
}

TEST(FrameReader, CloseCodes) {
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4999}) {
    EXPECT_EQ(read(closeFrame(code, "r")), Events{"close:" + std::to_string(code) + ":r"});
  }
  // Only the 16-bit codes are listed here, because a code read from the wire cannot be -1.
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    EXPECT_EQ(read(closeFrame(code)), Events{"fail:1002:Cannot have close code of " + std::to_string(code)});
  }
}

TEST(FrameReader, FourByteCharacterSplitAtEveryOffsetAcrossReadsAndFrames) {
  const std::string message =
      "ab\xF0\x9F\x98\x80"
      "cd";
  // The message is 8 bytes long, so cut runs from 0 to 8, which includes an empty first fragment
  // and an empty last fragment.
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    // Across two frames of one message.
    Bytes wire = concat({text(message.substr(0, cut), false), text(message.substr(cut), true, 0)});
    EXPECT_EQ(read(wire), Events{"text:" + message}) << "frame cut " << cut;
    // Across two reads of one frame.
    Bytes single = text(message);
    FrameReader reader;
    Recorder r;
    // An unmasked short header is 2 bytes, so the first read ends cut bytes into the payload. No
    // event can come before the frame is whole.
    std::size_t at = 2 + cut;
    reader.feed(single.data(), at, r);
    if (cut < message.size()) {
      EXPECT_TRUE(r.events.empty()) << cut;
    }
    reader.feed(single.data() + at, single.size() - at, r);
    EXPECT_EQ(r.events, Events{"text:" + message}) << "read cut " << cut;
  }
}

TEST(FrameReader, MessageSizeLimitAppliesAtTheHeader) {
  FrameReader::Options small{.maxMessageSize = 1000};
  // The limit is inclusive: 1000 bytes pass and 1001 are refused. In the fragmented case, 600 +
  // 401 = 1001 goes over it.
  EXPECT_EQ(read(frame({.opcode = 2, .payload = Bytes(1000)}), 0, small), Events{"binary:1000"});
  // One frame that announces more than the limit: refused with no payload sent at all.
  EXPECT_EQ(read(frame({.opcode = 2, .payload = {}, .fakeLength = 1001, .announceFake = true}), 0, small),
            Events{"fail:1009:Message too big"});
  // Fragments that add up to more than the limit.
  EXPECT_EQ(read(concat({text(std::string(600, 'a'), false),
                         frame({.opcode = 0, .payload = {}, .fakeLength = 401, .announceFake = true})}),
                 0, small),
            Events{"fail:1009:Message too big"});
  // The default limit is 64 MiB: a 2^62-byte announcement is refused before any allocation.
  EXPECT_EQ(read(frame({.opcode = 2, .payload = {}, .fakeLength = 1ull << 62, .announceFake = true})),
            Events{"fail:1009:Message too big"});
}

TEST(FrameReader, RandomChunkingGivesTheSameEvents) {
  Bytes wire;
  Events expected;
  std::mt19937 rng(11);
  // Every third message is split into two fragments around a ping of i%5 bytes, so that ping is
  // expected before the message's text.
  for (int i = 0; i < 40; ++i) {
    std::size_t n = rng() % 300;
    std::string s(n, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      wire = concat({wire, text(s.substr(0, n / 2), false), control(9, Bytes(i % 5)), text(s.substr(n / 2), true, 0)});
      expected.push_back("ping:" + std::to_string(i % 5));
    } else {
      wire = concat({wire, text(s)});
    }
    expected.push_back(s.size() > 40 ? "text:" + std::to_string(s.size()) + "B" : "text:" + s);
  }
  for (int round = 0; round < 20; ++round) {
    FrameReader reader;
    Recorder r;
    std::size_t at = 0;
    while (at < wire.size()) {
      // The same generator that built the messages picks the chunk sizes, from 1 to 64 bytes, so
      // each round splits the input differently. Every call must take all the bytes it is given.
      std::size_t n = std::min<std::size_t>(1 + rng() % 64, wire.size() - at);
      ASSERT_EQ(reader.feed(wire.data() + at, n, r), n);
      at += n;
    }
    EXPECT_EQ(r.events, expected);
  }
}
