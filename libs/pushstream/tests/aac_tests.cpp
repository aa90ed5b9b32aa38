// Expected tag bytes are worked out by hand from the FLV and AudioSpecificConfig layouts; the
// encoded frames are compared with faac itself driven directly with the same settings.
#include <gtest/gtest.h>

#include <faac.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pushstream/ps_data.h"
#include "pushstream/ps_encode_flv.h"
#include "pushstream/ps_sw_faac_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes body_of(ps_flv_tag* tag) {
  ps_data* out = nullptr;
  ps_flv_write_tag(&out, tag);
  Bytes b(out->bytes + 11, out->bytes + out->size - 4);
  ps_data_free(&out);
  return b;
}

// 16-bit little-endian interleaved PCM of a 440 Hz tone.
Bytes tone(size_t frames, uint32_t channels, size_t start) {
  Bytes pcm;
  for (size_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(start + i) / 44100.0));
    for (uint32_t c = 0; c < channels; ++c) {
      pcm.push_back(static_cast<uint8_t>(v & 0xff));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
  }
  return pcm;
}

TEST(AacTags, SoundFlagsFollowTheConfiguration) {
  const struct {
    uint32_t rate, size, channels;
    uint8_t flags;
  } cases[] = {
      {44100, 16, 2, 0xaf},  // 1010 11 1 1
      {22050, 8, 1, 0xa8},   // 1010 10 0 0
      {48000, 16, 2, 0xaf},  // any other rate is announced as 44 kHz
      {11025, 16, 1, 0xa6},  // 1010 01 1 0
      {5500, 8, 2, 0xa1},    // 1010 00 0 1
  };
  const uint8_t asc[] = {0x12, 0x10};
  ps_data* config_data = nullptr;
  ps_data_write_bytes(&config_data, asc, 2);
  for (const auto& c : cases) {
    ps_faac_config config{c.rate, c.size, 0, c.channels};
    ps_flv_audio_tag* t = ps_encoder_create_audio_specific_config_tag(config_data, &config);
    EXPECT_EQ(t->common.tag_size, 15u);
    EXPECT_EQ(t->common.timestamp, 0u);
    EXPECT_EQ(body_of(&t->common), (Bytes{c.flags, 0x00, 0x12, 0x10})) << c.rate;
    ps_flv_free_audio_tag(&t);
  }
  ps_data_free(&config_data);
}

TEST(AacEncoder, ClosedEncoderRefusesEveryCall) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_sw_encoder_encode_faac_data(nullptr, 0, 0), nullptr);
  EXPECT_EQ(ps_sw_encoder_create_faac_specific_config_tag(), nullptr);
  ps_sw_encoder_close_faac_encoder();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[E] ps_sw_encoder_encode_faac_data when encoder is not inited\n"
            "[E] ps_sw_encoder_create_faac_specific_config_tag when audio encoder is not inited\n"
            "[E] ps_sw_encoder_close_faac_encoder when encoder is not inited\n");
  EXPECT_FALSE(ps_sw_faac_encoder_is_valid());
  EXPECT_EQ(ps_sw_encoder_faac_input_samples(), 0);
}

