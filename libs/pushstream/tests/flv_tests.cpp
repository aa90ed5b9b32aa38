// Expected tags were built independently from the FLV/AMF0 layout with Python's struct module
// (struct.pack('>I', size)[1:] for the 24-bit fields, struct.pack('>d', v) for AMF0 numbers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const ps_data* d) { return Bytes(d->bytes, d->bytes + d->size); }

// Spaces are dropped and two hex digits make each byte, so "46 4c" gives 0x46, 0x4c. A trailing
// odd digit is ignored because a pair needs i + 1 < size.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The first write through a null pointer creates the buffer.
ps_data* buffer_of(const Bytes& b) {
  ps_data* d = nullptr;
  ps_data_write_bytes(&d, b.data(), static_cast<uint32_t>(b.size()));
  return d;
}

// Each tag is written into a fresh buffer, the return value is checked, and the buffer is freed
// after copying its bytes out.
Bytes serialise(ps_flv_tag* tag) {
  ps_data* out = nullptr;
  EXPECT_EQ(ps_flv_write_tag(&out, tag), 0);
  Bytes b = contents(out);
  ps_data_free(&out);
  return b;
}

TEST(FlvTags, FileHeaderIsThirteenBytes) {
  ps_data* out = nullptr;
  ASSERT_EQ(ps_flv_write_header(&out), 0);
  // An FLV header is 9 bytes, followed by a 4-byte PreviousTagSize of 0, giving 13.
  EXPECT_EQ(contents(out), from_hex("46 4c 56 01 05 00 00 00 09 00 00 00 00"));
  ps_data_free(&out);
}

TEST(FlvTags, AudioTags) {
  struct Case {
    const char* name;
    uint32_t packet_type;
    uint32_t timestamp;
    Bytes payload;
    const char* expected;
  };
  const Case cases[] = {
      // Raw AAC frame of 16-bit stereo 44.1 kHz; a timestamp past 24 bits gives its top byte
      // to the extension byte.
      {"raw frame", 1, 0x12345678, {0xde, 0xad, 0xbe}, "08 00 00 05 34 56 78 12 00 00 00 af 01 de ad be 00 00 00 10"},
      {"sequence header", 0, 40, {0x12, 0x10}, "08 00 00 04 00 00 28 00 00 00 00 af 00 12 10 00 00 00 0f"},
  };
  for (const Case& c : cases) {
    ps_flv_audio_tag* t = ps_flv_alloc_audio_tag();
    EXPECT_EQ(t->common.tag_type, 8u);
    // These four fields share one byte: 10 << 4 | 3 << 2 | 1 << 1 | 1 = 0xaf, the first body byte
    // of both expected strings.
    t->sound_format = 10;
    t->sound_rate = 3;
    t->sound_size = 1;
    t->sound_type = 1;
    t->aac_packet_type = c.packet_type;
    t->common.timestamp = c.timestamp;
    // The two body header bytes are the sound byte and aac_packet_type.
    t->common.body_header_size = 2;
    // The tag size is the 11-byte tag header plus the body header plus the payload. The four
    // trailing bytes carry it: 11 + 2 + 3 = 16 = 0x10 for the raw frame, 11 + 2 + 2 = 15 = 0x0f
    // for the sequence header.
    t->common.tag_size = 11 + 2 + static_cast<uint32_t>(c.payload.size());
    (c.packet_type == 1 ? t->frame_data : t->config_data) = buffer_of(c.payload);
    EXPECT_EQ(serialise(&t->common), from_hex(c.expected)) << c.name;
    ps_flv_free_audio_tag(&t);
    EXPECT_EQ(t, nullptr);
  }
}