TEST(AacEncoder, SettingsReachTheLibrary) {
  ps_faac_config stereo{44100, 16, 128000, 2};
  ps_faac_context* c = ps_faac_open(stereo);
  ASSERT_NE(c->handle, nullptr);
  // faac packs its configuration record: copy the fields out before comparing.
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(c->handle);
  const unsigned long bit_rate = cfg->bitRate;
  const unsigned input_format = cfg->inputFormat, object_type = cfg->aacObjectType;
  const unsigned mpeg_version = cfg->mpegVersion, tns = cfg->useTns, midside = cfg->allowMidside;
  EXPECT_EQ(bit_rate, 64000u);  // per channel
  EXPECT_EQ(input_format, unsigned(FAAC_INPUT_16BIT));
  EXPECT_EQ(object_type, unsigned(LOW));
  EXPECT_EQ(mpeg_version, unsigned(MPEG4));
  EXPECT_EQ(tns, 1u);
  EXPECT_EQ(midside, 0u);
  EXPECT_EQ(c->max_input_bytes, c->input_samples * 2);
  ASSERT_NE(c->audio_specific_config, nullptr);
  // AAC LC (2), 44100 Hz (index 4), 2 channels: 00010 0100 0010 000.
  EXPECT_EQ(Bytes(c->audio_specific_config->bytes, c->audio_specific_config->bytes + c->audio_specific_config->size),
            (Bytes{0x12, 0x10}));
  ps_faac_close(&c);
  EXPECT_EQ(c, nullptr);

  // Bitrate 0 leaves the library's own default.
  unsigned long samples = 0, max_out = 0;
  faacEncHandle plain = faacEncOpen(22050, 1, &samples, &max_out);
  const unsigned long default_rate = faacEncGetCurrentConfiguration(plain)->bitRate;
  faacEncClose(plain);
  c = ps_faac_open(ps_faac_config{22050, 16, 0, 1});
  const unsigned long kept_rate = faacEncGetCurrentConfiguration(c->handle)->bitRate;
  EXPECT_EQ(kept_rate, default_rate);
  // 22050 Hz (index 7), one channel: 00010 0111 0001 000.
  EXPECT_EQ(Bytes(c->audio_specific_config->bytes, c->audio_specific_config->bytes + c->audio_specific_config->size),
            (Bytes{0x13, 0x88}));
  testing::internal::CaptureStdout();
  ps_encode_pcm_frame_2_aac(c, nullptr, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] ps_encode_pcm_frame_2_aac params error\n");
  ps_faac_close(&c);
}

// faac driven directly with the wrapper's settings, one frame's worth of samples per call.
struct Reference {
  faacEncHandle handle = nullptr;
  unsigned long samples = 0, max_out = 0;
  std::vector<unsigned char> out;
  Reference(unsigned long rate, unsigned channels, unsigned long bit_rate_per_channel) {
    handle = faacEncOpen(rate, channels, &samples, &max_out);
    faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(handle);
    cfg->inputFormat = FAAC_INPUT_16BIT;
    cfg->aacObjectType = LOW;
    cfg->allowMidside = 0;
    cfg->mpegVersion = MPEG4;
    cfg->useTns = 1;
    cfg->bitRate = bit_rate_per_channel;
    faacEncSetConfiguration(handle, cfg);
    out.resize(max_out);
  }
  ~Reference() { faacEncClose(handle); }
  // The frame (ADTS header included) that 16-bit PCM of at most `samples` samples gives.
  Bytes encode(const uint8_t* pcm, size_t bytes) {
    int n = faacEncEncode(handle, reinterpret_cast<int32_t*>(const_cast<uint8_t*>(pcm)),
                          static_cast<unsigned>(bytes / 2), out.data(), static_cast<unsigned>(max_out));
    return n > 0 ? Bytes(out.begin(), out.begin() + n) : Bytes{};
  }
};