TEST(FlvTags, VideoTags) {
  struct Case {
    const char* name;
    uint32_t frame_type, packet_type, composition_time, timestamp, extension;
    Bytes payload;
    const char* expected;
  };
  const Case cases[] = {
      {"sequence header",
       1,
       0,
       0,
       0,
       0,
       {0x01, 0x64, 0x00, 0x1f, 0xff},
       "09 00 00 0a 00 00 00 00 00 00 00 17 00 00 00 00 01 64 00 1f ff 00 00 00 15"},
      {"inter frame past 2^24 ms",
       2,
       1,
       33,
       0x01000005,
       0,
       {0, 0, 0, 2, 0x65, 0x88},
       "09 00 00 0b 00 00 05 01 00 00 00 27 01 00 00 21 00 00 00 02 65 88 00 00 00 16"},
      // A producer that keeps the timestamp to 24 bits and sets the extension itself.
      {"extension set by the producer",
       2,
       1,
       33,
       0x000005,
       1,
       {0, 0, 0, 2, 0x65, 0x88},
       "09 00 00 0b 00 00 05 01 00 00 00 27 01 00 00 21 00 00 00 02 65 88 00 00 00 16"},
  };
  for (const Case& c : cases) {
    ps_flv_video_tag* t = ps_flv_alloc_video_tag();
    EXPECT_EQ(t->common.tag_type, 9u);
    t->frame_type = c.frame_type;
    // frame_type sits in the high four bits and codec_id 7 in the low four: 1 gives 0x17 and 2
    // gives 0x27.
    t->codec_id = 7;
    t->avc_packet_type = c.packet_type;
    t->composition_time = c.composition_time;
    t->common.timestamp = c.timestamp;
    t->common.timestamp_extension = c.extension;
    // The five body header bytes are the frame/codec byte, avc_packet_type and a 3-byte
    // composition time (33 = 00 00 21).
    t->common.body_header_size = 5;
    // For example, 11 + 5 + 6 = 22 = 0x16 for the inter frames and 11 + 5 + 5 = 21 = 0x15 for the
    // sequence header.
    t->common.tag_size = 11 + 5 + static_cast<uint32_t>(c.payload.size());
    (c.packet_type == 1 ? t->frame_data : t->config_data) = buffer_of(c.payload);
    // 0x01000005 splits into the 24-bit 00 00 05 and the extension byte 01. The third case already
    // holds that split and yields the same bytes.
    EXPECT_EQ(serialise(&t->common), from_hex(c.expected)) << c.name;
    ps_flv_free_video_tag(&t);
  }
  // A key frame with composition time 0 opens with 17 01 00 00 00.
  ps_flv_video_tag* t = ps_flv_alloc_video_tag();
  t->frame_type = 1;
  t->codec_id = 7;
  t->avc_packet_type = 1;
  t->frame_data = buffer_of({0xaa});
  t->common.tag_size = 11 + 5 + 1;
  Bytes b = serialise(&t->common);
  // The total is the 11-byte tag header, 5 body header bytes plus 1 payload byte, and the 4-byte
  // trailer.
  ASSERT_EQ(b.size(), 11u + 6 + 4);
  // composition_time is never set here, so a newly allocated tag writes it as zero.
  EXPECT_EQ(Bytes(b.begin() + 11, b.begin() + 16), from_hex("17 01 00 00 00"));
  ps_flv_free_video_tag(&t);
}

TEST(FlvTags, ScriptTagCarriesOnMetaData) {
  ps_flv_script_tag* t = ps_flv_alloc_script_tag();
  EXPECT_EQ(t->common.tag_type, 18u);
  // A new script tag starts with tag_size 255, which the last four expected bytes repeat.
  EXPECT_EQ(t->common.tag_size, 255u);
  t->common.timestamp = 1000;
  t->width = 1280;
  t->height = 720;
  t->videodatarate = 2500;
  t->framerate = 30;
  t->audiosamplerate = 44100;
  t->audiosamplesize = 16;
  t->stereo = 1;
  const std::string expected =
      "120000f40003e80000000002000a6f6e4d65746144617461080000000b000864"
      "75726174696f6e00000000000000000000057769647468004094000000000000"
      "0006686569676874004086800000000000000d766964656f6461746172617465"
      "0040a388000000000000096672616d657261746500403e000000000000000c76"
      "6964656f636f646563696400401c000000000000000f617564696f73616d706c"
      "65726174650040e5888000000000000f617564696f73616d706c6573697a6500"
      "4030000000000000000673746572656f0101000c617564696f636f6465636964"
      "004024000000000000000866696c6573697a6500000000000000000000000900"
      "0000ff";
  // A measurement left open elsewhere does not disturb the body count.
  ps_data_writer.start_record_size();
  testing::internal::CaptureStdout();
  Bytes b = serialise(&t->common);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "script tag body size = 244\n");
  // 259 = the 11-byte tag header + the 244 body bytes printed above + the 4-byte trailer.
  EXPECT_EQ(b.size(), 259u);
  EXPECT_EQ(b, from_hex(expected));
  // Writing the script tag leaves the shared record measurement ended, even though it was already
  // open before the call.
  EXPECT_EQ(ps_data_writer.record_size(), 0u);  // the measurement is over
  ps_flv_free_script_tag(&t);
  EXPECT_EQ(t, nullptr);
}

TEST(FlvTags, TagsAppendAtThePositionAndUnknownTypesHaveNoBody) {
  ps_data* out = nullptr;
  ASSERT_EQ(ps_flv_write_header(&out), 0);
  // Type 15 is neither audio, video nor script, so only the tag header and the trailing size are
  // written.
  ps_flv_tag other{};
  other.tag_type = 15;
  other.tag_size = 11;
  other.timestamp = 7;
  ASSERT_EQ(ps_flv_write_tag(&out, &other), 0);
  Bytes b = contents(out);
  // 13 header bytes come first, then 11 tag header bytes and 4 trailer bytes, with no body between
  // them.
  ASSERT_EQ(b.size(), 13u + 15);
  EXPECT_EQ(Bytes(b.begin() + 13, b.end()), from_hex("0f 00 00 00 00 00 07 00 00 00 00 00 00 00 0b"));
  ps_data_free(&out);
}

}  // namespace