TEST(AacEncoder, EveryChunkBecomesOneTagPerFrame) {
  ps_faac_config config{44100, 16, 128000, 2};
  ps_sw_encoder_open_faac_encoder(&config);
  ASSERT_TRUE(ps_sw_faac_encoder_is_valid());
  const int samples = ps_sw_encoder_faac_input_samples();
  ASSERT_EQ(samples, 2048);  // 1024 per channel
  testing::internal::CaptureStdout();
  ps_faac_config other{8000, 16, 0, 1};
  ps_sw_encoder_open_faac_encoder(&other);  // keeps the first encoder
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[E] ps_sw_encoder_open_faac_encoder when encoder is already inited\n");
  EXPECT_EQ(ps_sw_encoder_faac_input_samples(), samples);

  ps_flv_audio_tag* seq = ps_sw_encoder_create_faac_specific_config_tag();
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(body_of(&seq->common), (Bytes{0xaf, 0x00, 0x12, 0x10}));
  ps_flv_free_audio_tag(&seq);

  Reference ref(44100, 2, 64000);
  ASSERT_EQ(ref.samples, static_cast<unsigned long>(samples));
  const size_t chunk_bytes = static_cast<size_t>(samples) * 2;

  // Buffers of one chunk, three chunks and two and a half chunks: every chunk is encoded (the
  // last, short one padded with silence as faac pads it), and each frame is a tag of its own.
  const double lengths[] = {1, 1, 1, 3, 2.5, 1, 3, 1, 2.5};
  size_t frames_done = 0;
  int tags = 0;
  uint32_t timestamp = 1000;
  for (double chunks : lengths) {
    const size_t bytes = static_cast<size_t>(chunks * double(chunk_bytes));
    const Bytes pcm = tone(bytes / 4, 2, frames_done);
    frames_done += bytes / 4;
    std::vector<Bytes> expected;
    for (size_t at = 0; at < pcm.size(); at += chunk_bytes) {
      Bytes frame = ref.encode(pcm.data() + at, std::min(chunk_bytes, pcm.size() - at));
      if (frame.empty()) continue;
      ASSERT_GT(frame.size(), 7u);
      EXPECT_EQ(frame[0], 0xff);         // the ADTS sync word that must not reach the tag
      EXPECT_EQ(frame[1] & 0xf1, 0xf1);  // no CRC: a 7-byte header
      expected.push_back(Bytes(frame.begin() + 7, frame.end()));
    }
    // A vector of exactly the PCM's length: a read past it is caught under ASan.
    std::vector<ps_flv_audio_tag*> got;
    for (ps_flv_audio_tag* t = ps_sw_encoder_encode_faac_data(pcm.data(), static_cast<int64_t>(pcm.size()), timestamp);
         t; t = ps_sw_encoder_next_faac_data())
      got.push_back(t);
    ASSERT_EQ(got.size(), expected.size()) << chunks;
    for (size_t i = 0; i < got.size(); ++i) {
      Bytes body = {0xaf, 0x01};
      body.insert(body.end(), expected[i].begin(), expected[i].end());
      EXPECT_EQ(body_of(&got[i]->common), body) << chunks << " frame " << i;
      EXPECT_EQ(got[i]->common.tag_size, 11u + body.size());
      EXPECT_EQ(got[i]->common.timestamp, timestamp + i * 1024 * 1000 / 44100);  // 0, 23, 46
      EXPECT_EQ(got[i]->frame_data->position, 0u);
      ps_flv_free_audio_tag(&got[i]);
    }
    tags += static_cast<int>(got.size());
    timestamp += static_cast<uint32_t>(bytes / 4 * 1000 / 44100);
  }
  EXPECT_EQ(ps_sw_encoder_next_faac_data(), nullptr);
  EXPECT_GT(tags, 10);
  ps_sw_encoder_close_faac_encoder();
  EXPECT_FALSE(ps_sw_faac_encoder_is_valid());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ps_sw_encoder_next_faac_data(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[E] ps_sw_encoder_next_faac_data when encoder is not inited\n");
}

// The same samples at 8 (unsigned), 24 and 32 bits give the very frames they give at 16 bits.
TEST(AacEncoder, EverySampleSizeEncodesTheSameSound) {
  const size_t frames = 1024 * 10;
  // A tone whose 16-bit samples have a zero low byte, so that 8 bits hold it exactly too.
  std::vector<int16_t> values;
  for (size_t i = 0; i < frames * 2; ++i)
    values.push_back(static_cast<int16_t>(static_cast<int>(100 * std::sin(2 * M_PI * 440.0 * double(i / 2) / 44100.0)) *
                                          256));
  auto pcm_of = [&](uint32_t bits) {
    Bytes pcm;
    for (int16_t v : values) {
      if (bits == 8) {
        pcm.push_back(static_cast<uint8_t>(v / 256 + 128));  // unsigned 8-bit
        continue;
      }
      // Little-endian, the 16-bit value in the top bits.
      const uint32_t wide = static_cast<uint32_t>(int32_t(v) * (bits == 16 ? 1 : bits == 24 ? 256 : 65536));
      for (uint32_t b = 0; b < bits / 8; ++b) pcm.push_back(static_cast<uint8_t>(wide >> (8 * b)));
    }
    return pcm;
  };
  auto encode = [&](uint32_t bits) {
    ps_faac_context* c = ps_faac_open(ps_faac_config{44100, bits, 128000, 2});
    EXPECT_NE(c->handle, nullptr) << bits;
    EXPECT_EQ(c->max_input_bytes, c->input_samples * bits / 8);
    const Bytes pcm = pcm_of(bits);
    Bytes all;
    for (size_t at = 0; c->handle && at < pcm.size(); at += c->max_input_bytes) {
      // Each chunk in a buffer of its own length: reading past it is caught under ASan.
      const Bytes chunk(pcm.begin() + at, pcm.begin() + std::min<size_t>(pcm.size(), at + c->max_input_bytes));
      ps_encode_pcm_frame_2_aac(c, chunk.data(), static_cast<int64_t>(chunk.size()));
      all.insert(all.end(), c->encoded_data->bytes, c->encoded_data->bytes + c->encoded_data->size);
    }
    ps_faac_close(&c);
    return all;
  };
  const Bytes sixteen = encode(16);
  ASSERT_GT(sixteen.size(), 500u);
  for (uint32_t bits : {8u, 24u, 32u}) EXPECT_EQ(encode(bits), sixteen) << bits << "-bit samples";

  // Other sizes are refused at open and encode nothing.
  testing::internal::CaptureStdout();
  ps_faac_context* c = ps_faac_open(ps_faac_config{44100, 12, 0, 2});
  EXPECT_EQ(c->handle, nullptr);
  const uint8_t pcm[6] = {};
  ps_encode_pcm_frame_2_aac(c, pcm, sizeof pcm);
  EXPECT_EQ(c->encoded_data->size, 0u);
  ps_faac_close(&c);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "[E] aac sample size 12 is not supported\n[E] aac handler open failed\n[E] ps_encode_pcm_frame_2_aac params error\n");
}

TEST(AacEncoder, AdtsFrameLengths) {
  // FF F1: MPEG-4, no CRC; FF F0: with a CRC (9-byte header). Length 13 bits from bytes 3-5.
  const struct {
    Bytes bytes;
    uint32_t length, header;
  } cases[] = {
      {{0xff, 0xf1, 0x50, 0x80, 0x01, 0x00, 0xfc, 1}, 8, 7},
      {{0xff, 0xf1, 0x50, 0x80, 0x01, 0x00, 0xfc}, 0, 0},        // says 8, holds 7
      {{0xff, 0xf0, 0x50, 0x80, 0x01, 0x20, 0xfc, 0, 0}, 9, 9},  // CRC, empty payload
      {{0xff, 0xf1, 0x50, 0x80, 0x00, 0xc0, 0xfc, 1}, 0, 0},     // says 6: shorter than its header
      {{0xfe, 0xf1, 0x50, 0x80, 0x01, 0x00, 0xfc, 1}, 0, 0},     // no sync word
      {{0xff, 0xf1, 0x50}, 0, 0},
      {{0xff, 0xf1, 0x50, 0x83, 0xff, 0xe0, 0xfc}, 0, 0},  // 8191 claimed
  };
  for (const auto& c : cases) {
    uint32_t header = 0;
    EXPECT_EQ(ps_aac_adts_frame_length(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &header), c.length);
    EXPECT_EQ(header, c.header);
  }
  EXPECT_EQ(ps_aac_adts_frame_length(nullptr, 100, nullptr), 0u);
}

}  // namespace
